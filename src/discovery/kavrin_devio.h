// The device under identification, as the scan has opened it. Matching and naming a camera
// run before any camera object exists, so their requests go straight to the device handle,
// without the camera's USB-link lock or the vendor-request operations of KAVCAM.
#pragma once

#include <cstdint>

namespace kavdisc {

// Vendor request that answers the identification record (index 8 for USB3, 0x10 for USB2)
// and the serial number (value 0x10, index 0x10).
inline constexpr uint8_t kRequestIdentify = 0xCA;
inline constexpr unsigned kRecordTimeoutMs = 2000;
inline constexpr unsigned kSerialTimeoutMs = 20;
inline constexpr uint16_t kRecordLength = 16;

// What the scan supplies for one opened device. A null pointer stands for a null handle.
class DeviceReader {
 public:
  virtual ~DeviceReader() = default;
  // A vendor request of type 0xC0 (vendor, device to host) on the device handle; answers
  // what libusb_control_transfer answers: the bytes received, or a negative libusb error.
  virtual int VendorIn(uint8_t request, uint16_t value, uint16_t index, uint8_t *data, uint16_t length,
                       unsigned timeout_ms) = 0;
  // The bus number of the handle's device (libusb_get_bus_number).
  virtual uint8_t BusNumber() = 0;
  // The port numbers of the handle's device (libusb_get_port_numbers): the count written
  // into `ports` (at most `length`), or a negative libusb error such as LIBUSB_ERROR_OVERFLOW.
  virtual int PortNumbers(uint8_t *ports, int length) = 0;
};

}  // namespace kavdisc
