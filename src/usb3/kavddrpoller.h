// The DDR-polling single-frame reader of the cameras that read their frame memory themselves
// instead of through ReadImageInDDR_Morsk: they poll the fill counter until the frame is
// (nearly) in and the count stands still, drain the memory in 16 KiB packets while watching
// for the head marker EE 11 DD 22, then take the rest in 2 KiB packets.
//
// A camera takes it with its constexpr `kavddrpoll::Row` (counter and its unit, the fill
// target's margin and floor, the pace of the polls, the transfer time-outs, the scaling of
// the packet count and the last head position that still clears the frame):
//
//   KAVDDRPOLLER poll(*this, handle, kRow);
//   if (!poll.WaitFilled(w, h)) return KAVRIN_ERROR;   // cancel, lost camera, time-out
//   // (what the camera's FPGA wants between the wait and the read goes here)
//   kavddrpoll::Result r = poll.ReadPackets(rawarray.get(), rawarray_mem_len, frame_bytes);
//
// Ends. Every wait and packet loop ends on `flagquit` (a cancel or the close), on a camera
// marked lost or gone from its slot, on the read bound (the exposure plus the camera's
// `timeOut`, counted from the reader's construction), and the packet loops on a run of
// failed transfers or on a stall (whose halt the reader clears first, so that the next frame
// comes). Any of these answers KAVRIN_ERROR with a last error: a frame cut short is never
// delivered as a whole one. Counts come from the camera and are taken signed (a
// count too small for one packet reads none); data that would pass the end of the buffer
// is not stored and refuses the frame.
#pragma once

#include <cstdint>

#include "usb3/kavgrivbase.h"

namespace kavddrpoll {

struct Row {
  const char *log;                               // line prefix, "KAVRIN|KAVLIFU.CPP|GetSingleFrame|"
  uint32_t (KAVGRIVBASE::*counter)(void *);      // the board's fill counter
  uint32_t unit;                                 // bytes per count
  int64_t margin;                                // target = expected - margin above the margin...
  int64_t floor;                                 // ...else this count
  int64_t slow_above;                            // targets above it poll at slow_ms, else fast_ms
  uint32_t fast_ms, slow_ms;
  uint32_t big_timeout_ms, small_timeout_ms;     // per 16 KiB and per 2 KiB transfer
  int64_t scale_num = 1, scale_den = 1;          // the 16 KiB packet count scaled by num / den
  uint64_t early_head_last = 819199;             // a head up to here also clears the frame area
  uint32_t recount_every = 100;                  // 16 KiB passes between counter reads
  uint32_t max_failures = 3;                     // consecutive failed transfers that end the read
};

struct Result {
  uint32_t code = KAVRIN_ERROR;  // 0: both loops ran to their end
  uint64_t bytes = 0;            // bytes stored from the buffer's start
  bool head = false;             // a 16 KiB packet ended with the head marker
};

// Whether the last four bytes of `data` (`n` bytes) are the head marker.
bool EndsWithHead(const uint8_t *data, uint64_t n);
// The frame of `n` assembled bytes that no marker packet started: where the head marker
// stands inside them (the first one), what follows it is moved to the buffer's start and its
// length answered; without a marker `n` as it is.
uint64_t MoveBehindHead(uint8_t *data, uint64_t n);

class KAVDDRPOLLER {
 public:
  KAVDDRPOLLER(KAVGRIVBASE &cam, void *handle, const Row &row);

  // The expected count of a w x h frame at `pixel_bytes` bytes a pixel, and the target the
  // fill wait waits for; both logged. `readoutstep` 2.
  void Expect(uint32_t w, uint32_t h, uint32_t pixel_bytes = 2);
  int64_t approx() const { return approx_; }
  int64_t target() const { return target_; }

  // Expect(w, h), then the fill wait (until the target) and the stability wait (until two
  // readings agree). False, with a last error, when a cancel, a lost camera or the read
  // bound ended them.
  bool WaitFilled(uint32_t w, uint32_t h, uint32_t pixel_bytes = 2);
  // The last count read.
  uint32_t count() const { return count_; }

  // Reads the frame into `buffer` (`capacity` bytes): the 16 KiB packets the count gives
  // (less one, scaled by the row), a marker packet restarting the frame (and clearing the
  // first `frame_bytes` when the head lies early enough), then the counted 2 KiB packets.
  // `readoutstep` 3, then 4.
  Result ReadPackets(uint8_t *buffer, uint64_t capacity, uint64_t frame_bytes);

 private:
  uint32_t ReadCount();
  // Whether a loop must end now; logs and sets the last error once.
  bool Ended();
  // One bulk read of `size` bytes (what a timed-out read brought counts as arrived); false
  // when it failed (counted) or the run of failures reached the bound (then Ended() holds).
  bool Transfer(uint8_t *packet, int32_t size, uint32_t timeout_ms, int32_t &got);
  // Ends the read with `why` (a text of static storage) as its last error, once, and hands
  // it to the camera as the read-out's reason (KAVGRIVBASE::SetReadoutFailure).
  void Fail(const char *why);

  KAVGRIVBASE &cam_;
  void *handle_;
  const Row &row_;
  uint64_t bound_ms_;
  int64_t approx_ = 0, target_ = 0;
  uint32_t count_ = 0;
  uint32_t failures_ = 0;
  bool failed_ = false;
};

}  // namespace kavddrpoll

using kavddrpoll::KAVDDRPOLLER;
