// The column groups of a parallel read-out: a sensor whose outputs run side by side sends a
// unit (a row, or a pair of rows) of `groups` x `per_group` pixels as `groups` groups of
// `per_group` consecutive pixels, one from each output: pixel k of group g belongs to
// column g of column block P(k), that is position P(k) x `groups` + g of the unit, where a
// column block is `groups` adjacent pixels.
//
// P(k) is k (`octets_reversed` false), or, where the camera sends 16-bit samples with the
// groups of eight pixels (octets) of a group in reverse order, (per_group / 8 - 1 - k / 8) x 8
// + k mod 8. The bytes of a pixel move together and keep their order.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kavcolumns {

struct Units {
  uint32_t groups = 0;      // G: pixels in a column block
  uint32_t per_group = 0;   // N: consecutive pixels in a group as sent (column blocks of the unit)
  bool octets_reversed = false;
};

// The block a pixel k of a group lands in.
constexpr uint32_t Block(const Units &u, uint32_t k) {
  return u.octets_reversed ? (u.per_group / 8 - 1 - k / 8) * 8 + k % 8 : k;
}

// Puts `count` consecutive units of `frame` in column order, each of groups x per_group
// pixels of `pixel_bytes` bytes. A layout whose octets cannot be reversed (per_group not a
// multiple of 8), or an empty one, is left as it is (false; true when re-ordered).
bool Reorder(uint8_t *frame, const Units &u, uint64_t count, uint32_t pixel_bytes);

}  // namespace kavcolumns
