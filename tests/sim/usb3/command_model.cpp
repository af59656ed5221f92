/*
 * Decodes the host's command blocks into a mode, depth and row window, and turns those into the
 * bytes of a frame. vendor() stores each setting under mu_, then either renews the live stream
 * through restream() or, for an exposure, fills the frame memory. Both paths take a Window
 * snapshot and fetch its bytes from bytes_of(), which calls lay_out() when the cache has no match.
 * The stamp has its own lock, stamp_mu_, which may be taken while mu_ is held but not the other
 * way round.
 */
#include "sim/usb3/command_model.h"

#include <algorithm>

#include "sim/device/pixels.h"

namespace sim {

namespace {

constexpr uint8_t kCommand = 0xD1, kFirmware = 0xC2;
constexpr uint8_t kWorkMode = 0xA0, kRowWindow = 0xA2, kExposureStart = 0xA6, kDepth = 0xA7;
constexpr uint8_t kBinnedSubMode = 4;
constexpr uint16_t kVersionAddress = 200;
constexpr uint32_t kDdrUnit = 2048;
constexpr size_t kTail = 2 * 16384;  // what the camera writes behind a frame

// Reads two bytes most significant first, so 0x04 0x42 gives 1090. A block too short to hold both
// bytes gives 0.
uint16_t Be16(std::span<const uint8_t> d, size_t at) {
  return static_cast<uint16_t>(d.size() > at + 1 ? d[at] << 8 | d[at + 1] : 0);
}

}  // namespace

CommandModel::CommandModel(Shape shape) : Usb3DdrCameraModel(shape.endpoint), shape_(shape) {
  set_counter(shape.counter, kDdrUnit);
  // The read-out keeps one 16 KiB packet back: the tail lets it take the whole frame.
  set_surplus(kTail);
  for (uint16_t i = 0; i < 4; ++i) set_fpga_read(static_cast<uint16_t>(kVersionAddress + i), {kVersion[i]});
  reply(kFirmware, {24, 5, 17, 0, 1, 2});
}

CommandModel::Window CommandModel::window() const {
  // Before any work mode block mode_ is -1, which counts as not live here.
  const bool live = mode_ == 0;
  uint32_t width = binned_ && shape_.binned_width != 0 ? shape_.binned_width : shape_.width;
  // The HDR width is applied last, so it wins when the binned flag is set too.
  if (hdr_ && shape_.hdr_width != 0) width = shape_.hdr_width;
  const uint32_t variant = layout_variant();
  if (!windowed_ || (!live && shape_.whole_single)) return {0, shape_.height, bits_, width, variant};
  // With y start 100 and y size 400 this gives 200 rows from sensor row 50. extra_rows is not
  // added on this path.
  if (live && shape_.live_halves) return {ystart_ / 2, ysize_ / 2, bits_, width, variant};
  return {ystart_, ysize_ + shape_.extra_rows, bits_, width, variant};
}

uint32_t CommandModel::first_row() const {
  std::lock_guard lock(mu_);
  return window().first;
}

uint32_t CommandModel::frame_rows() const {
  std::lock_guard lock(mu_);
  return window().rows;
}

uint32_t CommandModel::frame_bits() const {
  std::lock_guard lock(mu_);
  return bits_;
}

uint32_t CommandModel::frame_width() const {
  std::lock_guard lock(mu_);
  return window().width;
}

int CommandModel::work_mode() const {
  std::lock_guard lock(mu_);
  return mode_;
}

bool CommandModel::endpoint_streams() const {
  std::lock_guard lock(mu_);
  return mode_ == 0;
}

int CommandModel::exposures() const {
  std::lock_guard lock(mu_);
  return exposures_;
}

std::vector<uint8_t> CommandModel::PlainRows(const Window &w) const {
  const size_t bytes = w.bits / 8;
  std::vector<uint8_t> out(size_t{w.width} * w.rows * bytes);
  uint8_t *p = out.data();
  for (uint32_t r = 0; r < w.rows; ++r) {
    for (uint32_t c = 0; c < w.width; ++c) {
      if (bytes == 2) {
        // Rows are numbered on the sensor, not in the window: with first 50, the frame's top row
        // carries the samples of row 50.
        const uint16_t s = Pixel16(w.first + r, c);
        *p++ = static_cast<uint8_t>(s >> 8);
        *p++ = static_cast<uint8_t>(s);
      } else {
        *p++ = Pixel8(w.first + r, c);
      }
    }
  }
  return out;
}

std::vector<uint8_t> CommandModel::lay_out(const Window &w) const { return PlainRows(w); }

// The key must hold everything lay_out() depends on, or a stale frame would be served. First row
// 100 and 1000 rows pack to 100 + 1000 * 65536 = 65536100. Whatever else a family's layout reads
// has to show in the variant.
std::shared_ptr<const std::vector<uint8_t>> CommandModel::bytes_of(const Window &w) const {
  // Rows and their first row fit 16 bits each (the row window's fields), the depth 8 bits.
  return cache_.Get({w.first | w.rows << 16, w.bits | w.width << 8, w.variant}, [&] { return lay_out(w); });
}

std::vector<uint8_t> CommandModel::frame() const {
  Window w;
  {
    std::lock_guard lock(mu_);
    // Only the snapshot needs mu_. The lock is released before lay_out() runs, so an override may
    // call the public getters, which lock mu_ themselves.
    w = window();
  }
  return *bytes_of(w);
}

void CommandModel::restream() {
  Window w;
  bool live = false;
  {
    std::lock_guard lock(mu_);
    w = window();
    live = mode_ == 0;
  }
  // Single-frame mode, and the state before any work mode block, leave the endpoint without a
  // stream.
  if (!live) {
    halt();
    return;
  }
  // The callback holds a share of these bytes, so they outlive a cache entry replaced by a later
  // window.
  const std::shared_ptr<const std::vector<uint8_t>> f = bytes_of(w);
  set_frame(static_cast<uint32_t>(f->size()), [f](uint8_t *out, uint32_t n, uint64_t) {
    std::copy(f->begin(), f->begin() + std::min<size_t>(n, f->size()), out);
  });
  stream(kEndless);
}

std::optional<Reply> CommandModel::vendor(const Setup &setup, std::span<uint8_t> data) {
  if (setup.request == kCommand && !setup.is_in() && !data.empty()) {
    bool restart = false, expose = false;
    {
      std::lock_guard lock(mu_);
      switch (data[0]) {
        case kWorkMode:
          // Where the mode byte also carries HDR, 3 means single and 2 falls through to live.
          // Elsewhere anything but 1 is live.
          mode_ = data.size() > 1 && (data[1] == 1 || (shape_.mode_byte_hdr && data[1] == 3)) ? 1 : 0;
          // The work mode resets the depth, so a depth block has to come after it to have an
          // effect.
          bits_ = mode_ == 1 ? 16 : 8;
          binned_ = data.size() > 6 && data[6] == kBinnedSubMode;
          hdr_ = (data.size() > 6 && data[6] == shape_.hdr_submode) ||
                 (shape_.mode_byte_hdr && data.size() > 1 && data[1] >= 2);
          restart = true;
          break;
        case kRowWindow:
          // This replaces the binned flag the work mode set: a window block whose mode byte is not
          // 1 turns binning off again.
          binned_ = data.size() > 1 && data[1] == 1;
          ysize_ = Be16(data, 6);
          ystart_ = Be16(data, 8);
          windowed_ = true;
          // A new window changes a running stream at once. In single-frame mode it is only stored,
          // and the next exposure picks it up.
          restart = mode_ == 0;
          break;
        case kDepth:
          bits_ = data.size() > 1 && data[1] == 1 ? 16 : 8;
          restart = mode_ == 0;
          break;
        case kExposureStart:
          ++exposures_;
          expose = true;
          break;
        default: break;
      }
    }
    // restream() locks mu_ itself, so it has to wait until the block above has released it.
    if (restart) restream();
    if (expose) {
      Window w;
      {
        std::lock_guard lock(mu_);
        w = window();
      }
      // The memory must hold the frame before the register write below starts the fill. That write
      // names the base class explicitly, so a family's override of written() does not see it.
      set_memory(Layout(kLead, *bytes_of(w)));
      // The FPGA writes the exposed frame into its memory from now on.
      Usb3DdrCameraModel::written(Fpga(kIdleRegister, 1));
    }
  }
  return Usb3DdrCameraModel::vendor(setup, data);
}

void CommandModel::set_status_page(uint16_t index, std::vector<uint8_t> bytes) {
  constexpr size_t kPageBytes = 64;
  // A page longer than 64 bytes is cut, a shorter one padded with zeros.
  bytes.resize(kPageBytes, 0);
  reply(0xD5, std::move(bytes), index);
}

void CommandModel::set_debug(std::vector<uint8_t> bytes) {
  constexpr uint8_t kDebug = 0xD3;
  constexpr size_t kDebugBytes = 64;
  bytes.resize(kDebugBytes, 0);
  reply(kDebug, std::move(bytes));
}

uint16_t CommandModel::Sample(uint32_t row, uint32_t column, uint32_t bits) {
  return bits == 8 ? Pixel8(row, column) : Pixel16(row, column);
}

void CommandModel::set_stamp(std::vector<uint8_t> block) {
  {
    std::lock_guard lock(stamp_mu_);
    stamp_ = std::move(block);
    // The new generation changes stamp_variant(), so a frame cached with the previous block is not
    // reused for the same window.
    ++stamp_generation_;
  }
  // Called after stamp_mu_ is released, because a family's layout_variant() may lock it again
  // through stamp_variant().
  restream();
}

void CommandModel::put_stamp(std::vector<uint8_t> &frame, uint16_t reg) const {
  constexpr size_t kStampAt = 4;
  // A stamp that does not fit is left out whole, not cut: a 60-byte block needs a frame of at
  // least 64 bytes.
  std::lock_guard lock(stamp_mu_);
  if (fpga(reg) == 1 && frame.size() >= kStampAt + stamp_.size())
    std::copy(stamp_.begin(), stamp_.end(), frame.begin() + kStampAt);
}

uint32_t CommandModel::stamp_variant(uint16_t reg) const {
  std::lock_guard lock(stamp_mu_);
  // Bit 0 tells whether a stamp is written, the bits above count the blocks set. After three
  // blocks with the register at 1 this is 1 | 3 << 1 = 7.
  return (fpga(reg) == 1 && !stamp_.empty() ? 1u : 0u) | stamp_generation_ << 1;
}

std::optional<Reply> CommandModel::SecondVersion(const Setup &setup, std::span<uint8_t> data,
                                                 const uint8_t (&version)[4]) {
  constexpr uint8_t kFpgaRead = 0xBC;
  constexpr uint16_t kVersionAddress = 200;
  // An empty result lets the caller go on to its other answers. Address 202 gives version[2].
  if (!setup.is_in() || setup.request != kFpgaRead || setup.value != 1 || setup.index < kVersionAddress ||
      setup.index >= kVersionAddress + 4 || data.empty())
    return std::nullopt;
  data[0] = version[setup.index - kVersionAddress];
  return Reply::ok(1);
}

}  // namespace sim
