/*
 * Turns the state of the last work mode and row window into frames. vendor notes the columns, the
 * mode byte and live or single, then hands the command to the base; lay_out draws the rows from
 * that state, and layout_variant sums it up in one number. The state is shared under mu_, which
 * each method takes for itself.
 */
#include "sim/usb3/pov_model.h"

#include <algorithm>

#include "sim/device/pixels.h"

namespace sim {

namespace {

constexpr uint8_t kCommand = 0xD1, kWorkMode = 0xA0, kRowWindow = 0xA2;
// Read mode 1's work modes: 3 single frames, 2 live.
constexpr uint8_t kBinnedSingle = 3, kBinnedLive = 2;
// The row window's mode byte of the read mode whose live 16-bit rows come packed.
constexpr uint8_t kPackedMode = 7;

uint16_t Be16(std::span<const uint8_t> d, size_t at) {
  return static_cast<uint16_t>(d.size() > at + 1 ? d[at] << 8 | d[at + 1] : 0);
}

}  // namespace

PovModel::PovModel(Camera camera)
    : CommandModel({.width = camera.width,
                    .height = camera.height,
                    .counter = DdrCounter::Odra,
                    .binned_width = camera.binned_width}),
      camera_(camera) {}

void PovModel::set_gps(std::vector<uint8_t> block) {
  {
    std::lock_guard lock(mu_);
    gps_ = std::move(block);
    ++generation_;
  }
  // The lock has ended by here: layout_variant and lay_out take mu_ themselves, and a thread
  // cannot lock a std::mutex twice.
  restream();
}

uint32_t PovModel::first_column() const {
  std::lock_guard lock(mu_);
  return camera_.crops_x ? xstart_ : 0;
}

uint32_t PovModel::layout_variant() const {
  std::lock_guard lock(mu_);
  const bool gps = fpga(kGpsRegister) == 1 && !gps_.empty();
  // The columns cut fit 13 bits each (the widest sensor has 6480).
  const uint32_t columns = camera_.crops_x ? (xstart_ & 0x1FFF) | (xsize_ & 0x1FFF) << 13 : 0;
  const bool packed = live_ && window_mode_ == kPackedMode;
  // Bit 0 is the GPS switch, bits 1-4 the block count modulo 16, bits 5-30 the columns and bit 31
  // the packing. Stamping with the first block, uncropped and unpacked, gives 1 | 1 << 1 = 3.
  return (gps ? 1u : 0u) | (generation_ & 0xF) << 1 | columns << 5 | (packed ? 1u : 0u) << 31;
}

std::vector<uint8_t> PovModel::lay_out(const Window &w) const {
  uint32_t x0 = 0, width = w.width;
  std::vector<uint8_t> gps;
  {
    std::lock_guard lock(mu_);
    if (camera_.crops_x && xsize_ != 0) {
      x0 = xstart_;
      width = xsize_;
    }
    if (fpga(kGpsRegister) == 1) gps = gps_;
    // Width counts 16-bit words from here on: 5336 pixels become 1334 x 3 = 4002 words.
    if (live_ && window_mode_ == kPackedMode && w.bits == 16) width = width / 4 * 3;
  }
  const size_t bytes = w.bits == 8 ? 1 : 2;
  std::vector<uint8_t> out(size_t{width} * w.rows * bytes);
  uint8_t *p = out.data();
  for (uint32_t r = 0; r < w.rows; ++r) {
    for (uint32_t c = 0; c < width; ++c) {
      if (bytes == 1) {
        *p++ = Pixel8(w.first + r, x0 + c);
        continue;
      }
      const uint16_t s = Pixel16(w.first + r, x0 + c);
      const uint8_t hi = static_cast<uint8_t>(s >> 8), lo = static_cast<uint8_t>(s);
      *p++ = camera_.host_order ? lo : hi;
      *p++ = camera_.host_order ? hi : lo;
    }
  }
  std::copy_n(kFrameNumber, std::min(out.size(), sizeof kFrameNumber), out.begin());
  // A block that does not fit behind the frame number is left out whole, not cut.
  if (out.size() >= kGpsAt + gps.size()) std::copy(gps.begin(), gps.end(), out.begin() + kGpsAt);
  return out;
}

std::optional<Reply> PovModel::vendor(const Setup &setup, std::span<uint8_t> data) {
  if (setup.request != kCommand || setup.is_in() || data.empty()) return CommandModel::vendor(setup, data);
  std::vector<uint8_t> block(data.begin(), data.end());
  // The base gets 3 as 1 and 2 as 0. The change is made in a copy, so the caller's data stays as
  // sent, and live_ below is right for both read modes.
  if (block[0] == kWorkMode && block.size() > 1 && (block[1] == kBinnedSingle || block[1] == kBinnedLive))
    block[1] = block[1] == kBinnedSingle ? 1 : 0;  // the read mode itself comes with the row window
  if (block[0] == kWorkMode && block.size() > 1) {
    std::lock_guard lock(mu_);
    live_ = block[1] == 0;
  }
  if (block[0] == kRowWindow) {
    std::lock_guard lock(mu_);
    // A block too short for a field reads as 0, and an x size of 0 makes lay_out send the full
    // width.
    xsize_ = Be16(block, 2);
    xstart_ = Be16(block, 4);
    window_mode_ = block.size() > 1 ? block[1] : 0;
  }
  return CommandModel::vendor(setup, block);
}

void PovModel::written(const RegWrite &w) {
  CommandModel::written(w);
  if (w.space == Space::Fpga && w.reg == kGpsRegister) restream();
}

}  // namespace sim
