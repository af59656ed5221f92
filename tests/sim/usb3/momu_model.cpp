/*
 * Lays out rows as interleaved samples from eight column blocks, in the plain camera's order or
 * the Pro's. Layout does the ordering, and lay_out adds the frame number and stamp while stamping
 * is on. The variant reported for the GPS register tells stamped layouts from unstamped ones, and
 * a write to that register restarts the stream.
 */
#include "sim/usb3/momu_model.h"

#include <algorithm>
#include <iterator>

#include "sim/device/pixels.h"

namespace sim {

namespace {

constexpr uint32_t kBlocks = 8, kBlockColumns = 992;
// Indexed by place in the group, giving the column block sent there; each block must occur once or
// columns would be lost.
constexpr uint32_t kPlainBlocks[kBlocks] = {7, 6, 3, 2, 0, 4, 5, 1};

}  // namespace

MomuCameraModel::MomuCameraModel(bool is_pro)
    : CommandModel({.width = kWidth,
                    .height = kHeight,
                    .counter = is_pro ? DdrCounter::Odra : DdrCounter::Morsk,
                    .endpoint = kEndpoint}),
      pro(is_pro) {
  for (uint16_t index : {1, 2, 6, 7, 8, 14}) set_status_page(index, {});
}

uint16_t MomuCameraModel::Sample(uint32_t row, uint32_t column, uint32_t bits) {
  return bits == 8 ? Pixel8(row, column) : Pixel16(row, column);
}

std::vector<uint8_t> MomuCameraModel::Layout(uint32_t first, uint32_t rows, uint32_t bits, bool pro) {
  const size_t bytes = bits == 8 ? 1 : 2;
  std::vector<uint8_t> out(size_t{kWidth} * rows * bytes);
  uint8_t *p = out.data();
  auto put = [&](uint32_t row, uint32_t column) {
    const uint16_t s = Sample(row, column, bits);
    if (bytes == 1) {
      *p++ = static_cast<uint8_t>(s);
    } else if (pro) {
      *p++ = static_cast<uint8_t>(s);
      *p++ = static_cast<uint8_t>(s >> 8);
    } else {
      *p++ = static_cast<uint8_t>(s >> 8);
      *p++ = static_cast<uint8_t>(s);
    }
  };
  const uint32_t unit_rows = pro ? 2 : 1;
  uint32_t r = 0;
  for (; r + unit_rows <= rows; r += unit_rows) {
    const uint32_t group = kBlocks * unit_rows;
    for (uint32_t j = 0; j < kBlockColumns; ++j) {
      // For the Pro, k = 11 and j = 5 give the pair's second row, block 3, column 2981. The plain
      // group has eight samples, so k / kBlocks stays 0.
      for (uint32_t k = 0; k < group; ++k) {
        const uint32_t block = pro ? k % kBlocks : kPlainBlocks[k];
        put(first + r + k / kBlocks, block * kBlockColumns + j);
      }
    }
  }
  // Only the Pro can have a row left over here, when the row count is odd.
  for (; r < rows; ++r)
    for (uint32_t c = 0; c < kWidth; ++c) put(first + r, c);
  return out;
}

uint32_t MomuCameraModel::layout_variant() const { return stamp_variant(kGpsRegister); }

std::vector<uint8_t> MomuCameraModel::lay_out(const Window &w) const {
  std::vector<uint8_t> out = Layout(w.first, w.rows, w.bits, pro);
  // The size check keeps the frame number from running past a tiny or empty frame.
  if ((stamp_variant(kGpsRegister) & 1) != 0 && out.size() >= std::size(kFrameNumber)) {
    std::copy(std::begin(kFrameNumber), std::end(kFrameNumber), out.begin());
    put_stamp(out, kGpsRegister);
  }
  return out;
}

std::optional<Reply> MomuCameraModel::vendor(const Setup &setup, std::span<uint8_t> data) {
  // The base class has first claim; the second FPGA's version is tried only when it gives no
  // reply.
  if (std::optional<Reply> r = CommandModel::vendor(setup, data)) return r;
  return SecondVersion(setup, data, kVersion2);
}

void MomuCameraModel::written(const RegWrite &w) {
  // The base class handles the write first, so that the restarted stream follows it.
  CommandModel::written(w);
  if (w.space == Space::Fpga && w.reg == kGpsRegister) restream();
}

}  // namespace sim
