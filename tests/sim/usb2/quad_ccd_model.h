// The four-output colour CCDs of the older family (KAVLI, KAVKA): what the camera sends for
// a register block, made from the picture on its sensor.
//
// The sensor holds Light(row, column) at full resolution (width x 2 H pixels). The camera
// reads it through four outputs, each of which carries one pixel of every 2 x 2 cell:
//   top right    the cell's even row, even column  TR(r, c) = (2r, 2c)
//   bottom left  even row, odd column              BL(r, c) = (2r, 2c + 1)
//   top left     odd row, even column              TL(r, c) = (2r + 1, 2c)
//   bottom right odd row, odd column               BR(r, c) = (2r + 1, 2c + 1)
// and lays them into a pair image (width columns): TR from row `tr` at column width / 2 on,
// BR from row `br` there, TL from row `tl` at column 0 and BL from row `bl` at column 1, the
// two left ones read from their last row up. Binning rows (VBIN 2, 4) merges them into two
// outputs, the left one the cells' odd columns and the right one their even columns, each
// sample the sum of VBIN rows: left from row `left` at column 0 (last row first), right
// from row `right` at column width / 2. What no output fills holds overscan samples
// (Overscan, at least 0xC000, never a pixel value).
//
// The pair image goes out after the block's padding samples (kPaddingSample) as row pairs,
// one group of two big-endian samples a, b per column k:
// - kAbove (KAVKA): a = (2i, k), b = (2i + 1, k);
// - kShifted (KAVLI): the upper row runs one column ahead: b = (2i, k + 1), a = (2i + 1, k),
//   except that the lower row's first sample comes last (as the last group's b) and the
//   first group's a is a padding sample; the upper row's first sample is never sent.
// The focus strip (VBIN 99) is a pair image of half the width, 200 rows of Light, sent the
// same way.
//
// Light has 13 bits: the 2 x 2 sums of the binned modes stay below 65535, the 4 x 4 ones
// reach it about half the time.
#pragma once

#include <cstdint>
#include <vector>

#include "sim/usb2/ccd_camera_model.h"
#include "sim/device/pixels.h"

namespace sim {

struct QuadCcdLayout {
  enum class Pairs { kAbove, kShifted };
  uint32_t width;  // columns of the pair image: the sensor's width
  Pairs pairs;
  uint32_t tl, tr, bl, br, height;  // 1x1: rows of the outputs in the pair image, their rows
  struct Halves {
    uint32_t left, right, height;
  };
  Halves two, four;  // 2x2, 4x4
};

inline constexpr QuadCcdLayout kKavliLayout = {
    2816, QuadCcdLayout::Pairs::kShifted, 12, 4, 1994, 1986, 1970, {12, 4, 1970}, {6, 4, 985}};
inline constexpr QuadCcdLayout kKavkaLayout = {
    3328, QuadCcdLayout::Pairs::kAbove, 8, 14, 2348, 2354, 2320, {14, 8, 2320}, {9, 4, 1160}};

class QuadCcd {
 public:
  explicit constexpr QuadCcd(const QuadCcdLayout &layout) : layout_(layout) {}

  // The picture on the sensor, and what the camera sends where no output reads it.
  static uint16_t Light(uint32_t row, uint32_t column) { return static_cast<uint16_t>(Pixel(row, column, 13)); }
  static uint16_t Overscan(uint32_t row, uint32_t column) {
    return static_cast<uint16_t>(0xC000 | Pixel(row, column, 12));
  }

  // What the camera sends for `block`: padding samples, the pair image's row pairs, zeros to
  // whole packets.
  std::vector<uint8_t> Frame(const CcdBlock &block) const;

  // The image the host must rebuild, sample (row, column), for VBIN `bin` (1, 2, 4; 99 the
  // focus strip): the sensor's picture at 1x1, the sum of the bin x bin pixels of each
  // block (saturating at 65535) at 2x2 and 4x4. A pixel whose sample the camera never sends
  // (kShifted: the upper row's first) counts as 0.
  uint16_t Expected(uint32_t bin, uint32_t row, uint32_t column) const;

 private:
  // The sample the camera holds at (row, column) of the pair image of VBIN `bin`, and the
  // one the host receives there (0 where the camera sends none).
  uint16_t Content(uint32_t bin, uint32_t row, uint32_t column) const;
  uint16_t Received(uint32_t bin, uint32_t row, uint32_t column) const;
  // The sum a binning output carries for output row r, column c.
  uint16_t Binned(uint32_t bin, uint32_t r, uint32_t c, bool left) const;
  const QuadCcdLayout::Halves &HalvesOf(uint32_t bin) const { return bin == 2 ? layout_.two : layout_.four; }

  QuadCcdLayout layout_;
};

}  // namespace sim
