// The KAVNADPRO camera's sensor as data and free functions: its two FPGA personalities (the
// 11M one, 4212 x 2850 pixels of 4.63 um, and the 47M one, the sensor's whole 8432 x 5648
// output of 2.315 um, whose colours cover 2 x 2 groups), the margins of its two read modes,
// the gain words, and the corrections its raw frames need.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

namespace kavnadpro {

// ---- Personalities ----
// The personality the FPGA reports in its version byte 3 (read address 203).
inline constexpr uint32_t k11M = 14, k47M = 12;

struct Personality {
  uint32_t code;           // k11M or k47M
  uint32_t width, height;  // the hardware output
  double pixel_um;
  uint32_t chip_bits;  // the sensor's depth
  // The effective area, unbinned (its top is the read mode's top margin): its left edge, and
  // what the width and height lose besides the left edge and the top margin.
  uint32_t only_x, only_w_loss, only_h_loss;
  uint32_t overscan_y, overscan_h;
  // The columns a single frame gets copied over them: `count` pixels from `from` onto `to`.
  uint32_t patch_to, patch_from, patch_count;
};
inline constexpr Personality kPersonality11M{k11M, 4212, 2850, 4.63, 14, 36, 48, 27, 10, 10, 28, 14, 4};
inline constexpr Personality kPersonality47M{k47M, 8432, 5648, 2.315, 12, 80, 96, 26, 0, 5, 64, 32, 13};
// The personality of `code` (the 11M one for any other code).
constexpr const Personality &PersonalityOf(uint32_t code) { return code == k47M ? kPersonality47M : kPersonality11M; }

// ---- Read modes ----
// The hardware output's margins around the image in a read mode.
struct Margins {
  uint32_t left, right, top, bottom;
};
struct ReadMode {
  const char *name;
  uint32_t personality;
  Margins margins;
};
inline constexpr ReadMode kReadModes[] = {
    {"11M MODE", k11M, {48, 0, 28, 0}},
    {"47M MODE", k47M, {92, 4, 0, 0}},
};
// The read mode whose personality is `code` (mode 0 for any other code).
constexpr uint32_t ReadModeOf(uint32_t code) { return code == k47M ? 1 : 0; }
// The read mode's image: the personality's output less the margins.
constexpr uint32_t ImageWidth(const ReadMode &m) {
  return PersonalityOf(m.personality).width - m.margins.left - m.margins.right;
}
constexpr uint32_t ImageHeight(const ReadMode &m) {
  return PersonalityOf(m.personality).height - m.margins.top - m.margins.bottom;
}

// ---- Gain ----
// The eight words of the extended gain block for `gain` in `readmode` with the white balance
// (before their truncation to 16 bits): analogue gain, red, 0, green, 0, blue, the special
// code, the high-conversion flag.
//   47M: below 200 analogue 1400 + gain, flag 0; from 200 (gain - 200) / 1.687, flag 1; at
//        most 2022.
//   11M: below 1600 the gain itself, flag 0; from 1600 gain - 1600, flag 1.
//   The special codes 3, 2, 1 for the gains 3624, 3623, 3622 (else 0).
inline constexpr double kGainMax = 3624, kAnalogueMax47M = 2022;
std::array<double, 8> GainWords(uint32_t readmode, double gain, double red, double green, double blue);

// ---- Raw frame corrections ----
// Rows of `width` pixels of `pixel_bytes` bytes. The 11M personality sends each pair of rows
// after the first row exchanged: rows 1 and 2, 3 and 4, ... change places (the last row of an
// even count stays); the exchange is its own inverse.
void ExchangeRowPairs(uint8_t *raw, uint32_t width, uint32_t rows, uint32_t pixel_bytes);
// Single frames: the last 26 rows and the last 4 pixels of every row hold no image: zeroed.
inline constexpr uint32_t kBlankRows = 26, kBlankColumns = 4;
void BlankEdges(uint8_t *raw, uint32_t width, uint32_t rows, uint32_t pixel_bytes);
// Single frames: the personality's bad columns replaced by copies of nearby ones, every row.
void PatchColumns(uint8_t *raw, uint32_t width, uint32_t rows, uint32_t pixel_bytes, const Personality &p);

}  // namespace kavnadpro
