/*
 * Keeps a frame memory in step with the sample width, row count, first row and GPS header. The
 * written hook records the registers, and at an idle release it compares a key of all these values
 * with the one last built, calling Frame and replacing the memory only when they differ.
 * geometry_mu_ guards the shared settings, and Frame takes it itself, so it must be called without
 * the lock.
 */
#include "sim/usb3/mab_model.h"

#include <algorithm>
#include <utility>

#include "sim/usb3/usb3_frames.h"

namespace sim {

namespace {
constexpr uint32_t kPacket = 16384;
constexpr uint16_t kOutputWidthRegister = 2;
constexpr uint32_t kRowsRegister = 280, kFirstRowRegister = 476;
constexpr size_t kCounterBytes = 4;
constexpr uint8_t kStreamRequest = 0xD0;
}  // namespace

MabModel::MabModel() = default;

// Only stores the header; the memory changes at the next idle release, whose key includes the
// header's bytes.
void MabModel::set_gps(std::optional<GPSHeaderFields> gps) {
  std::lock_guard lock(geometry_mu_);
  gps_ = gps;
}

std::vector<uint8_t> MabModel::Frame() const {
  std::lock_guard lock(geometry_mu_);
  const uint32_t bytes = bits_ / 8;
  std::vector<uint8_t> f(size_t{kWidth} * rows_ * bytes);
  for (uint32_t i = 0; i < rows_; ++i) {
    // With first_row_ 134, raw row 12 shows sensor row 100.
    const uint32_t row = first_row_ - kRowsAbove + i - kFirstRawRow;  // wraps above the region
    for (uint32_t j = 0; j < kWidth; ++j) {
      const size_t at = (size_t{i} * kWidth + j) * bytes;
      if (bytes == 1) {
        f[at] = Usb3Sample8(row, j - kFirstRawColumn);
      } else {
        const uint16_t s = Usb3Sample(row, j - kFirstRawColumn);
        f[at] = static_cast<uint8_t>(s >> 8);
        f[at + 1] = static_cast<uint8_t>(s);
      }
    }
  }
  if (gps_) {
    const std::vector<uint8_t> h = GpsHeaderBytes(*gps_);
    // The counter, zero here, and the header overwrite the first samples, so the frame keeps its
    // length.
    std::fill_n(f.begin(), kCounterBytes, 0);
    std::copy(h.begin(), h.end(), f.begin() + kCounterBytes);
  }
  return f;
}

std::vector<RegWrite> MabModel::sensor_writes(uint16_t target) const {
  std::vector<RegWrite> out;
  for (const RegWrite &w : writes())
    if (w.space == Space::Sensor && w.target == target) out.push_back(w);
  return out;
}

std::optional<Reply> MabModel::vendor(const Setup &setup, std::span<uint8_t> data) {
  // Answered here without reaching the base class, so the request has no effect there.
  if (!setup.is_in() && setup.request == kStreamRequest) return Reply::ok(data.size());
  return Usb3DdrCameraModel::vendor(setup, data);
}

void MabModel::written(const RegWrite &w) {
  {
    std::lock_guard lock(geometry_mu_);
    if (w.space == Space::Fpga && w.reg == kOutputWidthRegister) bits_ = w.value == 0 ? 8 : 16;
    if (w.space == Space::Sensor && w.target == 0 && w.reg == kRowsRegister) rows_ = w.value;
    if (w.space == Space::Sensor && w.target == 0 && w.reg == kFirstRowRegister) first_row_ = w.value;
  }
  if (w.space == Space::Fpga && w.reg == kIdleRegister && w.value == 1) {
    std::vector<uint8_t> key;
    {
      std::lock_guard lock(geometry_mu_);
      // Three bytes per value, low byte first. The key is thus never empty, and the first release
      // always differs from the empty built_key_.
      for (uint32_t v : {bits_, rows_, first_row_}) key.insert(key.end(), {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16)});
      if (gps_) {
        const std::vector<uint8_t> h = GpsHeaderBytes(*gps_);
        key.insert(key.end(), h.begin(), h.end());
      }
    }
    if (key != built_key_) {
      // The frame lock's first frame, padded to whole packets, ends with the marker.
      const std::vector<uint8_t> frame = Frame();
      // Leaves room for the marker before rounding up. The initial 50 rows at 8 bits take 236000
      // bytes, so lead becomes 15 packets, 245760 bytes.
      const size_t lead = (frame.size() + kMarker.size() + kPacket - 1) / kPacket * kPacket;
      set_memory(Layout(lead, frame));
      built_key_ = std::move(key);
    }
  }
  // Passed on last, so the base class handles the idle release with the new memory already in
  // place.
  Usb3DdrCameraModel::written(w);
}

}  // namespace sim
