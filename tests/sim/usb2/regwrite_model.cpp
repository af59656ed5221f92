/*
 * Records register writes as maps and as a text log, and simulates the frame read-out they
 * trigger. The start command only arms the camera; the next write of a known mode to byte register
 * 0 picks the row count, sends the frame and disarms it. Both hooks run under the base's lock, and
 * the accessors return copies taken under it.
 */
#include "sim/usb2/regwrite_model.h"

#include <cstdio>

namespace sim {

namespace {

constexpr uint8_t kByte = 0xB5, kWord = 0xB6, kGain = 0xB4, kFineTone = 0x14;
constexpr uint8_t kModeRegister = 0;
constexpr uint32_t kRows[] = {3328, 560};  // by the value of the mode register

}  // namespace

DeviceInfo RegWriteCamera::Info(uint16_t pid, uint8_t port, uint8_t address) {
  // The second model has the bridge chip's vendor.
  return Usb2CameraModel::Info(pid == kRomolaadPid ? 0x04B4 : 0x1618, pid, kImageEndpoint, port, address);
}

RegWriteCamera::RegWriteCamera(bool sends_frames, std::vector<uint8_t> serial)
    : Usb2CameraModel(std::move(serial)), sends_frames_(sends_frames) {}

std::vector<std::string> RegWriteCamera::writes() const {
  std::lock_guard lock(mu_);
  return writes_;
}

std::map<uint8_t, uint8_t> RegWriteCamera::bytes() const {
  std::lock_guard lock(mu_);
  return bytes_;
}

std::map<uint8_t, uint8_t> RegWriteCamera::gains() const {
  std::lock_guard lock(mu_);
  return gains_;
}

void RegWriteCamera::took_out(const Setup &s, std::span<const uint8_t> data) {
  char text[64] = {};
  // The base class uses the same request number for its register block but wants 64 bytes, so
  // these two-byte writes never enter blocks().
  if (s.request == kByte && s.value == 2 && s.index == 0x78 && data.size() == 2) {
    bytes_[data[0]] = data[1];
    snprintf(text, sizeof text, "B %d=%d", data[0], data[1]);
    // A mode other than 0 or 1 is logged but leaves the camera armed.
    if (data[0] == kModeRegister && started_ && sends_frames_ && data[1] < std::size(kRows)) {
      started_ = false;
      const uint32_t rows = kRows[data[1]];
      // The missing pixels come off the end: mode 1 sends 4960 x 560 - 1024 = 2,776,576 bytes, and
      // its last row stops after 3936 pixels.
      std::vector<uint8_t> frame(size_t{kWidth} * rows - kMissing);
      for (size_t i = 0; i < frame.size(); ++i)
        frame[i] = Pixel(static_cast<uint32_t>(i / kWidth), static_cast<uint32_t>(i % kWidth));
      send(kImageEndpoint, std::move(frame));
    }
  } else if (s.request == kWord && s.value == 3 && s.index == 0x78 && data.size() == 3) {
    words_[data[0]] = static_cast<uint16_t>(data[1] << 8 | data[2]);
    snprintf(text, sizeof text, "W %d=%d", data[0], words_[data[0]]);
  } else if (s.request == kGain && data.size() == 2) {
    gains_[data[0]] = data[1];
    snprintf(text, sizeof text, "G %d=%d", data[0], data[1]);
  } else if (s.request == kFineTone && data.size() == 5) {
    snprintf(text, sizeof text, "T %02X%02X%02X%02X %02X", data[0], data[1], data[2], data[3], data[4]);
  }
  // Requests that match no form above leave the text empty and are not logged, including the start
  // request, which started() logs itself.
  if (text[0] != 0) writes_.push_back(text);
}

void RegWriteCamera::started() {
  started_ = true;
  writes_.push_back("START");
}

}  // namespace sim
