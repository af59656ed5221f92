// The pixel function of the simulated cameras: a frame shifted by any number of rows or
// columns, or a row shifted onto another, must show, since that is what the tests of every
// re-order, crop and read-out rely on.
#include "sim/device/pixels.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace {

struct Shift {
  int rows, columns;
};

// Whether the w x h frame at (y, x) looks the same moved by `s`.
bool SameWhenMoved(unsigned bits, uint32_t y, uint32_t x, uint32_t w, uint32_t h, Shift s) {
  for (uint32_t r = 0; r < h; ++r)
    for (uint32_t c = 0; c < w; ++c)
      if (sim::Pixel(y + r, x + c, bits) != sim::Pixel(y + r + s.rows, x + c + s.columns, bits)) return false;
  return true;
}

// Catches a pattern with a period inside a frame: rows that repeat after 256 (or any other
// count), columns that repeat, and shifts along which the pattern is constant
// (7 r + 3 c = 0 mod 256 left 8-bit frames unchanged).
TEST(Pixels, NoShiftMapsAFrameOntoItself) {
  const Shift shifts[] = {{256, 0}, {512, 0}, {0, 256}, {3, -7}, {-3, 7}, {1, 0}, {0, 1}, {0, 85}, {32, 0},
                          {64, 0},  {128, 256}, {-128, 256}, {256, 256}, {16, 0}, {65536, 0}};
  const uint32_t origins[][2] = {{300, 500}, {1000, 2000}, {3000, 64}};
  for (unsigned bits : {8u, 12u, 14u, 16u})
    for (const auto &o : origins)
      for (const Shift &s : shifts)
        EXPECT_FALSE(SameWhenMoved(bits, o[0], o[1], 64, 48, s))
            << bits << " bits, frame at " << o[0] << "," << o[1] << " moved " << s.rows << "," << s.columns;
}

// Catches repeated values in a frame of up to 2^bits pixels that starts at the origin: each
// sample of it is told apart from every other one.
TEST(Pixels, FramesAtTheOriginShowEachValueOnce) {
  struct Shape {
    unsigned bits;
    uint32_t w, h;
  };
  const Shape shapes[] = {{16, 256, 256}, {16, 64, 1024}, {16, 1024, 64}, {16, 65536, 1}, {16, 1, 65536},
                          {16, 64, 48},   {16, 60, 1000}, {14, 128, 128}, {12, 4096, 1}, {12, 16, 256},
                          {8, 16, 16},    {8, 256, 1},    {8, 1, 256},    {8, 10, 12}};
  for (const Shape &s : shapes) {
    std::vector<bool> seen(size_t{1} << s.bits);
    bool once = true;
    for (uint32_t r = 0; r < s.h && once; ++r)
      for (uint32_t c = 0; c < s.w && once; ++c) {
        const uint32_t v = sim::Pixel(r, c, s.bits);
        ASSERT_LT(v, seen.size());
        once = !seen[v];
        seen[v] = true;
      }
    EXPECT_TRUE(once) << s.bits << " bits, " << s.w << " x " << s.h;
  }
}

// Catches 8-bit rows that equal another row shifted along (a per-row offset of a linear
// pattern does that), which hides a frame read from the wrong row and column.
TEST(Pixels, NoEightBitRowIsAnotherRowShifted) {
  constexpr uint32_t kRows = 600, kWidth = 64, kOverlap = 8;
  std::vector<uint8_t> rows(kRows * kWidth);
  for (uint32_t r = 0; r < kRows; ++r)
    for (uint32_t c = 0; c < kWidth; ++c) rows[r * kWidth + c] = sim::Pixel8(r, c);
  for (uint32_t a = 0; a < kRows; ++a)
    for (uint32_t b = 0; b < kRows; ++b)
      for (int d = -static_cast<int>(kWidth - kOverlap); d <= static_cast<int>(kWidth - kOverlap); ++d) {
        if (a == b && d == 0) continue;
        const uint32_t from = d < 0 ? static_cast<uint32_t>(-d) : 0, to = d < 0 ? kWidth : kWidth - d;
        bool same = true;
        for (uint32_t c = from; c < to && same; ++c) same = rows[a * kWidth + c] == rows[b * kWidth + c + d];
        ASSERT_FALSE(same) << "row " << a << " is row " << b << " moved by " << d;
      }
}

// Catches values too large near the origin, where tests bin four samples of the rows 0 to
// 63 without saturating; and a pattern that never leaves that range, so that sums that
// saturate are never met.
TEST(Pixels, LowNearTheOriginTheWholeRangeFarFromIt) {
  uint32_t near = 0, far = 0;
  for (uint32_t r = 0; r < 64; ++r)
    for (uint32_t c = 0; c < 256; ++c) {
      near = std::max<uint32_t>(near, sim::Pixel16(r, c));
      far = std::max<uint32_t>(far, sim::Pixel16(r + 1000, c + 1000));
    }
  EXPECT_LT(near, 16384u);
  EXPECT_GE(far, 60000u);
  for (unsigned bits : {12u, 14u}) EXPECT_LT(sim::Pixel(5000, 6000, bits), 1u << bits);
}

}  // namespace
