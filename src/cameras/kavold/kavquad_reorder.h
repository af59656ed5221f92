// The re-orders of the four-output colour CCDs. The camera reads its sensor through four
// outputs and sends them interleaved: after its padding samples, row pairs, each a group of
// four bytes per column carrying two big-endian samples, a and b, one for each row of the
// pair. The host
// - de-interleaves the pairs into rows of 16-bit host-order samples;
// - at 1x1 cuts four quadrants out of that image, the two left ones upside down, and
//   interleaves them into the full image (each gives one pixel of every 2 x 2 cell);
// - at 2x2 and 4x4 adds the left half (upside down) and the right half, sample by sample,
//   saturating at 65535; at 4x4 it then adds horizontal neighbours the same way.
// Every routine works in place at the start of the raw buffer and is told how many bytes
// the buffer holds: one that would read or write past them changes nothing and answers
// false.
#pragma once

#include <cstdint>

namespace kavquad {

// Where a camera puts the two samples of a group.
enum class PairLayout : uint8_t {
  kAbove,    // a on the upper row of the pair, b on the lower, in the group's column
  kShifted,  // b one column further on the upper row, a on the lower row
};

// `pairs` row pairs of `width` groups after `extra` padding samples, to an image of
// `rows` x `width` samples (rows the pairs do not fill stay 0).
bool Deinterleave(uint8_t *raw, uint16_t extra, uint64_t length, uint32_t pairs, uint32_t width, uint32_t rows,
                  PairLayout layout);

// Quadrant positions in a de-interleaved image `width` samples wide: top left at (0, tl),
// top right at (width / 2, tr), bottom left at (1, bl), bottom right at (width / 2, br),
// each width / 2 x `height`.
struct Quadrants {
  uint32_t tl, tr, bl, br;
};
// The 1x1 image, `width` x 2 `height`, from the quadrants of a `width` x `rows` image.
bool AssembleQuadrants(uint8_t *raw, uint64_t length, uint32_t width, uint32_t rows, uint32_t height,
                       Quadrants at);

// The sum of the left half from row `left` (upside down) and the right half from row
// `right`, each width / 2 x `height`; with `pair_sum`, horizontal neighbours of that are
// added too, giving width / 4 x `height`.
bool CombineHalves(uint8_t *raw, uint64_t length, uint32_t width, uint32_t rows, uint32_t height, uint32_t left,
                   uint32_t right, bool pair_sum);

}  // namespace kavquad

// The de-interleaves of the two cameras' modes and focus strips, over the buffer's first
// `length` bytes; false, with nothing changed, when the buffer is too short.
bool KAVLIRawReorderBIN11(uint8_t *raw, uint16_t extra, uint64_t length);
bool KAVLIRawReorderBIN22(uint8_t *raw, uint16_t extra, uint64_t length);
bool KAVLIRawReorderBIN44(uint8_t *raw, uint16_t extra, uint64_t length);
bool KAVKARawReorderBIN11(uint8_t *raw, uint16_t extra, uint64_t length);
bool KAVKARawReorderBIN22(uint8_t *raw, uint16_t extra, uint64_t length);
bool KAVKARawReorderBIN44(uint8_t *raw, uint16_t extra, uint64_t length);
