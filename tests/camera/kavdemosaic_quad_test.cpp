// The quad demosaic: an 8-bit mosaic whose colours cover 2 x 2 groups (4 x 4 pattern cells)
// into three channels.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "camera/kavimage.h"

namespace {

using Bytes = std::vector<uint8_t>;
constexpr uint8_t kUntouched = 0xAB;

// The channel of the mosaic pixel (y, x): rows 0-1 of a cell channel 1 then 0, rows 2-3
// channel 2 then channel 1.
int ChannelAt(uint32_t y, uint32_t x) {
  const bool low = y % 4 >= 2, right = x % 4 >= 2;
  if (!low) return right ? 0 : 1;
  return right ? 1 : 2;
}

// A w x h mosaic whose pixels of channel k all hold colour[k].
Bytes ColourMosaic(uint32_t w, uint32_t h, const uint8_t (&colour)[3]) {
  Bytes m(size_t{w} * h);
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) m[size_t{y} * w + x] = colour[ChannelAt(y, x)];
  return m;
}

// The demosaic of `in` into a 3 x w x h output that starts as 0xAB bytes (or in place).
Bytes Quad(const Bytes &in, uint32_t w, uint32_t h, bool in_place = false, uint32_t bits = 8) {
  Bytes out(size_t{w} * h * 3, kUntouched);
  if (in_place) {
    std::copy(in.begin(), in.end(), out.begin());
    kavimage::KAVRINDemosaic_quad(out.data(), w, h, bits, out.data(), 4);
  } else {
    Bytes src = in;
    kavimage::KAVRINDemosaic_quad(src.data(), w, h, bits, out.data(), 4);
  }
  return out;
}

// Whether output pixel (y, x) lies in a computed cell of a w x h image.
bool Computed(uint32_t w, uint32_t h, uint32_t y, uint32_t x) {
  const uint32_t r = y / 4 * 4, c = x / 4 * 4;
  return r >= 4 && r + 8 < h && c >= 4 && c + 8 <= w / 4 * 4;
}

// Catches a copy, average or weighted sum taken from a pixel of another colour: a mosaic of
// three flat colours (multiples of 10, so that the weights lose nothing) comes back as those
// colours in every computed pixel, in images of one to three cells each way (sides that are
// no multiple of 4 included); rows 0-3 and the last row cleared, nothing else written.
TEST(QuadDemosaic, FlatColoursComeBackInEveryComputedPixel) {
  const uint8_t colour[3] = {200, 100, 50};
  const struct { uint32_t w, h; } sizes[] = {{20, 17}, {16, 16}, {22, 21}};
  for (const auto &s : sizes) {
    SCOPED_TRACE(::testing::Message() << s.w << " x " << s.h);
    const Bytes out = Quad(ColourMosaic(s.w, s.h, colour), s.w, s.h);
    size_t computed = 0;
    for (uint32_t y = 0; y < s.h; ++y) {
      for (uint32_t x = 0; x < s.w; ++x) {
        const uint8_t *o = &out[(size_t{y} * s.w + x) * 3];
        SCOPED_TRACE(::testing::Message() << "pixel " << y << "," << x);
        if (y < 4 || y == s.h - 1) {
          EXPECT_EQ(Bytes(o, o + 3), Bytes(3, 0));
        } else if (Computed(s.w, s.h, y, x)) {
          EXPECT_EQ(Bytes(o, o + 3), Bytes(colour, colour + 3));
          ++computed;
        } else {
          EXPECT_EQ(Bytes(o, o + 3), Bytes(3, kUntouched));
        }
      }
    }
    EXPECT_GT(computed, 0u);
  }
}

// Catches a weighted channel that rounds the sum instead of each term: a uniform 255 gives 255
// in the copied and averaged channels and 127 + 51 + 51 + 25 = 254 in the weighted ones, which
// are channel 2 of the cell's top-right quarter and channel 0 of its bottom-left one.
TEST(QuadDemosaic, UniformWhiteLosesOneInTheWeightedChannels) {
  const uint32_t w = 12, h = 13;  // one computed cell, at 4, 4
  const Bytes out = Quad(Bytes(size_t{w} * h, 255), w, h);
  for (uint32_t dy = 0; dy < 4; ++dy) {
    for (uint32_t dx = 0; dx < 4; ++dx) {
      const uint8_t *o = &out[(size_t{4 + dy} * w + 4 + dx) * 3];
      const bool top_right = dy < 2 && dx >= 2, bottom_left = dy >= 2 && dx < 2;
      SCOPED_TRACE(::testing::Message() << "cell pixel " << dy << "," << dx);
      EXPECT_EQ(o[0], bottom_left ? 254 : 255);
      EXPECT_EQ(o[1], 255);
      EXPECT_EQ(o[2], top_right ? 254 : 255);
    }
  }
}

