/*
 * Turns a gain setting into the eight words of the gain block and corrects raw frames in place.
 * The gain function depends on its arguments alone. The three frame functions treat the buffer as
 * rows of width times pixel_bytes bytes with no padding, and leave it untouched when it is null or
 * the width is zero.
 */
#include "cameras/nadpro/kavnadpro_sensor.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <memory>

namespace kavnadpro {

namespace {
constexpr double kHighConversion47M = 200, kHighConversion11M = 1600;
constexpr double kHighConversionStep47M = 1.687, kLowBase47M = 1400;
constexpr double kSpecialGains[] = {3622, 3623, 3624};  // special codes 1, 2, 3
}  // namespace

std::array<double, 8> GainWords(uint32_t readmode, double gain, double red, double green, double blue) {
  double analogue = gain, flag = 0;
  if (readmode == 1) {
    if (gain < kHighConversion47M) {
      analogue = kLowBase47M + gain;
    } else {
      // The analogue scale restarts here: gain 199 gives 1599 with flag 0, gain 200 gives 0 with
      // flag 1.
      analogue = (gain - kHighConversion47M) / kHighConversionStep47M;
      flag = 1;
    }
    // The cap takes hold near gain 3611, so 3622, 3623 and 3624 all give 2022 and differ only in
    // the special code.
    analogue = std::min(analogue, kAnalogueMax47M);
  } else if (gain >= kHighConversion11M) {
    analogue = gain - kHighConversion11M;
    flag = 1;
  }
  double special = 0;
  for (size_t i = 0; i < std::size(kSpecialGains); ++i)
    if (gain == kSpecialGains[i]) special = double(i + 1);
  return {analogue, red, 0, green, 0, blue, special, flag};
}

void ExchangeRowPairs(uint8_t *raw, uint32_t width, uint32_t rows, uint32_t pixel_bytes) {
  const size_t row = size_t{width} * pixel_bytes;
  if (raw == nullptr || row == 0) return;
  auto scratch = std::make_unique<uint8_t[]>(row);
  // With 6 rows, r takes 1 and 3, and row 5 has no partner. Comparing r + 1 avoids a wrapping
  // subtraction when rows is 0.
  for (uint32_t r = 1; r + 1 < rows; r += 2) {
    uint8_t *a = raw + size_t{r} * row, *b = a + row;
    std::memcpy(scratch.get(), a, row);
    std::memcpy(a, b, row);
    std::memcpy(b, scratch.get(), row);
  }
}

void BlankEdges(uint8_t *raw, uint32_t width, uint32_t rows, uint32_t pixel_bytes) {
  const size_t row = size_t{width} * pixel_bytes;
  if (raw == nullptr || row == 0) return;
  // Without the min, rows - band would wrap for a frame of fewer than 26 rows; such a frame is
  // zeroed whole.
  const uint32_t band = std::min(rows, kBlankRows);
  std::memset(raw + size_t{rows - band} * row, 0, size_t{band} * row);
  const size_t edge = size_t{std::min(width, kBlankColumns)} * pixel_bytes;
  for (uint32_t r = 0; r < rows; ++r) std::memset(raw + size_t{r} * row + row - edge, 0, edge);
}

void PatchColumns(uint8_t *raw, uint32_t width, uint32_t rows, uint32_t pixel_bytes, const Personality &p) {
  // A row too narrow for the patch has none of those columns.
  if (raw == nullptr || uint64_t{p.patch_to} + p.patch_count > width || uint64_t{p.patch_from} + p.patch_count > width)
    return;
  const size_t row = size_t{width} * pixel_bytes;
  for (uint32_t r = 0; r < rows; ++r) {
    uint8_t *line = raw + size_t{r} * row;
    // For the 47M personality columns 32 to 44 land on columns 64 to 76.
    std::memmove(line + size_t{p.patch_to} * pixel_bytes, line + size_t{p.patch_from} * pixel_bytes,
                 size_t{p.patch_count} * pixel_bytes);
  }
}

}  // namespace kavnadpro
