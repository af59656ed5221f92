// KAVVOFC on the simulated cooled CMOS camera: the geometry of both stream modes from the
// resolution model, the row window's start offset, the gain block of both read modes, the
// depths it takes, the region checked unbinned, and its exposure thread's later switch.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "cameras/nivc/kavvofc.h"
#include "core/kavdevice.h"
#include "discovery/kavrin_classes.h"
#include "discovery/kavrin_factory.h"
#include "discovery/kavrin_factory_table.h"
#include "kavrin.h"
#include "sim/usb3/nivc_model.h"
#include "cameras/nivc/nivc_camera.h"
#include "support/usb3_camera.h"

namespace {

using Bytes = std::vector<uint8_t>;

using kavtest::Block;
using kavtest::GainBlock;

// The class as the factory builds it for its type code.
std::unique_ptr<KAVBASE> Built() {
  const kavdisc::FactoryRow *row = kavdisc::FindFactoryRow(4070, 0, 0);
  if (row == nullptr) return nullptr;
  std::unique_ptr<KAVBASE> cam(kavdisc::FindCameraClass(row->cls)->make(row->args));
  cam->InitCameraConstructParam();
  return cam;
}

// Catches the geometry set in the constructor instead of the resolution model, the margins
// kept in live mode, and the chip size from the wrong pixel.
TEST(VofcConstruction, GeometryOfBothStreamModes) {
  std::unique_ptr<KAVBASE> cam = Built();
  ASSERT_NE(cam, nullptr);
  EXPECT_EQ(cam->ccdimagew, 6112u);
  EXPECT_EQ(cam->ccdimageh, 4120u);
  EXPECT_EQ(cam->onlyStartX, 4u);
  EXPECT_EQ(cam->onlyStartY, 60u);
  EXPECT_EQ(cam->onlySizeX, 6072u);
  EXPECT_EQ(cam->onlySizeY, 4040u);
  EXPECT_NEAR(cam->ccdchipw, 36.42752, 1e-9);
  EXPECT_NEAR(cam->ccdchiph, 24.5552, 1e-9);
  // At least the model's (6112 + 100) x (4120 + 100) x 4 and the whole output demosaiced at 16 bits.
  EXPECT_GE(cam->GetChipMemoryLength(), 104858560u);
  EXPECT_GE(cam->GetChipMemoryLength(), 6112u * 4120u * 2u * 3u);
  ASSERT_EQ(cam->SetStreamMode(nullptr, 1), 0u);
  cam->InitCameraConstructParam();  // as the set-up does after the stream mode
  EXPECT_EQ(cam->ccdimagew, 6072u);
  EXPECT_EQ(cam->ccdimageh, 4040u);
  EXPECT_NEAR(cam->ccdchipw, 36.18912, 1e-9);
  EXPECT_EQ(cam->IsChipHasFunction(CAM_COLOR), 4u);
  EXPECT_EQ(cam->IsChipHasFunction(CONTROL_FrameDetect), KAVRIN_ERROR);
  double lo = 0, hi = 0, step = 0;
  ASSERT_EQ(cam->GetControlMinMaxStepValue(CONTROL_GAIN, &lo, &hi, &step), 0u);
  EXPECT_EQ(hi, 170);
  ASSERT_EQ(cam->GetControlMinMaxStepValue(CONTROL_WBR, &lo, &hi, &step), 0u);
  EXPECT_EQ(hi, 30);
  // The ranges of the family's other models that this one lacks.
  for (CONTROL_ID id : {KAVRIN_3A_AUTOEXPOSURE, CAM_TRIGER_MODE, CONTROL_DPC})
    EXPECT_EQ(cam->GetControlMinMaxStepValue(id, &lo, &hi, &step), KAVRIN_ERROR) << id;
  uint32_t n = 0, w = 0, h = 0;
  char name[32];
  ASSERT_EQ(cam->GetNumberOfReadModes(nullptr, &n), 0u);
  EXPECT_EQ(n, 2u);
  ASSERT_EQ(cam->GetReadModeName(nullptr, 1, name), 0u);
  EXPECT_STREQ(name, "HIGH GAIN MODE");
  ASSERT_EQ(cam->GetReadModeResolution(nullptr, 0, &w, &h), 0u);
  EXPECT_EQ(w, 6072u);
  EXPECT_EQ(h, 4040u);
  EXPECT_EQ(cam->GetReadModeName(nullptr, 2, name), KAVRIN_ERROR);
  EXPECT_STREQ(name, "NON-EXIST");
}

class VofcClass : public kavtest::Usb3CameraTest<KAVVOFC, sim::NivcModel> {
 protected:
  void SetUp() override {
    pid = 0x0411;
    Usb3CameraTest::SetUp();
    cam->InitCameraConstructParam();
  }
};

// Catches the balance capped at 255 as the other models do, the mode word not following the
// read mode, and the digital gain above 100 off by the base.
TEST_F(VofcClass, GainsOfBothReadModesWithUncappedBalance) {
  ASSERT_EQ(cam->SetChipWBRed(handle, 30), 0u);
  model->clear_journal();
  ASSERT_EQ(cam->SetChipGain(handle, 50), 0u);
  ASSERT_EQ(cam->SetReadMode(handle, 1), 0u);
  ASSERT_EQ(cam->SetChipGain(handle, 170), 0u);
  EXPECT_EQ(cam->SetReadMode(handle, 2), KAVRIN_ERROR);
  EXPECT_EQ(model->blocks(), (std::vector<Bytes>{GainBlock({2000, 24, 0, 8, 0, 8, 0, 0}),
                                                 GainBlock({4000, 234, 0, 78, 0, 78, 0, 1})}));
}

// Catches a 12-bit request that changes the depth or answers an error.
TEST_F(VofcClass, DepthsItDoesNotTakeLeaveSixteenBits) {
  ASSERT_EQ(cam->SetChipBitsMode(handle, 16), 0u);
  model->clear_journal();
  EXPECT_EQ(cam->SetChipBitsMode(handle, 12), 0u);
  EXPECT_EQ(cam->cambits, 16u);
  EXPECT_EQ(cam->chipoutputbits, 16u);
  EXPECT_TRUE(model->blocks().empty());
}

// Catches the region tested binned against the unbinned chip, and the row window without
// the camera's start offset.
TEST_F(VofcClass, RegionRowWindowAndItsUnbinnedCheck) {
  ASSERT_EQ(cam->SetChipResolution(handle, 0, 100, 640, 480), 0u);
  ASSERT_EQ(model->blocks().size(), 1u);
  const Bytes a2 = model->blocks()[0];
  EXPECT_EQ(a2[0], 0xA2);
  const uint32_t rows = uint32_t{a2[6]} << 8 | a2[7], start = uint32_t{a2[8]} << 8 | a2[9];
  EXPECT_EQ(rows, uint32_t(cam->v22_hard_y_output_size));
  EXPECT_EQ(start, uint32_t(cam->v22_hard_y_start) + 41);
  ASSERT_EQ(cam->SetChipBinMode(handle, 4, 4), 0u);
  model->clear_journal();
  // 1528 x 1030 binned is 6112 x 4120 unbinned: the whole output; one more row is off it.
  EXPECT_EQ(cam->SetChipResolution(handle, 0, 0, 1528, 1030), 0u);
  model->clear_journal();
  EXPECT_EQ(cam->SetChipResolution(handle, 0, 0, 1528, 1031), KAVRIN_ERROR);
  EXPECT_EQ(cam->SetChipResolution(handle, 1, 0, 1528, 10), KAVRIN_ERROR);
  EXPECT_TRUE(model->journal().empty());
}

class VofcThread : public kavtest::Usb3CameraTest<KAVVOFC, sim::NivcModel, kavtest::StepClock> {
 protected:
  void SetUp() override {
    pid = 0x0411;
    Usb3CameraTest::SetUp();
  }
};

// Catches the family's 1 s settle used for this camera: a 12 s exposure switches 2 s after
// the start and restores 7 s after the switch.
TEST_F(VofcThread, TwelveSecondsSwitchAfterTwo) {
  cam->SetChipExposeTime(handle, 12000000);
  ASSERT_EQ(cam->BeginSingleExposure(handle), 0u);
  const uint64_t t0 = kavtime::steady_us();
  ASSERT_TRUE(clock->settle(1));
  clock->advance_ms(2000);
  ASSERT_TRUE(clock->settle(1));
  clock->advance_ms(7000);
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (cydev[0].isExpThreadRunning != 0 && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  std::vector<std::pair<uint64_t, sim::RegWrite>> writes;
  for (const sim::Usb3Request &r : model->journal())
    for (const sim::RegWrite &w : sim::DecodeWrites(r.setup, r.data)) writes.push_back({(r.at_us - t0) / 1000, w});
  EXPECT_EQ(writes, (std::vector<std::pair<uint64_t, sim::RegWrite>>{{2000, sim::Sensor(0x81, 494, 4)},
                                                                     {2000, sim::Fpga(49, 0)},
                                                                     {9000, sim::Fpga(49, 1)},
                                                                     {9000, sim::Sensor(0x81, 494, 0)}}));
}

// The deep scan finds a leaf under its prefix, opens it and sets it up in single-frame mode
// (the work mode first) with its image (the library starts once per process: one a test).
class LeafApi : public kavtest::Usb3ScanTest {
 protected:
  void FoundOpenedAndSetUp(uint16_t product, const char *prefix, uint32_t width, uint32_t height) {
    auto camera = std::make_shared<sim::NivcModel>();
    camera->set_clock([] { return kavtime::steady_us(); });
    Plug(product, camera);
    ASSERT_NO_FATAL_FAILURE(Open(0));
    EXPECT_EQ(id.rfind(prefix, 0), 0u) << id;
    const std::vector<Bytes> blocks = camera->blocks();
    ASSERT_GE(blocks.size(), 2u);
    EXPECT_EQ(blocks[0], Block({0xA0, 1}));  // single frame
    uint32_t w = 0, h = 0;
    ASSERT_EQ(GetKAVRINChipInfo(handle, nullptr, nullptr, &w, &h, nullptr, nullptr, nullptr), 0u);
    EXPECT_EQ(w, width);
    EXPECT_EQ(h, height);
  }
};

// Catches a type code without its class.
TEST_F(LeafApi, Vofc) { FoundOpenedAndSetUp(0x0411, "KAVVOFC-", 6112, 4120); }
TEST_F(LeafApi, Laz) { FoundOpenedAndSetUp(0x0486, "KAVGRIVLAZC-", 3864, 2180); }

}  // namespace
