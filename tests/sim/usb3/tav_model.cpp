#include "sim/usb3/tav_model.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "sim/usb3/usb3_frames.h"

namespace sim {

namespace {
constexpr uint32_t kPacket = 16384;
constexpr uint16_t kOutputWidthRegister = 2;
constexpr uint16_t kLockRegister = 36;
constexpr uint16_t kRowsHigh = 45, kRowsLow = 46;
constexpr uint16_t kAmplifierRegister = 49;
constexpr uint16_t kSensorTarget = 2;
constexpr uint32_t kFirstLow = 16, kFirstHigh = 17;
}  // namespace

// The camera keeps exposing: behind the frame of an exposure its memory already holds the
// start of the next one, which the read-out's last packets reach into.
constexpr size_t kNextFrameBytes = 65536;

TavModel::TavModel() {
  stream(kEndless);
  set_surplus(kNextFrameBytes);
}

TavModel::Geometry TavModel::geometry() const {
  Geometry g;
  g.bits = fpga(kOutputWidthRegister) == 0 ? 8 : 16;
  const uint32_t rows = uint32_t{fpga(kRowsHigh)} << 8 | fpga(kRowsLow);
  g.rows = rows == 0 ? g.rows : rows;
  g.first = sensor(kSensorTarget, kFirstLow) | sensor(kSensorTarget, kFirstHigh) << 8;
  return g;
}

std::vector<uint8_t> TavModel::Make(const Geometry &g) {
  const uint32_t bytes = g.bits / 8;
  std::vector<uint8_t> f(size_t{kWidth} * g.rows * bytes);
  for (uint32_t i = 0; i < g.rows; ++i) {
    const uint32_t row = g.first + i - kFirstRawRow;  // wraps above the region
    uint8_t *at = f.data() + size_t{i} * kWidth * bytes;
    for (uint32_t j = 0; j < kWidth; ++j) {
      if (bytes == 1) {
        at[j] = Usb3Sample8(row, j);
      } else {
        const uint16_t s = Usb3Sample(row, j);
        at[2 * j] = static_cast<uint8_t>(s >> 8);
        at[2 * j + 1] = static_cast<uint8_t>(s);
      }
    }
  }
  return f;
}

std::vector<uint8_t> TavModel::Frame() const { return Make(geometry()); }

std::vector<RegWrite> TavModel::fpga_writes() const {
  std::vector<RegWrite> out;
  for (const RegWrite &w : writes())
    if (w.space == Space::Fpga) out.push_back(w);
  return out;
}

bool TavModel::endpoint_streams() const { return fpga(kLockRegister) == 0; }

void TavModel::written(const RegWrite &w) {
  if (w.space == Space::Fpga && w.reg == kIdleRegister && w.value == 1 && fpga(kAmplifierRegister) == 1) {
    const Geometry g = geometry();
    bool build = false;
    {
      std::lock_guard lock(mu_);
      build = !(g == built_);
      built_ = g;
    }
    if (build) {
      // The lead, padded to whole packets, ends with the marker; the frame follows.
      const std::vector<uint8_t> frame = Make(g);
      const size_t lead = (frame.size() + kMarker.size() + kPacket - 1) / kPacket * kPacket;
      set_memory(Layout(lead, frame));
    }
  }
  if ((w.space == Space::Fpga && (w.reg == kOutputWidthRegister || w.reg == kRowsHigh || w.reg == kRowsLow)) ||
      (w.space == Space::Sensor && (w.reg == kFirstLow || w.reg == kFirstHigh))) {
    const Geometry g = geometry();
    bool changed = false;
    {
      std::lock_guard lock(mu_);
      changed = !(g == streamed_);
      streamed_ = g;
    }
    // The window's frame is made when the first period of it begins, then copied: a window
    // the host never reads costs nothing.
    if (changed)
      set_frame(static_cast<uint32_t>(size_t{kWidth} * g.rows * (g.bits / 8)),
                [g, frame = std::make_shared<std::vector<uint8_t>>()](uint8_t *out, uint32_t length, uint64_t) {
                  if (frame->empty()) *frame = Make(g);
                  std::memcpy(out, frame->data(), std::min<size_t>(length, frame->size()));
                });
  }
  Usb3DdrCameraModel::written(w);
}

}  // namespace sim
