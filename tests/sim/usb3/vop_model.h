// The simulated KAVVOP: the simulated command-block camera (command_model.h) of the dual-gain
// 3856 x 2180 sensor behind the Odra board's 4-byte fill counter. In the Linearity HDR work
// mode (sub-mode 3) a row is 7712 samples: the high-gain readings of the sensor's columns,
// then the low-gain readings of the same columns.
//
// What the low-gain half holds (16 bits; the 12-bit code value in a sample's upper bits):
// - Plain (the default): the base's samples, Usb3Sample(row, 3856 + column), unrelated to the
//   high half.
// - Line: pairs on the line high = k x low + b: the low code value 300 + (Usb3Sample(row,
//   column) >> 4) % 236, the high one k x low + b; the lower 4 bits of a high sample are the
//   column's, of a low sample the row's (LineHigh, LineLow).
// - Flat: the high half as in Plain, every low code value `flat_low` (a flat low-gain field).
#pragma once

#include <cstdint>

#include "sim/usb3/command_model.h"

namespace sim {

class VopModel : public CommandModel {
 public:
  enum class Halves : uint32_t { Plain, Line, Flat };
  static constexpr uint32_t kWidth = 3856, kHeight = 2180;

  VopModel();

  // The low-gain half of HDR frames made from now on.
  void set_halves(Halves h, int32_t k = 17, int32_t b = -5000, uint16_t flat_low = 1000);

  // The samples of the Line halves at (row, sensor column).
  static uint16_t LineLowCode(uint32_t row, uint32_t column);
  uint16_t LineHigh(uint32_t row, uint32_t column) const;
  uint16_t LineLow(uint32_t row, uint32_t column) const;

 protected:
  std::vector<uint8_t> lay_out(const Window &w) const override;
  uint32_t layout_variant() const override;

 private:
  Halves halves_ = Halves::Plain;
  int32_t k_ = 17, b_ = -5000;
  uint16_t flat_low_ = 1000;
};

}  // namespace sim
