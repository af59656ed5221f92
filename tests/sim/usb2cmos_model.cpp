/*
 * Plays a register-driven USB2 camera with one control handler and one image endpoint. Control()
 * stores registers, depth and the start of the stream; in() reads that state and, while frames()
 * has left a budget, builds a whole period and serves it in pieces. Both take mu_, as do the
 * public accessors, while the Locked helpers expect the caller to hold it.
 */
#include "sim/usb2cmos_model.h"

#include <libusb.h>

#include <algorithm>
#include <cstring>

namespace sim {

namespace {

constexpr uint8_t kIdentify = 0xCA, kVersion = 0xC2, kRegisterRead = 0xB7, kRegisterWrite = 0xBB;
constexpr uint8_t kStreamStart = 0xB3, kDepth = 0xCD;
constexpr uint8_t kMarker[] = {0xAA, 0x11, 0xCC, 0xEE};

// The registers after power-up: the whole 1280 x 1024 image, row length 9, no delay.
const std::map<uint16_t, uint16_t> kPowerUp = {
    {0x01, 8}, {0x02, 16}, {0x03, 1023}, {0x04, 1279}, {0x05, 9}, {0x09, 1000}, {0x0C, 0}, {0x35, 0x08},
};

// Width and height are stored less one: writing 639 to 0x04 selects 640 columns. A missing
// register counts as 0, which gives a size of 1.
Usb2CmosModel::Window KavdorWindow(const std::map<uint16_t, uint16_t> &r) {
  auto at = [&r](uint16_t reg) {
    auto it = r.find(reg);
    return it == r.end() ? 0u : uint32_t{it->second};
  };
  return {at(0x01), at(0x02), at(0x04) + 1, at(0x03) + 1};
}

}  // namespace

Usb2CmosModel::Usb2CmosModel(uint8_t model, uint8_t colour, uint8_t serial_first)
    : model_(model), colour_(colour), serial_first_(serial_first), registers_(kPowerUp), rule_(KavdorWindow) {
  // The handler keeps a pointer to this object. The mutex member rules out copying and moving, so
  // the pointer holds for the object's lifetime.
  on_control([this](const Setup &s, std::span<uint8_t> data) { return Control(s, data); });
}

uint8_t Usb2CmosModel::Pixel8(uint32_t row, uint32_t column) {
  const bool dark = column < kDarkLeft || column >= kSensorColumns - kDarkRight;
  // The sum needs no clamp: black is at most 19 and the light at most 199, so the brightest pixel
  // is 218.
  return static_cast<uint8_t>(Black(row) + (dark ? 0 : Light8(row, column)));
}

uint16_t Usb2CmosModel::reg(uint16_t reg) const {
  std::lock_guard lock(mu_);
  auto it = registers_.find(reg);
  return it == registers_.end() ? 0 : it->second;
}

void Usb2CmosModel::set_reg(uint16_t reg, uint16_t value) {
  std::lock_guard lock(mu_);
  registers_[reg] = value;
}

void Usb2CmosModel::set_window_rule(WindowRule rule) {
  std::lock_guard lock(mu_);
  rule_ = std::move(rule);
}

std::vector<std::pair<uint16_t, uint16_t>> Usb2CmosModel::writes() const {
  std::lock_guard lock(mu_);
  return writes_;
}

void Usb2CmosModel::clear_writes() {
  std::lock_guard lock(mu_);
  writes_.clear();
}

void Usb2CmosModel::frames(uint64_t n) {
  {
    // Released before data_ready(), because mu_ is not recursive and a transfer set off by that
    // call would need it.
    std::lock_guard lock(mu_);
    budget_ += n;
  }
  data_ready();
}

uint64_t Usb2CmosModel::frames_begun() const {
  std::lock_guard lock(mu_);
  return begun_;
}

uint32_t Usb2CmosModel::stream_starts() const {
  std::lock_guard lock(mu_);
  return starts_;
}

Usb2CmosModel::Window Usb2CmosModel::window() const {
  std::lock_guard lock(mu_);
  return WindowLocked();
}

uint32_t Usb2CmosModel::depth_bytes() const {
  std::lock_guard lock(mu_);
  return depth_ == 0 ? 1 : 2;
}

Usb2CmosModel::Window Usb2CmosModel::WindowLocked() const { return rule_(registers_); }

Reply Usb2CmosModel::Control(const Setup &s, std::span<uint8_t> data) {
  // Held for the whole request, so nothing below may call reg(), window() or another method that
  // locks.
  std::lock_guard lock(mu_);
  if (s.is_in()) {
    std::fill(data.begin(), data.end(), 0);
    if (s.request == kIdentify && s.value == 0x10) {
      // Each byte keeps its low four bits, so a start of 1 runs up to 15 and then gives 0.
      for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>((serial_first_ + i) & 0x0F);
    } else if (s.request == kIdentify) {
      if (data.size() > 0) data[0] = model_;
      if (data.size() > 1) data[1] = colour_;
    } else if (s.request == kVersion) {
      if (data.size() > 1) {
        data[0] = 0x19;
        data[1] = 0x05;
      }
    } else if (s.request == kRegisterRead) {
      if (data.size() < 2) return Reply::fail(LIBUSB_ERROR_PIPE);
      uint16_t v = registers_.count(s.index) ? registers_.at(s.index) : 0;
      data[0] = static_cast<uint8_t>(v >> 8);
      data[1] = static_cast<uint8_t>(v);
    }
    return Reply::ok(data.size());
  }
  if (s.request == kRegisterWrite && data.size() >= 2) {
    // The high byte comes first: 03 FF stores 1023. A write with fewer than two bytes changes
    // nothing but is still accepted in full.
    const uint16_t v = static_cast<uint16_t>(data[0] << 8 | data[1]);
    registers_[s.index] = v;
    writes_.emplace_back(s.index, v);
  } else if (s.request == kDepth && !data.empty()) {
    depth_ = data[0];
  } else if (s.request == kStreamStart) {
    // The stream starts over with the next frame; a period in progress is dropped.
    streaming_ = true;
    ++starts_;
    // Emptying the period makes offset and size equal, which is how in() knows to begin another.
    // The remaining budget carries over.
    period_.clear();
    offset_ = 0;
  }
  return Reply::ok(data.size());
}

// Needs budget_ above 0, because the decrement is unsigned. The samples are computed afresh for
// each period.
void Usb2CmosModel::BeginPeriodLocked() {
  const Window w = WindowLocked();
  const uint32_t bytes = depth_ == 0 ? 1 : 2;
  period_.assign(size_t{w.width} * w.height * bytes, 0);
  uint8_t *p = period_.data();
  for (uint32_t r = 0; r < w.height; ++r) {
    for (uint32_t c = 0; c < w.width; ++c) {
      const uint32_t row = w.row + r, column = w.column + c;
      if (bytes == 1) {
        *p++ = Pixel8(row, column);
      } else {
        // At row 8, column 16 the sample is 472, or 0x1D8, and is sent as 1D 08.
        const uint16_t v = Pixel12(row, column);
        *p++ = static_cast<uint8_t>(v >> 4);
        *p++ = static_cast<uint8_t>(v & 0x0F);
      }
    }
  }
  period_.insert(period_.end(), std::begin(kMarker), std::end(kMarker));
  period_.push_back(kFrameTemperature);
  offset_ = 0;
  ++begun_;
  --budget_;
}

Reply Usb2CmosModel::in(uint8_t endpoint, std::span<uint8_t> buffer, Pipe pipe) {
  if (endpoint == kImageEndpoint) {
    std::lock_guard lock(mu_);
    // A new period begins only when the last one is fully read, so register changes made midway
    // show from the next frame on.
    if (streaming_ && offset_ == period_.size() && budget_ > 0) BeginPeriodLocked();
    if (streaming_ && offset_ < period_.size()) {
      // A transfer takes at most the rest of the period, so the one completing a frame ends
      // with its marker block.
      const size_t n = std::min(buffer.size(), period_.size() - offset_);
      std::memcpy(buffer.data(), period_.data() + offset_, n);
      offset_ += n;
      return Reply::ok(n);
    }
  }
  // The guard ended with the block above, so the base class runs without mu_ held by this method.
  return ScriptedModel::in(endpoint, buffer, pipe);
}

}  // namespace sim
