/*
 * Keeps the sensor's window and sample depth and rebuilds the streamed frame's description
 * whenever either changes. Sensor register writes arrive in written(), the depth request in
 * vendor(); both store the new value under mu_, release it and call relayout(), which locks mu_
 * again. The image itself is made later by Layout(), from the geometry captured at that moment.
 */
#include "sim/usb3/pir_model.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "sim/usb3/usb3_frames.h"

namespace sim {

namespace {

constexpr uint8_t kBitMode = 0xD1;
constexpr uint16_t kWinPV = 0x3038, kWinWV = 0x303A, kWinPH = 0x303C, kWinWH = 0x303E;
constexpr size_t kLead = 4;

// One frame as the sensor lays it out, built once per geometry.
std::vector<uint8_t> Layout(PirCameraModel::Window win, bool bits16) {
  const uint32_t w = win.w + PirCameraModel::kTailColumns, h = win.h + PirCameraModel::kExtraLines;
  const uint32_t bytes = bits16 ? 2 : 1;
  std::vector<uint8_t> f(size_t{w} * h * bytes);
  for (uint32_t r = 0; r < h; ++r) {
    for (uint32_t c = 0; c < w; ++c) {
      // Picture columns run from kLeadColumns up to win.w; the lead lines and the columns on
      // either side hold the margin value.
      const bool inside = r >= PirCameraModel::kLeadLines && c >= PirCameraModel::kLeadColumns && c < win.w;
      // These wrap below zero in the lead lines and columns, which is harmless as they are used
      // only when inside is true.
      const uint32_t row = win.y + r - PirCameraModel::kLeadLines, col = win.x + c - PirCameraModel::kLeadColumns;
      const size_t i = size_t{r} * w + c;
      if (bits16) {
        const uint16_t s = inside ? Usb3Sample(row, col) : PirCameraModel::kMargin16;
        f[2 * i] = static_cast<uint8_t>(s >> 8);
        f[2 * i + 1] = static_cast<uint8_t>(s);
      } else {
        f[i] = inside ? Usb3Sample8(row, col) : PirCameraModel::kMargin8;
      }
    }
  }
  return f;
}

}  // namespace

PirCameraModel::PirCameraModel() { relayout(); }

std::vector<uint8_t> PirCameraModel::Record() {
  std::vector<uint8_t> r(16, 0);
  r[1] = 1;  // colour
  r[3] = r[4] = r[5] = 0xFF;  // no build date
  return r;
}

PirCameraModel::Window PirCameraModel::window() const {
  std::lock_guard lock(mu_);
  return window_;
}

bool PirCameraModel::sixteen_bits() const {
  std::lock_guard lock(mu_);
  return bits16_;
}

uint32_t PirCameraModel::frame_width() const { return window().w + kTailColumns; }
uint32_t PirCameraModel::frame_height() const { return window().h + kExtraLines; }

std::optional<Reply> PirCameraModel::vendor(const Setup &setup, std::span<uint8_t> data) {
  if (!setup.is_in() && setup.request == kBitMode && data.size() == 1) {
    {
      std::lock_guard lock(mu_);
      bits16_ = data[0] == 1;
    }
    relayout();
    return Reply::ok(data.size());
  }
  return std::nullopt;
}

void PirCameraModel::written(const RegWrite &w) {
  // The + 1 takes in the high byte of the last register pair, 0x303F.
  if (w.space != Space::Sensor || w.target != 0 || w.reg < kWinPV || w.reg > kWinWH + 1) return;
  // The low byte sits at the lower address: 80 then 07 reads as 0x0780, 1920.
  auto two = [this](uint16_t reg) { return sensor(0, reg) | sensor(0, reg + 1) << 8; };
  {
    std::lock_guard lock(mu_);
    window_ = {two(kWinPH), two(kWinPV), two(kWinWH), two(kWinWV)};
  }
  relayout();
}

void PirCameraModel::relayout() {
  Window win;
  bool bits16;
  {
    std::lock_guard lock(mu_);
    win = window_;
    bits16 = bits16_;
  }
  // Has to equal the size of the vector Layout() returns for the same window and depth.
  const uint32_t length = (win.w + kTailColumns) * (win.h + kExtraLines) * (bits16 ? 2 : 1);
  // Built when the first period of this geometry is sent: a region call writes its window
  // register by register.
  set_frame(length, BehindLead([win, bits16] { return Layout(win, bits16); }, kLead));
}

}  // namespace sim
