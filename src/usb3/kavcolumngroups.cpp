/*
 * Undoes the interleaving of a parallel read-out in place, one unit at a time, by scattering a
 * scratch copy back over the frame.
 */
#include "usb3/kavcolumngroups.h"

#include <cstring>
#include <vector>

namespace kavcolumns {

bool Reorder(uint8_t *frame, const Units &u, uint64_t count, uint32_t pixel_bytes) {
  if (frame == nullptr || u.groups == 0 || u.per_group == 0 || pixel_bytes == 0) return false;
  if (u.octets_reversed && u.per_group % 8 != 0) return false;
  const size_t unit_bytes = size_t{u.groups} * u.per_group * pixel_bytes;
  std::vector<uint8_t> sent(unit_bytes);
  for (uint64_t n = 0; n < count; ++n) {
    uint8_t *unit = frame + n * unit_bytes;
    // Targets overlap pixels not yet moved, hence the copy. With 4 groups of 16, octets reversed,
    // pixel 0 of group 1 lands at 8 x 4 + 1 = 33.
    std::memcpy(sent.data(), unit, unit_bytes);
    for (uint32_t g = 0; g < u.groups; ++g)
      for (uint32_t k = 0; k < u.per_group; ++k)
        std::memcpy(unit + (size_t{Block(u, k)} * u.groups + g) * pixel_bytes,
                    sent.data() + (size_t{g} * u.per_group + k) * pixel_bytes, pixel_bytes);
  }
  return true;
}

}  // namespace kavcolumns
