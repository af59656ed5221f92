// What the simulated cameras' pixels show: one function of a sample's row and column, shared
// by every simulated camera and by the tests that work out the pixels a frame must hold.
//
// A sample of b bits (8 <= b <= 16) is a high part of b - 8 bits and a low byte. The plane is
// cut into tiles of 2^(b - 8) rows by 256 columns:
// - inside a tile the value is one-to-one: the high part is the row within the tile, the low
//   byte a non-linear permutation of the column;
// - the tiles of a frame that starts at row and column 0 share no value when its width and
//   height, rounded up to powers of two, multiply to at most 2^b: the tile's column moves the
//   high part by the bit-reversed tile column, the tile's row XORs the permuted column by the
//   bit-reversed tile row. So every 16-bit frame of up to 256 x 256, 64 x 1024, 1024 x 64, ...
//   pixels shows each value once;
// - beyond those, pseudo-random offsets per tile leave no period: no shift of rows or columns
//   (of 256 rows neither) maps a frame onto itself, and no row equals another row shifted.
// Near the origin the values stay low (16 bits: below 16384 in rows 0 to 63), so that four
// of them add up without saturating there; far from it they use the whole range, where sums
// saturate.
#pragma once

#include <array>
#include <cstdint>

namespace sim {

namespace pixels_detail {

// A mix of 32 bits, one-to-one, with Mix(0) = 0 (for the tables).
constexpr uint32_t Mix(uint32_t x) {
  x ^= x >> 16;
  x *= 0x7FEB352Du;
  x ^= x >> 15;
  x *= 0x846CA68Bu;
  x ^= x >> 16;
  return x;
}

// A cheap scramble of 32 bits (for the per-tile offsets).
constexpr uint32_t Hash(uint32_t x) {
  x *= 0x9E3779B1u;
  return x ^ (x >> 15);
}

struct ByteTables {
  std::array<uint8_t, 256> spread{};   // keeps every range [0, 2^m) in itself
  std::array<uint8_t, 256> permute{};  // far from linear: no shift or XOR of its argument
                                       // changes its value by a constant
  std::array<uint8_t, 256> reverse{};  // the bits in reverse order
};

constexpr ByteTables MakeTables() {
  ByteTables t;
  for (uint32_t c = 0; c < 256; ++c) {
    // Bit i flips by a pseudo-random function of the bits above it (none above: no flip).
    uint32_t spread = 0;
    for (int i = 7; i >= 0; --i) {
      const uint32_t above = c >> (i + 1);
      const uint32_t flip = above != 0 ? (Mix(above * 0x27D4EB2Du + static_cast<uint32_t>(i)) >> 11) & 1 : 0;
      spread |= (((c >> i) & 1) ^ flip) << i;
    }
    t.spread[c] = static_cast<uint8_t>(spread);
    uint32_t x = (c * 167 + 13) & 0xFF;
    x ^= x >> 4;
    x = (x * 59) & 0xFF;
    x ^= x >> 3;
    x = (x * 0xB5 + 0x2C) & 0xFF;
    x ^= x >> 5;
    t.permute[c] = static_cast<uint8_t>(x);
    uint32_t r = 0;
    for (int i = 0; i < 8; ++i) r |= ((c >> i) & 1) << (7 - i);
    t.reverse[c] = static_cast<uint8_t>(r);
  }
  return t;
}

inline constexpr ByteTables kTables = MakeTables();

}  // namespace pixels_detail

// The b-bit sample at (row, column); b from 8 to 16. Cheap: frames of tens of megapixels
// are made of it, in the models and in the tests.
constexpr uint32_t Pixel(uint32_t row, uint32_t column, unsigned bits) {
  using pixels_detail::Hash;
  using pixels_detail::kTables;
  const unsigned rb = bits - 8;  // row bits in a tile
  const uint32_t rmask = (1u << rb) - 1;
  const uint32_t tr = row >> rb, tc = column >> 8;
  uint32_t high = 0;
  if (rb != 0) {
    // The tile column moves the rows; tiles off the first tile row get an offset of their own.
    high = (row & rmask) + (kTables.reverse[tc & 0xFF] >> (8 - rb));
    if (tr != 0) high += Hash(tr * 0x9E3779B9u ^ tc);
    high &= rmask;
  }
  uint32_t in = kTables.spread[column & 0xFF] ^ kTables.reverse[tr & 0xFF];
  if (tc != 0) in ^= Hash(tc * 0x85EBCA6Bu ^ tr);  // tiles off the first tile column
  uint32_t low = kTables.permute[in & 0xFF];
  if (((tr >> 8) | (tc >> 8)) != 0) {
    // Beyond 256 tile rows (8 bits: rows) a different XOR for each further 256.
    const uint32_t base = Hash(tc >> 8) ^ Hash((tr >> 16) * 0xC2B2AE35u);
    low ^= kTables.permute[((tr >> 8) ^ base) & 0xFF] ^ kTables.permute[base & 0xFF];
  }
  return high << 8 | low;
}

inline uint16_t Pixel16(uint32_t row, uint32_t column) { return static_cast<uint16_t>(Pixel(row, column, 16)); }
inline uint8_t Pixel8(uint32_t row, uint32_t column) { return static_cast<uint8_t>(Pixel(row, column, 8)); }

}  // namespace sim
