// Fuzz harness of the FX3 boot image checks: any bytes, as a file would hold them.
// Whatever the lengths in the image say, the walk reads only inside it and every section
// it hands out lies inside it; the sum it reports is the sum of those sections.
#include <cstdint>
#include <cstdlib>

#include "discovery/fx3_image.h"

using namespace kavdisc;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const Fx3HeaderCheck header = fx3_check_header(data, size);
  if (header == kFx3HeaderOk && size < 4) abort();
  // The walk gets every input, not only those with a sound header: it must hold by itself.
  Fx3Image image;
  const Fx3Walk walk = fx3_walk_sections(data, size, image);
  uint32_t sum = 0;
  size_t next = 4;
  for (const Fx3Section &s : image.sections) {
    if (s.words == 0 || s.offset != next + 8 || s.offset > size || (size - s.offset) / 4 < s.words) abort();
    for (uint32_t i = 0; i < s.words; ++i) sum += fx3_word(data + s.offset + 4 * size_t(i));
    next = s.offset + 4 * size_t(s.words);
  }
  if (sum != image.sum) abort();
  if (walk == Fx3Walk::Ok && (image.checksum != sum || size - next < 12)) abort();
  if (walk == Fx3Walk::ChecksumMismatch && image.checksum == sum) abort();
  return 0;
}
