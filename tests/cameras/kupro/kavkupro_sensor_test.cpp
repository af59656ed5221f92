// The KAVKUPRO sensor's data without a camera: the line de-interleave of both read modes on
// lines whose samples say where they were sent, and the gain blocks of both modes at their
// edges.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

#include "cameras/kupro/kavkupro_sensor.h"

namespace {

using kavkupro::Deinterleave;
using kavkupro::GainValues;

// A frame of `rows` x `width` samples of `bytes` bytes whose sample i (in the order sent)
// holds i + 1 (16 bits, most significant byte first) or i mod 251 (8 bits).
std::vector<uint8_t> Sent(uint32_t width, uint32_t rows, uint32_t bytes) {
  std::vector<uint8_t> f(size_t{width} * rows * bytes);
  for (size_t i = 0; i < size_t{width} * rows; ++i) {
    if (bytes == 2) {
      f[2 * i] = static_cast<uint8_t>((i + 1) >> 8);
      f[2 * i + 1] = static_cast<uint8_t>(i + 1);
    } else {
      f[i] = static_cast<uint8_t>(i % 251);
    }
  }
  return f;
}

// Catches groups read with the blocks' halves swapped, a sample's two bytes split or
// swapped, and a line taken from the wrong row.
TEST(KuproDeinterleave, HdrRowsAtEightBits) {
  std::vector<uint8_t> line(4096);
  for (uint32_t i = 0; i < 4096; ++i) line[i] = static_cast<uint8_t>(i % 256);
  ASSERT_TRUE(Deinterleave(line.data(), 4096, 1, 1, 0));
  EXPECT_EQ(line[0], 8);
  EXPECT_EQ(line[1], 24);
  EXPECT_EQ(line[256], 9);
  EXPECT_EQ(line[2048], 0);
  EXPECT_EQ(line[2049], 16);
}

// Every sample of a 16-bit frame of each mode where the sent order says: output column c
// of row r (line l = r in HDR, r / 2 in STD, position q = c, or (r % 2) x 2048 + c) is sent
// sample 16 x (q mod 256) + (q / 256 + 8) mod 16 of its line.
TEST(KuproDeinterleave, EverySampleOfBothModesAt16Bits) {
  struct Case {
    uint32_t mode, width, rows;
  };
  for (const Case c : {Case{0, 4096, 3}, Case{1, 2048, 4}}) {
    SCOPED_TRACE(c.mode);
    std::vector<uint8_t> f = Sent(c.width, c.rows, 2);
    ASSERT_TRUE(Deinterleave(f.data(), c.width, c.rows, 2, c.mode));
    const uint32_t per_line = 4096 / c.width;
    for (uint32_t r = 0; r < c.rows; ++r)
      for (uint32_t col = 0; col < c.width; ++col) {
        const uint32_t q = (r % per_line) * c.width + col;
        const size_t sent = size_t{r / per_line} * 4096 + 16 * (q % 256) + (q / 256 + 8) % 16;
        const size_t at = 2 * (size_t{r} * c.width + col);
        ASSERT_EQ(f[at] << 8 | f[at + 1], static_cast<int>(sent + 1)) << r << " " << col;
      }
  }
}

// Catches a last odd STD row taken as half a line, and frames of a width the mode does not
// send (or an unknown mode) re-ordered anyway.
TEST(KuproDeinterleave, OddRowAndOtherWidthsKept) {
  std::vector<uint8_t> f = Sent(2048, 3, 1);
  const std::vector<uint8_t> sent = f;
  ASSERT_TRUE(Deinterleave(f.data(), 2048, 3, 1, 1));
  EXPECT_EQ(std::vector<uint8_t>(f.begin() + 4096, f.end()), std::vector<uint8_t>(sent.begin() + 4096, sent.end()));
  EXPECT_NE(std::vector<uint8_t>(f.begin(), f.begin() + 4096), std::vector<uint8_t>(sent.begin(), sent.begin() + 4096));
  struct Case {
    uint32_t width, mode;
  };
  for (const Case c : {Case{2048, 0}, Case{4096, 1}, Case{4096, 2}, Case{1024, 1}}) {
    std::vector<uint8_t> g = Sent(4096, 2, 1);
    const std::vector<uint8_t> before = g;
    EXPECT_FALSE(Deinterleave(g.data(), c.width, 2, 1, c.mode)) << c.width << " " << c.mode;
    EXPECT_EQ(g, before);
  }
}

// Catches the special cases at 0 and 1 mixed up, the knee at 7 off by one, the top not
// held at 255 and the STD pair swapped around 8.
TEST(KuproGain, BothModesAtTheirEdges) {
  using V = std::array<double, 6>;
  struct Case {
    uint32_t mode;
    double gain;
    V want;
  };
  for (const Case c : {Case{0, 0, V{1, 16, 2, 0, 0, 0}}, Case{0, 1, V{2, 16, 2, 0, 0, 0}},
                       Case{0, 0.5, V{2, 16, 1, 0, 0, 0}}, Case{0, 6.9, V{2, 16, 7, 0, 0, 0}},
                       Case{0, 7, V{2, 17, 7, 0, 0, 0}}, Case{0, 250, V{2, 255, 7, 0, 0, 0}},
                       Case{1, 8, V{8, 8, 0, 8, 0, 8}}, Case{1, 9, V{8, 9, 0, 9, 0, 9}},
                       Case{1, 3.7, V{3, 8, 0, 8, 0, 8}}}) {
    EXPECT_EQ(GainValues(c.mode, c.gain), c.want) << c.mode << " " << c.gain;
  }
}

}  // namespace
