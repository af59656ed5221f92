// The generic USB3 camera end to end: found by the scan on the simulated bus, opened,
// initialised, streamed and read through the C API.
#include "usb3/kavgrivcommon.h"

#include <gtest/gtest.h>
#include <libusb.h>

#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "sim/usb3/usb3_frames.h"
#include "support/control_numbers.h"
#include "support/empty_region.h"
#include "support/logs.h"
#include "support/usb3_camera.h"

namespace {

using kavtest::Expected;
using kavtest::Image;
using kavtest::PollFrame;

constexpr uint16_t kGenericPid = 0x5301;

class Generic : public kavtest::Usb3ScanTest {
 protected:
  void SetUp() override { Plug(kGenericPid); }

  KAVGRIVCOMMON &generic() { return dynamic_cast<KAVGRIVCOMMON &>(cam()); }

  // The camera streams w x h frames of `bits` by itself (it needs no request for it).
  void Stream(uint32_t w, uint32_t h, uint32_t bits, std::vector<uint8_t> head = {}) {
    model->set_frame(w * h * bits / 8, sim::Usb3Frame(w, h, bits, std::move(head)));
    model->stream(sim::StreamModel::kEndless);
  }

  Image Live() {
    Image img;
    EXPECT_EQ(PollFrame([&] { return img.ReadApi(handle, false); }), 0u);
    return img;
  }
};

// Catches a generic camera built under another prefix or type code, a constructor table
// that is off, a set-up that sends requests or leaves the chip output wrong, and capability
// or range tables that differ from the camera's.
TEST_F(Generic, TheScanBuildsItWithItsTables) {
  Open(SINGLE_MODE);
  EXPECT_EQ(id, kavtest::TestId(3, "KAVDevelopDev-"));
  EXPECT_EQ(generic().camtype, 4046u);
  double cw = 0, ch = 0, pw = 0, ph = 0;
  uint32_t iw = 0, ih = 0, bits = 0;
  ASSERT_EQ(GetKAVRINChipInfo(handle, &cw, &ch, &iw, &ih, &pw, &ph, &bits), 0u);
  EXPECT_DOUBLE_EQ(cw, 19776 * 3.8 / 1000);
  EXPECT_DOUBLE_EQ(ch, 13124 * 3.8 / 1000);
  EXPECT_EQ(std::vector<uint32_t>({iw, ih, bits}), std::vector<uint32_t>({19776, 13124, 16}));
  EXPECT_DOUBLE_EQ(pw, 3.8);

  // The set-up: nothing sent; the whole sensor at 16 bits.
  EXPECT_TRUE(model->journal().empty()) << testing::PrintToString(model->trace());
  KAVGRIVCOMMON &c = generic();
  EXPECT_EQ(std::vector<uint32_t>({c.chipoutputsizex, c.chipoutputsizey, c.chipoutputbits, c.cambits, c.roixsize,
                                   c.roiysize}),
            std::vector<uint32_t>({19776, 13124, 16, 16, 19776, 13124}));
  EXPECT_EQ(c.psize, 19776u * 13124 * 2);
  EXPECT_GE(GetKAVRINMemLength(handle), 19776u * 13124 * 2 * 3);  // three 16-bit channels

  const CONTROL_ID offered[] = {CONTROL_BRIGHTNESS, CONTROL_CONTRAST, CONTROL_GAMMA,      CONTROL_GAIN,
                                CONTROL_OFFSET,     CONTROL_EXPOSURE, CONTROL_SPEED,      CONTROL_TRANSFERBIT,
                                CONTROL_USBTRAFFIC, CAM_BIN1X1MODE,   CAM_BIN2X2MODE,     CAM_8BITS,
                                CAM_16BITS,         CAM_SINGLEFRAMEMODE, CAM_LIVEVIDEOMODE, CONTROL_ImgProc};
  for (int id = 0; id <= 94; ++id) {
    const CONTROL_ID control = static_cast<CONTROL_ID>(id);
    const bool has = std::find(std::begin(offered), std::end(offered), control) != std::end(offered);
    EXPECT_EQ(c.IsChipHasFunction(control), control == CAM_COLOR ? 4u : has ? 0u : KAVRIN_ERROR) << id;
  }
  const struct {
    CONTROL_ID id;
    double min, max, step;
  } ranges[] = {{CONTROL_CONTRAST, -1, 1, 0.1},   {CONTROL_WBG, 1, 4000, 1},         {CONTROL_GAMMA, 0, 2, 0.1},
                {CONTROL_OFFSET, 0, 2047, 1},     {CONTROL_EXPOSURE, 1, 3600000000.0, 1},
                {CONTROL_TRANSFERBIT, 8, 16, 8},  {CONTROL_USBTRAFFIC, 0, 60, 1},    {CONTROL_COOLER, -50, 50, 0.5},
                {CONTROL_MANULPWM, 0, 255, 1}};
  for (const auto &r : ranges) {
    double lo = 0, hi = 0, step = 0;
    ASSERT_EQ(GetKAVRINParamMinMaxStep(handle, r.id, &lo, &hi, &step), 0u) << r.id;
    EXPECT_EQ(std::vector<double>({lo, hi, step}), std::vector<double>({r.min, r.max, r.step})) << r.id;
  }
  double lo = -7, hi = -7, step = -7;
  EXPECT_EQ(c.GetControlMinMaxStepValue(CONTROL_DDR, &lo, &hi, &step), KAVRIN_ERROR);
  EXPECT_EQ(std::vector<double>({lo, hi, step}), std::vector<double>({-7, -7, -7}));
}

// Catches a region whose start is cut out of a frame the camera already sent at the region's
// size, a region outside the sensor that is taken, and a bit-depth change after a stop that
// shrinks the chip output to the forgotten last region.
TEST_F(Generic, RegionsAreTheChipOutputAndSurviveADepthChange) {
  Open(LIVE_MODE);
  KAVGRIVCOMMON &c = generic();
  EXPECT_EQ(SetKAVRINResolution(handle, 0, 0, 19776, 13125), KAVRIN_ERROR);
  EXPECT_EQ(SetKAVRINResolution(handle, 0xFFFFFFFF, 0, 2, 2), KAVRIN_ERROR);
  ASSERT_EQ(SetKAVRINResolution(handle, 10, 10, 64, 48), 0u);
  EXPECT_EQ(std::vector<uint32_t>({c.chipoutputsizex, c.chipoutputsizey, c.roixstart, c.roiystart}),
            std::vector<uint32_t>({64, 48, 0, 0}));

  Stream(64, 48, 16);
  ASSERT_EQ(BeginKAVRINLive(handle), 0u);
  EXPECT_EQ(Live(), Expected({0, 0, 64, 48}, 1, 16));  // the camera's frame, from its own origin
  EXPECT_EQ(StopKAVRINLive(handle), 0u);
  EXPECT_EQ(kavtest::Requests(device, 0xD0).size(), 0u);  // live mode never asks for the stream

  EXPECT_EQ(SetKAVRINBitsMode(handle, 12), KAVRIN_ERROR);  // not a depth of this camera: refused, kept
  EXPECT_EQ(c.cambits, 16u);
  ASSERT_EQ(SetKAVRINBitsMode(handle, 8), 0u);
  EXPECT_EQ(std::vector<uint32_t>({c.chipoutputsizex, c.chipoutputsizey, c.chipoutputbits, c.cambits}),
            std::vector<uint32_t>({64, 48, 8, 8}));
  Stream(64, 48, 8);
  ASSERT_EQ(BeginKAVRINLive(handle), 0u);
  Image want{64, 48, 8, 1, std::vector<uint8_t>(64 * 48)};
  for (uint32_t r = 0; r < 48; ++r)
    for (uint32_t col = 0; col < 64; ++col) want.bytes[r * 64 + col] = sim::Usb3Sample8(r, col);
  EXPECT_EQ(Live(), want);
}

// Catches binning or demosaic of the generic camera's live frames that is skipped or done on
// the wrong samples, and binning with the colour rule (the generic camera bins plainly).
TEST_F(Generic, LiveBinningAndDemosaic) {
  Open(LIVE_MODE);
  ASSERT_EQ(SetKAVRINBinMode(handle, 2, 2), 0u);
  ASSERT_EQ(SetKAVRINResolution(handle, 0, 0, 32, 24), 0u);  // 64 x 48 from the camera
  Stream(64, 48, 16);
  ASSERT_EQ(BeginKAVRINLive(handle), 0u);
  EXPECT_EQ(Live(), Expected({0, 0, 64, 48}, 2, 16));
  ASSERT_EQ(SetKAVRINDebayerOnOff(handle, true), 0u);
  EXPECT_EQ(Live(), kavtest::ExpectedDemosaic({0, 0, 64, 48}, 4));
}

// Catches GPS header lines that are not the raw bytes of the frame, a receiver block that is
// not reported, or a report that reads past the header window.
TEST_F(Generic, LiveFramesCarryTheRawGpsLines) {
  Open(LIVE_MODE);
  ASSERT_EQ(SetKAVRINResolution(handle, 0, 0, 64, 48), 0u);
  ASSERT_EQ(SetKAVRINParam(handle, CAM_GPS, 1), 0u);
  GPSHeaderFields g{};
  g.seqNumber = 9;
  const std::vector<uint8_t> window = sim::GpsWindow(g, 64 * 11, 200, "$GPZDA,120000.00*", 17);
  Stream(64, 48, 16, window);
  ASSERT_EQ(BeginKAVRINLive(handle), 0u);
  kavtest::LogCapture log;
  const Image img = Live();
  const Image rest = Expected({0, 0, 64, 48}, 1, 16);
  ASSERT_EQ(img.bytes.size(), rest.bytes.size());
  EXPECT_TRUE(std::equal(window.begin(), window.end(), img.bytes.begin()));
  EXPECT_TRUE(std::equal(rest.bytes.begin() + window.size(), rest.bytes.end(), img.bytes.begin() + window.size()));
  EXPECT_TRUE(kavtest::InOrder(log.lines(), {"KAVRIN|KAVGRIVCOMMON.CPP|GetLiveFrame|copy gps info to gpsarray",
                                             "KAVRIN|KAVGRIVCOMMON.CPP|GetLiveFrame|GPS|seqNumber:9",
                                             "KAVRIN|KAVGRIVCOMMON.CPP|GetLiveFrame|GPS|raw head position: 200",
                                             "$GPZDA,120000.00*"}));
}

// Catches single frames of the generic camera that do not use the base's exposure (one
// stream request, then frames straight from the queue).
TEST_F(Generic, SingleFramesUseTheBaseExposure) {
  Open(SINGLE_MODE);
  ASSERT_EQ(SetKAVRINResolution(handle, 0, 0, 64, 48), 0u);
  model->set_frame(64 * 48 * 2, sim::Usb3Frame(64, 48, 16));
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(ExpKAVRINSingleFrame(handle), KAVRIN_READ_DIRECTLY);
    Image img;
    ASSERT_EQ(img.ReadApi(handle, true), 0u);
    EXPECT_EQ(img, Expected({0, 0, 64, 48}, 1, 16));
  }
  EXPECT_EQ(kavtest::Requests(device, 0xD0).size(), 1u);
}

