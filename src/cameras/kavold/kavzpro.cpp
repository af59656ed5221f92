/*
 * Builds the camera from one constant model that is handed to the KAVOLDCCD constructor, so the
 * base class's behaviour is chosen by data rather than by overrides. Geometry, bin modes and focus
 * strip are the row-pair constants shared through the header. The one extra method passes its
 * handle to ForceStop and returns that result.
 */
#include "cameras/kavold/kavzpro.h"

namespace {

constexpr kavcontrols::ControlSet kCapabilities = kOldCcdCooled;

// clang-format off
constexpr OldCcdModel kModel = {
    .file = "KAVZPRO.CPP", .width = kRowPairWidth, .height = kRowPairHeight, .pixel_um = kRowPairPixelUm,
    .usbspeed = 1, .integral = 25.0,
    .modes = {kRowPairModes[0], kRowPairModes[1], kRowPairModes[2]},
    .focus = kRowPairFocus,
    .overscan_shift = false, .trace_geometry = false,
    .capabilities = kCapabilities, .ranges = kOldCcdCoolerRanges,
    .chip_w = kRowPairChipW, .chip_h = kRowPairChipH,
    .init = OldCcdInit::kTemperature, .init_region = true, .mode_resets = OldCcdModeResets::kReadout,
    .bin_warning = OldCcdBinWarning::kOverscanRemoved, .print_bin_mode = true,
    .wheel_port = false, .trigger_input = false, .refuses_live = true,
};
// clang-format on

}  // namespace

KAVZPRO::KAVZPRO() : KAVOLDCCD(kModel) {}

KAVZPRO::~KAVZPRO() = default;

uint32_t KAVZPRO::StopSingleExposure(void *handle) { return ForceStop(handle); }
