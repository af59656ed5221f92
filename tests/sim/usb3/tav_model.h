// The simulated TAV camera: the USB3 DDR camera whose sensor sends rows 6088 pixels wide.
//
// What it sends follows the registers the SDK wrote: the FPGA's output width (register 2:
// 0 for 8-bit samples, 1 for 14-bit samples in 16 bits, most significant byte first), the
// FPGA's row count (registers 45-46) and the sensor's first row (sensor registers 16-17,
// low byte first). Raw row i, column j of a frame shows the sample of sensor row
// first + i - 76 and column j: Usb3Sample (Usb3Sample8 at 8 bits, usb3_frames.h). So a
// single-frame region (x, y) read without overscan removal starts at raw row 76, column x,
// and its pixel (r, c) is Usb3Sample(y + r, x + c).
//
// Single frames: while the manual amplifier is on (FPGA register 49 = 1, set by every
// exposure start) each idle release makes the memory hold one frame behind a lead that
// ends with the marker EE 11 DD 22 at a 16 KiB boundary, and 64 KiB of the next frame. With the frame lock off (FPGA
// register 36 = 0: live mode) the image endpoint carries an endless stream of frames of
// the current window instead (each period the frame, then the marker); the camera needs no
// stream request for it.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "sim/usb3/usb3_ddr_model.h"

namespace sim {

class TavModel : public Usb3DdrCameraModel {
 public:
  static constexpr uint32_t kWidth = 6088;
  static constexpr uint32_t kFirstRawRow = 76;

  TavModel();

  // The frame the camera would send now, as it sends it.
  std::vector<uint8_t> Frame() const;
  // FPGA register writes, in order.
  std::vector<RegWrite> fpga_writes() const;

 protected:
  void written(const RegWrite &w) override;
  bool endpoint_streams() const override;

 private:
  struct Geometry {
    uint32_t bits = 16, rows = 300, first = 0;
    bool operator==(const Geometry &) const = default;
  };
  Geometry geometry() const;
  static std::vector<uint8_t> Make(const Geometry &g);

  mutable std::mutex mu_;
  Geometry built_{0, 0, 0};  // what the memory holds
  Geometry streamed_{0, 0, 0};
};

}  // namespace sim
