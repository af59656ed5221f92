/*
 * Turns gains and exposures into the values the camera takes, and turns raw tap data into image
 * rows. None of the functions keeps state, so a result depends on the arguments alone. The two tap
 * functions overwrite the frame block by block through a scratch copy and leave the last block's
 * trailer in the caller's record, which DecodeTrailer can then split into its numbers.
 */
#include "cameras/lifu/kavlifu_sensor.h"

#include <cstring>
#include <vector>


namespace kavlifu {

namespace {

constexpr uint32_t kTaps = 4;
// Analogue gain's top, the digital gain's base, KAVBULIL's fixed analogue gain.
constexpr double kAnalogueTop = 31, kDigitalBase = 8, kFixedAnalogue = 2;
constexpr uint8_t kExposureCode = 0xA3;

void PutBig32(uint8_t *at, uint32_t v) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}

}  // namespace

// Bytes 0F E0 00 00 01 02 00 01 give camera 4064, sequence 258 and detect 1. The widening to
// uint32_t comes before the shift by 24, which could overflow a signed int.
Trailer DecodeTrailer(const uint8_t r[8]) {
  return {static_cast<uint16_t>(r[0] << 8 | r[1]),
          uint32_t{r[2]} << 24 | uint32_t{r[3]} << 16 | uint32_t{r[4]} << 8 | r[5],
          static_cast<uint16_t>(r[6] << 8 | r[7])};
}

// The two ranges join without a step: 31 gives (31, 8), 32 gives (31, 9) and 40 gives (31, 17).
// Fractions are cut after the subtraction, so 40.7 also gives 17.
kavcommand::GainBlock PairGain(const KAVBASE &, double gain) {
  const double a = gain <= kAnalogueTop ? static_cast<double>(static_cast<int64_t>(gain)) : kAnalogueTop;
  const double d =
      gain <= kAnalogueTop ? kDigitalBase : static_cast<double>(static_cast<int64_t>(gain - kAnalogueTop + kDigitalBase));
  return {{a, d, a, d, a, d, 0, 0}};
}

kavcommand::GainBlock FixedAnalogueGain(const KAVBASE &, double gain) {
  const double g = static_cast<double>(static_cast<int64_t>(gain));
  return {{kFixedAnalogue, g, kFixedAnalogue, g, kFixedAnalogue, g, 0, 0}};
}

std::array<uint8_t, kBlockBytes> ExposureBlock(uint32_t us) {
  std::array<uint8_t, kBlockBytes> b{};
  b[0] = kExposureCode;
  PutBig32(&b[1], us);
  PutBig32(&b[5], us);
  return b;
}

// A group holds two samples per tap, the first row's and then the second row's. With 2116 samples
// a row each tap has 528 pixels, so for j = 1 and t = 2 input samples 12 and 13 of the pair both
// go to column 528 x 2 + 1 = 1057, one in each row. The four columns from 2112 on take the
// trailer.
void PairTaps(uint8_t *data, uint32_t width, uint32_t height, int bits, uint8_t record[8]) {
  if (data == nullptr || width < kTaps) return;
  const size_t bytes = bits == 8 ? 1 : 2;        // per sample
  const size_t row = size_t{width} * bytes;      // one row out
  const size_t pair = 2 * row;                   // one pair in and out
  const size_t tap = width / kTaps - 1;          // pixels per tap
  const size_t group = 2 * kTaps * bytes;        // bytes of one group in
  const size_t pixels = tap * kTaps;             // image pixels of a row
  // A pair is read from a copy, because the output lands on bytes that later groups still have to
  // be read from.
  std::vector<uint8_t> in(pair), out(pair, 0);
  for (uint32_t k = 0; k < height / 2; ++k) {
    uint8_t *at = data + size_t{k} * pair;
    std::memcpy(in.data(), at, pair);
    std::fill(out.begin(), out.end(), 0);  // the second row's trailer samples stay zero
    for (size_t j = 0; j < tap; ++j)
      for (size_t t = 0; t < kTaps; ++t) {
        const uint8_t *g = in.data() + j * group + t * 2 * bytes;
        std::memcpy(&out[(tap * t + j) * bytes], g, bytes);             // first row
        std::memcpy(&out[row + (tap * t + j) * bytes], g + bytes, bytes);  // second row
      }
    const uint8_t *trailer = in.data() + tap * group;
    uint8_t rec[8];
    if (bytes == 1) {
      std::memcpy(rec, trailer, 8);
      // The first row's trailer samples: the identifier's low byte, the sequence's lowest
      // byte and the detect result.
      out[pixels] = trailer[1];
      out[pixels + 1] = trailer[5];
      out[pixels + 2] = trailer[6];
      out[pixels + 3] = trailer[7];
    } else {
      std::memcpy(rec, trailer, 4);
      std::memcpy(rec + 4, trailer + 8, 4);
      std::memcpy(&out[pixels * 2], rec, 8);
    }
    std::memcpy(record, rec, 8);
    std::memcpy(at, out.data(), pair);
  }
}

// Each tap delivers 4 bytes, two 16-bit pixels, per group and fills its own quarter of 512 bytes.
// For g = 1 and t = 2 the bytes at 16 + 8 = 24 go to 2 x 512 + 4 = 1028, which is pixel 514. The
// 2048 pixel bytes and 8 trailer bytes fill the scratch block completely, so it needs no clearing.
void RowTaps(uint8_t *data, uint32_t height, uint8_t record[8]) {
  if (data == nullptr) return;
  constexpr size_t kGroups = 128, kGroup = 16, kQuarter = 512, kPixels = 2048;
  uint8_t out[kRowBlock];
  for (uint32_t k = 0; k < height; ++k) {
    uint8_t *at = data + size_t{k} * kRowBlock;
    for (size_t g = 0; g < kGroups; ++g)
      for (size_t t = 0; t < kTaps; ++t) std::memcpy(&out[kQuarter * t + 4 * g], at + kGroup * g + 4 * t, 4);
    std::memcpy(out + kPixels, at + kPixels, 8);
    std::memcpy(record, at + kPixels, 8);
    std::memcpy(at, out, kRowBlock);
  }
}

}  // namespace kavlifu
