#include "sim/usb2/ccd_camera_model.h"

#include <libusb.h>

#include <algorithm>
#include <cstring>

namespace sim {

namespace {

constexpr uint8_t kVendorOut = 0x40;
constexpr uint8_t kRegisterBlock = 0xB5;
constexpr uint8_t kStart = 0xB3;
constexpr uint8_t kStartByte = 'd';
constexpr uint8_t kFilterWheel = 0xC1;
constexpr uint8_t kIdentify = 0xCA;
constexpr uint8_t kWheelOrder = 0x5A;
constexpr size_t kWheelReply = 64;
constexpr size_t kStatusReply = 6;  // the shortest status reply
constexpr size_t kLongestReply = 64;

}  // namespace

std::vector<uint8_t> CcdCameraModel::Frame(const CcdBlock &block, Layout layout) {
  std::vector<uint8_t> out(block.frame_bytes(), 0);
  uint8_t *p = out.data();
  auto put = [&p](uint16_t v) {
    *p++ = static_cast<uint8_t>(v >> 8);
    *p++ = static_cast<uint8_t>(v);
  };
  for (uint32_t i = 0; i < block.extra_pixels(); ++i) put(kPaddingSample);
  const uint32_t lines = block.vertical_size(), samples = block.line_size();
  if (block.hbin() != 1 || block.vbin() != 1) layout = Layout::kRows;
  for (uint32_t r = 0; r < lines; ++r) {
    if (layout == Layout::kRowPairs) {
      for (uint32_t k = 0; k < samples / 4; ++k) {
        put(k == 0 ? kPaddingSample : Sample(2 * r + 1, 2 * k - 1));
        put(Sample(2 * r + 1, 2 * k));
        put(Sample(2 * r, 2 * k));
        put(Sample(2 * r, 2 * k + 1));
      }
      continue;
    }
    const uint32_t row = layout == Layout::kFields ? (r < (lines + 1) / 2 ? 2 * r : 2 * (r - (lines + 1) / 2) + 1) : r;
    for (uint32_t c = 0; c < samples; ++c) put(Sample(row, c));
  }
  return out;  // the rest is the last packet's padding, zeros
}

std::vector<uint8_t> CcdCameraModel::NewBlockFrame(const CcdBlock &block) {
  // The padding field is half the spare bytes of the last packet plus 16.
  const uint64_t samples = uint64_t{block.line_size()} * block.vertical_size() + block.extra_pixels();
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
  for (uint32_t i = 0; i < block.vertical_size() / 2u; ++i)
    for (uint32_t k = 0; k < block.line_size(); ++k) {
      put(Sample(2 * i, k));
      put(Sample(2 * i + 1, k));
    }
  return out;
}

CcdCameraModel::CcdCameraModel(std::vector<uint8_t> serial) : serial_(std::move(serial)) {
  on_control([this](const Setup &s, std::span<uint8_t> data) { return Control(s, data); });
  on_in([this](uint8_t ep, std::span<uint8_t> buffer, Pipe) { return In(ep, buffer); });
  on_out([this](uint8_t ep, std::span<const uint8_t> data, Pipe) { return Out(ep, data); });
}

void CcdCameraModel::set_sends_frames(bool on) {
  std::lock_guard lock(mu_);
  sends_frames_ = on;
}

void CcdCameraModel::set_layout(Layout layout) {
  std::lock_guard lock(mu_);
  layout_ = layout;
}

void CcdCameraModel::set_image_endpoint(uint8_t endpoint) {
  std::lock_guard lock(mu_);
  image_endpoint_ = endpoint;
}

void CcdCameraModel::set_new_register_block(bool on) {
  std::lock_guard lock(mu_);
  new_block_ = on;
}

void CcdCameraModel::set_frame_layout(std::function<std::vector<uint8_t>(const CcdBlock &)> layout) {
  std::lock_guard lock(mu_);
  frame_layout_ = std::move(layout);
}

void CcdCameraModel::set_cooler_reading(int16_t raw) {
  std::lock_guard lock(mu_);
  cooler_raw_ = raw;
}

void CcdCameraModel::set_wheel(const Wheel &wheel) {
  std::lock_guard lock(mu_);
  wheel_ = wheel;
}

CcdCameraModel::Wheel CcdCameraModel::wheel() const {
  std::lock_guard lock(mu_);
  return wheel_;
}

std::vector<CcdBlock> CcdCameraModel::blocks() const {
  std::lock_guard lock(mu_);
  return blocks_;
}

size_t CcdCameraModel::starts() const {
  std::lock_guard lock(mu_);
  return starts_;
}

std::vector<std::vector<uint8_t>> CcdCameraModel::commands() const {
  std::lock_guard lock(mu_);
  return commands_;
}

size_t CcdCameraModel::status_reads() const {
  std::lock_guard lock(mu_);
  return status_reads_;
}

Reply CcdCameraModel::Control(const Setup &s, std::span<uint8_t> data) {
  if (s.is_in()) {
    if (s.request == kIdentify && s.value == 0x10 && s.index == 0x10) {
      std::lock_guard lock(mu_);
      size_t n = std::min(data.size(), serial_.size());
      std::copy_n(serial_.begin(), n, data.begin());
      return Reply::ok(n);
    }
    return Reply::fail(LIBUSB_ERROR_PIPE);
  }
  if (s.request_type != kVendorOut) return Reply::ok(data.size());
  std::vector<uint8_t> frame;
  uint8_t endpoint = kImageEndpoint;
  {
    std::lock_guard lock(mu_);
    endpoint = image_endpoint_;
    if (s.request == kRegisterBlock && data.size() == 64) {
      CcdBlock block;
      std::copy(data.begin(), data.end(), block.bytes.begin());
      blocks_.push_back(block);
    } else if (s.request == kStart && data.size() == 1 && data[0] == kStartByte) {
      ++starts_;
      if (sends_frames_ && !blocks_.empty())
        frame = frame_layout_ ? frame_layout_(blocks_.back())
                : new_block_  ? NewBlockFrame(blocks_.back())
                              : Frame(blocks_.back(), layout_);
    } else if (s.request == kFilterWheel && data.size() == 1) {
      wheel_.slot = data[0];
    } else if (s.request == kFilterWheel && data.size() == 2 && new_block_ && data[0] == kWheelOrder) {
      wheel_.slot = data[1];
    } else if (s.request == kFilterWheel && data.size() == 3 && wheel_.replies) {
      uint8_t answer = 0;
      if (data[0] == 'N') answer = wheel_.position >= 0 ? static_cast<uint8_t>(wheel_.position) : '0' + wheel_.slot;
      if (data[0] == 'V') answer = wheel_.plugged;
      if (data[0] == 'M' && data[1] == 'X' && data[2] == 'P') answer = wheel_.slots;
      wheel_reply_.assign(kWheelReply, 0);
      std::copy(data.begin(), data.end(), wheel_reply_.begin());
      wheel_reply_[4] = answer;
    }
  }
  if (!frame.empty()) push_in(endpoint, std::move(frame));
  if (s.request == kFilterWheel) data_ready();
  return Reply::ok(data.size());
}

Reply CcdCameraModel::In(uint8_t endpoint, std::span<uint8_t> buffer) {
  if (endpoint != kStatusEndpoint) return Reply::pending();
  std::lock_guard lock(mu_);
  std::vector<uint8_t> reply;
  if (!wheel_reply_.empty()) {
    reply.swap(wheel_reply_);
  } else {
    ++status_reads_;
    const auto raw = static_cast<uint16_t>(cooler_raw_);
    reply.assign(std::clamp(buffer.size(), kStatusReply, kLongestReply), 0);
    reply[1] = static_cast<uint8_t>(raw >> 8);
    reply[2] = static_cast<uint8_t>(raw);
  }
  const size_t n = std::min(buffer.size(), reply.size());
  std::copy_n(reply.begin(), n, buffer.begin());
  return Reply::ok(n);
}

Reply CcdCameraModel::Out(uint8_t endpoint, std::span<const uint8_t> data) {
  if (endpoint == kCommandEndpoint) {
    std::lock_guard lock(mu_);
    commands_.emplace_back(data.begin(), data.end());
  }
  return Reply::ok(data.size());
}

}  // namespace sim
