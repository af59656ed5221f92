// A camera that streams live frames: period after period on its image endpoint, each the
// frame data followed by the marker block that closes it, as a streaming camera sends them
// to the asynchronous readout. A transfer takes at most the rest of the current period, and
// the period ends in a short packet, or, when its length is a multiple of the packet size,
// in a zero-length packet that the camera sends after it: so the transfer that completes a
// frame ends with its marker block.
//
// Two paces. By default a period is made as the host reads it, so a stream may be endless
// and nothing is ever lost. With a FIFO (set_fifo) the camera sends at its own pace over a
// clock, and what the host does not read in time is lost, as on the camera.
//
// Without a stream budget the device answers from its script (ScriptedModel), so a test can
// still push hand-made pieces. A scripted failure (push_in_status) reaches the next request
// on the stream's endpoint even while the stream runs; so does a stall (stall()), which stays
// until the host clears the halt.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <limits>
#include <mutex>
#include <vector>

#include "sim/device/scripted_model.h"

namespace sim {

class StreamModel : public ScriptedModel {
 public:
  // Fills the `length` data bytes of frame number `seq` (0, 1, 2 ...).
  using FrameFill = std::function<void(uint8_t *frame, uint32_t length, uint64_t seq)>;
  static constexpr uint64_t kEndless = std::numeric_limits<uint64_t>::max();

  StreamModel(uint8_t endpoint, uint32_t frame_length, std::vector<uint8_t> marker_block, FrameFill fill);

  // Sends `periods` more periods (kEndless: for ever).
  void stream(uint64_t periods);
  // Sends no period beyond the one in progress (a camera told to stop finishes its frame).
  void halt();
  // Sends nothing more, not even the rest of the period in progress (a camera reset); a
  // FIFO is emptied.
  void discard();
  // What the periods begun from now on carry: `frame_length` data bytes filled by `fill`.
  void set_frame(uint32_t frame_length, FrameFill fill);
  // Periods begun so far.
  uint64_t periods_begun() const;
  // Whether a period whose length is a multiple of the packet size is followed by a
  // zero-length packet (default on; off: a camera that sends none, whose transfers then run
  // on into the next period).
  void set_zero_length_packets(bool on);
  static constexpr size_t kPacketSize = 512;  // a multiple of it ends in whole packets at any speed

  // The camera's FIFO. While periods are due the camera sends `bytes_per_ms` bytes per
  // millisecond of `now_us` into a FIFO of `capacity` bytes, which the host's transfers
  // drain; what it sends while the FIFO is full is lost. The host then sees a period with a
  // piece missing, or two periods run into one where the lost piece held a period's end (its
  // short packet went with it). A transfer takes whole packets from the FIFO and ends at a
  // period end that arrived. capacity 0: no FIFO (the default pace).
  // The FIFO fills as the clock moves, but the bus asks a waiting transfer again only when
  // told: call tick() after moving the clock.
  void set_fifo(size_t capacity, uint64_t bytes_per_ms, std::function<uint64_t()> now_us);
  void tick();
  // Bytes lost to a full FIFO so far.
  uint64_t lost() const;

  Reply in(uint8_t endpoint, std::span<uint8_t> buffer, Pipe pipe) override;

 private:
  struct Piece {
    std::vector<uint8_t> bytes;
    bool ends_period = false;  // holds the period's last byte
  };
  static constexpr size_t kFifoGrain = 1024;  // whole packets at high and super speed

  void begin_period();                      // with mu_ held
  void fill_fifo(uint64_t now_us);          // with mu_ held
  Reply take_from_fifo(std::span<uint8_t> buffer);  // with mu_ held

  const uint8_t endpoint_;
  const std::vector<uint8_t> marker_;

  mutable std::mutex mu_;
  uint32_t frame_length_;
  FrameFill fill_;
  uint64_t budget_ = 0;  // periods still to begin
  uint64_t begun_ = 0;
  std::vector<uint8_t> period_;
  size_t offset_ = 0;  // sent of period_; period_.size(): none in progress
  bool zlp_ = true;
  bool zlp_due_ = false;  // the period just sent ended in whole packets

  // FIFO pace.
  size_t fifo_capacity_ = 0;
  uint64_t fifo_rate_ = 0;  // bytes per ms
  std::function<uint64_t()> fifo_clock_;
  bool sending_ = false;       // the camera's pace runs: a period is due or in progress
  uint64_t sending_since_ = 0; // clock at which it started
  uint64_t sent_ = 0;          // bytes sent since then, kept or lost
  std::deque<Piece> fifo_;
  size_t fifo_bytes_ = 0;
  size_t head_taken_ = 0;      // bytes of fifo_.front() the host has taken
  uint64_t host_period_ = 0;   // bytes the host took since the last period end it saw
  uint64_t lost_ = 0;
};

}  // namespace sim
