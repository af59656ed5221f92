// The register-write cameras (KAVDEMAS, KAVROMOLAAD): their firmware takes single register
// writes by vendor request: byte registers (0xB5, value 2, index 0x78: register, value),
// word registers (0xB6, value 3, index 0x78: register, high, low), gain registers (0xB4:
// register, value) and the fine-tone command (0x14: 0x0F and 32 bits). The model keeps each
// kind of register and the writes in order.
//
// A frame camera (KAVDEMAS) sends its frame on bulk endpoint 0x86 when byte register 0 is
// written after a start command (request 0xB3 with 'd'): 0 the full 4960 x 3328 read-out,
// 1 the 4960 x 560 one, each as 8-bit pixels row by row, 1,024 fewer than the frame holds.
// Pixel (row, column) is Pixel(row, column).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "sim/device/pixels.h"
#include "sim/usb2/usb2_camera_model.h"

namespace sim {

class RegWriteCamera : public Usb2CameraModel {
 public:
  static constexpr uint16_t kDemasPid = 0x1611;
  static constexpr uint16_t kRomolaadPid = 0x8614;
  static constexpr uint8_t kImageEndpoint = 0x86;
  static constexpr uint32_t kWidth = 4960;
  static constexpr uint32_t kMissing = 1024;  // pixels the camera does not send

  static uint8_t Pixel(uint32_t row, uint32_t column) { return Pixel8(row, column); }
  static DeviceInfo Info(uint16_t pid, uint8_t port = 3, uint8_t address = 7);

  RegWriteCamera(bool sends_frames, std::vector<uint8_t> serial = std::vector<uint8_t>(16, 0));

  // Every write in order: "B 25=136" (byte register), "W 30=1024", "G 4=0", "T 0F000030 81"
  // (fine tone, the data bytes in hex), "START".
  std::vector<std::string> writes() const;
  std::map<uint8_t, uint8_t> bytes() const;
  std::map<uint8_t, uint8_t> gains() const;

 private:
  void took_out(const Setup &setup, std::span<const uint8_t> data) override;
  void started() override;

  bool sends_frames_;
  std::vector<std::string> writes_;
  std::map<uint8_t, uint8_t> bytes_, gains_;
  std::map<uint8_t, uint16_t> words_;
  bool started_ = false;
};

}  // namespace sim
