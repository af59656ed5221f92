// KAVLIFU and KAVBULIL on their simulated cameras: the gain, offset, traffic and exposure
// blocks, the speed by stream mode, the depth, the set-up of both stream modes, the region
// and its refusals, both FPGAs' versions, the memory length and the capabilities; the
// numbers of the DDR-polling reader (fill targets and pauses, the count read again among the
// packets, the head marker that clears the frame area), on the manual clock.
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

// ---- The DDR-polling reader ----

// Catches the target's margin or floor changed (or its comparison made inclusive), the pause
// of the fill wait other than 100 ms, and the slow pause or its 2000-count threshold moved.
TEST_F(Lifu, PollTargetsAndPauses) {
  kavtest::ExpectPollTargets(*cam, handle, *model, kavlifu::kPollRow,
                             {
                                 {2116, 100, 2, 206, 96, 100},  // the whole output
                                 {444, 256, 2, 111, 1, 100},
                                 {352, 320, 2, 110, 10, 100},   // up to 110 counts: the floor
                                 {2116, 10, 2, 20, 10, 100},
                                 {3376, 640, 2, 2110, 2000, 100},
                                 {2111, 1024, 2, 2111, 2001, 300},
                             });
}

// A single frame of the whole output read through the class out of a memory the test lays
// out: `lead` bytes whose last four are the head marker, then `frame`, then `tail` bytes of
// filler (the camera writes 32 KiB behind a frame).
class LifuReader : public Lifu {
 protected:
  void SetUp() override {
    Lifu::SetUp();
    cam->streammode = 0;
    cam->InitRawRoiArray(0);
    ASSERT_EQ(cam->InitChipRegs(handle), 0u);
    ASSERT_EQ(cam->SetChipResolution(handle, 0, 0, 2116, 100), 0u);
  }
  uint32_t Read(size_t lead, const std::vector<uint8_t> &frame, size_t tail) {
    EXPECT_EQ(cam->BeginSingleExposure(handle), 0u);
    model->set_memory(sim::Usb3DdrCameraModel::Layout(lead, frame));  // over the exposure's
    model->set_surplus(tail);
    sim::bus().clear_log();
    kavtest::Image img;
    return img.Read(*cam, handle, true, kFrame);
  }
  static constexpr size_t kFrame = 2116 * 100 * 2;
  static std::vector<uint8_t> Pixels(size_t n) { return std::vector<uint8_t>(n, 0x11); }
};

// Catches the count read again on another pass than every hundredth of the 16 KiB loop (read
// before the 100th packet: 99 before it).
TEST_F(LifuReader, TheCountIsReadAgainBeforeTheHundredthPacket) {
  // 80 packets ahead of the frame (stored, then dropped at the marker's): 108 packets.
  ASSERT_EQ(Read(81 * 16384, Pixels(kFrame), 32768), 0u) << GetKAVRINLastError();
  const std::vector<size_t> at = kavtest::PacketsBeforeCountReads(id);
  ASSERT_FALSE(at.empty());
  EXPECT_EQ(at[0], 99u);
}

// Catches the frame area cleared at a head marker that ends after byte 819199, or left as it
// was at one that ends there: a frame the camera sent short shows the area in the raw buffer
// behind what arrived.
TEST_F(LifuReader, AHeadUpToByte819199ClearsTheFrameArea) {
  constexpr size_t kShort = kFrame - 100000;
  for (const size_t packets : {50, 51}) {  // the marker ends at byte 819199, then 835583
    SCOPED_TRACE(packets);
    EXPECT_EQ(Read(packets * 16384, Pixels(kShort), 0), KAVRIN_ERROR);
    const std::vector<uint8_t> rest(cam->rawarray.get() + kShort, cam->rawarray.get() + kFrame);
    EXPECT_EQ(rest, std::vector<uint8_t>(kFrame - kShort, packets == 50 ? 0 : 0x5A));
  }
}

}  // namespace
