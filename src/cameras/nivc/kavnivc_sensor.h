// The cooled CMOS family's sensor arithmetic as free functions: the read modes, the three gain
// laws that turn a gain into the camera's gain block, and the row window the
// FPGA reads for a region. The camera's FPGA does the sensor timing; the host only sends these
// numbers, so each is tested here without a camera.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "kavrin.h"
#include "usb3/kavgrivscheme.h"

namespace kavnivc {

// How a read mode turns the gain into the analog gain, the digital base and the two mode words.
// Low and High (one analog stretch to 100, then digital; mode word Q 0 or 1) leave the colour
// gains without a top.
enum class GainLaw : uint8_t { A, B, C, Low, High, None };

struct ReadMode {
  const char *name;
  uint8_t submode;  // the last byte of the work-mode block A0
  uint32_t width;   // the chip output width
  GainLaw law;
};

// The read-mode queries of a model: its modes and the image size each reports. Each answers
// KAVRIN_ERROR (NON-EXIST, 0 x 0, nothing selected) for a mode past the table.
struct ReadModes {
  std::span<const ReadMode> modes;
  uint32_t image_w, image_h;
  uint32_t Count(uint32_t *count) const;
  uint32_t Size(uint32_t mode, uint32_t *width, uint32_t *height) const;
  uint32_t Name(uint32_t mode, char *name) const;
  uint32_t Select(uint32_t mode, uint32_t &current) const;
};

// The four numbers of a gain: the analog gain (0..4000), the digital base and the mode words.
struct GainWords {
  double analog;
  double digital;
  uint16_t p, q;
  bool operator==(const GainWords &) const = default;
};
GainWords GainFor(GainLaw law, double gain);

// The eight values of the extended gain block A4_EX before their truncation toward zero:
// analog, red, 0, green, 0, blue, P, Q. The colour gains are the white balance / 10 x the
// digital base, each at most 255 (no lower limit).
using GainBlock = std::array<double, 8>;
GainBlock GainBlockFor(GainLaw law, double gain, double red, double green, double blue);

// The per-model numbers of the family's geometry.
struct Geometry {
  uint32_t image_w, image_h;  // the image the caller sees
  uint32_t cut_left, cut_right, cut_top, cut_bottom;
  uint32_t min_single_rows;   // a single frame reads at least this many rows
  uint32_t start_row_offset;  // the FPGA's first row is the region's + this, made odd
};

// The rows the FPGA reads for a region of `rows` unbinned rows from row `y`.
struct RowWindow {
  uint32_t chip_rows;  // chipoutputsizey
  uint32_t roi_y;      // the region's first row in the chip output
  uint16_t start;      // the A2 block's start row
  bool operator==(const RowWindow &) const = default;
};
// Live: the region and the rows above it, made even. Single frame: the rows above and below as
// well, at least the model's minimum, made even.
RowWindow RowsFor(const Geometry &g, bool live, uint32_t y, uint32_t rows);

// The region's first column in a chip output `width` wide: behind the left margin where the
// overscan is removed in single-frame mode, moved left so that the region ends at the output's
// right edge where it would pass it. `xsize` never exceeds `width` for a region that fits.
uint32_t ColumnStart(const Geometry &g, bool live, bool overscan_removed, uint32_t x, uint32_t xsize, uint32_t width);

// The effective and overscan areas, unbinned, of a chip output `width` wide: the area right of
// the left margin less the right one, its rows without the bottom margin, and a 10-column
// overscan strip of the same rows.
kavscheme::Areas AreasFor(const Geometry &g, uint32_t width);

// The binning factor of a request, by the number 10 x xbin + ybin: 22, 33, 44, 66, 88 give 2,
// 3, 4, 6, 8; any other number 1.
uint32_t BinFactor(uint32_t xbin, uint32_t ybin);

// The binning of a leaf with at most 4 x 4: 22, 33, 44 give 2, 3, 4; any other pair 1.
uint32_t LeafBinFactor(uint32_t xbin, uint32_t ybin);
// The capability of binning `factor` x `factor` (2, 3, 4 and 6; 1 x 1 for any other).
CONTROL_ID BinCapability(uint32_t factor);

}  // namespace kavnivc
