// KAVFEGM and KAVFEGMT on the simulated cooled CMOS camera: the image and the 5 s exposure of
// each stream mode's set-up, the chip output of a full region and its first image row, the row
// window's start with and without the overscan, gain laws F and T, the refused speed, the
// camera without row window or traffic block, the exposure thread's restore writes after a
// short exposure, and single frames behind the four-byte counter through the C API.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include "cameras/nivc/kavfegm.h"
#include "cameras/nivc/nivc_class.h"
#include "core/kavdevice.h"
#include "kavrin.h"
#include "sim/bus/bus.h"
#include "sim/usb3/nivc_model.h"
#include "support/command_blocks.h"
#include "support/usb3_camera.h"

namespace {

using Bytes = std::vector<uint8_t>;
using namespace kavtest;  // the frame and command-block helpers

constexpr uint16_t kFegmProduct = 0xC493, kFegmtProduct = 0xC495;

class FegmClass : public kavtest::NivcClassTest<KAVFEGM, kFegmProduct> {
 protected:
  uint32_t StartRow() const { return model->state().start; }
};

// Catches the image not following the stream mode, the 5 s exposure of a single-frame set-up
// missing (or sent in live mode), the DDR left off in live mode, and the offset without its
// scale of 16.
TEST_F(FegmClass, SetUpOfBothStreamModes) {
  cam->streammode = 0;
  ASSERT_EQ(cam->InitChipRegs(handle), 0u);
  EXPECT_EQ((std::vector<uint32_t>{cam->ccdimagew, cam->ccdimageh}), (std::vector<uint32_t>{3008, 3028}));
  EXPECT_EQ(cam->camtime, 5000000);
  EXPECT_EQ(model->blocks(), (std::vector<Bytes>{B({0xA0, 1}), B({0xA3, 0x00, 0x4C, 0x4B, 0x40}),
                                                 Gains({1200, 8, 0, 8, 0, 8, 0, 0}), B({0xA8, 0x01, 0xE0}),
                                                 B({0xA5, 0}), B({0xA9, 0xFF})}));
  model->clear_journal();
  cam->streammode = 1;
  ASSERT_EQ(cam->InitChipRegs(handle), 0u);
  EXPECT_EQ((std::vector<uint32_t>{cam->ccdimagew, cam->ccdimageh}), (std::vector<uint32_t>{3008, 3008}));
  EXPECT_EQ(model->blocks(), (std::vector<Bytes>{B({0xA0, 0}), Gains({1200, 8, 0, 8, 0, 8, 0, 0}),
                                                 B({0xA8, 0x01, 0xE0}), B({0xA5, 0}), B({0xA9, 0xFF})}));
}

// Catches the blank rows left out of the chip output, the image cut from row 0 instead of
// behind the 20 blank rows, the row window's start without its offset (1, or 15 with the
// overscan removed and live), a binned region tested binned (it would then be moved left past
// the output's start), and the areas of a binned image.
TEST_F(FegmClass, FullRegionStartRowsAndTheUnbinnedCheck) {
  cam->streammode = 0;
  ASSERT_EQ(cam->InitChipRegs(handle), 0u);
  ASSERT_EQ(cam->SetChipResolution(handle, 0, 0, 3008, 3028), 0u);
  EXPECT_EQ((std::vector<uint32_t>{cam->chipoutputsizex, cam->chipoutputsizey, cam->roiystart}),
            (std::vector<uint32_t>{3016, 3048, 20}));
  EXPECT_EQ((std::vector<uint32_t>{model->state().rows, StartRow()}), (std::vector<uint32_t>{3048, 1}));
  ASSERT_EQ(cam->SetChipResolution(handle, 0, 101, 64, 10), 0u);
  EXPECT_EQ(StartRow(), 101u);
  EXPECT_EQ(cam->chipoutputsizey, 400u);
  cam->overScanRemove = 1;
  ASSERT_EQ(cam->SetChipResolution(handle, 0, 101, 64, 10), 0u);
  EXPECT_EQ(StartRow(), 115u);
  cam->overScanRemove = 0;
  cam->streammode = 1;
  ASSERT_EQ(cam->SetChipResolution(handle, 0, 101, 64, 10), 0u);
  EXPECT_EQ(StartRow(), 115u);
  EXPECT_EQ(cam->chipoutputsizey, 30u);
  cam->streammode = 0;
  ASSERT_EQ(cam->SetChipBinMode(handle, 2, 2), 0u);
  EXPECT_EQ((std::vector<uint32_t>{cam->onlyStartX, cam->onlyStartY, cam->onlySizeX, cam->onlySizeY,
                                   cam->overScanSizeX, cam->overScanSizeY}),
            (std::vector<uint32_t>{0, 30, 1504, 1491, 5, 1491}));
  model->clear_journal();
  EXPECT_EQ(cam->SetChipResolution(handle, 0, 0, 1505, 10), KAVRIN_ERROR);
  EXPECT_TRUE(model->journal().empty());
  ASSERT_EQ(cam->SetChipResolution(handle, 0, 0, 1504, 1514), 0u);
  EXPECT_EQ((std::vector<uint32_t>{cam->roixstart, cam->roixsize}), (std::vector<uint32_t>{0, 3008}));
}

// Catches law F without the read mode's word or the white balance's scale, the speed taken by
// a camera without one, and the FPGA version read from a camera that has no query.
TEST_F(FegmClass, LawFSpeedAndVersion) {
  ASSERT_EQ(cam->SetChipWBRed(handle, 20), 0u);
  ASSERT_EQ(cam->SetReadMode(handle, 1), 0u);
  ASSERT_EQ(cam->SetChipGain(handle, 150), 0u);
  EXPECT_EQ(cam->SetChipSpeed(handle, 1), KAVRIN_ERROR);
  EXPECT_EQ(model->blocks(),
            (std::vector<Bytes>{Gains({1200, 16, 0, 8, 0, 8, 0, 0}), Gains({4000, 116, 0, 58, 0, 58, 0, 1})}));
  EXPECT_EQ(cam->usbspeed, 0u);
  uint8_t v[4] = {9, 9, 9, 9};
  EXPECT_EQ(cam->GetFPGAVersion(handle, 0, v), KAVRIN_ERROR);
  EXPECT_EQ(std::vector<uint8_t>(v, v + 4), (std::vector<uint8_t>{0, 0, 0, 0}));
  uint32_t w = 0, h = 0;
  ASSERT_EQ(cam->SetChipResolution(handle, 0, 0, 640, 480), 0u);
  ASSERT_EQ(cam->GetReadModeResolution(handle, 1, &w, &h), 0u);
  EXPECT_EQ((std::vector<uint32_t>{w, h}), (std::vector<uint32_t>{640, 480}));
  EXPECT_EQ(cam->IsChipHasFunction(CAM_COLOR), 1u);
}

using FegmtClass = kavtest::NivcClassTest<KAVFEGMT, kFegmtProduct>;

// Catches law T taking the white balance or the read mode, an offset scaled, and a row window
// or traffic block sent by the camera that has neither.
TEST_F(FegmtClass, LawTAndNoRowWindowOrTrafficBlock) {
  ASSERT_EQ(cam->SetChipGain(handle, 50), 0u);
  ASSERT_EQ(cam->SetChipGain(handle, 200), 0u);
  ASSERT_EQ(cam->SetChipWBRed(handle, 100), 0u);
  ASSERT_EQ(cam->SetChipOffset(handle, 30), 0u);
  EXPECT_EQ(model->blocks(), (std::vector<Bytes>{Gains({1677, 8, 0, 8, 0, 8, 0, 0}), Gains({2035, 108, 0, 108, 0, 108, 0, 0}),
                                                 Gains({2035, 108, 0, 108, 0, 108, 0, 0}), B({0xA8, 0, 30})}));
  model->clear_journal();
  ASSERT_EQ(cam->SetChipResolution(handle, 0, 100, 640, 10), 0u);
  EXPECT_EQ(cam->chipoutputsizey, 400u);
  ASSERT_EQ(cam->SetChipUSBTraffic(handle, 10), 0u);
  EXPECT_EQ(cam->usbtraffic, 10);
  EXPECT_EQ(cam->SetChipSpeed(handle, 1), KAVRIN_ERROR);
  EXPECT_TRUE(model->journal().empty());
  uint32_t n = 0;
  char name[32];
  ASSERT_EQ(cam->GetNumberOfReadModes(handle, &n), 0u);
  EXPECT_EQ(n, 1u);
  ASSERT_EQ(cam->GetReadModeName(handle, 0, name), 0u);
  EXPECT_STREQ(name, "STANDARD MODE");
  EXPECT_EQ(cam->SetReadMode(handle, 1), KAVRIN_ERROR);
  EXPECT_EQ(cam->IsChipHasFunction(CAM_COLOR), KAVRIN_ERROR);
}

using FegmThread = kavtest::NivcClassTest<KAVFEGM, kFegmProduct, kavtest::StepClock>;

// Catches a short exposure that leaves the restore writes out (they come once, after every
// exposure), or switches the sensor although the exposure is not longer than 10 s.
TEST_F(FegmThread, RestoreWritesAfterAShortExposure) {
  cam->SetChipExposeTime(handle, 10000000);
  model->clear_journal();
  ASSERT_EQ(cam->BeginSingleExposure(handle), 0u);
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (cydev[0].isExpThreadRunning != 0 && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(model->writes(), (std::vector<sim::RegWrite>{sim::Fpga(49, 1), sim::Sensor(0x81, 494, 0)}));
}

// ---- Through the C API ----

using FegmApi = kavtest::NivcFramesTest;

// Catches single frames read behind the three-byte counter (this board has the four-byte one),
// cut from row 0 instead of behind the blank rows, and a frame length below the demosaiced
// 16-bit image.
TEST_F(FegmApi, SingleFramesBehindTheFourByteCounter) {
  ASSERT_NO_FATAL_FAILURE(OpenModel(kFegmProduct, sim::NivcModel::kFegm, SINGLE_MODE));
  EXPECT_EQ(id.rfind("KAVFEGM-", 0), 0u) << id;
  EXPECT_GE(GetKAVRINMemLength(handle), 3008ull * 3028 * 2 * 3);  // the whole image demosaiced
  ASSERT_EQ(SetKAVRINParam(handle, CONTROL_EXPOSURE, 2000), 0u);
  ASSERT_EQ(SetKAVRINResolution(handle, 8, 100, 64, 10), 0u);
  EXPECT_EQ(camera->state().rows, 400u);
  Image img;
  ASSERT_EQ(Single(img, 64 * 10 * 2), 0u);
  EXPECT_EQ(img, Expected({8, 20, 64, 10}, 1, 16));
}

}  // namespace
