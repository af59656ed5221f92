// The simulated line cameras of the KAVLIFU family: the command-block camera with frame
// memory (command_model.h) whose frames come in the family's tap layout.
//
// - Pairs (KAVLIFU, 2116 samples a row): rows in pairs; group j (0..527) holds for tap t
//   (0..3) pixel 528t + j of the first row then of the second (one byte each at 8 bits; two,
//   most significant first, at 16); behind the 528 groups the pair's trailer: its record
//   (Record) at 8 bits, at 16 bits record bytes 0-3, four filler bytes, bytes 4-7, four more.
// - Rows (KAVBULIL, 1028 samples a row): at 16 bits each row is 128 groups of 16 bytes, tap
//   t's four bytes the pixels 256t + 2g and 256t + 2g + 1, then the row's record. At 8 bits
//   two rows share one 2056-byte block in the same groups of four bytes.
// - Pixels are sim::Usb3Sample / Usb3Sample8 of (sensor row, column), columns 0..width - 5;
//   the last four columns of a row carry the trailer.
// - The second FPGA (request 0xBC, wValue 1) answers its version 9.8.7.6 at 200-203.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "sim/usb3/command_model.h"

namespace sim {

class LifuModel : public CommandModel {
 public:
  enum class Kind { Pairs, Rows };
  static constexpr uint8_t kMax10Version[4] = {9, 8, 7, 6};
  static constexpr uint8_t kFiller = 0xAB;

  explicit LifuModel(Kind kind = Kind::Pairs);

  // The record behind sensor row `row` (the first of a pair): identifier 0x4064, sequence
  // 0x01000000 + row, detect 0x0D00 + row's low byte.
  static std::array<uint8_t, 8> Record(uint32_t row);

 protected:
  std::vector<uint8_t> lay_out(const Window &w) const override;
  std::optional<Reply> vendor(const Setup &setup, std::span<uint8_t> data) override;

 private:
  const Kind kind_;
};

// KAVBULIL's camera.
class BulilModel : public LifuModel {
 public:
  BulilModel() : LifuModel(Kind::Rows) {}
};

}  // namespace sim
