/*
 * Streams numbered frames from the start command until a one-byte stop command. Each read of the
 * image endpoint while streaming builds a whole new frame, so frames are made at the pace of the
 * host's reads.
 */
#include "sim/usb2/duvoh_model.h"

#include <algorithm>
#include <cstring>

namespace sim {

namespace {

constexpr uint8_t kGuide = 0x10;
constexpr uint8_t kStreamCommand = 0xFF;

}  // namespace

DeviceInfo DuvohCamera::Info(uint8_t port, uint8_t address) {
  return Usb2CameraModel::Info(0x1618, kPid, kImageEndpoint, port, address);
}

DuvohCamera::DuvohCamera(std::vector<uint8_t> serial) : Usb2CameraModel(std::move(serial)) {}

bool DuvohCamera::streaming() const {
  std::lock_guard lock(mu_);
  return streaming_;
}

uint32_t DuvohCamera::frames_sent() const {
  std::lock_guard lock(mu_);
  return frames_;
}

std::optional<Reply> DuvohCamera::answer_in(const Setup &s, std::span<uint8_t>) {
  // Succeeds with no data; nullopt below means that this override has no answer for the request.
  if (s.request == kGuide) return Reply::ok(0);  // the end of a guide pulse
  return std::nullopt;
}

void DuvohCamera::started() { streaming_ = true; }

void DuvohCamera::took_command(std::span<const uint8_t> command) {
  // Both the length and the value must match, so a longer command that begins with this byte does
  // not stop the stream. frames_ is not reset, and a restarted stream goes on counting.
  if (command.size() == 1 && command[0] == kStreamCommand) streaming_ = false;
}

Reply DuvohCamera::serve(uint8_t endpoint, std::span<uint8_t> buffer) {
  if (endpoint != kImageEndpoint || !streaming_) return Reply::pending();
  // A buffer shorter than the frame gets only its beginning; the rest is dropped, and the next
  // read starts the following frame.
  const size_t n = std::min<size_t>(buffer.size(), kFrameBytes);
  // Pre-filled with the pad byte, so whatever the samples do not overwrite, before or after the
  // image, keeps it.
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

}  // namespace sim
