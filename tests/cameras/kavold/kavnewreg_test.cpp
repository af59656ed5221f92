// The new-register-block cameras on the simulated camera of the family: the block and
// its window following the region, binning in the camera, frames used as they come,
// focus strip, filter wheel, shutter and trigger.
#include <gtest/gtest.h>
#include <libusb.h>

#include <string>
#include <vector>

#include "cameras/kavold/kavda.h"
#include "cameras/kavold/kavns.h"
#include "cameras/kavold/kavnt.h"
#include "cameras/kavold/kavra.h"
#include "cameras/kavold/kavvi.h"
#include "cameras/kavold/old_ccd_fixture.h"
#include "core/kavlog.h"

namespace {

using kavtest::Frame;
using kavtest::SamplesAre;
using kavtest::Sent;
using Bytes = std::vector<uint8_t>;

template <class Camera, uint16_t Pid>
class NewRegTest : public kavtest::OldCcdTest<Camera> {
 protected:
  NewRegTest() {
    this->pid = Pid;
    this->image_endpoint = 0x86;
  }
  void SetUp() override {
    kavtest::OldCcdTest<Camera>::SetUp();
    this->model->set_new_register_block(true);
  }
  // Applies a region; the frame then delivered must be the camera's rows from `row0`
  // and columns from `column0`.
  void ExpectRegionFrom(uint32_t row0, uint32_t column0, uint32_t width, uint32_t height) {
    Frame f = this->TakeFrame();
    ASSERT_EQ(f.result, KAVRIN_SUCCESS);
    EXPECT_EQ(f.width, width);
    EXPECT_EQ(f.height, height);
    EXPECT_EQ(f.bits, 16u);
    EXPECT_TRUE(SamplesAre(f, [&](uint32_t r, uint32_t c) { return Sent(row0 + r, column0 + c); }));
  }
};

class Kavns : public NewRegTest<KAVNS, 0x8301> {};
class Kavnt : public NewRegTest<KAVNT, 0x8303> {};
class Kavda : public NewRegTest<KAVDA, 0x1111> {};
class Kavra : public NewRegTest<KAVRA, 0x1501> {};
class Kavvi : public NewRegTest<KAVVI, 0x1601> {};

// ---- KAVNS: the camera skips the rows around the region --------------------------------

// Catches: a block sent other than twice before the start, skip and height fields that do
// not describe the region, a bottom skip that wraps in 16 bits at the edge of a binned
// mode or pushes the window past the sensor when the overscan is removed, and a frame
// cut from the wrong rows or columns.
TEST_F(Kavns, ARegionSendsItsWindowAndTheFrameIsItsRows) {
  struct Case {
    uint32_t bin, x, y, w, h;
    bool overscan;
    uint16_t top, bottom;  // what the block says
    uint32_t column0;      // where the delivered region starts in the camera's line
    uint16_t padding;      // the padding field: half the last packet's spare bytes + 16
  };
  const Case cases[] = {
      {1, 100, 200, 1000, 500, false, 200, 1874, 100, 2064},
      {1, 100, 200, 1000, 500, true, 228, 1846, 134, 2064},  // the window stays inside the sensor
      {1, 0, 0, 3584, 2574, false, 0, 0, 0, 7184},
      {4, 0, 0, 896, 644, false, 0, 0, 0, 16},     // 644 rows of a 643-row skip span: no wrap
      {4, 10, 630, 20, 14, true, 630, 0, 26, 272},  // shifted past the bottom: moved up to fit
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.bin << " " << c.y << " " << c.overscan);
    cam->overScanRemove = c.overscan;
    ASSERT_EQ(cam->SetChipBinMode(handle, c.bin, c.bin), KAVRIN_SUCCESS);
    ASSERT_EQ(cam->SetChipResolution(handle, c.x, c.y, c.w, c.h), KAVRIN_SUCCESS);
    sim::bus().clear_log();
    ExpectRegionFrom(c.top, c.column0, c.w, c.h);
    const std::vector<std::string> journal = Journal();
    ASSERT_GE(journal.size(), 4u);
    EXPECT_EQ(std::vector<std::string>(journal.begin(), journal.begin() + 4),
              (std::vector<std::string>{"B5", "B5", "B3", "IN 86"}));
    const sim::CcdBlock b = model->blocks().back();
    EXPECT_EQ(b.hbin(), c.bin);
    EXPECT_EQ(b.vbin(), c.bin);
    EXPECT_EQ(b.skip_top(), c.top);
    EXPECT_EQ(b.vertical_size(), c.h);
    EXPECT_EQ(b.skip_bottom(), c.bottom);
    EXPECT_EQ(b.padding(), c.padding);
    EXPECT_EQ(b.extra_pixels(), 0);
    EXPECT_EQ(cam->curroiystart, c.y);
  }
}

