// The checks of FX3 boot images, on bytes in memory.
#include "discovery/fx3_image.h"

#include <gtest/gtest.h>

#include <vector>

#include "discovery/firmware_files.h"

namespace {

using namespace kavdisc;
using kavtest::Fx3File;
using kavtest::PutWord;

TEST(Fx3Header, CodesOfTheFourHeaderBytes) {
  const struct {
    std::vector<uint8_t> bytes;
    Fx3HeaderCheck expected;
  } cases[] = {
      {{'C', 'Y', 0x00, 0xB0}, kFx3HeaderOk},
      {{'C', 'Y', 0x0E, 0xB0}, kFx3HeaderOk},  // only bit 0 of the flags counts
      {{'C', 'X', 0x00, 0xB0}, kFx3NoCY},
      {{'c', 'y', 0x00, 0xB0}, kFx3NoCY},
      {{'C', 'Y', 0x01, 0xB0}, kFx3NoCode},
      {{'C', 'Y', 0x00, 0xB1}, kFx3WrongType},
      // Shorter than the header: what is missing reads as wrong, never past the end.
      {{}, kFx3NoCY},
      {{'C'}, kFx3NoCY},
      {{'C', 'Y'}, kFx3NoCode},
      {{'C', 'Y', 0x00}, kFx3WrongType},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(fx3_check_header(c.bytes.data(), c.bytes.size()), c.expected) << testing::PrintToString(c.bytes);
  }
}

TEST(Fx3Header, LargestImageIsAcceptedOneByteMoreIsNot) {
  std::vector<uint8_t> image(kFx3MaxImageSize + 1, 0);
  image[0] = 'C';
  image[1] = 'Y';
  image[3] = 0xB0;
  EXPECT_EQ(fx3_check_header(image.data(), kFx3MaxImageSize), kFx3HeaderOk);
  EXPECT_EQ(fx3_check_header(image.data(), kFx3MaxImageSize + 1), kFx3TooLarge);
}

TEST(Fx3Walk, SectionsEntryAndChecksumOfASoundImage) {
  const auto image = Fx3File({{0x40003000, {1, 2, 3}}, {0x10000000, {0xFFFFFFFF, 0xFFFFFFFF}}}, 0x40003004);
  Fx3Image parsed;
  ASSERT_EQ(fx3_walk_sections(image.data(), image.size(), parsed), Fx3Walk::Ok);
  ASSERT_EQ(parsed.sections.size(), 2u);
  EXPECT_EQ(parsed.sections[0].address, 0x40003000u);
  EXPECT_EQ(parsed.sections[0].offset, 12u);
  EXPECT_EQ(parsed.sections[0].words, 3u);
  EXPECT_EQ(parsed.sections[1].address, 0x10000000u);
  EXPECT_EQ(parsed.sections[1].offset, 32u);
  EXPECT_EQ(parsed.entry, 0x40003004u);
  EXPECT_EQ(parsed.sum, 4u);  // 1 + 2 + 3 + 2 * 0xFFFFFFFF wraps to 4
  EXPECT_EQ(parsed.checksum, 4u);
}

TEST(Fx3Walk, ImageWithOnlyAnEndSection) {
  const auto image = Fx3File({}, 0x100);
  Fx3Image parsed;
  EXPECT_EQ(fx3_walk_sections(image.data(), image.size(), parsed), Fx3Walk::Ok);
  EXPECT_TRUE(parsed.sections.empty());
  EXPECT_EQ(parsed.entry, 0x100u);
}

TEST(Fx3Walk, WrongChecksumWord) {
  const auto image = Fx3File({{0x100, {5}}}, 0x100, 6);
  Fx3Image parsed;
  EXPECT_EQ(fx3_walk_sections(image.data(), image.size(), parsed), Fx3Walk::ChecksumMismatch);
}

// Trailing bytes after the checksum word are never read, as the walk ends at the end section.
TEST(Fx3Walk, BytesAfterTheChecksumAreIgnored) {
  auto image = Fx3File({{0x100, {5}}}, 0x100);
  image.insert(image.end(), {0xDE, 0xAD});
  Fx3Image parsed;
  EXPECT_EQ(fx3_walk_sections(image.data(), image.size(), parsed), Fx3Walk::Ok);
}

// Lengths from the file must never let the walk read beyond the image (the buffer behind
// it holds zeros or someone else's bytes).
TEST(Fx3Walk, TruncatedImagesAreRefused) {
  const auto sound = Fx3File({{0x100, {1, 2, 3, 4}}}, 0x100);
  std::vector<std::vector<uint8_t>> cases;
  // Cut anywhere before the last byte of the checksum word.
  for (size_t cut : {size_t(4), size_t(6), size_t(11), size_t(12), size_t(20), size_t(27), size_t(28),
                     size_t(32), size_t(35), sound.size() - 1})
    cases.emplace_back(sound.begin(), sound.begin() + long(cut));
  // A section that claims more words than the file holds, up to the largest count, which
  // would wrap a 32-bit byte count.
  for (uint32_t words : {5u, 0x40000000u, 0x40000001u, 0xFFFFFFFFu}) {
    auto bad = sound;
    bad[4] = uint8_t(words);
    bad[5] = uint8_t(words >> 8);
    bad[6] = uint8_t(words >> 16);
    bad[7] = uint8_t(words >> 24);
    cases.push_back(bad);
  }
  for (const auto &image : cases) {
    Fx3Image parsed;
    EXPECT_EQ(fx3_walk_sections(image.data(), image.size(), parsed), Fx3Walk::Truncated)
        << "size " << image.size() << ", first length word " << int(image.size() > 4 ? image[4] : 0);
  }
}

TEST(Fx3Walk, ImageWithoutEndSectionIsTruncated) {
  std::vector<uint8_t> image = {'C', 'Y', 0, 0xB0};
  PutWord(image, 1);
  PutWord(image, 0x100);
  PutWord(image, 7);
  Fx3Image parsed;
  EXPECT_EQ(fx3_walk_sections(image.data(), image.size(), parsed), Fx3Walk::Truncated);
  EXPECT_EQ(parsed.sections.size(), 1u);
}

}  // namespace
