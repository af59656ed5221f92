// The cooled CMOS family's arithmetic without a camera: the three gain laws over the read modes
// at their thresholds, the white balance and its upper limit, the row
// window and the areas. (The truncation of the block's values is the command blocks' own,
// shown by the camera's tests.)
#include <gtest/gtest.h>

#include <iterator>
#include <vector>


#include "cameras/nivc/kavnivc_scheme.h"
#include "cameras/nivc/kavnivc_sensor.h"

namespace {

using kavnivc::GainBlock;
using kavnivc::GainLaw;
using kavnivc::GainWords;

struct GainCase {
  GainLaw law;
  double gain;
  GainWords want;
};

// Catches a threshold on the wrong side, a law applied to the wrong range, or a digital gain
// that does not grow beyond the analog top.
TEST(NivcGain, EachLawAtItsThresholdsAndBeyond) {
  const GainCase cases[] = {
      {GainLaw::A, 0, {2400, 8, 0, 0}},        {GainLaw::A, 25, {3400, 8, 0, 0}},
      {GainLaw::A, 26, {2440, 8, 0, 1}},       {GainLaw::A, 65, {4000, 8, 0, 1}},
      {GainLaw::A, 66, {4000, 9, 0, 1}},       {GainLaw::A, 142, {4000, 85, 0, 1}},
      {GainLaw::B, 55, {2200, 8, 3, 0}},       {GainLaw::B, 56, {4000.0 / 45, 8, 2, 1}},
      {GainLaw::B, 99, {44 * 4000.0 / 45, 8, 2, 1}}, {GainLaw::B, 99.5, {4000, 7.5, 3, 1}},
      {GainLaw::B, 100, {4000, 8, 3, 1}},      {GainLaw::B, 101, {4000, 9, 3, 1}},
      {GainLaw::C, 0, {2400, 8, 0, 0}},        {GainLaw::C, 50, {3200, 8, 0, 0}},
      {GainLaw::C, 100, {4000, 8, 0, 0}},      {GainLaw::C, 101, {4000, 9, 0, 0}},
      {GainLaw::None, 80, {0, 8, 0, 0}},
  };
  for (const GainCase &c : cases) {
    SCOPED_TRACE(::testing::Message() << "law " << int(c.law) << " gain " << c.gain);
    const GainWords got = kavnivc::GainFor(c.law, c.gain);
    EXPECT_NEAR(got.analog, c.want.analog, 1e-9);
    EXPECT_NEAR(got.digital, c.want.digital, 1e-9);
    EXPECT_EQ(got.p, c.want.p);
    EXPECT_EQ(got.q, c.want.q);
  }
}

// Catches a read mode mapped to another law or sub-mode, or the 12-bit mode's width lost.
TEST(NivcGain, ReadModesChooseTheirLawSubModeAndWidth) {
  const GainLaw laws[] = {GainLaw::A, GainLaw::B, GainLaw::C, GainLaw::C, GainLaw::A, GainLaw::B, GainLaw::B};
  const uint8_t submodes[] = {0, 0, 0, 3, 3, 3, 2};
  ASSERT_EQ(kavnivc::kNivcModel.modes.size(), 7u);
  for (size_t m = 0; m < 7; ++m) {
    EXPECT_EQ(kavnivc::kNivcModel.modes[m].law, laws[m]) << m;
    EXPECT_EQ(kavnivc::kNivcModel.modes[m].submode, submodes[m]) << m;
    EXPECT_EQ(kavnivc::kNivcModel.modes[m].width, m == 6 ? 6288u : 6280u) << m;
  }
}

// Catches the colour gains not scaled by the balance or not limited at 255, and the block's
// order (analog, R, 0, G, 0, B, P, Q).
TEST(NivcGain, BlockScalesTheBalanceAndLimitsItAt255) {
  // Default balance: every colour gain is the digital base.
  EXPECT_EQ(kavnivc::GainBlockFor(GainLaw::A, 66, 10, 10, 10), (GainBlock{4000, 9, 0, 9, 0, 9, 0, 1}));
  // Red 30 at gain 100 (D 43): 129; blue 15: 64.5 (truncated on the way to the camera).
  EXPECT_EQ(kavnivc::GainBlockFor(GainLaw::A, 100, 30, 10, 15), (GainBlock{4000, 129, 0, 43, 0, 64.5, 0, 1}));
  // Gain 339 in mode 0 (D 282): every colour gain reaches the limit.
  EXPECT_EQ(kavnivc::GainBlockFor(GainLaw::A, 339, 30, 10, 10), (GainBlock{4000, 255, 0, 255, 0, 255, 0, 1}));
  // Law B between its thresholds: 4000 / 45.
  EXPECT_EQ(kavnivc::GainBlockFor(GainLaw::B, 56, 10, 10, 10), (GainBlock{4000.0 / 45, 8, 0, 8, 0, 8, 2, 1}));
}

struct RowCase {
  bool live;
  uint32_t y, rows;
  kavnivc::RowWindow want;
};

// Catches the single-frame minimum, the even height, the odd start row or the margins applied
// in the wrong stream mode.
TEST(NivcGeometry, RowWindowsInBothStreamModes) {
  const kavnivc::Geometry &g = kavnivc::kNivcModel.geometry;
  const RowCase cases[] = {
      {false, 0, 10, {400, 34, 25}},     // raised to the minimum
      {false, 1, 100, {400, 34, 27}},    // 168 is below the minimum too; 26 made odd
      {false, 2, 333, {402, 34, 27}},    // 401 made even; 27 stays
      {false, 0, 4210, {4278, 34, 25}},  // the whole image
      {true, 0, 101, {136, 34, 25}},     // 135 made even, no minimum, no bottom margin
      {true, 10, 10, {44, 34, 35}},
      {true, 0, 4210, {4244, 34, 25}},
  };
  for (const RowCase &c : cases) {
    SCOPED_TRACE(::testing::Message() << (c.live ? "live " : "single ") << c.y << " " << c.rows);
    EXPECT_EQ(kavnivc::RowsFor(g, c.live, c.y, c.rows), c.want);
  }
}

// Catches the left margin added in live mode or without the overscan removal, and the
// right-edge correction wrapping or missing.
TEST(NivcGeometry, ColumnStartAndTheRightEdge) {
  const kavnivc::Geometry &g = kavnivc::kNivcModel.geometry;
  EXPECT_EQ(kavnivc::ColumnStart(g, false, true, 100, 200, 6280), 124u);
  EXPECT_EQ(kavnivc::ColumnStart(g, false, false, 100, 200, 6280), 100u);
  EXPECT_EQ(kavnivc::ColumnStart(g, true, true, 100, 200, 6280), 100u);
  EXPECT_EQ(kavnivc::ColumnStart(g, false, true, 0, 6280, 6280), 0u);    // 24 + 6280 passes: moved back
  EXPECT_EQ(kavnivc::ColumnStart(g, false, true, 6200, 80, 6280), 6200u);  // 6224 + 80 passes
  EXPECT_EQ(kavnivc::ColumnStart(g, false, true, 6000, 80, 6288), 6024u);
}

// Catches the areas computed for the wrong width (the binning divides them in the scheme).
TEST(NivcGeometry, AreasFollowTheReadModeWidth) {
  const kavnivc::Geometry &g = kavnivc::kNivcModel.geometry;
  const kavscheme::Areas wide = kavnivc::AreasFor(g, 6288), normal = kavnivc::AreasFor(g, 6280);
  EXPECT_EQ(std::vector<uint32_t>(std::begin(wide.effective), std::end(wide.effective)),
            (std::vector<uint32_t>{24, 0, 6260, 4176}));
  EXPECT_EQ(std::vector<uint32_t>(std::begin(normal.effective), std::end(normal.effective)),
            (std::vector<uint32_t>{24, 0, 6252, 4176}));
  EXPECT_EQ(std::vector<uint32_t>(std::begin(normal.overscan), std::end(normal.overscan)),
            (std::vector<uint32_t>{0, 0, 10, 4176}));
}

TEST(NivcGeometry, BinningRequests) {
  const struct {
    uint32_t x, y, want;
  } cases[] = {{1, 1, 1}, {2, 2, 2}, {3, 3, 3}, {4, 4, 4}, {5, 5, 1}, {6, 6, 6}, {8, 8, 8}, {2, 3, 1}, {0, 0, 1}};
  for (const auto &c : cases) EXPECT_EQ(kavnivc::BinFactor(c.x, c.y), c.want) << c.x << "x" << c.y;
}

}  // namespace
