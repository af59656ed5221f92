#include "sim/usb3/zos_model.h"

#include <algorithm>
#include <iterator>

namespace sim {

namespace {
constexpr size_t kBoardByte = 9;
}

ZosModel::ZosModel(uint8_t hardware_code, uint8_t board)
    : CommandModel(Shape{.width = 768,
                         .height = 540,
                         .counter = board == kOdra ? DdrCounter::Odra : DdrCounter::Morsk}) {
  set_status_page(5, {hardware_code});
  std::vector<uint8_t> page(kBoardByte + 1, 0);
  page[kBoardByte] = board;
  set_status_page(4, page);
}

std::vector<uint8_t> ZosModel::lay_out(const Window &w) const {
  std::vector<uint8_t> out = PlainRows(w);
  if (out.size() >= std::size(kFrameNumber)) std::copy(std::begin(kFrameNumber), std::end(kFrameNumber), out.begin());
  put_stamp(out, kGpsRegister);
  return out;
}

void ZosModel::written(const RegWrite &w) {
  CommandModel::written(w);
  if (w.space == Space::Fpga && w.reg == kGpsRegister) restream();
}

}  // namespace sim
