// The simulated two-channel camera (KAVSISEPRO): the command-block camera (command_model.h)
// whose parallel outputs send every unit of the read mode's rows as groups of consecutive
// pixels, one from each output.
//
// - The read mode is the work mode's sub-mode (A0's last byte): its image and chip output
//   width: modes 0-2 4096 x 4118, mode 3 both channels side by side (8192 x 4118), the 2 x 2
//   modes 4-6 2048 x 2058 and 7 4096 x 2058; an unknown mode has mode 0's.
// - Before any row window the camera sends every row of the mode's image; after one it sends
//   the window's rows, counted in row pairs in the 2 x 2 modes (y size x 2 rows from y start
//   x 2).
// - A unit (a row, or a pair of rows in the 2 x 2 modes) of G x N pixels goes out as G groups
//   of N: raw pixel g x N + k is the unit's pixel P(k) x G + g, P(k) = k at 8 bits and with
//   the octets (eight pixels) of a group in reverse order at 16 bits. A last odd row of a 2 x 2
//   mode goes out as it is. Pixel (row, column) of the image is Sample(row, column, bits), 16
//   bits most significant byte first.
// - The frame's first four bytes are the frame number (kFrameNumber) in place of the pixels
//   sent there; with GPS stamping on (main FPGA register 56 = 1) bytes 4 .. 47 are the GPS
//   header set by set_gps.
// - The fill counter is the Odra board's. Request 0xD5 answers its pages by index (6: the
//   hardware version in byte 0; 2 and 7 the chamber sensors, 1 and 8 their values, 14 the
//   timing block, 55 and 56 the global reset), each the test's choice (set_status_page),
//   zeros until then; request 0xD3 the 64-byte debug block (set_debug). The second FPGA's
//   read addresses 200-203 answer 5.6.7.8.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "sim/usb3/command_model.h"

namespace sim {

class SiseProModel : public CommandModel {
 public:
  // A read mode: the image's rows, the chip output's width, and the unit its outputs send
  // (rows, groups G, pixels a group N).
  struct Mode {
    uint32_t height, width, unit_rows, groups, per_group;
  };
  static constexpr Mode kModes[] = {
      {4118, 4096, 1, 512, 8},  {4118, 4096, 1, 512, 8},  {4118, 4096, 1, 512, 8},  {4118, 8192, 1, 512, 16},
      {2058, 2048, 2, 256, 16}, {2058, 2048, 2, 256, 16}, {2058, 2048, 2, 256, 16}, {2058, 4096, 2, 256, 32},
  };
  static constexpr uint8_t kFrameNumber[4] = {0xA1, 0xB2, 0xC3, 0xD4};
  static constexpr uint16_t kGpsRegister = 56;
  static constexpr uint8_t kVersion2[4] = {5, 6, 7, 8};

  SiseProModel();
  // The hardware version the camera reports (status page 6).
  void set_version(uint8_t version) { set_status_page(6, {version}); }
  // The first row and the rows the camera sends now.
  struct Sent {
    uint32_t first, count;
  };
  Sent sent() const;

 protected:
  std::vector<uint8_t> lay_out(const Window &w) const override;
  void written(const RegWrite &w) override;
  uint32_t layout_variant() const override;
  std::optional<Reply> vendor(const Setup &setup, std::span<uint8_t> data) override;

 private:
  Sent rows() const;  // with mu_ held

  mutable std::mutex mu_;
  uint32_t mode_ = 0;
  bool windowed_ = false;
  uint32_t ysize_ = 0, ystart_ = 0;
};

}  // namespace sim