// Catches: a region outside the mode accepted (or one on its edge refused), and a refusal
// that changes the window anyway.
TEST_F(Kavns, ARegionOutsideTheModeIsRefusedAndChangesNothing) {
  ASSERT_EQ(cam->SetChipResolution(handle, 100, 200, 1000, 500), KAVRIN_SUCCESS);
  const struct ccdreg before = cam->ccdreg;
  struct Case {
    uint32_t x, y, w, h;
  };
  for (const Case &c : {Case{1, 0, 3584, 1}, Case{0, 1, 1, 2574}, Case{0xFFFFFFFF, 0, 2, 1}, Case{0, 0, 0, 10}}) {
    SCOPED_TRACE(testing::Message() << c.x << " " << c.y << " " << c.w << " " << c.h);
    EXPECT_EQ(cam->SetChipResolution(handle, c.x, c.y, c.w, c.h), KAVRIN_ERROR);
    EXPECT_EQ(cam->ccdreg.SKIP_TOP, before.SKIP_TOP);
    EXPECT_EQ(cam->ccdreg.VericalSize, before.VericalSize);
    EXPECT_EQ(cam->roixsize, 1000u);
  }
  cam->overScanRemove = 1;  // the columns shift by 34: the right edge no longer fits
  EXPECT_EQ(cam->SetChipResolution(handle, 3584 - 3000, 0, 3000, 10), KAVRIN_ERROR);
  EXPECT_STREQ(GetLastErrorInfo(), "the region does not fit the image");
}

// Catches: a bin change that leaves the window of the region before (the camera would be
// told rows of another mode) and a frame read before any region delivering nothing.
TEST_F(Kavns, ABinChangeReadsTheWholeFrameOfTheNewMode) {
  ASSERT_EQ(cam->SetChipResolution(handle, 100, 200, 1000, 500), KAVRIN_SUCCESS);
  ASSERT_EQ(cam->SetChipBinMode(handle, 3, 3), KAVRIN_SUCCESS);
  ExpectRegionFrom(0, 0, 1196, 858);
  const sim::CcdBlock b = model->blocks().back();
  EXPECT_EQ(b.hbin(), 3);
  EXPECT_EQ(b.line_size(), 1196);
  EXPECT_EQ(b.vertical_size(), 858);
  EXPECT_EQ(b.skip_top(), 0);
  EXPECT_EQ(b.skip_bottom(), 0);
  EXPECT_EQ(cam->onlyStartX, 18u);
}

// Catches: a failed register send answered as success (the camera would expose on the
// settings before) and a start command sent after it.
TEST_F(Kavns, AFailedRegisterSendFailsTheExposureStart) {
  model->answer({0x40, 0xB5, -1, -1}, sim::Answer::fail(LIBUSB_ERROR_PIPE), 2);
  EXPECT_NE(cam->BeginSingleExposure(handle), KAVRIN_SUCCESS);
  EXPECT_TRUE(Requests(0xB3).empty());
  Frame f;
  f.data.assign(cam->GetChipMemoryLength(), 0);
  EXPECT_EQ(cam->GetSingleFrame(handle, &f.width, &f.height, &f.bits, &f.channels, f.data.data()),
            KAVRIN_FRAMEDETECT_FAILED);
}

