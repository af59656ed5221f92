/*
 * Builds the bytes of simulated frames and GPS windows and wraps frames in fill functions that
 * write one period into a given buffer. Making a frame is kept apart from sending it: the bytes
 * are captured in the fill, made at its first call, or held by FrameCache, and later periods only
 * copy them. Whatever part of a period the frame does not cover is set to zero.
 */
#include "sim/usb3/usb3_frames.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <utility>

namespace sim {

namespace {

// Writes the low bytes of the value, most significant first: 0x123456 in 3 bytes gives 12 34 56.
// There is no bounds check, so at + bytes must lie within out.
void Put(std::vector<uint8_t> &out, size_t at, uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out[at + i] = static_cast<uint8_t>(value >> (8 * (bytes - 1 - i)));
}

}  // namespace

std::vector<uint8_t> Usb3FrameBytes(uint32_t width, uint32_t height, uint32_t bits) {
  std::vector<uint8_t> frame(size_t{width} * height * (bits / 8));
  for (uint32_t r = 0; r < height; ++r) {
    for (uint32_t c = 0; c < width; ++c) {
      const size_t i = size_t{r} * width + c;
      if (bits == 16) {
        const uint16_t s = Usb3Sample(r, c);
        frame[2 * i] = static_cast<uint8_t>(s >> 8);
        frame[2 * i + 1] = static_cast<uint8_t>(s);
      } else {
        frame[i] = Usb3Sample8(r, c);
      }
    }
  }
  return frame;
}

StreamModel::FrameFill Usb3Frame(uint32_t width, uint32_t height, uint32_t bits, std::vector<uint8_t> head) {
  // The frame is the same every period: made once, copied after.
  std::vector<uint8_t> frame = Usb3FrameBytes(width, height, bits);
  std::copy_n(head.begin(), std::min(head.size(), frame.size()), frame.begin());
  return [frame = std::move(frame)](uint8_t *out, uint32_t length, uint64_t) {
    std::memcpy(out, frame.data(), std::min<size_t>(length, frame.size()));
    if (length > frame.size()) std::memset(out + frame.size(), 0, length - frame.size());
  };
}

FrameCache::Frame FrameCache::Get(const Key &key, const std::function<std::vector<uint8_t>()> &make) {
  std::lock_guard lock(mu_);
  // One frame is kept, so alternating keys make it anew each time. make() runs with mu_ held:
  // other callers wait, and it must not call Get() on the same cache. Frames handed out earlier
  // stay valid through their shared pointer.
  if (!frame_ || key_ != key) {
    frame_ = std::make_shared<const std::vector<uint8_t>>(make());
    key_ = key;
  }
  return frame_;
}

void PutBehindLead(uint8_t *out, uint32_t n, const std::vector<uint8_t> &frame, size_t lead) {
  const size_t zeros = std::min<size_t>(lead, n);
  // The three parts add up to n: with n = 10, a lead of 4 and a 20-byte frame, 4 zeros and 6 frame
  // bytes are written. A lead beyond n leaves only zeros.
  const size_t copied = std::min(n - zeros, frame.size());
  std::memset(out, 0, zeros);
  std::memcpy(out + zeros, frame.data(), copied);
  std::memset(out + zeros + copied, 0, n - zeros - copied);
}

StreamModel::FrameFill BehindLead(std::shared_ptr<const std::vector<uint8_t>> frame, size_t lead) {
  return [frame = std::move(frame), lead](uint8_t *out, uint32_t n, uint64_t) { PutBehindLead(out, n, *frame, lead); };
}

StreamModel::FrameFill BehindLead(std::function<std::vector<uint8_t>()> make, size_t lead) {
  // Made by the first period's fill, on the thread that streams it.
  auto cache = std::make_shared<std::pair<std::once_flag, std::vector<uint8_t>>>();
  // A once_flag cannot be copied, so it sits behind a shared pointer, and copies of this fill
  // share one frame.
  return [cache, make = std::move(make), lead](uint8_t *out, uint32_t n, uint64_t) {
    std::call_once(cache->first, [&] { cache->second = make(); });
    PutBehindLead(out, n, cache->second, lead);
  };
}

std::vector<uint8_t> GpsHeaderBytes(const GPSHeaderFields &g) {
  std::vector<uint8_t> h(44);
  Put(h, 0, g.seqNumber, 4);
  h[4] = g.tempNumber;
  Put(h, 5, g.width, 2);
  Put(h, 7, g.height, 2);
  Put(h, 9, g.latitude, 4);
  Put(h, 13, g.longitude, 4);
  h[17] = g.start_flag;
  Put(h, 18, g.start_sec, 4);
  Put(h, 22, g.start_us, 3);
  h[25] = g.end_flag;
  Put(h, 26, g.end_sec, 4);
  Put(h, 30, g.end_us, 3);
  h[33] = g.now_flag;
  Put(h, 34, g.now_sec, 4);
  Put(h, 38, g.now_us, 3);
  Put(h, 41, g.mac_clock, 3);
  return h;
}

std::vector<uint8_t> GpsWindow(const GPSHeaderFields &gps, size_t length, size_t position, const std::string &text,
                               int64_t told) {
  std::vector<uint8_t> w(length);
  const std::vector<uint8_t> h = GpsHeaderBytes(gps);
  std::copy_n(h.begin(), std::min(h.size(), w.size()), w.begin());
  // The marker and the length need 8 bytes: in a 64-byte window position 56 still fits, with no
  // room for text, and 57 gives the header alone. A position below 44 overwrites header bytes.
  if (position == 0 || position + 8 > length) return w;
  const uint8_t marker[4] = {0x11, 0x22, 0x33, 0x66};
  std::memcpy(&w[position], marker, 4);
  // The stated length may differ from the text: with told = 100 and a 3-character text, the field
  // says 100 and 3 characters follow.
  Put(w, position + 4, static_cast<uint32_t>(told < 0 ? text.size() : told), 4);
  std::copy_n(text.begin(), std::min(text.size(), length - position - 8), w.begin() + position + 8);
  return w;
}

}  // namespace sim
