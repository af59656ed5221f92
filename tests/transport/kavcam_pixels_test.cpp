// Thermistor conversions and the pixel byte-order helpers, on small fixtures.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <numeric>
#include <vector>

#include "transport/kavcam.h"

namespace {

// ---------------------------------------------------------------------------
// Thermistor
// ---------------------------------------------------------------------------

TEST(KavcamThermistor, KnownPoints) {
  // ln 1 = 0: 1 / 0.002679 K.
  EXPECT_NEAR(KAVCAM::RToDegree(1), 1 / 0.002679 - 273.15, 1e-9);
  const double l = std::log(10.0);
  EXPECT_NEAR(KAVCAM::RToDegree(10), 1 / (0.002679 + 0.000291 * l + 4.28e-7 * l * l * l) - 273.15, 1e-9);
  // 0 mV on the bridge is 33 / 1.625 - 10 kOhm.
  EXPECT_NEAR(KAVCAM::mVToDegree(0), KAVCAM::RToDegree(33 / 1.625 - 10), 1e-9);
}

TEST(KavcamThermistor, InputsAreClampedToTheModelsRange) {
  EXPECT_EQ(KAVCAM::RToDegree(0.5), KAVCAM::RToDegree(1));
  EXPECT_EQ(KAVCAM::RToDegree(-3), KAVCAM::RToDegree(1));
  EXPECT_EQ(KAVCAM::RToDegree(1000), KAVCAM::RToDegree(400));
  EXPECT_EQ(KAVCAM::DegreeToR(-80), KAVCAM::DegreeToR(-50));
  EXPECT_EQ(KAVCAM::DegreeToR(90), KAVCAM::DegreeToR(50));
}

// Catches an inverse that is not the exact root of the model's cubic.
TEST(KavcamThermistor, ConversionsRoundTrip) {
  for (double r : {1.0, 2.5, 10.0, 33.3, 100.0, 399.0}) {
    const double t = KAVCAM::RToDegree(r);
    if (t < -50 || t > 50) continue;  // outside the inverse's range
    EXPECT_NEAR(KAVCAM::DegreeToR(t), r, r * 1e-9) << r;
  }
  for (double t = -50; t <= 50; t += 12.5) {
    EXPECT_NEAR(KAVCAM::RToDegree(KAVCAM::DegreeToR(t)), t, 1e-9) << t;
    EXPECT_NEAR(KAVCAM::mVToDegree(KAVCAM::DegreeTomV(t)), t, 1e-9) << t;
  }
}

// ---------------------------------------------------------------------------
// Byte order
// ---------------------------------------------------------------------------

using Swap = std::function<void(uint8_t *, uint32_t, uint32_t)>;

TEST(KavcamByteOrder, SwapsTurnEveryPixelToHostOrder) {
  const struct {
    const char *name;
    Swap swap;
    std::vector<uint8_t> out;  // of the 2 x 2 frame 12 34 | 56 78 | 9A BC | DE F0
  } rows[] = {
      {"16", KAVCAM::SWIFT_MSBLSB16BITS, {0x34, 0x12, 0x78, 0x56, 0xBC, 0x9A, 0xF0, 0xDE}},
      {"12", KAVCAM::SWIFT_MSBLSB12BITS, {0x34, 0x12, 0x78, 0x56, 0xBC, 0x9A, 0xF0, 0xDE}},
      {"14", KAVCAM::SWIFT_MSBLSB14BITS, {0x34, 0x12, 0x78, 0x56, 0xBC, 0x9A, 0xF0, 0xDE}},
      // The low byte moves up by 4 (12 bits) or 2 (14 bits): the value left-aligned.
      {"left-aligned 12", KAVCAM::KAVDOR_SWIFT_MSBLSB12BITS, {0x40, 0x12, 0x80, 0x56, 0xC0, 0x9A, 0x00, 0xDE}},
      {"left-aligned 14", KAVCAM::KAVDOR_SWIFT_MSBLSB14BITS, {0xD0, 0x12, 0xE0, 0x56, 0xF0, 0x9A, 0xC0, 0xDE}},
  };
  for (const auto &row : rows) {
    // A guard pixel after the frame must stay as it is.
    std::vector<uint8_t> frame = {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0, 0xAA, 0xBB};
    row.swap(frame.data(), 2, 2);
    std::vector<uint8_t> want = row.out;
    want.insert(want.end(), {0xAA, 0xBB});
    EXPECT_EQ(frame, want) << row.name;
  }
}

// Catches a swap that walks only one row or mixes up width and height.
TEST(KavcamByteOrder, SixteenBitSwapCoversEveryRowOfANonSquareFrame) {
  std::vector<uint8_t> frame(3 * 2 * 2);
  std::iota(frame.begin(), frame.end(), 0);
  KAVCAM::SWIFT_MSBLSB16BITS(frame.data(), 3, 2);
  EXPECT_EQ(frame, (std::vector<uint8_t>{1, 0, 3, 2, 5, 4, 7, 6, 9, 8, 11, 10}));
}

TEST(KavcamByteOrder, EightBitsWidenToTheHighByte) {
  std::vector<uint8_t> src = {0xAB, 0x01, 0xFF, 0x00, 0x7F, 0x80};
  std::vector<uint8_t> dst(12, 0xEE);
  KAVCAM::KAVDOR_SWIFT_8BitsTo16Bits(dst.data(), src.data(), 3, 2);
  EXPECT_EQ(dst, (std::vector<uint8_t>{0, 0xAB, 0, 0x01, 0, 0xFF, 0, 0x00, 0, 0x7F, 0, 0x80}));
  // In place: the source is the start of the destination.
  std::vector<uint8_t> both = {0xAB, 0x01, 0xFF, 0, 0, 0};
  KAVCAM::KAVDOR_SWIFT_8BitsTo16Bits(both.data(), both.data(), 3, 1);
  EXPECT_EQ(both, (std::vector<uint8_t>{0, 0xAB, 0, 0x01, 0, 0xFF}));
}

// ---------------------------------------------------------------------------
// Row dark-level correction
// ---------------------------------------------------------------------------

// Rows of width 1312: the first 15 and the last 8 pixels are dark pixels of value 23.
std::vector<uint8_t> DarkRows(uint32_t rows) {
  std::vector<uint8_t> frame(1312 * rows, 100);
  for (uint32_t r = 0; r < rows; ++r) {
    uint8_t *row = frame.data() + 1312 * r;
    std::fill(row, row + 15, 23);
    std::fill(row + 1304, row + 1312, 23);
    row[20] = 250;
    row[21] = 5;
  }
  return frame;
}

TEST(KavcamDeNoise, TakesTheRowDarkLevelOffTheImagePixels) {
  const struct {
    double gain;
    uint8_t bright;  // what 250 becomes
  } rows[] = {{50, 237}, {80, 237}, {81, 255}};
  for (const auto &row : rows) {
    std::vector<uint8_t> frame = DarkRows(2);
    KAVCAM::KAVDOR_DeNoise(frame.data(), 1312, 2, row.gain);
    for (uint32_t r = 0; r < 2; ++r) {
      const uint8_t *p = frame.data() + 1312 * r;
      EXPECT_EQ(p[0], 23);    // the left dark pixels stay
      EXPECT_EQ(p[14], 23);
      EXPECT_EQ(p[15], 87);   // 100 - 23 + 10
      EXPECT_EQ(p[21], 0);    // 5 - 23 + 10 < 0
      EXPECT_EQ(p[20], row.bright) << row.gain;
      EXPECT_EQ(p[1304], 10);  // the right dark pixels are corrected too
      EXPECT_EQ(p[1311], 10);
    }
  }
}

TEST(KavcamDeNoise, OtherWidthsStayAsTheyAre) {
  std::vector<uint8_t> frame(1280 * 2, 100);
  std::vector<uint8_t> before = frame;
  KAVCAM::KAVDOR_DeNoise(frame.data(), 1280, 2, 50);
  EXPECT_EQ(frame, before);
}

// The level is the integer mean of the 23 dark pixels.
TEST(KavcamDeNoise, LevelIsTheIntegerMeanOfTheDarkPixels) {
  std::vector<uint8_t> frame = DarkRows(1);
  frame[0] = 23 + 22;  // sum 23 x 23 + 22: the mean stays 23
  KAVCAM::KAVDOR_DeNoise(frame.data(), 1312, 1, 50);
  EXPECT_EQ(frame[15], 87);
  frame = DarkRows(1);
  frame[0] = 23 + 23;  // one more: the mean is 24
  KAVCAM::KAVDOR_DeNoise(frame.data(), 1312, 1, 50);
  EXPECT_EQ(frame[15], 86);
}

}  // namespace
