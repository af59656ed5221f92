// The simulated GKAR camera (0x1618:0x4201, type code 4036): the cooled USB3 camera that
// takes its settings as command blocks on request 0xD1 and always streams its whole
// 2048 x 2048 chip, each pair of rows column-interleaved.
//
//   auto m = std::make_shared<sim::GkarCameraModel>();
//   ... the camera starts its stream with 0xD0 [1]
//   m->commands();          // {{0xA0, 0x00}, {0xA3, 0, 0, 0x4E, 0x20, 0}, ...}
//   m->sixteen_bits();      // the depth the last command A7 chose (8-bit before any)
//
// Frames. Pixel8 / Pixel16 (sim/device/pixels.h) give what image row r, column c shows; no row
// repeats another, shifted or not, so every misplaced sample shows. The camera sends one unit per pair of rows (2p, 2p + 1):
// 512 groups of 8 samples; sample k of group g holds row 2p (g odd) or 2p + 1 (g even) at
// column (g / 2 + 256 k + s) mod 2048, where s is 1024 at 8 bits and 512 at 16 bits (the
// place where the camera starts its rows). 16-bit samples go most significant byte first.
//
// The period is 4 lead bytes, the frame without its last 4 bytes, then the marker
// EE 11 DD 22: the host takes its frames 4 bytes after the marker that ended the last period,
// so the frame's last 4 bytes arrive as the marker (they belong to row 2046).
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

#include "sim/device/pixels.h"
#include "sim/usb3/usb3_cooler_model.h"

namespace sim {

class GkarCameraModel : public Usb3CoolerModel {
 public:
  static constexpr uint16_t kPid = 0x4201;
  static constexpr uint32_t kSize = 2048;
  static constexpr size_t kLead = 4;

  GkarCameraModel();

  static uint8_t Pixel8(uint32_t row, uint32_t column) { return sim::Pixel8(row, column); }
  static uint16_t Pixel16(uint32_t row, uint32_t column) { return sim::Pixel16(row, column); }

  // A whole frame in the camera's order.
  static std::vector<uint8_t> Layout(bool sixteen);

  bool sixteen_bits() const;
  // Every command block (request 0xD1) the camera took, in order.
  std::vector<std::vector<uint8_t>> commands() const;

 protected:
  std::optional<Reply> vendor(const Setup &setup, std::span<uint8_t> data) override;

 private:
  void relayout();  // the frames from now on have the current depth

  mutable std::mutex mu_;
  bool bits16_ = false;
};

}  // namespace sim
