// KAVGRIVDIZC through the C API, found by the scan on the simulated bus: its region checks
// and sensor windows, the bit-mode request with the reader set-up, the focus strip, and a
// camera that never hands out a frame.
#include "cameras/dizc/kavgrivdizc.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "api/kavslotaccess.h"
#include "kavrin.h"
#include "sim/bus/bus.h"
#include "sim/usb3/dizc_model.h"
#include "support/api_camera.h"
#include "support/logs.h"
#include "support/test_env.h"

namespace {

constexpr const char *kNotImplemented = "function not implemented";

struct Window {
  uint32_t x, y, w, h;
  bool operator==(const Window &) const = default;
};
constexpr Window kFull{0, 0, 1952, 1237};
constexpr Window kWide{0, 0, 3096, 2095};

std::string Line(const char *function, const std::string &text) {
  return std::string("KAVRIN|KAVGRIVDIZC.CPP|") + function + "|" + text;
}

// The line with which the reader is prepared for a window.
std::string ReaderLine(uint32_t w, uint32_t h, uint32_t bits) {
  return "KAVRIN|CMOSDLL| InitAsyVAdeLive|InitAsyVAdeLive x = " + std::to_string(w) + " y = " + std::to_string(h) +
         " depth = " + std::to_string(bits) + " framesize = " + std::to_string(uint64_t{w} * h * bits / 8);
}

// One KAVGRIVDIZC on the bus, found by the start and opened (live mode, as constructed).
class Dizc : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::make_unique<kavtest::TestDir>();
    kavtest::EmptyBusWithTestCameraType();
    model = std::make_shared<sim::DizcCamera>(kavtest::Serial(3));
    device = sim::bus().add(sim::DizcCamera::Info(1, 4, 6), model);
    ASSERT_EQ(InitKAVRINResource(), 0u);
    ASSERT_TRUE(kavtest::WaitForListener());
    ASSERT_EQ(ScanKAVRIN(), 1u);
    char id[64] = {};
    ASSERT_EQ(GetKAVRINId(0, id), 0u);
    EXPECT_EQ(std::string(id), kavtest::TestId(3, "KAVGRIVDIZC-"));
    handle = OpenKAVRIN(id);
    ASSERT_NE(handle, nullptr);
    cam = dynamic_cast<KAVGRIVDIZC *>(cydev[kavrin_handle2index(handle)].vade.get().get());
    ASSERT_NE(cam, nullptr);
    sim::bus().clear_log();
  }
  void TearDown() override {
    if (handle) CloseKAVRIN(handle);
    EXPECT_EQ(sim::bus().misuses(), std::vector<std::string>{});
  }

  Window Chosen() const { return {cam->chipoutputx, cam->chipoutputy, cam->chipoutputsizex, cam->chipoutputsizey}; }
  size_t Others() const {
    size_t n = 0;
    for (const sim::LogEntry &e : sim::bus().log(device))
      n += e.op == sim::Op::Control || e.op == sim::Op::Bulk || e.op == sim::Op::Interrupt;
    return n;
  }

  kavtest::UseClock<kavtest::ScaledClock> clock;
  std::unique_ptr<kavtest::TestDir> dir_;
  std::shared_ptr<sim::DizcCamera> model;
  int device = 0;
  void *handle = nullptr;
  KAVGRIVDIZC *cam = nullptr;
};

}  // namespace

