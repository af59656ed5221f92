// The cameras that send two image rows in every transferred line, KAVZPRO and KAVZ: their
// re-orders on hand-built lines and on frames of the simulated camera, the focus strip,
// KAVZPRO's bin changes and its refused live mode, KAVZ's fixed cooler answers.
#include <gtest/gtest.h>
#include <libusb.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "camera/kavsample.h"
#include "cameras/kavold/kavz.h"
#include "cameras/kavold/kavzpro.h"
#include "cameras/kavold/old_ccd_fixture.h"
#include "core/kavlog.h"
#include "support/logs.h"

namespace {

using kavtest::Frame;
using kavtest::SamplesAre;
using kavtest::Sent;
using Layout = sim::CcdCameraModel::Layout;

// Samples as the camera sends them, most significant byte first.
std::vector<uint8_t> Big(std::initializer_list<uint16_t> samples) {
  std::vector<uint8_t> out;
  for (uint16_t s : samples) {
    out.push_back(static_cast<uint8_t>(s >> 8));
    out.push_back(static_cast<uint8_t>(s));
  }
  return out;
}
std::vector<uint16_t> Host(const std::vector<uint8_t> &image, size_t count) {
  std::vector<uint16_t> out;
  for (size_t i = 0; i < count; ++i) out.push_back(kavimage::LoadSample<uint16_t>(image.data(), i));
  return out;
}

// The image of a 1x1 frame: every pixel as the sensor has it, but the last of each odd row,
// which no line carries, repeats its left neighbour.
uint16_t RowPairPixel(uint32_t row, uint32_t column, uint32_t width) {
  return row % 2 == 1 && column == width - 1 ? Sent(row, column - 1) : Sent(row, column);
}

template <class Camera>
class RowPairs : public kavtest::OldCcdTest<Camera> {};
using RowPairModels = ::testing::Types<KAVZPRO, KAVZ>;
TYPED_TEST_SUITE(RowPairs, RowPairModels);

// Catches: the two rows of a line mixed up, the odd row not one pixel behind the even one,
// the first group's left sample kept in the image, the padding left in, and the odd row's
// last pixel left unwritten (0, or whatever the buffer held).
TYPED_TEST(RowPairs, TwoRowsPerLineSeparateOnHandBuiltLines) {
  // Two lines of 16 samples (w = 8): sample i of line j is 100 j + i; two padding samples first.
  std::vector<uint8_t> sent = Big({0xEEEE, 0xEEEE});
  for (uint16_t j = 0; j < 2; ++j)
    for (uint16_t i = 0; i < 16; ++i) {
      const std::vector<uint8_t> s = Big({static_cast<uint16_t>(100 * j + i)});
      sent.insert(sent.end(), s.begin(), s.end());
    }
  this->cam->ConvertDataBIN11(sent.data(), 8, 4, 2);
  const std::vector<uint16_t> expected = {
      2,   3,   6,   7,   10,  11,  14,  15,   // row 0: c, d of each group of line 0
      1,   4,   5,   8,   9,   12,  13,  13,   // row 1: b0, a1, b1, ..., b3, then its left neighbour
      102, 103, 106, 107, 110, 111, 114, 115,  // row 2
      101, 104, 105, 108, 109, 112, 113, 113,  // row 3
  };
  EXPECT_EQ(Host(sent, 32), expected);
}

// Catches: binned samples averaged (the family's 4x4) instead of summed, a sum that wraps
// past 65535 instead of saturating, and sums taken over the wrong samples or the padding.
TYPED_TEST(RowPairs, BinnedLinesAreSummedExactlyBelowTheLimitAndSaturateAbove) {
  std::vector<uint8_t> pairs = Big({0xEEEE, 40000, 30000, 1000, 2000, 65535, 0, 32768, 32767});
  this->cam->ConvertDataBIN22(pairs.data(), 2, 2, 1);
  EXPECT_EQ(Host(pairs, 4), (std::vector<uint16_t>{65535, 3000, 65535, 65535}));

  std::vector<uint8_t> quads = Big({10, 20, 30, 40, 20000, 20000, 20000, 5535, 20000, 20000, 20000, 5536});
  this->cam->ConvertDataBIN44(quads.data(), 3, 1, 0);
  EXPECT_EQ(Host(quads, 3), (std::vector<uint16_t>{100, 65535, 65535}));
}

class Kavzpro : public kavtest::OldCcdTest<KAVZPRO> {
 protected:
  void SetUp() override {
    OldCcdTest::SetUp();
    model->set_layout(Layout::kRowPairs);
  }
};

// Catches: a 1x1 frame of the two-row camera whose rows come out of order, shifted or with
// samples of the neighbouring row; the padding or the packet count of the mode wrong.
TEST_F(Kavzpro, AFullFrameComesOutRowByRow) {
  ASSERT_EQ(cam->InitChipRegs(handle), KAVRIN_SUCCESS);
  Frame f = TakeFrame();
  ASSERT_EQ(f.result, KAVRIN_SUCCESS);
  const sim::CcdBlock b = model->blocks().back();
  EXPECT_EQ(b.line_size(), 6656);
  EXPECT_EQ(b.vertical_size(), 1015);
  EXPECT_EQ(b.extra_pixels(), 1500);
  EXPECT_EQ(b.padding(), 10312u);
  EXPECT_EQ(Transfers(0x82).size(), 508u);
  EXPECT_EQ(f.width, 3328u);
  EXPECT_EQ(f.height, 2030u);
  EXPECT_TRUE(SamplesAre(f, [](uint32_t r, uint32_t c) { return RowPairPixel(r, c, 3328); }));
}

// Catches: focus rows that wrap or miss the clamped ends; a strip sent at once although it
// waits for the exposure; a strip read as 200 lines instead of 100 lines of two rows, or
// without the padding of the mode before it; skip counts of the strip left in the block of
// a full frame after a region call.
TEST_F(Kavzpro, TheFocusStripIsReadAsLinesOfTwoRows) {
  cam->SetChipBinMode(handle, 2, 2);  // its padding stays with the strip
  struct Case {
    uint32_t row;
    uint16_t top, bottom;
  };
  model->set_sends_frames(false);
  for (const Case &c : {Case{49, 0, 965}, Case{50, 50, 865}, Case{457, 864, 51}, Case{458, 965, 0},
                        Case{0xFFFFFFFF, 965, 0}}) {
    SCOPED_TRACE(c.row);
    sim::bus().clear_log();
    EXPECT_EQ(cam->SetFocusSetting(handle, 0, c.row), KAVRIN_SUCCESS);
    EXPECT_TRUE(sim::bus().log(id).empty());
    ASSERT_EQ(cam->BeginSingleExposure(handle), KAVRIN_SUCCESS);
    const sim::CcdBlock b = model->blocks().back();
    EXPECT_EQ(std::vector<int>({b.skip_top(), b.skip_bottom()}), std::vector<int>({c.top, c.bottom}));
  }
  model->set_sends_frames(true);
  cam->SetFocusSetting(handle, 0, 300);
  Frame f = TakeFrame();
  ASSERT_EQ(f.result, KAVRIN_SUCCESS);
  const sim::CcdBlock b = model->blocks().back();
  EXPECT_EQ(b.hbin(), 1);
  EXPECT_EQ(b.line_size(), 6656);
  EXPECT_EQ(b.vertical_size(), 100);
  EXPECT_EQ(b.extra_pixels(), 1250);
  EXPECT_EQ(b.speed(), 1);
  EXPECT_EQ(b.bytes[32], 0);
  EXPECT_EQ(b.bytes[46], 25);
  EXPECT_EQ(f.width, 3328u);
  EXPECT_EQ(f.height, 200u);
  EXPECT_TRUE(SamplesAre(f, [](uint32_t r, uint32_t c) { return RowPairPixel(r, c, 3328); }));

  // A region call loads the whole 1x1 mode: nothing of the strip stays in the block.
  ASSERT_EQ(cam->SetChipResolution(handle, 0, 0, 100, 100), KAVRIN_SUCCESS);
  model->set_sends_frames(false);
  ASSERT_EQ(cam->BeginSingleExposure(handle), KAVRIN_SUCCESS);
  const sim::CcdBlock full = model->blocks().back();
  EXPECT_EQ(std::vector<int>({full.skip_top(), full.skip_bottom(), full.vertical_size(), full.extra_pixels(),
                              full.bytes[32], full.bytes[46]}),
            std::vector<int>({0, 0, 1015, 1500, 1, 30}));
}

// Catches: a pair without a mode kept as such (no re-order would run), the bin line missing
// from standard output, a bin change that keeps a region of the mode before, and with the
// overscan removed an empty region (the effective size before any mode was set is 0 x 0).
TEST_F(Kavzpro, ABinChangeMakesTheWholeImageTheRegion) {
  cam->SetChipBinMode(handle, 1, 1);
  ASSERT_EQ(cam->SetChipResolution(handle, 10, 10, 100, 100), KAVRIN_SUCCESS);
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(cam->SetChipBinMode(handle, 3, 3), KAVRIN_SUCCESS);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Current bin mode is xbin:4 ybin:4\n");
  uint32_t x, y, w, h;
  cam->GetCurrentROI(&x, &y, &w, &h);
  EXPECT_EQ(std::vector<uint32_t>({x, y, w, h, cam->camxbin}), std::vector<uint32_t>({0, 0, 832, 507, 4}));

  KAVZPRO fresh;
  kavtest::LogCapture log;
  fresh.IgnoreOverscanArea(nullptr, true);
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(fresh.SetChipBinMode(nullptr, 1, 1), KAVRIN_SUCCESS);
  ::testing::internal::GetCapturedStdout();
  EXPECT_TRUE(log.contains(" SetChipBinMode |warning: Old camera OverScan settings may not fully tested under ascom "));
  EXPECT_EQ(std::vector<uint32_t>({fresh.roixstart, fresh.roiystart, fresh.roixsize, fresh.roiysize}),
            std::vector<uint32_t>({0, 0, 3040, 2016}));
}

// Catches: a live start that runs a reader for a camera without a live mode, and a live
// frame answered without a reason.
TEST_F(Kavzpro, LiveModeIsRefused) {
  PutLastErrorInfo("");
  EXPECT_EQ(cam->BeginLiveExposure(handle), KAVRIN_ERROR);
  EXPECT_STREQ(GetLastErrorInfo(), "this camera has no live mode");
  Frame f;
  f.width = f.height = 7;
  f.data.resize(16);
  EXPECT_EQ(cam->GetLiveFrame(handle, &f.width, &f.height, &f.bits, &f.channels, f.data.data()), KAVRIN_ERROR);
  EXPECT_EQ(f.width, 0u);
  EXPECT_EQ(cam->StopLiveExposure(handle), KAVRIN_ERROR);
  EXPECT_EQ(cam->liverunning, 0);
  EXPECT_TRUE(sim::bus().log(id).empty());
}

class Kavz : public kavtest::OldCcdTest<KAVZ> {};

// Catches: KAVZ cooler calls that talk to the camera or answer other than their fixed
// values; an initialisation that sends something or leaves no 1x1 geometry and region.
TEST_F(Kavz, CoolerAnswersAreFixedAndInitialisationSendsNothing) {
  ::testing::internal::CaptureStdout();
  ASSERT_EQ(cam->InitChipRegs(handle), KAVRIN_SUCCESS);
  ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(cam->camtime, 1000.0);  // milliseconds
  EXPECT_EQ(cam->ccdreg.Exptime, 1000u);
  EXPECT_EQ(std::vector<uint32_t>({cam->camx, cam->camy, cam->roixsize, cam->roiysize, cam->ccdreg.LineSize}),
            std::vector<uint32_t>({3328, 2030, 3328, 2030, 6656}));

  EXPECT_EQ(cam->GetChipCoolTemp(handle), -20.0);
  EXPECT_EQ(cam->SetChipCoolPWM(handle, 100), KAVRIN_SUCCESS);
  EXPECT_EQ(cam->flagtempauto, 0);
  EXPECT_EQ(cam->targetTEMP, -100.0);
  EXPECT_EQ(cam->GetChipCoolPWM(), 255.0);
  EXPECT_EQ(cam->AutoTempControl(handle, -10), KAVRIN_SUCCESS);
  EXPECT_EQ(cam->flagtempauto, 1);
  EXPECT_EQ(cam->targetTEMP, -10.0);
  EXPECT_EQ(cam->GetChipCoolTemp(handle), -20.0);
  EXPECT_TRUE(sim::bus().log(id).empty());
}

}  // namespace
