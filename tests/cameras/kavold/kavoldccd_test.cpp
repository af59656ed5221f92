// The register-block CCD pattern on the simulated camera of the family: what the register
// block carries, the frame's life from the block to the delivered region, the focus strip
// and the trigger input, with the model sheets of KAVZI, KAVVU and KAVNE.
#include <gtest/gtest.h>
#include <libusb.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "cameras/kavold/kavne.h"
#include "cameras/kavold/kavvu.h"
#include "cameras/kavold/kavzi.h"
#include "cameras/kavold/old_ccd_fixture.h"
#include "core/kavlog.h"
#include "support/logs.h"

namespace {

using kavtest::Binned44;
using kavtest::Frame;
using kavtest::SamplesAre;
using kavtest::Sent;
using Bytes = std::vector<uint8_t>;

class Kavzi : public kavtest::OldCcdTest<KAVZI> {};
class Kavvu : public kavtest::OldCcdTest<KAVVU> {};

// ---- The register block ---------------------------------------------------------------

// Catches: a setting that does not reach the block, a block sent other than three times
// ahead of the start command, an exposure that wraps the 24-bit field or sends 0 ms.
TEST_F(Kavzi, TheExposureStartSendsTheSettingsAsOneBlockThenTheStart) {
  cam->SetChipGain(handle, 17);
  cam->SetChipOffset(handle, 140);
  cam->SetChipSpeed(handle, 1);
  cam->SetChipBinMode(handle, 2, 2);
  struct Case {
    double us;
    uint32_t ms;  // what the camera is told
  };
  for (const Case &c : {Case{1999, 1}, Case{500, 1}, Case{3600000000.0, 3600000}, Case{1e12, 0xFFFFFF}}) {
    SCOPED_TRACE(c.us);
    sim::bus().clear_log();
    EXPECT_EQ(cam->SetChipExposeTime(handle, c.us), KAVRIN_SUCCESS);
    EXPECT_EQ(cam->camtime, c.us);
    EXPECT_TRUE(sim::bus().log(id).empty());
    EXPECT_EQ(cam->BeginSingleExposure(handle), KAVRIN_SUCCESS);
    EXPECT_EQ(Journal(), (std::vector<std::string>{"B5", "B5", "B5", "B3"}));
    std::vector<sim::LogEntry> blocks = Requests(0xB5);
    ASSERT_EQ(blocks.size(), 3u);
    EXPECT_EQ(blocks[1].data, blocks[0].data);
    EXPECT_EQ(blocks[2].data, blocks[0].data);
    EXPECT_EQ(Requests(0xB3)[0].data, Bytes{'d'});
    sim::CcdBlock b = model->blocks().back();
    EXPECT_EQ(b.exposure_ms(), c.ms);
    EXPECT_EQ(b.gain(), 17);
    EXPECT_EQ(b.offset(), 140);
    EXPECT_EQ(b.speed(), 1);
    EXPECT_EQ(b.hbin(), 2);
    EXPECT_EQ(b.vbin(), 2);
    EXPECT_EQ(b.line_size(), 1024);
    EXPECT_EQ(b.vertical_size(), 750);
    EXPECT_EQ(b.bytes[19] << 8 | b.bytes[20], 1);  // the family's fixed values
    EXPECT_EQ(b.bytes[32], 1);
    EXPECT_EQ(b.bytes[46], 30);
    EXPECT_EQ(b.bytes[58], 100);
  }
  EXPECT_EQ(cam->totalp, 2u);
  EXPECT_EQ(cam->patchnumber, 0u);
}

// Catches: a start command sent after a block that did not go out (the camera would send a
// frame of the settings before), and a failure answered as success.
TEST_F(Kavzi, AFailedBlockOrStartIsAFailedExposureStart) {
  model->answer({0x40, 0xB5, -1, -1}, sim::Answer::fail(LIBUSB_ERROR_PIPE), 3);
  EXPECT_EQ(cam->BeginSingleExposure(handle), KAVRIN_ERROR);
  EXPECT_TRUE(Requests(0xB3).empty());
  Frame f;
  f.data.resize(16);
  EXPECT_EQ(cam->GetSingleFrame(handle, &f.width, &f.height, &f.bits, &f.channels, f.data.data()),
            KAVRIN_FRAMEDETECT_FAILED);
  EXPECT_STREQ(GetLastErrorInfo(), "no exposure started");

  model->answer({0x40, 0xB3, -1, -1}, sim::Answer::fail(LIBUSB_ERROR_PIPE));
  EXPECT_EQ(cam->BeginSingleExposure(handle), KAVRIN_ERROR);
}

// ---- Frames ------------------------------------------------------------------------------

// Catches (fault of the bin change): the geometry of the mode before read as the new
// binning, and a pair without a mode (3, 3) kept as such so that no re-order runs.
TEST_F(Kavzi, ABinChangeAloneMakesTheFramesOfTheModeApplied) {
  cam->SetChipBinMode(handle, 1, 1);
  ASSERT_EQ(cam->SetChipResolution(handle, 0, 0, 2048, 1500), KAVRIN_SUCCESS);
  for (uint32_t bin : {4u, 3u}) {
    SCOPED_TRACE(bin);
    EXPECT_EQ(cam->SetChipBinMode(handle, bin, bin), KAVRIN_SUCCESS);
    EXPECT_EQ(cam->camxbin, 4u);
    EXPECT_EQ(cam->camybin, 4u);
    Frame f = TakeFrame();
    ASSERT_EQ(f.result, KAVRIN_SUCCESS);
    sim::CcdBlock b = model->blocks().back();
    EXPECT_EQ(b.hbin(), 2);
    EXPECT_EQ(b.vbin(), 4);
    EXPECT_EQ(b.line_size(), 1024);
    EXPECT_EQ(b.vertical_size(), 375);
    EXPECT_EQ(f.width, 512u);
    EXPECT_EQ(f.height, 375u);
    EXPECT_EQ(f.bits, 16u);
    EXPECT_TRUE(SamplesAre(f, Binned44));
    std::vector<sim::LogEntry> reads = Transfers(0x82);
    ASSERT_EQ(reads.size(), 2u);
    EXPECT_EQ(reads[0].length, 384000u);
    sim::bus().clear_log();
  }
  EXPECT_EQ(cam->GetReadingProgress(handle), 100.0);
}

// Catches: an 8-bit frame that is not the high bytes of the region's samples, or a region
// cut from the wrong place.
TEST_F(Kavzi, An8BitRegionDeliversTheHighBytesOfItsSamples) {
  cam->SetChipBinMode(handle, 1, 1);
  ASSERT_EQ(cam->SetChipResolution(handle, 10, 20, 100, 10), KAVRIN_SUCCESS);
  ASSERT_EQ(cam->SetChipBitsMode(handle, 8), KAVRIN_SUCCESS);
  Frame f = TakeFrame();
  ASSERT_EQ(f.result, KAVRIN_SUCCESS);
  EXPECT_EQ(f.width, 100u);
  EXPECT_EQ(f.height, 10u);
  EXPECT_EQ(f.bits, 8u);
  EXPECT_EQ(f.channels, 1u);
  for (uint32_t r = 0; r < 10; ++r)
    for (uint32_t c = 0; c < 100; ++c)
      ASSERT_EQ(f.data[r * 100 + c], Sent(20 + r, 10 + c) >> 8) << r << ", " << c;
}

// Catches: regions past the image accepted (also by an unsigned wrap), and with the
// overscan removed, a region that fits unshifted but not where it is cut.
TEST_F(Kavvu, RegionsMustFitTheImageWhereTheyAreCut) {
  cam->SetChipBinMode(handle, 1, 1);
  struct Case {
    bool overscan_removed;
    uint32_t x, y, w, h;
    bool accepted;
  };
  const Case cases[] = {
      {false, 0, 0, 3584, 2728, true},     {false, 1, 0, 3584, 2728, false},
      {false, 0, 1, 3584, 2728, false},    {false, 0xFFFFFFFF, 0, 2, 2, false},
      {true, 0, 0, 3388, 2702, true},      {true, 0, 0, 3584, 2728, false},
      {true, 146, 0, 3388, 2702, true},    {true, 147, 0, 3388, 2702, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(::testing::Message() << c.overscan_removed << " " << c.x << " " << c.w);
    cam->IgnoreOverscanArea(handle, c.overscan_removed);
    PutLastErrorInfo("");
    EXPECT_EQ(cam->SetChipResolution(handle, c.x, c.y, c.w, c.h), c.accepted ? KAVRIN_SUCCESS : KAVRIN_ERROR);
    EXPECT_STREQ(GetLastErrorInfo(), c.accepted ? "" : "the region does not fit the image");
  }
  EXPECT_EQ(cam->curroixsize, 3388u);  // the last region accepted
}

// Catches: the padding samples left in the image, and the region not moved to the
// effective area when the overscan is removed.
TEST_F(Kavvu, WithTheOverscanRemovedTheRegionStartsAtTheEffectiveArea) {
  cam->IgnoreOverscanArea(handle, true);
  cam->SetChipBinMode(handle, 2, 2);
  ASSERT_EQ(cam->SetChipResolution(handle, 0, 0, 64, 8), KAVRIN_SUCCESS);
  Frame f = TakeFrame();
  ASSERT_EQ(f.result, KAVRIN_SUCCESS);
  EXPECT_EQ(model->blocks().back().extra_pixels(), 1040);
  EXPECT_TRUE(SamplesAre(f, [](uint32_t r, uint32_t c) { return Sent(13 + r, 29 + c); }));
}

// Catches (fault of the refused crop): a region that the frame taken cannot hold
// delivering the buffer as it stood, with success, instead of ending the read.
TEST_F(Kavzi, ARegionTheFrameCannotHoldEndsTheReadWithItsReason) {
  cam->SetChipBinMode(handle, 4, 4);
  ASSERT_EQ(cam->BeginSingleExposure(handle), KAVRIN_SUCCESS);
  cam->SetChipBinMode(handle, 1, 1);  // after the start: the camera still sends 4x4
  Frame f;
  f.data.assign(cam->GetChipMemoryLength(), 0xAB);
  EXPECT_EQ(cam->GetSingleFrame(handle, &f.width, &f.height, &f.bits, &f.channels, f.data.data()),
            KAVRIN_FRAMEDETECT_FAILED);
  EXPECT_STREQ(GetLastErrorInfo(), "the region lies outside the frame");
  EXPECT_EQ(f.data[0], 0xAB);
}

// Catches: a silent or failed read answered as a frame, and a read without a bound.
TEST_F(Kavzi, AReadThatGetsNoFrameOrFailsIsAnError) {
  cam->SetChipBinMode(handle, 4, 4);
  sim::bus().set_timeout_scale(0.001);
  model->set_sends_frames(false);
  cam->timeOut = 2000;
  cam->SetChipExposeTime(handle, 1000000);
  Frame f = TakeFrame();
  EXPECT_EQ(f.result, KAVRIN_ERROR);
  // The read waits in slices (so that a cancel ends it); every one of them timed out.
  std::vector<sim::LogEntry> reads = Transfers(0x82);
  ASSERT_FALSE(reads.empty());
  for (const sim::LogEntry &r : reads) EXPECT_EQ(r.result, LIBUSB_ERROR_TIMEOUT);

  model->set_sends_frames(true);
  model->push_in_status(0x82, LIBUSB_ERROR_PIPE);
  sim::bus().clear_log();
  f = TakeFrame();
  EXPECT_EQ(f.result, KAVRIN_ERROR);
  EXPECT_EQ(Transfers(0x82).size(), 1u);
}

// Catches: an initialisation that leaves no register geometry (an exposure right after the
// open would read nothing sensible) or sends a block before the first exposure.
TEST_F(Kavzi, InitialisationSetsEverythingUpAndSendsNoBlock) {
  kavtest::LogCapture log;
  model->set_cooler_reading(200);
  EXPECT_EQ(cam->InitChipRegs(handle), KAVRIN_SUCCESS);
  EXPECT_EQ(Journal(), (std::vector<std::string>{"IN 81", "C1"}));
  EXPECT_EQ(Requests(0xC1)[0].data, Bytes{0});
  EXPECT_DOUBLE_EQ(cam->currentTEMP, KAVCAM::mVToDegree(200 * 1.024));
  EXPECT_TRUE(log.contains("KAVRIN|KAVZI.CPP|InitChipRegs|Set CFW to default position (filter #1)"));
  EXPECT_EQ(cam->ccdreg.Offset, 140);
  EXPECT_EQ(cam->ccdreg.Exptime, 1u);
  EXPECT_EQ(cam->GetReadingProgress(handle), 0.0);

  Frame f = TakeFrame();
  ASSERT_EQ(f.result, KAVRIN_SUCCESS);
  EXPECT_EQ(f.width, 2048u);
  EXPECT_EQ(f.height, 1500u);
  EXPECT_EQ(Transfers(0x82).size(), 2u);
  EXPECT_TRUE(SamplesAre(f, Sent));
  EXPECT_GE(cam->GetChipMemoryLength(), 2u * 3072000u);
}

// ---- Focus strip --------------------------------------------------------------------------

struct FocusCase {
  uint32_t row;
  uint16_t top, bottom;
};

template <class Camera>
class FocusStrip : public kavtest::OldCcdTest<Camera> {
 protected:
  // The skips the block of the next exposure carries for `row`.
  std::pair<int, int> SkipsFor(uint32_t row) {
    this->model->set_sends_frames(false);
    this->cam->SetFocusSetting(this->handle, 0, row);
    EXPECT_EQ(this->cam->BeginSingleExposure(this->handle), KAVRIN_SUCCESS);
    sim::CcdBlock b = this->model->blocks().back();
    return {b.skip_top(), b.skip_bottom()};
  }
};
using FocusModels = ::testing::Types<KAVZI, KAVVU, KAVNE>;
TYPED_TEST_SUITE(FocusStrip, FocusModels);

std::vector<FocusCase> FocusCases(const KAVZI *) {
  return {{24, 0, 1300}, {25, 0, 1300}, {26, 4, 1296}, {350, 1300, 0}, {351, 1300, 0}, {0x40000000, 1300, 0}};
}
std::vector<FocusCase> FocusCases(const KAVVU *) {
  return {{0, 0, 2528},    {24, 0, 2528},   {25, 0, 2528},          {26, 4, 2524},
          {657, 2528, 0},  {658, 2528, 0},  {0x40000019, 2528, 0},  {0xFFFFFFFF, 2528, 0}};
}
std::vector<FocusCase> FocusCases(const KAVNE *) {
  return {{24, 0, 2040}, {25, 0, 2040}, {535, 2040, 0}, {536, 2040, 0}};
}

// Catches: a focus row that wraps the strip's position round (rows far down, or near the
// top where the position goes negative) instead of putting the strip at the edge.
TYPED_TEST(FocusStrip, TheStripFollowsTheRowAndStopsAtTheEdges) {
  for (const FocusCase &c : FocusCases(static_cast<const TypeParam *>(nullptr))) {
    SCOPED_TRACE(c.row);
    EXPECT_EQ(this->SkipsFor(c.row), (std::pair<int, int>(c.top, c.bottom)));
    sim::CcdBlock b = this->model->blocks().back();
    EXPECT_EQ(b.vertical_size(), 200);
    EXPECT_EQ(b.hbin(), 1);
    EXPECT_EQ(b.bytes[32], 0);
    EXPECT_EQ(b.speed(), 1);
    EXPECT_EQ(b.bytes[46], 0);
  }
}

// Catches: a strip that the camera is not told at once where the model wants it so, and
// a strip frame taken apart with the geometry of the bin mode.
TEST_F(Kavzi, TheFocusStripGoesToTheCameraAtOnceAndIsReadAsA200RowImage) {
  EXPECT_EQ(cam->SetFocusSetting(handle, 0, 200), KAVRIN_SUCCESS);
  ASSERT_EQ(Requests(0xB5).size(), 3u);
  EXPECT_TRUE(Requests(0xB3).empty());
  EXPECT_EQ(model->blocks().back().skip_top(), 700);
  EXPECT_EQ(cam->totalp, 41u);
  EXPECT_EQ(cam->patchnumber, 20012u);
  model->answer({0x40, 0xB5, -1, -1}, sim::Answer::fail(LIBUSB_ERROR_PIPE), 3);
  EXPECT_EQ(cam->SetFocusSetting(handle, 0, 200), KAVRIN_ERROR);
}

TEST_F(Kavvu, TheFocusStripIsKeptForTheNextExposureAndReadAsA200RowImage) {
  EXPECT_EQ(cam->SetFocusSetting(handle, 0, 300), KAVRIN_SUCCESS);
  EXPECT_TRUE(sim::bus().log(id).empty());
  Frame f = TakeFrame();
  ASSERT_EQ(f.result, KAVRIN_SUCCESS);
  EXPECT_EQ(model->blocks().back().extra_pixels(), 750);
  EXPECT_EQ(Transfers(0x82).size(), 14u);
  EXPECT_EQ(f.width, 3468u);
  EXPECT_EQ(f.height, 200u);
  EXPECT_TRUE(SamplesAre(f, Sent));
  uint32_t x, y, w, h;
  cam->GetOverScanArea(&x, &y, &w, &h);
  EXPECT_EQ(std::vector<uint32_t>({x, y, w, h}), std::vector<uint32_t>({17, 7, 20, 180}));
}

// ---- Trigger input and the tables ------------------------------------------------------------

// Catches: names written past or beside the caller's buffer, indexes past the one input
// accepted, the refusal without its text, and the wrong trigger command.
TEST_F(Kavzi, TheTriggerInputHasOneInterfaceAndOneMode) {
  char name[KAVRIN_TRIGER_NAME_MAX];
  uint32_t n = 0;
  EXPECT_EQ(cam->GetTrigerInterfaceNumber(handle, &n), KAVRIN_SUCCESS);
  EXPECT_EQ(n, 1u);
  EXPECT_EQ(cam->GetTrigerModeNumber(handle, &n), KAVRIN_SUCCESS);
  EXPECT_EQ(n, 1u);
  struct Case {
    uint32_t (KAVOLDCCD::*get)(void *, uint32_t, char *);
    uint32_t index;
    const char *name;
    const char *error;  // the last error the refusal stores, or null
  };
  const Case cases[] = {
      {&KAVOLDCCD::GetTrigerInterfaceName, 0, "SMA Mode", nullptr},
      {&KAVOLDCCD::GetTrigerInterfaceName, 1, "NON-EXIST", nullptr},
      {&KAVOLDCCD::GetTrigerModeName, 0, "STD Mode", nullptr},
      {&KAVOLDCCD::GetTrigerModeName, 1, "NON-EXIST", "Invalid index,this trigger mode is not exist."},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    PutLastErrorInfo("");
    memset(name, 0x55, sizeof name);
    EXPECT_EQ(((*cam).*c.get)(handle, c.index, name), c.index == 0 ? KAVRIN_SUCCESS : KAVRIN_ERROR);
    EXPECT_STREQ(name, c.name);
    EXPECT_STREQ(GetLastErrorInfo(), c.error ? c.error : "");
  }
  EXPECT_EQ(cam->SetTrigerInterface(handle, 0), KAVRIN_SUCCESS);
  EXPECT_EQ(cam->SetTrigerInterface(handle, 1), KAVRIN_ERROR);
  EXPECT_EQ(cam->SetTrigerMode(handle, 0), KAVRIN_SUCCESS);
  PutLastErrorInfo("");
  EXPECT_EQ(cam->SetTrigerMode(handle, 2), KAVRIN_ERROR);
  EXPECT_STREQ(GetLastErrorInfo(), "Invalid index,this trigger mode is not exist.");

  EXPECT_EQ(cam->SetTrigerFunction(handle, true), KAVRIN_SUCCESS);
  EXPECT_EQ(cam->ExternalTriggerMode, 1);
  EXPECT_EQ(cam->SetTrigerFunction(handle, false), KAVRIN_SUCCESS);
  EXPECT_EQ(model->commands(), (std::vector<Bytes>{{0xFE, 1}, {0xFE, 0}}));
}

// Catches: a control offered that the camera lacks, or a range for a control it has not.
TEST_F(Kavzi, CapabilitiesAndRangesAreThoseOfTheFamily) {
  double min = 0, max = 0, step = 0;
  EXPECT_EQ(cam->IsChipHasFunction(CONTROL_TRANSFERBIT), KAVRIN_SUCCESS);
  EXPECT_EQ(cam->GetControlMinMaxStepValue(CONTROL_TRANSFERBIT, &min, &max, &step), KAVRIN_ERROR);
  EXPECT_EQ(cam->IsChipHasFunction(CAM_LIVEVIDEOMODE), KAVRIN_ERROR);
  EXPECT_EQ(cam->IsChipHasFunction(CAM_IS_COLOR), KAVRIN_ERROR);
  EXPECT_EQ(cam->GetControlMinMaxStepValue(CONTROL_EXPOSURE, &min, &max, &step), KAVRIN_SUCCESS);
  EXPECT_EQ(std::vector<double>({min, max, step}), std::vector<double>({1000, 3600000000.0, 1000}));
  EXPECT_EQ(cam->GetControlMinMaxStepValue(CAM_TRIGER_MODE, &min, &max, &step), KAVRIN_SUCCESS);
  EXPECT_EQ(std::vector<double>({min, max, step}), std::vector<double>({0, 1, 1}));
}

}  // namespace
