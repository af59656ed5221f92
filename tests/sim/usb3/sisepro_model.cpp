/*
 * Sends the image in the order of parallel outputs, as the read mode's table entry sets it. vendor
 * stores the mode and the row window under mu_ before the base sees the command; rows() turns them
 * into sensor rows, and lay_out places each pixel from them.
 */
#include "sim/usb3/sisepro_model.h"

#include <algorithm>
#include <iterator>


namespace sim {

namespace {

constexpr uint8_t kCommand = 0xD1;
constexpr uint8_t kWorkMode = 0xA0, kRowWindow = 0xA2;

// A mode beyond the table falls back to entry 0, so any byte a work mode command carries is a
// valid choice.
const SiseProModel::Mode &ModeOf(uint32_t mode) {
  return mode < std::size(SiseProModel::kModes) ? SiseProModel::kModes[mode] : SiseProModel::kModes[0];
}

// The column block pixel k of a group lands in: k at 8 bits; at 16 bits the group's octets
// come in reverse order.
uint32_t Block(const SiseProModel::Mode &m, uint32_t k, uint32_t bits) {
  // With 16 pixels a group at 16 bits, k = 0 gives block 8 and k = 8 gives block 0. With 8 a group
  // there is one octet, and k stays as it is.
  return bits == 8 ? k : (m.per_group / 8 - 1 - k / 8) * 8 + k % 8;
}

uint16_t Be16(std::span<const uint8_t> d, size_t at) {
  return static_cast<uint16_t>(d.size() > at + 1 ? d[at] << 8 | d[at + 1] : 0);
}

}  // namespace

SiseProModel::SiseProModel() : CommandModel({.width = 8192, .height = 4118, .counter = DdrCounter::Odra}) {
  for (uint16_t index : {1, 2, 6, 7, 8, 14, 55, 56}) set_status_page(index, {});
  set_debug({});
}

// The window is kept in units and scaled at each call, so a later mode change rescales it. In mode
// 4, y start 10 and y size 100 give 200 rows from row 20.
SiseProModel::Sent SiseProModel::rows() const {
  const SiseProModel::Mode &m = ModeOf(mode_);
  if (!windowed_) return {0, m.height};
  return {ystart_ * m.unit_rows, ysize_ * m.unit_rows};
}

SiseProModel::Sent SiseProModel::sent() const {
  std::lock_guard lock(mu_);
  return rows();
}

uint32_t SiseProModel::layout_variant() const {
  std::lock_guard lock(mu_);
  const Sent r = rows();
  // The stamp's generations above the mode and the rows.
  const uint32_t stamp = stamp_variant(kGpsRegister);
  // First row and count take 13 bits each below 8192 and fill bits 4-29; two bits are left for the
  // generations, which repeat after four.
  return (stamp & 1u) | mode_ << 1 | (r.first ^ r.count << 13) << 4 | (stamp >> 1) << 30;
}

std::vector<uint8_t> SiseProModel::lay_out(const Window &w) const {
  uint32_t mode = 0;
  Sent r{};
  {
    std::lock_guard lock(mu_);
    mode = mode_;
    // Mode and rows are copied under one lock, so they match each other while the pixels are drawn
    // without it.
    r = rows();
  }
  const SiseProModel::Mode &m = ModeOf(mode);
  const uint32_t width = m.width, bytes = w.bits == 8 ? 1 : 2;
  std::vector<uint8_t> out(size_t{width} * r.count * bytes);
  const auto put = [&](size_t at, uint32_t row, uint32_t column) {
    const uint16_t s = Sample(row, column, w.bits);
    if (bytes == 2) {
      out[2 * at] = static_cast<uint8_t>(s >> 8);
      out[2 * at + 1] = static_cast<uint8_t>(s);
    } else {
      out[at] = static_cast<uint8_t>(s);
    }
  };
  const uint32_t units = r.count / m.unit_rows;
  for (uint32_t unit = 0; unit < units; ++unit) {
    const size_t base = size_t{unit} * m.unit_rows * width;
    for (uint32_t g = 0; g < m.groups; ++g) {
      for (uint32_t k = 0; k < m.per_group; ++k) {
        // In mode 4 at 8 bits, g = 5 and k = 8 give q = 8 x 256 + 5 = 2053: row 1, column 5 of the
        // pair, sent as raw pixel 5 x 16 + 8 = 88.
        const uint32_t q = Block(m, k, w.bits) * m.groups + g;  // the pixel's place in the unit
        put(base + size_t{g} * m.per_group + k, r.first + unit * m.unit_rows + q / width, q % width);
      }
    }
  }
  // A last odd row of a 2 x 2 mode goes out as it is.
  for (uint32_t row = units * m.unit_rows; row < r.count; ++row)
    for (uint32_t c = 0; c < width; ++c) put(size_t{row} * width + c, r.first + row, c);
  // A window of zero rows makes an empty frame, with no room for the number.
  if (out.size() >= 4) std::copy(std::begin(kFrameNumber), std::end(kFrameNumber), out.begin());
  put_stamp(out, kGpsRegister);
  return out;
}

std::optional<Reply> SiseProModel::vendor(const Setup &setup, std::span<uint8_t> data) {
  if (setup.request == kCommand && !setup.is_in() && !data.empty()) {
    std::lock_guard lock(mu_);
    // A work mode block without the sub-mode byte leaves the mode as it was.
    if (data[0] == kWorkMode && data.size() > 6) mode_ = data[6];
    if (data[0] == kRowWindow) {
      windowed_ = true;
      ysize_ = Be16(data, 6);
      ystart_ = Be16(data, 8);
    }
  }
  if (std::optional<Reply> r = CommandModel::vendor(setup, data)) return r;  // a camera gone fails it
  return SecondVersion(setup, data, kVersion2);
}

void SiseProModel::written(const RegWrite &w) {
  CommandModel::written(w);
  if (w.space == Space::Fpga && w.reg == kGpsRegister) restream();
}

}  // namespace sim
