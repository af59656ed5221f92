// The simulated KAVFUP camera: the command-block camera (command_model.h) of the 14304 x
// 10840 sensor whose single frames are started by FPGA register pulses and read from its
// frame memory by the camera class's own DDR reader.
//
// - Frames are whole rows of the sensor output (14304 columns) from the last row window's
//   first row, its y size many (before any window, all 10840), each sample
//   sim::Usb3Sample(row, column) most significant byte first at 16 bits, Usb3Sample8 at 8.
// - FPGA register 57 = 1 makes the camera write the exposed frame into its memory from then
//   on: the layout's prefix, then (unless it puts the head inside) a 16 KiB lead ending in
//   the head marker EE 11 DD 22, then the frame and 32 KiB of filler. With `head_inside` n the
//   marker follows n filler bytes instead, inside the data rather than at a packet's end.
// - The fill counter is the 4-byte little-endian one, in 4-byte counts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

#include "sim/usb3/command_model.h"

namespace sim {

class FupModel : public CommandModel {
 public:
  static constexpr uint16_t kExposeRegister = 57;

  FupModel();

  // How the camera writes its memory after an exposure (the default: the lead, the frame).
  struct Memory {
    std::vector<uint8_t> prefix;        // bytes ahead of it (say, a stale frame's packets)
    std::optional<size_t> head_inside;  // the marker after this many bytes of 0x5A, no lead
    size_t cut = 0;                     // the frame without its last bytes (cut short)
  };
  void set_layout(Memory memory);

 protected:
  void written(const RegWrite &w) override;

 private:
  std::mutex mu_;
  Memory memory_;
};

}  // namespace sim
