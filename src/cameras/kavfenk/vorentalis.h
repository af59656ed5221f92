// VORENTALIS (type code 3016): the polar-alignment camera on the KAVFENK sensor. It is
// accepted at connect only when its EEPROM carries the model's signature; its offset and
// line length are written to the sensor at once, its speed is always the slowest.
#pragma once

#include <cstdint>

#include "usb2/kavfenkbase.h"

class VORENTALIS : public KAVFENKBASE {
 public:
  VORENTALIS();
  ~VORENTALIS() override;

  // Opens the device and reads its EEPROM record (request 0xCA, value 0x10): bytes 1 .. 4
  // must be the model's signature. Then exposure 2000 us and offset 100 (pedestal 150). A
  // device that cannot be read or is another camera is closed again: KAVRIN_ERROR with a
  // last error.
  uint32_t ConnectCamera(libusb_device *dev, libusb_device_handle **handle) override;
  // The pedestal as the family base keeps it, and written at once: the write's answer.
  uint32_t SetChipOffset(void *handle, double offset) override;
  // The asked value is not used: live mode runs at traffic 100, single frames at 0. The line
  // length is written at once (the write's answer); the row time of the exposure stays that
  // of the last register batch, which writes its own line length again.
  uint32_t SetChipUSBTraffic(void *handle, double traffic) override;
  // Speed 0 whatever is asked, sent at once with request 0xC8.
  uint32_t SetChipSpeed(void *handle, uint32_t speed) override;

  // EEPROM bytes 1 .. 4 of every camera of this model.
  static constexpr uint8_t kSignature[4] = {0x50, 0x4F, 0x4C, 0x41};
};
