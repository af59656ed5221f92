// The one-off colour camera DUVKEPE: 8-bit sensor registers written by request 0xB8 (a
// 19-byte block: 0, register, value, zeros), the read-out window of request 0xB5 (four 16-bit
// values, high byte first, from byte 1 of a 64-byte block), the video start 0xB3, and the
// commands on its interrupt OUT endpoint 0x01.
//
// The model keeps the registers and a journal of what the host sent, decoded and in order:
//   "reg 1c=b9"  a sensor register write
//   "window 201 1481 26 1050"
//   "int 04 0a c9 05 c9"  an interrupt command
//   "video"
// IN requests answer zeros, except the serial (0xCA, value 0x10) and the firmware version.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "sim/usb2/usb2_camera_model.h"

namespace sim {

class DuvkepeModel : public Usb2CameraModel {
 public:
  DuvkepeModel();

  uint8_t reg(uint8_t reg) const;
  std::vector<std::string> journal() const;
  void clear_journal();

 private:
  std::optional<Reply> answer_in(const Setup &setup, std::span<uint8_t> data) override;
  void took_out(const Setup &setup, std::span<const uint8_t> data) override;
  void took_command(std::span<const uint8_t> command) override;

  std::map<uint8_t, uint8_t> registers_;
  std::vector<std::string> journal_;
};

}  // namespace sim
