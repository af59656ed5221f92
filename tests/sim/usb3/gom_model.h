// The simulated GOM camera (the uncooled and the cooled body; the cooler answers come
// from Usb3CoolerModel and are never asked by the uncooled camera).
//
// It streams what the sensor's window registers and the output request 0xD1 set: a chip
// output of (horizontal length + 3) x (vertical length + 17) samples, 8-bit, or 12-bit
// samples in 16-bit words sent most significant byte first (0xD1 byte 1). Each stream
// period starts with 4 bytes of frame head, then the samples, then the marker EE 11 DD 22,
// which takes the place of the last 4 bytes of the frame (they fall in the extra columns
// right of the window). Samples are Sample(row, column) of the chip output, 24 header
// lines included, so every cut and binning is checked against what the camera sent.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>

#include "sim/device/pixels.h"
#include "sim/usb3/usb3_cooler_model.h"

namespace sim {

class GomCameraModel : public Usb3CoolerModel {
 public:
  static constexpr uint16_t kUncooledPid = 0x0225, kCooledPid = 0xC225;
  static constexpr size_t kHeadBytes = 4;

  GomCameraModel();

  // The sample at (row, column) of the chip output: 12 bits, or its high 8 in 8-bit mode.
  static uint16_t Sample(uint32_t row, uint32_t column) { return static_cast<uint16_t>(Pixel(row, column, 12)); }
  static uint8_t Sample8(uint32_t row, uint32_t column) { return static_cast<uint8_t>(Sample(row, column) >> 4); }

  // The chip output the camera streams now.
  uint32_t width() const;
  uint32_t height() const;
  uint32_t bits() const;  // 8 or 16

 protected:
  std::optional<Reply> vendor(const Setup &setup, std::span<uint8_t> data) override;
  void written(const RegWrite &w) override;

 private:
  void relayout();  // the frames of the current window and depth

  mutable std::mutex mu_;
  uint32_t width_ = 0, height_ = 0, bits_ = 8;
  bool laid_out_ = false;
  uint32_t laid_bits_ = 0;
};

}  // namespace sim