// Catches: the wheel order in the family's one-byte form, an order of the wrong length
// sent anyway, shutter states mapped to the wrong byte.
TEST_F(Kavns, TheWheelAndShutterRequests) {
  char five[] = "5";
  EXPECT_EQ(cam->SendOrder2CFW(handle, five, 1), KAVRIN_SUCCESS);
  ASSERT_EQ(Requests(0xC1).size(), 1u);
  EXPECT_EQ(Requests(0xC1)[0].data, (Bytes{0x5A, 0x05}));
  EXPECT_EQ(model->wheel().slot, 5);
  EXPECT_EQ(cam->curfilterWheelOrder, '5');
  EXPECT_EQ(cam->SendOrder2CFW(handle, five, 2), KAVRIN_ERROR);
  EXPECT_EQ(Requests(0xC1).size(), 1u);
  EXPECT_EQ(cam->IsCFWPlugged(handle), KAVRIN_SUCCESS);

  struct Case {
    uint8_t state, sent, mode;
  };
  for (const Case &c : {Case{0, 0, 0}, Case{1, 1, 1}, Case{7, 2, 0}}) {
    sim::bus().clear_log();
    EXPECT_EQ(cam->ControlShutter(handle, c.state), KAVRIN_SUCCESS);
    ASSERT_EQ(Requests(0xC7).size(), 1u);
    EXPECT_EQ(Requests(0xC7)[0].data, Bytes{c.sent});
    EXPECT_EQ(cam->ccdreg.ShutterMode, c.mode);
  }
  model->answer({0x40, 0xC7, -1, -1}, sim::Answer::fail(LIBUSB_ERROR_PIPE), 1);
  EXPECT_EQ(cam->ControlShutter(handle, 1), KAVRIN_ERROR);
}

// Catches: focus rows that wrap for rows near the top or run past the sensor, and a strip
// frame cut from other rows than those the camera was told to skip to.
TEST_F(Kavns, TheFocusStripFollowsTheRow) {
  struct Case {
    uint32_t y;
    uint16_t top, bottom;
  };
  for (const Case &c : {Case{10, 0, 2374}, Case{24, 0, 2374}, Case{25, 0, 2374}, Case{600, 2300, 74},
                        Case{700, 2374, 0}, Case{0xFFFFFFFF, 2374, 0}}) {
    SCOPED_TRACE(c.y);
    EXPECT_EQ(cam->SetFocusSetting(handle, 0, c.y), KAVRIN_SUCCESS);
    EXPECT_EQ(cam->ccdreg.SKIP_TOP, c.top);
    EXPECT_EQ(cam->ccdreg.SKIP_BOTTOM, c.bottom);
  }
  EXPECT_TRUE(sim::bus().log(id).empty());
  cam->SetFocusSetting(handle, 0, 600);
  ExpectRegionFrom(2300, 0, 3584, 200);
  const sim::CcdBlock b = model->blocks().back();
  EXPECT_EQ(b.bytes[32], 0);
  EXPECT_EQ(b.speed(), 1);
  EXPECT_EQ(b.bytes[46], 25);
  EXPECT_EQ(b.bytes[19] << 8 | b.bytes[20], 0);
  EXPECT_EQ(cam->psize, 7168u);
  // A bin-mode call leaves the strip again.
  ASSERT_EQ(cam->SetChipBinMode(handle, 1, 1), KAVRIN_SUCCESS);
  EXPECT_EQ(cam->ccdreg.RegByte32, 1);
  EXPECT_EQ(cam->ccdreg.RegWord19, 1);
  EXPECT_EQ(cam->ccdreg.RegByte46, 30);
}

// ---- KAVNT: the camera reads down to the region's bottom -------------------------------

// Catches: a window that does not end at the region's bottom, samples swapped although
// the camera sends them in host order, 8-bit output other than the high bytes, and the
// full region accepted while the frame is shortened by the region before.
TEST_F(Kavnt, RowsToTheBottomUnswappedAndEightBitHighBytes) {
  ASSERT_EQ(cam->SetChipResolution(handle, 10, 100, 50, 20), KAVRIN_SUCCESS);
  EXPECT_EQ(cam->ccdreg.VericalSize, 120);
  EXPECT_EQ(cam->camy, 120u);
  ExpectRegionFrom(100, 10, 50, 20);
  const sim::CcdBlock b = model->blocks().back();
  EXPECT_EQ(b.skip_top(), 0);
  EXPECT_EQ(b.vertical_size(), 120);
  EXPECT_EQ(b.line_size(), 3584);

  cam->SetChipBitsMode(handle, 8);
  Frame f = TakeFrame();
  ASSERT_EQ(f.result, KAVRIN_SUCCESS);
  EXPECT_EQ(f.bits, 8u);
  for (uint32_t r = 0; r < 20; ++r)
    for (uint32_t c = 0; c < 50; ++c) ASSERT_EQ(f.data[r * 50 + c], Sent(100 + r, 10 + c) >> 8);

  EXPECT_EQ(cam->SetChipResolution(handle, 0, 0, 3584, 2574), KAVRIN_ERROR);
  ASSERT_EQ(cam->SetChipBinMode(handle, 1, 1), KAVRIN_SUCCESS);
  EXPECT_EQ(cam->SetChipResolution(handle, 0, 0, 3584, 2574), KAVRIN_SUCCESS);
}

