// The simulated PIR-sensor camera (0x1618:0x0186): the simulated USB3 camera that streams
// frames in the PIR sensor's layout, following its window registers and its output depth.
//
//   auto m = std::make_shared<sim::PirCameraModel>();
//   m->reply(0xCA, sim::PirCameraModel::Record(), 8);   // colour record: type code 4013
//   ... the camera starts its stream with 0xD0 [1]
//   m->window();                                         // {x, y, w, h} of the sensor window
//
// Frames. The window is the sensor registers 0x3038 (row start), 0x303A (rows), 0x303C
// (column start) and 0x303E (columns), two bytes each, low first, wValue 0. The depth is the
// byte of request 0xD1 (1: 16-bit samples, most significant byte first; 0: 8-bit). Each frame
// is (columns + 4) x (rows + 17) samples: 29 lines and, on every line, 16 columns ahead of the
// image and 4 after it (the image is columns - 16 by rows - 12). The image sample at frame
// line 29 + i, column 16 + j shows sensor row `row start + i` and column `column start + j`:
// Usb3Sample (16-bit) or Usb3Sample8; the lines and columns ahead and after carry kMargin16
// or kMargin8.
//
// The camera's period is 4 lead bytes, then the frame without its last 4 bytes, then the
// marker EE 11 DD 22: the host, which takes its frames 4 bytes after the marker that ended
// the last period, finds the marker in the place of the last 4 bytes of the frame (the
// columns after the image).
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

#include "sim/usb3/usb3_camera_model.h"

namespace sim {

class PirCameraModel : public Usb3CameraModel {
 public:
  static constexpr uint16_t kPid = 0x0186;
  static constexpr uint16_t kMargin16 = 0x5A5A;
  static constexpr uint8_t kMargin8 = 0x5A;
  static constexpr uint32_t kLeadLines = 29, kLeadColumns = 16, kTailColumns = 4, kExtraLines = 17;

  struct Window {
    uint32_t x = 0, y = 0, w = 1936, h = 1212;
    bool operator==(const Window &) const = default;
  };

  PirCameraModel();

  // The identification record of the colour model (request 0xCA, index 8).
  static std::vector<uint8_t> Record();

  Window window() const;
  bool sixteen_bits() const;
  // Frame size in samples.
  uint32_t frame_width() const;
  uint32_t frame_height() const;

 protected:
  std::optional<Reply> vendor(const Setup &setup, std::span<uint8_t> data) override;
  void written(const RegWrite &w) override;

 private:
  void relayout();  // the frames from now on follow the current window and depth

  mutable std::mutex mu_;
  Window window_;
  bool bits16_ = true;
};

}  // namespace sim
