/*
 * Drives a CCD camera through KAVOLDCCD from a constant table and replaces the cooler calls with
 * pure bookkeeping. AutoTempControl and GetChipCoolTemp share flagtempauto: once a target has been
 * recorded, temperature queries no longer pause. In the 4x4 mode row the line is 720 samples at
 * hbin 2 while camx is 360, so the last halving is left for after the read-out.
 */
#include "cameras/kavold/kavspro.h"

#include "core/kavlog.h"

namespace {

constexpr kavcontrols::ControlSet kCapabilities = kavcontrols::kCcd;

// clang-format off
constexpr OldCcdModel kModel = {
    .file = "KAVSPRO.CPP", .width = 1440, .height = 1050, .pixel_um = 6.45, .usbspeed = 1, .integral = 0,
    .modes = {
        // bin hbin vbin line vertical extra psize camx camy effective overscan
        {1, 1, 1, 1440, 1050, 0, 1513472, 1440, 1050, {}, {1424, 30, 10, 1000}},
        {2, 2, 2, 720, 525, 0, 756736, 720, 525, {}, {716, 15, 2, 500}},
        {4, 2, 4, 720, 263, 0, 102400, 360, 263, {}, {0, 7, 8, 240}},
    },
    // The strip sits centred on 4y; at either end of the 850 rows the camera can skip it stops.
    .focus = {.scale = 4, .centre = 0, .top_less = 100, .span = 950, .lowest = 100, .highest = 950,
              .low_bottom = 850, .high_top = 850, .width = 1440, .extra_pixels = 0, .psize = 4096,
              .reg46 = 0, .overscan = {1424, 7, 10, 180}, .send_now = false, .keeps_readout = true},
    .overscan_shift = false, .trace_geometry = false,
    .capabilities = kCapabilities, .ranges = kOldCcdPlainRanges,
    .chip_w = 10.2, .chip_h = 8.3, .proportion = 0, .exposure_ms = true,
    .init = OldCcdInit::kPause, .init_region = true, .mode_resets = OldCcdModeResets::kSkips,
    .areas = OldCcdAreas::kOverscanOnly, .areas_at_construction = true, .print_bin_mode = true,
    .eight_bits = false, .wheel_port = false, .trigger_input = false,
};
// clang-format on

constexpr uint32_t kTemperaturePauseMs = 50;

}  // namespace

KAVSPRO::KAVSPRO() : KAVOLDCCD(kModel) {}

KAVSPRO::~KAVSPRO() = default;

// Returns currentTEMP as it stands. The pause applies only while flagtempauto is 0, and
// AutoTempControl sets that flag to 1.
double KAVSPRO::GetChipCoolTemp(void *) {
  if (flagtempauto == 0) QSleep(kTemperaturePauseMs);
  return currentTEMP;
}

uint32_t KAVSPRO::AutoTempControl(void *, double target) {
  targetTEMP = target;
  lastPWM = -100;
  OutputDebugPrintf(4, "KAVRIN|KAVSPRO.CPP|AutoTempControl| Target Cam Temperatue:%f", target);
  // The two flags thin out the log. Starting with both clear, four calls in a row log the
  // temperature, nothing, the temperature and the power, and then the pattern repeats.
  flag_timer = !flag_timer;
  if (flag_timer == 1) {
    OutputDebugPrintf(4, "KAVRIN|KAVSPRO.CPP|AutoTempControl|Current Cam Temperatue:%f", currentTEMP);
  } else {
    flag_timer_2 = !flag_timer_2;
    if (flag_timer_2 == 0)
      OutputDebugPrintf(4, "KAVRIN|KAVSPRO.CPP|AutoTempControl|Current Cam PWM:%f", currentPWM);
  }
  flagtempauto = 1;
  return KAVRIN_SUCCESS;
}
