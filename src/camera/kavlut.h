// Table look-ups over whole frames, the inner loop of the tone curve, the display stretch
// and the histogram equalisation. Every path gives the same bytes; the byte look-up uses
// the processor's byte permutes when it has them.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kavimage {

// data[i] = table[data[i]] for `count` bytes.
void MapBytes(const uint8_t table[256], unsigned char *data, size_t count);

// Each of `count` 16-bit samples x of `data` becomes table[x].
void MapSamples16(const uint16_t table[65536], unsigned char *data, size_t count);

// output[i] = table[x] for each of `count` 16-bit samples x of `input`. `output` may be
// `input`: byte i is written after sample i has been read.
void MapSamples16To8(const uint8_t table[65536], const unsigned char *input, unsigned char *output, size_t count);

}  // namespace kavimage
