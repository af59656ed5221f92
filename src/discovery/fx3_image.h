// Checks of an FX3 boot image, apart from any device: the header and the section walk.
//
// Image layout (all words little-endian):
//   0  "CY"
//   2  flags: bit 0 must be clear (the image holds executable code)
//   3  image type: 0xB0 (normal firmware image with checksum)
//   4  sections: u32 length L in words, u32 load address, L data words;
//      the section with L = 0 ends the image: its address word is the entry point and
//      one u32 follows, the checksum (the wrapping sum of all data words before it).
//
// These functions only read the bytes they are given; they neither log nor touch a device,
// so that the fuzz harness can build them on their own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kavdisc {

// Largest boot image the controller's boot loader takes.
constexpr size_t kFx3MaxImageSize = 0x80000;

// Results of the header check; the values are the codes of fx3_load_image.
enum Fx3HeaderCheck : int {
  kFx3HeaderOk = 0,
  kFx3TooLarge = -2,
  kFx3NoCY = -4,
  kFx3NoCode = -5,
  kFx3WrongType = -6,
};

// Checks the four header bytes and the size. An image shorter than its header lacks "CY".
Fx3HeaderCheck fx3_check_header(const uint8_t *image, size_t size);

struct Fx3Section {
  uint32_t address;  // load address in the controller's address space
  size_t offset;     // of the first data byte in the image
  uint32_t words;    // data words, at least one
};

struct Fx3Image {
  std::vector<Fx3Section> sections;
  uint32_t entry = 0;     // address word of the end section
  uint32_t checksum = 0;  // checksum word of the file
  uint32_t sum = 0;       // sum of the data words as read
};

enum class Fx3Walk {
  Ok,
  // A section header, its data, the entry point or the checksum word runs past the end
  // of the image, or the image ends before its end section.
  Truncated,
  ChecksumMismatch,
};

// Walks the sections of an image whose header passed fx3_check_header. Every section lies
// inside the `size` bytes; `out` is filled as far as the walk got.
Fx3Walk fx3_walk_sections(const uint8_t *image, size_t size, Fx3Image &out);

// Reads a little-endian word; the caller makes sure that four bytes are there.
inline uint32_t fx3_word(const uint8_t *p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

}  // namespace kavdisc
