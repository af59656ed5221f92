/*
 * Computes what the camera needs from a read mode and a few numbers, with no device access and no
 * stored state. The kModes table decides the gain split, the row window and the column layout.
 * DspWords prepares five words, which the caller passes one by one to DspRegisterWrites, and
 * Reorder works on the frame in place.
 */
#include "cameras/sisepro/kavsisepro_sensor.h"

#include <cmath>

namespace kavsisepro {

const ReadMode &Mode(uint32_t mode) { return mode < kModeCount ? kModes[mode] : kModes[0]; }

GainWords Gain(uint32_t mode, double gain) {
  if (mode >= kModeCount) return {32, 8};
  const double g = std::trunc(gain);
  switch (kModes[mode].gain) {
    case GainRule::Channel:
      // The two branches join without a step: gain 32 gives 32 and 8, gain 33 gives 32 and 9.
      return g <= 32 ? GainWords{g, 8} : GainWords{32, g - 24};
    case GainRule::Combination:
      return {32, g + 8};
    case GainRule::TwoChannel:
      return {g, g + 8};
  }
  return {32, 8};
}

RowWindow Rows(uint32_t mode, uint32_t version, uint32_t y, uint32_t ysize) {
  const ReadMode &m = Mode(mode);
  if (version == 0) return {m.height, y, std::nullopt, std::nullopt};
  if (!m.binned || mode >= kModeCount) return {ysize, 0, ysize & 0xFFFF, y & 0xFFFF};
  // The window goes in row pairs: the pairs that hold the region, which starts one row into
  // its first pair when it starts on an odd row.
  const uint32_t first = y / 2, end = static_cast<uint32_t>((uint64_t{y} + ysize + 1) / 2);
  // Rows 3 to 6 (y 3, ysize 4) give first 1 and end 4: three pairs from pair 1 are sent, six chip
  // rows arrive, and the region starts at row 1 of them.
  return {2 * (end - first), y - 2 * first, (end - first) & 0xFFFF, first & 0xFFFF};
}

namespace {
// `v` truncated toward zero as a 32-bit word (two's complement for a negative value).
std::optional<uint32_t> Word(double v) {
  if (!std::isfinite(v)) return std::nullopt;
  const double t = std::trunc(v);
  if (t < -2147483648.0 || t > 4294967295.0) return std::nullopt;
  // The detour through int64_t keeps negative values defined, so -1 becomes 0xFFFFFFFF.
  return static_cast<uint32_t>(static_cast<int64_t>(t));
}
}  // namespace

std::optional<std::array<DspWrite, 5>> DspWords(double x, double ah, double bh, double al, double bl) {
  const double values[5] = {x, 256 * bh, 256 * ah, 256 * (30000 + bl), 256 * (30000 + al)};
  std::array<DspWrite, 5> out{};
  for (uint32_t i = 0; i < 5; ++i) {
    const std::optional<uint32_t> w = Word(values[i]);
    if (!w) return std::nullopt;
    out[i] = {i, *w};
  }
  return out;
}

std::array<RegWrite, 10> DspRegisterWrites(DspWrite w) {
  std::array<RegWrite, 10> out{};
  for (uint16_t i = 0; i < 4; ++i) {
    const unsigned shift = 24 - 8 * i;
    out[i] = {static_cast<uint16_t>(220 + i), static_cast<uint16_t>((w.address >> shift) & 0xFF)};
    out[4 + i] = {static_cast<uint16_t>(224 + i), static_cast<uint16_t>((w.value >> shift) & 0xFF)};
  }
  out[8] = {228, 1};
  out[9] = {228, 0};
  return out;
}

kavcolumns::Units UnitOf(uint32_t mode, uint32_t bits) {
  const ReadMode &m = Mode(mode);
  return {.groups = m.groups, .per_group = m.per_group, .octets_reversed = bits > 8};
}

bool Reorder(uint8_t *frame, uint32_t width, uint32_t height, uint32_t bits, uint32_t mode) {
  const ReadMode &m = Mode(mode);
  if (width != m.chip_width) return false;
  // The division drops an incomplete unit, so an odd last row is not touched.
  return kavcolumns::Reorder(frame, UnitOf(mode, bits), height / m.unit_rows, bits > 8 ? 2 : 1);
}

}  // namespace kavsisepro
