// The family's cameras found by the scan on the simulated bus and driven through the C API.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "api/kavslotaccess.h"
#include "core/kavlog.h"
#include "core/kavtime.h"
#include "cameras/kavold/duvap.h"
#include "cameras/kavold/kavda.h"
#include "cameras/kavold/kavg.h"
#include "cameras/kavold/kavka.h"
#include "cameras/kavold/kavl.h"
#include "cameras/kavold/kavli.h"
#include "cameras/kavold/kavne.h"
#include "cameras/kavold/kavne.h"
#include "cameras/kavold/kavns.h"
#include "cameras/kavold/kavnt.h"
#include "cameras/kavold/kavra.h"
#include "cameras/kavold/kavspro.h"
#include "cameras/kavold/kavvi.h"
#include "cameras/kavold/kavvu.h"
#include "cameras/kavold/kavz.h"
#include "cameras/kavold/kavzi.h"
#include "cameras/kavold/kavzl.h"
#include "cameras/kavold/kavzpro.h"
#include "cameras/kavold/old_ccd_fixture.h"
#include "core/kavlog.h"
#include "core/kavtime.h"
#include "kavrin.h"
#include "sim/bus/bus.h"
#include "sim/pcie/fpga_sim.h"
#include "support/api_camera.h"
#include "support/empty_region.h"
#include "support/test_env.h"

namespace {

using kavtest::Frame;
using kavtest::SamplesAre;
using kavtest::Sent;

struct Plugged {
  uint16_t pid;
  const char *prefix;
  uint16_t vid = kavtest::kOldCcdVid;
  std::shared_ptr<sim::CcdCameraModel> model = nullptr;
  int id = 0;
  uint8_t endpoint = 0x82;  // 0x86: a camera of the new register block
};

// The cameras keep the default read time-out, as an application that never sets one has it.
template <class TestClock>
class OldCcdScanOn : public kavtest::ApiCameraTestOn<TestClock> {
 protected:
  // Plugs in the cameras (serials 1, 2, ...) and starts the library.
  void Start(std::vector<Plugged> cameras) {
    this->FreshBus(80);
    uint8_t n = 0;
    for (Plugged &p : cameras) {
      ++n;
      p.model = std::make_shared<sim::CcdCameraModel>(kavtest::Serial(n));
      p.model->set_image_endpoint(p.endpoint);
      p.model->set_new_register_block(p.endpoint == 0x86);
      p.id = sim::bus().add(kavtest::OldCcdInfo(p.pid, n, n + 10, p.vid, p.endpoint), p.model);
    }
    plugged = std::move(cameras);
    ASSERT_NO_FATAL_FAILURE(this->StartLibrary(plugged.size()));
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
    if (this->dir) {
      EXPECT_EQ(sim::bus().misuses(), std::vector<std::string>{});
    }
  }

  // The camera object of an opened camera.
  static std::shared_ptr<KAVBASE> Camera(void *handle) {
    const uint32_t index = kavrin_handle2index(handle);
    return index < KAVRIN_DEVICE_SLOTS ? cydev[index].vade.get() : nullptr;
  }

