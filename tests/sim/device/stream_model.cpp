/*
 * Produces periods on one endpoint, either cut directly from period_ as the host reads or paced by
 * a clock through fifo_. stream() adds to the budget, a begun period spends it, and in() serves a
 * due zero-length packet first, then period data, then the script of the base class. offset_ equal
 * to period_.size() means that no period is in progress, which both paces rely on. This class has
 * its own mu_, apart from the one in ScriptedModel; the clock and the fill function are called
 * while it is held.
 */
#include "sim/device/stream_model.h"

#include <algorithm>
#include <cstring>

namespace sim {

StreamModel::StreamModel(uint8_t endpoint, uint32_t frame_length, std::vector<uint8_t> marker_block, FrameFill fill)
    : endpoint_(endpoint), marker_(std::move(marker_block)), frame_length_(frame_length), fill_(std::move(fill)) {}

void StreamModel::stream(uint64_t periods) {
  {
    std::lock_guard lock(mu_);
    // Adding is capped at kEndless: a sum that would pass it becomes endless instead of wrapping
    // to a small number.
    budget_ = periods == kEndless || budget_ > kEndless - periods ? kEndless : budget_ + periods;
    if (fifo_capacity_ > 0 && !sending_ && budget_ > 0) {
      // The camera starts sending now, whenever the host asks next.
      sending_ = true;
      sending_since_ = fifo_clock_();
      sent_ = 0;
    }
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
  // Marks the period in progress as fully sent, so its rest is not handed out.
  offset_ = period_.size();
  zlp_due_ = false;
  sending_ = false;
  fifo_.clear();
  fifo_bytes_ = 0;
  head_taken_ = 0;
  host_period_ = 0;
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

void StreamModel::set_fifo(size_t capacity, uint64_t bytes_per_ms, std::function<uint64_t()> now_us) {
  std::lock_guard lock(mu_);
  fifo_capacity_ = now_us && bytes_per_ms > 0 ? capacity : 0;
  fifo_rate_ = bytes_per_ms;
  fifo_clock_ = std::move(now_us);
  // A budget or unfinished period from before starts the camera's pace at this moment, with sent_
  // counted from 0.
  sending_ = fifo_capacity_ > 0 && (budget_ > 0 || offset_ < period_.size());
  if (sending_) sending_since_ = fifo_clock_();
  sent_ = 0;
}

void StreamModel::tick() { data_ready(); }

uint64_t StreamModel::lost() const {
  std::lock_guard lock(mu_);
  return lost_;
}

void StreamModel::begin_period() {
  if (budget_ != kEndless) --budget_;
  period_.resize(frame_length_ + marker_.size());
  if (fill_) fill_(period_.data(), frame_length_, begun_);
  std::memcpy(period_.data() + frame_length_, marker_.data(), marker_.size());
  offset_ = 0;
  ++begun_;
}

// What the camera sent since the last look, at its pace: into the FIFO while it has room,
// lost beyond. A period that would be lost whole is not even made.
void StreamModel::fill_fifo(uint64_t now_us) {
  if (!sending_) return;
  const uint64_t elapsed = now_us > sending_since_ ? now_us - sending_since_ : 0;
  // The target is worked out from the start of the pace, not from the last look, so rounding does
  // not add up. At 20004 bytes per ms, 6000 us make 120024 bytes; with 20004 sent, 100020 are due.
  uint64_t due = elapsed * fifo_rate_ / 1000;
  due = due > sent_ ? due - sent_ : 0;
  while (due > 0) {
    const size_t room = fifo_capacity_ - fifo_bytes_;
    if (offset_ == period_.size()) {
      if (budget_ == 0) {
        sending_ = false;  // nothing more due: the pace starts again with the next stream()
        return;
      }
      const uint64_t whole = uint64_t{frame_length_} + marker_.size();
      // With less than a whole period due, it must be made even when the FIFO is full, as its
      // later bytes may still find room.
      if (room == 0 && due >= whole) {
        if (budget_ != kEndless) --budget_;
        ++begun_;
        due -= whole;
        sent_ += whole;
        lost_ += whole;
        continue;
      }
      begin_period();
    }
    const size_t n = static_cast<size_t>(std::min<uint64_t>(due, period_.size() - offset_));
    // With those 100020 bytes due and an empty FIFO of 30000, the first period is kept whole, the
    // second keeps 9996 bytes and loses 10008, and the next three are skipped above.
    const size_t keep = std::min(n, room);
    if (keep > 0) {
      Piece p;
      p.bytes.assign(period_.begin() + static_cast<std::ptrdiff_t>(offset_),
                     period_.begin() + static_cast<std::ptrdiff_t>(offset_ + keep));
      p.ends_period = offset_ + keep == period_.size();
      fifo_bytes_ += keep;
      fifo_.push_back(std::move(p));
    }
    lost_ += n - keep;
    offset_ += n;
    due -= n;
    sent_ += n;
  }
}

// Whole packets from the FIFO, or up to a period end that arrived (a short packet, or whole
// packets followed by a zero-length one).
Reply StreamModel::take_from_fifo(std::span<uint8_t> buffer) {
  // This pass only measures, so returning pending leaves the FIFO as it was. If 9996 bytes are
  // there without a period end, 9216 are given and 780 stay queued.
  size_t n = 0;
  bool ended = false;
  size_t skip = head_taken_;
  for (const Piece &p : fifo_) {
    const size_t take = std::min(buffer.size() - n, p.bytes.size() - skip);
    n += take;
    if (skip + take == p.bytes.size() && p.ends_period) {
      ended = true;
      break;
    }
    skip = 0;
    if (n == buffer.size()) break;
  }
  if (!ended && n < buffer.size()) n -= n % kFifoGrain;  // the rest waits for whole packets
  if (n == 0) return Reply::pending();
  size_t done = 0;
  while (done < n) {
    Piece &p = fifo_.front();
    const size_t take = std::min(n - done, p.bytes.size() - head_taken_);
    std::memcpy(buffer.data() + done, p.bytes.data() + head_taken_, take);
    done += take;
    head_taken_ += take;
    if (head_taken_ == p.bytes.size()) {
      fifo_.pop_front();
      head_taken_ = 0;
    }
  }
  fifo_bytes_ -= n;
  host_period_ += n;
  if (ended) {
    // Counts what the host took, not the period's own length, which differs once bytes are lost:
    // 1024 calls for the packet, 20004 leaves 36 over and does not.
    zlp_due_ = zlp_ && host_period_ % kPacketSize == 0;
    host_period_ = 0;
  }
  return Reply::ok(n);
}

Reply StreamModel::in(uint8_t endpoint, std::span<uint8_t> buffer, Pipe pipe) {
  if (endpoint == endpoint_) {
    if (std::optional<Reply> failure = take_failure(endpoint)) return *failure;
    std::lock_guard lock(mu_);
    if (zlp_due_) {
      zlp_due_ = false;
      return Reply::ok(0);
    }
    if (fifo_capacity_ > 0) {
      fill_fifo(fifo_clock_());
      if (!fifo_.empty()) return take_from_fifo(buffer);
      if (sending_) return Reply::pending();
    } else {
      if (offset_ == period_.size() && budget_ > 0) begin_period();
      if (offset_ < period_.size()) {
        size_t n = std::min(buffer.size(), period_.size() - offset_);
        std::memcpy(buffer.data(), period_.data() + offset_, n);
        offset_ += n;
        zlp_due_ = zlp_ && offset_ == period_.size() && period_.size() % kPacketSize == 0;
        return Reply::ok(n);
      }
    }
  }
  // mu_ is released by now, so an IN handler of the base class may call stream() or halt().
  return ScriptedModel::in(endpoint, buffer, pipe);
}

}  // namespace sim
