/*
 * Turns the register writes of the host into either a single-frame memory or an endless live
 * stream. The written hook gathers the crop geometry from FPGA and sensor registers, and an idle
 * release then decides by the crop rows which of the two to set up. The geometry and the live flag
 * are shared under geometry_mu_, because endpoint_streams and live_streaming read the flag too.
 * The remaining methods let tests look at what was written.
 */
#include "sim/usb3/lod_model.h"

#include <utility>

#include "sim/usb3/usb3_frames.h"

namespace sim {

namespace {
constexpr uint32_t kPacket = 16384;
constexpr size_t kUnit = 2048;
constexpr uint16_t kCropRowsHigh = 45, kCropRowsLow = 46;
constexpr uint16_t kCropStartLow = 8, kCropStartHigh = 9;
constexpr uint16_t kTableFirst = 160;

// The memory of a single frame: the lead block ending in the marker, then the whole output
// as the camera sends it, in whole units of 2 KiB.
std::vector<uint8_t> SingleFrameMemory() {
  std::vector<uint8_t> m = Usb3DdrCameraModel::Layout(kPacket, {});
  const size_t lead = m.size(), frame = size_t{LodModel::kWidth} * LodModel::kHeight * 2;
  // Rounded up to whole units: with a lead of 16384 bytes, the 73348800 frame bytes end 320 bytes
  // short of a unit, and those stay zero.
  m.resize((lead + frame + kUnit - 1) / kUnit * kUnit);
  // Taken after the resize, which may move the buffer.
  uint8_t *at = m.data() + lead;
  for (uint32_t i = 0; i < LodModel::kHeight; ++i) {
    for (uint32_t j = 0; j < LodModel::kWidth; ++j) {
      const uint16_t s = Usb3Sample(i, j);
      *at++ = static_cast<uint8_t>(s >> 8);
      *at++ = static_cast<uint8_t>(s);
    }
  }
  return m;
}

}  // namespace

LodModel::LodModel() = default;

std::vector<RegWrite> LodModel::sensor_writes() const {
  std::vector<RegWrite> out;
  for (const RegWrite &w : writes())
    if (w.space == Space::Sensor && w.target == kSensorTarget) out.push_back(w);
  return out;
}

// Low byte first: 0x34 at `low` and 0x12 behind it give 0x1234.
uint32_t LodModel::sensor16(uint16_t low) const {
  return sensor(kSensorTarget, low) | sensor(kSensorTarget, low + 1u) << 8;
}

std::pair<uint16_t, uint16_t> LodModel::table_entry(uint32_t k) const {
  return {fpga(static_cast<uint16_t>(kTableFirst + 2 * k)), fpga(static_cast<uint16_t>(kTableFirst + 2 * k + 1))};
}

bool LodModel::live_streaming() const {
  std::lock_guard lock(geometry_mu_);
  return live_;
}

bool LodModel::endpoint_streams() const { return live_streaming(); }

// Decides under the lock but acts after releasing it: endpoint_streams takes the same
// non-recursive mutex, so a base call that asked it with the lock held would deadlock.
void LodModel::written(const RegWrite &w) {
  bool build_single = false, start_live = false;
  uint32_t rows = 0, start = 0;
  {
    std::lock_guard lock(geometry_mu_);
    // Each register replaces its own half, so the two may come in either order: 19 here and 112 in
    // the low one give 4976.
    if (w.space == Space::Fpga && w.reg == kCropRowsHigh) crop_rows_ = (crop_rows_ & 0xFF) | w.value << 8;
    if (w.space == Space::Fpga && w.reg == kCropRowsLow) crop_rows_ = (crop_rows_ & 0xFF00) | (w.value & 0xFF);
    if (w.space == Space::Sensor && w.target == kSensorTarget && w.reg == kCropStartLow)
      crop_start_ = (crop_start_ & 0xFF00) | (w.value & 0xFF);
    if (w.space == Space::Sensor && w.target == kSensorTarget && w.reg == kCropStartHigh)
      crop_start_ = (crop_start_ & 0xFF) | (w.value & 0xFF) << 8;
    if (w.space == Space::Fpga && w.reg == kIdleRegister && w.value == 1) {
      if (crop_rows_ == kWholeCropRows) {
        live_ = false;
        // The single frame depends on no register, so it is built at the first such release only.
        build_single = !single_built_;
        // A release with unchanged geometry lets the running stream go on; zero crop rows, the
        // state before any write, start nothing.
        single_built_ = true;
      } else if (crop_rows_ != 0 && (!live_ || live_rows_ != crop_rows_ || live_start_ != crop_start_)) {
        live_ = true;
        live_rows_ = rows = crop_rows_;
        live_start_ = start = crop_start_;
        start_live = true;
      }
    }
  }
  if (build_single) set_memory(SingleFrameMemory());
  if (start_live) {
    // rows and start are captured by value, so later crop writes do not alter running frames
    // before the next idle release.
    set_frame(kWidth * rows * 2, [rows, start](uint8_t *frame, uint32_t length, uint64_t) {
      size_t at = 0;
      for (uint32_t i = 0; i < rows; ++i) {
        for (uint32_t j = 0; j < kWidth && at + 1 < length; ++j) {
          // Unsigned arithmetic: samples in the margins wrap to huge coordinates when they lie
          // before row or column 0. With start 100, raw (48, 4) shows sensor (100, 0).
          const uint16_t s = Usb3Sample(start + i - kTopMargin, j - kLeftMargin);
          frame[at++] = static_cast<uint8_t>(s >> 8);
          frame[at++] = static_cast<uint8_t>(s);
        }
      }
    });
    stream(kEndless);
  }
  Usb3DdrCameraModel::written(w);
}

}  // namespace sim
