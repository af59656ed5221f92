// The KAVKUPRO sensor's data: its two read modes, the gain blocks of each and the order in
// which the camera sends the samples of a line, as free functions tested without a camera.
#pragma once

#include <array>
#include <cstdint>

namespace kavkupro {

// A line the camera sends: 256 groups of 16 samples, sample k of group g being column g of
// column block (k + 8) mod 16 (blocks of 256 columns).
inline constexpr uint32_t kLineSamples = 4096;
inline constexpr uint32_t kGroups = 256, kGroupSamples = 16;

// The read modes: name, frame width (the height is 2048 in both) and the work mode byte of
// single frames and of live frames.
struct ReadMode {
  const char *name;
  uint32_t width;
  uint8_t single_work, live_work;
};
inline constexpr ReadMode kModes[] = {
    {"HDR MODE", 4096, 3, 2},
    {"STD MODE", 2048, 1, 0},
};
inline constexpr uint32_t kHeight = 2048;
inline constexpr uint32_t kHdr = 0, kStd = 1;

// The sample line position where input sample `i` (0 .. 4095) of a line ends.
constexpr uint32_t LinePosition(uint32_t i) {
  return kGroups * ((i % kGroupSamples + 8) % kGroupSamples) + i / kGroupSamples;
}

// Puts the samples of every line of `frame` (`height` rows of `width` samples of
// `pixel_bytes` bytes) back in order. HDR (`mode` 0): each 4096-sample row is a line. STD
// (`mode` 1): rows 2p and 2p + 1 of 2048 samples make one line; an odd last row is kept as
// it is. A frame of another width for its mode, or another mode, is left as it is: false.
bool Deinterleave(uint8_t *frame, uint32_t width, uint32_t height, uint32_t pixel_bytes, uint32_t mode);

// The six values of the gain block (A4) for `gain` in read mode `mode`, before their
// conversion into the block's 16-bit fields. HDR: (1, 16, 2) at exactly 0, (2, 16, 2) at
// exactly 1, (2, 16, trunc(gain) + 1) below 7, (2, min(trunc(gain) + 10, 255), 7) from 7;
// the last three 0. STD: (trunc(gain), 8, 0, 8, 0, 8) up to 8, else (8, g, 0, g, 0, g).
std::array<double, 6> GainValues(uint32_t mode, double gain);

}  // namespace kavkupro
