/*
 * Builds whole frames in the camera's interleaved sample order and stamps them when the GPS
 * register asks for it. lay_out walks the samples in sending order and uses LinePosition to find
 * which row and column each one shows; written requests a new layout when the stamp register
 * changes.
 */
#include "sim/usb3/kupro_model.h"

#include <algorithm>
#include <iterator>

#include "sim/device/pixels.h"

namespace sim {

namespace {

constexpr uint32_t kLine = 4096, kGroups = 256, kGroupSamples = 16;

}  // namespace

KuproCameraModel::KuproCameraModel()
    : CommandModel({.width = 2048, .height = 2048, .hdr_width = 4096, .mode_byte_hdr = true}) {
  for (uint16_t index : {1, 2, 7, 8, 14}) set_status_page(index, {});
}

uint16_t KuproCameraModel::Sample(uint32_t row, uint32_t column, uint32_t bits) {
  return bits == 8 ? Pixel8(row, column) : Pixel16(row, column);
}

// Maps sending order to place in the line: i = 0 gives 2048, i = 8 gives 0, and i = 17 gives 256 *
// 9 + 1 = 2305.
uint32_t KuproCameraModel::LinePosition(uint32_t i) {
  return kGroups * ((i % kGroupSamples + 8) % kGroupSamples) + i / kGroupSamples;
}

uint32_t KuproCameraModel::layout_variant() const { return stamp_variant(kGpsRegister); }

std::vector<uint8_t> KuproCameraModel::lay_out(const Window &w) const {
  const size_t bytes = w.bits == 8 ? 1 : 2;
  std::vector<uint8_t> out(size_t{w.width} * w.rows * bytes);
  // One row per line at width 4096, two at 2048, where position 2048 is column 0 of the second
  // row.
  const uint32_t rows_per_line = kLine / w.width;
  uint8_t *p = out.data();
  for (uint32_t line = 0; line < w.rows / rows_per_line; ++line) {
    for (uint32_t i = 0; i < kLine; ++i) {
      const uint32_t q = LinePosition(i);
      const uint16_t s = Sample(w.first + line * rows_per_line + q / w.width, q % w.width, w.bits);
      if (bytes == 2) *p++ = static_cast<uint8_t>(s >> 8);
      *p++ = static_cast<uint8_t>(s);
    }
  }
  // The frame number goes with a GPS header only (bit 0 of the stamp variant).
  if ((stamp_variant(kGpsRegister) & 1) != 0 && out.size() >= std::size(kFrameNumber)) {
    // Stamping follows the sample loop, which would otherwise overwrite it.
    std::copy(std::begin(kFrameNumber), std::end(kFrameNumber), out.begin());
    put_stamp(out, kGpsRegister);
  }
  return out;
}

std::optional<Reply> KuproCameraModel::vendor(const Setup &setup, std::span<uint8_t> data) {
  if (std::optional<Reply> r = CommandModel::vendor(setup, data)) return r;
  return SecondVersion(setup, data, kVersion2);
}

void KuproCameraModel::written(const RegWrite &w) {
  CommandModel::written(w);
  if (w.space == Space::Fpga && w.reg == kGpsRegister) restream();
}

}  // namespace sim
