#include "sim/usb3/gom_model.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

namespace sim {

namespace {

constexpr uint8_t kOutputBits = 0xD1;
constexpr uint16_t kHLen = 0x303E, kVLen = 0x303A;
constexpr uint16_t kWindowLast = 0x303F;
constexpr uint32_t kMoreColumns = 3, kMoreLines = 17;
// Before any window is set: the whole chip.
constexpr uint32_t kFullHLen = 1281, kFullVLen = 967;

}  // namespace

GomCameraModel::GomCameraModel() { relayout(); }

uint32_t GomCameraModel::width() const {
  std::lock_guard lock(mu_);
  return width_;
}
uint32_t GomCameraModel::height() const {
  std::lock_guard lock(mu_);
  return height_;
}
uint32_t GomCameraModel::bits() const {
  std::lock_guard lock(mu_);
  return bits_;
}

std::optional<Reply> GomCameraModel::vendor(const Setup &setup, std::span<uint8_t> data) {
  // The output request is a one-byte 0xD1: the depth of the frames from now on.
  if (!setup.is_in() && setup.request == kOutputBits && data.size() == 1) {
    {
      std::lock_guard lock(mu_);
      bits_ = data[0] == 1 ? 16 : 8;
    }
    relayout();
    return Reply::ok(data.size());
  }
  return Usb3CoolerModel::vendor(setup, data);
}

void GomCameraModel::written(const RegWrite &w) {
  // The window batch ends with the horizontal length's high byte.
  if (w.space == Space::Sensor && w.reg == kWindowLast) relayout();
}

void GomCameraModel::relayout() {
  auto length = [this](uint16_t low, uint32_t unset) {
    const uint32_t v = sensor(0, low) | sensor(0, low + 1) << 8;
    return v == 0 ? unset : v;
  };
  const uint32_t w = length(kHLen, kFullHLen) + kMoreColumns;
  const uint32_t h = length(kVLen, kFullVLen) + kMoreLines;
  uint32_t bits;
  {
    std::lock_guard lock(mu_);
    if (laid_out_ && w == width_ && h == height_ && bits_ == laid_bits_) return;
    laid_out_ = true;
    laid_bits_ = bits_;
    width_ = w;
    height_ = h;
    bits = bits_;
  }
  // The samples after the head, as far as the period holds them (the marker takes the rest).
  const uint32_t frame = w * h * bits / 8;
  auto period = std::make_shared<std::vector<uint8_t>>(frame, 0);
  std::memset(period->data(), 0xA5, std::min<size_t>(kHeadBytes, frame));
  size_t at = kHeadBytes;
  for (uint32_t r = 0; r < h && at < frame; ++r) {
    for (uint32_t c = 0; c < w && at < frame; ++c) {
      if (bits == 8) {
        (*period)[at++] = Sample8(r, c);
      } else {
        const uint16_t s = Sample(r, c);
        (*period)[at++] = static_cast<uint8_t>(s >> 8);
        if (at < frame) (*period)[at++] = static_cast<uint8_t>(s);
      }
    }
  }
  set_frame(frame, [period](uint8_t *out, uint32_t len, uint64_t) {
    std::memcpy(out, period->data(), std::min<size_t>(len, period->size()));
  });
}

}  // namespace sim