// Catches: the exposure field or the stored exposure changed by the initialisation, and
// an initialisation that moves the filter wheel on the camera that has no such step.
TEST_F(Kavnt, ExposureSurvivesTheInitialisation) {
  cam->SetChipExposeTime(handle, 2500000);
  EXPECT_EQ(cam->camtime, 2500000);
  EXPECT_EQ(cam->ccdreg.Exptime, 2500u);
  EXPECT_EQ(cam->InitChipRegs(handle), KAVRIN_SUCCESS);
  EXPECT_EQ(cam->camtime, 2500000);
  EXPECT_EQ(cam->ccdreg.Exptime, 2500u);
  EXPECT_TRUE(Requests(0xC1).empty());
  cam->SetChipExposeTime(handle, 999);
  EXPECT_EQ(cam->BeginSingleExposure(handle), KAVRIN_SUCCESS);
  EXPECT_EQ(model->blocks().back().exposure_ms(), 0u);  // no 1 ms floor in this block
}

// ---- KAVDA: binning by any pair --------------------------------------------------------

// Catches: an uneven pair taken as 4x4, factors that divide by zero or wrap in the byte
// the camera gets, and a refused pair that changes the geometry.
TEST_F(Kavda, UnevenBinningAndRefusedFactors) {
  ASSERT_EQ(cam->SetChipBinMode(handle, 1, 2), KAVRIN_SUCCESS);
  EXPECT_EQ(cam->ccdreg.HBIN, 1);
  EXPECT_EQ(cam->ccdreg.VBIN, 2);
  EXPECT_EQ(cam->camx, 4096u);
  EXPECT_EQ(cam->camy, 1360u);
  EXPECT_EQ(cam->psize, 40960u);
  EXPECT_EQ(cam->onlyStartX, 15u);
  EXPECT_EQ(cam->onlySizeY, 2650u);

  for (auto [bx, by] : {std::pair{0u, 1u}, std::pair{1u, 0u}, std::pair{256u, 1u}, std::pair{1u, 300u}}) {
    SCOPED_TRACE(testing::Message() << bx << "x" << by);
    EXPECT_EQ(cam->SetChipBinMode(handle, bx, by), KAVRIN_ERROR);
    EXPECT_EQ(cam->camy, 1360u);
    EXPECT_EQ(cam->ccdreg.VBIN, 2);
  }

  // A computed mode sends the whole binned sensor, whatever region is asked.
  ASSERT_EQ(cam->SetChipBinMode(handle, 16, 10), KAVRIN_SUCCESS);
  EXPECT_EQ(cam->SetChipResolution(handle, 10, 10, 20, 20), KAVRIN_SUCCESS);
  ExpectRegionFrom(0, 0, 256, 272);
  const sim::CcdBlock b = model->blocks().back();
  EXPECT_EQ(b.hbin(), 16);
  EXPECT_EQ(b.vbin(), 10);
  EXPECT_EQ(cam->SetChipResolution(handle, 0, 0, 257, 1), KAVRIN_ERROR);
}

// Catches: the strip's exposure not shortened by the 30 ms the camera adds, or the short
// flag left set.
TEST_F(Kavda, TheFocusStripShortensTheExposure) {
  cam->SetChipExposeTime(handle, 20000);
  cam->SetFocusSetting(handle, 0, 500);
  EXPECT_EQ(cam->ccdreg.RegByte36, 1);
  EXPECT_EQ(cam->ccdreg.Exptime, 20u);
  cam->SetChipExposeTime(handle, 100000);
  cam->SetFocusSetting(handle, 0, 500);
  EXPECT_EQ(cam->ccdreg.RegByte36, 0);
  EXPECT_EQ(cam->ccdreg.Exptime, 70u);
  EXPECT_EQ(cam->ccdreg.SKIP_TOP, 1900);
  EXPECT_EQ(cam->ccdreg.SKIP_BOTTOM, 620);
  EXPECT_EQ(cam->camtime, 100);  // this camera keeps milliseconds
}

