// The KAVMOMU sensor's data without a camera: the plain and Pro re-ordering on rows whose
// samples say where they were sent, and the GPS receiver's text block bounded by the block.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "cameras/momu/kavmomu_sensor.h"

namespace {

using kavmomu::kWidth;
using kavmomu::Reorder;

// `rows` rows whose sample i (in the order sent) holds i + 1 (16 bits, most significant
// byte first) or i mod 256 (8 bits).
std::vector<uint8_t> Sent(uint32_t rows, uint32_t bytes) {
  std::vector<uint8_t> f(size_t{kWidth} * rows * bytes);
  for (size_t i = 0; i < size_t{kWidth} * rows; ++i) {
    if (bytes == 2) {
      f[2 * i] = static_cast<uint8_t>((i + 1) >> 8);
      f[2 * i + 1] = static_cast<uint8_t>(i + 1);
    } else {
      f[i] = static_cast<uint8_t>(i % 256);
    }
  }
  return f;
}

// Catches the plain camera's block order read backwards or shifted.
TEST(MomuReorder, PlainRowAtEightBits) {
  std::vector<uint8_t> row = Sent(1, 1);
  ASSERT_TRUE(Reorder(row.data(), kWidth, 1, 1, false));
  EXPECT_EQ(row[0], 4);
  EXPECT_EQ(row[992], 7);
  EXPECT_EQ(row[1984], 3);
  EXPECT_EQ(row[6944], 0);
  EXPECT_EQ(row[1], 12);
}

// Every sample of 16-bit frames of both cameras where the sent order says; catches a
// sample's bytes split or swapped, the Pro's second row taken from the first, and an odd
// last Pro row touched.
TEST(MomuReorder, EverySampleOfBothCamerasAt16Bits) {
  for (const bool pro : {false, true}) {
    SCOPED_TRACE(pro);
    const uint32_t rows = 3;
    std::vector<uint8_t> f = Sent(rows, 2);
    const std::vector<uint8_t> sent = f;
    ASSERT_TRUE(Reorder(f.data(), kWidth, rows, 2, pro));
    const uint32_t per_unit = pro ? 2 : 1;
    for (uint32_t r = 0; r < rows; ++r)
      for (uint32_t c = 0; c < kWidth; ++c) {
        const size_t at = 2 * (size_t{r} * kWidth + c);
        if (pro && r == 2) {
          ASSERT_EQ(f[at], sent[at]);
          ASSERT_EQ(f[at + 1], sent[at + 1]);
          continue;
        }
        const uint32_t q = (r % per_unit) * kWidth + c;
        uint32_t sent_i = 0;
        if (pro) {
          sent_i = 16 * (q % 992) + q / 992;
        } else {
          const uint32_t block = c / 992;
          uint32_t k = 0;
          while (kavmomu::kPlainBlock[k] != block) ++k;
          sent_i = 8 * (c % 992) + k;
        }
        const size_t index = size_t{r / per_unit} * per_unit * kWidth + sent_i;
        ASSERT_EQ(f[at] << 8 | f[at + 1], static_cast<int>((index + 1) & 0xFFFF)) << r << " " << c;
      }
  }
  std::vector<uint8_t> pair = Sent(2, 1);
  ASSERT_TRUE(Reorder(pair.data(), kWidth, 2, 1, true));
  EXPECT_EQ(pair[kWidth + 992], 9);  // sample 9 of group 0: column 992 of the second row
  std::vector<uint8_t> narrow = Sent(1, 1);
  EXPECT_FALSE(Reorder(narrow.data(), 4096, 1, 1, false));
  EXPECT_EQ(narrow, Sent(1, 1));
}

// Catches the first marker taken instead of the last, a length that wraps past the block
// (or past its 1023 bytes) printed anyway, and a block too short to hold the length read.
TEST(MomuReceiverText, BoundedByTheBlock) {
  std::vector<uint8_t> block(11 * 7936, 0xAA);
  auto put = [&](size_t p, uint32_t length) {
    const uint8_t b[8] = {0x11, 0x22, 0x33, 0x66, uint8_t(length >> 24), uint8_t(length >> 16), uint8_t(length >> 8),
                          uint8_t(length)};
    std::copy(b, b + 8, block.begin() + p);
  };
  put(40, 3);
  put(100, 5);
  std::copy_n("hello", 5, block.begin() + 108);
  auto text = kavmomu::ReceiverText(block);
  EXPECT_EQ(std::string(text.begin(), text.end()), "hello");
  put(100, 0xFFFFFFF8u);  // would wrap in 32 bits
  EXPECT_TRUE(kavmomu::ReceiverText(block).empty());
  put(100, 1023 - 108 + 1);  // one byte past the 1023
  EXPECT_TRUE(kavmomu::ReceiverText(block).empty());
  put(100, 1023 - 108);
  EXPECT_EQ(kavmomu::ReceiverText(block).size(), 1023u - 108);
  EXPECT_TRUE(kavmomu::ReceiverText(std::span<const uint8_t>(block.data(), 104)).empty());
  std::vector<uint8_t> none(2048, 0);
  EXPECT_TRUE(kavmomu::ReceiverText(none).empty());  // position 0, length 0: nothing to print
}

}  // namespace
