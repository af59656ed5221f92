#include "sim/usb3/kem_model.h"

#include <algorithm>
#include <cstring>

#include <libusb.h>

#include "sim/usb3/usb3_frames.h"

namespace sim {

namespace {
constexpr uint16_t kSensorTarget = 0x81;
constexpr uint8_t kImageEndpoint = 0x81;
constexpr uint32_t kMarginLow = 113;
constexpr uint16_t kOutputWidth = 2, kIdle = 35, kFrameLock = 36;
constexpr size_t kPacket = 16384;
constexpr size_t kDiscardCount = 21000;
constexpr uint32_t kTwoFrameUnit = 2048;
}  // namespace

KemModel::KemModel(uint32_t counter_unit) : unit_(counter_unit) {
  set_counter(DdrCounter::Morsk, counter_unit);
  // What the camera writes behind the frame: the read-out's last packets, which keep one
  // counter unit back, still take all of the frame.
  set_surplus(2 * kPacket);
}

uint32_t KemModel::frame_rows() const {
  const uint32_t margin = sensor(kSensorTarget, kMarginLow) | sensor(kSensorTarget, kMarginLow + 1) << 8;
  return 2 * margin < kSingleRows ? kSingleRows - 2 * margin : 1;
}

uint32_t KemModel::frame_bits() const { return fpga(kOutputWidth) == 0 ? 8 : 16; }

std::vector<RegWrite> KemModel::sensor_writes() const {
  std::vector<RegWrite> out;
  for (const RegWrite &w : writes())
    if (w.space == Space::Sensor && w.target == kSensorTarget) out.push_back(w);
  return out;
}

std::shared_ptr<const std::vector<uint8_t>> KemModel::FrameBytes() {
  // A whole chip output is 42 MB at 16 bits: it is made once per window and depth.
  const uint32_t rows = frame_rows(), bits = frame_bits();
  return frame_.Get({rows, bits, 0}, [&] { return Usb3FrameBytes(kWidth, rows, bits); });
}

void KemModel::written(const RegWrite &w) {
  if (w.space == Space::Fpga && w.reg == kIdle) {
    if (w.value == 1 && fpga(kFrameLock) == 1) {
      halt();
      const std::pair<uint32_t, uint32_t> key{frame_rows(), frame_bits()};
      bool build = false;
      {
        std::lock_guard lock(mu_);
        build = memory_key_ != key;
        memory_key_ = key;
      }
      if (build) {
        const std::shared_ptr<const std::vector<uint8_t>> frame = FrameBytes();
        const size_t discard = kDiscardCount * unit_;
        size_t first = unit_ == kTwoFrameUnit ? frame->size() : kPacket;
        if (discard > frame->size()) first = std::max(first, discard - frame->size());
        set_memory(Layout((first + kMarker.size() + kPacket - 1) / kPacket * kPacket, *frame));
      }
    } else if (w.value == 1) {
      const std::shared_ptr<const std::vector<uint8_t>> frame = FrameBytes();
      set_frame(static_cast<uint32_t>(frame->size()), BehindLead(frame, kStreamLead));
      stream(kEndless);
    } else {
      halt();
    }
  }
  Usb3DdrCameraModel::written(w);
}

Reply KemModel::in(uint8_t endpoint, std::span<uint8_t> buffer, Pipe pipe) {
  const Reply r = Usb3DdrCameraModel::in(endpoint, buffer, pipe);
  if (endpoint == kImageEndpoint && r.status == LIBUSB_ERROR_TIMEOUT && endpoint_streams()) return Reply::pending();
  return r;
}

// With the lock off the endpoint carries the stream, also while it is halted: a read then
// waits for the next period instead of finding an empty memory.
bool KemModel::endpoint_streams() const { return fpga(kFrameLock) != 1; }

}  // namespace sim
