// The line sensors of the KAVLIFU family as data and free functions, tested without a camera:
// their gain words, the exposure block KAVBULIL builds by hand, the trailer record the
// camera puts behind the pixels of a row, and the two ways the four output taps come
// interleaved over the wire.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "usb3/kavgrivcommand.h"

namespace kavlifu {

// The 8-byte record behind a row's pixels: camera identifier, sequence number and detect
// result, most significant byte first.
struct Trailer {
  uint16_t camera = 0;
  uint32_t sequence = 0;
  uint16_t detect = 0;
  bool operator==(const Trailer &) const = default;
};
Trailer DecodeTrailer(const uint8_t record[8]);

// KAVLIFU's gain block: up to 31 the analogue gain alone (digital 8), above it the analogue
// gain at 31 and the rest digital, three pairs (a, d) of truncated values.
kavcommand::GainBlock PairGain(const KAVBASE &cam, double gain);
// KAVBULIL's: three pairs (2, g).
kavcommand::GainBlock FixedAnalogueGain(const KAVBASE &cam, double gain);

// KAVBULIL's exposure block (vendor request 0xD1): A3, the exposure twice, most significant
// byte first, zeros behind.
inline constexpr size_t kBlockBytes = 16;
std::array<uint8_t, kBlockBytes> ExposureBlock(uint32_t us);

// KAVLIFU: a frame of `height` rows (pairs of rows, `width` samples each, four taps of
// `width` / 4 - 1 pixels and 4 trailer samples) put in image order in place; the trailer
// record of the last pair into `record` (the 8 trailer bytes at 8 bits; bytes 0-3 and 8-11 of
// the 16 at 16 bits). `bits` 8, or 16 for anything else. The second row's trailer samples
// carry no data and come out zero; an odd last row stays as sent.
void PairTaps(uint8_t *data, uint32_t width, uint32_t height, int bits, uint8_t record[8]);

// KAVBULIL: `height` blocks of 2056 bytes (a 16-bit row of 1024 pixels in 128 groups of four
// taps, 8 trailer bytes) put in image order in place; the last block's trailer into `record`.
inline constexpr size_t kRowBlock = 2056;
void RowTaps(uint8_t *data, uint32_t height, uint8_t record[8]);

}  // namespace kavlifu
