// The simulated GPS-timed 768 x 540 camera (KAVZOS): the command-block camera
// (command_model.h) with the status pages the class reads at its set-up and the GPS block.
//
// - Status page 5 (0xD5, index 5) starts with the hardware code; page 4 carries the board in
//   byte 9 (2 the Odra board, whose fill counter the camera then answers; else the Morsk board).
// - Frames are the rows of the last row window (A2), each sample Pixel16(row, column) most
//   significant byte first (Pixel8 at 8 bits), the frame's first four bytes the frame number;
//   with GPS stamping on (FPGA register 56 = 1) the block set by set_stamp follows from byte 4.
#pragma once

#include <cstdint>
#include <vector>

#include "sim/usb3/command_model.h"

namespace sim {

class ZosModel : public CommandModel {
 public:
  static constexpr uint8_t kFrameNumber[4] = {0xF1, 0xE2, 0xD3, 0xC4};
  static constexpr uint16_t kGpsRegister = 56;
  static constexpr uint8_t kOdra = 2, kMorsk = 1;

  explicit ZosModel(uint8_t hardware_code = 1, uint8_t board = kMorsk, uint32_t width = 768, uint32_t height = 540);

 protected:
  void written(const RegWrite &w) override;  // the GPS switch lays the stream out again
  std::vector<uint8_t> lay_out(const Window &w) const override;
  uint32_t layout_variant() const override { return stamp_variant(kGpsRegister); }
};

// The Odra board with a hardware code without GPS.
class ZosOdraModel : public ZosModel {
 public:
  ZosOdraModel() : ZosModel(2, kOdra) {}
};

// The 4144 x 3018 camera built like it (KAVMOVU), on the Morsk board, with the status block of
// request 0xD2 (index 5, 64 bytes) whose byte 46 is the camera's place in an array (0 alone).
class MovuModel : public ZosModel {
 public:
  static constexpr size_t kPlaceByte = 46;
  explicit MovuModel(uint8_t hardware_code = 2, uint8_t place = 0);
  // The array place the status block reports from now on.
  void set_place(uint8_t place);
};

// A member of an array at place 3, with a hardware code that alone has no GPS.
class MovuMemberModel : public MovuModel {
 public:
  MovuMemberModel() : MovuModel(2, 3) {}
};

}  // namespace sim
