/*
 * Turns a read mode, with the model type, gain or stream mode where they matter, into the numbers
 * the camera classes send, without a handle or any stored state. An unknown model type gives an
 * empty list or no value, which callers test before they send anything. GeometryFor takes no model
 * type, because mode 10 exists on the eleven-mode model only and the other modes share one layout.
 */
#include "cameras/fupodra/kavfupodra_sensor.h"

namespace kavfupodra {

namespace {

constexpr const char *kElevenNames[] = {
    "Full Frame Read Mode #0", "Full Frame Read Mode #1", "Full Frame Read Mode #2", "Full Frame Read Mode #3",
    "Full Frame Read Mode #4", "Full Frame Read Mode #5", "Full Frame Read Mode #6", "Full Frame Read Mode #7",
    "2CMS MODE",               "12BITS MODE",             "3x3 onchip BIN 12bit"};
constexpr const char *kFourNames[] = {"PhotoGraphic DSO 16BIT", "High Gain Mode 16BIT", "Extend Fullwell Mode",
                                      "Extend Fullwell 2CMS"};

constexpr double kAnalogTop = 4000, kUnity = 8;

// The analog word of a fraction of the full scale.
constexpr double Analog(double fraction) { return fraction * kAnalogTop; }

// Past the analog top the digital factor rises one step a gain unit from unity at `knee`.
GainWords Knee(double gain, double knee, uint16_t group, uint16_t high) {
  // With the knee at 100, gain 120 gives the digital factor 120 - 100 + 8 = 28, which is 3.5 times
  // unity.
  return {kAnalogTop, gain - knee + kUnity, group, high};
}

GainWords FourModeGain(uint32_t mode, double gain) {
  switch (mode) {
    case 1:
      // Gain 55 reaches the analog word 2200 in group 3. Just above it the word starts again near
      // 0 (gain 56 gives about 89) as the group and high bit change, and it climbs to 4000 at gain
      // 100.
      if (gain <= 55) return {Analog(gain / 100), kUnity, 3, 0};
      if (gain <= 100) return {Analog((gain - 55) / 45), kUnity, 2, 1};
      return Knee(gain, 100, 2, 1);
    case 2:
    case 3:
      // The analog word starts at 2400 for gain 0, is 3200 at 50 and reaches 4000 at 100.
      if (gain <= 100) return {Analog((gain / 100 * 40 + 60) / 100), kUnity, 0, 0};
      return Knee(gain, 100, 0, 0);
    default:
      // The word climbs from 2400 to 3400 at gain 25, drops back to 2440 at 26 once the high bit
      // is set, and reaches 4000 at 65, where the digital factor takes over.
      if (gain <= 25) return {Analog((60 + gain) / 100), kUnity, 0, 0};
      if (gain <= 65) return {Analog((60 + gain - 25) / 100), kUnity, 0, 1};
      return Knee(gain, 65, 0, 1);
  }
}

}  // namespace

std::span<const char *const> ReadModeNames(int32_t type_model) {
  if (type_model == kElevenModes) return kElevenNames;
  if (type_model == kFourModes) return kFourNames;
  return {};
}

std::optional<uint8_t> WorkCode(int32_t type_model, uint32_t mode) {
  // Modes 0 to 7 share code 0; GainFor tells them apart by gain group and high bit.
  if (type_model == kElevenModes) {
    switch (mode) {
      case 8: return 3;
      case 9: return 2;
      case kBinnedMode: return 4;
      default: return 0;
    }
  }
  if (type_model == kFourModes) return mode == 3 ? 3 : 0;
  return std::nullopt;
}

Geometry GeometryFor(uint32_t mode, bool live) {
  // The sizes are the output less its blanks: 4768 - 16 - 16 = 4736 columns and 3588 - 34 - 6 =
  // 3548 rows, the same live and single.
  if (mode == kBinnedMode) return {4768, 0, 4736, 3588, 0, 3548, 16, 16, 34, 6, 27};
  // Single frames come to 14208 x 10656, live ones to 14304 x 10748.
  const int32_t side = live ? 0 : 48, bottom = live ? 0 : static_cast<int32_t>(kBlankTop);
  return {static_cast<int32_t>(kOutputW), 0, static_cast<int32_t>(kOutputW) - 2 * side, static_cast<int32_t>(kOutputH),
          0, static_cast<int32_t>(kImageH) - bottom, side, side, static_cast<int32_t>(kBlankTop), bottom, 81};
}

std::optional<GainWords> GainFor(int32_t type_model, uint32_t mode, double gain) {
  if (type_model == kFourModes) return FourModeGain(mode, gain);
  if (type_model != kElevenModes) return std::nullopt;
  // The mode number carries both: mode 5 is group 2 with the high bit set. Modes 8 to 10 use group
  // 0 without it.
  const uint16_t group = mode < 8 ? static_cast<uint16_t>(mode / 2) : 0;
  const uint16_t high = mode < 8 ? static_cast<uint16_t>(mode % 2) : 0;
  if (gain <= 100) return GainWords{Analog(gain / 100), kUnity, group, high};
  return Knee(gain, 100, group, high);
}

std::optional<double> RollingShutterEnd(int32_t type_model, uint32_t mode, uint32_t period, uint32_t lines) {
  if (type_model != kElevenModes && type_model != kFourModes) return std::nullopt;
  const bool cds = type_model == kElevenModes ? mode == 8 : mode == 3;
  if (cds) return double(period) * uint32_t(lines + 96) / 1000 + 91;
  const uint32_t counted = type_model == kElevenModes && mode == kBinnedMode ? 3 * lines : lines;
  // The shift rounds down, so 11 and 12 lines give the same result. With period 1000 and 10 lines
  // the sum is (111 >> 1) + 1 = 56, and the offset 56 x 2 + 45.5 = 157.5.
  return double(period) * (((counted + 101) >> 1) + 1) / 1000 * 2 + 45.5;
}

}  // namespace kavfupodra
