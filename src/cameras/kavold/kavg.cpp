/*
 * Passes the geometry table of a small CCD to KAVOLDBARE and adds a guide pulse with a wire format
 * of its own. Frames go through the base class; the pulse is a single vendor request that touches
 * no member state here.
 */
#include "cameras/kavold/kavg.h"

#include <algorithm>
#include <iterator>

namespace {

// 4x4 is taken out of the CCD set because the third row of the modes table is empty.
constexpr kavcontrols::ControlSet kCapabilities =
    (kavcontrols::kCcd - kavcontrols::ControlSet{CAM_BIN4X4MODE}) | kavcontrols::kBitDepths | kavcontrols::kGuidePort;

// clang-format off
constexpr OldCcdModel kModel = {
    .file = "KAVG.CPP", .width = 800, .height = 596, .pixel_um = 6.25, .usbspeed = 1, .integral = 0,
    .modes = {
        // bin hbin vbin line vertical extra psize  camx camy effective  overscan
        {1, 1, 1, 800, 596, 0, 954368, 800, 596, {}, {}, OldCcdReorder::kFields},
        {2, 2, 2, 400, 298, 0, 238592, 400, 298, {}, {}},
        {},
    },
    .focus = {},
    .overscan_shift = false, .trace_geometry = false,
    .capabilities = kCapabilities, .ranges = kOldCcdPlainRanges,
    .proportion = 0, .exposure_ms = true, .init = OldCcdInit::kCameraBase, .areas = OldCcdAreas::kNone,
    .has_focus = false, .bits_file = "KAVZPRO.CPP",
    .wheel_port = false, .trigger_input = false, .refuses_live = true,
};
// clang-format on

constexpr uint8_t kGuideRequest = 0xC9;
// Indexed by direction. The first two codes are swapped against guidecam::GuideIndex, so the two
// mappings are not interchangeable.
constexpr uint8_t kDirectionCodes[] = {0x20, 0x10, 0x40, 0x80};
constexpr uint32_t kGuideUnitMs = 10;

}  // namespace

KAVG::KAVG() : KAVOLDBARE(kModel) {}

KAVG::~KAVG() = default;

uint32_t KAVG::Send2GuiderPort(void *handle, uint32_t direction, uint16_t duration_ms) {
  // The division rounds down before the limit applies: 9 ms sends 0, 25 ms sends 2, and 2550 ms or
  // more sends 255.
  uint8_t data[2] = {direction < std::size(kDirectionCodes) ? kDirectionCodes[direction] : uint8_t{0},
                     static_cast<uint8_t>(std::min<uint32_t>(duration_ms / kGuideUnitMs, UINT8_MAX))};
  return vendTXD_Ex(handle, kGuideRequest, 0, 0, data, sizeof data);
}
