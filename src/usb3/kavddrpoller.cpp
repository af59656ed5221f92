// KAVDDRPOLLER: the single frame read by polling the camera's DDR fill counter. What the
// waits and loops end on, and why every count is taken signed, is told in kavddrpoller.h.
#include "usb3/kavddrpoller.h"

#include <libusb.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "core/kavdevice.h"
#include "core/kavlog.h"
#include "core/kavtime.h"
#include "kavrin.h"
#include "transport/kavcam.h"

namespace kavddrpoll {

namespace {

constexpr uint8_t kHead[4] = {0xEE, 0x11, 0xDD, 0x22};
constexpr uint64_t kHeadLen = sizeof kHead;
constexpr uint8_t kImageEndpoint = 0x81;
constexpr int64_t kBigPacket = 16384;
constexpr int64_t kSmallPacket = 2048;

uint64_t BoundedMs(double ms) { return ms > 0 ? static_cast<uint64_t>(std::min(ms, 3.2e10)) : 0; }

}  // namespace

bool EndsWithHead(const uint8_t *data, uint64_t n) {
  return n >= kHeadLen && memcmp(data + n - kHeadLen, kHead, kHeadLen) == 0;
}

uint64_t MoveBehindHead(uint8_t *data, uint64_t n) {
  if (data == nullptr || n < kHeadLen) return n;
  for (uint64_t j = 0; j + kHeadLen <= n; ++j) {
    if (memcmp(data + j, kHead, kHeadLen) != 0) continue;
    // The frame is what follows the marker, up to the end of the data.
    const uint64_t rest = n - j - kHeadLen;
    memmove(data, data + j + kHeadLen, rest);
    return rest;
  }
  return n;
}

KAVDDRPOLLER::KAVDDRPOLLER(KAVGRIVBASE &cam, void *handle, const Row &row)
    : cam_(cam),
      handle_(handle),
      row_(row),
      bound_ms_(kavtime::steady_ms() + BoundedMs(cam.EXPcamtime) + cam.timeOut) {}

void KAVDDRPOLLER::Expect(uint32_t w, uint32_t h, uint32_t pixel_bytes) {
  approx_ = static_cast<int64_t>(uint64_t{w} * h * pixel_bytes / std::max<uint32_t>(row_.unit, 1));
  target_ = approx_ > row_.margin ? approx_ - row_.margin : row_.floor;
  OutputDebugPrintf(4, "%sapproxDDR:%lld approxDDRTarget:%lld", row_.log, static_cast<long long>(approx_),
                    static_cast<long long>(target_));
  cam_.readoutstep = 2;
}

uint32_t KAVDDRPOLLER::ReadCount() {
  count_ = (cam_.*row_.counter)(handle_);
  cam_.ddrbuffercap = count_;
  return count_;
}

void KAVDDRPOLLER::Fail(const char *why) {
  if (failed_) return;
  failed_ = true;
  OutputDebugPrintf(4, "%s%s", row_.log, why);
  KAVRIN_LOG_ERROR(why);
  cam_.SetReadoutFailure(why);
}

bool KAVDDRPOLLER::Ended() {
  if (failed_) return true;
  if (cam_.flagquit) {
    Fail("read-out cancelled");
    return true;
  }
  const uint32_t index = kavrin_handle2index(handle_);
  CameraRef ref = index == KAVRIN_NO_INDEX ? CameraRef{} : kavrin_index2camera(index);
  if (!ref || ref.slot().CameraStatus == CAMERA_LOSE || !ref.still_in_slot()) {
    Fail("camera lost during the read-out");
    return true;
  }
  if (kavtime::steady_ms() > bound_ms_) {
    Fail("read-out timed out");
    return true;
  }
  return false;
}

bool KAVDDRPOLLER::WaitFilled(uint32_t w, uint32_t h, uint32_t pixel_bytes) {
  Expect(w, h, pixel_bytes);
  const uint32_t pause = target_ > row_.slow_above ? row_.slow_ms : row_.fast_ms;
  uint32_t previous = 0;
  ReadCount();
  OutputDebugPrintf(4, "%sddrnum:%u", row_.log, count_);
  // Until the memory holds about the frame, then until two readings agree.
  while (int64_t{count_} < target_ && !Ended()) {
    previous = count_;
    ReadCount();
    OutputDebugPrintf(4, "%sddrnum:%u", row_.log, count_);
    kavtime::sleep_ms(pause);
  }
  while (count_ != previous && !Ended()) {
    previous = count_;
    ReadCount();
    OutputDebugPrintf(4, "%swait stable ddrnum:%u", row_.log, count_);
    kavtime::sleep_ms(pause);
  }
  return !Ended();
}

bool KAVDDRPOLLER::Transfer(uint8_t *packet, int32_t size, uint32_t timeout_ms, int32_t &got) {
  got = 0;
  const uint32_t code = KAVRINLibusbBulkTransfer(handle_, kImageEndpoint, packet, size, &got, timeout_ms);
  // A transfer that timed out still hands over the whole packets that came before: those
  // bytes are the frame's (dropping them would shift the rest of it).
  if (code == 0 || (static_cast<int>(code) == LIBUSB_ERROR_TIMEOUT && got > 0)) {
    failures_ = 0;
    return true;
  }
  OutputDebugPrintf(4, "%sreadusb failure %d", row_.log, static_cast<int>(code));
  if (static_cast<int>(code) == LIBUSB_ERROR_NO_DEVICE) Fail("camera lost during the read-out");
  // The camera keeps a stalled endpoint halted, so that every later packet and frame would
  // stall too: the halt is cleared here, on the reading thread, and the frame, which lost
  // data around the stall, ends with the error.
  if (static_cast<int>(code) == LIBUSB_ERROR_PIPE) {
    ClearStalledEndpoint(handle_, kImageEndpoint, "GetSingleFrame");
    Fail("image endpoint stalled during the read-out");
  }
  if (++failures_ >= row_.max_failures) Fail("bulk transfers keep failing");
  return false;
}

Result KAVDDRPOLLER::ReadPackets(uint8_t *buffer, uint64_t capacity, uint64_t frame_bytes) {
  Result r;
  if (buffer == nullptr) capacity = 0;
  frame_bytes = std::min(frame_bytes, capacity);
  auto packet = std::make_unique<uint8_t[]>(kBigPacket);
  // Stores what arrived behind what is stored; data past the buffer's end refuses the frame.
  auto store = [&](int32_t got) {
    const uint64_t l = static_cast<uint64_t>(std::max(got, 0));
    if (l > capacity - r.bytes) {
      OutputDebugPrintf(4, "%sframe overruns the buffer: %llu + %llu > %llu", row_.log,
                        static_cast<unsigned long long>(r.bytes), static_cast<unsigned long long>(l),
                        static_cast<unsigned long long>(capacity));
      Fail("frame larger than the buffer");
      return;
    }
    if (l > 0) memcpy(buffer + r.bytes, packet.get(), l);
    r.bytes += l;
  };

  int64_t big = int64_t{count_} * row_.unit / kBigPacket - 1;
  OutputDebugPrintf(4, "%sddrnum:%u packets:%lld", row_.log, count_, static_cast<long long>(big));
  if (row_.scale_den > 0) big = big * row_.scale_num / row_.scale_den;
  cam_.readoutstep = 3;
  uint32_t pass = 0;
  while (big > 0 && !Ended()) {
    if (++pass >= row_.recount_every) {
      pass = 0;
      ReadCount();
      OutputDebugPrintf(4, "%sddrnum:%u", row_.log, count_);
    }
    int32_t got = 0;
    if (!Transfer(packet.get(), static_cast<int32_t>(kBigPacket), row_.big_timeout_ms, got)) continue;
    --big;
    const uint64_t l = static_cast<uint64_t>(std::max(got, 0));
    if (l < kHeadLen) continue;
    if (EndsWithHead(packet.get(), l)) {
      const uint64_t head_at = r.bytes + l - 1;
      OutputDebugPrintf(4, "%s+ Head + start_position %llu", row_.log, static_cast<unsigned long long>(head_at));
      r.head = true;
      r.bytes = 0;
      if (head_at <= row_.early_head_last && frame_bytes > 0) memset(buffer, 0, frame_bytes);
      continue;
    }
    store(got);
  }

  OutputDebugPrintf(4, "%sdata remain ddrnum:%u", row_.log, ReadCount());
  OutputDebugPrintf(4, "%soffset:%llu", row_.log, static_cast<unsigned long long>(r.bytes));
  int64_t small = int64_t{ReadCount()} * row_.unit / kSmallPacket;
  OutputDebugPrintf(4, "%sddrnum:%u small packets:%lld", row_.log, count_, static_cast<long long>(small));
  while (small > 0 && !Ended()) {
    int32_t got = 0;
    if (!Transfer(packet.get(), static_cast<int32_t>(kSmallPacket), row_.small_timeout_ms, got)) continue;
    --small;
    store(got);
  }

  OutputDebugPrintf(4, "%sddrnum:%u", row_.log, ReadCount());
  cam_.readoutstep = 4;
  OutputDebugPrintf(4, "%sddrnum:%u", row_.log, ReadCount());
  OutputDebugPrintf(4, "%sframe size:%llu", row_.log, static_cast<unsigned long long>(r.bytes));
  KAVCAM::QBeep(500, 100);
  r.code = failed_ ? KAVRIN_ERROR : KAVRIN_SUCCESS;
  return r;
}

}  // namespace kavddrpoll
