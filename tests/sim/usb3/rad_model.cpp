#include "sim/usb3/rad_model.h"

#include <algorithm>
#include <cstring>

#include "sim/usb3/usb3_frames.h"

namespace sim {

namespace {

constexpr uint8_t kBitsRequest = 0xD1;
constexpr uint16_t kFrameLock = 36;
constexpr uint16_t kIdle = 35;
constexpr uint32_t kWidthLow = 0x319E, kHeightLow = 0x31A2;

uint32_t Word(const Usb3CameraModel &m, uint32_t low) { return m.sensor(0, low) | m.sensor(0, low + 1) << 8; }

uint32_t Fpga32(const Usb3CameraModel &m, uint16_t first) {
  uint32_t v = 0;
  for (uint16_t i = 0; i < 4; ++i) v = v << 8 | (m.fpga(static_cast<uint16_t>(first + i)) & 0xFF);
  return v;
}

}  // namespace

RadCameraModel::RadCameraModel() = default;

uint32_t RadCameraModel::frame_width() const { return Word(*this, kWidthLow); }

uint32_t RadCameraModel::frame_height() const {
  const uint32_t h = Word(*this, kHeightLow);
  return h == 0 ? 0 : h + kOutputExtraRows;
}

uint32_t RadCameraModel::frame_bits() const {
  std::lock_guard lock(mu_);
  return mode_ == 1 ? 16 : 8;
}

std::vector<RadCameraModel::Exposure> RadCameraModel::exposures() const {
  std::lock_guard lock(mu_);
  return exposures_;
}

std::shared_ptr<const std::vector<uint8_t>> RadCameraModel::FrameBytes() {
  // A whole-sensor frame is 13 MB: it is made once per window and depth.
  const uint32_t w = frame_width(), h = frame_height(), bits = frame_bits();
  return frame_.Get({w, h, bits}, [&] { return Usb3FrameBytes(w, h, bits); });
}

void RadCameraModel::set_stream_lead(size_t bytes) {
  {
    std::lock_guard lock(mu_);
    lead_ = bytes;
  }
  Restream();
}

void RadCameraModel::Restream() {
  if (frame_width() == 0 || frame_height() == 0) return;
  const std::shared_ptr<const std::vector<uint8_t>> frame = FrameBytes();
  size_t lead = 0;
  {
    std::lock_guard lock(mu_);
    lead = lead_;
  }
  set_frame(static_cast<uint32_t>(frame->size()), BehindLead(frame, lead));
}

std::optional<Reply> RadCameraModel::vendor(const Setup &setup, std::span<uint8_t> data) {
  if (std::optional<Reply> r = Usb3DdrCameraModel::vendor(setup, data)) return r;
  if (!setup.is_in() && setup.request == kBitsRequest && data.size() == 1) {
    {
      std::lock_guard lock(mu_);
      mode_ = data[0];
    }
    Restream();
  }
  return std::nullopt;  // journaled and applied by the base
}

void RadCameraModel::written(const RegWrite &w) {
  // The window programme ends with the width's high byte: the frame changes there.
  if (w.space == Space::Sensor && w.target == 0 && w.reg == kWidthLow + 1) Restream();
  if (w.space == Space::Fpga && w.reg == kIdle && w.value == 1 && fpga(kFrameLock) == 1) {
    // One exposure into the memory: two frames of the window behind the marker lead.
    const std::shared_ptr<const std::vector<uint8_t>> frame = FrameBytes();
    std::vector<uint8_t> frames;
    frames.reserve(2 * frame->size());
    for (int i = 0; i < 2; ++i) frames.insert(frames.end(), frame->begin(), frame->end());
    set_memory(Layout(kLead, frames));
    const Exposure e{Fpga32(*this, 22), Fpga32(*this, 26), sensor(0, 0x3034) | sensor(0, 0x3035) << 8 | sensor(0, 0x3036) << 16};
    std::lock_guard lock(mu_);
    exposures_.push_back(e);
  }
  Usb3DdrCameraModel::written(w);
}

// With the frame lock off the image endpoint carries the stream and nothing else: the memory
// is written only under the frame lock. While the stream is stopped (between 0xD0 [0] and
// [1], as around every timing batch) a transfer waits for the next period, as on the camera;
// answered from the empty memory instead, it would never answer at all, and the reader's
// transfers, which have no time-out, would hold the endpoint for good.
bool RadCameraModel::endpoint_streams() const { return fpga(kFrameLock) != 1; }

}  // namespace sim
