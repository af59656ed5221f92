#include "sim/usb2/duvoh_model.h"

#include "sim/usb2/usb2_identity.h"

#include <libusb.h>

#include <algorithm>
#include <cstring>

namespace sim {

namespace {

constexpr uint8_t kRegisterBlock = 0xB5;
constexpr uint8_t kStart = 0xB3;
constexpr uint8_t kStartByte = 'd';
constexpr uint8_t kGuide = 0x10;
constexpr uint8_t kStreamCommand = 0xFF;

}  // namespace

DeviceInfo DuvohCamera::Info(uint8_t port, uint8_t address) {
  return Usb2CameraInfo(0x1618, kPid, kImageEndpoint, port, address);
}

DuvohCamera::DuvohCamera(std::vector<uint8_t> serial) : serial_(std::move(serial)) {
  on_control([this](const Setup &s, std::span<uint8_t> data) { return Control(s, data); });
  on_in([this](uint8_t ep, std::span<uint8_t> buffer, Pipe) { return In(ep, buffer); });
  on_out([this](uint8_t ep, std::span<const uint8_t> data, Pipe) { return Out(ep, data); });
}

std::vector<std::array<uint8_t, 64>> DuvohCamera::blocks() const {
  std::lock_guard lock(mu_);
  return blocks_;
}

std::vector<std::vector<uint8_t>> DuvohCamera::commands() const {
  std::lock_guard lock(mu_);
  return commands_;
}

bool DuvohCamera::streaming() const {
  std::lock_guard lock(mu_);
  return streaming_;
}

uint32_t DuvohCamera::frames_sent() const {
  std::lock_guard lock(mu_);
  return frames_;
}

Reply DuvohCamera::Control(const Setup &s, std::span<uint8_t> data) {
  std::lock_guard lock(mu_);
  if (s.is_in()) {
    if (Reply r; AnswerIdentifier(s, data, serial_, &r)) return r;
    if (s.request == kGuide) return Reply::ok(0);  // the end of a guide pulse
    return Reply::fail(LIBUSB_ERROR_PIPE);
  }
  if (s.request == kRegisterBlock && data.size() == 64) {
    blocks_.emplace_back();
    std::copy(data.begin(), data.end(), blocks_.back().begin());
  } else if (s.request == kStart && data.size() == 1 && data[0] == kStartByte) {
    streaming_ = true;
  }
  return Reply::ok(data.size());
}

Reply DuvohCamera::In(uint8_t endpoint, std::span<uint8_t> buffer) {
  if (endpoint != kImageEndpoint) return Reply::pending();
  std::lock_guard lock(mu_);
  if (!streaming_) return Reply::pending();
  const size_t n = std::min<size_t>(buffer.size(), kFrameBytes);
  std::vector<uint8_t> frame(kFrameBytes, kPadByte);
  uint8_t *p = frame.data() + kPadBytes;
  for (uint32_t r = 0; r < kRawHeight; ++r) {
    for (uint32_t c = 0; c < kRawWidth; ++c) {
      const uint16_t v = Sample(frames_, r, c);
      *p++ = static_cast<uint8_t>(v);
      *p++ = static_cast<uint8_t>(v >> 8);
    }
  }
  std::memcpy(buffer.data(), frame.data(), n);
  ++frames_;
  return Reply::ok(n);
}

Reply DuvohCamera::Out(uint8_t endpoint, std::span<const uint8_t> data) {
  if (endpoint == kCommandEndpoint) {
    std::lock_guard lock(mu_);
    commands_.emplace_back(data.begin(), data.end());
    if (data.size() == 1 && data[0] == kStreamCommand) streaming_ = false;
  }
  return Reply::ok(data.size());
}

}  // namespace sim
