// The family's cameras found by the scan on the simulated bus and driven through the C API.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "api/kavdevice.h"
#include "core/kavlog.h"
#include "cameras/kavold/kavne.h"
#include "cameras/kavold/kavvu.h"
#include "cameras/kavold/kavzi.h"
#include "cameras/kavold/old_ccd_fixture.h"
#include "kavrin.h"
#include "sim/bus.h"
#include "sim/fpga_sim.h"
#include "support/scan_camera.h"
#include "support/test_clock.h"
#include "support/test_dir.h"
#include "support/wait.h"

namespace {

using kavtest::Frame;
using kavtest::SamplesAre;
using kavtest::Sent;

struct Plugged {
  uint16_t pid;
  const char *prefix;
  std::shared_ptr<sim::CcdCameraModel> model = nullptr;
  int id = 0;
};

class OldCcdScan : public ::testing::Test {
 protected:
  // Plugs in the cameras (serials 1, 2, ...) and starts the library.
  void Start(std::vector<Plugged> cameras) {
    dir_ = std::make_unique<kavtest::TestDir>();
    sim::bus().reset();
    sim::bus().set_log_limit(80);
    fpgasim::reset();
    fpgasim::fail_list(true);
    uint8_t n = 0;
    for (Plugged &p : cameras) {
      ++n;
      p.model = std::make_shared<sim::CcdCameraModel>(kavtest::Serial(n));
      p.id = sim::bus().add(kavtest::OldCcdInfo(p.pid, n, n + 10), p.model);
    }
    plugged = std::move(cameras);
    ASSERT_EQ(InitKAVRINResource(), 0u);
    ASSERT_TRUE(kavtest::WaitForListener());
    ASSERT_EQ(ScanKAVRIN(), plugged.size());
  }
  // Opens and initialises the camera with serial `n`.
  void *Open(uint8_t n) {
    const std::string id = kavtest::TestId(n, plugged[n - 1].prefix);
    void *handle = OpenKAVRIN(id.c_str());
    EXPECT_NE(handle, nullptr) << id;
    if (handle) {
      EXPECT_EQ(InitKAVRIN(handle), 0u);
    }
    sim::bus().clear_log();
    return handle;
  }
  std::vector<sim::LogEntry> Log(int device, sim::Op op, int what) const {
    std::vector<sim::LogEntry> out;
    for (const sim::LogEntry &e : sim::bus().log(device))
      if (e.op == op && (op == sim::Op::Control ? e.setup.request : e.endpoint) == what) out.push_back(e);
    return out;
  }
  void TearDown() override {
    if (dir_) {
      EXPECT_EQ(sim::bus().misuses(), std::vector<std::string>{});
    }
  }

