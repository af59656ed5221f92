// Self-checking frames for the thread tests of the frame path: a frame carries its sequence
// number in its first 4 bytes and bytes derived from it after (row `seq` of the shared pixel
// function, which no shift of a frame or of another frame repeats), so a lost, repeated or
// torn frame shows.
#pragma once

#include <cstdint>
#include <cstring>

#include "sim/device/pixels.h"

namespace kavtest {

inline void FillSeqFrame(uint8_t *frame, uint32_t length, uint32_t seq) {
  std::memcpy(frame, &seq, 4);
  for (uint32_t i = 4; i < length; ++i) frame[i] = sim::Pixel8(seq, i);
}

// The sequence number, or -1 when the frame is torn.
inline int64_t CheckSeqFrame(const uint8_t *frame, uint32_t length) {
  uint32_t seq;
  std::memcpy(&seq, frame, 4);
  for (uint32_t i = 4; i < length; ++i)
    if (frame[i] != sim::Pixel8(seq, i)) return -1;
  return seq;
}

}  // namespace kavtest
