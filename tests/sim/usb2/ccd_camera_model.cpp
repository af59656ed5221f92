/*
 * Builds the byte stream of a CCD frame from the register block last received, and plays the
 * filter wheel and cooler status beside it. A start command picks one of the frame builders and
 * queues its bytes on the image endpoint. Wheel orders and queries arrive as vendor requests; a
 * query leaves its answer in wheel_reply_, which the next status read takes in place of the cooler
 * reading.
 */
#include "sim/usb2/ccd_camera_model.h"

#include <libusb.h>

#include <algorithm>
#include <cstring>

#include "sim/device/locked.h"

namespace sim {

namespace {

constexpr uint8_t kVendorOut = 0x40;
constexpr uint8_t kFilterWheel = 0xC1;
constexpr uint8_t kWheelOrder = 0x5A;
constexpr size_t kWheelReply = 64;
constexpr size_t kStatusReply = 6;  // the shortest status reply
constexpr size_t kLongestReply = 64;

}  // namespace

std::vector<uint8_t> CcdCameraModel::Frame(const CcdBlock &block, Layout layout) {
  // put() writes without a bounds check, so frame_bytes() has to cover the leading padding samples
  // and all the lines; what they leave over stays zero.
  std::vector<uint8_t> out(block.frame_bytes(), 0);
  uint8_t *p = out.data();
  auto put = [&p](uint16_t v) {
    *p++ = static_cast<uint8_t>(v >> 8);
    *p++ = static_cast<uint8_t>(v);
  };
  for (uint32_t i = 0; i < block.extra_pixels(); ++i) put(kPaddingSample);
  const uint32_t lines = block.vertical_size(), samples = block.line_size();
  // The interlaced layouts hold for 1x1 frames only; binning in either direction falls back to
  // plain rows.
  if (block.hbin() != 1 || block.vbin() != 1) layout = Layout::kRows;
  for (uint32_t r = 0; r < lines; ++r) {
    if (layout == Layout::kRowPairs) {
      for (uint32_t k = 0; k < samples / 4; ++k) {
        // At k = 0 there is no pixel to the left, and 2 * k - 1 would wrap as unsigned. With 8
        // samples and r = 0 the line is: padding, (1,0), (0,0), (0,1), then (1,1), (1,2), (0,2),
        // (0,3); pixel (1,3) is left out.
        put(k == 0 ? kPaddingSample : Sample(2 * r + 1, 2 * k - 1));
        put(Sample(2 * r + 1, 2 * k));
        put(Sample(2 * r, 2 * k));
        put(Sample(2 * r, 2 * k + 1));
      }
      continue;
    }
    // The even field takes the extra row of an odd count: 5 lines go out as rows 0, 2, 4, 1, 3.
    const uint32_t row = layout == Layout::kFields ? (r < (lines + 1) / 2 ? 2 * r : 2 * (r - (lines + 1) / 2) + 1) : r;
    for (uint32_t c = 0; c < samples; ++c) put(Sample(row, c));
  }
  return out;  // the rest is the last packet's padding, zeros
}

std::vector<uint8_t> CcdCameraModel::NewBlockFrame(const CcdBlock &block) {
  // The padding field is half the spare bytes of the last packet plus 16.
  const uint64_t samples = uint64_t{block.line_size()} * block.vertical_size() + block.extra_pixels();
  // Undoes that rule: a padding field of 24 gives 2 * (24 - 16) = 16 spare bytes. A field of 16 or
  // less gives none, which also keeps the unsigned subtraction from wrapping.
  const uint64_t spare = block.padding() > 16 ? 2 * (uint64_t{block.padding()} - 16) : 0;
  std::vector<uint8_t> out(2 * samples + spare, 0);
  uint8_t *p = out.data();
  auto put = [&p](uint16_t v) {
    *p++ = static_cast<uint8_t>(v);
    *p++ = static_cast<uint8_t>(v >> 8);
  };
  for (uint32_t i = 0; i < block.extra_pixels(); ++i) put(kPaddingSample);
  for (uint32_t r = 0; r < block.vertical_size(); ++r)
    for (uint32_t c = 0; c < block.line_size(); ++c) put(Sample(block.skip_top() + r, c));
  return out;
}

std::vector<uint8_t> CcdCameraModel::RowPairFrame(const CcdBlock &block) {
  std::vector<uint8_t> out(block.frame_bytes(), 0);
  uint8_t *p = out.data();
  auto put = [&p](uint16_t v) {
    *p++ = static_cast<uint8_t>(v >> 8);
    *p++ = static_cast<uint8_t>(v);
  };
  for (uint32_t i = 0; i < block.extra_pixels(); ++i) put(kPaddingSample);
  // One pass sends two rows interleaved column by column, so an odd last row would not be sent.
  for (uint32_t i = 0; i < block.vertical_size() / 2u; ++i)
    for (uint32_t k = 0; k < block.line_size(); ++k) {
      put(Sample(2 * i, k));
      put(Sample(2 * i + 1, k));
    }
  return out;
}

CcdCameraModel::CcdCameraModel(std::vector<uint8_t> serial) : Usb2CameraModel(std::move(serial)) {}

void CcdCameraModel::set_sends_frames(bool on) { sim::SetLocked(mu_, sends_frames_, on); }

void CcdCameraModel::set_layout(Layout layout) { sim::SetLocked(mu_, layout_, layout); }

void CcdCameraModel::set_image_endpoint(uint8_t endpoint) { sim::SetLocked(mu_, image_endpoint_, endpoint); }

void CcdCameraModel::set_new_register_block(bool on) { sim::SetLocked(mu_, new_block_, on); }

void CcdCameraModel::set_frame_layout(std::function<std::vector<uint8_t>(const CcdBlock &)> layout) {
  std::lock_guard lock(mu_);
  frame_layout_ = std::move(layout);
}

void CcdCameraModel::set_cooler_reading(int16_t raw) { sim::SetLocked(mu_, cooler_raw_, raw); }

void CcdCameraModel::set_wheel(const Wheel &wheel) { sim::SetLocked(mu_, wheel_, wheel); }

CcdCameraModel::Wheel CcdCameraModel::wheel() const {
  std::lock_guard lock(mu_);
  return wheel_;
}

size_t CcdCameraModel::status_reads() const {
  std::lock_guard lock(mu_);
  return status_reads_;
}

// The payload length tells the wheel requests apart: one byte is a move, two bytes a move in the
// new block's form, three bytes a query. Other lengths change nothing.
void CcdCameraModel::took_out(const Setup &s, std::span<const uint8_t> data) {
  if (s.request_type != kVendorOut || s.request != kFilterWheel) return;
  if (data.size() == 1) {
    wheel_.slot = data[0];
  } else if (data.size() == 2 && new_block_ && data[0] == kWheelOrder) {
    wheel_.slot = data[1];
  } else if (data.size() == 3 && wheel_.replies) {
    uint8_t answer = 0;
    // The position goes out as an ASCII digit, slot 2 as '2', unless a fixed position overrides
    // it.
    if (data[0] == 'N') answer = wheel_.position >= 0 ? static_cast<uint8_t>(wheel_.position) : '0' + wheel_.slot;
    if (data[0] == 'V') answer = wheel_.plugged;
    if (data[0] == 'M' && data[1] == 'X' && data[2] == 'P') answer = wheel_.slots;
    // A new query replaces a reply not yet read. The query's three bytes are echoed at the front,
    // and an unknown query still gets a reply, with 0 in byte 4.
    wheel_reply_.assign(kWheelReply, 0);
    std::copy(data.begin(), data.end(), wheel_reply_.begin());
    wheel_reply_[4] = answer;
  }
  wake();
}

void CcdCameraModel::started() {
  // Without a block there is nothing to describe the frame, and back() needs a non-empty list.
  if (!sends_frames_ || blocks_.empty()) return;
  // A custom layout wins over the new register block, and layout_ counts only when neither is set.
  send(image_endpoint_, frame_layout_ ? frame_layout_(blocks_.back())
                        : new_block_  ? NewBlockFrame(blocks_.back())
                                      : Frame(blocks_.back(), layout_));
}

Reply CcdCameraModel::serve(uint8_t endpoint, std::span<uint8_t> buffer) {
  if (endpoint != kStatusEndpoint) return Reply::pending();
  std::vector<uint8_t> reply;
  if (!wheel_reply_.empty()) {
    // The swap empties wheel_reply_, so each wheel reply is delivered once and the next read gets
    // the cooler status again.
    reply.swap(wheel_reply_);
  } else {
    ++status_reads_;
    const auto raw = static_cast<uint16_t>(cooler_raw_);
    // The lower bound keeps bytes 1 and 2 in range for a tiny buffer: a request for 2 bytes builds
    // 6, one for 100 builds 64.
    reply.assign(std::clamp(buffer.size(), kStatusReply, kLongestReply), 0);
    // The signed reading travels as two's complement, high byte first: -2 becomes FF FE.
    reply[1] = static_cast<uint8_t>(raw >> 8);
    reply[2] = static_cast<uint8_t>(raw);
  }
  return Give(buffer, reply);
}

}  // namespace sim
