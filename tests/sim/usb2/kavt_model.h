// The KAVT guide camera: it keeps the parameters of request 0x13 (gain code, geometry and
// the frame's byte count in value and index), takes requests 0x14, 0x16 and the guide
// request 0x10, and answers each exposure request 0x12 with one frame on its bulk endpoint
// 0x82: height + 26 rows of width + 244 bytes of the last parameters, byte (row, column)
// being Pixel(row, column).
#pragma once

#include <cstdint>
#include <vector>

#include "sim/device/pixels.h"
#include "sim/usb2/usb2_camera_model.h"

namespace sim {

struct KavtParameters {
  uint16_t gain_code[4];
  uint16_t word8, word10;
  uint16_t height_less_one, width_less_one, height_more;
  uint32_t frame_bytes;  // value | index << 16
};

class KavtCamera : public Usb2CameraModel {
 public:
  static constexpr uint16_t kPid = 0x296D;
  static constexpr uint8_t kImageEndpoint = 0x82;
  static constexpr uint32_t kRowExtra = 244, kRowsExtra = 26;

  static uint8_t Pixel(uint32_t row, uint32_t column) { return Pixel8(row, column); }
  static DeviceInfo Info(uint8_t port = 3, uint8_t address = 7);

  explicit KavtCamera(std::vector<uint8_t> serial = std::vector<uint8_t>(16, 0));

  std::vector<KavtParameters> parameters() const;  // every parameter request, in order
  std::vector<uint16_t> exposures() const;         // the values of the exposure requests

 private:
  void took_out(const Setup &setup, std::span<const uint8_t> data) override;

  std::vector<KavtParameters> parameters_;
  std::vector<uint16_t> exposures_;
};

}  // namespace sim
