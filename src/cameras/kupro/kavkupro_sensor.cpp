/*
 * Holds the sensor's two pure calculations, restoring sample order within each line and coding a
 * gain into six values; neither keeps state between calls.
 */
#include "cameras/kupro/kavkupro_sensor.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace kavkupro {

bool Deinterleave(uint8_t *frame, uint32_t width, uint32_t height, uint32_t pixel_bytes, uint32_t mode) {
  if (frame == nullptr || pixel_bytes == 0 || mode >= std::size(kModes) || width != kModes[mode].width) return false;
  // Rows per line: one 4096-sample row, or a pair of 2048-sample rows.
  const uint32_t rows_per_line = kLineSamples / width;
  const size_t line_bytes = size_t{kLineSamples} * pixel_bytes;
  std::vector<uint8_t> in(line_bytes);
  // A line is processed only if all its rows fit: with two rows per line, a height of 2047 leaves
  // the last row as it arrived.
  for (uint32_t r = 0; r + rows_per_line <= height; r += rows_per_line) {
    uint8_t *line = frame + size_t{r} * width * pixel_bytes;
    std::memcpy(in.data(), line, line_bytes);
    for (uint32_t i = 0; i < kLineSamples; ++i)
      std::memcpy(line + size_t{LinePosition(i)} * pixel_bytes, in.data() + size_t{i} * pixel_bytes, pixel_bytes);
  }
  return true;
}

std::array<double, 6> GainValues(uint32_t mode, double gain) {
  const double g = std::trunc(gain);
  if (mode == kStd) {
    // The two branches meet at 8: gain 8 gives 8, 8, 0, 8, 0, 8 and gain 9 gives 8, 9, 0, 9, 0, 9.
    if (gain <= 8) return {g, 8, 0, 8, 0, 8};
    return {8, g, 0, g, 0, g};
  }
  if (gain == 0) return {1, 16, 2, 0, 0, 0};
  if (gain == 1) return {2, 16, 2, 0, 0, 0};
  if (gain < 7) return {2, 16, g + 1, 0, 0, 0};
  return {2, std::min(g + 10, 255.0), 7, 0, 0, 0};
}

}  // namespace kavkupro
