// The large-format family's sensor arithmetic without a camera: the gain curves of the three
// gain groups, the decibel conversions both ways, the row window and the column fit.
#include <gtest/gtest.h>

#include <cmath>
#include <optional>

#include "cameras/nen/kavnen_sensor.h"

namespace {

using kavnen::GainFor;
using kavnen::GainGroup;
using kavnen::GainWords;

// Catches a segment boundary on the wrong side, a mode word swapped or the digital factor
// counted from the wrong gain.
TEST(NenGain, CurvesOfTheThreeGroups) {
  const struct { GainGroup group; double gain; GainWords want; } cases[] = {

      {GainGroup::A, 0, {2400, 8, 0, 0}},   {GainGroup::A, 25, {3400, 8, 0, 0}},
      {GainGroup::A, 30, {2600, 8, 0, 1}},  {GainGroup::A, 65, {4000, 8, 0, 1}},
      {GainGroup::A, 140, {4000, 83, 0, 1}}, {GainGroup::B, 30, {1200, 8, 3, 0}},
      {GainGroup::B, 55, {2200, 8, 3, 0}},  {GainGroup::B, 100, {4000, 8, 2, 1}},
      {GainGroup::B, 101, {4000, 9, 2, 1}}, {GainGroup::C, 50, {3200, 8, 0, 0}},
      {GainGroup::C, 100, {4000, 8, 0, 0}}, {GainGroup::C, 120, {4000, 28, 0, 0}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(::testing::Message() << "group " << int(c.group) << " gain " << c.gain);
    const GainWords w = GainFor(c.group, c.gain);
    EXPECT_NEAR(w.analog, c.want.analog, 1e-9);
    EXPECT_EQ(w.digital, c.want.digital);
    EXPECT_EQ(w.w7, c.want.w7);
    EXPECT_EQ(w.w8, c.want.w8);
  }
  EXPECT_EQ(kavnen::Mode(10).group, GainGroup::B);
  EXPECT_EQ(kavnen::Mode(3).group, GainGroup::C);
  EXPECT_EQ(kavnen::Mode(8).group, GainGroup::A);
}

// Catches a wrong offset or top constant (the curve must be 0 dB at gain 0 and continuous),
// the digital part counted as 20 log10, and the inverse's segments.
TEST(NenGain, DecibelsBothWays) {
  const struct { uint32_t mode; double gain, db; } cases[] = {
      {0, 0, 0},
      {0, 10, 2.337999},
      {0, 65, 32.77261990398482},
      {0, 140, 33.788608},
      {1, 100, 39.38349985199869},
      {1, 101, 39.38349985199869 + std::log10(9.0 / 8)},
      {2, 0, 0},
      {2, 120, 25.028921945005045 + std::log10(28.0 / 8)},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(::testing::Message() << "mode " << c.mode << " gain " << c.gain);
    const std::optional<double> db = kavnen::GainToDb(c.mode, c.gain);
    ASSERT_TRUE(db);
    EXPECT_NEAR(*db, c.db, 1e-6);
    const std::optional<double> back = kavnen::DbToGain(c.mode, *db, false);
    ASSERT_TRUE(back);
    EXPECT_NEAR(*back, c.gain, 1e-6);
  }
  // Just above a boundary the inverse takes the lower segment's formula.
  const std::optional<double> db = kavnen::GainToDb(0, 25.1);
  ASSERT_TRUE(db);
  EXPECT_NEAR(*db, 7.76422, 1e-5);
  EXPECT_NEAR(*kavnen::DbToGain(0, *db, false), 25.041003, 1e-6);
  // Group C changes formula at 25.05 dB: below it the analog curve, from it the digital one.
  EXPECT_NEAR(*kavnen::DbToGain(2, std::nextafter(25.05, 0.0), false), 100.014391, 1e-6);
  EXPECT_NEAR(*kavnen::DbToGain(2, 25.05, false), 100.397849, 1e-6);
  // Read mode 10 has no curve; the colour model's inverse takes the C curve there.
  EXPECT_FALSE(kavnen::GainToDb(10, 30));
  EXPECT_FALSE(kavnen::DbToGain(10, 3, false));
  EXPECT_EQ(kavnen::DbToGain(10, 3, true), kavnen::DbToGain(2, 3, false));
}

struct RowCase { uint32_t mode; bool live; kavnen::Margins margins; uint32_t y, rows; kavnen::RowWindow want; };

// Catches the 300-row minimum applied to live frames, an even start row, and the hardware
// binning mode's offsets.
TEST(NenGeometry, RowWindows) {
  const kavnen::Margins m{24, 0, 34, 0}, binned{8, 0, 20, 0};
  const RowCase cases[] = {
      {0, false, m, 0, 6422, {6456, 34, 25}},
      {0, false, m, 10, 100, {300, 34, 35}},
      {0, false, m, 11, 100, {300, 34, 37}},
      {0, true, m, 10, 100, {134, 34, 35}},
      {5, false, binned, 30, 2000, {2020, 50, 51}},
      {5, true, binned, 30, 100, {120, 20, 51}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(::testing::Message() << "mode " << c.mode << " live " << c.live << " y " << c.y);
    EXPECT_EQ(kavnen::RowsFor(c.mode, c.live, c.margins, c.y, c.rows), c.want);
  }
}

// Catches the right-edge correction that wraps when the region is wider than the output.
TEST(NenGeometry, ColumnsNeverPassTheOutput) {
  EXPECT_EQ(kavnen::ColumnsFor(24, 9576, 9600), (kavnen::Columns{24, 9576}));
  EXPECT_EQ(kavnen::ColumnsFor(24, 9600, 9600), (kavnen::Columns{0, 9600}));
  EXPECT_EQ(kavnen::ColumnsFor(0, 9600, 3200), (kavnen::Columns{0, 3200}));
  EXPECT_EQ(kavnen::ColumnsFor(0xFFFFFFFFull, 16, 3200), (kavnen::Columns{3184, 16}));
  EXPECT_EQ(kavnen::BinFactor(2, 3), 1u);
  EXPECT_EQ(kavnen::BinFactor(4, 4), 4u);
}

}  // namespace
