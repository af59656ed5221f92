// Bad-column repair, hot-pixel removal and the 16-to-8-bit display stretch.
#include "camera/kavimage_repair.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "support/logs.h"

namespace {

using Bytes = std::vector<unsigned char>;
using Values = std::vector<uint32_t>;

Bytes Pack(unsigned bits, const Values &values) {
  Bytes out(values.size() * bits / 8);
  for (size_t i = 0; i < values.size(); ++i) {
    if (bits == 8) out[i] = static_cast<uint8_t>(values[i]);
    if (bits == 16) {
      const auto v = static_cast<uint16_t>(values[i]);
      std::memcpy(&out[2 * i], &v, 2);
    }
  }
  return out;
}

Values Unpack(unsigned bits, const Bytes &bytes) {
  Values out(bytes.size() * 8 / bits);
  for (size_t i = 0; i < out.size(); ++i) {
    if (bits == 8) out[i] = bytes[i];
    if (bits == 16) {
      uint16_t v;
      std::memcpy(&v, &bytes[2 * i], 2);
      out[i] = v;
    }
  }
  return out;
}

// ---------------------------------------------------------------------------
// KAVBadLineProc
// ---------------------------------------------------------------------------

constexpr double kSqrt2 = 1.4142135623730951, kSqrt5 = 2.23606797749979;

// A 5 x 3 frame: rows above and below the repaired middle row, columns 1 (and 2) bad.
//   UL  x  x  UR  .        (two columns: UL = [0][0], UR = [0][3])
//   L   B  B  R   .
//   DL  x  x  DR  .
struct BadColumnCase {
  const char *name;
  unsigned bits, columns;
  bool simple;
  double ul, ur, l, r, dl, dr;  // the six neighbours (for one column UR/DR sit at column 2)
  uint32_t expect0, expect1;    // the repaired samples (expect1 only for two columns)
};

Values Fixture(const BadColumnCase &c) {
  const uint32_t bad = 999 % (c.bits == 16 ? 65536 : 256);
  const auto v = [](double x) { return static_cast<uint32_t>(x); };
  if (c.columns == 1)
    return {v(c.ul), 0, v(c.ur), 0, 0,  //
            v(c.l), bad, v(c.r), 0, 0,  //
            v(c.dl), 0, v(c.dr), 0, 0};
  return {v(c.ul), 0, 0, v(c.ur), 0,  //
          v(c.l), bad, bad, v(c.r), 0, //
          v(c.dl), 0, 0, v(c.dr), 0};
}

TEST(KAVBadLineProc, RepairsOneOrTwoColumnsFromTheirNeighbours) {
  const double d1 = 6.82842712474619, d2 = 9.650281539872886;
  const auto one_weighted = [&](double ul, double ur, double l, double r, double dl, double dr) {
    return static_cast<uint32_t>(ul / d1 + ur / d1 + dl / d1 + dr / d1 + l * kSqrt2 / d1 + r * kSqrt2 / d1);
  };
  const auto two_weighted0 = [&](double ul, double ur, double l, double r, double dl, double dr) {
    return static_cast<uint32_t>((2 * ul + ur + kSqrt5 * l + kSqrt2 * r + 2 * dl + dr) / d2);
  };
  const auto two_weighted1 = [&](double ul, double ur, double l, double r, double dl, double dr) {
    return static_cast<uint32_t>((ul + 2 * ur + kSqrt2 * l + kSqrt5 * r + dl + 2 * dr) / d2);
  };
  const BadColumnCase cases[] = {
      {"one simple, halves added", 8, 1, true, 0, 0, 3, 3, 0, 0, 2, 0},
      {"one simple", 8, 1, true, 0, 0, 200, 100, 0, 0, 150, 0},
      {"one simple 16-bit", 16, 1, true, 0, 0, 65535, 65535, 0, 0, 65534, 0},
      {"two simple", 8, 2, true, 0, 0, 90, 30, 0, 0, 70, 50},
      {"two simple 16-bit", 16, 2, true, 0, 0, 60000, 3000, 0, 0, 41000, 22000},
      {"one weighted, all 100", 8, 1, false, 100, 100, 100, 100, 100, 100, 100, 0},
      {"one weighted, diagonals 0", 8, 1, false, 0, 0, 100, 100, 0, 0, 41, 0},
      {"one weighted 16-bit", 16, 1, false, 1000, 2000, 3000, 4000, 5000, 6000,
       one_weighted(1000, 2000, 3000, 4000, 5000, 6000), 0},
      {"two weighted", 8, 2, false, 10, 20, 30, 40, 50, 60, two_weighted0(10, 20, 30, 40, 50, 60),
       two_weighted1(10, 20, 30, 40, 50, 60)},
      {"two weighted 16-bit", 16, 2, false, 65535, 0, 1234, 54321, 777, 40000,
       two_weighted0(65535, 0, 1234, 54321, 777, 40000), two_weighted1(65535, 0, 1234, 54321, 777, 40000)},
  };
  for (const BadColumnCase &c : cases) {
    const Values before = Fixture(c);
    Bytes image = Pack(c.bits, before);
    EXPECT_EQ(kavimage::KAVBadLineProc(image.data(), 5, 3, c.bits, 1, 1, c.columns, 2, c.simple), 0u);
    Values expected = before;
    expected[6] = c.expect0;
    if (c.columns == 2) expected[7] = c.expect1;
    EXPECT_EQ(Unpack(c.bits, image), expected) << c.name;
  }
}

// In the order the repair adds them, six equal neighbours give their value back, for every
// 8-bit value (another order of the same terms loses 1 on some of them).
TEST(KAVBadLineProc, WeightedRepairOfAnEvenNeighbourhoodKeepsItsValue) {
  for (uint32_t v = 0; v < 256; ++v) {
    Bytes image(9, static_cast<unsigned char>(v));
    image[4] = 0;
    kavimage::KAVBadLineProc(image.data(), 3, 3, 8, 1, 1, 1, 2, false);
    EXPECT_EQ(image[4], v);
  }
}

TEST(KAVBadLineProc, RepairsEveryRowOfTheRangeAndLogsTheIndexes) {
  kavtest::LogCapture log;
  // 4 x 5 frame, column 1 bad on rows 1 to 3 (end row 4 is not repaired).
  Values values(20, 40);
  for (unsigned row = 0; row < 5; ++row) values[row * 4 + 1] = 7;
  Bytes image = Pack(8, values);
  kavimage::KAVBadLineProc(image.data(), 4, 5, 8, 1, 1, 1, 4, true);
  const Values out = Unpack(8, image);
  EXPECT_EQ(out[1], 7u);
  EXPECT_EQ(out[5], 40u);
  EXPECT_EQ(out[9], 40u);
  EXPECT_EQ(out[13], 40u);
  EXPECT_EQ(out[17], 7u);
  EXPECT_TRUE(log.contains("KAVRIN|KAVBASE|KAVBadLineProc|start=5,end=17\n"));
}

// Requests whose neighbours lie outside the frame, empty ranges and other column counts
// leave the frame as it was (a repair there would read or write outside the buffer).
TEST(KAVBadLineProc, RequestsThatDoNotFitChangeNothing) {
  struct Case {
    const char *name;
    unsigned column, start, columns, end;
    bool simple;
  };
  const Case cases[] = {
      {"end row equal to start row", 1, 1, 1, 1, true},
      {"end row before start row", 1, 2, 1, 1, true},
      {"end row past the frame", 1, 0, 1, 4, true},
      {"first column", 0, 0, 1, 3, true},
      {"last column", 3, 0, 1, 3, true},
      {"two columns reaching the last", 2, 0, 2, 3, true},
      {"weighted on the first row", 1, 0, 1, 2, false},
      {"weighted on the last row", 1, 1, 1, 3, false},
      {"three columns", 1, 1, 3, 2, true},
      {"no column", 1, 1, 0, 2, true},
  };
  for (const Case &c : cases) {
    Values values(12);
    for (size_t i = 0; i < values.size(); ++i) values[i] = 10 * (i + 1);
    Bytes image = Pack(8, values);
    EXPECT_EQ(kavimage::KAVBadLineProc(image.data(), 4, 3, 8, c.column, c.start, c.columns, c.end, c.simple), 0u);
    EXPECT_EQ(Unpack(8, image), values) << c.name;
  }
}

// ---------------------------------------------------------------------------
// RemoveThermalNoise
// ---------------------------------------------------------------------------

TEST(RemoveThermalNoise, AHotPixelMustExceedEveryNeighbourByMoreThanTheThreshold) {
  struct Case {
    int32_t threshold;
    Values frame;
    uint32_t centre;
  };
  const Case cases[] = {
      {40, {100, 100, 100, 100, 200, 100, 100, 100, 100}, 100},
      {100, {100, 100, 100, 100, 200, 100, 100, 100, 100}, 200},  // a difference equal to T is kept
      {99, {100, 100, 100, 100, 200, 100, 100, 100, 100}, 100},
      {40, {0, 100, 0, 60, 200, 100, 0, 180, 0}, 200},  // one neighbour close enough: kept
      {40, {0, 10, 0, 20, 200, 30, 0, 41, 0}, 25},      // (10 + 41 + 20 + 30) >> 2
      {-1, {0, 4, 0, 5, 5, 5, 0, 5, 0}, 4},             // signed threshold: v - n > -1
  };
  for (const Case &c : cases) {
    for (unsigned bits : {8u, 16u}) {
      Bytes image = Pack(bits, c.frame);
      EXPECT_EQ(kavimage::RemoveThermalNoise(c.threshold, 0, image.data(), 3, 3, bits), 0u);
      Values expected = c.frame;
      expected[4] = c.centre;
      EXPECT_EQ(Unpack(bits, image), expected) << "T=" << c.threshold << " bits=" << bits;
    }
  }
}

TEST(RemoveThermalNoise, SixteenBitSamplesUseTheirWholeRange) {
  Bytes image = Pack(16, {1000, 1000, 1000, 1000, 60000, 1000, 1000, 1000, 1000});
  kavimage::RemoveThermalNoise(40, 0, image.data(), 3, 3, 16);
  EXPECT_EQ(Unpack(16, image)[4], 1000u);
}

// Every hot pixel is judged on the frame as it came: a repaired pixel does not change the
// verdict on its right-hand neighbour.
TEST(RemoveThermalNoise, JudgesEveryPixelOnTheUnrepairedFrame) {
  // Two adjacent hot pixels: each has the other as a neighbour, so neither is hot.
  Values frame(4 * 3, 10);
  frame[5] = frame[6] = 200;
  Bytes image = Pack(8, frame);
  kavimage::RemoveThermalNoise(40, 0, image.data(), 4, 3, 8);
  EXPECT_EQ(Unpack(8, image), frame);
}

TEST(RemoveThermalNoise, AMosaicComparesWithSameColourNeighboursTwoPixelsAway) {
  // 5 x 5 mosaic: the centre is hot against the pixels two away, not against its direct
  // neighbours (which are as bright as it).
  Values frame(25, 250);
  for (size_t i : {2u, 10u, 14u, 22u}) frame[i] = 50;
  frame[12] = 250;
  Bytes image = Pack(8, frame);
  kavimage::RemoveThermalNoise(40, 1, image.data(), 5, 5, 8);
  Values expected = frame;
  expected[12] = 50;
  EXPECT_EQ(Unpack(8, image), expected);

  // Monochrome, the same frame has no hot pixel.
  image = Pack(8, frame);
  kavimage::RemoveThermalNoise(40, 0, image.data(), 5, 5, 8);
  EXPECT_EQ(Unpack(8, image), frame);
}

TEST(RemoveThermalNoise, LeavesTheBorderAlone) {
  // Hot pixels everywhere on a dark frame: only those with four neighbours at distance d
  // are repaired; the first and last d rows and columns stay.
  for (uint32_t pattern : {0u, 3u}) {
    const unsigned d = pattern ? 2 : 1, w = 7, h = 6;
    Values frame(w * h);
    for (size_t i = 0; i < frame.size(); ++i) frame[i] = ((i / w + i % w) % (2 * d) == 0) ? 250 : 0;
    Bytes image = Pack(8, frame);
    kavimage::RemoveThermalNoise(40, pattern, image.data(), w, h, 8);
    const Values out = Unpack(8, image);
    for (unsigned y = 0; y < h; ++y)
      for (unsigned x = 0; x < w; ++x) {
        const bool border = y < d || y >= h - d || x < d || x >= w - d;
        EXPECT_EQ(out[y * w + x], border ? frame[y * w + x] : 0) << x << "," << y << " d=" << d;
      }
  }
}

TEST(RemoveThermalNoise, OtherDepthsAndTinyFramesStayUnchanged) {
  const Values hot = {100, 100, 100, 100, 200, 100, 100, 100, 100};
  Bytes image = Pack(8, hot);
  kavimage::RemoveThermalNoise(40, 0, image.data(), 3, 3, 12);
  EXPECT_EQ(Unpack(8, image), hot);
  // A mosaic needs five rows and columns: a 3 x 3 one has no pixel with four neighbours.
  kavimage::RemoveThermalNoise(40, 2, image.data(), 3, 3, 8);
  EXPECT_EQ(Unpack(8, image), hot);
  Bytes row = Pack(8, {0, 250, 0});
  kavimage::RemoveThermalNoise(40, 0, row.data(), 3, 1, 8);
  EXPECT_EQ(Unpack(8, row), (Values{0, 250, 0}));
}

TEST(RemoveThermalNoise, LogsStartModeAndEnd) {
  kavtest::LogCapture log;
  Bytes image(9 * 2);
  kavimage::RemoveThermalNoise(40, 3, image.data(), 3, 3, 16);
  EXPECT_TRUE(log.contains("KAVRIN|KAVBASE|RemoveThermalNoise| start xsize=3,ysize=3,bits=16"));
  EXPECT_TRUE(log.contains("KAVRIN|KAVBASE|RemoveThermalNoise| 16bit  iscolor=3"));
  EXPECT_TRUE(log.contains("KAVRIN|KAVBASE|RemoveThermalNoise| end"));
  kavimage::RemoveThermalNoise(40, 0, image.data(), 3, 3, 8);
  EXPECT_TRUE(log.contains("KAVRIN|KAVBASE|RemoveThermalNoise| 8bit iscolor=0"));
}

// ---------------------------------------------------------------------------
// Bit16To8_Stretch
// ---------------------------------------------------------------------------

TEST(Bit16To8Stretch, MapsBetweenTheBlackAndWhitePoints) {
  struct Case {
    unsigned short black, white;
    Values in, out;
  };
  const Case cases[] = {
      {1000, 1256, {0, 999, 1000, 1001, 1128, 1255, 1256, 1300, 65535}, {0, 0, 0, 1, 128, 255, 255, 255, 255}},
      {1000, 1000, {1000, 1010, 1255, 1256}, {0, 10, 255, 255}},  // scale taken as 1
      {0, 65535, {0, 256, 32767, 65535}, {0, 1, 127, 255}},
      {1000, 0, {0, 1000, 1001, 60000}, {0, 0, 255, 255}},  // white below black
  };
  for (const Case &c : cases) {
    const Bytes in = Pack(16, c.in);
    Bytes out(c.in.size(), 0xAA);
    kavimage::Bit16To8_Stretch(in.data(), out.data(), static_cast<unsigned>(c.in.size()), 1, c.black, c.white);
    EXPECT_EQ(Unpack(8, out), c.out) << c.black << ".." << c.white;
  }
}

// A frame of more samples than 16-bit values goes through a table of every value; it
// must give what the per-sample path gives, also when the output overlays the input.
TEST(Bit16To8Stretch, LargeFramesMatchTheSampleBySamplePath) {
  const unsigned w = 300, h = 300;
  Values values(w * h);
  for (size_t i = 0; i < values.size(); ++i) values[i] = (i * 7919) % 65536;
  const Bytes in = Pack(16, values);
  for (auto [black, white] : {std::pair<unsigned short, unsigned short>{1000, 60000}, {500, 500}, {9000, 100}}) {
    Bytes whole(w * h);
    kavimage::Bit16To8_Stretch(in.data(), whole.data(), w, h, black, white);
    Bytes in_place = in;
    kavimage::Bit16To8_Stretch(in_place.data(), in_place.data(), w, h, black, white);
    for (unsigned row = 0; row < h; ++row) {
      Bytes part(w);
      kavimage::Bit16To8_Stretch(in.data() + 2 * row * w, part.data(), w, 1, black, white);
      ASSERT_EQ(0, std::memcmp(part.data(), whole.data() + row * w, w)) << "row " << row;
      ASSERT_EQ(0, std::memcmp(part.data(), in_place.data() + row * w, w)) << "row " << row;
    }
  }
}

TEST(Bit16To8Stretch, LogsItsLine) {
  kavtest::LogCapture log;
  Bytes in(2), out(1);
  kavimage::Bit16To8_Stretch(in.data(), out.data(), 1, 1, 0, 0);
  EXPECT_TRUE(log.contains("KAVRIN|KAVBASE|Bit16To8_Stretch|Bit16To8_Stretch"));
}

}  // namespace
