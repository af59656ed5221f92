// KAVLIFU and KAVBULIL on their simulated cameras: the gain, offset, traffic and exposure
// blocks, the speed by stream mode, the depth, the set-up of both stream modes, the region
// and its refusals, both FPGAs' versions, the memory length and the capabilities.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "cameras/lifu/kavlifu.h"
#include "kavrin.h"
#include "sim/usb3/lifu_model.h"
#include "support/command_blocks.h"
#include "support/logs.h"

namespace {

using kavtest::B;
using kavtest::Block;

class Lifu : public kavtest::CommandCameraTest<KAVLIFU, sim::LifuModel> {
 protected:
  Lifu() : CommandCameraTest(0x0205) {}
};
class Bulil : public kavtest::CommandCameraTest<KAVBULIL, sim::BulilModel> {
 protected:
  Bulil() : CommandCameraTest(0x0769) {}
};

// Catches the analogue gain not capped at 31 or the digital part without its base of 8.
TEST_F(Lifu, GainBlocks) {
  ExpectGainBlocks({{40, B({0xA4, 0, 31, 0, 17, 0, 31, 0, 17, 0, 31, 0, 17})},
                    {20, B({0xA4, 0, 20, 0, 8, 0, 20, 0, 8, 0, 20, 0, 8})},
                    {-1, {}}});
  EXPECT_EQ(cam->isgainupdate, 1);
}

TEST_F(Bulil, GainBlocks) {
  ExpectGainBlocks({{500, B({0xA4, 0, 2, 1, 0xF4, 0, 2, 1, 0xF4, 0, 2, 1, 0xF4})}, {NAN, {}}});
}

// Catches the offset in one value only, and KAVLIFU's traffic sent to a camera without the
// control (KAVBULIL's is sent).
TEST_F(Lifu, OffsetInTwoValuesTrafficOnlyLogged) {
  ASSERT_EQ(cam->SetChipOffset(handle, 12.7), 0u);
  ASSERT_EQ(cam->SetChipUSBTraffic(handle, 40), 0u);
  EXPECT_EQ(Blocks(), (std::vector<Block>{B({0xA8, 0, 12, 0, 12})}));
}

TEST_F(Bulil, TrafficSent) {
  ASSERT_EQ(cam->SetChipUSBTraffic(handle, 40.6), 0u);
  EXPECT_EQ(Blocks(), (std::vector<Block>{B({0xA5, 40})}));
  EXPECT_EQ(cam->usbtraffic, 40.6);
}

// Catches KAVBULIL's exposure sent as the shared A3 block (once, low byte first) instead of
// its own block, the change not flagged, and a value that cannot travel sent anyway.
TEST_F(Bulil, ExposureBlockByteForByte) {
  ASSERT_EQ(cam->SetChipExposeTime(handle, 100000), 0u);
  EXPECT_EQ(Blocks(), (std::vector<Block>{B({0xA3, 0x00, 0x01, 0x86, 0xA0, 0x00, 0x01, 0x86, 0xA0})}));
  EXPECT_EQ(cam->isexposureupdate, 1);
  EXPECT_EQ(cam->camtime, 100000);
  model->clear_journal();
  EXPECT_EQ(cam->SetChipExposeTime(handle, INFINITY), KAVRIN_ERROR);
  EXPECT_EQ(cam->SetChipExposeTime(handle, -5), KAVRIN_ERROR);
  EXPECT_TRUE(Blocks().empty());
  EXPECT_EQ(cam->camtime, 100000);
}

TEST_F(Lifu, ExposureBlock) {
  ASSERT_EQ(cam->SetChipExposeTime(handle, 100000), 0u);
  EXPECT_EQ(Blocks(), (std::vector<Block>{B({0xA3, 0x00, 0x01, 0x86, 0xA0})}));
}

// Catches the speed sent in single-frame mode, or not stored/sent in live mode; a depth
// other than 16 not taken as 8.
TEST_F(Lifu, SpeedByStreamModeAndDepth) {
  const struct {
    uint8_t mode;
    uint32_t speed, stored;
    std::vector<Block> sent;
  } rows[] = {{1, 2, 2, {B({0xA1, 2})}}, {0, 0, 1, {}}, {0, 2, 1, {}}};
  for (const auto &r : rows) {
    model->clear_journal();
    cam->streammode = r.mode;
    EXPECT_EQ(cam->SetChipSpeed(handle, r.speed), 0u);
    EXPECT_EQ(cam->usbspeed, r.stored) << int(r.mode) << " " << r.speed;
    EXPECT_EQ(Blocks(), r.sent) << int(r.mode) << " " << r.speed;
  }
  model->clear_journal();
  ASSERT_EQ(cam->SetChipBitsMode(handle, 16), 0u);
  EXPECT_EQ(cam->cambits, 16u);
  ASSERT_EQ(cam->SetChipBitsMode(handle, 12), 0u);
  EXPECT_EQ((std::vector<uint32_t>{cam->cambits, cam->chipoutputbits}), (std::vector<uint32_t>{8, 8}));
  EXPECT_EQ(Blocks(), (std::vector<Block>{B({0xA7, 1}), B({0xA7, 0})}));
}

// Catches the work mode sent once in single-frame mode, the pause missing, the depth or the
// drop count of a stream mode wrong.
TEST_F(Lifu, SetUpOfBothStreamModes) {
  for (uint8_t mode : {0, 1}) {
    SCOPED_TRACE(int(mode));
    model->clear_journal();
    cam->streammode = mode;
    ASSERT_EQ(cam->InitChipRegs(handle), 0u);
    const std::vector<sim::Usb3Request> j = model->journal();
    if (mode == 0) {
      EXPECT_EQ(Blocks(), (std::vector<Block>{B({0xA0, 1}), B({0xA0, 1})}));
      ASSERT_EQ(j.size(), 2u);
      EXPECT_EQ(j[1].at_us - j[0].at_us, 200000u);
    } else {
      EXPECT_EQ(Blocks(), (std::vector<Block>{B({0xA0, 0})}));
    }
    EXPECT_EQ(cam->cambits, mode == 0 ? 16u : 8u);
    EXPECT_EQ(cam->specialdropbychip, mode == 0 ? 0 : 1);
    EXPECT_EQ(cam->usbspeed, 1u);
  }
}

// Catches a binned region checked against the unbinned sensor (its unbinned window may pass
// the sensor), the row window not in unbinned rows, and a repeated region sent again.
TEST_F(Lifu, RegionsRowWindowAndRefusals) {
  ASSERT_EQ(cam->SetChipResolution(handle, 10, 20, 100, 30), 0u);
  EXPECT_EQ(Blocks(), (std::vector<Block>{kavtest::Window({30, 20})}));
  EXPECT_EQ((std::vector<uint32_t>{cam->chipoutputsizex, cam->chipoutputsizey, cam->roixstart, cam->roiystart,
                                   cam->roixsize, cam->roiysize}),
            (std::vector<uint32_t>{2116, 30, 10, 0, 100, 30}));
  model->clear_journal();
  kavtest::LogCapture log;
  ASSERT_EQ(cam->SetChipResolution(handle, 10, 20, 100, 30), 0u);
  EXPECT_TRUE(model->journal().empty());
  EXPECT_EQ(kavtest::CountLines(log, "KAVRIN|KAVLIFU.CPP|SetChipResolution|the resolution seems like the last time"), 1u);

  ASSERT_EQ(cam->SetChipBinMode(handle, 2, 2), 0u);
  EXPECT_EQ(cam->SetChipResolution(handle, 0, 0, 1058, 51), KAVRIN_ERROR);  // 102 rows unbinned
  EXPECT_EQ(cam->SetChipResolution(handle, 1000, 0, 100, 10), KAVRIN_ERROR);  // 2200 columns
  EXPECT_EQ(cam->SetChipResolution(handle, 0, UINT32_MAX, 10, 2), KAVRIN_ERROR);  // no wrap
  EXPECT_TRUE(model->journal().empty());
  EXPECT_STRNE(GetKAVRINLastError(), "");
  ASSERT_EQ(cam->SetChipResolution(handle, 0, 10, 1058, 40), 0u);
  EXPECT_EQ(Blocks(), (std::vector<Block>{kavtest::Window({80, 20})}));
}

// Catches the second FPGA's version read from the first FPGA, or another index answered.
TEST_F(Lifu, BothFpgaVersions) {
  uint8_t v[4] = {};
  ASSERT_EQ(cam->GetFPGAVersion(handle, 0, v), 0u);
  EXPECT_EQ(std::vector<uint8_t>(v, v + 4), (std::vector<uint8_t>{1, 2, 3, 4}));
  ASSERT_EQ(cam->GetFPGAVersion(handle, 1, v), 0u);
  EXPECT_EQ(std::vector<uint8_t>(v, v + 4), (std::vector<uint8_t>{9, 8, 7, 6}));
  EXPECT_EQ(cam->GetFPGAVersion(handle, 2, v), KAVRIN_ERROR);
  EXPECT_EQ(std::vector<uint8_t>(v, v + 4), (std::vector<uint8_t>{0, 0, 0, 0}));
}

TEST_F(Lifu, MemoryLengthCapabilitiesAndRanges) {
  EXPECT_EQ(cam->GetChipMemoryLength(), 1329600u);
  EXPECT_EQ(cam->IsChipHasFunction(CAM_BIN2X2MODE), 0u);
  EXPECT_EQ(cam->IsChipHasFunction(CONTROL_USBTRAFFIC), KAVRIN_ERROR);
  EXPECT_EQ(cam->IsChipHasFunction(CONTROL_DDR), KAVRIN_ERROR);
  double lo = 0, hi = 0, step = 0;
  ASSERT_EQ(cam->GetControlMinMaxStepValue(CONTROL_GAIN, &lo, &hi, &step), 0u);
  EXPECT_EQ((std::vector<double>{lo, hi, step}), (std::vector<double>{0, 278, 1}));
  ASSERT_EQ(cam->GetControlMinMaxStepValue(CONTROL_SPEED, &lo, &hi, &step), 0u);
  EXPECT_EQ((std::vector<double>{lo, hi, step}), (std::vector<double>{2, 2, 1}));
  EXPECT_EQ(cam->GetControlMinMaxStepValue(CONTROL_WBR, &lo, &hi, &step), KAVRIN_ERROR);
}

TEST_F(Bulil, MemoryLengthCapabilitiesAndRanges) {
  EXPECT_EQ(cam->GetChipMemoryLength(), 507600u);
  EXPECT_EQ(cam->IsChipHasFunction(CAM_BIN2X2MODE), KAVRIN_ERROR);
  EXPECT_EQ(cam->IsChipHasFunction(CONTROL_DDR), 0u);
  EXPECT_EQ(cam->IsChipHasFunction(CONTROL_USBTRAFFIC), 0u);
  double lo = 0, hi = 0, step = 0;
  ASSERT_EQ(cam->GetControlMinMaxStepValue(CONTROL_OFFSET, &lo, &hi, &step), 0u);
  EXPECT_EQ((std::vector<double>{lo, hi, step}), (std::vector<double>{0, 2048, 1}));
  uint8_t v[4] = {};
  ASSERT_EQ(cam->GetFPGAVersion(handle, 1, v), 0u);
  EXPECT_EQ(std::vector<uint8_t>(v, v + 4), (std::vector<uint8_t>{9, 8, 7, 6}));
}

// Catches the DDR fill count read in single-frame mode or not in live mode.
TEST_F(Bulil, DdrQueries) {
  cam->camddr = 1;
  EXPECT_EQ(cam->GetDDR(handle), 1u);
  cam->streammode = 0;
  model->clear_journal();
  EXPECT_EQ(cam->GetDDRBufferValue(handle), 0.0);
  EXPECT_TRUE(model->journal().empty());
  cam->streammode = 1;
  cam->GetDDRBufferValue(handle);
  EXPECT_EQ(model->count_reads_ms().size(), 1u);
}

// Catches a re-alignment applied in another read mode.
TEST_F(Bulil, OtherReadModesLeaveTheFrameAsSent) {
  cam->InitRawRoiArray(0);
  for (uint32_t i = 0; i < 4 * 2056; ++i) cam->rawarray[i] = static_cast<uint8_t>(i * 3);
  const std::vector<uint8_t> sent(cam->rawarray.get(), cam->rawarray.get() + 4 * 2056);
  cam->PixelReAlignment(handle, cam->rawarray.get(), 1028, 4, 16, 1);
  EXPECT_EQ(std::vector<uint8_t>(cam->rawarray.get(), cam->rawarray.get() + 4 * 2056), sent);
  cam->PixelReAlignment(handle, cam->rawarray.get(), 1028, 4, 16, 0);
  EXPECT_NE(std::vector<uint8_t>(cam->rawarray.get(), cam->rawarray.get() + 4 * 2056), sent);
  EXPECT_EQ(std::vector<uint8_t>(cam->rowtrailer, cam->rowtrailer + 8),
            std::vector<uint8_t>(sent.begin() + 3 * 2056 + 2048, sent.begin() + 4 * 2056));
}

}  // namespace
