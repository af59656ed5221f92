/*
 * Puts a frame's samples back into column order in place, and finds the receiver's text inside a
 * header block; neither keeps state between calls.
 */
#include "cameras/momu/kavmomu_sensor.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace kavmomu {

bool Reorder(uint8_t *frame, uint32_t width, uint32_t height, uint32_t pixel_bytes, bool pro) {
  if (frame == nullptr || pixel_bytes == 0 || width != kWidth) return false;
  const uint32_t rows = pro ? 2 : 1;
  const uint32_t unit = width * rows;
  const size_t unit_bytes = size_t{unit} * pixel_bytes;
  std::vector<uint8_t> in(unit_bytes);
  for (uint32_t r = 0; r + rows <= height; r += rows) {
    uint8_t *at = frame + size_t{r} * width * pixel_bytes;
    // Copied out first, since the writes below land on samples not yet moved.
    std::memcpy(in.data(), at, unit_bytes);
    // Plain sample 0 goes to 7 * 992 = 6944 and sample 8 to 6945; Pro sample 8 goes to 7936, the
    // second row's first column.
    for (uint32_t i = 0; i < unit; ++i)
      std::memcpy(at + size_t{pro ? ProPosition(i) : PlainPosition(i)} * pixel_bytes, in.data() + size_t{i} * pixel_bytes,
                  pixel_bytes);
  }
  return true;
}

std::span<const uint8_t> ReceiverText(std::span<const uint8_t> block) {
  constexpr uint8_t kMarker[4] = {0x11, 0x22, 0x33, 0x66};
  constexpr size_t kFirst = 34, kEnd = 1024, kLimit = 1023;
  size_t p = 0;
  const size_t end = std::min(block.size(), kEnd);
  for (size_t i = kFirst; i < end && i + sizeof kMarker <= block.size(); ++i)
    if (std::memcmp(block.data() + i, kMarker, sizeof kMarker) == 0) p = i;
  if (p + 8 > block.size()) return {};
  const uint64_t length = uint64_t{block[p + 4]} << 24 | uint64_t{block[p + 5]} << 16 | uint64_t{block[p + 6]} << 8 |
                          uint64_t{block[p + 7]};
  // With the marker at 34 the text starts at 42 and may hold 981 bytes at most.
  if (length + p + 8 > kLimit || length + p + 8 > block.size()) return {};
  return block.subspan(p + 8, static_cast<size_t>(length));
}

}  // namespace kavmomu
