#include "sim/usb2/kavabase_camera_model.h"

#include <libusb.h>

#include <algorithm>

namespace sim {

namespace {

constexpr uint8_t kVendorOut = 0x40;
constexpr uint8_t kRegisterBlock = 0xB5;
constexpr uint8_t kStart = 0xB3;
constexpr uint8_t kStartByte = 'd';
constexpr uint8_t kEeprom = 0xCA;
constexpr uint16_t kSerialAddress = 0x10;
constexpr uint8_t kMarker[] = {0xAA, 0x11, 0xCC, 0xEE, 0x00};

}  // namespace

KavaCameraModel::KavaCameraModel(std::vector<uint8_t> serial) : serial_(std::move(serial)) {
  on_control([this](const Setup &s, std::span<uint8_t> data) { return Control(s, data); });
  on_in([this](uint8_t ep, std::span<uint8_t> buffer, Pipe) { return In(ep, buffer); });
}

std::vector<uint8_t> KavaCameraModel::Period(const CcdBlock &block) {
  std::vector<uint8_t> out = CcdCameraModel::Frame(block);
  out.insert(out.end(), std::begin(kMarker), std::end(kMarker));
  return out;
}

void KavaCameraModel::set_sends_frames(bool on) {
  std::lock_guard lock(mu_);
  sends_frames_ = on;
}

void KavaCameraModel::send_frame() {
  std::vector<uint8_t> period;
  {
    std::lock_guard lock(mu_);
    if (blocks_.empty()) return;
    period = Period(blocks_.back());
  }
  push_in(kImageEndpoint, std::move(period));
}

void KavaCameraModel::set_eeprom(size_t at, const std::vector<uint8_t> &bytes) {
  std::lock_guard lock(mu_);
  for (size_t i = 0; i < bytes.size() && at + i < eeprom_.size(); ++i) eeprom_[at + i] = bytes[i];
}

void KavaCameraModel::set_status(size_t at, uint8_t value) {
  std::lock_guard lock(mu_);
  if (at < status_.size()) status_[at] = value;
}

void KavaCameraModel::push_serial_reply(std::vector<uint8_t> reply) {
  {
    std::lock_guard lock(mu_);
    serial_replies_.push_back(std::move(reply));
  }
  data_ready();
}

std::vector<CcdBlock> KavaCameraModel::blocks() const {
  std::lock_guard lock(mu_);
  return blocks_;
}

size_t KavaCameraModel::starts() const {
  std::lock_guard lock(mu_);
  return starts_;
}

Reply KavaCameraModel::Control(const Setup &s, std::span<uint8_t> data) {
  if (s.is_in()) {
    if (s.request != kEeprom) return Reply::fail(LIBUSB_ERROR_PIPE);
    std::lock_guard lock(mu_);
    if (s.value == kSerialAddress && s.index == kSerialAddress) {
      const size_t n = std::min(data.size(), serial_.size());
      std::copy_n(serial_.begin(), n, data.begin());
      return Reply::ok(n);
    }
    if (s.value != 0 || s.index >= eeprom_.size()) return Reply::fail(LIBUSB_ERROR_PIPE);
    const size_t n = std::min(data.size(), eeprom_.size() - s.index);
    std::copy_n(eeprom_.begin() + s.index, n, data.begin());
    return Reply::ok(n);
  }
  if (s.request_type != kVendorOut) return Reply::ok(data.size());
  bool send = false;
  {
    std::lock_guard lock(mu_);
    if (s.request == kRegisterBlock && data.size() == 64) {
      CcdBlock block;
      std::copy(data.begin(), data.end(), block.bytes.begin());
      blocks_.push_back(block);
    } else if (s.request == kStart && data.size() == 1 && data[0] == kStartByte) {
      ++starts_;
      send = sends_frames_ && !blocks_.empty();
    }
  }
  if (send) send_frame();
  return Reply::ok(data.size());
}

Reply KavaCameraModel::In(uint8_t endpoint, std::span<uint8_t> buffer) {
  std::lock_guard lock(mu_);
  std::vector<uint8_t> reply;
  if (endpoint == kStatusEndpoint) {
    reply.assign(status_.begin(), status_.end());
  } else if (endpoint == kSerialReplyEndpoint) {
    if (serial_replies_.empty()) {
      reply = {0, 0};
    } else {
      reply = std::move(serial_replies_.front());
      serial_replies_.pop_front();
    }
  } else {
    return Reply::pending();
  }
  const size_t n = std::min(buffer.size(), reply.size());
  std::copy_n(reply.begin(), n, buffer.begin());
  return Reply::ok(n);
}

}  // namespace sim
