#include "sim/usb3/sise_model.h"

#include <algorithm>

#include "sim/device/pixels.h"

namespace sim {

namespace {

constexpr uint32_t kGroupWidth = 512;
constexpr size_t kPageBytes = 64;
constexpr size_t kGpsAt = 4;

std::vector<uint8_t> Page(std::vector<uint8_t> bytes) {
  bytes.resize(kPageBytes, 0);
  return bytes;
}

}  // namespace

SiseModel::SiseModel(bool tamu) : CommandModel({4096, tamu ? 2048u : 4118u}), tamu_(tamu) {
  for (uint16_t index : {1, 2, 6, 7, 8, 14}) reply(kPages, Page({}), index);
  reply(kDebug, Page({}));
}

void SiseModel::set_page(uint16_t index, std::vector<uint8_t> bytes) { reply(kPages, Page(std::move(bytes)), index); }

void SiseModel::set_debug(std::vector<uint8_t> bytes) { reply(kDebug, Page(std::move(bytes))); }

void SiseModel::set_gps(const GPSHeaderFields &gps) {
  {
    std::lock_guard lock(gps_mu_);
    gps_ = GpsHeaderBytes(gps);
    ++gps_generation_;
  }
  restream();
}

uint32_t SiseModel::groups() const {
  if (!tamu_) return 8;
  const uint16_t mode = fpga(kReadModeRegister);
  return mode == 1 || mode == 2 ? 4 : 8;
}

uint32_t SiseModel::width() const { return groups() * kGroupWidth; }

uint16_t SiseModel::Sample(uint32_t row, uint32_t column, uint32_t bits) {
  return bits == 8 ? Pixel8(row, column) : Pixel16(row, column);
}

uint32_t SiseModel::layout_variant() const {
  std::lock_guard lock(gps_mu_);
  const bool gps = fpga(kGpsRegister) == 1 && !gps_.empty();
  return (gps ? 1u : 0u) | groups() << 1 | gps_generation_ << 5;
}

std::vector<uint8_t> SiseModel::lay_out(const Window &w) const {
  const uint32_t g = groups(), width = g * kGroupWidth;
  const size_t bytes = w.bits == 8 ? 1 : 2;
  std::vector<uint8_t> out(size_t{width} * w.rows * bytes);
  uint8_t *p = out.data();
  for (uint32_t r = 0; r < w.rows; ++r) {
    for (uint32_t j = 0; j < kGroupWidth; ++j) {
      for (uint32_t k = 0; k < g; ++k) {
        const uint16_t s = Sample(w.first + r, kGroupWidth * k + j, w.bits);
        if (bytes == 2) *p++ = static_cast<uint8_t>(s >> 8);
        *p++ = static_cast<uint8_t>(s);
      }
    }
  }
  std::copy(std::begin(kFrameNumber), std::end(kFrameNumber), out.begin());
  std::lock_guard lock(gps_mu_);
  if (fpga(kGpsRegister) == 1 && out.size() >= kGpsAt + gps_.size())
    std::copy(gps_.begin(), gps_.end(), out.begin() + kGpsAt);
  return out;
}

std::optional<Reply> SiseModel::vendor(const Setup &setup, std::span<uint8_t> data) {
  constexpr uint8_t kFpgaRead = 0xBC;
  constexpr uint16_t kVersionAddress = 200;
  if (std::optional<Reply> r = CommandModel::vendor(setup, data)) return r;  // a camera gone fails it
  if (setup.is_in() && setup.request == kFpgaRead && setup.value == 1 && setup.index >= kVersionAddress &&
      setup.index < kVersionAddress + 4 && !data.empty()) {
    data[0] = kVersion2[setup.index - kVersionAddress];
    return Reply::ok(1);
  }
  return std::nullopt;
}

void SiseModel::written(const RegWrite &w) {
  CommandModel::written(w);
  if (w.space == Space::Fpga && (w.reg == kGpsRegister || w.reg == kReadModeRegister)) restream();
}

}  // namespace sim