  kavtest::UseClock<kavtest::ScaledClock> clock;
  std::unique_ptr<kavtest::TestDir> dir_;
  std::vector<Plugged> plugged;
};

// Catches: a type code whose factory row builds no camera or the wrong class, so that the
// scan leaves the camera out or drives it with another model's sheet.
TEST_F(OldCcdScan, TheScanFindsOpensAndInitialisesEachModel) {
  Start({{0x6741, "KAVZI-M-"}, {0x6941, "KAVNE-M-"}, {0x8141, "KAVVU-M-"}});
  for (uint8_t n = 1; n <= 3; ++n) {
    SCOPED_TRACE(plugged[n - 1].prefix);
    void *handle = Open(n);
    ASSERT_NE(handle, nullptr);
    const uint32_t index = kavrin_handle2index(handle);
    ASSERT_LT(index, KAVRIN_DEVICE_SLOTS);
    std::shared_ptr<KAVBASE> cam = cydev[index].vade.get();
    EXPECT_EQ(dynamic_cast<KAVZI *>(cam.get()) != nullptr, n == 1);
    EXPECT_EQ(dynamic_cast<KAVNE *>(cam.get()) != nullptr, n == 2);
    EXPECT_EQ(dynamic_cast<KAVVU *>(cam.get()) != nullptr, n == 3);
    EXPECT_EQ(cydev[index].available[CONTROL_CFWPORT], 1);
    EXPECT_EQ(cydev[index].available[CAM_LIVEVIDEOMODE], 0);
    EXPECT_EQ(plugged[n - 1].model->wheel().slot, 0);  // the initialisation's order
    EXPECT_EQ(CloseKAVRIN(handle), 0u);
  }
}

// Catches: a full-sensor frame whose block, packet count or re-order is not the model's:
// padding left in, bytes not swapped, pixels moved.
TEST_F(OldCcdScan, AFullSensorFrameOfKavvuThroughTheApi) {
  Start({{0x8141, "KAVVU-M-"}});
  void *handle = Open(1);
  ASSERT_NE(handle, nullptr);
  const int dev = plugged[0].id;
  ASSERT_EQ(SetKAVRINParam(handle, CONTROL_EXPOSURE, 2000), 0u);
  ASSERT_EQ(ExpKAVRINSingleFrame(handle), 0u);

  std::vector<sim::LogEntry> blocks = Log(dev, sim::Op::Control, 0xB5);
  ASSERT_EQ(blocks.size(), 3u);
  const std::vector<sim::LogEntry> starts = Log(dev, sim::Op::Control, 0xB3);
  ASSERT_EQ(starts.size(), 1u);
  EXPECT_GT(starts[0].seq, blocks[2].seq);
  sim::CcdBlock b = plugged[0].model->blocks().back();
  EXPECT_EQ(b.line_size(), 3584);
  EXPECT_EQ(b.vertical_size(), 2728);
  EXPECT_EQ(b.extra_pixels(), 1045);
  EXPECT_EQ(b.padding(), 12246u);
  EXPECT_EQ(b.exposure_ms(), 2u);
  EXPECT_EQ(b.hbin(), 1);
  EXPECT_EQ(b.offset(), 140);
  EXPECT_EQ(b.speed(), 1);  // the model's speed

  Frame f;
  f.data.assign(GetKAVRINMemLength(handle), 0);
  ASSERT_GE(f.data.size(), 273u * 71680u);
  ASSERT_EQ(GetKAVRINSingleFrame(handle, &f.width, &f.height, &f.bits, &f.channels, f.data.data()), 0u);
  EXPECT_EQ(f.width, 3584u);
  EXPECT_EQ(f.height, 2728u);
  EXPECT_EQ(f.bits, 16u);
  std::vector<sim::LogEntry> reads = Log(dev, sim::Op::Bulk, 0x82);
  ASSERT_EQ(reads.size(), 273u);
  for (const sim::LogEntry &r : reads) ASSERT_EQ(r.length, 71680u);
  EXPECT_TRUE(SamplesAre(f, Sent));
  EXPECT_EQ(GetKAVRINReadingProgress(handle), 100.0);
  EXPECT_EQ(CloseKAVRIN(handle), 0u);
}

// Catches: a read that never ends when the camera sends nothing, and a read that cannot
// deliver at all being tried again until the time-out instead of ending at once.
TEST_F(OldCcdScan, TheApiReadEndsOnTheTimeOutAndAtOnceWhenNoFrameCanCome) {
  Start({{0x6741, "KAVZI-M-"}});
  void *handle = Open(1);
  ASSERT_NE(handle, nullptr);
  Frame f;
  f.data.assign(GetKAVRINMemLength(handle), 0);
  EXPECT_EQ(GetKAVRINSingleFrame(handle, &f.width, &f.height, &f.bits, &f.channels, f.data.data()),
            KAVRIN_FRAMEDETECT_FAILED);
  EXPECT_STREQ(GetLastErrorInfo(), "no exposure started");
  EXPECT_TRUE(Log(plugged[0].id, sim::Op::Bulk, 0x82).empty());

  sim::bus().set_timeout_scale(0.001);
  plugged[0].model->set_sends_frames(false);
  ASSERT_EQ(SetKAVRINSingleFrameTimeOut(handle, 1000), 0u);
  ASSERT_EQ(ExpKAVRINSingleFrame(handle), 0u);
  EXPECT_EQ(GetKAVRINSingleFrame(handle, &f.width, &f.height, &f.bits, &f.channels, f.data.data()), KAVRIN_ERROR);
  EXPECT_STREQ(GetLastErrorInfo(), "single frame read timed out");
  EXPECT_EQ(CloseKAVRIN(handle), 0u);
}

}  // namespace
