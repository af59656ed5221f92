/*
 * Describes the camera as one constant model row and hands it to KAVOLDCCD, which works from that
 * row. The one method with code of its own here cancels a single exposure.
 */
#include "cameras/kavold/duvap.h"

#include "core/kavlog.h"

namespace {

constexpr kavcontrols::ControlSet kCapabilities =
    kavcontrols::kCcd | kavcontrols::kBitDepths | kavcontrols::ControlSet{CONTROL_COOLER};
// Each row is a control with its minimum, maximum and step. Exposure counts in microseconds, so it
// runs from 1 ms to one hour in steps of 1 ms.
constexpr OldCcdRange kRanges[] = {
    {CONTROL_GAIN, 0, 63, 1},  {CONTROL_OFFSET, 0, 255, 1},  {CONTROL_EXPOSURE, 1000, 3600000000.0, 1000},
    {CONTROL_SPEED, 0, 1, 1},  {CONTROL_MANULPWM, 0, 255, 1},
};

// clang-format off
constexpr OldCcdModel kModel = {
    .file = "DUVAP.CPP", .width = 1436, .height = 1050, .pixel_um = 6.45, .usbspeed = 1, .integral = 90,
    .modes = {
        // bin hbin vbin line vertical extra psize  camx  camy  effective            overscan
        {1, 1, 1, 1436, 1050, 0, 3015680, 1436, 1050, {10, 10, 1280, 1024}, {10, 19, 10, 2208}},
        {2, 2, 2, 718, 525, 0, 754176, 718, 525, {10, 10, 640, 480}, {10, 19, 10, 440}},
        {4, 2, 4, 718, 262, 0, 376320, 359, 262, {10, 10, 320, 240}, {10, 19, 10, 200}},
    },
    .focus = {},
    .overscan_shift = true, .trace_geometry = false,
    .capabilities = kCapabilities, .ranges = kRanges,
    .init = OldCcdInit::kTemperature, .init_region = true, .has_focus = false, .bits_file = "KAVNT.CPP",
    .wheel_port = false, .trigger_input = false, .refuses_live = true, .sends_settings = true,
};
// clang-format on

}  // namespace

// kModel is a compile-time constant of static storage, so it is ready before a camera is built and
// outlives it.
DUVAP::DUVAP() : KAVOLDCCD(kModel) {}

DUVAP::~DUVAP() = default;

uint32_t DUVAP::StopSingleExposure(void *handle) {
  // The flag is raised before the cancel request goes out, so it is already set while that
  // transfer runs.
  flagquit = 1;
  return KAVOLDBASE::CancelExposing(handle);
}
