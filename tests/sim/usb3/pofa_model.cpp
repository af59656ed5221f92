/*
 * Answers and stores one sensor register itself and leaves the other requests to the command-block
 * camera. A frame starts as PlainRows, then the frame number and the stamp overwrite its start.
 * Switching the GPS register lays the stream out again.
 */
#include "sim/usb3/pofa_model.h"

#include <algorithm>
#include <iterator>

namespace sim {

namespace {
constexpr uint8_t kSensorRead = 0xB7, kSensorWrite = 0xB8;
}

PofaModel::PofaModel() : CommandModel(Shape{.width = 1920, .height = 1200, .whole_single = true}) {}

uint16_t PofaModel::dpc_register() const {
  std::lock_guard lock(dpc_mu_);
  return dpc_;
}

std::optional<Reply> PofaModel::vendor(const Setup &setup, std::span<uint8_t> data) {
  if (setup.index == kDpcRegister && setup.request == kSensorRead && setup.is_in() && data.size() >= 2) {
    std::lock_guard lock(dpc_mu_);
    data[0] = static_cast<uint8_t>(dpc_ >> 8);
    data[1] = static_cast<uint8_t>(dpc_ & 0xFF);
    return Reply::ok(2);
  }
  // A write is stored here and still goes on to CommandModel::vendor, unlike a read, which returns
  // at once.
  if (setup.index == kDpcRegister && setup.request == kSensorWrite && !setup.is_in() && !data.empty()) {
    std::lock_guard lock(dpc_mu_);
    // The low byte stays: writing 0x20 over 0x3912 leaves 0x2012.
    dpc_ = static_cast<uint16_t>(data[0] << 8 | (dpc_ & 0xFF));
  }
  return CommandModel::vendor(setup, data);
}

std::vector<uint8_t> PofaModel::lay_out(const Window &w) const {
  std::vector<uint8_t> out = PlainRows(w);
  if (out.size() >= std::size(kFrameNumber)) std::copy(std::begin(kFrameNumber), std::end(kFrameNumber), out.begin());
  put_stamp(out, kGpsRegister);
  return out;
}

void PofaModel::written(const RegWrite &w) {
  CommandModel::written(w);
  if (w.space == Space::Fpga && w.reg == kGpsRegister) restream();
}

}  // namespace sim
