/*
 * Answers the identifier and firmware reads from stored bytes and keeps what the stream and
 * output-mode writes carry. The constructor installs Answer() as the control handler, and the
 * getters read the two atomics it sets.
 */
#include "sim/usb3/dizc_model.h"

#include <libusb.h>

#include <algorithm>

namespace sim {

namespace {

constexpr uint8_t kIdentify = 0xCA, kFirmware = 0xC2, kStream = 0xD0, kOutputMode = 0xD1;
// Year, month, day, then the controller's build numbers.
const std::vector<uint8_t> kFirmwareVersion = {21, 9, 9, 0, 1, 5, 0, 0, 0, 0};

// An IN answer cut to what the host asked for.
Reply Give(const std::vector<uint8_t> &bytes, std::span<uint8_t> data) {
  // A short host buffer gets the first bytes only, and a longer one is told the true count.
  const size_t n = std::min(bytes.size(), data.size());
  std::copy_n(bytes.begin(), n, data.begin());
  return Reply::ok(n);
}

}  // namespace

DizcCamera::DizcCamera(std::vector<uint8_t> serial) : serial_(std::move(serial)) {
  on_control([this](const Setup &setup, std::span<uint8_t> data) { return Answer(setup, data); });
}

DeviceInfo DizcCamera::Info(uint8_t bus, uint8_t port, uint8_t address) {
  DeviceInfo info;
  info.vid = kVid;
  info.pid = kPid;
  info.bus = bus;
  info.port = port;
  info.address = address;
  info.speed = LIBUSB_SPEED_SUPER;
  return info;
}

Reply DizcCamera::Answer(const Setup &setup, std::span<uint8_t> data) {
  if (setup.is_in()) {
    if (setup.request == kIdentify && setup.value == 0x10 && setup.index == 0x10) return Give(serial_, data);
    if (setup.request == kFirmware) return Give(kFirmwareVersion, data);
    // An unknown read fails as a stalled pipe, while unknown writes below succeed.
    return Reply::fail(LIBUSB_ERROR_PIPE);
  }
  // Any first byte other than 1 stops the stream; an empty write changes nothing.
  if (setup.request == kStream && !data.empty()) streaming_ = data[0] == 1;
  if (setup.request == kOutputMode && !data.empty()) mode_ = data[0];
  return Reply::ok(data.size());
}

}  // namespace sim
