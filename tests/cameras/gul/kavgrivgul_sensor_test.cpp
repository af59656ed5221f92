// The GUL sensor's conversions as free functions, without a camera: the gain to its two
// registers, the window and output frame of a region, and the timing values' conversion.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

#include "cameras/gul/kavgrivgul_sensor.h"

namespace {

namespace gul = kavgrivgul;

std::vector<uint32_t> Flat(const std::array<gul::RegByte, 2> &w) {
  return {w[0].reg, w[0].value, w[1].reg, w[1].value};
}

// Catches the high-gain switch one step off, its register offset forgotten, and the mode's
// depth bit lost in either gain range.
TEST(GulSensor, GainToModeAndRegister) {
  const struct {
    double gain;
    uint32_t chipoutputbits;
    uint8_t mode, value;
  } cases[] = {
      {0, 8, 0x00, 0},      {96, 12, 0x01, 32},  {98.9, 12, 0x01, 32},
      {99, 12, 0x11, 15},   {99, 8, 0x10, 15},   {729, 8, 0x10, 225},
  };
  for (const auto &c : cases)
    EXPECT_EQ(Flat(gul::GainWrites(c.gain, c.chipoutputbits)),
              (std::vector<uint32_t>{gul::kGainMode, c.mode, gul::kGain, c.value}))
        << c.gain << " " << c.chipoutputbits;
}

// Catches a live window not following its region (4 columns and 19 lines more), an output
// width that misses the 8-column rule, and a single frame that is not the whole sensor with
// the region cut from it below the header lines.
TEST(GulSensor, WindowAndOutputOfARegion) {
  const struct {
    bool live;
    uint32_t x, y, xs, ys;
    std::vector<uint32_t> want;  // hstart, hsize, vstart, vsize, outx, outy, roix, roiy
  } cases[] = {
      {true, 100, 50, 640, 480, {100, 644, 50, 499, 648, 512, 0, 16}},
      {true, 8, 2, 644, 100, {8, 648, 2, 119, 648, 132, 0, 16}},
      {false, 100, 50, 640, 480, {0, 1924, 0, 1099, 1928, 1112, 100, 66}},
  };
  for (const auto &c : cases) {
    const gul::Geometry g = gul::GeometryFor(c.live, c.x, c.y, c.xs, c.ys);
    EXPECT_EQ((std::vector<uint32_t>{g.hstart, g.hsize, g.vstart, g.vsize, g.outx, g.outy, g.roix, g.roiy}), c.want)
        << c.live << " " << c.xs;
  }
}

// Catches a negative or undefined timing value wrapping into a huge register value, and a
// value past 32 bits wrapping into a small one.
TEST(GulSensor, TimingValuesSaturate) {
  EXPECT_EQ(gul::TruncU32(3.9), 3u);
  EXPECT_EQ(gul::TruncU32(-1), 0u);
  EXPECT_EQ(gul::TruncU32(std::nan("")), 0u);
  EXPECT_EQ(gul::TruncU32(5e9), 0xFFFFFFFFu);
}

}  // namespace
