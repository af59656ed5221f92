/*
 * Pure number work on the arguments alone: the row window of a region, the rolling shutter's end
 * offset and the trigger filter count.
 */
#include "cameras/mog/kavmog_sensor.h"

#include <algorithm>

namespace kavmog {

RowWindow RowsFor(bool live, uint32_t y, uint32_t rows) {
  constexpr uint32_t kSingleMinRows = 300, kStartOffset = 25;
  RowWindow w{};
  w.start = static_cast<uint16_t>(((uint64_t{y} + kStartOffset) & 0xFFFF) | 1);
  const uint64_t chip = uint64_t{rows} + kMarginTop + kMarginBottom;
  w.chip_rows = static_cast<uint32_t>(std::min<uint64_t>(live ? chip : std::max<uint64_t>(chip, kSingleMinRows),
                                                         UINT32_MAX));
  w.roi_y = kMarginTop;
  return w;
}

double RollingShutterEndOffset(uint32_t mode, uint32_t period, uint32_t r, uint32_t ybin) {
  const uint32_t row = r * ybin;
  if (TwoSampleMode(mode)) return double(period) * (row + 163) / 1000 + 81.6;
  // The shift pairs the rows: with period 1000, row 0 gives 81 x 2 + 40.5 = 202.5, rows 1 and 2
  // both 204.5.
  return double(period) * (((row + 161) >> 1) + 1) / 1000 * 2 + 40.5;
}

uint32_t FilterCount(uint32_t time) { return static_cast<uint32_t>(uint64_t{ClampFilterTime(time)} * 1000000 / 40); }

}  // namespace kavmog
