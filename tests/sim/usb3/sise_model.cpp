/*
 * Sends rows with their columns interleaved by group. The number of groups follows from the read
 * mode register at each call, so width, layout and variant agree without a stored copy. A write to
 * that register or to the GPS switch restreams, after the base has handled it.
 */
#include "sim/usb3/sise_model.h"

#include <algorithm>
#include <iterator>

#include "sim/device/pixels.h"

namespace sim {

namespace {

constexpr uint32_t kGroupWidth = 512;

}  // namespace

SiseModel::SiseModel(bool tamu) : CommandModel({4096, tamu ? 2048u : 4118u}), tamu_(tamu) {
  for (uint16_t index : {1, 2, 6, 7, 8, 14}) set_status_page(index, {});
  set_debug({});
}

uint32_t SiseModel::groups() const {
  if (!tamu_) return 8;
  const uint16_t mode = fpga(kReadModeRegister);
  return mode == 1 || mode == 2 ? 4 : 8;
}

uint32_t SiseModel::width() const { return groups() * kGroupWidth; }

uint32_t SiseModel::layout_variant() const {
  // The stamp's generations above the column groups (bit 0: a GPS header on).
  const uint32_t stamp = stamp_variant(kGpsRegister);
  // Groups are 4 or 8 and fit bits 1-4, so the generations start at bit 5. Eight groups with no
  // stamp give 16.
  return (stamp & 1u) | groups() << 1 | (stamp >> 1) << 5;
}

std::vector<uint8_t> SiseModel::lay_out(const Window &w) const {
  const uint32_t g = groups(), width = g * kGroupWidth;
  const size_t bytes = w.bits == 8 ? 1 : 2;
  std::vector<uint8_t> out(size_t{width} * w.rows * bytes);
  uint8_t *p = out.data();
  for (uint32_t r = 0; r < w.rows; ++r) {
    for (uint32_t j = 0; j < kGroupWidth; ++j) {
      for (uint32_t k = 0; k < g; ++k) {
        // With 8 groups, j = 1 and k = 2 make raw pixel 8 x 1 + 2 = 10, which shows column 512 x 2
        // + 1 = 1025.
        const uint16_t s = Sample(w.first + r, kGroupWidth * k + j, w.bits);
        if (bytes == 2) *p++ = static_cast<uint8_t>(s >> 8);
        *p++ = static_cast<uint8_t>(s);
      }
    }
  }
  std::copy(std::begin(kFrameNumber), std::end(kFrameNumber), out.begin());
  put_stamp(out, kGpsRegister);
  return out;
}

std::optional<Reply> SiseModel::vendor(const Setup &setup, std::span<uint8_t> data) {
  if (std::optional<Reply> r = CommandModel::vendor(setup, data)) return r;  // a camera gone fails it
  return SecondVersion(setup, data, kVersion2);
}

void SiseModel::written(const RegWrite &w) {
  CommandModel::written(w);
  if (w.space == Space::Fpga && (w.reg == kGpsRegister || w.reg == kReadModeRegister)) restream();
}

}  // namespace sim
