/*
 * Describes a CCD to KAVOLDNEWREG through a constexpr table and adds direct control of its
 * mechanical shutter. The table governs frames, focus and wheel handling in the base; the shutter
 * call both updates the shared register block and sends a request of its own.
 */
#include "cameras/kavold/kavns.h"

#include "cameras/kavold/kavnewreg_caps.h"
#include "core/kavlog.h"

namespace {

// The 3x3 mode goes with the third row of the modes table, whose 858 rows are 2574 / 3.
constexpr kavcontrols::ControlSet kCapabilities =
    kOldCcdWheel | kavcontrols::ControlSet{CAM_BIN3X3MODE, CAM_MECHANICALSHUTTER};
constexpr uint8_t kShutterRequest = 0xC7;

// clang-format off
constexpr NewRegModel kModel = {
    .file = "KAVNS.CPP", .width = 3584, .height = 2574, .pixel_um = 5.4, .chip_w_mm = 17.96, .chip_h_mm = 13.52,
    .usbspeed = 0, .integral = 90, .intreadlength = 4,
    .has_areas = true, .only = {34, 28, 3364, 2542}, .overscan = {3486, 30, 30, 2450},
    .modes = {
        // line  full  skip   psize   only                    overscan
        {3584, 2574, 2574, 16384, {34, 28, 3364, 2542}, {3486, 30, 30, 2450}},
        {1792, 1287, 1287, 16384, {22, 14, 1682, 1274}, {1750, 15, 20, 1200}},
        {1196, 858, 858, 1024, {18, 10, 1120, 846}, {1170, 15, 10, 800}},
        {896, 644, 643, 1024, {16, 7, 842, 636}, {876, 7, 5, 600}},
    },
    .rows = NewRegRows::kSkipAround, .exposure_in_ms = false, .free_binning = false, .bin_prelude = false,
    .init_wheel = true, .init_trace = true, .bits_log = true, .wheel_order = true,
    .focus = {.rows_below = 2374, .psize = 7168, .strip_word19 = true, .only = {40, 0, 3336, 200},
              .overscan = {3486, 0, 30, 200}},
    .capabilities = kCapabilities, .ranges = kNewRegRanges,
};
// clang-format on

}  // namespace

KAVNS::KAVNS() : KAVOLDNEWREG(kModel) {}

KAVNS::~KAVNS() = default;

uint32_t KAVNS::ControlShutter(void *handle, uint8_t state) {
  OutputDebugPrintf(4, "KAVRIN|KAVNS.CPP|ControlShutter|  ControlShutter   START");
  // The register byte knows just open or not, so closed and automatic both store 0. It is set
  // before the request and keeps its new value even if that fails; the block itself is not sent
  // here.
  ccdreg.ShutterMode = state == 1 ? 1 : 0;
  // States 2 to 255 collapse to 2, so the camera receives 0, 1 or 2.
  uint8_t command = state <= 1 ? state : 2;
  const uint32_t ret = vendTXD(handle, kShutterRequest, &command, 1);
  OutputDebugPrintf(4, "KAVRIN|KAVNS.CPP|ControlShutter|  ControlShutter   END");
  return ret;
}
