// KAVSISEPRO's sensor arithmetic without a camera: the read modes by hardware version, the
// gain split of each mode, the row window, the DSP words and their strobed register writes,
// and the column order of the parallel read-out in every mode at both depths.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "cameras/sisepro/kavsisepro_sensor.h"

namespace {

using kavsisepro::Gain;
using kavsisepro::GainWords;

// Catches a mode count taken from the wrong version byte.
TEST(SiseproModes, OfferedByVersionAndTable) {
  EXPECT_EQ(kavsisepro::ModesOffered(0), 3u);
  EXPECT_EQ(kavsisepro::ModesOffered(1), 3u);
  EXPECT_EQ(kavsisepro::ModesOffered(2), 4u);
  EXPECT_EQ(kavsisepro::ModesOffered(3), 8u);
  EXPECT_EQ(kavsisepro::ModesOffered(4), 3u);
  EXPECT_STREQ(kavsisepro::Mode(3).name, "HDR TwoChannel 12BIT");
  EXPECT_EQ(kavsisepro::Mode(7).width, 4096u);
  EXPECT_EQ(kavsisepro::Mode(7).height, 2058u);
  EXPECT_EQ(kavsisepro::Mode(9).chip_width, 4096u);  // outside the table: mode 0's geometry
}

// Catches a knee on the wrong side, the combination's digital offset or a mode's rule swapped.
TEST(SiseproGain, SplitOfEveryRule) {
  const struct { uint32_t mode; double gain; GainWords want; } cases[] = {
      {0, 40, {32, 16}},  {1, 32, {32, 8}},   {0, 10.9, {10, 8}}, {4, 33, {32, 9}},  {5, 5, {5, 8}},
      {2, 40, {32, 48}},  {6, 0, {32, 8}},    {3, 40, {40, 48}},  {7, 279, {279, 287}},
      {8, 40, {32, 8}},   {100, 5, {32, 8}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(::testing::Message() << "mode " << c.mode << " gain " << c.gain);
    EXPECT_EQ(Gain(c.mode, c.gain), c.want);
  }
}

// Catches the window sent on a camera without one, the halving of the 2 x 2 modes missing
// or applied to the chip output's rows, a region from an odd row (or of an odd height) that
// loses its first or last row to the pairs, and a camera without the window read as taller
// than its mode's image.
TEST(SiseproRows, WindowByVersionAndHalvedModes) {
  using kavsisepro::RowWindow;
  const struct { uint32_t mode, version, y, ysize; RowWindow want; } cases[] = {
      {0, 0, 100, 200, {4118, 100, std::nullopt, std::nullopt}},
      {4, 1, 100, 200, {200, 0, 100u, 50u}},
      {7, 3, 101, 301, {302, 1, 151u, 50u}},
      {5, 1, 5, 4, {6, 1, 3u, 2u}},
      {4, 2, 0, 2058, {2058, 0, 1029u, 0u}},
      {6, 0, 10, 20, {2058, 10, std::nullopt, std::nullopt}},
      {0, 1, 100, 200, {200, 0, 200u, 100u}},
      {3, 2, 0, 4118, {4118, 0, 4118u, 0u}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(::testing::Message() << "mode " << c.mode << " version " << c.version);
    EXPECT_EQ(kavsisepro::Rows(c.mode, c.version, c.y, c.ysize), c.want);
  }
}

// Catches ah and bh swapped, the 30000 bias missing, a rounding instead of the truncation,
// and a value that is no number reaching the camera.
TEST(SiseproDsp, WordsAndStrobedWrites) {
  const auto w = kavsisepro::DspWords(100, 1.5, 2, -10, 20.5);
  ASSERT_TRUE(w);
  EXPECT_EQ((*w)[0], (kavsisepro::DspWrite{0, 100}));
  EXPECT_EQ((*w)[1], (kavsisepro::DspWrite{1, 512}));
  EXPECT_EQ((*w)[2], (kavsisepro::DspWrite{2, 384}));
  EXPECT_EQ((*w)[3], (kavsisepro::DspWrite{3, 256 * 30020 + 128}));
  EXPECT_EQ((*w)[4], (kavsisepro::DspWrite{4, 256 * 29990}));
  // A negative word travels as its 32-bit two's complement; 0.9 x 256 truncates.
  const auto neg = kavsisepro::DspWords(-1, 0.999, -1, 0, 0);
  ASSERT_TRUE(neg);
  EXPECT_EQ((*neg)[0].value, 0xFFFFFFFFu);
  EXPECT_EQ((*neg)[1].value, 0xFFFFFF00u);
  EXPECT_EQ((*neg)[2].value, 255u);
  EXPECT_FALSE(kavsisepro::DspWords(std::nan(""), 1, 1, 1, 1));
  EXPECT_FALSE(kavsisepro::DspWords(1, std::numeric_limits<double>::infinity(), 1, 1, 1));
  EXPECT_FALSE(kavsisepro::DspWords(1, 1, 1, 1e12, 1));

  using kavsisepro::RegWrite;
  const auto regs = kavsisepro::DspRegisterWrites({0x01020304, 0xA1B2C3D4});
  const std::array<RegWrite, 10> want = {{{220, 1}, {221, 2}, {222, 3}, {223, 4}, {224, 0xA1}, {225, 0xB2},
                                          {226, 0xC3}, {227, 0xD4}, {228, 1}, {228, 0}}};
  EXPECT_EQ(regs, want);
}

// The column a raw pixel lands in, worked out independently of the code: position `p` of a
// unit (row r of the unit, column c) comes from the raw position g x N + k of the unit with
// g = c mod G of column block b = c / G and k the pixel whose block is b.
uint64_t RawPositionOf(uint32_t mode, uint32_t bits, uint64_t p) {
  const kavsisepro::ReadMode &m = kavsisepro::Mode(mode);
  const uint64_t unit = uint64_t{m.groups} * m.per_group;
  const uint64_t within = p % unit;
  const uint64_t b = within / m.groups, g = within % m.groups;
  const uint64_t k = bits > 8 ? (m.per_group / 8 - 1 - b / 8) * 8 + b % 8 : b;
  return p - within + g * m.per_group + k;
}

// A raw frame whose 16-bit samples are their own position (a 24-bit position split over the
// sample and the frame row so no value repeats), or at 8 bits position mod 251.
std::vector<uint8_t> PositionFrame(uint32_t width, uint32_t rows, uint32_t bits) {
  const uint32_t s = bits > 8 ? 2 : 1;
  std::vector<uint8_t> f(size_t{width} * rows * s);
  for (size_t p = 0; p < size_t{width} * rows; ++p) {
    if (s == 1) {
      f[p] = static_cast<uint8_t>(p % 251);
    } else {
      f[2 * p] = static_cast<uint8_t>(p >> 8);  // most significant byte first, as sent
      f[2 * p + 1] = static_cast<uint8_t>(p);
    }
  }
  return f;
}

// Catches a wrong group count, the octet reversal missing at 16 bits or applied at 8, the
// bytes of a pixel split, and a pair of rows re-ordered as two single rows.
TEST(SiseproReorder, EveryModeAtBothDepthsAgainstPositions) {
  for (uint32_t mode = 0; mode < kavsisepro::kModeCount; ++mode)
    for (uint32_t bits : {8u, 16u}) {
      SCOPED_TRACE(::testing::Message() << "mode " << mode << " bits " << bits);
      const uint32_t width = kavsisepro::Mode(mode).chip_width, rows = 4, s = bits > 8 ? 2 : 1;
      std::vector<uint8_t> f = PositionFrame(width, rows, bits);
      const std::vector<uint8_t> sent = f;
      ASSERT_TRUE(kavsisepro::Reorder(f.data(), width, rows, bits, mode));
      for (uint64_t p = 0; p < uint64_t{width} * rows; ++p) {
        const uint64_t from = RawPositionOf(mode, bits, p);
        for (uint32_t b = 0; b < s; ++b)
          if (f[p * s + b] != sent[from * s + b]) FAIL() << "position " << p << " byte " << b;
      }
    }
}

// The landing places the camera's documentation gives, one by one.
TEST(SiseproReorder, NamedLandingPlaces) {
  // Mode 0, 8 bits, a row of bytes p mod 256.
  std::vector<uint8_t> row(4096);
  for (size_t p = 0; p < row.size(); ++p) row[p] = static_cast<uint8_t>(p);
  ASSERT_TRUE(kavsisepro::Reorder(row.data(), 4096, 1, 8, 0));
  EXPECT_EQ(row[0], 0);
  EXPECT_EQ(row[512], 1);
  EXPECT_EQ(row[3584], 7);
  EXPECT_EQ(row[1], 8);

  auto sample = [](const std::vector<uint8_t> &f, size_t i) { return f[2 * i] * 256u + f[2 * i + 1]; };
  // Mode 3, 16 bits: group 0's pixel 0 at column 4096, its pixel 8 at column 0.
  std::vector<uint8_t> m3 = PositionFrame(8192, 1, 16);
  ASSERT_TRUE(kavsisepro::Reorder(m3.data(), 8192, 1, 16, 3));
  EXPECT_EQ(sample(m3, 4096), 0u);
  EXPECT_EQ(sample(m3, 0), 8u);
  // Mode 7, 16 bits: group 0's pixel 31 at column 1792 of the first row, pixel 0 at column
  // 2048 of the second.
  std::vector<uint8_t> m7 = PositionFrame(4096, 2, 16);
  ASSERT_TRUE(kavsisepro::Reorder(m7.data(), 4096, 2, 16, 7));
  EXPECT_EQ(sample(m7, 1792), 31u);
  EXPECT_EQ(sample(m7, 4096 + 2048), 0u);
  // Mode 4, 8 bits: group 5's pixel 8 at column 5 of the second row.
  std::vector<uint8_t> m4(4096);
  for (size_t p = 0; p < m4.size(); ++p) m4[p] = static_cast<uint8_t>(p % 251);
  ASSERT_TRUE(kavsisepro::Reorder(m4.data(), 2048, 2, 8, 4));
  EXPECT_EQ(m4[2048 + 5], (5 * 16 + 8) % 251);
}

// Catches the remainder row of an odd height in the 2 x 2 modes read as half a unit past the
// frame, and a frame of another width re-ordered.
TEST(SiseproReorder, OddRemainderRowAndForeignWidthStayAsSent) {
  std::vector<uint8_t> f = PositionFrame(2048, 3, 16);
  const std::vector<uint8_t> sent = f;
  ASSERT_TRUE(kavsisepro::Reorder(f.data(), 2048, 3, 16, 5));
  EXPECT_TRUE(std::equal(f.begin() + 2 * 4096, f.end(), sent.begin() + 2 * 4096));
  EXPECT_FALSE(std::equal(f.begin(), f.begin() + 2 * 4096, sent.begin()));
  std::vector<uint8_t> g = sent;
  EXPECT_FALSE(kavsisepro::Reorder(g.data(), 4096, 1, 16, 5));
  EXPECT_EQ(g, sent);
}

}  // namespace
