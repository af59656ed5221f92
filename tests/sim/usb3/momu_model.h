// The simulated KAVMOMU: the command-block camera (command_model.h) of 7936 x 6134 pixels
// whose image endpoint is 0x82 (the memory's reads and the stream) and which reads the row
// window only where its firmware has one (the Pro cameras, a plain camera of hardware version 1).
//
// - A row is eight column blocks of 992 columns. The plain camera sends each row as 992 groups
//   of 8 samples, sample k of group j being column j of block (7, 6, 3, 2, 0, 4, 5, 1)[k]; the
//   Pro sends each pair of rows as 992 groups of 16, sample k of group j being column j of
//   block k mod 8 of the pair's row k / 8 (an odd last row as it is). Column c of row r is
//   Sample(r, c, bits): most significant byte first on the plain camera, in the host's order
//   on the Pro, so no sample repeats inside a frame.
// - With GPS stamping on (main FPGA register 56 = 1) the frame's first four bytes are the
//   frame number (kFrameNumber) and the stamp block follows from byte 4 (set_gps, or any
//   block by set_stamp), over the samples sent there.
// - Request 0xD5 answers its pages by index (1 humidity, 2 humidity sensor, 6 the hardware
//   version, 7 pressure sensor, 8 pressure, 14 the timing block), each the test's choice
//   (set_status_page), zeros until then; the second FPGA's read addresses 200-203 answer its
//   version 5.6.7.8. The fill counter is the plain 3-byte one, the Pro's the Odra board's.
#pragma once

#include <cstdint>
#include <vector>

#include "core/kavhelpers.h"
#include "sim/usb3/command_model.h"

namespace sim {

class MomuCameraModel : public CommandModel {
 public:
  static constexpr uint32_t kWidth = 7936, kHeight = 6134;
  static constexpr uint8_t kEndpoint = 0x82;
  static constexpr uint8_t kFrameNumber[4] = {0xA1, 0xB2, 0xC3, 0xD4};
  static constexpr uint16_t kGpsRegister = 56;
  static constexpr uint8_t kVersion2[4] = {5, 6, 7, 8};

  explicit MomuCameraModel(bool pro = false);
  const bool pro;

  void set_gps(const GPSHeaderFields &gps) { set_stamp(GpsHeaderBytes(gps)); }

  // Column `c` of row `r` at `bits` as the host gets it once the rows are in order.
  static uint16_t Sample(uint32_t row, uint32_t column, uint32_t bits);
  // The bytes of `rows` rows from sensor row `first` as the plain or Pro camera sends them.
  static std::vector<uint8_t> Layout(uint32_t first, uint32_t rows, uint32_t bits, bool pro);

 protected:
  void written(const RegWrite &w) override;
  std::optional<Reply> vendor(const Setup &setup, std::span<uint8_t> data) override;
  std::vector<uint8_t> lay_out(const Window &w) const override;
  uint32_t layout_variant() const override;
};

// The Pro camera (4124, and the PCIe camera's layout).
class MomuProCameraModel : public MomuCameraModel {
 public:
  MomuProCameraModel() : MomuCameraModel(true) {}
};

}  // namespace sim
