// Bilinear demosaic of Bayer mosaics into three samples a pixel.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "camera/kavimage.h"

namespace {

using Samples = std::vector<uint32_t>;

// Runs the demosaic on `input` (width x height) at `bits` and answers the 3 x width x height
// output samples. Both buffers have exactly their size, so the sanitizer build catches any
// access past them. The output starts as 0xAB bytes.
Samples Demosaic(const Samples &input, unsigned width, unsigned height, unsigned bits, unsigned char pattern,
                 bool in_place = false) {
  const size_t n = size_t{width} * height;
  Samples out(3 * n);
  if (bits == 8) {
    std::vector<uint8_t> src(input.begin(), input.end()), dst(3 * n, 0xAB);
    if (in_place) {
      std::copy(src.begin(), src.end(), dst.begin());
      kavimage::KAVRINDemosaic(dst.data(), width, height, 8, dst.data(), pattern);
    } else {
      kavimage::KAVRINDemosaic(src.data(), width, height, 8, dst.data(), pattern);
    }
    std::copy(dst.begin(), dst.end(), out.begin());
  } else {
    std::vector<uint16_t> src(input.begin(), input.end()), dst(3 * n, 0xABAB);
    if (in_place) {
      std::copy(src.begin(), src.end(), dst.begin());
      kavimage::KAVRINDemosaic(dst.data(), width, height, bits, dst.data(), pattern);
    } else {
      kavimage::KAVRINDemosaic(src.data(), width, height, bits, dst.data(), pattern);
    }
    std::copy(dst.begin(), dst.end(), out.begin());
  }
  return out;
}

struct Rgb {
  uint32_t c0, c1, c2;
};

// A width x height output whose border is 0 and whose interior rows are `interior`.
Samples WithZeroBorder(unsigned width, unsigned height, const std::vector<std::vector<Rgb>> &interior,
                       uint32_t offset = 0) {
  Samples out(3 * width * height, 0);
  for (unsigned y = 1; y + 1 < height; ++y)
    for (unsigned x = 1; x + 1 < width; ++x) {
      const Rgb &p = interior[y - 1][x - 1];
      uint32_t *o = &out[3 * (y * width + x)];
      o[0] = p.c0 + offset, o[1] = p.c1 + offset, o[2] = p.c2 + offset;
    }
  return out;
}

// 6 x 4 mosaic with no structure, so that every neighbour shows up in some result.
const Samples kFixture = {
    10,  21, 30,  41, 50,  61,   //
    13,  200, 17, 190, 20, 180,  //
    255, 33, 250, 36, 245, 39,   //
    7,   120, 9,  125, 11, 130,  //
};

// Interior pixels (rows 1 and 2, columns 1 to 4) of kFixture for each pattern, worked out
// with the means of the Bayer cell: a green site takes the two same-row neighbours for the
// colour of its row and the two same-column neighbours for the other one; a colour site
// keeps its own colour, takes green from its four edge neighbours and the third colour
// from its four corners. Means round half up: (a + b + 1) / 2 and (a + b + c + d + 2) / 4.
// Pattern 1, pixel (1,1) is green on a row of channel-2 sites: c0 = (21 + 33 + 1) / 2 = 27,
// c2 = (13 + 17 + 1) / 2 = 15. Pixel (1,2) is a channel-2 site: c1 = (30 + 250 + 200 + 190
// + 2) / 4 = 168, c0 = (21 + 41 + 33 + 36 + 2) / 4 = 33.
const std::vector<std::vector<Rgb>> kExpected[5] = {
    {},
    {{{27, 200, 15}, {33, 168, 17}, {39, 190, 19}, {44, 166, 20}},
     {{33, 206, 12}, {35, 250, 13}, {36, 203, 14}, {38, 245, 16}}},
    // Pattern 2 swaps the colours of pattern 1.
    {{{15, 200, 27}, {17, 168, 33}, {19, 190, 39}, {20, 166, 44}},
     {{12, 206, 33}, {13, 250, 35}, {14, 203, 36}, {16, 245, 38}}},
    {{{136, 21, 200}, {140, 17, 195}, {144, 29, 190}, {148, 20, 185}},
     {{253, 33, 160}, {250, 24, 159}, {248, 36, 158}, {245, 27, 156}}},
    {{{200, 21, 136}, {195, 17, 140}, {190, 29, 144}, {185, 20, 148}},
     {{160, 33, 253}, {159, 24, 250}, {158, 36, 248}, {156, 27, 245}}},
};

TEST(Demosaic, AllPatternsAt8Bits) {
  for (unsigned char pattern = 1; pattern <= 4; ++pattern)
    EXPECT_EQ(Demosaic(kFixture, 6, 4, 8, pattern), WithZeroBorder(6, 4, kExpected[pattern])) << int{pattern};
}

TEST(Demosaic, AllPatternsAt16Bits) {
  // Adding 65280 to every sample adds it to every mean (the rounding terms do not change),
  // and sums of four samples near 65535 must not overflow.
  constexpr uint32_t kOffset = 65280;
  Samples input = kFixture;
  for (uint32_t &v : input) v += kOffset;
  for (unsigned char pattern = 1; pattern <= 4; ++pattern)
    EXPECT_EQ(Demosaic(input, 6, 4, 16, pattern), WithZeroBorder(6, 4, kExpected[pattern], kOffset))
        << int{pattern};
}

TEST(Demosaic, UniformMosaicKeepsItsValueInside) {
  for (unsigned bits : {8u, 16u})
    for (unsigned width : {7u, 8u})
      for (unsigned char pattern = 1; pattern <= 4; ++pattern) {
        const Samples out = Demosaic(Samples(width * 5, 100), width, 5, bits, pattern);
        const std::vector<std::vector<Rgb>> interior(3, std::vector<Rgb>(width - 2, Rgb{100, 100, 100}));
        EXPECT_EQ(out, WithZeroBorder(width, 5, interior)) << bits << " " << width << " " << int{pattern};
      }
}

TEST(Demosaic, Pattern3PutsTopLeftColourInChannel0) {
  // Channel 0 sites (even row, even column) 200, channel 2 sites 50, green 120.
  Samples input(16);
  for (unsigned r = 0; r < 4; ++r)
    for (unsigned c = 0; c < 4; ++c) input[r * 4 + c] = (r % 2 == 0 && c % 2 == 0) ? 200 : (r % 2 && c % 2) ? 50 : 120;
  const Samples out = Demosaic(input, 4, 4, 8, 3);
  EXPECT_EQ(out[3 * (1 * 4 + 1) + 0], 200u);
  EXPECT_EQ(out[3 * (1 * 4 + 1) + 1], 120u);
  EXPECT_EQ(out[3 * (1 * 4 + 1) + 2], 50u);
}

TEST(Demosaic, MeansRoundHalfUp) {
  // Pattern 1, 3 x 3: the centre is green; mean(1, 2) = 2 both across and down.
  const Samples two = {0, 1, 0, 1, 5, 2, 0, 2, 0};
  EXPECT_EQ(Demosaic(two, 3, 3, 8, 1), WithZeroBorder(3, 3, {{{2, 5, 2}}}));
  // Pattern 3, 3 x 3: the centre is a channel-2 site; corners 1 1 1 2 give 1, edges 3 3 4 4 give 4.
  const Samples four = {1, 3, 1, 3, 9, 4, 1, 4, 2};
  EXPECT_EQ(Demosaic(four, 3, 3, 8, 3), WithZeroBorder(3, 3, {{{1, 4, 9}}}));
  EXPECT_EQ(Demosaic(four, 3, 3, 16, 3), WithZeroBorder(3, 3, {{{1, 4, 9}}}));
}

TEST(Demosaic, UnknownPatternsAndDepthsLeaveTheOutputUntouched) {
  const Samples untouched8(3 * 24, 0xAB), untouched16(3 * 24, 0xABAB);
  for (unsigned char pattern : {0, 5, 255}) {
    EXPECT_EQ(Demosaic(kFixture, 6, 4, 8, pattern), untouched8) << int{pattern};
    EXPECT_EQ(Demosaic(kFixture, 6, 4, 16, pattern), untouched16) << int{pattern};
  }
  EXPECT_EQ(Demosaic(kFixture, 6, 4, 12, 1), untouched16);
  EXPECT_EQ(Demosaic(kFixture, 6, 4, 14, 1), untouched16);
}

TEST(Demosaic, InPlaceGivesTheSameResult) {
  Samples odd(5 * 5);
  for (size_t i = 0; i < odd.size(); ++i) odd[i] = static_cast<uint32_t>(i * 37 % 251);
  for (unsigned bits : {8u, 16u})
    for (unsigned char pattern = 1; pattern <= 4; ++pattern) {
      EXPECT_EQ(Demosaic(kFixture, 6, 4, bits, pattern, true), Demosaic(kFixture, 6, 4, bits, pattern));
      EXPECT_EQ(Demosaic(odd, 5, 5, bits, pattern, true), Demosaic(odd, 5, 5, bits, pattern));
    }
}

TEST(Demosaic, OddWidth16BitRowsArePacked) {
  // 16-bit rows of an odd width are read and written without padding: the result equals
  // the 8-bit one of the same samples (plus the offset inside).
  Samples input(5 * 4), wide(5 * 4);
  for (size_t i = 0; i < input.size(); ++i) input[i] = static_cast<uint32_t>(i * 53 % 256), wide[i] = input[i] + 65280;
  for (unsigned char pattern = 1; pattern <= 4; ++pattern) {
    Samples expected = Demosaic(input, 5, 4, 8, pattern);
    for (unsigned y = 1; y < 3; ++y)
      for (unsigned x = 1; x < 4; ++x)
        for (unsigned k = 0; k < 3; ++k) expected[3 * (y * 5 + x) + k] += 65280;
    EXPECT_EQ(Demosaic(wide, 5, 4, 16, pattern), expected) << int{pattern};
  }
}

TEST(Demosaic, SmallFramesGetBordersAndOnlyTheInteriorThatFits) {
  // Widths and heights of 1 to 4: nothing outside the buffers is touched (sanitizer build)
  // and there is no runaway row loop; frames below 3 pixels in either direction are all
  // border, a width or height of 3 has one interior column or row.
  for (unsigned bits : {8u, 16u})
    for (unsigned width = 1; width <= 4; ++width)
      for (unsigned height = 1; height <= 4; ++height)
        for (unsigned char pattern = 1; pattern <= 4; ++pattern)
          for (bool in_place : {false, true}) {
            const Samples out = Demosaic(Samples(width * height, 100), width, height, bits, pattern, in_place);
            Samples expected(3 * width * height, 0);
            for (unsigned y = 1; y + 1 < height; ++y)
              for (unsigned x = 1; x + 1 < width; ++x)
                for (unsigned k = 0; k < 3; ++k) expected[3 * (y * width + x) + k] = 100;
            EXPECT_EQ(out, expected) << bits << " " << width << "x" << height << " " << int{pattern};
          }
}

// The demosaic by its definition, pixel by pixel, for frames wide enough for the vector
// loops: a colour site keeps its colour, takes green from its edge neighbours and the third
// colour from its corners; a green site takes each other colour from the neighbours that
// carry it (left and right, or above and below).
Samples Reference(const Samples &in, unsigned width, unsigned height, unsigned char pattern) {
  constexpr int kGreen = -1;
  static const int kSites[5][2][2] = {{{0, 0}, {0, 0}},
                                      {{kGreen, 0}, {2, kGreen}},
                                      {{kGreen, 2}, {0, kGreen}},
                                      {{0, kGreen}, {kGreen, 2}},
                                      {{2, kGreen}, {kGreen, 0}}};
  auto at = [&](unsigned y, unsigned x) { return in[y * width + x]; };
  Samples out(3 * width * height, 0);
  for (unsigned y = 1; y + 1 < height; ++y)
    for (unsigned x = 1; x + 1 < width; ++x) {
      uint32_t *o = &out[3 * (y * width + x)];
      const int site = kSites[pattern][y % 2][x % 2];
      if (site == kGreen) {
        o[1] = at(y, x);
        o[kSites[pattern][y % 2][(x + 1) % 2]] = (at(y, x - 1) + at(y, x + 1) + 1) / 2;
        o[kSites[pattern][(y + 1) % 2][x % 2]] = (at(y - 1, x) + at(y + 1, x) + 1) / 2;
      } else {
        o[site] = at(y, x);
        o[1] = (at(y - 1, x) + at(y + 1, x) + at(y, x - 1) + at(y, x + 1) + 2) / 4;
        o[2 - site] = (at(y - 1, x - 1) + at(y - 1, x + 1) + at(y + 1, x - 1) + at(y + 1, x + 1) + 2) / 4;
      }
    }
  return out;
}

TEST(Demosaic, WideFramesMatchTheDefinitionAtEveryWidth) {
  // Widths up to 40 run the vector loops (16 or 8 pixels a step) with every remainder and
  // both row starts; samples cover the whole range so that sums of four need wide lanes.
  uint32_t seed = 12345;
  auto next = [&seed] { return seed = seed * 1103515245u + 12345u, seed >> 8; };
  for (unsigned bits : {8u, 16u})
    for (unsigned width = 1; width <= 40; ++width)
      for (unsigned height : {3u, 4u, 5u}) {
        Samples input(width * height);
        for (uint32_t &v : input) v = next() % (bits == 8 ? 256 : 65536);
        for (unsigned char pattern = 1; pattern <= 4; ++pattern) {
          const Samples expected = Reference(input, width, height, pattern);
          EXPECT_EQ(Demosaic(input, width, height, bits, pattern), expected)
              << bits << " " << width << "x" << height << " " << int{pattern};
          EXPECT_EQ(Demosaic(input, width, height, bits, pattern, true), expected)
              << bits << " " << width << "x" << height << " " << int{pattern} << " in place";
        }
      }
}

}  // namespace