// Catches a wrong window for a band of region sizes, a region that does not become the output
// region, or a small live region that does not keep the window it found.
TEST_F(Dizc, EachRegionGetsTheWindowOfItsBand) {
  struct Step {
    uint8_t mode;  // stream mode: 1 live, 0 single frame
    uint32_t x, y, w, h;
    Window window;
  };
  const Step steps[] = {
      {1, 0, 0, 1952, 1237, kFull}, {1, 0, 0, 1280, 1024, kWide}, {1, 0, 0, 300, 200, kWide},
      {1, 0, 0, 1952, 1237, kFull}, {1, 0, 0, 300, 200, kFull},   {1, 100, 100, 320, 240, kWide},
      {1, 4, 2, 1280, 960, kWide},  {1, 8, 8, 640, 480, kWide},   {0, 0, 0, 300, 200, kWide},
      {0, 0, 0, 1952, 1237, kWide},
  };
  for (const Step &s : steps) {
    SCOPED_TRACE(testing::Message() << int(s.mode) << ": " << s.x << "," << s.y << " " << s.w << "x" << s.h);
    ASSERT_EQ(SetKAVRINStreamMode(handle, s.mode), 0u);
    sim::bus().clear_log();
    kavtest::LogCapture log;
    ASSERT_EQ(SetKAVRINResolution(handle, s.x, s.y, s.w, s.h), 0u);
    EXPECT_TRUE(log.contains(
        Line("SetChipResolution", "SetChipResolution x=" + std::to_string(s.x) + " y=" + std::to_string(s.y) +
                                      " xsize=" + std::to_string(s.w) + " ysize=" + std::to_string(s.h))));
    EXPECT_EQ(Chosen(), s.window);
    uint32_t sx = 0, sy = 0, w = 0, h = 0;
    ASSERT_EQ(GetKAVRINCurrentROI(handle, &sx, &sy, &w, &h), 0u);
    EXPECT_EQ(Window(sx, sy, w, h), Window(s.x, s.y, s.w, s.h));
    ASSERT_EQ(GetKAVRINEffectiveArea(handle, &sx, &sy, &w, &h), 0u);
    EXPECT_EQ(Window(sx, sy, w, h), Window(s.x, s.y, s.w, s.h));
    EXPECT_EQ(Window(cam->roixstart, cam->roiystart, cam->roixsize, cam->roiysize), Window(s.x, s.y, s.w, s.h));
    EXPECT_EQ(cam->camx, s.w);
    EXPECT_EQ(cam->camy, s.h);
    EXPECT_EQ(cam->psize, s.w * s.h * cam->cambits / 8);
    EXPECT_EQ(Others(), 0u);  // a region is never sent
  }
}

// Catches a region outside the sensor that is read out, also one whose start and size wrap
// around 2^32 into the sensor, and a refusal that changes the camera.
TEST_F(Dizc, RegionsOutsideTheSensorAreRefusedWithoutAChange) {
  ASSERT_EQ(SetKAVRINResolution(handle, 0, 0, 1280, 1024), 0u);
  const Window cases[] = {
      {1, 0, 1952, 100}, {0, 1, 100, 1237}, {0xFFFFFFFFu, 0, 2, 10}, {0, 0xFFFFFFF0u, 10, 0x20}, {0, 0, 1953, 1}};
  for (const Window &c : cases) {
    SCOPED_TRACE(testing::Message() << c.x << "," << c.y << " " << c.w << "x" << c.h);
    kavtest::LogCapture log;
    EXPECT_EQ(SetKAVRINResolution(handle, c.x, c.y, c.w, c.h), KAVRIN_ERROR);
    EXPECT_TRUE(log.contains(
        Line("SetChipResolution", "x + xsize > KAVGRIVDIZC_MAX_WIDTH || y + ysize > KAVGRIVDIZC_MAX_HEIGHT")));
    EXPECT_STREQ(GetKAVRINLastError(), "x + xsize > KAVGRIVDIZC_MAX_WIDTH || y + ysize > KAVGRIVDIZC_MAX_HEIGHT");
    EXPECT_EQ(cam->camx, 1280u);
    EXPECT_EQ(cam->camy, 1024u);
    EXPECT_EQ(cam->curroixsize, 1280u);
    EXPECT_EQ(Chosen(), kWide);
  }
}

