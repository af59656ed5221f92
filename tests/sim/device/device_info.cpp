/*
 * Builds a simulated device's USB descriptors as raw bytes from a DeviceInfo and serves them to
 * GET_DESCRIPTOR requests. standard_descriptor() decodes the request, has the matching bytes built
 * afresh and copies as many as fit into the caller's buffer. Nothing is cached, so a changed
 * DeviceInfo shows in the next answer.
 */
#include "sim/device/device_info.h"

#include <algorithm>
#include <cstring>

namespace sim {

// Low byte first, as USB sends 16-bit fields: 0x0300 becomes 00 03.
static void put16(std::vector<uint8_t> &v, uint16_t x) {
  v.push_back(static_cast<uint8_t>(x & 0xff));
  v.push_back(static_cast<uint8_t>(x >> 8));
}

// The order of the tests matters: an explicit size wins, and SuperSpeed is settled before the
// type, so an interrupt endpoint there gets 1024, not 64.
uint16_t max_packet(const DeviceInfo &info, const Endpoint &ep) {
  if (ep.max_packet) return ep.max_packet;
  if (info.speed >= LIBUSB_SPEED_SUPER) return 1024;
  if (ep.type == LIBUSB_TRANSFER_TYPE_INTERRUPT) return 64;
  return info.speed == LIBUSB_SPEED_HIGH ? 512 : 64;
}

uint16_t packet_size(const DeviceInfo &info, uint8_t endpoint) {
  for (const Endpoint &e : info.endpoints)
    if (e.address == endpoint) return max_packet(info, e);
  return 64;
}

std::vector<uint8_t> device_descriptor(const DeviceInfo &sp) {
  uint16_t bcd = sp.bcd_usb ? sp.bcd_usb : (sp.speed >= LIBUSB_SPEED_SUPER ? 0x0300 : 0x0200);
  std::vector<uint8_t> dd = {LIBUSB_DT_DEVICE_SIZE, LIBUSB_DT_DEVICE};
  put16(dd, bcd);
  dd.push_back(sp.device_class);
  dd.push_back(sp.device_subclass);
  dd.push_back(sp.device_protocol);
  dd.push_back(sp.speed >= LIBUSB_SPEED_SUPER ? 9 : 64);  // 2^9 = 512 at SuperSpeed
  put16(dd, sp.vid);
  put16(dd, sp.pid);
  put16(dd, sp.bcd_device);
  // Index 0 means no string; 1, 2 and 3 must match the lookup in standard_descriptor().
  dd.push_back(sp.manufacturer.empty() ? 0 : 1);
  dd.push_back(sp.product.empty() ? 0 : 2);
  dd.push_back(sp.serial.empty() ? 0 : 3);
  dd.push_back(1);
  return dd;
}

std::vector<uint8_t> config_descriptor(const DeviceInfo &sp) {
  // The length covers the whole block, not just the header: four endpoints give 9 + 9 + 4 * 7 =
  // 46.
  size_t total = LIBUSB_DT_CONFIG_SIZE + LIBUSB_DT_INTERFACE_SIZE + sp.endpoints.size() * LIBUSB_DT_ENDPOINT_SIZE;
  std::vector<uint8_t> cd = {LIBUSB_DT_CONFIG_SIZE, LIBUSB_DT_CONFIG};
  put16(cd, static_cast<uint16_t>(total));
  cd.insert(cd.end(), {1, 1, 0, 0x80, 50});
  cd.insert(cd.end(), {LIBUSB_DT_INTERFACE_SIZE, LIBUSB_DT_INTERFACE, 0, 0,
                       static_cast<uint8_t>(sp.endpoints.size()), sp.interface_class, 0, 0, 0});
  for (const Endpoint &ep : sp.endpoints) {
    cd.insert(cd.end(), {LIBUSB_DT_ENDPOINT_SIZE, LIBUSB_DT_ENDPOINT, ep.address, ep.type});
    put16(cd, max_packet(sp, ep));
    cd.push_back(ep.interval);
  }
  return cd;
}

bool standard_descriptor(const DeviceInfo &info, const Setup &setup, std::span<uint8_t> data, Reply *reply) {
  if (setup.request_type != 0x80 || setup.request != LIBUSB_REQUEST_GET_DESCRIPTOR) return false;
  std::vector<uint8_t> desc;
  // A value of 0x0302 splits into type 3 (string) and index 2, the product.
  uint8_t type = static_cast<uint8_t>(setup.value >> 8), index = static_cast<uint8_t>(setup.value & 0xff);
  if (type == LIBUSB_DT_DEVICE) {
    desc = device_descriptor(info);
  } else if (type == LIBUSB_DT_CONFIG && index == 0) {
    desc = config_descriptor(info);
  } else if (type == LIBUSB_DT_STRING) {
    const std::string *text = index == 1 ? &info.manufacturer
                              : index == 2 ? &info.product
                              : index == 3 ? &info.serial
                                           : nullptr;
    if (index == 0) {
      desc = {4, LIBUSB_DT_STRING, 0x09, 0x04};  // English (United States)
    } else if (text && !text->empty()) {
      // The length must fit in one byte: 126 characters give 2 + 2 * 126 = 254.
      size_t chars = std::min<size_t>(text->size(), 126);
      desc = {static_cast<uint8_t>(2 + 2 * chars), LIBUSB_DT_STRING};
      // The cast to uint8_t keeps a char above 0x7f from being sign-extended into the high byte.
      for (size_t i = 0; i < chars; ++i) put16(desc, static_cast<uint8_t>((*text)[i]));
    }
  }
  // An unknown type or an empty string stalls, yet counts as handled.
  if (desc.empty()) {
    *reply = Reply::fail(LIBUSB_ERROR_PIPE);
    return true;
  }
  // A short buffer gets the leading bytes only, which lets a host read the configuration header
  // first to learn the total length.
  size_t n = std::min(desc.size(), data.size());
  std::memcpy(data.data(), desc.data(), n);
  *reply = Reply::ok(n);
  return true;
}

}  // namespace sim
