/*
 * Lays out the rows of the dual-gain frames. lay_out() starts from the base's plain rows and, in
 * Line or Flat mode, rewrites 16-bit rows of double width as a high half followed by a low half.
 * set_halves() supplies the mode and its numbers, which layout_variant() folds into one value.
 */
#include "sim/usb3/vop_model.h"

#include "sim/usb3/usb3_frames.h"

namespace sim {

VopModel::VopModel() : CommandModel({kWidth, kHeight, false, false, DdrCounter::Odra, 0, 2 * kWidth}) {}

void VopModel::set_halves(Halves h, int32_t k, int32_t b, uint16_t flat_low) {
  halves_ = h;
  k_ = k;
  b_ = b;
  flat_low_ = flat_low;
}

uint16_t VopModel::LineLowCode(uint32_t row, uint32_t column) {
  // Codes run from 300 to 535. With the default k = 17 and b = -5000 the high codes then run from
  // 100 to 4095, which just fits 12 bits; other values may wrap at the mask in LineHigh().
  return static_cast<uint16_t>(300 + (Usb3Sample(row, column) >> 4) % 236);
}

uint16_t VopModel::LineHigh(uint32_t row, uint32_t column) const {
  const int32_t code = k_ * LineLowCode(row, column) + b_;
  return static_cast<uint16_t>((code & 0xFFF) << 4 | (column & 15));
}

uint16_t VopModel::LineLow(uint32_t row, uint32_t column) const {
  return static_cast<uint16_t>(LineLowCode(row, column) << 4 | (row & 15));
}

uint32_t VopModel::layout_variant() const {
  const uint32_t line = static_cast<uint32_t>(k_ & 0xFF) << 8 | static_cast<uint32_t>(b_ & 0xFFFF) << 16;
  return (static_cast<uint32_t>(halves_) | line) ^ (static_cast<uint32_t>(flat_low_) << 2);
}

std::vector<uint8_t> VopModel::lay_out(const Window &w) const {
  std::vector<uint8_t> out = PlainRows(w);
  if (w.width != 2 * kWidth || w.bits != 16 || halves_ == Halves::Plain) return out;
  for (uint32_t r = 0; r < w.rows; ++r) {
    uint8_t *row = out.data() + size_t{r} * w.width * 2;
    for (uint32_t c = 0; c < kWidth; ++c) {
      const uint32_t sensor_row = w.first + r;
      // A flat code of 1000 in column 5 gives 0x3E85.
      uint16_t high = Usb3Sample(sensor_row, c), low = static_cast<uint16_t>(flat_low_ << 4 | (c & 15));
      if (halves_ == Halves::Line) {
        high = LineHigh(sensor_row, c);
        low = LineLow(sensor_row, c);
      }
      row[c * 2] = static_cast<uint8_t>(high >> 8);
      row[c * 2 + 1] = static_cast<uint8_t>(high);
      row[(kWidth + c) * 2] = static_cast<uint8_t>(low >> 8);
      row[(kWidth + c) * 2 + 1] = static_cast<uint8_t>(low);
    }
  }
  return out;
}

}  // namespace sim
