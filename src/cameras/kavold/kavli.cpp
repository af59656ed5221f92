/*
 * Gives KAVOLDQUAD the table of a four-output CCD and changes three behaviours around it. Live
 * calls are refused, a single-frame read is traced before the base carries it out, and the Reading
 * hook raises or clears the two flags that mark a read in progress.
 */
#include "cameras/kavold/kavli.h"

#include "core/kavlog.h"

namespace {

using kavquad::PairLayout;

// clang-format off
constexpr QuadModel kModel = {
    .file = "KAVLI.CPP", .width = 2816, .height = 3940, .pixel_um = 6.05, .bayer_answer = 4, .reg46 = 100,
    .layout = PairLayout::kShifted,
    .modes = {
        // bin line vert extra psize   camx  camy  only                  overscan
        {1, 2816, 3964, 1050, 28160, 2816, 3940, {36, 28, 2616, 3900}, {2700, 100, 30, 3800},
         KAVLIRawReorderBIN11, 2816, 3964, {12, 4, 1994, 1986}, 0, 0, 1970},
        {2, 2816, 1982, 1050, 28160, 1408, 1970, {18, 7, 1308, 1950}, {1350, 50, 15, 1880},
         KAVLIRawReorderBIN22, 2816, 1982, {}, 12, 4, 1970},
        {4, 2816, 992, 1050, 225280, 704, 985, {9, 4, 654, 975}, {670, 25, 7, 960},
         KAVLIRawReorderBIN44, 2816, 992, {}, 6, 4, 985},
    },
    .focus = {.rows_below = 941, .last_centre = 841, .line_size = 2816, .psize = 28160,
              .pairs = 991, .width = 1408, .rows = 1982, .overscan = {1350, 7, 15, 180}},
};
// clang-format on

}  // namespace

KAVLI::KAVLI() : KAVOLDQUAD(kModel) {}

KAVLI::~KAVLI() = default;

// Both live calls fail without using the handle, so nothing is sent to the camera and no state
// changes.
uint32_t KAVLI::BeginLiveExposure(void *) { return KAVRIN_ERROR; }
uint32_t KAVLI::StopLiveExposure(void *) { return KAVRIN_ERROR; }

uint32_t KAVLI::GetSingleFrame(void *handle, uint32_t *width, uint32_t *height, uint32_t *bits, uint32_t *channels,
                               uint8_t *image) {
  OutputDebugPrintf(4, "KAVRIN|KAVZL.CPP|GetSingleFrame|START");
  // The base does the whole read, and its result and output values pass through unchanged.
  return KAVOLDQUAD::GetSingleFrame(handle, width, height, bits, channels, image);
}

// The cooler calls stand aside while the frame comes in.
void KAVLI::Reading(bool on) {
  // Both flags carry the same state and must change together; a read that ended without
  // Reading(false) would leave them at 1.
  vrreadstatus = on ? 1 : 0;
  isReadoutData = on ? 1 : 0;
}
