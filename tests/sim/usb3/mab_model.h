// The simulated MAB camera: the USB3 DDR camera whose sensor sends rows 4720 pixels wide.
//
// What it sends follows the registers the SDK wrote: the FPGA's output width (register 2:
// 0 for 8-bit samples, 1 for 12-bit samples in 16 bits, most significant byte first), the
// sensor's row count (register 280) and first row (register 476, the region's first row
// + 34). Each raw row i, column j of a frame shows sensor row first - 34 + i - 12 and
// column j - 60, so the region (x, y) of a single frame starts at raw row 12, column
// x + 60, and its pixel (r, c) is Usb3Sample(y + r, x + c) (Usb3Sample8 at 8 bits, usb3_frames.h).
//
// The frame memory holds the two frames of the frame lock after every idle release: a
// first one that ends with the marker EE 11 DD 22 at a 16 KiB boundary, and the frame of
// the exposure behind it. With set_gps a frame begins with a 4-byte frame counter and the
// 44-byte time-stamp header. The stream request of the USB3 set-up is taken and ignored:
// the image endpoint always carries the frame memory (no live frames are made).
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "core/kavhelpers.h"
#include "sim/usb3/usb3_ddr_model.h"

namespace sim {

class MabModel : public Usb3DdrCameraModel {
 public:
  static constexpr uint32_t kWidth = 4720;
  static constexpr uint32_t kRowsAbove = 34, kFirstRawRow = 12, kFirstRawColumn = 60;

  MabModel();

  // Frames carry this header (after a 4-byte counter) from the next idle release on.
  void set_gps(std::optional<GPSHeaderFields> gps);
  // The frame the camera would send now, as it sends it.
  std::vector<uint8_t> Frame() const;
  // Sensor writes with wValue 0 in order (register, value), and those with another wValue.
  std::vector<RegWrite> sensor_writes(uint16_t target = 0) const;

 protected:
  // The stream request (0xD0) is taken but starts no stream: the image endpoint carries
  // the frame memory, which the FPGA fills.
  std::optional<Reply> vendor(const Setup &setup, std::span<uint8_t> data) override;
  void written(const RegWrite &w) override;

 private:
  mutable std::mutex geometry_mu_;
  uint32_t bits_ = 8;
  uint32_t rows_ = 50;
  uint32_t first_row_ = kRowsAbove;
  std::optional<GPSHeaderFields> gps_;
  // The memory's content is made again only when what the frame shows changed.
  std::vector<uint8_t> built_key_;
};

}  // namespace sim
