// KAVL, KAVSPRO and DUVAP on the simulated camera of the family: where each sends its
// settings, KAVL's focus strip cut on the host and its cooler silence during a read,
// KAVSPRO's initialisation, 4x4 frame, strip and cooler bookkeeping, DUVAP's overscan crop
// and 8-bit frames.
#include <gtest/gtest.h>
#include <libusb.h>

#include <string>
#include <vector>

#include "cameras/kavold/duvap.h"
#include "cameras/kavold/kavl.h"
#include "cameras/kavold/kavspro.h"
#include "cameras/kavold/old_ccd_fixture.h"
#include "core/kavlog.h"
#include "support/logs.h"

namespace {

using kavtest::Binned44;
using kavtest::Frame;
using kavtest::SamplesAre;
using kavtest::Sent;
using Bytes = std::vector<uint8_t>;
using Strings = std::vector<std::string>;

std::vector<uint32_t> Overscan(KAVBASE &cam) {
  uint32_t x, y, w, h;
  cam.GetOverScanArea(&x, &y, &w, &h);
  return {x, y, w, h};
}

class Kavl : public kavtest::OldCcdTest<KAVL> {};

// Catches: a bin change that waits for the exposure although this camera takes it at once,
// a pair without a mode kept as such, the block sent with the family's fixed word 19 instead
// of the model's, and a failed send answered as success.
TEST_F(Kavl, ABinChangeSendsTheBlockAtOnce) {
  kavtest::LogCapture log;
  EXPECT_EQ(cam->SetChipBinMode(handle, 1, 1), KAVRIN_SUCCESS);
  EXPECT_TRUE(log.contains(" SetChipBinMode |warning: Old camera OverScan settings may not fully tested under ascom "));
  sim::bus().clear_log();
  EXPECT_EQ(cam->SetChipBinMode(handle, 3, 3), KAVRIN_SUCCESS);
  EXPECT_EQ(Journal(), (Strings{"B5", "B5", "B5"}));
  const sim::CcdBlock b = model->blocks().back();
  EXPECT_EQ(std::vector<int>({b.hbin(), b.vbin(), b.line_size(), b.vertical_size()}),
            std::vector<int>({2, 4, 1056, 518}));
  EXPECT_EQ(b.bytes[19] << 8 | b.bytes[20], 0);
  EXPECT_EQ(std::vector<uint32_t>({cam->camxbin, cam->roixsize, cam->roiysize}), std::vector<uint32_t>({4, 528, 518}));

  model->answer({0x40, 0xB5, -1, -1}, sim::Answer::fail(LIBUSB_ERROR_PIPE), 3);
  EXPECT_EQ(cam->SetChipBinMode(handle, 2, 2), KAVRIN_ERROR);
}

// Catches: the exposure kept in microseconds (or re-applied scaled by 1000 at the
// initialisation), the speed refused although this camera takes any, a speed byte that
// wraps, and settings that reach the camera before the exposure.
TEST_F(Kavl, ExposureInMillisecondsAndAnySpeed) {
  model->set_cooler_reading(100);
  ASSERT_EQ(cam->InitChipRegs(handle), KAVRIN_SUCCESS);
  EXPECT_EQ(Journal(), (Strings{"B5", "B5", "B5", "IN 81"}));
  EXPECT_EQ(Transfers(0x81)[0].length, 64u);
  EXPECT_EQ(cam->camtime, 1000.0);
  EXPECT_EQ(cam->ccdreg.Exptime, 1000u);
  sim::bus().clear_log();
  EXPECT_EQ(cam->SetChipExposeTime(handle, 1500), KAVRIN_SUCCESS);
  EXPECT_EQ(cam->camtime, 1.5);
  EXPECT_EQ(cam->ccdreg.Exptime, 1u);
  EXPECT_EQ(cam->SetChipSpeed(handle, 2), KAVRIN_SUCCESS);
  EXPECT_EQ(cam->ccdreg.Speed, 2);
  EXPECT_EQ(cam->SetChipSpeed(handle, 300), KAVRIN_SUCCESS);
  EXPECT_EQ(cam->usbspeed, 300u);
  EXPECT_EQ(cam->ccdreg.Speed, 255);
  EXPECT_TRUE(sim::bus().log(id).empty());
  EXPECT_EQ(cam->SetChipBitsMode(handle, 8), KAVRIN_ERROR);  // no 8-bit frames
  EXPECT_EQ(cam->cambits, 16u);
}

// Catches: strip rows that wrap or leave the frame at either end, the overscan rows not
// following the strip, and a strip frame not cut from the whole 1x1 frame.
TEST_F(Kavl, TheFocusStripIsCutFromTheWholeFrame) {
  struct Case {
    uint32_t y;
    uint32_t first_row, overscan_y, overscan_h;
  };
  for (const Case &c : {Case{0, 0, 30, 170}, Case{30, 20, 10, 190}, Case{100, 300, 0, 200}, Case{600, 1872, 0, 108},
                        Case{0xFFFFFFFF, 1872, 0, 108}}) {
    SCOPED_TRACE(c.y);
    sim::bus().clear_log();
    EXPECT_EQ(cam->SetFocusSetting(handle, 0, c.y), KAVRIN_SUCCESS);
    EXPECT_EQ(Journal(), (Strings{"B5", "B5", "B5"}));
    const sim::CcdBlock b = model->blocks().back();
    EXPECT_EQ(std::vector<int>({b.hbin(), b.line_size(), b.vertical_size(), b.skip_top(), b.skip_bottom()}),
              std::vector<int>({1, 2112, 2072, 0, 0}));
    EXPECT_EQ(std::vector<uint32_t>({cam->roixstart, cam->roiystart, cam->roixsize, cam->roiysize}),
              std::vector<uint32_t>({0, c.first_row, 2112, 200}));
    EXPECT_EQ(Overscan(*cam), std::vector<uint32_t>({8, c.overscan_y, 20, c.overscan_h}));
  }
  cam->SetFocusSetting(handle, 0, 30);
  Frame f = TakeFrame();
  ASSERT_EQ(f.result, KAVRIN_SUCCESS);
  EXPECT_EQ(f.width, 2112u);
  EXPECT_EQ(f.height, 200u);
  EXPECT_TRUE(SamplesAre(f, [](uint32_t r, uint32_t c) { return Sent(20 + r, c); }));
}

// Catches (fault of the reading mark): a failed read that leaves the cooler silent for good,
// so that every later power order is dropped without a word.
TEST_F(Kavl, AFailedReadLeavesTheCoolerFree) {
  cam->SetChipBinMode(handle, 4, 4);
  model->push_in_status(sim::CcdCameraModel::kImageEndpoint, LIBUSB_ERROR_PIPE);
  Frame f = TakeFrame();
  EXPECT_EQ(f.result, KAVRIN_ERROR);
  EXPECT_EQ(cam->isReadoutData, 0);
  EXPECT_EQ(cam->SetChipCoolPWM(handle, 50), KAVRIN_SUCCESS);
  EXPECT_EQ(model->commands(), std::vector<Bytes>{Bytes({0x01, 50, 0x81})});
}

class Kavspro : public kavtest::OldCcdTest<KAVSPRO> {};

// Catches: an initialisation that sends something or leaves out its second's pause, or
// re-applies the stored milliseconds as microseconds.
TEST_F(Kavspro, InitialisationSendsNothingAndPausesOneSecond) {
  ::testing::internal::CaptureStdout();
  ASSERT_EQ(cam->InitChipRegs(handle), KAVRIN_SUCCESS);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Current bin mode is xbin:1 ybin:1\n");
  EXPECT_TRUE(sim::bus().log(id).empty());
  EXPECT_EQ(manual_clock->slept_us(), 1000000u);
  EXPECT_EQ(cam->camtime, 1000.0);
  EXPECT_EQ(cam->ccdreg.Exptime, 1000u);
  EXPECT_EQ(Overscan(*cam), std::vector<uint32_t>({1424, 30, 10, 1000}));
}

// Catches: a 4x4 frame read in the wrong packets, or pairs not averaged.
TEST_F(Kavspro, A4x4FrameIsFourPacketsAveragedInPairs) {
  ::testing::internal::CaptureStdout();
  cam->SetChipBinMode(handle, 4, 4);
  ::testing::internal::GetCapturedStdout();
  Frame f = TakeFrame();
  ASSERT_EQ(f.result, KAVRIN_SUCCESS);
  const std::vector<sim::LogEntry> reads = Transfers(0x82);
  ASSERT_EQ(reads.size(), 4u);
  for (const sim::LogEntry &r : reads) EXPECT_EQ(r.length, 102400u);
  EXPECT_EQ(f.width, 360u);
  EXPECT_EQ(f.height, 263u);
  EXPECT_TRUE(SamplesAre(f, Binned44));
  EXPECT_EQ(cam->GetReadingProgress(handle), 100.0);
}

// Catches: strip rows that wrap, a middle row that leaves the strip where it was, readout
// bytes changed although this camera keeps them, a strip that does not wait for the
// exposure.
TEST_F(Kavspro, TheFocusStripFollowsTheRowAndWaitsForTheExposure) {
  struct Case {
    uint32_t y;
    uint16_t top, bottom;
  };
  model->set_sends_frames(false);
  for (const Case &c : {Case{10, 0, 850}, Case{25, 0, 850}, Case{100, 300, 550}, Case{237, 848, 2}, Case{300, 850, 0},
                        Case{0xFFFFFFFF, 850, 0}}) {
    SCOPED_TRACE(c.y);
    sim::bus().clear_log();
    EXPECT_EQ(cam->SetFocusSetting(handle, 0, c.y), KAVRIN_SUCCESS);
    EXPECT_TRUE(sim::bus().log(id).empty());
    ASSERT_EQ(cam->BeginSingleExposure(handle), KAVRIN_SUCCESS);
    const sim::CcdBlock b = model->blocks().back();
    EXPECT_EQ(std::vector<int>({b.skip_top(), b.skip_bottom(), b.vertical_size(), b.bytes[32], b.bytes[46]}),
              std::vector<int>({c.top, c.bottom, 200, 1, 30}));
  }
  model->set_sends_frames(true);
  Frame f = TakeFrame();
  ASSERT_EQ(f.result, KAVRIN_SUCCESS);
  EXPECT_EQ(Transfers(0x82).size(), 141u);
  EXPECT_EQ(f.width, 1440u);
  EXPECT_EQ(f.height, 200u);
  EXPECT_TRUE(SamplesAre(f, Sent));
}

// Catches: a temperature asked of a camera that does not measure it, a regulation step
// that sends power, and manual power not sent.
TEST_F(Kavspro, TheCoolerIsOnlyGivenPowerByHand) {
  EXPECT_EQ(cam->GetChipCoolTemp(handle), 0.0);
  EXPECT_EQ(manual_clock->slept_us(), 50000u);
  EXPECT_EQ(cam->AutoTempControl(handle, -15), KAVRIN_SUCCESS);
  EXPECT_EQ(cam->flagtempauto, 1);
  EXPECT_EQ(cam->targetTEMP, -15.0);
  EXPECT_EQ(cam->GetChipCoolTemp(handle), 0.0);
  EXPECT_EQ(manual_clock->slept_us(), 50000u);
  EXPECT_TRUE(sim::bus().log(id).empty());
  EXPECT_EQ(cam->SetChipCoolPWM(handle, 80), KAVRIN_SUCCESS);
  EXPECT_EQ(cam->flagtempauto, 0);
  EXPECT_EQ(model->commands(), std::vector<Bytes>{Bytes({0x01, 80, 0x81})});
}

class Duvap : public kavtest::OldCcdTest<DUVAP> {};

// Catches: gain, offset, exposure or speed that wait for the next exposure although this
// camera takes them at once, a refused speed that still goes out, and a failed send
// answered as success.
TEST_F(Duvap, SettingsReachTheCameraAtOnceOrAreRefused) {
  EXPECT_EQ(cam->SetChipGain(handle, 20.9), KAVRIN_SUCCESS);
  EXPECT_EQ(cam->SetChipOffset(handle, 50), KAVRIN_SUCCESS);
  EXPECT_EQ(cam->SetChipExposeTime(handle, 2500), KAVRIN_SUCCESS);
  EXPECT_EQ(cam->SetChipSpeed(handle, 0), KAVRIN_SUCCESS);
  const std::vector<sim::CcdBlock> blocks = model->blocks();
  ASSERT_EQ(blocks.size(), 12u);
  EXPECT_EQ(blocks[2].gain(), 20);
  EXPECT_EQ(blocks[5].offset(), 50);
  EXPECT_EQ(blocks[8].exposure_ms(), 2u);
  EXPECT_EQ(blocks[11].speed(), 0);
  EXPECT_EQ(cam->camtime, 2500.0);  // microseconds

  sim::bus().clear_log();
  EXPECT_EQ(cam->SetChipSpeed(handle, 2), KAVRIN_ERROR);
  EXPECT_TRUE(sim::bus().log(id).empty());
  model->answer({0x40, 0xB5, -1, -1}, sim::Answer::fail(LIBUSB_ERROR_PIPE), 3);
  EXPECT_EQ(cam->SetChipGain(handle, 30), KAVRIN_ERROR);
  EXPECT_EQ(cam->ccdreg.Gain, 30);  // kept for the next block
}

// Catches: the region not moved to the effective area with the overscan removed, 8-bit
// frames that are not the high bytes of the region's samples, and a depth other than 8
// taken as 8.
TEST_F(Duvap, TheOverscanCropAndEightBitFrames) {
  cam->IgnoreOverscanArea(handle, true);
  cam->SetChipBinMode(handle, 2, 2);
  ASSERT_EQ(cam->SetChipResolution(handle, 0, 0, 640, 480), KAVRIN_SUCCESS);
  EXPECT_EQ(cam->SetChipResolution(handle, 0, 0, 718, 525), KAVRIN_ERROR);
  EXPECT_EQ(cam->SetChipBitsMode(handle, 12), KAVRIN_SUCCESS);
  EXPECT_EQ(cam->cambits, 16u);
  ASSERT_EQ(cam->SetChipBitsMode(handle, 8), KAVRIN_SUCCESS);
  Frame f = TakeFrame();
  ASSERT_EQ(f.result, KAVRIN_SUCCESS);
  EXPECT_EQ(f.width, 640u);
  EXPECT_EQ(f.height, 480u);
  EXPECT_EQ(f.bits, 8u);
  for (uint32_t r = 0; r < 480; ++r)
    for (uint32_t c = 0; c < 640; ++c) ASSERT_EQ(f.data[r * 640 + c], Sent(10 + r, 10 + c) >> 8) << r << ", " << c;
}

}  // namespace
