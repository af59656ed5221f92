// DUVKEPE on its simulated camera, built by the factory for type code 1006 (no product ID
// yields that code, so the test adds one), opened and initialised through the C API: the
// window and its sensor mode, exposure in frame periods and lines, the gain bands, white
// balance and offset, and frame reads that end at once.
#include <gtest/gtest.h>
#include <libusb.h>

#include <memory>
#include <string>
#include <vector>

#include "api/kavslotaccess.h"
#include "core/kavlog.h"
#include "camera/kavbase.h"
#include "core/kavlog.h"
#include "discovery/kavrin_classes.h"
#include "kavrin.h"
#include "sim/bus/bus.h"
#include "sim/pcie/fpga_sim.h"
#include "sim/usb2/duvkepe_model.h"
#include "support/api_camera.h"
#include "support/empty_region.h"
#include "support/test_env.h"

namespace {

using Journal = std::vector<std::string>;

constexpr uint16_t kVid = 0x1618, kPid = 0xFE06;

class Duvkepe : public kavtest::ApiCameraTest {
 protected:
  void SetUp() override {
    FreshBus();
    const kavdisc::CameraClass *cls = kavdisc::FindCameraClass("DUVKEPE");
    ASSERT_NE(cls, nullptr);
    kavdisc::AddCameraType({kVid, kPid, 1006, "DUVKEPE-C-", cls->make});
    model = std::make_shared<sim::DuvkepeModel>();
    sim::DeviceInfo info;
    info.vid = kVid;
    info.pid = kPid;
    info.speed = LIBUSB_SPEED_HIGH;
    device = sim::bus().add(info, model);
    ASSERT_NO_FATAL_FAILURE(Find());
    ASSERT_NO_FATAL_FAILURE(OpenId());
    ASSERT_EQ(InitKAVRIN(handle), 0u);
    model->clear_journal();
  }
  void TearDown() override {
    if (handle != nullptr) CloseKAVRIN(handle);
    kavdisc::ClearAddedCameraTypes();
    EXPECT_EQ(sim::bus().misuses(), std::vector<std::string>{});
  }
  Journal Take() {
    Journal j = model->journal();
    model->clear_journal();
    return j;
  }

