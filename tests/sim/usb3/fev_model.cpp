/*
 * Follows the sensor's window, bit-mode and standby writes and keeps the streamed frame in step
 * with them. vendor() and written() change the settings under mu_, then call relayout(), which
 * copies them and installs a new frame source. Standby halts and resumes the stream without
 * touching the layout. relayout() locks mu_ itself, so it must be called with the lock free.
 */
#include "sim/usb3/fev_model.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "sim/usb3/usb3_frames.h"

namespace sim {

namespace {

constexpr uint8_t kBitMode = 0xD1, kIdentify = 0xCA;
constexpr uint16_t kRunPage = 2, kWindowPage = 3;
constexpr uint32_t kStandby = 0x00;
constexpr uint32_t kWidthLow = 0x20, kHeightLow = 0x22, kHeightHigh = 0x23;

}  // namespace

FevCameraModel::FevCameraModel() { relayout(); }

void FevCameraModel::set_record(uint8_t colour) {
  std::vector<uint8_t> record(16, 0);
  record[1] = colour;
  reply(kIdentify, record, 8);
}

void FevCameraModel::set_gps_header(bool on) {
  {
    std::lock_guard lock(mu_);
    gps_header_ = on;
  }
  relayout();
}

uint32_t FevCameraModel::frame_width() const {
  std::lock_guard lock(mu_);
  return window_w_;
}

uint32_t FevCameraModel::frame_height() const {
  std::lock_guard lock(mu_);
  return window_h_ + kHeaderLines;
}

uint32_t FevCameraModel::frame_bits() const {
  std::lock_guard lock(mu_);
  return bits_;
}

uint64_t FevCameraModel::wake_period() const {
  std::lock_guard lock(mu_);
  return wake_period_;
}

int FevCameraModel::standby_pulses() const {
  std::lock_guard lock(mu_);
  return standby_pulses_;
}

std::optional<Reply> FevCameraModel::vendor(const Setup &setup, std::span<uint8_t> data) {
  if (!setup.is_in() && setup.request == kBitMode && data.size() == 1) {
    {
      std::lock_guard lock(mu_);
      bits_ = data[0] == 1 ? 16 : 8;
    }
    relayout();
  }
  return Usb3CoolerModel::vendor(setup, data);
}

void FevCameraModel::written(const RegWrite &w) {
  if (w.space != Space::Sensor) return;
  if (w.target == kWindowPage && w.reg >= kWidthLow && w.reg <= kHeightHigh) {
    {
      std::lock_guard lock(mu_);
      uint32_t &field = w.reg < kHeightLow ? window_w_ : window_h_;
      // Even addresses hold the low byte, odd ones the high byte. A width of 1936 (0x0790) arrives
      // as 0x90 at 0x20 and 0x07 at 0x21, each replacing just its own eight bits.
      const int shift = (w.reg - kWidthLow) % 2 * 8;
      field = (field & ~(0xFFu << shift)) | (w.value & 0xFF) << shift;
    }
    // The window's last byte completes it.
    if (w.reg == kHeightHigh) relayout();
    return;
  }
  if (w.target == kRunPage && w.reg == kStandby) {
    bool resume = false;
    {
      std::lock_guard lock(mu_);
      // Repeated writes of the same value are not new pulses: 1, 1, 0 counts one standby and one
      // wake.
      if (w.value == 1 && !standby_) {
        standby_ = true;
        ++standby_pulses_;
      } else if (w.value == 0 && standby_) {
        standby_ = false;
        resume = true;
      }
    }
    if (w.value == 1) halt();
    if (resume) {
      std::lock_guard lock(mu_);
      // Read before the stream is resumed below, or a period already begun by the wake could be
      // counted in.
      wake_period_ = periods_begun();
    }
    if (resume && streaming()) stream(StreamModel::kEndless);
  }
}

void FevCameraModel::relayout() {
  uint32_t width, height, bits;
  bool gps;
  {
    std::lock_guard lock(mu_);
    width = window_w_;
    height = window_h_ + kHeaderLines;
    bits = bits_;
    gps = gps_header_;
  }
  // The default window at 16 bits gives 1936 * 1211 * 2 = 4688992 bytes, header lines included.
  const uint32_t length = width * height * (bits / 8);
  auto frame = std::make_shared<std::vector<uint8_t>>(length);
  Usb3Frame(width, height, bits)(frame->data(), length, 0);
  set_frame(length, [frame, gps](uint8_t *out, uint32_t n, uint64_t seq) {
    // Each period works on its own copy, so the time-stamp header does not overwrite the shared
    // frame.
    std::vector<uint8_t> f = *frame;
    if (gps) {
      GPSHeaderFields g{};
      g.seqNumber = static_cast<uint32_t>(seq);
      const std::vector<uint8_t> head = GpsHeaderBytes(g);
      std::copy_n(head.begin(), std::min(head.size(), f.size()), f.begin());
    }
    PutBehindLead(out, n, f, kLeadBytes);
  });
}

}  // namespace sim
