/*
 * Turns the host's command blocks into camera state, and that state into the frames the camera
 * sends. vendor() hands each block to take_block(), which updates the fields under mu_ and, once
 * the lock is released, halts the stream, restarts it or starts a memory fill. Both paths get
 * their bytes from frame(), which takes the plain image from the cache and writes the frame
 * number, GPS header and detect code over a copy. A work mode block discards an earlier row window
 * and depth, so it has to come before the blocks that set them.
 */
#include "sim/usb3/nivc_model.h"

#include <libusb.h>

#include <algorithm>
#include <cstring>

namespace sim {

namespace {
constexpr uint8_t kBlockRequest = 0xD1, kChamberRequest = 0xD5;
constexpr uint16_t kGpsStamp = 56, kPackedRaw = 144;
constexpr uint32_t kDetectPos = 256, kDetectOnOff = 257, kDetectCode = 258;
constexpr size_t kGpsAt = 4;

// Reads up to n bytes, most significant first: 10 B6 gives 4278. A block that ends early yields
// the value of the bytes present, 0 if there are none.
uint32_t Be(const std::vector<uint8_t> &b, size_t at, size_t n) {
  uint32_t v = 0;
  for (size_t i = 0; i < n && at + i < b.size(); ++i) v = v << 8 | b[at + i];
  return v;
}
}  // namespace

NivcModel::NivcModel(const Shape &shape) : shape_(shape) {
  set_counter(shape.counter, 2048);
  set_surplus(kTail);
  // mode_ has to be 0 before restream(), because the frame takes the live row count and the 8-bit
  // default from it.
  if (shape.live_at_start) {
    mode_ = 0;
    restream();
  }
}

NivcModel::State NivcModel::state() const {
  std::lock_guard lock(mu_);
  return state_locked();
}

// An explicit row window or depth wins over the mode's default. Before any work mode (0xFF) the
// defaults are those of single frames: single_rows and 16 bits.
NivcModel::State NivcModel::state_locked() const {
  State st;
  st.mode = mode_;
  st.submode = submode_;
  st.width = submode_ == shape_.wide_submode ? shape_.wide_width : shape_.width;
  st.rows = rows_ ? *rows_ : (mode_ == 0 ? shape_.live_rows : shape_.single_rows);
  st.start = start_;
  st.bits = bits_ ? *bits_ : (mode_ == 0 ? 8 : 16);
  st.exposure_us = exposure_;
  st.starts = starts_;
  st.halt_clears = halt_clears_;
  return st;
}

int NivcModel::clear_halt(uint8_t endpoint) {
  {
    std::lock_guard lock(mu_);
    ++halt_clears_;
  }
  return Usb3DdrCameraModel::clear_halt(endpoint);
}

template <class T>
void NivcModel::Put(T &member, T value) {
  std::lock_guard lock(mu_);
  member = std::move(value);
}
void NivcModel::set_frame_number(std::optional<uint32_t> number) { Put(number_, number); }
void NivcModel::set_gps_header(std::vector<uint8_t> header) { Put(gps_, std::move(header)); }
void NivcModel::set_chamber(bool humidity, bool pressure) { Put(chamber_, std::pair{humidity, pressure}); }

std::vector<uint8_t> NivcModel::frame() const {
  // The register files have locks of their own, taken before ours.
  const bool gps = fpga(kGpsStamp) == 1;
  const bool packed = fpga(kPackedRaw) == 1;
  const bool detect = extended(kDetectOnOff) == 1;
  // Widened before the multiplication, so a large register value cannot wrap round to a position
  // inside the frame.
  const uint64_t detect_at = uint64_t{extended(kDetectPos)} * 4;
  const uint8_t code = static_cast<uint8_t>(extended(kDetectCode));
  std::vector<uint8_t> out;
  {
    std::lock_guard lock(mu_);
    // A copy of the cached image, so the stamps below never reach the cache.
    out = frame_locked(packed);
    if (number_)
      for (size_t i = 0; i < 4 && i < out.size(); ++i) out[i] = static_cast<uint8_t>(*number_ >> (8 * (3 - i)));
    if (gps && !gps_.empty() && out.size() > kGpsAt)
      std::copy_n(gps_.begin(), std::min(gps_.size(), out.size() - kGpsAt), out.begin() + kGpsAt);
  }
  // The code is written only if all eight bytes fit. Code 0x10 gives 13 12 11 10 17 16 15 14.
  if (detect && detect_at + 8 <= out.size()) {
    for (size_t i = 0; i < 4; ++i) {
      out[detect_at + i] = static_cast<uint8_t>(code + 3 - i);
      out[detect_at + 4 + i] = static_cast<uint8_t>(code + 7 - i);
    }
  }
  return out;
}

std::vector<uint8_t> NivcModel::frame_locked(bool packed) const {
  State st = state_locked();
  // Packing shortens the row, 9600 columns to 7200 words, and so gives packed frames a cache key
  // of their own. The window's first row is not in the key because the samples do not depend on
  // it.
  if (packed && st.mode == 0 && st.submode == shape_.packed_submode && st.bits == 16)
    st.width = st.width / 4 * 3;
  return *cache_.Get({st.width, st.rows, st.bits}, [&] {
    std::vector<uint8_t> bytes = Usb3FrameBytes(st.width, st.rows, st.bits);
    if (shape_.lsb_first && st.bits == 16)
      for (size_t i = 0; i + 1 < bytes.size(); i += 2) std::swap(bytes[i], bytes[i + 1]);
    return bytes;
  });
}

std::optional<Reply> NivcModel::vendor(const Setup &setup, std::span<uint8_t> data) {
  const bool chamber = setup.index == 1 || setup.index == 2 || setup.index == 7 || setup.index == 8;
  if (setup.is_in() && setup.request == kChamberRequest && chamber) {
    std::fill(data.begin(), data.end(), 0);
    std::lock_guard lock(mu_);
    const uint8_t value = setup.index == 2   ? chamber_.first
                          : setup.index == 7 ? chamber_.second
                          : setup.index == 1 ? 0x12
                                             : 0x34;  // index 8
    if (!data.empty()) data[0] = value;
    return Reply::ok(data.size());
  }
  // The block takes effect here first, then the base class handles the same request and supplies
  // the reply.
  if (!setup.is_in() && setup.request == kBlockRequest) take_block({data.begin(), data.end()});
  return Usb3DdrCameraModel::vendor(setup, data);
}

// The switch only records what has to follow. halt(), restream() and the fill run after the lock
// is released, since frame() locks mu_ itself and a std::mutex cannot be locked twice by one
// thread.
void NivcModel::take_block(const std::vector<uint8_t> &b) {
  if (b.empty()) return;
  bool restart_stream = false, halt_stream = false, start = false;
  uint32_t exposure = 0;
  {
    std::lock_guard lock(mu_);
    switch (b[0]) {
      case 0xA0:
        mode_ = b.size() > 1 ? b[1] : 0;
        submode_ = b.size() > 6 ? b[6] : 0;
        bits_.reset();
        rows_.reset();
        restart_stream = mode_ == 0;
        halt_stream = mode_ != 0;
        break;
      case 0xA2:
        rows_ = Be(b, 6, 2);
        start_ = static_cast<uint16_t>(Be(b, 8, 2));
        restart_stream = mode_ == 0;
        break;
      case 0xA3: exposure_ = Be(b, 1, 4); break;
      case 0xA6:
        ++starts_;
        if (shape_.live_at_start && mode_ != 1) {
          // No work mode comes: the exposure start is the camera's switch to single frames.
          mode_ = 1;
          halt_stream = true;
        }
        // In any other mode the block is counted in starts_ but exposes nothing.
        start = mode_ == 1;
        exposure = exposure_;
        break;
      case 0xA7:
        bits_ = b.size() > 1 && b[1] == 0 ? 8 : 16;
        restart_stream = mode_ == 0;
        break;
      default: break;
    }
  }
  if (halt_stream) halt();
  if (restart_stream) restream();
  if (start) {
    // The frame is fixed when the exposure starts, so later blocks do not alter it. The fill is
    // due one exposure later: at clock 1000000 with 20000 us, at 1020000.
    set_memory(Layout(kLead, frame()));
    start_fill(now_us() + exposure);
  }
}

void NivcModel::restream() {
  auto bytes = std::make_shared<const std::vector<uint8_t>>(frame());
  set_frame(static_cast<uint32_t>(bytes->size()), BehindLead(bytes, shape_.stream_lead));
  stream(kEndless);
}

bool NivcModel::endpoint_streams() const { return state().mode == 0; }

void NivcModel::written(const RegWrite &w) {
  // The memory fills at an exposure start, not at the idle's release.
  if (w.space == Space::Fpga && w.reg == kIdleRegister) return;
  Usb3DdrCameraModel::written(w);
  // The packing switch changes the stream's frames.
  if (w.space == Space::Fpga && w.reg == kPackedRaw && shape_.packed_submode != 0xFF && state().mode == 0)
    restream();
}

}  // namespace sim