// Catches a bit-mode call that sends the wrong mode byte, leaves the depth or the log wrong,
// skips the reader set-up, or reports success although the traffic step of the set-up failed.
TEST_F(Dizc, BitModeSendsTheModeAndPreparesTheReader) {
  struct Case {
    uint32_t bits;
    uint8_t byte;
    uint32_t cambits;
    const char *line;  // null: no line
  };
  const Case cases[] = {{12, 1, 16, "16bits mode"}, {8, 0, 8, "8bits mode"}, {10, 0, 8, nullptr}, {16, 0, 8, nullptr}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.bits);
    sim::bus().clear_log();
    kavtest::LogCapture log;
    EXPECT_EQ(SetKAVRINBitsMode(handle, c.bits), KAVRIN_ERROR);
    EXPECT_STREQ(GetKAVRINLastError(), kNotImplemented);
    EXPECT_EQ(cam->cambits, c.cambits);
    EXPECT_EQ(GetKAVRINParam(handle, CONTROL_TRANSFERBIT), double(c.cambits));
    std::vector<sim::LogEntry> sent = kavtest::Requests(device, 0xD1);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].setup, (sim::Setup{0x40, 0xD1, 0, 0, 1}));
    EXPECT_EQ(sent[0].data, std::vector<uint8_t>{c.byte});
    EXPECT_EQ(model->output_mode(), c.byte);
    for (const char *text : {"8bits mode", "16bits mode"})
      EXPECT_EQ(log.contains(Line("SetChipBitsMode", text)), c.line != nullptr && std::string(c.line) == text);
    EXPECT_TRUE(kavtest::InOrder(
        log.lines(), {ReaderLine(1952, 1237, c.cambits), "KAVRIN|KAVBASE|ReSetParams2cam|ReSetParams2cam"}));
    EXPECT_EQ(Others(), 1u);  // the mode, and nothing else
  }

  // A failed request is only logged: the depth and the reader follow all the same.
  model->answer({0x40, 0xD1, -1, -1}, sim::Answer::fail(LIBUSB_ERROR_PIPE));
  kavtest::LogCapture log;
  EXPECT_EQ(SetKAVRINBitsMode(handle, 12), KAVRIN_ERROR);
  EXPECT_TRUE(log.contains(Line("SetChipBitsMode", "SetChipBitsMode")));
  EXPECT_TRUE(log.contains(ReaderLine(1952, 1237, 16)));
  EXPECT_EQ(cam->cambits, 16u);
}

// Catches a reader prepared for an empty window (a bit-mode call before any region that
// chose one), a stream-mode change that never reaches the reader because the next region
// equals the last one, and a single frame larger than the buffer the camera announces.
TEST_F(Dizc, TheReaderGetsTheWindowOfTheLastRegionInTheCurrentMode) {
  ASSERT_EQ(SetKAVRINResolution(handle, 0, 0, 300, 200), 0u);
  {
    kavtest::LogCapture log;
    SetKAVRINBitsMode(handle, 8);
    EXPECT_TRUE(log.contains(ReaderLine(1952, 1237, 8)));
  }
  ASSERT_EQ(SetKAVRINResolution(handle, 0, 0, 1952, 1237), 0u);
  ASSERT_EQ(SetKAVRINStreamMode(handle, 0), 0u);
  {
    kavtest::LogCapture log;
    ASSERT_EQ(SetKAVRINResolution(handle, 0, 0, 1952, 1237), 0u);
    EXPECT_TRUE(log.contains(Line("SetChipResolution", "the resolution seems like the last time")));
    EXPECT_EQ(Chosen(), kFull);  // nothing changes until the reader is set up
  }
  kavtest::LogCapture log;
  SetKAVRINBitsMode(handle, 12);
  EXPECT_TRUE(log.contains(ReaderLine(3096, 2095, 16)));
  EXPECT_EQ(Chosen(), kWide);
  EXPECT_GE(GetKAVRINMemLength(handle), 3096u * 2095u * 2u);
}