// Catches a traffic setting that reports success for a request the camera refused, or sends
// anything but the value's low byte in the traffic command.
TEST_F(Generic, TrafficAnswersWhatTheCameraAnswered) {
  Open(SINGLE_MODE);
  EXPECT_EQ(SetKAVRINParam(handle, CONTROL_USBTRAFFIC, 300.7), 0u);
  ASSERT_EQ(model->blocks().size(), 1u);
  EXPECT_EQ(model->blocks()[0], (std::vector<uint8_t>{0xA5, 44, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  model->answer({0x40, 0xD1, -1, -1}, sim::Answer::fail(LIBUSB_ERROR_PIPE));
  EXPECT_EQ(SetKAVRINParam(handle, CONTROL_USBTRAFFIC, 20), KAVRIN_ERROR);
  EXPECT_EQ(GetKAVRINParam(handle, CONTROL_USBTRAFFIC), 20.0);
}

// Catches settings the camera does not announce that are taken (silently, or as a fallback
// reported as success), a refusal that changes the camera or gives no reason, and a limit of
// the announced ranges that is refused.
TEST_F(Generic, SettingsOutsideWhatTheCameraAnnouncesAreRefused) {
  Open(SINGLE_MODE);
  KAVGRIVCOMMON &c = generic();
  ASSERT_EQ(SetKAVRINBinMode(handle, 2, 2), 0u);
  ASSERT_EQ(SetKAVRINParam(handle, CONTROL_EXPOSURE, 5000), 0u);
  ASSERT_EQ(SetKAVRINParam(handle, CONTROL_GAIN, 40), 0u);
  const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
  const struct {
    const char *what;
    std::function<uint32_t()> call;
    const char *reason;
  } refused[] = {
      {"bin 0", [&] { return SetKAVRINBinMode(handle, 0, 0); }, "binning 0x0 is not offered by the camera"},
      {"bin 100", [&] { return SetKAVRINBinMode(handle, 100, 100); }, "binning 100x100 is not offered by the camera"},
      {"bin 0x2", [&] { return SetKAVRINBinMode(handle, 0, 2); }, "binning 0x2 is not offered by the camera"},
      {"bits 12", [&] { return SetKAVRINBitsMode(handle, 12); }, "bit depth 12 is not offered by the camera"},
      {"bits max", [&] { return SetKAVRINBitsMode(handle, 0xFFFFFFFF); },
       "bit depth 4294967295 is not offered by the camera"},
      {"param bits", [&] { return SetKAVRINParam(handle, CONTROL_TRANSFERBIT, 12); },
       "bit depth 12 is not offered by the camera"},
      {"exposure nan", [&] { return SetKAVRINParam(handle, CONTROL_EXPOSURE, nan); },
       "value of control 8 is not a finite number"},
      {"exposure inf", [&] { return SetKAVRINParam(handle, CONTROL_EXPOSURE, inf); },
       "value of control 8 is not a finite number"},
      {"exposure -inf", [&] { return SetKAVRINParam(handle, CONTROL_EXPOSURE, -inf); },
       "value of control 8 is not a finite number"},
      {"exposure -1", [&] { return SetKAVRINParam(handle, CONTROL_EXPOSURE, -1); },
       "value -1.000000 of control 8 is outside the camera's range 1.000000 to 3600000000.000000"},
      {"switch nan", [&] { return SetKAVRINParam(handle, CONTROL_ImgProc, nan); },
       "value of control 78 is not a finite number"},
  };
  for (const auto &r : refused) {
    PutLastErrorInfo("");
    EXPECT_EQ(r.call(), KAVRIN_ERROR) << r.what;
    EXPECT_STREQ(GetKAVRINLastError(), r.reason) << r.what;
  }
  EXPECT_EQ(std::vector<uint32_t>({c.camxbin, c.camybin, c.cambits}), std::vector<uint32_t>({2, 2, 16}));
  EXPECT_EQ(std::vector<double>({c.camtime, c.camgain}), std::vector<double>({5000, 40}));

  // The limits themselves are the camera's.
  EXPECT_EQ(SetKAVRINParam(handle, CONTROL_EXPOSURE, 1), 0u);
  EXPECT_EQ(SetKAVRINParam(handle, CONTROL_EXPOSURE, 3600000000.0), 0u);
  EXPECT_EQ(SetKAVRINBinMode(handle, 1, 1), 0u);
  EXPECT_EQ(SetKAVRINBitsMode(handle, 8), 0u);
  EXPECT_EQ(std::vector<uint32_t>({c.camxbin, c.cambits}), std::vector<uint32_t>({1, 8}));
}

// Catches a single frame after a change of the bit depth or the region within one opening that
// the reader, still running from the frame before, never assembles (it waited for frames of
// the old size until the read timed out).
TEST_F(Generic, SingleFramesFollowADepthOrRegionChangeAfterAFrame) {
  Open(SINGLE_MODE);
  const struct {
    uint32_t bits;
    kavtest::Region region;
  } steps[] = {{16, {0, 0, 64, 48}}, {8, {0, 0, 64, 48}}, {16, {0, 0, 64, 48}}, {16, {0, 0, 32, 24}}};
  for (const auto &step : steps) {
    ASSERT_EQ(SetKAVRINBitsMode(handle, step.bits), 0u);
    ASSERT_EQ(SetKAVRINResolution(handle, 0, 0, step.region.w, step.region.h), 0u);
    model->set_frame(step.region.w * step.region.h * step.bits / 8,
                     sim::Usb3Frame(step.region.w, step.region.h, step.bits));
    ASSERT_EQ(ExpKAVRINSingleFrame(handle), KAVRIN_READ_DIRECTLY);
    Image img;
    ASSERT_EQ(img.ReadApi(handle, true), 0u) << step.bits << " bits, " << step.region.w << " wide: "
                                             << GetKAVRINLastError();
    Image want = Expected(step.region, 1, 16);
    if (step.bits == 8) {  // the camera's own 8-bit samples
      want = Image{step.region.w, step.region.h, 8, 1, std::vector<uint8_t>(size_t{step.region.w} * step.region.h)};
      for (uint32_t r = 0; r < step.region.h; ++r)
        for (uint32_t col = 0; col < step.region.w; ++col) want.bytes[r * step.region.w + col] = sim::Usb3Sample8(r, col);
    }
    EXPECT_EQ(img, want);
  }
}

// Catches an empty region taken as the camera's region (it read back as 0 x 0, and the chip
// output with it).
TEST_F(Generic, AnEmptyRegionIsRefusedAndTheRegionKept) {
  Open(LIVE_MODE);
  ASSERT_EQ(SetKAVRINResolution(handle, 10, 10, 64, 48), 0u);
  kavtest::ExpectEmptyRegionsRefused(handle);
  EXPECT_EQ(std::vector<uint32_t>({generic().chipoutputsizex, generic().chipoutputsizey}),
            std::vector<uint32_t>({64, 48}));
}

// Catches a control number outside the two ranges of CONTROL_ID, passed as a C caller passes
// it, that reaches a camera class: its capability and range tables read it as a CONTROL_ID (the
// sanitised build stopped there for -1 and INT_MAX).
TEST_F(Generic, NumbersOutsideTheControlsAreRefused) {
  Open(SINGLE_MODE);
  kavtest::ExpectNoControlNumbersRefused(handle);
}

}  // namespace
