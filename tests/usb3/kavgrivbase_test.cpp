// The USB3 camera base: parameter set-up and re-send, white balance, traffic and speed,
// bin modes, region bookkeeping, the guide port, cancel and disconnect, each through the
// simulated USB3 camera.
#include <gtest/gtest.h>
#include <libusb.h>

#include <string>
#include <vector>

#include "core/kavlog.h"
#include "support/logs.h"
#include "support/spy_cameras.h"
#include "support/usb3_camera.h"

namespace {

using kavtest::GrivTest;
using Strings = std::vector<std::string>;

const std::set<CONTROL_ID> kSetUpControls = {CONTROL_SPEED,       CONTROL_USBTRAFFIC, CONTROL_GAIN,
                                             CONTROL_OFFSET,      CONTROL_TRANSFERBIT, CONTROL_EXPOSURE,
                                             CONTROL_WBR,         CONTROL_WBG,         CONTROL_WBB};

void SetUpValues(KAVGRIVBASE &cam) {
  cam.usbspeed = 2;
  cam.usbtraffic = 30;
  cam.camgain = 5;
  cam.camoffset = 130;
  cam.camtime = 1000;
  cam.camred2green = 1;
  cam.camgreen = 300;
  cam.camblue2green = 2;
}

// Catches a camera class whose extra operation does not sit after the camera interface, and
// members the base leaves unset before their first use.
TEST(KavgrivbaseClass, AddsPixelReAlignmentAfterTheInterfaceAndStartsItsCounters) {
  EXPECT_EQ(kavtest::SlotOf(&KAVGRIVBASE::PixelReAlignment), kavtest::SlotOf(&KAVBASE::GetFPGATemp) + 1);
  KAVGRIVBASE cam;
  EXPECT_EQ(cam.specialdropbychip, 1);
  EXPECT_EQ(cam.readnum, 0);
}

// Catches a set-up that calls its steps out of order, skips the stream request or the
// digital-gain registers, uses the wrong depth for the stream mode, or goes on after a
// failing setter.
TEST_F(GrivTest, InitChipRegsRunsItsStepsInOrderAndStopsAtTheFirstFailure) {
  const Strings full = {"out 0xd0 v=0x0 i=0x0 [01]",
                        "SetChipSpeed 2",
                        "SetChipResolution 0,0,640,480",
                        "SetChipUSBTraffic 30",
                        "SetChipExposeTime 1000",  // the traffic becomes line timing
                        "SetChipGain 5",
                        "SetChipOffset 130",
                        "SetChipBitsMode 16",
                        "SetChipExposeTime 1000",
                        "fpga 18=0x40",
                        "fpga 19=0x40",
                        "fpga 20=0x40",
                        "fpga 21=0x40",
                        "SetChipWBRed 1",
                        "out 0xf7 v=0x0 i=0x0 [01]",
                        "SetChipWBGreen 300",
                        "out 0xf5 v=0x0 i=0x0 [2c]",
                        "out 0xf8 v=0x0 i=0x0 [2c]",
                        "SetChipWBBlue 2",
                        "out 0xf6 v=0x0 i=0x0 [02]"};
  auto upto = [&](size_t n) { return Strings(full.begin(), full.begin() + n); };
  Strings live = full;
  live[7] = "SetChipBitsMode 8";
  const struct {
    const char *what;
    uint8_t streammode;
    std::set<CONTROL_ID> has;
    std::map<std::string, uint32_t> answers;
    Strings events;
    uint32_t result;
    const char *line;
  } rows[] = {
      {"single frame", 0, kSetUpControls, {}, full, 0, nullptr},
      {"live", 1, kSetUpControls, {}, live, 0, nullptr},
      {"no control: the region only", 0, {}, {}, {full[0], full[2], full[9], full[10], full[11], full[12]}, 0,
       nullptr},
      {"failing region", 0, kSetUpControls, {{"SetChipResolution", 5}}, upto(3), 5,
       "KAVRIN|KAVGRIVBASE.CPP|InitChipRegs|InitChipRegs SetChipResolution error"},
      {"failing gain", 0, kSetUpControls, {{"SetChipGain", 7}}, upto(6), 7,
       "KAVRIN|KAVGRIVBASE.CPP|InitChipRegs|InitChipRegs SetChipGain error"},
      {"failing green", 0, kSetUpControls, {{"SetChipWBGreen", 9}}, upto(16), 9,
       "KAVRIN|KAVGRIVBASE.CPP|InitChipRegs|InitChipRegs SetChipWBGreen error"},
  };
  for (const auto &row : rows) {
    SCOPED_TRACE(row.what);
    SetUpValues(*cam);
    cam->streammode = row.streammode;
    cam->has = row.has;
    cam->answers = row.answers;
    cam->readnum = 3;
    cam->events.clear();
    model->clear_journal();
    kavtest::LogCapture log;
    EXPECT_EQ(cam->InitChipRegs(handle), row.result);
    EXPECT_EQ(cam->events.get(), row.events);
    EXPECT_EQ(cam->cambits, row.streammode ? 8u : 16u);
    EXPECT_EQ(cam->readnum, 0);
    if (row.line) {
      EXPECT_TRUE(log.contains(row.line)) << testing::PrintToString(log.lines());
    }
  }
  // The digital-gain registers carry 0x40 in their data byte too.
  cam->has = {};
  model->clear_journal();
  cam->InitChipRegs(handle);
  for (const sim::Usb3Request &r : model->journal())
    if (r.setup.request == 0xB9) {
      EXPECT_EQ(r.data, std::vector<uint8_t>{0x40});
    }
}

// Catches a re-send in the wrong order, or one that answers anything but the gain step
// (or the first failure).
TEST_F(GrivTest, ReSetParams2camResendsInOrderAndAnswersTheGainStep) {
  const Strings all = {"SetChipUSBTraffic 30", "SetChipExposeTime 1000", "SetChipSpeed 2",
                       "SetChipOffset 130",    "SetChipExposeTime 1000", "SetChipWBRed 1",
                       "out 0xf7 v=0x0 i=0x0 [01]", "SetChipWBGreen 300", "out 0xf5 v=0x0 i=0x0 [2c]",
                       "out 0xf8 v=0x0 i=0x0 [2c]", "SetChipWBBlue 2", "out 0xf6 v=0x0 i=0x0 [02]",
                       "SetChipGain 5"};
  std::set<CONTROL_ID> no_gain = kSetUpControls;
  no_gain.erase(CONTROL_GAIN);
  const struct {
    const char *what;
    std::set<CONTROL_ID> has;
    std::map<std::string, uint32_t> answers;
    Strings events;
    uint32_t result;
  } rows[] = {
      {"every control", kSetUpControls, {}, all, 0},
      {"without gain: its availability answer", no_gain, {}, Strings(all.begin(), all.end() - 1), KAVRIN_ERROR},
      {"a failing speed ends it", kSetUpControls, {{"SetChipSpeed", 3}}, Strings(all.begin(), all.begin() + 3), 3},
  };
  for (const auto &row : rows) {
    SCOPED_TRACE(row.what);
    SetUpValues(*cam);
    cam->has = row.has;
    cam->answers = row.answers;
    cam->events.clear();
    EXPECT_EQ(cam->ReSetParams2cam(handle), row.result);
    EXPECT_EQ(cam->events.get(), row.events);
  }
}

// Catches white-balance bytes that are not the truncated value's low 8 bits, the wrong
// requests, or a green setter that answers its first transfer instead of its last.
TEST_F(GrivTest, WhiteBalanceSendsTheTruncatedByteAndAnswersTheLastTransfer) {
  EXPECT_EQ(cam->KAVGRIVBASE::SetChipWBRed(handle, 1.9), 0u);
  EXPECT_EQ(cam->KAVGRIVBASE::SetChipWBGreen(handle, 300.0), 0u);
  EXPECT_EQ(cam->KAVGRIVBASE::SetChipWBBlue(handle, 255.0), 0u);
  EXPECT_EQ(model->trace(), (Strings{"out 0xf7 v=0x0 i=0x0 [01]", "out 0xf5 v=0x0 i=0x0 [2c]",
                                     "out 0xf8 v=0x0 i=0x0 [2c]", "out 0xf6 v=0x0 i=0x0 [ff]"}));
  EXPECT_EQ(cam->camred2green, 1.9);
  EXPECT_EQ(cam->camgreen, 300.0);
  EXPECT_EQ(cam->camblue2green, 255.0);
  model->answer({0x40, 0xF8, -1, -1}, sim::Answer::fail(LIBUSB_ERROR_PIPE));
  EXPECT_EQ(cam->KAVGRIVBASE::SetChipWBGreen(handle, 10.0), KAVRIN_ERROR);
  model->answer({0x40, 0xF5, -1, -1}, sim::Answer::fail(LIBUSB_ERROR_PIPE));
  EXPECT_EQ(cam->KAVGRIVBASE::SetChipWBGreen(handle, 10.0), 0u);
}

// Catches traffic or speed stored for a camera without the control, a traffic change that
// does not reach the line timing, or a speed that goes to the camera.
TEST_F(GrivTest, TrafficAndSpeedNeedTheirControls) {
  cam->usbtraffic = 30;
  cam->usbspeed = 0;
  cam->camtime = 2500;
  EXPECT_EQ(cam->KAVGRIVBASE::SetChipUSBTraffic(handle, 40), KAVRIN_ERROR);
  EXPECT_EQ(cam->KAVGRIVBASE::SetChipSpeed(handle, 1), KAVRIN_ERROR);
  EXPECT_EQ(cam->usbtraffic, 30);
  EXPECT_EQ(cam->usbspeed, 0u);

  cam->has = {CONTROL_USBTRAFFIC, CONTROL_SPEED};
  cam->answers = {{"SetChipExposeTime", 6}};
  EXPECT_EQ(cam->KAVGRIVBASE::SetChipUSBTraffic(handle, 40), 6u);
  EXPECT_EQ(cam->usbtraffic, 40);
  EXPECT_EQ(cam->KAVGRIVBASE::SetChipSpeed(handle, 1), 0u);
  EXPECT_EQ(cam->usbspeed, 1u);
  EXPECT_EQ(cam->events.get(), (Strings{"SetChipExposeTime 2500"}));
}

// Catches a bin mode set without its capability, a refusal that changes the binning, a
// fallback that is not 1 x 1, and a request outside the table read as one inside it.
TEST_F(GrivTest, BinModesFollowTheirCapabilitiesAndFallBackToOneByOne) {
  const char *prefix = "KAVRIN|KAVGRIVBASE.CPP|SetChipBinMode|";
  const struct {
    uint32_t x, y;
    std::set<CONTROL_ID> has;
    uint32_t result, bin;
    std::string line;
  } rows[] = {
      {1, 1, {CAM_BIN1X1MODE}, 0, 1, ""},
      {2, 2, {CAM_BIN2X2MODE}, 0, 2, ""},
      {3, 3, {CAM_BIN3X3MODE}, 0, 3, ""},
      {4, 4, {CAM_BIN4X4MODE}, 0, 4, ""},
      {3, 3, {CAM_BIN1X1MODE}, KAVRIN_ERROR, 5, "IsChipHasFunction(CAM_BIN3X3MODE) ?"},
      {4, 4, {}, KAVRIN_ERROR, 5, "IsChipHasFunction(CAM_BIN4X4MODE) ?"},
      {2, 1, {CAM_BIN1X1MODE, CAM_BIN2X2MODE}, 0, 1, ""},
      {1, 12, {CAM_BIN1X1MODE, CAM_BIN2X2MODE}, 0, 1, ""},  // not 2 x 2
      {5, 5, {}, KAVRIN_ERROR, 5, "the settings not support,using the defaut binmode 55"},
  };
  for (const auto &row : rows) {
    SCOPED_TRACE(testing::Message() << row.x << "x" << row.y);
    cam->camxbin = cam->camybin = 5;
    cam->has = row.has;
    kavtest::LogCapture log;
    EXPECT_EQ(cam->SetChipBinMode(handle, row.x, row.y), row.result);
    EXPECT_EQ(cam->camxbin, row.bin);
    EXPECT_EQ(cam->camybin, row.bin);
    if (!row.line.empty()) {
      EXPECT_TRUE(log.contains(prefix + row.line)) << testing::PrintToString(log.lines());
    }
  }
  EXPECT_TRUE(model->journal().empty());
}

// Catches a region checked against the chip without its binning or with 32-bit sums that
// wrap, a refused region that still changes the geometry, and wrong bookkeeping of an
// accepted one.
TEST_F(GrivTest, RegionMustFitTheUnbinnedChip) {
  const struct {
    uint32_t bin, x, y, w, h;
    bool ok;
  } rows[] = {
      {1, 0, 0, 640, 480, true},   {1, 0, 0, 641, 480, false}, {1, 0, 0, 640, 481, false},
      {1, 1, 0, 640, 480, false},  {2, 0, 0, 100, 50, true},   {2, 0, 0, 320, 240, true},
      {2, 0, 0, 321, 10, false},   {2, 100, 0, 230, 10, false}, {1, 0xFFFFFFFFu, 0, 2, 1, false},
      {4, 0, 0x40000000u, 1, 1, false},
  };
  for (const auto &row : rows) {
    SCOPED_TRACE(testing::Message() << row.bin << ": " << row.x << "," << row.y << " " << row.w << "x" << row.h);
    cam->camxbin = cam->camybin = row.bin;
    cam->cambits = 16;
    cam->SetChipResolution(handle, 0, 0, 10, 10);  // a known geometry before
    kavtest::LogCapture log;
    const uint32_t got = cam->SetChipResolution(handle, row.x, row.y, row.w, row.h);
    if (!row.ok) {
      EXPECT_EQ(got, KAVRIN_ERROR);
      EXPECT_TRUE(log.contains("KAVRIN|KAVGRIVBASE.CPP|SetChipResolution|x + xsize > 640 || y + ysize > 480"));
      EXPECT_EQ(cam->chipoutputsizex, 10 * row.bin);
      EXPECT_EQ(cam->camy, 10 * row.bin);
      EXPECT_EQ(cam->lastxsize, 10u);
      continue;
    }
    ASSERT_EQ(got, 0u);
    const uint32_t ox = row.w * row.bin, oy = row.h * row.bin;
    EXPECT_EQ(cam->chipoutputsizex, ox);
    EXPECT_EQ(cam->chipoutputsizey, oy);
    EXPECT_EQ(cam->camx, ox);
    EXPECT_EQ(cam->camy, oy);
    EXPECT_EQ(cam->roixstart + cam->roiystart, 0u);
    EXPECT_EQ(cam->roixsize, ox);
    EXPECT_EQ(cam->roiysize, oy);
    EXPECT_EQ(cam->onlySizeX, row.w);
    EXPECT_EQ(cam->onlySizeY, row.h);
    EXPECT_EQ(cam->psize, ox * oy * 2);
    EXPECT_EQ(cam->lastx, row.x);
    EXPECT_EQ(cam->lastysize, row.h);
    EXPECT_EQ(cam->lastcambits, 16u);
    EXPECT_EQ(cam->curroixsize, row.w);
  }
  EXPECT_TRUE(model->journal().empty());
}

// Catches a guide pulse on the wrong port or byte, without its pause, one sent for a
// direction that has no port, or one sent by a camera without the port.
TEST_F(GrivTest, GuidePulseIsTwoRequestsAroundThePause) {
  cam->has = {CONTROL_ST4PORT};
  const struct {
    uint32_t direction;
    uint16_t port;
    uint8_t start;
  } rows[] = {{0, 0x20, 0x80}, {1, 0x40, 0x10}, {2, 0x10, 0x20}, {3, 0x80, 0x40}};
  for (const auto &row : rows) {
    SCOPED_TRACE(row.direction);
    model->clear_journal();
    EXPECT_EQ(cam->Send2GuiderPort(handle, row.direction, 20), 0u);
    const std::vector<sim::Usb3Request> j = model->journal();
    ASSERT_EQ(j.size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
      EXPECT_EQ(j[i].setup, (sim::Setup{0x40, 0xC0, 0, row.port, 1}));
      EXPECT_EQ(j[i].data, std::vector<uint8_t>{static_cast<uint8_t>(row.start | i)});
    }
    EXPECT_EQ(j[1].at_us - j[0].at_us, 20000u);
  }
  // A stalled end of the pulse is the call's failure.
  model->answer({0x40, 0xC0, -1, -1}, sim::Answer::fail(LIBUSB_ERROR_PIPE));
  EXPECT_EQ(cam->Send2GuiderPort(handle, 3, 20), KAVRIN_ERROR);

  model->clear_journal();
  EXPECT_EQ(cam->Send2GuiderPort(handle, 4, 20), KAVRIN_ERROR);
  EXPECT_STREQ(GetLastErrorInfo(), "guide direction out of range (0 to 3)");
  cam->has = {};
  EXPECT_EQ(cam->Send2GuiderPort(handle, 0, 20), KAVRIN_ERROR);
  EXPECT_STREQ(GetLastErrorInfo(), "Not support,CONTROL_ST4PORT is not available.");
  EXPECT_TRUE(model->journal().empty());
}

// Catches a cancel that leaves the reader running, the stream marked running, or the last
// region remembered.
TEST_F(GrivTest, CancelsStopTheStreamAndForgetTheRegion) {
  for (auto cancel : {&KAVGRIVBASE::CancelExposing, &KAVGRIVBASE::CancelExposingAndReadout}) {
    cam->flagquit = 0;
    cam->liverunning = 1;
    cam->SetChipResolution(handle, 0, 0, 100, 100);
    cam->events.clear();
    EXPECT_EQ(((*cam).*cancel)(handle), 0u);
    EXPECT_EQ(cam->events.get().front(), "reader stop, flagquit 0");
    EXPECT_EQ(cam->flagquit, 1);
    EXPECT_EQ(cam->liverunning, 0);
    EXPECT_EQ(cam->lastxsize + cam->lastysize + cam->lastcambits, 0u);
  }
}

// Catches a disconnect that closes an array member's device, which the array camera
// still uses, or one that frees the frame buffers a later open relies on.
TEST_F(GrivTest, DisconnectOfAnArrayMemberKeepsItsDeviceOpen) {
  cam->InitRawRoiArray(0);
  cydev[0].isArrayCam = 1;
  cam->liverunning = 1;
  EXPECT_EQ(cam->DisConnectCamera(handle), 0u);
  cydev[0].isArrayCam = 0;
  EXPECT_FALSE(DeviceClosed());
  EXPECT_EQ(cam->liverunning, 0);
  EXPECT_EQ(cam->flagquit, 1);
  EXPECT_NE(cam->rawarray, nullptr);
}

// Catches a disconnect that waits for ever, under the camera's lock, on a per-exposure
// thread that does not end.
TEST_F(GrivTest, DisconnectGivesUpOnAnExposureThreadThatDoesNotEnd) {
  cydev[0].isExpThreadRunning = 1;
  const uint64_t before = kavtime::steady_ms();
  kavtest::LogCapture log;
  EXPECT_EQ(cam->DisConnectCamera(handle), 0u);
  EXPECT_GE(kavtime::steady_ms() - before, 10000u);
  EXPECT_TRUE(log.contains(
      "KAVRIN|KAVGRIVBASE.CPP|DisConnectCamera|exposure thread still running after 10000 ms, going on"));
  EXPECT_TRUE(DeviceClosed());
  cydev[0].isExpThreadRunning = 0;
}

}  // namespace
