// The simulated GUL-sensor camera, uncooled (KAVGRIVGULBASE) or cooled (KAVGRIVGULCOOLBASE),
// on the simulated USB3 camera.
//
// The frame it streams follows its sensor registers: the window (0x303C .. 0x3043, request
// 0xB8 with wValue 0) decides the size (window width - 4 plus 8 when that is a multiple of 8,
// else plus 4; window height + 13), the output depth 16-bit samples most significant byte
// first (sim::Usb3Sample) or 8-bit ones (sim::Usb3Sample8). The uncooled camera takes the
// depth from register 0x3046 (0xF1: 12-bit output) and streams between the requests 0xD0
// [1] and [0]; the cooled one from request 0xD1 (1: 12-bit output) and streams while its
// FPGA's idle is released (register 35 = 1), whatever 0xD0 says. Each period is 4 lead
// bytes and the frame up to its last 4 bytes, then the marker EE 11 DD 22 in their place,
// which is how the reader of these product IDs cuts it (the marker's bytes lie in the last
// columns of the last line, outside every region). Product IDs whose frames begin at the
// period's first byte (0x0463) get no lead: the frame whole, then the marker.
//
//   auto m = std::make_shared<sim::GulCameraModel>(false);
//   ... m->frame_size() == {1928, 1112, 16} after a full single-frame window at 12 bits
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>

#include "sim/usb3/usb3_camera_model.h"

namespace sim {

class GulCameraModel : public Usb3CameraModel {
 public:
  // Lead bytes of each period: 4 for the product IDs 0x0291 and 0xC291, 0 for 0x0463.
  static constexpr size_t kLead = 4;

  struct FrameSize {
    uint32_t width = 0, height = 0, bits = 0;
    bool operator==(const FrameSize &) const = default;
  };

  explicit GulCameraModel(bool cooled = false, size_t lead = kLead);

  // The frame the camera streams now (0 x 0 until the window was written).
  FrameSize frame_size() const;

 protected:
  std::optional<Reply> vendor(const Setup &setup, std::span<uint8_t> data) override;
  void written(const RegWrite &w) override;

 private:
  void relayout();  // set_frame for the current registers

  const bool cooled_;
  const size_t lead_;
  mutable std::mutex mu_;
  bool wide_ = true;  // 12-bit output
  FrameSize size_;
};

}  // namespace sim

namespace sim {
// The cooled camera, for fixtures that build their model without arguments.
class GulCooledCameraModel : public GulCameraModel {
 public:
  GulCooledCameraModel() : GulCameraModel(true) {}
};
}  // namespace sim