// Catches an initialisation that sends requests it should not reach, a wrong window for the
// stream mode, a gain or offset that is not kept, and an exposure that changes or is sent.
TEST_F(Dizc, InitialisationAndSettingsSendNothing) {
  ASSERT_EQ(SetKAVRINStreamMode(handle, 0), 0u);
  sim::bus().clear_log();
  EXPECT_EQ(InitKAVRIN(handle), 0u);
  EXPECT_EQ(cam->cambits, 16u);
  EXPECT_EQ(Chosen(), kWide);
  EXPECT_EQ(cam->camx, 1952u);
  EXPECT_EQ(SetKAVRINParam(handle, CONTROL_GAIN, 55), 0u);
  EXPECT_EQ(GetKAVRINParam(handle, CONTROL_GAIN), 55.0);
  EXPECT_EQ(SetKAVRINParam(handle, CONTROL_OFFSET, 12), 0u);
  EXPECT_EQ(GetKAVRINParam(handle, CONTROL_OFFSET), 12.0);
  EXPECT_EQ(SetKAVRINParam(handle, CONTROL_EXPOSURE, 5000), 0u);
  EXPECT_EQ(GetKAVRINParam(handle, CONTROL_EXPOSURE), 20000.0);
  EXPECT_EQ(SetKAVRINParam(handle, CONTROL_USBTRAFFIC, 10), KAVRIN_ERROR);
  EXPECT_STREQ(GetKAVRINLastError(), kNotImplemented);
  EXPECT_EQ(Others(), 0u);  // no bit mode, no start-up requests 0xF5 .. 0xF8

  ASSERT_EQ(SetKAVRINStreamMode(handle, 1), 0u);
  sim::bus().clear_log();
  EXPECT_EQ(InitKAVRIN(handle), 0u);
  EXPECT_EQ(cam->cambits, 8u);
  EXPECT_EQ(Others(), 0u);
}

// Catches a capability or range that differs from the camera's tables.
TEST_F(Dizc, CapabilityAndRangeTables) {
  const std::vector<int> available = {CONTROL_BRIGHTNESS,  CONTROL_CONTRAST,    CONTROL_GAMMA,      CONTROL_GAIN,
                                      CONTROL_EXPOSURE,    CONTROL_TRANSFERBIT, CONTROL_USBTRAFFIC, CONTROL_ST4PORT,
                                      CAM_BIN1X1MODE,      CAM_BIN2X2MODE,      CONTROL_AMPV,       CONTROL_VCAM,
                                      CAM_SINGLEFRAMEMODE, CAM_LIVEVIDEOMODE,   CAM_IS_COLOR,       CONTROL_ImgProc};
  for (int id = 0; id < CONTROL_MAX_ID; ++id) {
    SCOPED_TRACE(id);
    uint32_t expected = std::find(available.begin(), available.end(), id) != available.end() ? 0 : KAVRIN_ERROR;
    if (id == CAM_COLOR) expected = 4;
    EXPECT_EQ(IsKAVRINControlAvailable(handle, static_cast<CONTROL_ID>(id)), expected);
  }
  struct Range {
    CONTROL_ID id;
    double min, max, step;
  };
  const Range ranges[] = {{CONTROL_GAIN, 0, 100, 1}, {CONTROL_OFFSET, 0, 511, 1},     {CONTROL_EXPOSURE, 1, 3.6e9, 1},
                          {CONTROL_SPEED, 0, 2, 1},  {CONTROL_TRANSFERBIT, 8, 12, 2}, {CONTROL_USBTRAFFIC, 0, 255, 1}};
  for (const Range &r : ranges) {
    double min = -1, max = -1, step = -1;
    EXPECT_EQ(GetKAVRINParamMinMaxStep(handle, r.id, &min, &max, &step), 0u);
    EXPECT_EQ(min, r.min);
    EXPECT_EQ(max, r.max);
    EXPECT_EQ(step, r.step);
  }
  double min = -1, max = -1, step = -1;
  EXPECT_EQ(GetKAVRINParamMinMaxStep(handle, CONTROL_WBR, &min, &max, &step), KAVRIN_ERROR);
  EXPECT_EQ(min, -1);
  double w = 0, h = 0, pw = 0, ph = 0;
  uint32_t iw = 0, ih = 0, bits = 0;
  ASSERT_EQ(GetKAVRINChipInfo(handle, &w, &h, &iw, &ih, &pw, &ph, &bits), 0u);
  EXPECT_EQ(w, 9.993);
  EXPECT_EQ(h, 8.431);
  EXPECT_EQ(iw, 1952u);
  EXPECT_EQ(ih, 1237u);
  EXPECT_EQ(pw, 2.4);
  EXPECT_EQ(bits, 8u);
}

