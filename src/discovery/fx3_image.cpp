#include "discovery/fx3_image.h"

namespace kavdisc {

Fx3HeaderCheck fx3_check_header(const uint8_t *image, size_t size) {
  if (size > kFx3MaxImageSize) return kFx3TooLarge;
  if (image == nullptr || size < 2 || image[0] != 'C' || image[1] != 'Y') return kFx3NoCY;
  // A missing flags or type byte reads as a wrong value, as a short read of the file would.
  if (size < 3 || (image[2] & 0x01) != 0) return kFx3NoCode;
  if (size < 4 || image[3] != 0xB0) return kFx3WrongType;
  return kFx3HeaderOk;
}

Fx3Walk fx3_walk_sections(const uint8_t *image, size_t size, Fx3Image &out) {
  out = Fx3Image{};
  size_t offset = 4;
  // Every comparison is made on what is left, so that no length from the file can wrap.
  while (offset < size) {
    if (size - offset < 8) return Fx3Walk::Truncated;
    const uint32_t words = fx3_word(image + offset);
    const uint32_t address = fx3_word(image + offset + 4);
    offset += 8;
    if (words == 0) {
      if (size - offset < 4) return Fx3Walk::Truncated;
      out.entry = address;
      out.checksum = fx3_word(image + offset);
      return out.checksum == out.sum ? Fx3Walk::Ok : Fx3Walk::ChecksumMismatch;
    }
    if ((size - offset) / 4 < words) return Fx3Walk::Truncated;
    for (uint32_t i = 0; i < words; ++i) out.sum += fx3_word(image + offset + 4 * size_t(i));
    out.sections.push_back({address, offset, words});
    offset += 4 * size_t(words);
  }
  return Fx3Walk::Truncated;
}

}  // namespace kavdisc
