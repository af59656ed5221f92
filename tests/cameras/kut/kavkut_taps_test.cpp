// The KUT family's pure frame functions: the four-tap and two-tap re-ordering against frames
// laid out by the simulated cameras' tap orders with every sample labelled by its row and
// column, the layout choice and its sections, the saturating binning and KAVKEV's gain split.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "camera/kavimage.h"
#include "cameras/kut/kavkut_taps.h"
#include "kavrin.h"
#include "sim/usb3/kut_model.h"

namespace {

using kavkut::Layout;

// 16 bits: the label names the sample (row x width + column < 65536 for these frames). 8 bits:
// once by the label's low byte, once by its high byte, so that together they name it.
sim::Label Named(uint32_t width, int byte) {
  return [width, byte](uint32_t r, uint32_t c) {
    const uint16_t v = static_cast<uint16_t>(r * width + c);
    return byte == 1 ? static_cast<uint16_t>(v >> 8) : v;
  };
}

struct Window {
  uint32_t start, rows;
  Layout layout;
};

// Catches a layout chosen on the wrong side of a bound, a section that starts on the wrong
// row or has one pair or row too many or too few, a group's samples put in the wrong halves,
// and 16-bit samples whose bytes are exchanged: every sample must land on its own row and
// column, at both depths.
TEST(KutFourTaps, EveryLayoutPutsEverySampleInItsPlace) {
  const Window windows[] = {
      {0, 2000, Layout::OneHalf},        {4000, 2000, Layout::BelowCentre}, {3000, 2000, Layout::AboveCentre},
      {3848, 2000, Layout::Centred},     {4700, 214, Layout::Centred},      {4782, 500, Layout::Centred},
      {4800, 500, Layout::OneHalf},      {0, 128, Layout::OneHalf},         {9568, 128, Layout::OneHalf},
      {4720, 192, Layout::OneHalf},      {4780, 134, Layout::Centred},      {4780, 136, Layout::Centred},
      {4780, 137, Layout::BelowCentre},  {4700, 216, Layout::AboveCentre},  {0, 9696, Layout::Centred},
      {4781, 128, Layout::Centred},      {4782, 4914, Layout::Centred},     {4784, 4912, Layout::OneHalf},
      {100, 129, Layout::OneHalf},       {3001, 1999, Layout::AboveCentre}, {4001, 1999, Layout::BelowCentre},
      // The last start of the centred bounds with a window one half could hold.
      {4783, 500, Layout::Centred},      {4783, 128, Layout::Centred},      {4784, 128, Layout::OneHalf},
  };
  constexpr uint32_t kWidth = 4;
  for (const Window &w : windows) {
    SCOPED_TRACE(::testing::Message() << "start " << w.start << " rows " << w.rows);
    EXPECT_EQ(kavkut::ChooseLayout(kWidth, w.rows, w.start, w.rows), w.layout) << kavkut::LayoutName(w.layout);
    for (uint32_t bits : {16u, 8u}) {
      for (int byte : {0, 1}) {
        if (bits == 16 && byte == 1) continue;
        const sim::Label label = Named(kWidth, byte);
        std::vector<uint8_t> frame = sim::KutTapFrame(kWidth, w.rows, w.start, bits, label);
        ASSERT_TRUE(kavkut::ReAlignFourTap(frame.data(), kWidth, w.rows, bits, w.start, w.rows, false));
        EXPECT_EQ(frame, sim::PlainFrame(kWidth, w.rows, bits, label)) << "bits " << bits << " byte " << byte;
      }
    }
  }
}

// Catches a wider row taken group by group in the wrong column order (the halves of a row are
// C = width / 2 apart, single-row groups step by two columns).
TEST(KutFourTaps, WiderRowsKeepTheirColumns) {
  constexpr uint32_t kWidth = 24;
  const sim::Label label = Named(kWidth, 0);
  for (const Window &w : {Window{1000, 400, Layout::OneHalf}, Window{4600, 600, Layout::BelowCentre},
                          Window{4500, 500, Layout::AboveCentre}, Window{4600, 496, Layout::Centred}}) {
    SCOPED_TRACE(::testing::Message() << "start " << w.start << " rows " << w.rows);
    ASSERT_EQ(kavkut::ChooseLayout(kWidth, w.rows, w.start, w.rows), w.layout);
    std::vector<uint8_t> frame = sim::KutTapFrame(kWidth, w.rows, w.start, 16, label);
    ASSERT_TRUE(kavkut::ReAlignFourTap(frame.data(), kWidth, w.rows, 16, w.start, w.rows, false));
    EXPECT_EQ(frame, sim::PlainFrame(kWidth, w.rows, 16, label));
  }
}

// The whole sensor: the sections the camera sends (too large a frame to lay out in a test).
// Catches a body or lead-out paired with the wrong half.
TEST(KutFourTaps, WholeSensorSections) {
  ASSERT_EQ(kavkut::ChooseLayout(13968, 9696, 0, 9696), Layout::FullFrame);
  kavkut::Section s[4];
  ASSERT_EQ(kavkut::Sections(Layout::FullFrame, 9696, 0, 9696, s), 3u);
  const auto same = [](const kavkut::Section &a, const kavkut::Section &b) {
    return a.first == b.first && a.second == b.second && a.count == b.count && a.single == b.single;
  };
  EXPECT_TRUE(same(s[0], {0, 9632, 60, false}));
  EXPECT_TRUE(same(s[1], {64, 4848, 4784, false}));
  EXPECT_TRUE(same(s[2], {60, 9692, 4, false}));
}

// Odd centred windows (one of them at the last row of the centred bounds, one reaching the
// sensor's last row): the body covers 2 x (H / 2) - 128 rows, so row H - 65 gets nothing and
// is 0; every other row is the camera's.
TEST(KutFourTaps, OddCentredWindowLeavesOneRowEmpty) {
  constexpr uint32_t kWidth = 4;
  const sim::Label label = Named(kWidth, 0);
  for (const Window &w : {Window{1832, 3081, Layout::Centred}, Window{4780, 135, Layout::Centred},
                          Window{4783, 4913, Layout::Centred}}) {
    SCOPED_TRACE(::testing::Message() << "start " << w.start << " rows " << w.rows);
    ASSERT_EQ(kavkut::ChooseLayout(kWidth, w.rows, w.start, w.rows), w.layout);
    std::vector<uint8_t> frame = sim::KutTapFrame(kWidth, w.rows, w.start, 16, label);
    ASSERT_TRUE(kavkut::ReAlignFourTap(frame.data(), kWidth, w.rows, 16, w.start, w.rows, false));
    std::vector<uint8_t> want = sim::PlainFrame(kWidth, w.rows, 16, label);
    std::fill_n(want.begin() + (w.rows - 65) * kWidth * 2, kWidth * 2, 0);
    EXPECT_EQ(frame, want);
  }
}

// Catches the stamp block re-ordered with the pixels, or moved from the wrong place: the 512
// bytes behind the frame number open the frame, the rest is in row order.
TEST(KutFourTaps, GpsBytesMoveToTheStart) {
  constexpr uint32_t kWidth = 8, kStart = 4000, kRows = 2000;
  const sim::Label label = Named(kWidth, 0);
  std::vector<uint8_t> frame = sim::KutTapFrame(kWidth, kRows, kStart, 16, label);
  const std::vector<uint8_t> sent = frame;
  ASSERT_TRUE(kavkut::ReAlignFourTap(frame.data(), kWidth, kRows, 16, kStart, kRows, true));
  std::vector<uint8_t> want = sim::PlainFrame(kWidth, kRows, 16, label);
  std::copy(sent.begin() + 4, sent.begin() + 516, want.begin());
  EXPECT_EQ(frame, want);
}

// Windows the layouts cannot hold are refused and leave the frame as it was (a window under
// 128 rows would address rows outside the frame).
TEST(KutFourTaps, RefusedWindowsLeaveTheFrame) {
  struct Case {
    uint32_t width, height, start, rows;
  };
  for (const Case &c : {Case{4, 127, 0, 127}, Case{4, 1, 4000, 1}, Case{4, 200, 0, 300}, Case{6, 200, 0, 200},
                        Case{4, 200, 9600, 200}, Case{4, 200, 0xFFFFFF00u, 200}}) {
    SCOPED_TRACE(::testing::Message() << c.width << " " << c.height << " " << c.start << " " << c.rows);
    std::vector<uint8_t> frame(size_t{c.width} * c.height * 2, 0x5A);
    EXPECT_FALSE(kavkut::ReAlignFourTap(frame.data(), c.width, c.height, 16, c.start, c.rows, false));
    EXPECT_EQ(frame, std::vector<uint8_t>(frame.size(), 0x5A));
  }
  EXPECT_FALSE(kavkut::ReAlignFourTap(nullptr, 4, 200, 16, 0, 200, false));
}

// Catches halves swapped or a sample's bytes exchanged; the row "0 1 2 3 4 5 6 7" gives
// "0 2 4 6 1 3 5 7"; the stamp block moves as for four taps.
TEST(KevTwoTaps, RowsFromAlternatingHalves) {
  std::vector<uint8_t> row = {0, 1, 2, 3, 4, 5, 6, 7};
  ASSERT_TRUE(kavkut::ReAlignTwoTap(row.data(), 8, 1, 8, false));
  EXPECT_EQ(row, (std::vector<uint8_t>{0, 2, 4, 6, 1, 3, 5, 7}));
  for (uint32_t bits : {8u, 16u}) {
    for (uint32_t width : {2u, 10u, 64u}) {
      SCOPED_TRACE(::testing::Message() << "bits " << bits << " width " << width);
      const sim::Label label = Named(width, 0);
      std::vector<uint8_t> frame = sim::KevTapFrame(width, 300, bits, label);
      const std::vector<uint8_t> sent = frame;
      ASSERT_TRUE(kavkut::ReAlignTwoTap(frame.data(), width, 300, bits, bits == 16));
      std::vector<uint8_t> want = sim::PlainFrame(width, 300, bits, label);
      if (bits == 16) std::copy(sent.begin() + 4, sent.begin() + 516, want.begin());
      EXPECT_EQ(frame, want);
    }
  }
  std::vector<uint8_t> odd(6, 9);
  EXPECT_FALSE(kavkut::ReAlignTwoTap(odd.data(), 3, 2, 8, false));
  EXPECT_EQ(odd, std::vector<uint8_t>(6, 9));
}

// The binning these cameras' frames go through (the shared saturating sums): catches sums
// that wrap instead of saturating and blocks taken from the wrong rows.
TEST(KutSoftBin, SaturatingSums) {
  struct Case {
    std::vector<uint16_t> in;
    uint32_t depth;
    std::vector<uint16_t> out;
  };
  // 4 x 2 samples binned 2 x 2 into 2 x 1.
  const Case cases[] = {
      {{100, 100, 10, 20, 100, 100, 30, 40}, 8, {255, 100}},
      {{60000, 1, 2, 3, 6000, 1, 4, 5}, 16, {65535, 14}},
      {{16000, 16000, 1, 1, 16000, 16000, 1, 1}, 16, {64000, 4}},
  };
  for (const Case &c : cases) {
    const size_t bytes = c.depth / 8;
    std::vector<uint8_t> in(c.in.size() * bytes), out(c.out.size() * bytes, 0xEE);
    for (size_t i = 0; i < c.in.size(); ++i) std::memcpy(&in[bytes * i], &c.in[i], bytes);
    ASSERT_EQ(kavimage::PixelsDataSoftBin(in.data(), out.data(), 4, 2, c.depth, 2, 2, false, 1), 0u);
    std::vector<uint16_t> got(c.out.size(), 0);
    for (size_t i = 0; i < got.size(); ++i) std::memcpy(&got[i], &out[bytes * i], bytes);
    EXPECT_EQ(got, c.out);
  }
}

// Catches the ranges' bounds on the wrong side, the digital gain of the top range, and the
// analog word of gains between 60 and 61 going negative (it would wrap to about 65516).
TEST(KevGain, ThreeRangesAndTheGap) {
  struct Case {
    double gain;
    kavkut::KevGain want;
  };
  const Case cases[] = {{0, {0, 8, 0}},        {30, {1200, 8, 0}},   {60, {2400, 8, 0}},   {60.5, {0, 8, 1}},
                        {60.99, {0, 8, 1}},    {61, {0, 8, 1}},      {100, {1560, 8, 1}},  {157, {3840, 8, 1}},
                        {200, {3840, 51, 1}},  {360, {3840, 211, 1}}};
  for (const Case &c : cases) EXPECT_EQ(kavkut::KevGainSplit(c.gain), c.want) << c.gain;
}

}  // namespace
