// The ODRA-board large-format family's arithmetic without a camera: the gain mapping of both
// model types and every read-mode group, the work-mode codes and the read modes' geometry.
#include <gtest/gtest.h>

#include <cstring>

#include "cameras/fupodra/kavfupodra_sensor.h"

namespace {

using namespace kavfupodra;

// Catches a wrong knee, a group or high-gain bit of the wrong mode, the analog word not
// truncated where it is sent, and the drop of the analog word where the high-gain bit switches
// on.
TEST(FupodraSensor, GainMapping) {
  const struct {
    int32_t model;
    uint32_t mode;
    double gain;
    GainWords want;
  } cases[] = {
      {1, 5, 150, {4000, 58, 2, 1}},     {1, 0, 50, {2000, 8, 0, 0}},     {1, 7, 100, {4000, 8, 3, 1}},
      {1, 8, 120, {4000, 28, 0, 0}},     {1, 10, 0, {0, 8, 0, 0}},        {1, 3, 101, {4000, 9, 1, 1}},
      {0, 0, 25, {3400, 8, 0, 0}},       {0, 0, 26, {2440, 8, 0, 1}},     {0, 0, 65, {4000, 8, 0, 1}},
      {0, 0, 70, {4000, 13, 0, 1}},      {0, 1, 55, {2200, 8, 3, 0}},     {0, 1, 100, {4000, 8, 2, 1}},
      {0, 1, 130, {4000, 38, 2, 1}},     {0, 2, 50, {3200, 8, 0, 0}},     {0, 3, 200, {4000, 108, 0, 0}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(::testing::Message() << "model " << c.model << " mode " << c.mode << " gain " << c.gain);
    const std::optional<GainWords> got = GainFor(c.model, c.mode, c.gain);
    ASSERT_TRUE(got.has_value());
    EXPECT_DOUBLE_EQ(got->analog, c.want.analog);
    EXPECT_DOUBLE_EQ(got->digital, c.want.digital);
    EXPECT_EQ(got->group, c.want.group);
    EXPECT_EQ(got->high, c.want.high);
  }
  // Mode 1 of the four-mode model at 56: 88.9 on the wire as 88.
  EXPECT_EQ(static_cast<uint16_t>(GainFor(0, 1, 56)->analog), 88);
  EXPECT_FALSE(GainFor(2, 0, 10).has_value());
}

// Catches a read mode sending the code of another and an unknown model sending one.
TEST(FupodraSensor, WorkCodesAndNames) {
  const struct {
    int32_t model;
    uint32_t mode;
    uint8_t code;
  } cases[] = {{1, 0, 0}, {1, 7, 0}, {1, 8, 3}, {1, 9, 2}, {1, 10, 4}, {0, 0, 0}, {0, 2, 0}, {0, 3, 3}};
  for (const auto &c : cases) EXPECT_EQ(WorkCode(c.model, c.mode), c.code) << c.model << " " << c.mode;
  EXPECT_FALSE(WorkCode(-1, 0).has_value());
  EXPECT_EQ(ReadModeNames(1).size(), 11u);
  EXPECT_STREQ(ReadModeNames(1)[10], "3x3 onchip BIN 12bit");
  EXPECT_EQ(ReadModeNames(0).size(), 4u);
  EXPECT_STREQ(ReadModeNames(0)[3], "Extend Fullwell 2CMS");
  EXPECT_TRUE(ReadModeNames(7).empty());
}

// Catches the margins of the wrong stream mode and the on-chip binned mode's row offset.
TEST(FupodraSensor, Geometry) {
  EXPECT_EQ(GeometryFor(0, true), (Geometry{14304, 0, 14304, 10840, 0, 10748, 0, 0, 92, 0, 81}));
  EXPECT_EQ(GeometryFor(3, false), (Geometry{14304, 0, 14208, 10840, 0, 10656, 48, 48, 92, 92, 81}));
  for (bool live : {false, true})
    EXPECT_EQ(GeometryFor(10, live), (Geometry{4768, 0, 4736, 3588, 0, 3548, 16, 16, 34, 6, 27}));
}

// Catches a mode given another mode's formula (the correlated-double-sampling mode is 8 on
// one model and 3 on the other), the binned mode's threefold count, the halving done in
// floating point instead of on the whole count, and an unknown model answered.
TEST(FupodraSensor, RollingShutterEnds) {
  const struct {
    int32_t model;
    uint32_t mode, period, lines;
    double offset;
  } cases[] = {
      {1, 0, 1000, 0, 1000.0 * 51 / 1000 * 2 + 45.5},  // 147.5
      {1, 0, 1000, 2, 1000.0 * 52 / 1000 * 2 + 45.5},  // (103 >> 1) + 1 = 52
      {1, 8, 1000, 4, 1000.0 * 100 / 1000 + 91},
      {1, 10, 1000, 1, 1000.0 * 53 / 1000 * 2 + 45.5},  // (104 >> 1) + 1
      {0, 3, 2000, 4, 2000.0 * 100 / 1000 + 91},
      {0, 8, 1000, 4, 1000.0 * 53 / 1000 * 2 + 45.5},
      {0, 10, 1000, 1, 1000.0 * 52 / 1000 * 2 + 45.5},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(::testing::Message() << c.model << " mode " << c.mode << " lines " << c.lines);
    const std::optional<double> end = RollingShutterEnd(c.model, c.mode, c.period, c.lines);
    ASSERT_TRUE(end.has_value());
    EXPECT_DOUBLE_EQ(*end, c.offset);
  }
  EXPECT_FALSE(RollingShutterEnd(2, 0, 1000, 0).has_value());
}

}  // namespace
