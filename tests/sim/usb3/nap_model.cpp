#include "sim/usb3/nap_model.h"

#include <algorithm>
#include <cstring>

#include "sim/usb3/usb3_frames.h"

namespace sim {

namespace {

constexpr uint16_t kOutputWidth = 2, kFrameLock = 36, kIdle = 35;
constexpr uint16_t kVmax = 22, kHmax = 26, kSleepFrames = 56;

uint32_t Fpga32(const Usb3CameraModel &m, uint16_t first) {
  uint32_t v = 0;
  for (uint16_t i = 0; i < 4; ++i) v = v << 8 | (m.fpga(static_cast<uint16_t>(first + i)) & 0xFF);
  return v;
}

}  // namespace

NapModel::NapModel(const Geometry &layout) : layout_(layout) {
  // The camera goes on writing behind the exposure's frame: a read-out that keeps its last
  // 16 KiB packet back for the 2 KiB cycle still finds whole counts there.
  set_surplus(kSurplus);
}

uint32_t NapModel::Word(uint32_t low) const {
  return sensor(layout_.sensor_target, low) | sensor(layout_.sensor_target, low + 1) << 8;
}

uint32_t NapModel::frame_height() const { return Word(layout_.crop_size_reg) + layout_.extra_rows; }

uint32_t NapModel::frame_bits() const {
  return layout_.eight_bit_output && fpga(kOutputWidth) == 0 ? 8 : 16;
}

std::vector<NapModel::Exposure> NapModel::exposures() const {
  std::lock_guard lock(mu_);
  return exposures_;
}

std::vector<RegWrite> NapModel::sensor_writes() const {
  std::vector<RegWrite> out;
  for (const RegWrite &w : writes())
    if (w.space == Space::Sensor && w.target == layout_.sensor_target) out.push_back(w);
  return out;
}

std::shared_ptr<const std::vector<uint8_t>> NapModel::FrameBytes() {
  // A whole frame is tens of MB: it is made once per window and depth.
  const uint32_t h = frame_height(), bits = frame_bits(), start = Word(layout_.crop_start_reg);
  return frame_.Get({h, bits, start}, [&] {
    const uint32_t w = layout_.out_w;
    std::vector<uint8_t> frame(size_t{w} * h * bits / 8);
    uint8_t *p = frame.data();
    for (uint32_t i = 0; i < h; ++i) {
      for (uint32_t j = 0; j < w; ++j) {
        const uint16_t s = Sample(start + i - layout_.row_lead, j - layout_.col_lead);
        *p++ = static_cast<uint8_t>(s >> 8);
        if (bits == 16) *p++ = static_cast<uint8_t>(s);
      }
    }
    return frame;
  });
}

void NapModel::set_stream_lead(size_t bytes) {
  {
    std::lock_guard lock(mu_);
    lead_ = bytes;
  }
  Restream();
}

void NapModel::Restream() {
  if (frame_height() == 0) return;
  const std::shared_ptr<const std::vector<uint8_t>> frame = FrameBytes();
  size_t lead = 0;
  {
    std::lock_guard lock(mu_);
    lead = std::min(lead_, frame->size());
  }
  set_frame(static_cast<uint32_t>(frame->size()), BehindLead(frame, lead));
}

void NapModel::written(const RegWrite &w) {
  // The frame follows the window and depth in force at each idle release: it is made then,
  // and only when they changed.
  if (w.space == Space::Fpga && w.reg == kIdle && w.value == 1) {
    if (fpga(kFrameLock) == 1) {
      set_memory(Layout(kLead, *FrameBytes()));
      const Exposure e{Fpga32(*this, kVmax), Fpga32(*this, kHmax),
                       sensor(layout_.sensor_target, layout_.shr_reg) |
                           sensor(layout_.sensor_target, layout_.shr_reg + 1u) << 8,
                       uint32_t(fpga(kSleepFrames) & 0xFF) << 8 | (fpga(kSleepFrames + 1) & 0xFF)};
      std::lock_guard lock(mu_);
      exposures_.push_back(e);
    } else {
      Restream();
      stream(kEndless);
    }
  }
  Usb3DdrCameraModel::written(w);
}

bool NapModel::endpoint_streams() const { return fpga(kFrameLock) != 1; }

}  // namespace sim
