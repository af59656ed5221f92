/*
 * Answers the host from state that tests set and from the register blocks it sent. A frame is
 * built from the newest block, in the start hook or later by send_frame(), and goes into the image
 * endpoint's stream, while serve() answers status and serial reads directly. The public setters
 * take mu_ themselves; the hooks already run under it and must not call them.
 */
#include "sim/usb2/kavabase_camera_model.h"

#include <libusb.h>

#include <algorithm>

namespace sim {

namespace {

constexpr uint8_t kMarker[] = {0xAA, 0x11, 0xCC, 0xEE, 0x00};

}  // namespace

KavaCameraModel::KavaCameraModel(std::vector<uint8_t> serial) : Usb2CameraModel(std::move(serial)) {}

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
  // Pushed with the lock released, because the IN handler takes mu_ as well and the mutex is not
  // recursive.
  push_in(kImageEndpoint, std::move(period));
}

void KavaCameraModel::set_eeprom(size_t at, const std::vector<uint8_t> &bytes) {
  std::lock_guard lock(mu_);
  // Bytes past the end are dropped: four bytes at 254 set only 254 and 255.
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

// The EEPROM: value 0, index the first byte.
std::optional<Reply> KavaCameraModel::answer_in(const Setup &s, std::span<uint8_t> data) {
  if (s.request != kIdentify || s.value != 0 || s.index >= eeprom_.size()) return std::nullopt;
  // Give cuts this to the request's length; index 250 leaves just 6 bytes to send.
  return Give(data, std::span<const uint8_t>(eeprom_).subspan(s.index));
}

void KavaCameraModel::started() {
  if (sends_frames_ && !blocks_.empty()) send(kImageEndpoint, Period(blocks_.back()));
}

Reply KavaCameraModel::serve(uint8_t endpoint, std::span<uint8_t> buffer) {
  if (endpoint == kStatusEndpoint) return Give(buffer, status_);
  if (endpoint != kSerialReplyEndpoint) return Reply::pending();
  if (serial_replies_.empty()) return Give(buffer, std::vector<uint8_t>{0, 0});
  // The reply leaves the queue even if the buffer is too short, so its tail is lost.
  const std::vector<uint8_t> reply = std::move(serial_replies_.front());
  serial_replies_.pop_front();
  return Give(buffer, reply);
}

}  // namespace sim