  std::vector<Plugged> plugged;
};
using OldCcdScan = OldCcdScanOn<kavtest::ScaledClock>;
// For exposures longer than the default read time-out.
using OldCcdScanManual = OldCcdScanOn<kavtest::ManualClock>;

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

// Catches: a type code whose factory row builds no camera or the wrong class, and
// capabilities of one model offered by another: the filter-wheel port, the colour flag, a
// trigger input none of them has, and KAVZ, which offers none of its controls.
TEST_F(OldCcdScan, TheFactoryBuildsTheModelsWithTheirOwnControls) {
  Start({{0x6005, "KAVZL-C-"},
         {0x6003, "KAVZPRO-C-"},
         {0x4023, "KAVL-M-"},
         {0x2971, "KAVSPRO-M-", 0x16C0},
         {0x2851, "DUVAP-M-"},
         {0x025A, "KAVG-M-"},
         {0x6001, "KAVZ-C-"}});
  struct Expected {
    bool (*is)(KAVBASE *);
    bool wheel, colour, eight_bits, guide;
  };
  const Expected models[] = {
      {[](KAVBASE *c) { return dynamic_cast<KAVZL *>(c) != nullptr; }, false, true, true, false},
      {[](KAVBASE *c) { return dynamic_cast<KAVZPRO *>(c) != nullptr; }, false, false, true, false},
      {[](KAVBASE *c) { return dynamic_cast<KAVL *>(c) != nullptr; }, true, false, false, false},
      {[](KAVBASE *c) { return dynamic_cast<KAVSPRO *>(c) != nullptr; }, false, false, false, false},
      {[](KAVBASE *c) { return dynamic_cast<DUVAP *>(c) != nullptr; }, false, false, true, false},
      {[](KAVBASE *c) { return dynamic_cast<KAVG *>(c) != nullptr; }, false, false, true, true},
      {[](KAVBASE *c) { return dynamic_cast<KAVZ *>(c) != nullptr; }, false, false, false, false},
  };
  for (uint8_t n = 1; n <= 7; ++n) {
    SCOPED_TRACE(plugged[n - 1].prefix);
    const Expected &e = models[n - 1];
    void *handle = Open(n);
    ASSERT_NE(handle, nullptr);
    const CyDev &slot = cydev[kavrin_handle2index(handle)];
    EXPECT_TRUE(e.is(Camera(handle).get()));
    EXPECT_EQ(slot.available[CONTROL_CFWPORT], e.wheel);
    EXPECT_EQ(slot.available[CAM_IS_COLOR], e.colour);
    EXPECT_EQ(slot.available[CAM_8BITS], e.eight_bits);
    EXPECT_EQ(slot.available[CONTROL_ST4PORT], e.guide);
    EXPECT_EQ(slot.available[CAM_TRIGER_MODE], 0);
    EXPECT_EQ(slot.available[CAM_LIVEVIDEOMODE], 0);
    EXPECT_EQ(slot.available[CONTROL_EXPOSURE], n != 7);
    if (n == 7) {
      for (uint32_t c = 0; c < KAVRIN_SLOT_CONTROLS; ++c) EXPECT_EQ(slot.available[c], 0) << c;
    }
    EXPECT_EQ(CloseKAVRIN(handle), 0u);
  }
}

// Catches: KAVL's exposure taken as microseconds on its way through the API, and its
// frames not read as the bin mode sent at once says.
TEST_F(OldCcdScan, KavlKeepsTheExposureInMillisecondsThroughTheApi) {
  Start({{0x4023, "KAVL-M-"}});
  void *handle = Open(1);
  ASSERT_NE(handle, nullptr);
  ASSERT_EQ(SetKAVRINParam(handle, CONTROL_EXPOSURE, 2500), 0u);
  EXPECT_EQ(GetKAVRINParam(handle, CONTROL_EXPOSURE), 2.5);
  ASSERT_EQ(SetKAVRINBinMode(handle, 4, 4), 0u);
  EXPECT_EQ(Log(plugged[0].id, sim::Op::Control, 0xB5).size(), 3u);
  ASSERT_EQ(ExpKAVRINSingleFrame(handle), 0u);
  EXPECT_EQ(plugged[0].model->blocks().back().exposure_ms(), 2u);
  Frame f;
  f.data.assign(GetKAVRINMemLength(handle), 0);
  ASSERT_EQ(GetKAVRINSingleFrame(handle, &f.width, &f.height, &f.bits, &f.channels, f.data.data()), 0u);
  EXPECT_EQ(f.width, 528u);
  EXPECT_EQ(f.height, 518u);
  EXPECT_TRUE(SamplesAre(f, kavtest::Binned44));
  EXPECT_EQ(CloseKAVRIN(handle), 0u);
}

// Catches: a read bound that takes KAVL's exposure (kept in milliseconds) for microseconds,
// so that with the default read time-out every exposure longer than it ends with "single
// frame read timed out" while the API still waits for the exposure to pass.
TEST_F(OldCcdScanManual, KavlReadsLongExposuresWithTheDefaultTimeOut) {
  Start({{0x4023, "KAVL-M-"}});
  void *handle = Open(1);
  ASSERT_NE(handle, nullptr);
  ASSERT_EQ(SetKAVRINBinMode(handle, 4, 4), 0u);
  for (const double seconds : {90.0, 7200.0}) {
    SCOPED_TRACE(seconds);
    ASSERT_EQ(SetKAVRINParam(handle, CONTROL_EXPOSURE, seconds * 1e6), 0u);
    const uint64_t start = kavtime::steady_ms();
    ASSERT_EQ(ExpKAVRINSingleFrame(handle), 0u);
    EXPECT_EQ(plugged[0].model->blocks().back().exposure_ms(), seconds * 1000);
    Frame f;
    f.data.assign(GetKAVRINMemLength(handle), 0);
    ASSERT_EQ(GetKAVRINSingleFrame(handle, &f.width, &f.height, &f.bits, &f.channels, f.data.data()), 0u)
        << GetKAVRINLastError();
    // The read waited out the exposure (the remaining-time count ends at its last whole
    // percent) and ended within the default time-out after it.
    EXPECT_GE(kavtime::steady_ms() - start, seconds * 1000 * 0.99);
    EXPECT_LT(kavtime::steady_ms() - start, seconds * 1000 + 60000);
    EXPECT_EQ(f.width, 528u);
    EXPECT_TRUE(SamplesAre(f, kavtest::Binned44));
  }
  EXPECT_EQ(CloseKAVRIN(handle), 0u);
}

// Catches: KAVG frames after the API's initialisation (no bin mode: no packets and the old
// buffer), and KAVZ cooler answers that are not its fixed values or talk to the camera.
TEST_F(OldCcdScan, KavgFramesAfterInitialisationAndKavzFixedCoolerAnswers) {
  Start({{0x025A, "KAVG-M-"}, {0x6001, "KAVZ-C-"}});
  plugged[0].model->set_layout(sim::CcdCameraModel::Layout::kFields);
  void *kavg = Open(1);
  ASSERT_NE(kavg, nullptr);
  ASSERT_EQ(SetKAVRINParam(kavg, CONTROL_EXPOSURE, 1000), 0u);
  ASSERT_EQ(ExpKAVRINSingleFrame(kavg), 0u);
  Frame f;
  f.data.assign(GetKAVRINMemLength(kavg), 0);
  ASSERT_EQ(GetKAVRINSingleFrame(kavg, &f.width, &f.height, &f.bits, &f.channels, f.data.data()), 0u);
  EXPECT_EQ(f.width, 800u);
  EXPECT_EQ(f.height, 596u);
  EXPECT_TRUE(SamplesAre(f, Sent));
  EXPECT_EQ(CloseKAVRIN(kavg), 0u);

  void *kavz = Open(2);
  ASSERT_NE(kavz, nullptr);
  EXPECT_EQ(GetKAVRINParam(kavz, CONTROL_CURTEMP), -20.0);
  EXPECT_EQ(GetKAVRINParam(kavz, CONTROL_CURPWM), 255.0);
  EXPECT_EQ(SetKAVRINParam(kavz, CONTROL_MANULPWM, 100), 0u);
  EXPECT_EQ(GetKAVRINParam(kavz, CONTROL_CURPWM), 255.0);
  EXPECT_TRUE(sim::bus().log(plugged[1].id).empty());
  EXPECT_EQ(CloseKAVRIN(kavz), 0u);
}

// Catches: a type code of the new-register-block or four-output cameras whose factory row
// builds no camera or the wrong class, and a region frame of those cameras that does not
// go through the API's calls.
TEST_F(OldCcdScan, TheNewRegisterAndFourOutputModelsAreFoundAndRun) {
  Start({{0x8301, "KAVNS-M-", kavtest::kOldCcdVid, nullptr, 0, 0x86},
         {0x8303, "KAVNT-M-", kavtest::kOldCcdVid, nullptr, 0, 0x86},
         {0x1111, "KAVDA-M-", kavtest::kOldCcdVid, nullptr, 0, 0x86},
         {0x1501, "KAVRA-M-", kavtest::kOldCcdVid, nullptr, 0, 0x86},
         {0x1601, "KAVVI-M-", kavtest::kOldCcdVid, nullptr, 0, 0x86},
         {0x1001, "KAVLI-C-"},
         {0x1201, "KAVKA-C-"}});
  for (uint8_t n = 1; n <= 7; ++n) {
    SCOPED_TRACE(plugged[n - 1].prefix);
    void *handle = Open(n);
    ASSERT_NE(handle, nullptr);
    const uint32_t index = kavrin_handle2index(handle);
    ASSERT_LT(index, KAVRIN_DEVICE_SLOTS);
    std::shared_ptr<KAVBASE> held = cydev[index].vade.get();
    KAVBASE *cam = held.get();
    const bool types[] = {dynamic_cast<KAVNS *>(cam) != nullptr, dynamic_cast<KAVNT *>(cam) != nullptr,
                          dynamic_cast<KAVDA *>(cam) != nullptr, dynamic_cast<KAVRA *>(cam) != nullptr,
                          dynamic_cast<KAVVI *>(cam) != nullptr, dynamic_cast<KAVLI *>(cam) != nullptr,
                          dynamic_cast<KAVKA *>(cam) != nullptr};
    for (uint8_t t = 0; t < 7; ++t) EXPECT_EQ(types[t], t == n - 1) << int{t};
    EXPECT_EQ(cydev[index].available[CAM_LIVEVIDEOMODE], 0);
    EXPECT_EQ(CloseKAVRIN(handle), 0u);
  }
  void *handle = Open(2);  // KAVNT: a window that ends at the region's bottom
  ASSERT_NE(handle, nullptr);
  ASSERT_EQ(SetKAVRINResolution(handle, 16, 40, 32, 8), 0u);
  ASSERT_EQ(ExpKAVRINSingleFrame(handle), 0u);
  EXPECT_EQ(plugged[1].model->blocks().back().vertical_size(), 48);
  Frame f;
  f.data.assign(GetKAVRINMemLength(handle), 0);
  ASSERT_EQ(GetKAVRINSingleFrame(handle, &f.width, &f.height, &f.bits, &f.channels, f.data.data()), 0u);
  EXPECT_EQ(f.width, 32u);
  EXPECT_EQ(f.height, 8u);
  EXPECT_TRUE(SamplesAre(f, [](uint32_t r, uint32_t c) { return Sent(40 + r, 16 + c); }));
  EXPECT_EQ(CloseKAVRIN(handle), 0u);
}

// Catches an empty region taken as the camera's region.
TEST_F(OldCcdScan, AnEmptyRegionIsRefusedAndTheRegionKept) {
  Start({{0x8141, "KAVVU-M-"}});
  void *handle = Open(1);
  ASSERT_NE(handle, nullptr);
  ASSERT_EQ(SetKAVRINResolution(handle, 16, 40, 32, 8), 0u);
  kavtest::ExpectEmptyRegionsRefused(handle);
  EXPECT_EQ(CloseKAVRIN(handle), 0u);
}

}  // namespace
