// The simulated KAVKUPRO: the command-block camera (command_model.h) whose work mode byte
// chooses the read mode too (0 STD live, 1 STD single, 2 HDR live, 3 HDR single) and which
// always sends whole frames of 2048 rows: 4096 samples a row in HDR, 2048 in STD.
//
// - A line of 4096 samples goes out as 256 groups of 16: sample k of group g is column g of
//   column block (k + 8) mod 16, blocks of 256 columns. In HDR a line is one row; in STD
//   rows 2p and 2p + 1 side by side make line p. Column c of row r is Sample(r, c, bits)
//   (most significant byte first at 16 bits), so no sample repeats inside a frame.
// - With GPS stamping on (main FPGA register 56 = 1) the frame's first four bytes are the
//   frame number (kFrameNumber) and bytes 4 .. 47 the GPS header set by set_gps, over the
//   samples sent there.
// - Request 0xD5 answers its pages by index (1 humidity, 2 humidity sensor, 7 pressure
//   sensor, 8 pressure, 14 the timing block), each the test's choice (set_status_page), zeros until
//   then; the second FPGA's read addresses 200-203 answer its version 5.6.7.8.
#pragma once

#include <cstdint>
#include <vector>

#include "core/kavhelpers.h"
#include "sim/usb3/command_model.h"

namespace sim {

class KuproCameraModel : public CommandModel {
 public:
  static constexpr uint8_t kFrameNumber[4] = {0xF1, 0xE2, 0xD3, 0xC4};
  static constexpr uint8_t kPages = 0xD5;
  static constexpr uint16_t kGpsRegister = 56;
  static constexpr uint8_t kVersion2[4] = {5, 6, 7, 8};

  KuproCameraModel();

  // The pages are set with set_status_page.
  void set_gps(const GPSHeaderFields &gps) { set_stamp(GpsHeaderBytes(gps)); }

  // Column `c` of row `r` at `bits` as the host gets it once the lines are in order.
  static uint16_t Sample(uint32_t row, uint32_t column, uint32_t bits);
  // Where sample `i` of a line the camera sends belongs in the line.
  static uint32_t LinePosition(uint32_t i);

 protected:
  std::optional<Reply> vendor(const Setup &setup, std::span<uint8_t> data) override;
  std::vector<uint8_t> lay_out(const Window &w) const override;
  uint32_t layout_variant() const override;
  void written(const RegWrite &w) override;
};

}  // namespace sim
