#include "sim/usb3/gul_model.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "sim/usb3/usb3_frames.h"

namespace sim {

namespace {
constexpr uint16_t kWindowFirst = 0x303C, kWindowLast = 0x3043;
constexpr uint16_t kOutputDepth = 0x3046;
constexpr uint8_t kBitModeRequest = 0xD1;
constexpr uint16_t kIdle = 35;
constexpr uint8_t kStreamRequest = 0xD0;
}  // namespace

GulCameraModel::GulCameraModel(bool cooled, size_t lead) : Usb3CameraModel(0x81), cooled_(cooled), lead_(lead) {}

GulCameraModel::FrameSize GulCameraModel::frame_size() const {
  std::lock_guard lock(mu_);
  return size_;
}

std::optional<Reply> GulCameraModel::vendor(const Setup &setup, std::span<uint8_t> data) {
  // The cooled camera's stream follows its FPGA's idle, not the stream request.
  if (cooled_ && !setup.is_in() && setup.request == kStreamRequest) return Reply::ok(data.size());
  if (cooled_ && !setup.is_in() && setup.request == kBitModeRequest && data.size() == 1) {
    {
      std::lock_guard lock(mu_);
      wide_ = data[0] == 1;
    }
    relayout();
  }
  return std::nullopt;
}

void GulCameraModel::written(const RegWrite &w) {
  if (cooled_ && w.space == Space::Fpga && w.reg == kIdle) {
    if (w.value == 1) {
      stream(StreamModel::kEndless);
    } else {
      halt();
    }
    return;
  }
  if (w.space != Space::Sensor || w.target != 0) return;
  if (!cooled_ && w.reg == kOutputDepth) {
    std::lock_guard lock(mu_);
    wide_ = w.value == 0xF1;
  } else if (w.reg < kWindowFirst || w.reg > kWindowLast) {
    return;
  }
  relayout();
}

void GulCameraModel::relayout() {
  const uint32_t hsize = sensor(0, 0x3042) | sensor(0, 0x3043) << 8;
  const uint32_t vsize = sensor(0, 0x303E) | sensor(0, 0x303F) << 8;
  FrameSize size;
  {
    std::lock_guard lock(mu_);
    if (hsize < 4 || vsize == 0) return;
    const uint32_t xs = hsize - 4;
    size = {xs % 8 == 0 ? xs + 8 : xs + 4, vsize + 13, wide_ ? 16u : 8u};
    if (size == size_) return;
    size_ = size;
  }
  const uint32_t bytes = size.width * size.height * size.bits / 8;
  FrameFill fill = Usb3Frame(size.width, size.height, size.bits);
  // The reader of these cameras takes the frame from the 4th byte of the period up to and
  // including the marker: the lead moves the image back, and its last bytes give way to the
  // marker (beyond every region: the last columns of the last line).
  auto image = std::make_shared<std::vector<uint8_t>>(bytes);
  fill(image->data(), bytes, 0);
  set_frame(bytes, BehindLead(std::move(image), lead_));
}

}  // namespace sim
