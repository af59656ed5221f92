/*
 * Builds a camera on KAVOLDBARE from the geometry, modes and focus constants in kavzpro.h, so a
 * change there also changes this camera. The cooler methods only write fixed values and flags into
 * the object.
 */
#include "cameras/kavold/kavz.h"

#include "cameras/kavold/kavzpro.h"

namespace {

constexpr double kFixedTemperature = -20;
constexpr double kFixedPwm = 255;

// clang-format off
constexpr OldCcdModel kModel = {
    .file = "KAVZ.CPP", .width = kRowPairWidth, .height = kRowPairHeight, .pixel_um = kRowPairPixelUm,
    .usbspeed = 1, .integral = 50.0,
    .modes = {kRowPairModes[0], kRowPairModes[1], kRowPairModes[2]},
    .focus = kRowPairFocus,
    .overscan_shift = false, .trace_geometry = false,
    .capabilities = {}, .ranges = kOldCcdCoolerRanges,
    .chip_w = kRowPairChipW, .chip_h = kRowPairChipH, .exposure_ms = true,
    .init = OldCcdInit::kSettings, .init_region = true, .mode_resets = OldCcdModeResets::kReadout,
    .bin_warning = OldCcdBinWarning::kAlways, .print_bin_mode = true, .bits_file = "",
    .wheel_port = false, .trigger_input = false, .refuses_live = true,
};
// clang-format on

}  // namespace

KAVZ::KAVZ() : KAVOLDBARE(kModel) {}

KAVZ::~KAVZ() = default;

// Overwrites currentTEMP on each call, so code that reads the member afterwards sees -20 too.
double KAVZ::GetChipCoolTemp(void *) {
  currentTEMP = kFixedTemperature;
  return currentTEMP;
}

double KAVZ::GetChipCoolPWM() {
  currentPWM = kFixedPwm;
  return currentPWM;
}

// The requested power is ignored. Clearing flagtempauto marks manual mode, while AutoTempControl
// sets it and keeps the target.
uint32_t KAVZ::SetChipCoolPWM(void *, double) {
  targetTEMP = -100;
  lastPWM = kFixedPwm;
  flagtempauto = 0;
  return KAVRIN_SUCCESS;
}

uint32_t KAVZ::AutoTempControl(void *, double target) {
  targetTEMP = target;
  lastPWM = kFixedPwm;
  flagtempauto = 1;
  return KAVRIN_SUCCESS;
}
