// The DUVOH live guide camera: it keeps the Vemkor register block the host sends
// (request 0xB5), records the commands of its interrupt OUT endpoint 0x01 (exposure,
// gain, digital gain, the stream command 0xFF) and the guide requests (0x10 OUT with the
// pulse, 0x10 IN ending it). The start command (request 0xB3 with 'd') starts the stream and
// command 0xFF ends it; while it runs, every bulk read on 0x86 gets the next frame: 320 pad
// bytes, then 692 x 504 samples of 16 bits (host order, as the camera sends them), sample
// (row, column) of frame n being Sample(n, row, column).
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "sim/device/pixels.h"
#include "sim/usb2/usb2_camera_model.h"

namespace sim {

class DuvohCamera : public Usb2CameraModel {
 public:
  static constexpr uint16_t kPid = 0xA618;
  static constexpr uint8_t kImageEndpoint = 0x86;
  static constexpr uint32_t kRawWidth = 692, kRawHeight = 504;
  static constexpr uint32_t kPadBytes = 320;
  static constexpr uint8_t kPadByte = 0xEE;
  static constexpr uint32_t kFrameBytes = kPadBytes + kRawWidth * kRawHeight * 2;

  // Frame n shows rows n x kRawHeight on of the shared pixel function, so that frames differ.
  static uint16_t Sample(uint32_t frame, uint32_t row, uint32_t column) {
    return Pixel16(frame * kRawHeight + row, column);
  }
  static DeviceInfo Info(uint8_t port = 3, uint8_t address = 7);

  // `serial`: the 16 bytes the scan reads as the camera's identifier.
  explicit DuvohCamera(std::vector<uint8_t> serial = std::vector<uint8_t>(16, 0));

  bool streaming() const;
  uint32_t frames_sent() const;

 private:
  std::optional<Reply> answer_in(const Setup &setup, std::span<uint8_t> data) override;
  void started() override;
  void took_command(std::span<const uint8_t> command) override;
  Reply serve(uint8_t endpoint, std::span<uint8_t> buffer) override;

  bool streaming_ = false;
  uint32_t frames_ = 0;
};

}  // namespace sim
