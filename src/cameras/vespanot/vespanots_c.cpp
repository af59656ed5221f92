/*
 * Brings the colour camera up with a default gain and turns one gain number into register values.
 * SetChipGain pairs each analog setting with a digital gain cut to 1/32 steps, keeps the closest
 * pair and stores it, with white balance folded in, in the register fields. It takes no handle and
 * sends nothing itself; isgainupdate marks the change.
 */
#include "cameras/vespanot/vespanots_c.h"

#include <cmath>

#include "core/kavlog.h"

namespace {

constexpr const char *kFile = "VESPANOTS_C.CPP";

constexpr double kLiveGain = 30, kSingleGain = 1;

// Total gain T of a gain g: 38.7652 x g / 100 + 1.0348 (1.42 at gain 1, 39.8 at 100).
constexpr double kTotalSlope = 38.7652 / 100, kTotalBase = 1.0348;

// The analog settings, tried in this order: gain, column gain code (bits 4-5 of 0x30B0),
// 0x3EE4. The first with the smallest error wins.
struct AnalogSetting {
  double gain;
  uint32_t column;
  uint16_t boost;
};
constexpr AnalogSetting kAnalogSettings[] = {
    {10, 3, 0xD308}, {8, 3, 0xD208}, {5, 2, 0xD308}, {4, 2, 0xD208},
    {2.5, 1, 0xD308}, {2, 1, 0xD208}, {1.25, 0, 0xD308}, {1, 0, 0xD208},
};
// The digital gain: a whole part 1 .. 3 and 1/32 steps; 32 = x1.
constexpr double kFineStep = 0.03125;
constexpr double kMaxWhole = 3, kUnusable = 10000;
constexpr uint32_t kDigitalUnit = 32;
constexpr double kWhiteBalanceBase = 50;

}  // namespace

VESPANOTS_C::VESPANOTS_C() { debayerformat = 2; }

VESPANOTS_C::~VESPANOTS_C() = default;

uint32_t VESPANOTS_C::InitChipRegs(void *handle) {
  OutputDebugPrintf(4, "KAVRIN|VESPANOTS_C.CPP|InitChipRegs|InitChipRegs");
  uint32_t ret = SetChipSpeed(handle, usbspeed);
  if (ret != KAVRIN_SUCCESS) return ret;
  // Each initialisation replaces the gain set before it, so a caller's own gain has to be set
  // again afterwards.
  camgain = streammode == 1 ? kLiveGain : kSingleGain;
  InitCmos(handle);
  if ((ret = ApplyInitSteps(handle, kFile)) != KAVRIN_SUCCESS) return ret;
  return FinishInit(handle);
}

uint32_t VESPANOTS_C::SetChipGain(void *, double gain) {
  OutputDebugPrintf(4, "KAVRIN|VESPANOTS_C.CPP|SetChipGain|SetChipGain %f", gain);
  isgainupdate = 1;
  camgain = WithinRange(CONTROL_GAIN, gain);
  const double total = kTotalSlope * camgain + kTotalBase;
  const AnalogSetting *best = nullptr;
  double best_error = 0, whole = 0, fine = 0;
  // Gain 30 asks for a total of 12.664: setting 10 reaches 12.5, setting 5 reaches 2.53125 x 5 =
  // 12.656 and wins, so digital becomes 2 x 32 + 17 = 81.
  for (const AnalogSetting &a : kAnalogSettings) {
    const double q = total / a.gain;
    double i = std::trunc(q);
    const double f = std::trunc((q - i) / kFineStep);
    if (i > kMaxWhole || i == 0) i = kUnusable;
    const double error = std::fabs((i + f * kFineStep) * a.gain - total);
    if (best == nullptr || error < best_error) {
      best = &a;
      best_error = error;
      whole = i;
      fine = f;
    }
  }
  SetColumnGain(best->column);
  reg3ee4.value = best->boost;
  const uint32_t digital = Register16(whole * kDigitalUnit + fine);
  reg305e.value = reg3056.value = reg305c.value = digital;
  // A balance value of 50 leaves the channel at the plain digital gain; 0 halves it and 100 makes
  // it 1.5 times as large.
  reg3058.value = Register16(digital * (kWhiteBalanceBase + camblue2green) / 100);
  reg305a.value = Register16(digital * (kWhiteBalanceBase + camred2green) / 100);
  return KAVRIN_SUCCESS;
}
