#include "sim/usb3/bos_model.h"

#include <algorithm>
#include <iterator>

namespace sim {

namespace {
constexpr size_t kPageBytes = 64, kBoardByte = 9, kStampAt = 4;
constexpr uint8_t kOdraBoard = 2;

std::vector<uint8_t> Page(std::vector<uint8_t> bytes) {
  bytes.resize(kPageBytes, 0);
  return bytes;
}
}  // namespace

BosModel::BosModel(uint32_t width, uint32_t height) : CommandModel({width, height, false, true}) {
  reply(kPages, {0}, kGpsDetectPage);
  reply(kPages, Page({}), kBoardPage);
  reply(kPages, Page({}), kAntiExposurePage);
}

void BosModel::set_gps(std::vector<uint8_t> stamp) {
  {
    std::lock_guard lock(gps_mu_);
    gps_ = std::move(stamp);
    ++gps_generation_;
  }
  restream();
}

void BosModel::set_gps_detect(uint8_t code) { reply(kPages, {code}, kGpsDetectPage); }

void BosModel::set_board(uint8_t code) {
  std::vector<uint8_t> page(kPageBytes, 0);
  page[kBoardByte] = code;
  reply(kPages, page, kBoardPage);
  set_counter(code == kOdraBoard ? DdrCounter::Odra : DdrCounter::Morsk, 2048);
}

uint32_t BosModel::layout_variant() const {
  std::lock_guard lock(gps_mu_);
  return (fpga(kGpsRegister) == 1 ? 1u : 0u) | gps_generation_ << 1;
}

std::vector<uint8_t> BosModel::lay_out(const Window &w) const {
  std::vector<uint8_t> out = PlainRows(w);
  if (fpga(kGpsRegister) != 1) return out;
  std::copy_n(kCounter, std::min(out.size(), std::size(kCounter)), out.begin());
  std::lock_guard lock(gps_mu_);
  if (out.size() >= kStampAt + gps_.size()) std::copy(gps_.begin(), gps_.end(), out.begin() + kStampAt);
  return out;
}

void BosModel::written(const RegWrite &w) {
  CommandModel::written(w);
  if (w.space == Space::Fpga && w.reg == kGpsRegister) restream();
}

}  // namespace sim
