/*
 * Sets up command cameras that report their hardware code and board in status pages, and marks
 * their frames. lay_out() writes kFrameNumber and then the stamp over the plain rows, so the stamp
 * wins where they overlap. A write to the GPS register calls restream() after the base has handled
 * it.
 */
#include "sim/usb3/zos_model.h"

#include <algorithm>
#include <iterator>

namespace sim {

namespace {
constexpr size_t kBoardByte = 9;
}

// Every board value other than kOdra gets the Morsk counter.
ZosModel::ZosModel(uint8_t hardware_code, uint8_t board, uint32_t width, uint32_t height)
    : CommandModel(Shape{.width = width,
                         .height = height,
                         .counter = board == kOdra ? DdrCounter::Odra : DdrCounter::Morsk}) {
  set_status_page(5, {hardware_code});
  std::vector<uint8_t> page(kBoardByte + 1, 0);
  page[kBoardByte] = board;
  set_status_page(4, page);
}

std::vector<uint8_t> ZosModel::lay_out(const Window &w) const {
  std::vector<uint8_t> out = PlainRows(w);
  // A window too small for the whole number goes without it.
  if (out.size() >= std::size(kFrameNumber)) std::copy(std::begin(kFrameNumber), std::end(kFrameNumber), out.begin());
  put_stamp(out, kGpsRegister);
  return out;
}

void ZosModel::written(const RegWrite &w) {
  CommandModel::written(w);
  if (w.space == Space::Fpga && w.reg == kGpsRegister) restream();
}

MovuModel::MovuModel(uint8_t hardware_code, uint8_t place) : ZosModel(hardware_code, kMorsk, 4144, 3018) {
  set_place(place);
}

void MovuModel::set_place(uint8_t place) {
  constexpr uint8_t kStatusRequest = 0xD2;
  constexpr int kStatusIndex = 5;
  // All bytes but the place read as zero.
  std::vector<uint8_t> block(64, 0);
  block[kPlaceByte] = place;
  reply(kStatusRequest, std::move(block), kStatusIndex);
}

}  // namespace sim
