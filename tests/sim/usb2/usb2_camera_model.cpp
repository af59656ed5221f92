/*
 * Routes control, IN and OUT traffic from the scripted base into virtual hooks, keeping a record
 * of blocks, starts and commands. Each handler takes mu_, updates the record, then calls the hook,
 * so a hook already sees the request it is called for. Hooks do not push data themselves: send()
 * and wake() only note what is wanted, TakePending() collects it under the lock, and Deliver()
 * acts on it after the lock is released.
 */
#include "sim/usb2/usb2_camera_model.h"

#include <algorithm>

namespace sim {

namespace {

constexpr uint8_t kVendorOut = 0x40;
constexpr uint16_t kSerialAddress = 0x10;
constexpr uint8_t kStartByte = 'd';

}  // namespace

DeviceInfo Usb2CameraModel::Info(uint16_t vid, uint16_t pid, uint8_t image_endpoint, uint8_t port, uint8_t address,
                                 uint8_t bus) {
  DeviceInfo info;
  info.vid = vid;
  info.pid = pid;
  info.bus = bus;
  info.port = port;
  info.address = address;
  info.speed = LIBUSB_SPEED_HIGH;
  info.endpoints = {{kStatusEndpoint, LIBUSB_TRANSFER_TYPE_INTERRUPT, 0, 1},
                    {image_endpoint, LIBUSB_TRANSFER_TYPE_BULK, 0, 0},
                    {kCommandEndpoint, LIBUSB_TRANSFER_TYPE_INTERRUPT, 0, 1}};
  return info;
}

std::vector<uint8_t> Usb2CameraModel::CountingSerial(uint8_t first) {
  std::vector<uint8_t> serial(16);
  // The mask wraps within one digit: first = 12 gives 12, 13, 14, 15, 0, 1 and so on up to 11.
  for (size_t i = 0; i < serial.size(); ++i) serial[i] = static_cast<uint8_t>((first + i) & 0x0F);
  return serial;
}

Usb2CameraModel::Usb2CameraModel(std::vector<uint8_t> serial) : serial_(std::move(serial)) {
  on_control([this](const Setup &s, std::span<uint8_t> data) { return Control(s, data); });
  // serve() gets its lock here, whereas Control() and Out() lock for themselves because they must
  // release it before delivering.
  on_in([this](uint8_t endpoint, std::span<uint8_t> buffer, Pipe) {
    std::lock_guard lock(mu_);
    return serve(endpoint, buffer);
  });
  on_out([this](uint8_t endpoint, std::span<const uint8_t> data, Pipe) { return Out(endpoint, data); });
}

std::vector<CcdBlock> Usb2CameraModel::blocks() const {
  std::lock_guard lock(mu_);
  return blocks_;
}

size_t Usb2CameraModel::starts() const {
  std::lock_guard lock(mu_);
  return starts_;
}

std::vector<std::vector<uint8_t>> Usb2CameraModel::commands() const {
  std::lock_guard lock(mu_);
  return commands_;
}

std::optional<Reply> Usb2CameraModel::answer_in(const Setup &, std::span<uint8_t>) { return std::nullopt; }
void Usb2CameraModel::took_out(const Setup &, std::span<const uint8_t>) {}
void Usb2CameraModel::started() {}
void Usb2CameraModel::took_command(std::span<const uint8_t>) {}
Reply Usb2CameraModel::serve(uint8_t, std::span<uint8_t>) { return Reply::pending(); }

void Usb2CameraModel::send(uint8_t endpoint, std::vector<uint8_t> bytes) {
  if (!bytes.empty()) outgoing_.emplace_back(endpoint, std::move(bytes));
}

// Just a flag, so several calls within one request cause a single wake-up.
void Usb2CameraModel::wake() { wake_ = true; }

Reply Usb2CameraModel::Give(std::span<uint8_t> buffer, std::span<const uint8_t> bytes) {
  // The shorter length wins; bytes beyond the buffer are dropped, not kept for the next read.
  const size_t n = std::min(buffer.size(), bytes.size());
  std::copy_n(bytes.begin(), n, buffer.begin());
  return Reply::ok(n);
}

Reply Usb2CameraModel::Control(const Setup &s, std::span<uint8_t> data) {
  Reply reply = Reply::ok(data.size());
  Pending pending;
  {
    std::lock_guard lock(mu_);
    if (s.is_in()) {
      // Only value and index 0x10 together mean the serial; other uses of this request number
      // reach answer_in, which lets a model serve its EEPROM there.
      if (s.request == kIdentify && s.value == kSerialAddress && s.index == kSerialAddress) {
        reply = Give(data, serial_);
      } else {
        reply = answer_in(s, data).value_or(Reply::fail(LIBUSB_ERROR_PIPE));
      }
    } else {
      const bool vendor = s.request_type == kVendorOut;
      // A block of another length or request type is not recorded, though took_out still sees it
      // and the request succeeds.
      if (vendor && s.request == kRegisterBlock && data.size() == 64) {
        blocks_.emplace_back();
        std::copy(data.begin(), data.end(), blocks_.back().bytes.begin());
      }
      const bool start = vendor && s.request == kStart && data.size() == 1 && data[0] == kStartByte;
      if (start) ++starts_;
      // The block is stored before the hooks run and started() comes last, so a start hook can
      // rely on blocks_ and on whatever took_out changed.
      took_out(s, data);
      if (start) started();
    }
    pending = TakePending();
  }
  // The lock must be free by now: pushed data or a wake-up concerns IN requests, whose handler
  // locks mu_ again.
  Deliver(std::move(pending));
  return reply;
}

Reply Usb2CameraModel::Out(uint8_t endpoint, std::span<const uint8_t> data) {
  // Data for other OUT endpoints is accepted whole without being recorded here or reaching a hook.
  if (endpoint != kCommandEndpoint) return Reply::ok(data.size());
  Pending pending;
  {
    std::lock_guard lock(mu_);
    commands_.emplace_back(data.begin(), data.end());
    took_command(data);
    pending = TakePending();
  }
  Deliver(std::move(pending));
  return Reply::ok(data.size());
}

Usb2CameraModel::Pending Usb2CameraModel::TakePending() {
  Pending pending;
  // Swapping with fresh members also clears the queue and the flag, so nothing is delivered twice.
  pending.sends.swap(outgoing_);
  std::swap(pending.wake, wake_);
  return pending;
}

void Usb2CameraModel::Deliver(Pending pending) {
  // Sends go out in the order the hooks queued them, and the wake-up follows once all are pushed.
  for (auto &[endpoint, bytes] : pending.sends) push_in(endpoint, std::move(bytes));
  if (pending.wake) data_ready();
}

}  // namespace sim
