/*
 * Rebuilds an image in place from samples that several read-out outputs send interleaved.
 * Deinterleave comes first: it drops the padding, brings the samples into host order and spreads
 * each group of two over a pair of rows. AssembleQuadrants or CombineHalves then works on that
 * result. Each builds its output in a work vector and copies it back last, so a false return
 * leaves the buffer unchanged.
 */
#include "cameras/kavold/kavquad_reorder.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "camera/kavsample.h"

namespace kavquad {

namespace {

uint16_t Load(const uint8_t *raw, uint64_t index) { return kavimage::LoadSample<uint16_t>(raw, index); }

// 60000 + 10000 gives 65535, where a plain 16-bit sum would wrap to 4464.
uint16_t SaturatingSum(uint32_t a, uint32_t b) { return static_cast<uint16_t>(std::min<uint32_t>(a + b, 0xFFFF)); }

// The work images are frames of tens of megabytes: a failed allocation is a refusal.
bool Allocate(std::vector<uint16_t> &v, uint64_t samples) {
  try {
    // The zero fill shows in the image: Deinterleave leaves samples unwritten in the shifted
    // layout, and rows beyond the last pair.
    v.assign(samples, 0);
  } catch (const std::bad_alloc &) {
    return false;
  }
  return true;
}

}  // namespace

bool Deinterleave(uint8_t *raw, uint16_t extra, uint64_t length, uint32_t pairs, uint32_t width, uint32_t rows,
                  PairLayout layout) {
  const uint64_t in = 2 * uint64_t{extra} + 4 * uint64_t{pairs} * width;
  const uint64_t out = 2 * uint64_t{rows} * width;
  // Both the received bytes and the rebuilt image must fit, and two rows per pair must lie within
  // `rows`, or the loop would write past the work image.
  if (raw == nullptr || width == 0 || in > length || out > length || 2 * uint64_t{pairs} > rows) return false;
  std::vector<uint16_t> work;
  if (!Allocate(work, uint64_t{rows} * width)) return false;
  const uint8_t *g = raw + 2 * uint64_t{extra};
  for (uint64_t i = 0; i < pairs; ++i) {
    const uint64_t upper = 2 * i * width, lower = upper + width;
    for (uint64_t k = 0; k < width; ++k, g += 4) {
      // Samples arrive high byte first: 0x12, 0x34 becomes 0x1234 on any host.
      const auto a = static_cast<uint16_t>(g[0] << 8 | g[1]);
      const auto b = static_cast<uint16_t>(g[2] << 8 | g[3]);
      if (layout == PairLayout::kAbove) {
        work[upper + k] = a;
        work[lower + k] = b;
      } else {
        // The upper row runs one column late: its last b is the lower row's first sample,
        // its first sample gets none.
        work[lower + k] = a;
        // With width 4, b0 to b2 land in columns 1 to 3 of the upper row and b3 in column 0 of the
        // lower one, replacing the a0 written there earlier. The loop must therefore run upwards
        // in k.
        work[upper + k + 1] = b;
      }
    }
  }
  std::memcpy(raw, work.data(), work.size() * sizeof(uint16_t));
  return true;
}

bool AssembleQuadrants(uint8_t *raw, uint64_t length, uint32_t width, uint32_t rows, uint32_t height, Quadrants at) {
  const uint64_t q = width / 2;
  const uint64_t bottom = uint64_t{std::max({at.tl, at.tr, at.bl, at.br})} + height;
  if (raw == nullptr || height == 0 || q == 0 || bottom > rows || 2 * uint64_t{rows} * width > length ||
      1 + q > width)
    return false;
  std::vector<uint16_t> out;
  if (!Allocate(out, 2 * q * 2 * uint64_t{height})) return false;
  auto at_image = [&](uint64_t row, uint64_t column) { return Load(raw, row * width + column); };
  const uint64_t out_width = 2 * q;
  for (uint64_t r = 0; r < height; ++r) {
    // The left quadrants are read bottom row first, the right ones top row first: with height
    // 1000, output row pair 0 takes left row 999 and right row 0 of their quadrants.
    const uint64_t flipped = height - 1 - r;
    uint16_t *even = &out[2 * r * out_width], *odd = even + out_width;
    for (uint64_t c = 0; c < q; ++c) {
      // Each 2 x 2 output cell takes one sample from each quadrant: tr and bl above, tl and br
      // below. bl starts at column 1, so it reads up to column q, which the width test above
      // allows for.
      even[2 * c] = at_image(at.tr + r, q + c);
      even[2 * c + 1] = at_image(at.bl + flipped, 1 + c);
      odd[2 * c] = at_image(at.tl + flipped, c);
      odd[2 * c + 1] = at_image(at.br + r, q + c);
    }
  }
  std::memcpy(raw, out.data(), out.size() * sizeof(uint16_t));
  return true;
}

bool CombineHalves(uint8_t *raw, uint64_t length, uint32_t width, uint32_t rows, uint32_t height, uint32_t left,
                   uint32_t right, bool pair_sum) {
  const uint64_t q = width / 2;
  if (raw == nullptr || height == 0 || q == 0 || uint64_t{std::max(left, right)} + height > rows ||
      2 * uint64_t{rows} * width > length)
    return false;
  std::vector<uint16_t> out;
  // A width of 2816 gives 1408 columns, or 704 when neighbours are added as well.
  const uint64_t out_width = pair_sum ? q / 2 : q;
  if (!Allocate(out, out_width * height)) return false;
  for (uint64_t r = 0; r < height; ++r) {
    // The left half runs upwards while the right half runs downwards; the added q steps to the
    // right half's first column.
    const uint64_t l = (left + height - 1 - r) * width, rr = (right + r) * width + q;
    auto combined = [&](uint64_t c) { return SaturatingSum(Load(raw, l + c), Load(raw, rr + c)); };
    for (uint64_t c = 0; c < out_width; ++c)
      out[r * out_width + c] = pair_sum ? SaturatingSum(combined(2 * c), combined(2 * c + 1)) : combined(c);
  }
  std::memcpy(raw, out.data(), out.size() * sizeof(uint16_t));
  return true;
}

}  // namespace kavquad

