// The column-interleaved family's data without a camera: the rows' column groups put back in
// order (one function of the group count) and the gain splits of both cameras.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "cameras/sise/kavsise_models.h"

namespace {

using kavsise::Deinterleave;
using kavsise::GainSplit;

// A raw row of `groups` x 512 pixels whose pixel i holds i (two bytes most significant first
// when `bytes` is 2), `rows` times, each row's pixels offset by its row x 7.
std::vector<uint8_t> Rows(uint32_t groups, uint32_t bytes, uint32_t rows) {
  const uint32_t width = groups * 512;
  std::vector<uint8_t> out;
  for (uint32_t r = 0; r < rows; ++r)
    for (uint32_t i = 0; i < width; ++i) {
      const uint32_t v = i + 7 * r;
      if (bytes == 2) out.push_back(static_cast<uint8_t>(v >> 8));
      out.push_back(static_cast<uint8_t>(v));
    }
  return out;
}

// Catches a group or column index swapped, the two bytes of a pixel parted or exchanged, a
// row after the first left out, and a group count that is not the caller's.
TEST(Deinterleave, OutputPixel512kPlusJIsInputPixelGroupsTimesJPlusK) {
  struct Case {
    uint32_t groups, bytes;
  };
  for (const Case c : {Case{8, 1}, Case{8, 2}, Case{4, 1}, Case{4, 2}}) {
    SCOPED_TRACE(::testing::Message() << c.groups << " groups, " << c.bytes << " bytes");
    const uint32_t width = c.groups * 512, rows = 3;
    std::vector<uint8_t> frame = Rows(c.groups, c.bytes, rows);
    const std::vector<uint8_t> raw = frame;
    ASSERT_TRUE(Deinterleave(frame.data(), width, rows, c.bytes, c.groups));
    for (uint32_t r = 0; r < rows; ++r)
      for (uint32_t k = 0; k < c.groups; ++k)
        for (uint32_t j = 0; j < 512; ++j)
          for (uint32_t b = 0; b < c.bytes; ++b) {
            const size_t out = (size_t{r} * width + 512 * k + j) * c.bytes + b;
            const size_t in = (size_t{r} * width + c.groups * j + k) * c.bytes + b;
            ASSERT_EQ(frame[out], raw[in]) << r << " " << k << " " << j << " " << b;
          }
  }
  // The edge case as the camera's documentation gives it: an 8-bit row 0, 1, 2, ... comes
  // out as 0, 8, 16, ... 4088, 1, 9, ...
  std::vector<uint8_t> row = Rows(8, 2, 1);
  ASSERT_TRUE(Deinterleave(row.data(), 4096, 1, 2, 8));
  const auto pixel = [&](size_t i) { return row[2 * i] << 8 | row[2 * i + 1]; };
  EXPECT_EQ((std::vector<int>{pixel(0), pixel(1), pixel(511), pixel(512), pixel(513), pixel(4095)}),
            (std::vector<int>{0, 8, 4088, 1, 9, 4095}));
}

// Catches a row re-ordered by a group count its width is not made of (a 4096-pixel row taken
// apart in four groups writes past a 2048-pixel row), and no group count at all.
TEST(Deinterleave, ARowOfAnotherWidthIsLeftAsItIs) {
  struct Case {
    uint32_t width, groups;
  };
  for (const Case c : {Case{4096, 4}, Case{2048, 8}, Case{4096, 0}, Case{1000, 2}}) {
    SCOPED_TRACE(::testing::Message() << c.width << " " << c.groups);
    std::vector<uint8_t> frame(size_t{c.width} * 2 * 2);
    for (size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<uint8_t>(i * 13);
    const std::vector<uint8_t> raw = frame;
    EXPECT_FALSE(Deinterleave(frame.data(), c.width, 2, 2, c.groups));
    EXPECT_EQ(frame, raw);
  }
}

// Catches a fraction kept before the subtraction (KAVSISE) or dropped before it (KAVTAMU),
// a knee one off, and a top that does not reach the digital word's.
TEST(GainSplits, AroundTheKneeAndAtTheTop) {
  struct Case {
    GainSplit (*split)(double);
    double gain;
    GainSplit want;
  };
  const Case cases[] = {
      {kavsise::SiseGain, 0, {0, 8}},     {kavsise::SiseGain, 31.9, {31, 8}}, {kavsise::SiseGain, 32, {32, 8}},
      {kavsise::SiseGain, 32.5, {32, 8}}, {kavsise::SiseGain, 33, {32, 9}},   {kavsise::SiseGain, 40, {32, 16}},
      {kavsise::SiseGain, 279, {32, 255}}, {kavsise::TamuGain, 63, {63, 8}},  {kavsise::TamuGain, 63.5, {63, 8}},
      {kavsise::TamuGain, 64, {63, 9}},   {kavsise::TamuGain, 100, {63, 45}}, {kavsise::TamuGain, 263, {63, 208}},
  };
  for (const Case &c : cases) {
    const GainSplit got = c.split(c.gain);
    EXPECT_EQ(got, c.want) << c.gain << ": " << got.analogue << " " << got.digital;
  }
}

}  // namespace
