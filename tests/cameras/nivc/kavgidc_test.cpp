// KAVGIDC on the simulated cooled CMOS camera: the capabilities of the colour and the mono
// model, regions through the resolution model, gain law G across its drop at 55, the DDR kept
// on, the burst registers, the exposure thread on sensor register 414 with FPGA register 49
// gated by `auto_ampv`, and single frames with and without the image processing through the
// C API.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include "camera/kavimage.h"
#include "cameras/nivc/kavgidc.h"
#include "cameras/nivc/nivc_class.h"
#include "core/kavconfig.h"
#include "core/kavdevice.h"
#include "discovery/kavrin_classes.h"
#include "discovery/kavrin_factory.h"
#include "discovery/kavrin_factory_table.h"
#include "kavrin.h"
#include "support/command_blocks.h"

namespace {

using Bytes = std::vector<uint8_t>;
using namespace kavtest;  // the frame and command-block helpers

constexpr uint16_t kGidcProduct = 0xC534;

// Catches the colour controls offered by the mono model or missing on the colour one.
TEST(GidcConstruction, ColourAndMonoCapabilities) {
  for (const auto &[code, colour] : {std::pair{4078u, true}, std::pair{4120u, false}}) {
    SCOPED_TRACE(code);
    const kavdisc::FactoryRow *row = kavdisc::FindFactoryRow(code, 0, 0);
    ASSERT_NE(row, nullptr);
    std::unique_ptr<KAVBASE> cam(kavdisc::FindCameraClass(row->cls)->make(row->args));
    EXPECT_EQ(cam->IsColor, colour ? 1 : 0);
    EXPECT_EQ(cam->IsChipHasFunction(CONTROL_WBR), colour ? 0u : KAVRIN_ERROR);
    EXPECT_EQ(cam->IsChipHasFunction(CAM_COLOR), colour ? 1u : KAVRIN_ERROR);
    for (CONTROL_ID id : {CAM_BIN6X6MODE, CAM_BURST_MODE, CONTROL_DPC})
      EXPECT_EQ(cam->IsChipHasFunction(id), 0u) << id;
    for (CONTROL_ID id : {CONTROL_SPEED, CAM_GPS, CONTROL_DDR}) EXPECT_EQ(cam->IsChipHasFunction(id), KAVRIN_ERROR) << id;
  }
}

class GidcColour : public KAVGIDC {
 public:
  GidcColour() : KAVGIDC(true) {}
};

class GidcClass : public kavtest::NivcClassTest<GidcColour, kGidcProduct> {
 protected:
  void SetUp() override {
    NivcClassTest::SetUp();
    cam->InitCameraConstructParam();
  }
};

struct RegionCase {
  uint8_t mode;
  uint32_t x, y, w, h;
  std::vector<uint32_t> window, roi, effective;
};

// Catches the region's window worked without the resolution model (or without its margins),
// the row window without its offset of 15, the crop taken from the wrong row, and a region
// checked binned against the unbinned image.
TEST_F(GidcClass, RegionsThroughTheResolutionModel) {
  const RegionCase cases[] = {
      {0, 0, 0, 3016, 3028, {3016, 3028, 3028, 15}, {0, 0, 3016, 3028}, {0, 18, 3010, 3010}},
      {0, 100, 200, 1000, 500, {3016, 518, 518, 197}, {100, 18, 1000, 500}, {100, 18, 3010, 500}},
      {1, 0, 0, 3010, 3010, {3016, 3028, 3028, 15}, {0, 18, 3010, 3010}, {0, 0, 3010, 3010}},
  };
  for (const RegionCase &c : cases) {
    SCOPED_TRACE(::testing::Message() << "mode " << int(c.mode) << " region " << c.x << " " << c.y);
    cam->streammode = c.mode;
    cam->InitCameraConstructParam();
    ASSERT_EQ(cam->SetChipResolution(handle, c.x, c.y, c.w, c.h), 0u);
    EXPECT_EQ((std::vector<uint32_t>{cam->chipoutputsizex, cam->chipoutputsizey, model->state().rows,
                                     model->state().start}),
              c.window);
    EXPECT_EQ((std::vector<uint32_t>{cam->roixstart, cam->roiystart, cam->roixsize, cam->roiysize}), c.roi);
    EXPECT_EQ((std::vector<uint32_t>{cam->onlyStartX, cam->onlyStartY, cam->onlySizeX, cam->onlySizeY}), c.effective);
  }
  // The read mode reports the image of the stream mode's model (3010 x 3010 live).
  uint32_t w = 0, h = 0;
  ASSERT_EQ(cam->GetReadModeResolution(handle, 0, &w, &h), 0u);
  EXPECT_EQ((std::vector<uint32_t>{w, h}), (std::vector<uint32_t>{3010, 3010}));
  cam->streammode = 0;
  cam->InitCameraConstructParam();
  ASSERT_EQ(cam->SetChipBinMode(handle, 2, 2), 0u);
  model->clear_journal();
  EXPECT_EQ(cam->SetChipResolution(handle, 0, 0, 1509, 10), KAVRIN_ERROR);  // 3018 columns unbinned
  EXPECT_TRUE(model->journal().empty());
}

// Catches law G without its drop above 55 or its mode words, the white balance not scaling the
// digital gains, a DDR switched off, and bins past the camera's modes.
TEST_F(GidcClass, LawGTheDdrAndTheBinning) {
  ASSERT_EQ(cam->SetChipGain(handle, 55), 0u);
  ASSERT_EQ(cam->SetChipGain(handle, 56), 0u);
  ASSERT_EQ(cam->SetChipWBRed(handle, 20), 0u);
  ASSERT_EQ(cam->SetChipGain(handle, 170), 0u);
  ASSERT_EQ(cam->SetDDR(handle, 0), 0u);
  EXPECT_EQ(model->blocks(), (std::vector<Bytes>{Gains({2200, 8, 0, 8, 0, 8, 3, 0}), Gains({88, 8, 0, 8, 0, 8, 2, 1}),
                                                 Gains({88, 16, 0, 8, 0, 8, 2, 1}),
                                                 Gains({4000, 156, 0, 78, 0, 78, 2, 1}), B({0xA9, 0xFF})}));
  EXPECT_EQ(cam->SetChipBinMode(handle, 6, 6), 0u);
  EXPECT_EQ(cam->camxbin, 6u);
  EXPECT_EQ(cam->SetChipBinMode(handle, 5, 5), 0u);
  EXPECT_EQ(cam->camxbin, 1u);
  EXPECT_EQ(cam->SetChipBinMode(handle, 8, 8), 0u);
  EXPECT_EQ(cam->camxbin, 1u);
}

// Catches the burst numbers in the template's registers or byte order, and a frame counter
// reset that claims success.
TEST_F(GidcClass, BurstRegisters) {
  ASSERT_EQ(cam->BurstModeStart(handle, 0x1234), 0u);
  ASSERT_EQ(cam->BurstModeEnd(handle, 0x1234), 0u);
  ASSERT_EQ(cam->SetBurstModePatchNumber(handle, 0x01020304), 0u);
  ASSERT_EQ(cam->SetBurstIDLE(handle), 0u);
  ASSERT_EQ(cam->ReleaseBurstIDLE(handle), 0u);
  EXPECT_EQ(model->writes(), (std::vector<sim::RegWrite>{sim::Fpga(50, 0x1234), sim::Fpga(51, 0x12), sim::Fpga(52, 0x34),
                                                         sim::Fpga(41, 1), sim::Fpga(42, 2), sim::Fpga(43, 3),
                                                         sim::Fpga(44, 4), sim::Fpga(35, 0), sim::Fpga(35, 1)}));
  EXPECT_EQ(cam->ResetFrameCounter(handle), KAVRIN_ERROR);
  model->clear_journal();
  ASSERT_EQ(cam->EnableBurstMode(handle, true), 0u);
  EXPECT_EQ(cam->burstmode, 1);
  EXPECT_EQ(cam->specialdropbychip, 0);
  std::vector<sim::RegWrite> on = model->writes();
  ASSERT_GE(on.size(), 2u);
  EXPECT_EQ(on.front(), sim::Fpga(57, 1));
  EXPECT_EQ(on.back(), sim::Fpga(63, 0));
  ASSERT_EQ(cam->EnableBurstMode(handle, false), 0u);
  EXPECT_EQ(cam->specialdropbychip, 1);
  EXPECT_EQ(model->writes().back(), sim::Fpga(57, 0));
}

using GidcThread = kavtest::NivcClassTest<GidcColour, kGidcProduct, kavtest::StepClock>;

// Catches FPGA register 49 written while `auto_ampv` is off, and the switch of another sensor
// register: a 60 s exposure switches register 414 after 1 s and restores it 5 s before the end.
TEST_F(GidcThread, SixtySecondsWithoutTheAmplifierGate) {
  auto_ampv = false;
  cam->SetChipExposeTime(handle, 60000000);
  model->clear_journal();
  ASSERT_EQ(cam->BeginSingleExposure(handle), 0u);
  const uint64_t t0 = kavtime::steady_us();
  ASSERT_TRUE(clock->settle(1));
  clock->advance_ms(1000);
  ASSERT_TRUE(clock->settle(1));
  clock->advance_ms(55000);
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (cydev[0].isExpThreadRunning != 0 && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  auto_ampv = true;
  std::vector<std::pair<uint64_t, sim::RegWrite>> writes;
  for (const sim::Usb3Request &r : model->journal())
    for (const sim::RegWrite &w : sim::DecodeWrites(r.setup, r.data)) writes.push_back({(r.at_us - t0) / 1000, w});
  EXPECT_EQ(writes, (std::vector<std::pair<uint64_t, sim::RegWrite>>{{1000, sim::Sensor(0x81, 414, 4)},
                                                                     {56000, sim::Sensor(0x81, 414, 0)}}));
}

// ---- Through the C API ----

class GidcApi : public kavtest::NivcFramesTest {
 protected:
  void TearDown() override {
    turn_on_ISP = false;
    NivcFramesTest::TearDown();
  }
};

// Catches single frames cut from the wrong row of the model's window, binned plainly instead of
// by colour, or not handed to the image processing when it is on.
TEST_F(GidcApi, SingleFramesWithAndWithoutTheImageProcessing) {
  camera = std::make_shared<sim::NivcModel>(sim::NivcModel::kGidc);
  camera->set_clock([] { return kavtime::steady_us(); });
  Plug(kGidcProduct, camera);
  model->reply(0xCA, Bytes{0, 1, 0, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 8);
  sim::bus().set_timeout_scale(0.001);
  ASSERT_NO_FATAL_FAILURE(Open(SINGLE_MODE));
  EXPECT_EQ(id.rfind("KAVGIDC-", 0), 0u) << id;
  EXPECT_GE(GetKAVRINMemLength(handle), 3016ull * 3028 * 2 * 3);
  ASSERT_EQ(SetKAVRINParam(handle, CONTROL_EXPOSURE, 2000), 0u);
  ASSERT_EQ(SetKAVRINResolution(handle, 8, 100, 64, 10), 0u);
  EXPECT_EQ((std::vector<uint32_t>{camera->state().rows, camera->state().start}), (std::vector<uint32_t>{28, 97}));
  Image img;
  ASSERT_EQ(Single(img, 64 * 10 * 2), 0u);
  EXPECT_EQ(img, Expected({8, 18, 64, 10}, 1, 16));

  ASSERT_EQ(SetKAVRINBinMode(handle, 2, 2), 0u);
  ASSERT_EQ(SetKAVRINResolution(handle, 4, 50, 32, 5), 0u);
  Image plain = Expected({8, 18, 64, 10}, 1, 16);
  Image want{32, 5, 16, 1, Bytes(32 * 5 * 2)};
  kavimage::PixelsDataSoftBin(plain.bytes.data(), want.bytes.data(), 64, 10, 16, 2, 2, true, 1);
  for (bool isp : {false, true}) {
    SCOPED_TRACE(isp);
    turn_on_ISP = isp;
    ASSERT_EQ(Single(img, 32 * 5 * 2), 0u);
    EXPECT_EQ(img, want);
  }
}

}  // namespace
