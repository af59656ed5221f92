/*
 * Adds detection and board status pages to a command-driven camera, and overlays a counter and a
 * stamp on plain image rows while the FPGA register kGpsRegister is 1.
 */
#include "sim/usb3/bos_model.h"

#include <algorithm>
#include <iterator>

namespace sim {

namespace {
constexpr size_t kBoardByte = 9;
constexpr uint8_t kOdraBoard = 2;
}  // namespace

BosModel::BosModel(uint32_t width, uint32_t height) : CommandModel({width, height, false, true}) {
  reply(kPages, {0}, kGpsDetectPage);
  set_status_page(kBoardPage, {});
  set_status_page(kAntiExposurePage, {});
}

void BosModel::set_gps_detect(uint8_t code) { reply(kPages, {code}, kGpsDetectPage); }

void BosModel::set_board(uint8_t code) {
  // The page is ten bytes long, just enough to reach index 9.
  std::vector<uint8_t> page(kBoardByte + 1, 0);
  page[kBoardByte] = code;
  set_status_page(kBoardPage, std::move(page));
  set_counter(code == kOdraBoard ? DdrCounter::Odra : DdrCounter::Morsk, 2048);
}

// The frame counter goes in with stamping on even before any stamp is set.
uint32_t BosModel::layout_variant() const {
  return stamp_variant(kGpsRegister) | (fpga(kGpsRegister) == 1 ? 1u : 0u);
}

std::vector<uint8_t> BosModel::lay_out(const Window &w) const {
  std::vector<uint8_t> out = PlainRows(w);
  if (fpga(kGpsRegister) != 1) return out;
  // The copy stops at the end of a small frame. The stamp goes in afterwards, so it wins wherever
  // the two overlap.
  std::copy_n(kCounter, std::min(out.size(), std::size(kCounter)), out.begin());
  put_stamp(out, kGpsRegister);
  return out;
}

void BosModel::written(const RegWrite &w) {
  // The base class handles the write first, before the stream is redone for the new setting.
  CommandModel::written(w);
  if (w.space == Space::Fpga && w.reg == kGpsRegister) restream();
}

}  // namespace sim