// ---- KAVRA and KAVVI: the full height from the region's top ----------------------------

// Catches: the frame height growing with each region so that the bounds test accepts
// rows past the mode, a frame taller than the buffer, a read that delivers zeros, and a
// region taller than the focus strip accepted while it is set.
TEST_F(Kavra, TheFullHeightFromTheRegionTopWithoutGrowing) {
  ASSERT_EQ(cam->SetChipBinMode(handle, 4, 4), KAVRIN_SUCCESS);
  ASSERT_EQ(cam->SetChipResolution(handle, 10, 50, 100, 100), KAVRIN_SUCCESS);
  EXPECT_EQ(cam->ccdreg.VericalSize, 828);
  EXPECT_EQ(cam->curroiysize, 100u);
  ExpectRegionFrom(0 + 50, 10, 100, 778);
  ASSERT_EQ(cam->SetChipResolution(handle, 0, 700, 784, 78), KAVRIN_SUCCESS);
  EXPECT_EQ(cam->camy, 1478u);
  EXPECT_EQ(cam->SetChipResolution(handle, 0, 1400, 784, 50), KAVRIN_ERROR);
  EXPECT_EQ(cam->SetChipResolution(handle, 0, 700, 784, 79), KAVRIN_ERROR);
  EXPECT_LE(uint64_t{cam->camx} * cam->camy * 2, cam->GetChipMemoryLength());
  // In the focus strip a region must lie in its 200 rows.
  cam->SetFocusSetting(handle, 0, 500);
  EXPECT_EQ(cam->SetChipResolution(handle, 0, 0, 3108, 201), KAVRIN_ERROR);
  EXPECT_EQ(cam->SetChipResolution(handle, 0, 0, 3108, 200), KAVRIN_SUCCESS);
}

// Catches: a read without a bound, or a silent camera answered with success and a frame
// of zeros.
TEST_F(Kavra, ASilentCameraEndsTheReadWithAnError) {
  sim::bus().set_timeout_scale(0.001);
  model->set_sends_frames(false);
  cam->timeOut = 1000;
  cam->SetChipBinMode(handle, 4, 4);
  Frame f = TakeFrame();
  EXPECT_EQ(f.result, KAVRIN_ERROR);
  const std::vector<sim::LogEntry> reads = Transfers(0x86);
  // The first packet times out (in 200 ms slices, within the time-out and the exposure):
  // no later packet is asked for.
  ASSERT_FALSE(reads.empty());
  EXPECT_LE(reads.size(), (1000 + static_cast<size_t>(cam->camtime) + 199) / 200);  // camtime in ms here
  for (const sim::LogEntry &r : reads) {
    EXPECT_EQ(r.result, LIBUSB_ERROR_TIMEOUT);
    EXPECT_EQ(r.length, 0u);
  }
}

// Catches: the trigger command not on the interrupt endpoint or with the wrong bytes, and
// the capabilities of the trigger camera (no 3x3, a trigger input and mode).
TEST_F(Kavvi, TheTriggerSwitch) {
  for (bool on : {true, false}) {
    sim::bus().clear_log();
    EXPECT_EQ(cam->SetTrigerFunction(handle, on), KAVRIN_SUCCESS);
    const std::vector<sim::LogEntry> out = Transfers(0x01);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].data, (Bytes{0xFE, static_cast<uint8_t>(on ? 1 : 0)}));
    EXPECT_EQ(cam->ExternalTriggerMode, on ? 1 : 0);
  }
  EXPECT_EQ(cam->IsChipHasFunction(CAM_TRIGER_INTERFACE), KAVRIN_SUCCESS);
  EXPECT_EQ(cam->IsChipHasFunction(CAM_BIN3X3MODE), KAVRIN_ERROR);
  double lo = 0, hi = 0, step = 0;
  EXPECT_EQ(cam->GetControlMinMaxStepValue(CAM_TRIGER_MODE, &lo, &hi, &step), KAVRIN_SUCCESS);
  EXPECT_EQ(hi, 1);
  ASSERT_EQ(cam->SetChipBinMode(handle, 4, 4), KAVRIN_SUCCESS);
  ASSERT_EQ(cam->SetChipResolution(handle, 0, 8, 1036, 1024), KAVRIN_SUCCESS);
  ExpectRegionFrom(8, 0, 1036, 1032);
}

}  // namespace
