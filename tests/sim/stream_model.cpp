/*
 * Cuts a stream of frames into bulk reads. in() builds one period in a buffer when the last has
 * been sent in full, then hands it out in pieces no larger than the caller's buffer. The budget,
 * send offset and due zero-length packet share one mutex. A read with nothing to send, or for
 * another endpoint, falls through to the script.
 */
#include "sim/stream_model.h"

#include <algorithm>
#include <cstring>

namespace sim {

StreamModel::StreamModel(uint8_t endpoint, uint32_t frame_length, std::vector<uint8_t> marker_block, FrameFill fill)
    : endpoint_(endpoint), marker_(std::move(marker_block)), frame_length_(frame_length), fill_(std::move(fill)) {}

void StreamModel::stream(uint64_t periods) {
  {
    std::lock_guard lock(mu_);
    // Saturates instead of wrapping: a sum past kEndless becomes kEndless, and an endless budget
    // stays endless.
    budget_ = periods == kEndless || budget_ > kEndless - periods ? kEndless : budget_ + periods;
  }
  data_ready();
}

void StreamModel::halt() {
  std::lock_guard lock(mu_);
  budget_ = 0;
}

void StreamModel::discard() {
  std::lock_guard lock(mu_);
  budget_ = 0;
  // An offset at the end means no period is in progress, so a later budget starts a fresh one.
  offset_ = period_.size();
  zlp_due_ = false;
}

void StreamModel::set_frame(uint32_t frame_length, FrameFill fill) {
  std::lock_guard lock(mu_);
  frame_length_ = frame_length;
  fill_ = std::move(fill);
}

uint64_t StreamModel::periods_begun() const {
  std::lock_guard lock(mu_);
  return begun_;
}

void StreamModel::set_zero_length_packets(bool on) {
  std::lock_guard lock(mu_);
  zlp_ = on;
}

Reply StreamModel::in(uint8_t endpoint, std::span<uint8_t> buffer, Pipe pipe) {
  if (endpoint == endpoint_) {
    std::lock_guard lock(mu_);
    if (zlp_due_) {
      zlp_due_ = false;
      return Reply::ok(0);
    }
    if (offset_ == period_.size() && budget_ > 0) {
      if (budget_ != kEndless) --budget_;
      period_.resize(frame_length_ + marker_.size());
      if (fill_) fill_(period_.data(), frame_length_, begun_);
      std::memcpy(period_.data() + frame_length_, marker_.data(), marker_.size());
      offset_ = 0;
      ++begun_;
    }
    if (offset_ < period_.size()) {
      size_t n = std::min(buffer.size(), period_.size() - offset_);
      std::memcpy(buffer.data(), period_.data() + offset_, n);
      offset_ += n;
      // With 1020 data bytes and a 4-byte marker the period is 1024 = 2 x 512, so the read after
      // its last byte returns 0 bytes; 20004 leaves a short packet and needs none.
      zlp_due_ = zlp_ && offset_ == period_.size() && period_.size() % kPacketSize == 0;
      return Reply::ok(n);
    }
  }
  return ScriptedModel::in(endpoint, buffer, pipe);
}

}  // namespace sim
