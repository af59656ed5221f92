#include "cameras/kavold/kavzpro.h"

namespace {

constexpr CONTROL_ID kCapabilities[] = {
    CONTROL_GAIN,    CONTROL_OFFSET, CONTROL_EXPOSURE, CONTROL_SPEED,  CONTROL_TRANSFERBIT, CONTROL_CURTEMP,
    CONTROL_CURPWM,  CONTROL_MANULPWM, CONTROL_COOLER, CAM_BIN1X1MODE, CAM_BIN2X2MODE,      CAM_BIN4X4MODE,
    CAM_8BITS,       CAM_16BITS,     CAM_SINGLEFRAMEMODE, CONTROL_ImgProc,
};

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
