// The simulated column-interleaved cameras (the SISE family: KAVSISE and KAVTAMU): the
// command-block camera (command_model.h) whose rows arrive with their columns interleaved.
//
// - A row of W = G x 512 pixels holds, for j = 0 .. 511, the G pixels of columns j, 512 + j,
//   ... (G - 1) x 512 + j one after the other (raw pixel G x j + k is column 512 x k + j).
//   KAVSISE: 4096 x 4118, G = 8. KAVTAMU: the read mode in main FPGA register 96 decides:
//   0 (and any other value) 4096 x 2048 with G = 8, 1 and 2 2048 x 2048 with G = 4.
// - The frame's first four bytes are the frame number (kFrameNumber) in place of the pixels
//   sent there; with GPS stamping on (main FPGA register 56 = 1) bytes 4 .. 47 are the GPS
//   header set by set_gps.
// - Request 0xD5 answers its pages by index: 2 the humidity sensor (byte 0 non-zero: there),
//   7 the pressure sensor, 6 the row-window capability (byte 0 = 1), 1 the humidity, 8 the
//   pressure, 14 the exposure timing block; request 0xD3 the 64-byte debug block. Each
//   page is the test's choice (set_status_page), zeros until then. The second FPGA's read
//   addresses 200-203 (request 0xBC, wValue 1) answer its version 5.6.7.8.
#pragma once

#include <cstdint>
#include <vector>

#include "core/kavhelpers.h"
#include "sim/usb3/command_model.h"

namespace sim {

class SiseModel : public CommandModel {
 public:
  static constexpr uint8_t kFrameNumber[4] = {0xF1, 0xE2, 0xD3, 0xC4};
  static constexpr uint8_t kPages = 0xD5, kDebug = 0xD3;
  static constexpr uint16_t kGpsRegister = 56, kReadModeRegister = 96;
  // The second FPGA's version at its read addresses 200-203 (request 0xBC with wValue 1).
  static constexpr uint8_t kVersion2[4] = {5, 6, 7, 8};

  // `tamu`: the read modes of KAVTAMU; else KAVSISE.
  explicit SiseModel(bool tamu = false);

  // The pages of request 0xD5 are set with set_status_page, the debug block with set_debug.

  // The chip output width and column groups of the read mode in force.
  uint32_t width() const;
  uint32_t groups() const;

 protected:
  std::optional<Reply> vendor(const Setup &setup, std::span<uint8_t> data) override;
  std::vector<uint8_t> lay_out(const Window &w) const override;
  uint32_t layout_variant() const override;
  void written(const RegWrite &w) override;

 private:
  const bool tamu_;
};

class SiseCameraModel : public SiseModel {
 public:
  SiseCameraModel() : SiseModel(false) {}
};
class TamuCameraModel : public SiseModel {
 public:
  TamuCameraModel() : SiseModel(true) {}
};

}  // namespace sim