// Catches a focus strip that leaves the focus frame (a centre near the top wrapping to a huge
// start row) or that is sent to the camera.
TEST_F(Dizc, TheFocusStripStaysInsideTheFocusFrame) {
  const struct {
    uint32_t y, start;
  } cases[] = {{450, 312}, {300, 200}, {412, 312}, {411, 311}, {100, 0}, {50, 0}, {0, 0}, {0xFFFFFFFFu, 312}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.y);
    kavtest::LogCapture log;
    EXPECT_EQ(SetKAVRINFocusSetting(handle, 7, c.y), 0u);
    EXPECT_TRUE(log.contains(Line(
        "SetFocusSetting", "SetFocusSetting focusCenterX=7 focusCenterY=" + std::to_string(static_cast<int>(c.y)))));
    EXPECT_EQ(Window(cam->roixstart, cam->roiystart, cam->roixsize, cam->roiysize), Window(0, c.start, 728, 200));
    EXPECT_EQ(cam->camx, 728u);
    EXPECT_EQ(cam->camy, 512u);
  }
  EXPECT_EQ(Others(), 0u);
}

// Catches a frame read that answers success with an unwritten buffer, that keeps the API
// retrying until its time-out, or that writes sizes or pixels.
TEST_F(Dizc, NoFrameEverReachesTheCaller) {
  ASSERT_EQ(SetKAVRINStreamMode(handle, 0), 0u);
  ASSERT_EQ(InitKAVRIN(handle), 0u);
  EXPECT_EQ(ExpKAVRINSingleFrame(handle), KAVRIN_READ_DIRECTLY);
  std::vector<sim::LogEntry> start = kavtest::Requests(device, 0xD0);
  ASSERT_EQ(start.size(), 1u);
  EXPECT_EQ(start[0].data, std::vector<uint8_t>{1});
  EXPECT_TRUE(model->streaming());

  std::vector<uint8_t> buffer(64, 0xAB);
  uint32_t w = 9, h = 9, bpp = 9, ch = 9;
  const uint64_t before = kavtime::steady_ms();
  EXPECT_EQ(GetKAVRINSingleFrame(handle, &w, &h, &bpp, &ch, buffer.data()), KAVRIN_FRAMEDETECT_FAILED);
  EXPECT_LT(kavtime::steady_ms() - before, 60000u);  // well before the read-out time-out
  EXPECT_STREQ(GetKAVRINLastError(), "KAVGRIVDIZC delivers no frames");
  EXPECT_EQ(std::vector<uint32_t>({w, h, bpp, ch}), std::vector<uint32_t>({0, 0, 0, 0}));
  EXPECT_EQ(buffer, std::vector<uint8_t>(64, 0xAB));

  // The stream still runs: the next start asks nothing of the camera.
  EXPECT_EQ(ExpKAVRINSingleFrame(handle), KAVRIN_READ_DIRECTLY);
  EXPECT_EQ(kavtest::Requests(device, 0xD0).size(), 1u);

  w = h = bpp = ch = 9;
  EXPECT_EQ(GetKAVRINLiveFrame(handle, &w, &h, &bpp, &ch, buffer.data()), KAVRIN_ERROR);
  EXPECT_STREQ(GetKAVRINLastError(), "KAVGRIVDIZC delivers no frames");
  EXPECT_EQ(std::vector<uint32_t>({w, h, bpp, ch}), std::vector<uint32_t>({0, 0, 0, 0}));
  EXPECT_EQ(buffer, std::vector<uint8_t>(64, 0xAB));
}
