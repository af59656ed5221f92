// The PIR-sensor camera against its simulated camera: exposure to line timing, the gain
// table, the window and chip output of a region, the single-frame start, and frames through
// the C API after the scan found the camera.
#include "cameras/pir/kavgrivpirc.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "sim/usb3/pir_model.h"
#include "support/logs.h"
#include "support/usb3_camera.h"

namespace {

using sim::PirCameraModel;

// ---------------------------------------------------------------------------
// The class in front of the simulated camera
// ---------------------------------------------------------------------------

class PirClass : public kavtest::Usb3CameraTest<KAVGRIVPIRC, PirCameraModel> {
 protected:
  PirClass() { pid = PirCameraModel::kPid; }

  uint32_t Reg(uint16_t reg, int bytes = 1) const {
    uint32_t v = 0;
    for (int i = 0; i < bytes; ++i) v |= model->sensor(0, reg + i) << (8 * i);
    return v;
  }
  uint32_t Vmax() const { return Reg(0x3018, 3); }
  uint32_t Hmax() const { return Reg(0x301B, 2); }
  uint32_t Shs() const { return Reg(0x3020, 3); }
  // The bytes the requests `request` carried, in order.
  std::vector<std::vector<uint8_t>> Sent(uint8_t request) const {
    std::vector<std::vector<uint8_t>> out;
    for (const sim::Usb3Request &r : model->journal())
      if (r.setup.request == request) out.push_back(r.data);
    return out;
  }
};

// Catches a wrong line-length reference or traffic factor per link and depth, a shutter or
// frame length off by the truncation, a long exposure that does not switch to longer lines
// (or wraps a register), and a traffic beyond its range that wraps the 16-bit line length.
TEST_F(PirClass, ExposureBecomesLineTiming) {
  const struct Case {
    const char *name;
    bool usb3;
    uint32_t bits;
    double traffic, us;
    uint32_t hmax, vmax, shs;
  } cases[] = {
      {"usb3 16-bit 20 ms", true, 16, 30, 20000, 3574, 1249, 689},
      {"usb3 16-bit 1 us", true, 16, 30, 1, 3574, 1249, 1248},
      {"frame lengthened", true, 16, 30, 46000, 3574, 1287, 0},
      {"1 s", true, 16, 30, 1e6, 3574, 27984, 0},
      {"40 s: longest frame", true, 16, 30, 40e6, 3815, 1048575, 0},
      {"3600 s: longest line", true, 16, 30, 3600e6, 65535, 1048575, 0},
      {"usb2 16-bit", false, 16, 30, 20000, 34260, 1249, 1190},
      {"usb3 8-bit", true, 8, 30, 20000, 3232, 1249, 630},
      {"traffic past its range", false, 16, 100, 20000, 65535, 1249, 1218},
      {"traffic below its range", true, 16, -50, 20000, 1174, 1703, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    cam->is_superspeed = c.usb3;
    cam->usbtraffic = c.traffic;
    ASSERT_EQ(cam->SetChipBitsMode(handle, c.bits), 0u);  // the whole chip: vmax_ref 1229 + 20
    model->clear_journal();
    ASSERT_EQ(cam->SetChipExposeTime(handle, c.us), 0u);
    EXPECT_EQ(std::vector<uint32_t>({Hmax(), Vmax(), Shs()}), std::vector<uint32_t>({c.hmax, c.vmax, c.shs}));
    const bool long_frame = c.vmax == 1048575;
    EXPECT_EQ(model->long_exposures().size(), long_frame ? 1u : 0u);
    if (long_frame) {
      EXPECT_EQ(Sent(0xF0), (std::vector<std::vector<uint8_t>>{{0xFB, 0xFF, 0x00, 0x0F, 0x10, 0x00, 0x00, 0x00}}));
      EXPECT_EQ(Sent(0xF1), (std::vector<std::vector<uint8_t>>{{0}, {1}}));  // camampv 0: off, then on
    }
  }
}

// Catches timing writes out of order or to the wrong registers, and the frame output not
// stopped around them.
TEST_F(PirClass, TimingGoesOutBetweenFrameOutputOffAndOn) {
  cam->is_superspeed = 1;
  ASSERT_EQ(cam->SetChipBitsMode(handle, 16), 0u);
  cam->camampv = 1;
  cam->camgain = 24;
  cam->camoffset = 300;
  model->clear_journal();
  ASSERT_EQ(cam->SetChipExposeTime(handle, 20000), 0u);
  EXPECT_EQ(model->trace(),
            (std::vector<std::string>{
                "out 0xd0 v=0x0 i=0x0 [00]",      "out 0xc8 v=0x0 i=0x0 [01]",      "out 0xf1 v=0x0 i=0x0 [01]",
                "sensor[0x0] 0x305e=0x20",        "sensor[0x0] 0x3018=0xe1",        "sensor[0x0] 0x3019=0x4",
                "sensor[0x0] 0x301a=0x0",         "sensor[0x0] 0x301b=0xf6",        "sensor[0x0] 0x301c=0xd",
                "sensor[0x0] 0x3020=0xb1",        "sensor[0x0] 0x3021=0x2",         "sensor[0x0] 0x3022=0x0",
                "sensor[0x0] 0x300a=0x2c",        "sensor[0x0] 0x300b=0x1",         "sensor[0x0] 0x3014=0x50",
                "out 0xd0 v=0x0 i=0x3022 [01]",
            }));
  EXPECT_EQ(cam->isexposureupdate, 1);
}

// Catches a gain read past its table (or wrapped into it) and a black level that wraps
// instead of saturating at its 9 bits.
TEST_F(PirClass, GainGoesThroughItsTableAndOffsetSaturates) {
  const struct {
    double gain;
    uint32_t reg;
  } gains[] = {{0, 0},   {1, 3},   {2, 7},     {24, 80}, {48, 160}, {48.9, 160},
               {49, 160}, {1e9, 160}, {-1, 0}, {std::numeric_limits<double>::quiet_NaN(), 0}};
  for (const auto &g : gains) {
    ASSERT_EQ(cam->SetChipGain(handle, g.gain), 0u);
    EXPECT_EQ(Reg(0x3014), g.reg) << g.gain;
  }
  EXPECT_EQ(cam->isgainupdate, 1);
  const struct {
    double offset;
    uint32_t low, high;
  } offsets[] = {{300, 0x2C, 1}, {511, 0xFF, 1}, {600, 0xFF, 1}, {-3, 0, 0}};
  for (const auto &o : offsets) {
    ASSERT_EQ(cam->SetChipOffset(handle, o.offset), 0u);
    EXPECT_EQ(std::vector<uint32_t>({Reg(0x300A), Reg(0x300B)}), std::vector<uint32_t>({o.low, o.high})) << o.offset;
  }
  EXPECT_EQ(cam->isoffsetupdate, 1);
}

// Catches window registers or chip output off by the rounding or margins, a region start
// not where the image begins in the frame, a region check that wraps in 32 bits, and a
// window past the sensor that is written anyway.
TEST_F(PirClass, RegionsBecomeWindowAndChipOutput) {
  struct Geometry {
    uint32_t winph, winpv, winwh, winwv, outx, outy, roix, roiy, roiw, roih, camx, camy;
    bool operator==(const Geometry &) const = default;
  };
  const struct Case {
    const char *name;
    uint8_t mode;
    uint32_t bin, x, y, w, h;
    Geometry want;
  } cases[] = {
      {"live whole", 1, 1, 0, 0, 1920, 1200, {0, 0, 1936, 1212, 1940, 1229, 16, 29, 1920, 1200, 1920, 1200}},
      {"live rounded", 1, 1, 1, 1, 100, 100, {4, 4, 116, 112, 120, 129, 16, 29, 100, 100, 100, 100}},
      {"live 2x2", 1, 2, 3, 5, 50, 30, {8, 12, 116, 72, 120, 89, 16, 29, 100, 60, 50, 30}},
      {"single 2x2", 0, 2, 10, 20, 640, 480, {0, 0, 1936, 1212, 1940, 1229, 36, 69, 1280, 960, 640, 480}},
      // Past the image into the margin: the region start is reset, the lead columns come along.
      {"single margin", 0, 1, 0, 0, 1952, 1230, {0, 0, 1936, 1212, 1940, 1229, 0, 0, 1940, 1229, 1952, 1232}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    cam->streammode = c.mode;
    cam->camxbin = cam->camybin = c.bin;
    model->clear_journal();
    ASSERT_EQ(cam->SetChipResolution(handle, c.x, c.y, c.w, c.h), 0u);
    const Geometry got{Reg(0x303C, 2), Reg(0x3038, 2), Reg(0x303E, 2), Reg(0x303A, 2), cam->chipoutputsizex,
                       cam->chipoutputsizey, cam->roixstart, cam->roiystart, cam->roixsize, cam->roiysize,
                       cam->camx, cam->camy};
    EXPECT_EQ(got, c.want);
    EXPECT_EQ(model->sensor(0, 0x3007), 0x40u);
    EXPECT_EQ(cam->vmax_ref, c.want.outy + 20);
    EXPECT_EQ(model->window(), (PirCameraModel::Window{c.want.winph, c.want.winpv, c.want.winwh, c.want.winwv}));
  }

  // Refused before anything changes: beyond the limits (also when the sum wraps in 32 bits)
  // or empty.
  cam->streammode = 1;
  cam->camxbin = cam->camybin = 1;
  ASSERT_EQ(cam->SetChipResolution(handle, 8, 8, 64, 48), 0u);
  model->clear_journal();
  const uint32_t refused[][4] = {{0, 0, 1953, 10},         {0, 0, 10, 1243},         {0xFFFFFFFF, 0, 2, 2},
                                 {0, 0xFFFFFF00, 2, 0x100}, {0, 0, 0, 10}};
  for (const auto &r : refused) {
    EXPECT_EQ(cam->SetChipResolution(handle, r[0], r[1], r[2], r[3]), KAVRIN_ERROR) << r[0] << " " << r[2];
    EXPECT_STREQ(GetLastErrorInfo(), "the region does not fit the sensor");
  }
  cam->camxbin = cam->camybin = 2;
  EXPECT_EQ(cam->SetChipResolution(handle, 0, 0, 977, 10), KAVRIN_ERROR);  // 1954 unbinned
  EXPECT_EQ(std::vector<uint32_t>({cam->lastx, cam->lastxsize, cam->chipoutputsizex, cam->curroixsize}),
            std::vector<uint32_t>({8, 64, 84, 64}));
  EXPECT_TRUE(model->journal().empty());

  // Within the limits, but the live window with its margin would end past the sensor: the
  // geometry is already updated, no register is written.
  cam->camxbin = cam->camybin = 1;
  EXPECT_EQ(cam->SetChipResolution(handle, 0, 0, 1952, 1230), KAVRIN_ERROR);
  EXPECT_STREQ(GetLastErrorInfo(), "the sensor window does not fit the sensor");
  EXPECT_EQ(std::vector<uint32_t>({cam->lastxsize, cam->chipoutputsizex, cam->chipoutputsizey, cam->curroixsize}),
            std::vector<uint32_t>({1952, 1972, 1261, 64}));
  EXPECT_TRUE(model->journal().empty());
}

// Catches a bit-mode change that re-applies a region a stop forgot (an empty window), the
// wrong mode byte, and a line-length reference that does not follow the depth.
TEST_F(PirClass, BitModeSetsTheDepthAndReappliesTheRegion) {
  cam->streammode = 1;
  cam->is_superspeed = 1;
  ASSERT_EQ(cam->SetChipResolution(handle, 8, 8, 64, 48), 0u);
  ASSERT_EQ(cam->StopLiveExposure(handle), 0u);  // forgets lastx ..
  model->clear_journal();
  ASSERT_EQ(cam->SetChipBitsMode(handle, 8), 0u);
  EXPECT_EQ(Sent(0xD1), (std::vector<std::vector<uint8_t>>{{0}}));
  EXPECT_EQ(std::vector<uint32_t>({cam->cambits, cam->chipoutputbits, cam->hmax_ref, cam->chipoutputsizex}),
            std::vector<uint32_t>({8, 8, 832, 84}));
  EXPECT_EQ(model->window(), (PirCameraModel::Window{8, 8, 80, 60}));
  ASSERT_EQ(cam->SetChipBitsMode(handle, 16), 0u);
  EXPECT_EQ(std::vector<uint32_t>({cam->cambits, cam->chipoutputbits, cam->hmax_ref}),
            std::vector<uint32_t>({16, 12, 1174}));
  EXPECT_TRUE(model->sixteen_bits());
  ASSERT_EQ(cam->SetChipBitsMode(handle, 12), 0u);  // any other depth is 8
  EXPECT_EQ(cam->cambits, 8u);
}

// Catches a single-frame start that does not restart a stopped stream, restarts a running
// one, leaves frames of before the start in the queue, or skips the sensor's standby pulse
// and its pause; and a failed stream request reported as a started exposure.
TEST_F(PirClass, SingleFrameStartPulsesTheStandby) {
  model->set_frames_per_start(0);  // the camera sends nothing: only the requests matter here
  const std::vector<std::string> pulse = {"sensor[0x81] 0x200=0x1", "sensor[0x81] 0x200=0x0"};
  auto tail = [&](size_t n) {
    std::vector<std::string> t = model->trace();
    return std::vector<std::string>(t.end() - std::min(n, t.size()), t.end());
  };

  // The stream request fails: the error, no pulse, and the next start tries again.
  model->answer({0x40, 0xD0, 0, 0}, sim::Answer::fail(LIBUSB_ERROR_PIPE));
  EXPECT_EQ(cam->BeginSingleExposure(handle), KAVRIN_ERROR);
  EXPECT_EQ(cam->flagquit, 1);
  EXPECT_EQ(model->position(sim::Sensor(0x81, 0x200, 1)), sim::Usb3CameraModel::npos);

  model->clear_journal();
  ASSERT_EQ(cam->BeginSingleExposure(handle), KAVRIN_READ_DIRECTLY);
  const uint64_t after = kavtime::steady_us();
  EXPECT_EQ(model->trace().front(), "out 0xd0 v=0x0 i=0x0 [01]");  // the stream starts first
  EXPECT_EQ(tail(2), pulse);
  EXPECT_GE(after - model->journal().back().at_us, 50'000u);
  EXPECT_EQ(std::vector<int>({cam->flagquit, cam->liverunning}), std::vector<int>({0, 1}));

  // Running: the queue is emptied, the pulse goes out, nothing else.
  ASSERT_TRUE(cydev[0].imagequeue.Initialize(64));
  const uint8_t stale[16] = {};
  cydev[0].imagequeue.Put(stale, sizeof stale);
  model->clear_journal();
  ASSERT_EQ(cam->BeginSingleExposure(handle), KAVRIN_READ_DIRECTLY);
  EXPECT_EQ(model->trace(), pulse);
  EXPECT_EQ(cydev[0].imagequeue.GetDataLen(), 0u);

  // A cancel leaves the reader running; the next start restarts the stream.
  ASSERT_EQ(cam->CancelExposing(handle), 0u);
  EXPECT_EQ(std::vector<int>({cam->flagquit, cam->liverunning}), std::vector<int>({1, 1}));
  model->clear_journal();
  ASSERT_EQ(cam->BeginSingleExposure(handle), KAVRIN_READ_DIRECTLY);
  EXPECT_EQ(model->trace().front(), "out 0xd0 v=0x0 i=0x0 [01]");
  EXPECT_EQ(tail(2), pulse);
}

// Catches pass-through writes to the wrong register set or register bytes, and a focus
// window that is sent or keeps the binning.
TEST_F(PirClass, PassThroughWritesAndFocus) {
  EXPECT_EQ(cam->SetWriteFPGA(handle, 0, 35, 7), 0u);
  EXPECT_EQ(cam->SetWriteFPGA(handle, 1, 36, 8), 0u);
  EXPECT_EQ(cam->SetWriteFPGA(handle, 2, 37, 9), KAVRIN_ERROR);
  EXPECT_EQ(cam->SetWriteCMOS(handle, 5, 0x3014, 0x1234), 0u);
  EXPECT_EQ(model->trace(), (std::vector<std::string>{"fpga 35=0x7", "fpga2 36=0x8", "sensor[0x30] 0x3014=0x34"}));
  model->clear_journal();
  cam->camxbin = cam->camybin = 2;
  EXPECT_EQ(cam->SetFocusSetting(handle, 900, 600), 0u);
  EXPECT_EQ(std::vector<uint32_t>({cam->camxbin, cam->camybin, cam->camx, cam->camy}),
            std::vector<uint32_t>({1, 1, 728, 512}));
  EXPECT_TRUE(model->journal().empty());
}

// ---------------------------------------------------------------------------
// Through the C API, found by the scan
// ---------------------------------------------------------------------------

class PirApi : public kavtest::Usb3ScanTest {
 protected:
  void SetUp() override {
    Plug<PirCameraModel>(PirCameraModel::kPid);
    model->reply(0xCA, PirCameraModel::Record(), 8);
  }
  PirCameraModel &pir() { return static_cast<PirCameraModel &>(*model); }
  KAVGRIVPIRC &camera() { return dynamic_cast<KAVGRIVPIRC &>(cam()); }

  // One single frame through the API: the exposure start, then the read.
  kavtest::Image Single() {
    kavtest::Image img;
    EXPECT_EQ(ExpKAVRINSingleFrame(handle), KAVRIN_READ_DIRECTLY);  // the frame is read at once
    EXPECT_EQ(img.ReadApi(handle, true), 0u);
    return img;
  }
};

// The image of an 8-bit stream for the sensor area at (x, y).
kavtest::Image Expected8(uint32_t x, uint32_t y, uint32_t w, uint32_t h) {
  kavtest::Image img{w, h, 8, 1, std::vector<uint8_t>(size_t{w} * h)};
  for (uint32_t i = 0; i < h; ++i)
    for (uint32_t j = 0; j < w; ++j) img.bytes[size_t{i} * w + j] = sim::Usb3Sample8(y + i, x + j);
  return img;
}

// Catches the class built under another prefix or code, constructor values that are off,
// a capability or range table that differs from the camera's, and a frame length below a
// demosaiced 16-bit frame.
TEST_F(PirApi, TheScanBuildsItWithItsTables) {
  Open(SINGLE_MODE);
  EXPECT_EQ(id, kavtest::TestId(3, "KAVGRIVPIRC-"));
  KAVGRIVPIRC &c = camera();
  EXPECT_EQ(c.camtype, 4013u);
  double cw = 0, ch = 0, pw = 0, ph = 0;
  uint32_t iw = 0, ih = 0, bits = 0;
  ASSERT_EQ(GetKAVRINChipInfo(handle, &cw, &ch, &iw, &ih, &pw, &ph, &bits), 0u);
  EXPECT_EQ(std::vector<double>({cw, ch, pw, ph}), std::vector<double>({15.0, 12.5, 3.75, 3.75}));
  EXPECT_EQ(std::vector<uint32_t>({iw, ih, bits}), std::vector<uint32_t>({1920, 1200, 16}));
  EXPECT_GE(GetKAVRINMemLength(handle), 1920u * 1200 * 2 * 3);

  // The set-up programmed the whole chip at 16 bits with the default timing.
  EXPECT_EQ(pir().window(), (PirCameraModel::Window{0, 0, 1936, 1212}));
  EXPECT_TRUE(pir().sixteen_bits());
  EXPECT_EQ(pir().sensor(0, 0x3014), 100u);  // gain 30
  EXPECT_EQ(c.vmax_ref, 1249u);

  const CONTROL_ID offered[] = {
      CONTROL_BRIGHTNESS, CONTROL_CONTRAST, CONTROL_WBR,        CONTROL_WBB,         CONTROL_WBG,
      CONTROL_GAMMA,      CONTROL_GAIN,     CONTROL_OFFSET,     CONTROL_EXPOSURE,    CONTROL_TRANSFERBIT,
      CONTROL_USBTRAFFIC, CONTROL_ST4PORT,  CAM_BIN1X1MODE,     CAM_BIN2X2MODE,      CAM_8BITS,
      CAM_16BITS,         CONTROL_AMPV,     CONTROL_VCAM,       CAM_SINGLEFRAMEMODE, CAM_LIVEVIDEOMODE,
      CAM_IS_COLOR,       CONTROL_ImgProc};
  for (int id = 0; id <= 94; ++id) {
    const CONTROL_ID control = static_cast<CONTROL_ID>(id);
    const bool has = std::find(std::begin(offered), std::end(offered), control) != std::end(offered);
    EXPECT_EQ(c.IsChipHasFunction(control), control == CAM_COLOR ? 4u : has ? 0u : KAVRIN_ERROR) << id;
  }
  const struct {
    CONTROL_ID id;
    double min, max, step;
  } ranges[] = {{CONTROL_CONTRAST, -1, 1, 0.1},        {CONTROL_WBB, 1, 255, 1},       {CONTROL_GAMMA, 0, 2, 0.1},
                {CONTROL_GAIN, 0, 48, 1},              {CONTROL_OFFSET, 0, 511, 1},    {CONTROL_EXPOSURE, 1, 3600000000.0, 1},
                {CONTROL_TRANSFERBIT, 8, 16, 8},       {CONTROL_USBTRAFFIC, 0, 30, 1}, {CONTROL_COOLER, -50, 50, 0.5},
                {CONTROL_AMPV, 0, 2, 1}};
  for (const auto &r : ranges) {
    double lo = 0, hi = 0, step = 0;
    ASSERT_EQ(c.GetControlMinMaxStepValue(r.id, &lo, &hi, &step), 0u) << r.id;
    EXPECT_EQ(std::vector<double>({lo, hi, step}), std::vector<double>({r.min, r.max, r.step})) << r.id;
  }
  double lo = -7, hi = -7, step = -7;
  EXPECT_EQ(c.GetControlMinMaxStepValue(CONTROL_SPEED, &lo, &hi, &step), KAVRIN_ERROR);
  EXPECT_EQ(std::vector<double>({lo, hi, step}), std::vector<double>({-7, -7, -7}));
}

// Catches a single frame cut from the wrong place of the whole-chip frame (the lead lines and
// columns), a frame that is not the next one of the stream, and a depth change between
// single frames after which the running reader keeps waiting for frames of the old length.
TEST_F(PirApi, SingleFramesAreTheRegionOfTheWholeChip) {
  Open(SINGLE_MODE);
  ASSERT_EQ(SetKAVRINResolution(handle, 8, 6, 64, 48), 0u);
  EXPECT_EQ(Single(), kavtest::Expected({8, 6, 64, 48}, 1, 16));

  ASSERT_EQ(SetKAVRINParam(handle, CONTROL_TRANSFERBIT, 8), 0u);
  EXPECT_EQ(pir().window(), (PirCameraModel::Window{0, 0, 1936, 1212}));
  EXPECT_FALSE(pir().sixteen_bits());
  EXPECT_EQ(Single(), Expected8(8, 6, 64, 48));
}

// Catches a live window that is not the rounded region, and a live frame whose region is
// not cut after the lead lines and columns.
TEST_F(PirApi, LiveFramesAreTheWindowTheSensorReads) {
  Open(LIVE_MODE);
  ASSERT_EQ(SetKAVRINResolution(handle, 1, 1, 64, 48), 0u);
  EXPECT_EQ(pir().window(), (PirCameraModel::Window{4, 4, 80, 60}));
  ASSERT_EQ(BeginKAVRINLive(handle), 0u);
  kavtest::Image img;
  ASSERT_EQ(kavtest::PollFrame([&] { return img.ReadApi(handle, false); }), 0u);
  EXPECT_EQ(img, Expected8(4, 4, 64, 48));  // the window starts at the rounded start
  EXPECT_EQ(StopKAVRINLive(handle), 0u);
}

// Catches a trace line under another token than the family's own (the row's).
TEST_F(PirClass, TraceLinesCarryTheClassToken) {
  kavtest::LogCapture log;
  ASSERT_EQ(cam->SetStreamMode(handle, 1), 0u);
  EXPECT_TRUE(log.contains("KAVRIN|KAVGRIVPIRBASE.CPP|SetStreamMode|SetStreamMode 1"));
}

}  // namespace
