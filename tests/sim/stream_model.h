// A camera that streams live frames: period after period on its image endpoint, each the
// frame data followed by the marker block that closes it, as a streaming camera sends them
// to the asynchronous readout. A transfer takes at most the rest of the current period, and
// the period ends in a short packet, or, when its length is a multiple of the packet size,
// in a zero-length packet that the camera sends after it: so the transfer that completes a
// frame ends with its marker block. Periods are made as the host reads them, so a stream may
// be endless.
//
// Without a stream budget the device answers from its script (ScriptedModel), so a test can
// still push hand-made pieces.
#pragma once

#include <cstdint>
#include <functional>
#include <limits>
#include <mutex>
#include <vector>

#include "sim/scripted_model.h"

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
  // Sends nothing more, not even the rest of the period in progress (a camera reset).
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

  Reply in(uint8_t endpoint, std::span<uint8_t> buffer, Pipe pipe) override;

 private:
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
};

}  // namespace sim