  std::shared_ptr<sim::DuvkepeModel> model;
};

// The window rounds up to multiples of 4 before the mode is chosen and checked; a region that
// only fits the small mode before rounding must get the full mode, and nothing may reach the
// camera for a region that does not fit.
TEST_F(Duvkepe, WindowsRoundToFourAndChooseTheSensorMode) {
  const Journal full = {"int 00",        "reg 01=00", "reg 7f=5d", "reg 7e=c0",          "reg 7d=04",
                        "reg 7c=28",     "window 201 1481 26 1050",  "int 04 0a c9 05 c9", "int 03 40 40 40 40"};
  const Journal small = {"int 00",    "reg 01=02", "reg 16=7c", "reg 17=c1", "reg 18=12",
                         "reg 7f=38", "reg 7e=40", "reg 7d=02", "reg 7c=00", "window 201 841 26 506",
                         "int 04 0a c9 03 49", "int 03 40 40 40 40"};
  EXPECT_EQ(SetKAVRINResolution(handle, 1, 1, 638, 478), 0u);
  EXPECT_EQ(Take(), full);
  EXPECT_EQ(cam().roixstart, 4u);
  EXPECT_EQ(cam().roixsize, 640u);
  EXPECT_EQ(cam().chipoutputsizex, 1280u);
  EXPECT_EQ(SetKAVRINResolution(handle, 0, 0, 640, 480), 0u);
  EXPECT_EQ(Take(), small);
  EXPECT_EQ(cam().resolutionmode, 1u);

  const struct {
    uint32_t x, y, w, h;
  } refused[] = {{1277, 0, 4, 4}, {0, 0, 1284, 4}, {0xFFFFFFFF, 0, 4, 4}, {0, 4, 4, 0xFFFFFFFE}, {0, 0, 0, 4}};
  for (const auto &k : refused) {
    EXPECT_EQ(SetKAVRINResolution(handle, k.x, k.y, k.w, k.h), KAVRIN_ERROR) << k.x << " " << k.w;
    EXPECT_EQ(Take(), Journal{});
  }
}

// Whole frame periods and the start line within the last one; below one period the sensor is
// re-triggered (register 0x05) before the line is written.
TEST_F(Duvkepe, ExposureCountsFramePeriodsAndLines) {
  const struct {
    uint32_t mode_width;
    double us;
    Journal sent;
  } cases[] = {
      {1280, 30000, {"reg 06=00", "reg 07=00", "reg 05=01", "reg 05=00", "reg 08=09", "reg 09=01"}},  // 265
      {1280, 100000, {"reg 06=02", "reg 07=00", "reg 08=13", "reg 09=02"}},                          // 531
      {640, 5000, {"reg 06=00", "reg 07=00", "reg 05=01", "reg 05=00", "reg 08=16", "reg 09=01"}},   // 278
      {640, 25000, {"reg 06=02", "reg 07=00", "reg 08=73", "reg 09=01"}},                            // 371
      {640, 3.6e12, {"reg 06=ff", "reg 07=ff", "reg 08=73", "reg 09=01"}},  // frames saturate
  };
  for (const auto &k : cases) {
    SCOPED_TRACE(k.us);
    ASSERT_EQ(SetKAVRINResolution(handle, 0, 0, k.mode_width, k.mode_width == 640 ? 480 : 1024), 0u);
    Take();
    EXPECT_EQ(SetKAVRINParam(handle, CONTROL_EXPOSURE, k.us), 0u);
    EXPECT_EQ(Take(), k.sent);
  }
}

// The top of the gain range lies past the high band: it must still set a gain (the band's
// top), and a gain beyond the range must not wrap.
TEST_F(Duvkepe, GainsAtTheBandEdges) {
  const struct {
    double gain;
    Journal sent;
  } cases[] = {
      {1, {"reg 1c=b9", "reg 1d=0f", "reg 1e=00"}},    // 4025
      {49, {"reg 1c=47", "reg 1d=02", "reg 1e=00"}},   // 583, the low band's top side
      {50, {"reg 1c=00", "reg 1d=10", "reg 1e=3f"}},   // 4096
      {100, {"reg 1c=00", "reg 1d=02", "reg 1e=3f"}},  // 512
      {150, {"reg 1c=00", "reg 1d=02", "reg 1e=3f"}},
      {-3, {"reg 1c=b9", "reg 1d=0f", "reg 1e=00"}},
  };
  for (const auto &k : cases) {
    EXPECT_EQ(SetKAVRINParam(handle, CONTROL_GAIN, k.gain), 0u);
    EXPECT_EQ(Take(), k.sent) << k.gain;
  }
}

// White balance goes as one command with all channels; a value past 100 must not wrap its
// byte.
TEST_F(Duvkepe, WhiteBalanceBytesAndOffset) {
  const struct {
    CONTROL_ID id;
    double value;
    const char *sent;
  } cases[] = {
      {CONTROL_WBR, 1, "int 03 41 79 79 79"},  {CONTROL_WBR, 100, "int 03 ff 79 79 79"},
      {CONTROL_WBG, 150, "int 03 ff ff ff 79"}, {CONTROL_WBB, 50, "int 03 ff ff ff 9f"},
  };
  for (const auto &k : cases) {
    EXPECT_EQ(SetKAVRINParam(handle, k.id, k.value), 0u);
    EXPECT_EQ(Take(), Journal{k.sent}) << k.value;
  }
  EXPECT_EQ(SetKAVRINParam(handle, CONTROL_OFFSET, 300), 0u);
  EXPECT_EQ(Take(), (Journal{"reg 1f=2c", "reg 20=01"}));
}

// The camera has no read-out here: frame reads must fail at once with a reason instead of
// answering success with nothing or being retried until the read-out time-out.
TEST_F(Duvkepe, FrameReadsFailAtOnce) {
  EXPECT_EQ(ExpKAVRINSingleFrame(handle), KAVRIN_ERROR);
  std::vector<uint8_t> buf(GetKAVRINMemLength(handle), 0xEE);
  uint32_t w = 7, h = 7, bpp = 7, ch = 7;
  EXPECT_EQ(GetKAVRINSingleFrame(handle, &w, &h, &bpp, &ch, buf.data()), KAVRIN_FRAMEDETECT_FAILED);
  EXPECT_EQ(w + h + bpp + ch, 0u);
  EXPECT_STREQ(GetLastErrorInfo(), "this camera delivers no single frames");

  EXPECT_EQ(BeginKAVRINLive(handle), 0u);
  EXPECT_EQ(Take(), Journal{"video"});
  EXPECT_EQ(GetKAVRINLiveFrame(handle, &w, &h, &bpp, &ch, buf.data()), KAVRIN_ERROR);
  EXPECT_STREQ(GetLastErrorInfo(), "function not implemented");
  EXPECT_EQ(StopKAVRINLive(handle), 0u);
  EXPECT_EQ(buf[0], 0xEE);
}

// Catches an empty region taken as the camera's region.
TEST_F(Duvkepe, AnEmptyRegionIsRefusedAndTheRegionKept) {
  ASSERT_EQ(SetKAVRINResolution(handle, 0, 0, 640, 480), 0u);
  Take();
  kavtest::ExpectEmptyRegionsRefused(handle);
  EXPECT_EQ(Take(), Journal{});  // nothing reached the camera
}

}  // namespace
