/*
 * Turns a synthetic sensor picture into the byte stream of a four-output CCD, and computes the
 * image a host should rebuild from it. Content() maps a pair-image position back to the sensor,
 * and Frame() serialises those samples in wire order. Expected() goes the other way, from an image
 * pixel to pair-image positions, and reads them through Received(), which blanks the samples that
 * Frame() leaves out. A change to the wire order must thus be made in both Frame() and Received().
 */
#include "sim/usb2/quad_ccd_model.h"

#include <algorithm>

namespace sim {

namespace {

constexpr uint32_t kFocusBin = 99;
constexpr uint32_t kFocusRows = 200;  // rows of the strip's pair image

uint16_t Saturated(uint32_t v) { return static_cast<uint16_t>(std::min<uint32_t>(v, 0xFFFF)); }

}  // namespace

uint16_t QuadCcd::Binned(uint32_t bin, uint32_t r, uint32_t c, bool left) const {
  uint32_t sum = 0;
  // Bin 2, r = 3, c = 5 on the left adds Light(6, 11) and Light(7, 11); the right output would use
  // column 10.
  for (uint32_t k = 0; k < bin; ++k) sum += Light(bin * r + k, 2 * c + (left ? 1 : 0));
  return Saturated(sum);
}

uint16_t QuadCcd::Content(uint32_t bin, uint32_t row, uint32_t column) const {
  if (bin == kFocusBin) return row < kFocusRows ? Light(row, column) : Overscan(row, column);
  const uint32_t q = layout_.width / 2;
  const bool right = column >= q;
  // Rows of an output placed from `first`, `height` rows, read bottom up when `flipped`.
  auto in = [row](uint32_t first, uint32_t height, bool flipped, uint32_t *r) {
    // Testing row < first before subtracting keeps the unsigned difference from wrapping.
    if (row < first || row - first >= height) return false;
    *r = flipped ? height - 1 - (row - first) : row - first;
    return true;
  };
  uint32_t r = 0;
  if (bin == 1) {
    const uint32_t h = layout_.height;
    if (right) {
      const uint32_t c = column - q;
      if (in(layout_.tr, h, false, &r)) return Light(2 * r, 2 * c);
      if (in(layout_.br, h, false, &r)) return Light(2 * r + 1, 2 * c + 1);
    } else {
      // In the KAVLI layout (tl 12, height 1970) row 12 gives r = 1969, so it shows sensor row
      // 3939, and row 1981 shows sensor row 1.
      if (in(layout_.tl, h, true, &r)) return Light(2 * r + 1, 2 * column);
      // The bottom-left output starts one column in: its column 0 is a dummy sample.
      if (column >= 1 && in(layout_.bl, h, true, &r)) return Light(2 * r, 2 * (column - 1) + 1);
    }
    return Overscan(row, column);
  }
  const QuadCcdLayout::Halves &halves = HalvesOf(bin);
  if (right && in(halves.right, halves.height, false, &r)) return Binned(bin, r, column - q, false);
  if (!right && in(halves.left, halves.height, true, &r)) return Binned(bin, r, column, true);
  return Overscan(row, column);
}

uint16_t QuadCcd::Received(uint32_t bin, uint32_t row, uint32_t column) const {
  const bool never_sent = layout_.pairs == QuadCcdLayout::Pairs::kShifted && row % 2 == 0 && column == 0;
  return never_sent ? 0 : Content(bin, row, column);
}

std::vector<uint8_t> QuadCcd::Frame(const CcdBlock &block) const {
  // Starting from zeros supplies the closing padding, as the loops below write samples only.
  std::vector<uint8_t> out(block.frame_bytes(), 0);
  uint8_t *p = out.data();
  auto put = [&p](uint16_t v) {
    *p++ = static_cast<uint8_t>(v >> 8);
    *p++ = static_cast<uint8_t>(v);
  };
  for (uint32_t i = 0; i < block.extra_pixels(); ++i) put(CcdCameraModel::kPaddingSample);
  const uint32_t bin = block.vbin();
  const uint32_t columns = bin == kFocusBin ? layout_.width / 2 : layout_.width;
  // Only the product of the two block fields matters here. Rounding down keeps the writes inside
  // the buffer; samples of an incomplete pair stay zero.
  const uint64_t pairs = uint64_t{block.line_size()} * block.vertical_size() / (2 * uint64_t{columns});
  const bool shifted = layout_.pairs == QuadCcdLayout::Pairs::kShifted;
  for (uint32_t i = 0; i < pairs; ++i) {
    const uint32_t upper = 2 * i, lower = upper + 1;
    // With 4 columns, a shifted pair of rows u and l goes out as padding, u1, l1, u2, l2, u3, l3,
    // l0.
    for (uint32_t k = 0; k < columns; ++k) {
      if (!shifted) {
        put(Content(bin, upper, k));
        put(Content(bin, lower, k));
        continue;
      }
      // The upper row runs one column ahead; the lower row's first sample comes last.
      put(k == 0 ? CcdCameraModel::kPaddingSample : Content(bin, lower, k));
      put(k + 1 < columns ? Content(bin, upper, k + 1) : Content(bin, lower, 0));
    }
  }
  return out;
}

uint16_t QuadCcd::Expected(uint32_t bin, uint32_t row, uint32_t column) const {
  if (bin == kFocusBin) return Received(bin, row, column);
  const uint32_t q = layout_.width / 2;
  if (bin == 1) {
    // Each cell pixel from its output, where the host takes that output from.
    const uint32_t h = layout_.height, r = row / 2, c = column / 2, up = h - 1 - r;
    if (row % 2 == 0)
      return column % 2 == 0 ? Received(1, layout_.tr + r, q + c) : Received(1, layout_.bl + up, 1 + c);
    return column % 2 == 0 ? Received(1, layout_.tl + up, c) : Received(1, layout_.br + r, q + c);
  }
  const QuadCcdLayout::Halves &halves = HalvesOf(bin);
  // One left and one right sample together cover two sensor columns by `bin` rows.
  auto combined = [&](uint32_t c) {
    return Saturated(uint32_t{Received(bin, halves.left + halves.height - 1 - row, c)} +
                     Received(bin, halves.right + row, q + c));
  };
  if (bin == 2) return combined(column);
  // Two neighbours make four columns. Each holds at most 8 x 8191 = 65528, so clipping happens
  // only in this last sum.
  return Saturated(uint32_t{combined(2 * column)} + combined(2 * column + 1));
}

}  // namespace sim
