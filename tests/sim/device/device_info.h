// A simulated USB device's identity and descriptors, apart from the bus that carries it:
// the simulated libusb and the kernel-level emulation of the end-to-end tests both build
// the same descriptors from a DeviceInfo and answer the standard requests from them.
#pragma once

#include <libusb.h>

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "sim/device/device_model.h"

namespace sim {

struct Endpoint {
  uint8_t address = 0x81;                          // bit 7 set: IN
  uint8_t type = LIBUSB_TRANSFER_TYPE_BULK;        // or LIBUSB_TRANSFER_TYPE_INTERRUPT
  uint16_t max_packet = 0;                         // 0: 1024 at SuperSpeed, else 512 (64 interrupt)
  uint8_t interval = 0;
};

// A simulated device: identity, place on the bus and descriptors. It has one
// configuration (value 1) with one interface (number 0) holding `endpoints`.
struct DeviceInfo {
  uint16_t vid = 0;
  uint16_t pid = 0;
  uint8_t bus = 1;
  uint8_t port = 1;
  uint8_t address = 1;
  std::vector<uint8_t> port_path;                  // port numbers from the root; empty: {port}
  int speed = LIBUSB_SPEED_SUPER;
  uint8_t device_class = 0;                        // LIBUSB_CLASS_HUB makes a hub
  uint8_t device_subclass = 0;
  uint8_t device_protocol = 0;
  uint16_t bcd_usb = 0;                            // 0: 0x0300 at SuperSpeed and above, else 0x0200
  uint16_t bcd_device = 0;
  uint8_t interface_class = LIBUSB_CLASS_VENDOR_SPEC;
  std::string manufacturer, product, serial;       // string descriptors 1, 2, 3 when not empty
  std::vector<Endpoint> endpoints = {
      {0x81, LIBUSB_TRANSFER_TYPE_BULK, 0, 0},
      {0x82, LIBUSB_TRANSFER_TYPE_BULK, 0, 0},
      {0x01, LIBUSB_TRANSFER_TYPE_BULK, 0, 0},
      {0x02, LIBUSB_TRANSFER_TYPE_BULK, 0, 0},
  };
  bool kernel_driver = false;                      // a kernel driver is bound to interface 0
  int parent = 0;                                  // id of the hub it hangs on, 0: the root
};

// wMaxPacketSize of an endpoint of the device.
uint16_t max_packet(const DeviceInfo &info, const Endpoint &ep);
// ... of the endpoint with this address (64 when the device lacks it).
uint16_t packet_size(const DeviceInfo &info, uint8_t endpoint);

// The device descriptor and the one configuration descriptor (with its interface and
// endpoints), as the device sends them.
std::vector<uint8_t> device_descriptor(const DeviceInfo &info);
std::vector<uint8_t> config_descriptor(const DeviceInfo &info);

// Answers a standard GET_DESCRIPTOR request (device, configuration 0, strings 0 to 3) into
// `data`, as the USB controller of a real device does before the firmware's own request
// handler: false for any other request.
bool standard_descriptor(const DeviceInfo &info, const Setup &setup, std::span<uint8_t> data, Reply *reply);

}  // namespace sim