// Catches a wrong neighbour inside a colour: a mosaic of distinct samples and the cell's 16
// pixels as the filter's geometry makes them (copies from the touching pixel of the colour,
// averages of two, weights 5, 2, 2, 1 tenths along a diagonal).
TEST(QuadDemosaic, EachCellPixelFromItsNeighbours) {
  const uint32_t w = 12, h = 13;
  Bytes in(size_t{w} * h);
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) in[size_t{y} * w + x] = static_cast<uint8_t>(y * 16 + x);
  // P(dy, dx) around the cell's corner (4, 4).
  auto P = [&](int dy, int dx) { return uint32_t{in[size_t(4 + dy) * w + size_t(4 + dx)]}; };
  auto avg = [](uint32_t a, uint32_t b) { return (a + b) / 2; };
  auto W = [](uint32_t a, uint32_t b, uint32_t c, uint32_t d) { return a * 5 / 10 + b * 2 / 10 + c * 2 / 10 + d / 10; };
  const struct {
    uint32_t dy, dx, c0, c1, c2;
  } cases[] = {
      {0, 0, P(0, -1), P(0, 0), P(-1, 0)},
      {0, 2, P(0, 2), avg(P(-1, 2), P(0, 1)), W(P(-1, 1), P(-2, 0), P(2, 4), P(3, 5))},
      {0, 3, P(0, 3), avg(P(-1, 3), P(0, 4)), W(P(-1, 4), P(-2, 5), P(2, 1), P(3, 0))},
      {1, 2, P(1, 2), avg(P(2, 2), P(1, 1)), W(P(2, 1), P(-1, 4), P(3, 0), P(-2, 5))},
      {1, 3, P(1, 3), avg(P(2, 3), P(1, 4)), W(P(2, 4), P(-1, 1), P(3, 5), P(-2, 0))},
      {2, 0, W(P(1, -1), P(4, 2), P(0, -2), P(5, 3)), avg(P(2, -1), P(1, 0)), P(2, 0)},
      {2, 1, W(P(1, 2), P(4, -1), P(0, 3), P(5, -2)), avg(P(2, 2), P(1, 1)), P(2, 1)},
      {2, 3, P(1, 3), P(2, 3), P(2, 4)},
      {3, 0, W(P(4, -1), P(5, -2), P(1, 2), P(0, 3)), avg(P(3, -1), P(4, 0)), P(3, 0)},
      {3, 1, W(P(4, 2), P(5, 3), P(1, -1), P(0, -2)), avg(P(3, 2), P(4, 1)), P(3, 1)},
      {3, 3, P(4, 3), P(3, 3), P(3, 4)},
  };
  const Bytes out = Quad(in, w, h);
  for (const auto &c : cases) {
    SCOPED_TRACE(::testing::Message() << "cell pixel " << c.dy << "," << c.dx);
    const uint8_t *o = &out[(size_t{4 + c.dy} * w + 4 + c.dx) * 3];
    EXPECT_EQ(Bytes(o, o + 3), (Bytes{uint8_t(c.c0), uint8_t(c.c1), uint8_t(c.c2)}));
  }
  // The same input demosaiced in place gives the same output where both wrote.
  const Bytes in_place = Quad(in, w, h, true);
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      if (!(y < 4 || y == h - 1 || Computed(w, h, y, x))) continue;
      for (int ch = 0; ch < 3; ++ch) {
        ASSERT_EQ(in_place[(size_t{y} * w + x) * 3 + ch], out[(size_t{y} * w + x) * 3 + ch]) << y << "," << x;
      }
    }
  }
}

// Catches writes outside what the image holds: images too small for a cell get only their
// first rows and last row cleared (a 2-row image only its two rows, nothing beyond), and a
// 16-bit image nothing at all.
TEST(QuadDemosaic, SmallImagesAndOtherDepths) {
  const struct { uint32_t w, h, bits; } cases[] = {{11, 13, 8}, {12, 12, 8}, {8, 2, 8}, {5, 1, 8}, {12, 13, 16}};
  for (const auto &c : cases) {
    SCOPED_TRACE(::testing::Message() << c.w << " x " << c.h << " at " << c.bits);
    Bytes in(size_t{c.w} * c.h * 2, 77);
    Bytes out(size_t{c.w} * c.h * 3, kUntouched);
    kavimage::KAVRINDemosaic_quad(in.data(), c.w, c.h, c.bits, out.data(), 4);
    for (uint32_t y = 0; y < c.h; ++y) {
      const bool cleared = c.bits == 8 && (y < 4 || y == c.h - 1);
      for (size_t i = 0; i < size_t{c.w} * 3; ++i)
        ASSERT_EQ(out[size_t{y} * c.w * 3 + i], cleared ? 0 : kUntouched) << "row " << y;
    }
  }
}

}  // namespace
