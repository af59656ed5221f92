// KAVZL on the simulated camera of its family: the interlaced fields of its 1x1 frames, the
// saturating sums of its 4x4 frames, the focus strip read at 2x2, its initialisation and a
// register block that did not go out.
#include <gtest/gtest.h>
#include <libusb.h>

#include <algorithm>
#include <string>
#include <vector>

#include "cameras/kavold/kavzl.h"
#include "cameras/kavold/old_ccd_fixture.h"
#include "core/kavlog.h"

namespace {

using kavtest::Frame;
using kavtest::SamplesAre;
using kavtest::Sent;

class Kavzl : public kavtest::OldCcdTest<KAVZL> {
 protected:
  void SetUp() override {
    OldCcdTest::SetUp();
    model->set_layout(sim::CcdCameraModel::Layout::kFields);
  }
};

// What the host makes of a horizontal pair at 4x4: the sum, at most 65535.
uint16_t Summed(uint32_t row, uint32_t column) {
  return static_cast<uint16_t>(std::min(Sent(row, 2 * column) + Sent(row, 2 * column + 1), 0xFFFF));
}

// Catches: an initialisation that leaves no whole-image region or geometry (an exposure
// right after the open would read nothing sensible), that orders a filter wheel the camera
// lacks, or that sends a block before the first exposure; and fields left one after the
// other in the image (rows 0..1014 holding the even rows), padding left in, bytes unswapped.
TEST_F(Kavzl, AfterInitialisationAFrameHasTheFieldsInterleavedIntoRows) {
  model->set_cooler_reading(-300);
  ASSERT_EQ(cam->InitChipRegs(handle), KAVRIN_SUCCESS);
  EXPECT_EQ(Journal(), std::vector<std::string>{"IN 81"});
  EXPECT_DOUBLE_EQ(cam->currentTEMP, KAVCAM::mVToDegree(-300 * 1.024));

  Frame f = TakeFrame();
  ASSERT_EQ(f.result, KAVRIN_SUCCESS);
  const sim::CcdBlock b = model->blocks().back();
  EXPECT_EQ(b.line_size(), 3328);
  EXPECT_EQ(b.vertical_size(), 2030);
  EXPECT_EQ(b.extra_pixels(), 1200);
  EXPECT_EQ(b.padding(), 10912u);
  EXPECT_EQ(Transfers(0x82).size(), 508u);
  EXPECT_EQ(f.width, 3328u);
  EXPECT_EQ(f.height, 2030u);
  EXPECT_TRUE(SamplesAre(f, Sent));
}

// Catches: 4x4 pairs averaged as the family does, or summed past 65535 so that they wrap;
// and with the overscan removed, the region not moved to the effective area.
TEST_F(Kavzl, At4x4PairsAreSummedAndSaturate) {
  ASSERT_EQ(cam->SetChipBinMode(handle, 4, 4), KAVRIN_SUCCESS);
  // The frame holds pairs that sum exactly and pairs that saturate.
  bool exact = false, saturated = false;
  for (uint32_t r = 0; r < 508; ++r)
    for (uint32_t c = 0; c < 832; ++c) (Sent(r, 2 * c) + Sent(r, 2 * c + 1) > 0xFFFF ? saturated : exact) = true;
  ASSERT_TRUE(exact && saturated);
  Frame f = TakeFrame();
  ASSERT_EQ(f.result, KAVRIN_SUCCESS);
  EXPECT_EQ(f.width, 832u);
  EXPECT_EQ(f.height, 508u);
  EXPECT_EQ(Transfers(0x82).size(), 64u);
  EXPECT_TRUE(SamplesAre(f, Summed));

  cam->IgnoreOverscanArea(handle, true);
  ASSERT_EQ(cam->SetChipResolution(handle, 0, 0, 760, 506), KAVRIN_SUCCESS);
  EXPECT_EQ(cam->SetChipResolution(handle, 0, 0, 832, 508), KAVRIN_ERROR);
  f = TakeFrame();
  ASSERT_EQ(f.result, KAVRIN_SUCCESS);
  EXPECT_TRUE(SamplesAre(f, [](uint32_t r, uint32_t c) { return Summed(1 + r, 17 + c); }));
}

// Catches: focus rows that wrap the strip's position or miss its clamped ends, a strip that
// does not reach the camera at once, and a strip frame taken apart with the geometry of the
// bin mode before instead of as the 2x2 strip it is; a region call after the strip that
// leaves its skip counts in a full-frame block (or clears readout bytes it keeps).
TEST_F(Kavzl, TheFocusStripGoesOutAtOnceAndIsReadAt2x2) {
  struct Case {
    uint32_t row;
    uint16_t top, bottom;
  };
  for (const Case &c : {Case{49, 0, 915}, Case{50, 0, 815}, Case{425, 750, 65}, Case{426, 815, 0},
                        Case{0xFFFFFFFF, 815, 0}}) {
    SCOPED_TRACE(c.row);
    sim::bus().clear_log();
    EXPECT_EQ(cam->SetFocusSetting(handle, 0, c.row), KAVRIN_SUCCESS);
    EXPECT_EQ(Journal(), (std::vector<std::string>{"B5", "B5", "B5"}));
    const sim::CcdBlock b = model->blocks().back();
    EXPECT_EQ(b.skip_top(), c.top);
    EXPECT_EQ(b.skip_bottom(), c.bottom);
    EXPECT_EQ(b.hbin(), 2);
    EXPECT_EQ(b.vbin(), 2);
    EXPECT_EQ(b.line_size(), 1664);
    EXPECT_EQ(b.vertical_size(), 200);
    EXPECT_EQ(b.extra_pixels(), 1120);
    EXPECT_EQ(b.speed(), 1);
    EXPECT_EQ(b.bytes[32], 0);
    EXPECT_EQ(b.bytes[46], 0);
  }
  Frame f = TakeFrame();
  ASSERT_EQ(f.result, KAVRIN_SUCCESS);
  EXPECT_EQ(f.width, 1664u);
  EXPECT_EQ(f.height, 200u);
  EXPECT_TRUE(SamplesAre(f, Sent));

  model->answer({0x40, 0xB5, -1, -1}, sim::Answer::fail(LIBUSB_ERROR_PIPE), 3);
  EXPECT_EQ(cam->SetFocusSetting(handle, 0, 100), KAVRIN_ERROR);

  ASSERT_EQ(cam->SetChipResolution(handle, 0, 0, 100, 100), KAVRIN_SUCCESS);
  model->set_sends_frames(false);
  ASSERT_EQ(cam->BeginSingleExposure(handle), KAVRIN_SUCCESS);
  const sim::CcdBlock full = model->blocks().back();
  EXPECT_EQ(std::vector<int>({full.skip_top(), full.skip_bottom(), full.vertical_size(), full.bytes[32],
                              full.bytes[46]}),
            std::vector<int>({0, 0, 1015, 0, 0}));
}

// Catches (fault of the ignored sender): a register block that did not go out answered as a
// started exposure, and the start command sent on the camera's old settings.
TEST_F(Kavzl, AFailedRegisterBlockFailsTheExposureStart) {
  cam->SetChipBinMode(handle, 2, 2);
  model->answer({0x40, 0xB5, -1, -1}, sim::Answer::fail(LIBUSB_ERROR_PIPE), 3);
  EXPECT_EQ(cam->BeginSingleExposure(handle), KAVRIN_ERROR);
  EXPECT_TRUE(Requests(0xB3).empty());
}

}  // namespace
