/*
 * Describes a high-speed camera to the simulated bus and answers one fixed vendor request with a
 * serial number.
 */
#include "sim/usb2/usb2_identity.h"

#include <libusb.h>

#include <algorithm>

namespace sim {

DeviceInfo Usb2CameraInfo(uint16_t vid, uint16_t pid, uint8_t image_endpoint, uint8_t port, uint8_t address) {
  DeviceInfo info;
  info.vid = vid;
  info.pid = pid;
  info.port = port;
  info.address = address;
  info.speed = LIBUSB_SPEED_HIGH;
  info.endpoints = {{0x81, LIBUSB_TRANSFER_TYPE_INTERRUPT, 0, 1},
                    {image_endpoint, LIBUSB_TRANSFER_TYPE_BULK, 0, 0},
                    {0x01, LIBUSB_TRANSFER_TYPE_INTERRUPT, 0, 1}};
  return info;
}

bool AnswerIdentifier(const Setup &setup, std::span<uint8_t> data, const std::vector<uint8_t> &serial, Reply *reply) {
  if (!setup.is_in() || setup.request != 0xCA || setup.value != 0x10 || setup.index != 0x10) return false;
  // The shorter length wins: a short request gets a cut serial, and a longer buffer keeps its tail
  // untouched. The reply reports only the bytes copied.
  const size_t n = std::min(data.size(), serial.size());
  std::copy_n(serial.begin(), n, data.begin());
  *reply = Reply::ok(n);
  return true;
}

}  // namespace sim
