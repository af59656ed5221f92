// The simulated GPS-stamped cooled cameras (the BOS family: KAVBOS, KAVFIM, KAVZON): the
// command-block camera (command_model.h) with their status pages and GPS stamps.
//
// - Frames are whole rows of the sensor output (KAVBOS 2496 x 2080, KAVFIM 1408 x 1052), each
//   sample sim::Usb3Sample(row, column) most significant byte first, or Usb3Sample8; a single
//   frame is always the whole output, a live frame the rows of the last row window.
// - With GPS stamping on (main FPGA register 56 = 1) the camera writes its 4-byte frame
//   counter (kCounter) at byte 0 and the stamp set by set_gps (any length: KAVBOS writes
//   several rows of it) from byte 4.
// - Request 0xD5 answers its pages by index: 5 the GPS module's code (set_gps_detect), 4 the
//   controller board (byte 9; set_board, which also makes the memory count as that board
//   does: 2 the Odra board's counter, anything else the Morsk one), 33 the anti-exposure-line
//   page. Every other request the family sends (the LED calibration 0xD9 and 0xDA, the VCXO
//   word 0xDD, the sensor and second-FPGA writes of the GPS slave) is taken and journaled.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "sim/usb3/command_model.h"

namespace sim {

class BosModel : public CommandModel {
 public:
  static constexpr uint8_t kCounter[4] = {0xC1, 0xB2, 0xA3, 0x94};
  static constexpr uint8_t kPages = 0xD5;
  static constexpr uint16_t kGpsRegister = 56;
  static constexpr uint16_t kGpsDetectPage = 5, kBoardPage = 4, kAntiExposurePage = 33;

  BosModel(uint32_t width, uint32_t height);

  void set_gps(std::vector<uint8_t> stamp) { set_stamp(std::move(stamp)); }
  void set_gps_detect(uint8_t code);
  void set_board(uint8_t code);

 protected:
  std::vector<uint8_t> lay_out(const Window &w) const override;
  uint32_t layout_variant() const override;
  void written(const RegWrite &w) override;
};

class BosCameraModel : public BosModel {
 public:
  BosCameraModel() : BosModel(2496, 2080) {}
};
class FimCameraModel : public BosModel {
 public:
  FimCameraModel() : BosModel(1408, 1052) {}
};
// KAVZON (2704 x 2080 in its all-pixel read modes). The array's cooler controller answers
// its text commands (request 0xC1) through request 0xC3 with what the test scripts (reply,
// answer).
class ZonCameraModel : public BosModel {
 public:
  ZonCameraModel() : BosModel(2704, 2080) {}
};

}  // namespace sim