using kavquad::Deinterleave;
using kavquad::PairLayout;

// The sizes below are the modes' frames: row pairs sent, groups per pair, rows of the image.
bool KAVLIRawReorderBIN11(uint8_t *raw, uint16_t extra, uint64_t length) {
  // Each pair is 2816 groups of 4 bytes, so 1982 pairs need 22,325,248 bytes besides the padding,
  // and fill 3964 rows.
  return Deinterleave(raw, extra, length, 1982, 2816, 3964, PairLayout::kShifted);
}
bool KAVLIRawReorderBIN22(uint8_t *raw, uint16_t extra, uint64_t length) {
  return Deinterleave(raw, extra, length, 991, 2816, 1982, PairLayout::kShifted);
}
// The camera sends 992 rows at 4x4: every pair of them is converted.
bool KAVLIRawReorderBIN44(uint8_t *raw, uint16_t extra, uint64_t length) {
  return Deinterleave(raw, extra, length, 496, 2816, 992, PairLayout::kShifted);
}
bool KAVKARawReorderBIN11(uint8_t *raw, uint16_t extra, uint64_t length) {
  return Deinterleave(raw, extra, length, 2340, 3328, 4680, PairLayout::kAbove);
}
bool KAVKARawReorderBIN22(uint8_t *raw, uint16_t extra, uint64_t length) {
  return Deinterleave(raw, extra, length, 1170, 3328, 2340, PairLayout::kAbove);
}
// The width stays 3328 in each of the three modes because only rows are binned in the camera; 585
// pairs are a quarter of the 2340 at 1x1.
bool KAVKARawReorderBIN44(uint8_t *raw, uint16_t extra, uint64_t length) {
  return Deinterleave(raw, extra, length, 585, 3328, 1170, PairLayout::kAbove);
}
