// The simulated V22-window cameras (KAVPOV, KAVTUB, KAVFUBPRO): the command-block camera
// (command_model.h) whose read modes are work modes and whose frames carry the GPS rows.
//
// - The work mode A0 takes 1 / 0 (single frame / live) in read mode 0 and 3 / 2 in read mode
//   1, the 2x2 read-out whose rows are `binned_width` wide (the row window's mode byte 1).
// - Frames are the rows of the last row window (A2: y size rows from y start), each sample
//   Pixel16(row, column) (or Pixel8 at 8 bits); KAVPOV and KAVFUBPRO send the most
//   significant byte first, KAVTUB the least (it sends samples in the host's order). A
//   camera that crops columns (KAVFUBPRO) sends A2's x size columns from its x start.
// - The frame's first four bytes are the frame number (kFrameNumber) in place of the pixels
//   sent there; with GPS stamping on (FPGA register 56 = 1) the GPS block set by set_gps
//   follows from byte 4 (the 44-byte header, then whatever the test adds: the receiver's
//   text block).
// - In the hidden read mode 7 (the row window's mode byte 7) live frames at 16 bits come
//   packed: rows of (width / 4) x 3 16-bit words, each word Pixel16(row, word) as above.
// - FPGA read addresses 200-203 answer 1.2.3.4; the fill counter is the Odra board's.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "sim/usb3/command_model.h"

namespace sim {

class PovModel : public CommandModel {
 public:
  struct Camera {
    uint32_t width, height, binned_width;
    bool host_order;  // samples least significant byte first
    bool crops_x;     // the A2 x fields cut the columns
  };
  static constexpr uint8_t kFrameNumber[4] = {0xF1, 0xE2, 0xD3, 0xC4};
  static constexpr uint16_t kGpsRegister = 56;
  static constexpr size_t kGpsAt = 4;

  explicit PovModel(Camera camera);

  // The GPS block the camera writes behind the frame number while stamping is on.
  void set_gps(std::vector<uint8_t> block);
  // The first column the frames start at now (A2's x start where the camera crops).
  uint32_t first_column() const;

 protected:
  // The work modes of read mode 1 taken as the command camera's, A2's columns kept.
  std::optional<Reply> vendor(const Setup &setup, std::span<uint8_t> data) override;
  void written(const RegWrite &w) override;  // the GPS switch lays the stream out again
  std::vector<uint8_t> lay_out(const Window &w) const override;
  uint32_t layout_variant() const override;

 private:
  const Camera camera_;
  mutable std::mutex mu_;
  // The columns of the last A2, and the GPS block with the count of blocks set so far (a
  // new one makes a new frame).
  uint32_t xsize_ = 0, xstart_ = 0, generation_ = 0;
  // The last row window's mode byte, and whether the last work mode was a live one.
  uint8_t window_mode_ = 0;
  bool live_ = false;
  std::vector<uint8_t> gps_;
};

class PovCameraModel : public PovModel {
 public:
  PovCameraModel() : PovModel({5336, 4672, 2672, false, false}) {}
};
class TubCameraModel : public PovModel {
 public:
  TubCameraModel() : PovModel({2864, 2912, 1424, true, false}) {}
};
class FubProCameraModel : public PovModel {
 public:
  FubProCameraModel() : PovModel({6480, 4872, 3240, false, true}) {}
};

}  // namespace sim
