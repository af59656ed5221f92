// The simulated 1920 x 1200 GPS camera with trigger and burst mode (KAVPOFA): the command-block
// camera (command_model.h) that always sends its whole output.
//
// - Frames are the whole 1920 x 1200 output, each sample Pixel16(row, column) most significant
//   byte first (Pixel8 at 8 bits); the first four bytes are the frame number, and with GPS
//   stamping on (FPGA register 56 = 1) the block set by set_stamp follows from byte 4.
// - The sensor's register 0x5000 answers reads (request 0xB7, two bytes, high first); a write
//   of it (request 0xB8) sets its high byte.
#pragma once

#include <cstdint>
#include <mutex>
#include <span>
#include <vector>

#include "sim/usb3/command_model.h"

namespace sim {

class PofaModel : public CommandModel {
 public:
  static constexpr uint8_t kFrameNumber[4] = {0x0A, 0x1B, 0x2C, 0x3D};
  static constexpr uint16_t kGpsRegister = 56, kDpcRegister = 0x5000;

  PofaModel();
  // Register 0x5000 as the sensor holds it now.
  uint16_t dpc_register() const;

 protected:
  std::optional<Reply> vendor(const Setup &setup, std::span<uint8_t> data) override;
  void written(const RegWrite &w) override;  // the GPS switch lays the stream out again
  std::vector<uint8_t> lay_out(const Window &w) const override;
  uint32_t layout_variant() const override { return stamp_variant(kGpsRegister); }

 private:
  mutable std::mutex dpc_mu_;
  uint16_t dpc_ = 0x3912;
};

}  // namespace sim
