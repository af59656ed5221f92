// The KAVMOMU sensor's data: the order in which the plain and the Pro cameras send the
// samples of their 7936-pixel rows, and the GPS receiver's text block, as free functions
// tested without a camera.
#pragma once

#include <cstdint>
#include <span>

namespace kavmomu {

inline constexpr uint32_t kWidth = 7936, kHeight = 6134;
// A row is eight column blocks of 992 columns; the camera sends group j (0 .. 991) of each.
inline constexpr uint32_t kBlocks = 8, kBlockColumns = 992;
// The plain camera's group of eight: sample k is column j of block kPlainBlock[k].
inline constexpr uint32_t kPlainBlock[kBlocks] = {7, 6, 3, 2, 0, 4, 5, 1};

// The position in its unit (a row for the plain camera, a pair of rows for the Pro) where
// sample `i` of the unit as sent belongs.
constexpr uint32_t PlainPosition(uint32_t i) { return kPlainBlock[i % kBlocks] * kBlockColumns + i / kBlocks; }
constexpr uint32_t ProPosition(uint32_t i) { return (i % (2 * kBlocks)) * kBlockColumns + i / (2 * kBlocks); }

// Puts the samples of `frame` (`height` rows of `width` samples of `pixel_bytes` bytes, the
// bytes of a sample kept in their order) back in order: the plain camera row by row, the
// Pro (`pro`) by pairs of rows (an odd last row kept as it is). A frame of another width is
// left as it is: false.
bool Reorder(uint8_t *frame, uint32_t width, uint32_t height, uint32_t pixel_bytes, bool pro);

// The GPS receiver's text in the header block `block`: behind the last marker 11 22 33 66
// that starts at positions 34 .. 1023 of the block (none: position 0), a 32-bit big-endian
// length, then the text. The text when it lies inside both the block and its first 1023
// bytes (the length worked in 64 bits), else empty.
std::span<const uint8_t> ReceiverText(std::span<const uint8_t> block);

}  // namespace kavmomu
