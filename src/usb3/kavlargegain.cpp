/*
 * Stateless arithmetic that maps a gain, a region or a binning request to the numbers a camera
 * class needs.
 */
#include "usb3/kavlargegain.h"

namespace kavlarge {

namespace {
constexpr double kAnalogTop = 4000, kUnity = 8;
}  // namespace

GainWords GainFor(GainGroup group, double g) {
  switch (group) {
    case GainGroup::A:
      if (g <= 25) return {(60 + g) / 100 * kAnalogTop, kUnity, 0, 0};
      // The analog code drops back when w8 becomes 1: gain 25 gives 3400, while a gain just above
      // it starts again near 2400.
      if (g <= 65) return {(60 + g - 25) / 100 * kAnalogTop, kUnity, 0, 1};
      return {kAnalogTop, g - 65 + kUnity, 0, 1};
    case GainGroup::B:
      if (g <= 55) return {g / 100 * kAnalogTop, kUnity, 3, 0};
      if (g <= 100) return {(g - 55) / 45 * kAnalogTop, kUnity, 2, 1};
      return {kAnalogTop, g - 100 + kUnity, 2, 1};
    case GainGroup::C:
      if (g <= 100) return {(g / 100 * 40 + 60) / 100 * kAnalogTop, kUnity, 0, 0};
      return {kAnalogTop, g - 100 + kUnity, 0, 0};
  }
  return {0, kUnity, 0, 0};
}

Columns ColumnsFor(uint64_t start, uint32_t size, uint32_t width) {
  if (size > width) return {0, width};
  // The 64-bit start keeps this sum from wrapping. For width 9600, start 9000 and size 1000 become
  // start 8600 and size 1000.
  if (start + size > width) return {width - size, size};
  return {static_cast<uint32_t>(start), size};
}

uint32_t BinFactor(uint32_t xbin, uint32_t ybin) {
  switch (uint64_t{10} * xbin + ybin) {
    case 22: return 2;
    case 33: return 3;
    case 44: return 4;
    default: return 1;
  }
}

}  // namespace kavlarge
