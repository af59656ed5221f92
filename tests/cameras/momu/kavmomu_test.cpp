// KAVMOMU in front of its simulated camera: the set-up in both stream modes with the DDR
// clear and the hardware version, the gain, offset, depth and speed it sends, the plain
// camera's whole frame and the hardware window with its repeat, the SMA trigger, the burst
// writes and their answers, GPS, what the plain and Pro models offer and the Pro-only
// rolling shutter offset.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "cameras/momu/kavmomu.h"
#include "core/kavlog.h"
#include "kavrin.h"
#include "sim/usb3/momu_model.h"
#include "support/command_blocks.h"

namespace {

using kavtest::B;
using kavtest::Block;
using sim::Fpga;
using sim::Fpga2;

class PlainMomu : public KAVMOMU {
 public:
  PlainMomu() : KAVMOMU(false) {}
};
class ProMomu : public KAVMOMU {
 public:
  ProMomu() : KAVMOMU(true) {}
};

// The 16-byte gain block of the two stages, three times.
Block Stages(uint16_t g1, uint16_t g2) {
  Block b = kavtest::Gains({g1, g2, g1, g2, g1, g2});
  b.resize(16);
  return b;
}

class Momu : public kavtest::CommandCameraTest<PlainMomu, sim::MomuCameraModel> {
 protected:
  Momu() : CommandCameraTest(0x6061) {}
};
class MomuPro : public kavtest::CommandCameraTest<ProMomu, sim::MomuProCameraModel> {
 protected:
  MomuPro() : CommandCameraTest(0x6063) {}
};

// Catches a single-frame set-up without its second work mode, the pause after each, the DDR
// clear or the speed block; a live set-up that sends them; the depth or drop of the other
// stream mode; and a hardware version other than 1 taken as one.
TEST_F(Momu, SetUpInBothStreamModesAndTheVersion) {
  struct Case {
    uint8_t stream;
    uint8_t version_page;
    std::vector<Block> blocks;
    std::vector<sim::RegWrite> writes;
    uint32_t bits, speed, version;
    uint8_t drop;
  };
  for (const Case &c : {Case{0, 1, {B({0xA0, 1}), B({0xA0, 1}), B({0xA1, 0})}, {Fpga(1, 1), Fpga(1, 0)}, 16, 0, 1, 0},
                        Case{1, 2, {B({0xA0, 0})}, {}, 8, 1, 0, 1}}) {
    SCOPED_TRACE(int(c.stream));
    model->set_status_page(6, {c.version_page});
    model->clear_journal();
    cam->streammode = c.stream;
    ASSERT_EQ(cam->InitChipRegs(handle), 0u);
    EXPECT_EQ(Blocks(), c.blocks);
    EXPECT_EQ(model->writes(), c.writes);
    EXPECT_EQ((std::vector<uint32_t>{cam->cambits, cam->chipoutputbits, cam->usbspeed, cam->version,
                                     cam->chipoutputsizex, cam->chipoutputsizey}),
              (std::vector<uint32_t>{c.bits, c.bits, c.speed, c.version, 7936, 6134}));
    EXPECT_EQ(cam->specialdropbychip, c.drop);
    EXPECT_EQ(model->work_mode(), c.stream == 0 ? 1 : 0);
    // Each work mode block is followed by the FPGA's 200 ms to switch (the manual clock).
    std::vector<uint64_t> at;
    for (const sim::Usb3Request &r : model->journal())
      if (r.data.size() > 1 && r.data[0] == 0xA0) at.push_back(r.at_us);
    if (at.size() == 2) {
      EXPECT_GE(at[1] - at[0], 200000u);
    }
  }
}

// Catches the second stage not starting at 8, the knee anywhere but 31, a gain past the
// range running the second stage beyond its byte, the offset in one value only, a depth of
// 12 kept, a single-frame speed sent, and a traffic refused or sent.
TEST_F(Momu, GainOffsetDepthSpeedAndTraffic) {
  ExpectGainBlocks({{0, Stages(0, 8)},
                    {31, Stages(31, 8)},
                    {40, Stages(31, 17)},
                    {278, Stages(31, 255)},
                    {1000, Stages(31, 255)},
                    {-1, {}}});
  model->clear_journal();
  ASSERT_EQ(cam->SetChipOffset(handle, 17), 0u);
  EXPECT_EQ(Blocks(), std::vector<Block>{B({0xA8, 0, 17, 0, 17})});
  for (uint32_t bits : {12u, 16u, 8u}) {
    model->clear_journal();
    ASSERT_EQ(cam->SetChipBitsMode(handle, bits), 0u);
    EXPECT_EQ(Blocks(), std::vector<Block>{B({0xA7, uint8_t(bits == 16)})}) << bits;
    EXPECT_EQ(cam->cambits, bits == 16 ? 16u : 8u);
  }
  struct SpeedCase {
    uint8_t stream;
    std::vector<Block> sent;
    uint32_t kept;
  };
  for (const SpeedCase &c : {SpeedCase{0, {}, 1}, SpeedCase{1, {B({0xA1, 2})}, 2}}) {
    cam->streammode = c.stream;
    model->clear_journal();
    ASSERT_EQ(cam->SetChipSpeed(handle, 2), 0u);
    EXPECT_EQ(Blocks(), c.sent);
    EXPECT_EQ(cam->usbspeed, c.kept);
  }
  model->clear_journal();
  EXPECT_EQ(cam->SetChipUSBTraffic(handle, 40), 0u);
  EXPECT_TRUE(model->journal().empty());
}

// Catches a window sent by a plain camera of the first hardware version (or none by a later
// one), its rows cut on the host from the wrong start, a repeated region sent again, one at
// another binning taken as the same, and a binned region past the sensor taken.
TEST_F(Momu, WholeFrameOrHardwareWindowAndTheRepeat) {
  struct Case {
    uint8_t version;
    std::vector<Block> window;
    uint32_t rows, roi_y;
  };
  for (const Case &c : {Case{0, {}, 6134, 100}, Case{1, {kavtest::Window({200, 100})}, 200, 0}}) {
    SCOPED_TRACE(int(c.version));
    model->set_status_page(6, {c.version});
    cam->streammode = 0;
    ASSERT_EQ(cam->InitChipRegs(handle), 0u);
    model->clear_journal();
    cam->isresolutionupdate = 0;
    ASSERT_EQ(cam->SetChipResolution(handle, 64, 100, 512, 200), 0u);
    EXPECT_EQ(Blocks(), c.window);
    EXPECT_EQ((std::vector<uint32_t>{cam->roixstart, cam->roiystart, cam->roixsize, cam->roiysize,
                                     cam->chipoutputsizex, cam->chipoutputsizey}),
              (std::vector<uint32_t>{64, c.roi_y, 512, 200, 7936, c.rows}));
    EXPECT_EQ(cam->isresolutionupdate, 1);
    model->clear_journal();
    cam->isresolutionupdate = 0;
    ASSERT_EQ(cam->SetChipResolution(handle, 64, 100, 512, 200), 0u);
    EXPECT_TRUE(Blocks().empty());
    EXPECT_EQ(cam->isresolutionupdate, 0);
  }
  ASSERT_EQ(cam->SetChipBinMode(handle, 2, 2), 0u);
  model->clear_journal();
  ASSERT_EQ(cam->SetChipResolution(handle, 32, 50, 256, 100), 0u);
  EXPECT_EQ(Blocks(), std::vector<Block>{kavtest::Window({200, 100})});
  // 3969 binned columns are 7938 on the sensor: refused, nothing sent.
  model->clear_journal();
  EXPECT_EQ(cam->SetChipResolution(handle, 0, 0, 3969, 100), KAVRIN_ERROR);
  EXPECT_EQ(cam->SetChipResolution(handle, 0, 3000, 100, 68), KAVRIN_ERROR);
  EXPECT_TRUE(model->journal().empty());
}

// Catches the Pro window left out, or taken from the region's binned rows, and the region not
// starting at the window's first row.
TEST_F(MomuPro, HardwareWindowWithoutAVersion) {
  cam->streammode = 0;
  ASSERT_EQ(cam->InitChipRegs(handle), 0u);
  model->clear_journal();
  ASSERT_EQ(cam->SetChipResolution(handle, 0, 100, 7936, 200), 0u);
  EXPECT_EQ(Blocks(), std::vector<Block>{kavtest::Window({200, 100})});
  EXPECT_EQ((std::vector<uint32_t>{cam->roiystart, cam->chipoutputsizey, cam->version}),
            (std::vector<uint32_t>{0, 200, 0}));
  EXPECT_EQ(model->frame_rows(), 200u);
  EXPECT_EQ(model->first_row(), 100u);
}

// Catches the Pro's second trigger byte on the plain camera (or missing on the Pro), a
// trigger mode past the one without its last error, and an interface past it with one.
TEST_F(Momu, SmaTrigger) {
  ASSERT_EQ(cam->SetTrigerFunction(handle, true), 0u);
  ASSERT_EQ(cam->SetTrigerFunction(handle, false), 0u);
  EXPECT_EQ(Blocks(), (std::vector<Block>{B({0xAC, 1}), B({0xAC, 0})}));
  char name[16] = {};
  ASSERT_EQ(cam->GetTrigerInterfaceName(handle, 0, name), 0u);
  EXPECT_STREQ(name, "SMA Mode");
  LogLastError("TEST", "SmaTrigger", "none");
  EXPECT_EQ(cam->GetTrigerInterfaceName(handle, 1, name), KAVRIN_ERROR);
  EXPECT_STREQ(name, "NON-EXIST");
  EXPECT_STREQ(GetKAVRINLastError(), "none");
  EXPECT_EQ(cam->GetTrigerModeName(handle, 1, name), KAVRIN_ERROR);
  EXPECT_STREQ(name, "NON-EXIST");
  EXPECT_STREQ(GetKAVRINLastError(), "invalid index,triger mode not exist");
  LogLastError("TEST", "SmaTrigger", "none");
  EXPECT_EQ(cam->SetTrigerMode(handle, 1), KAVRIN_ERROR);
  EXPECT_STREQ(GetKAVRINLastError(), "invalid index,triger mode not exist");
}

TEST_F(MomuPro, SmaTriggerSetsTheSecondByte) {
  ASSERT_EQ(cam->SetTrigerFunction(handle, true), 0u);
  EXPECT_EQ(Blocks(), std::vector<Block>{B({0xAC, 1, 1})});
  EXPECT_EQ(cam->ExternalTriggerMode, 1);
}

// Catches a burst register written to the wrong set, the end's bytes swapped, the idle hold
// resetting the frame counter, the drop after a change left on in burst mode, a burst setter
// answering success, and the patch number answering an error.
TEST_F(Momu, BurstWritesAndTheirAnswers) {
  EXPECT_EQ(cam->EnableBurstMode(handle, true), KAVRIN_ERROR);
  EXPECT_EQ(cam->specialdropbychip, 0);
  EXPECT_EQ(cam->BurstModeStart(handle, 0x10005), KAVRIN_ERROR);
  EXPECT_EQ(cam->BurstModeEnd(handle, 0x51234), KAVRIN_ERROR);
  EXPECT_EQ(cam->SetBurstIDLE(handle), KAVRIN_ERROR);
  EXPECT_EQ(cam->ReleaseBurstIDLE(handle), KAVRIN_ERROR);
  EXPECT_EQ(cam->EnableBurstCountFun(handle, true), KAVRIN_ERROR);
  EXPECT_EQ(cam->burstcountfun, 1);
  EXPECT_EQ(cam->ResetFrameCounter(handle), KAVRIN_ERROR);
  EXPECT_EQ(cam->SetBurstModePatchNumber(handle, 0x01020304), 0u);
  EXPECT_EQ(cam->EnableBurstMode(handle, false), KAVRIN_ERROR);
  EXPECT_EQ(cam->specialdropbychip, 1);
  EXPECT_EQ(model->writes(),
            (std::vector<sim::RegWrite>{Fpga2(130, 1), Fpga2(131, 5), Fpga2(132, 0x12), Fpga2(133, 0x34), Fpga2(8, 0),
                                        Fpga2(8, 1), Fpga(141, 1), Fpga(35, 0), Fpga(35, 1), Fpga(41, 1), Fpga(42, 2),
                                        Fpga(43, 3), Fpga(44, 4), Fpga2(130, 0)}));
  model->clear_journal();
  ASSERT_EQ(cam->SetGPSOn(handle, 1), 0u);
  EXPECT_EQ(model->writes(), (std::vector<sim::RegWrite>{Fpga(142, 1), Fpga(39, 1), Fpga(56, 1), Fpga(35, 1)}));
  EXPECT_EQ(cam->gpson, 1);
  model->clear_journal();
  EXPECT_EQ(cam->SetWriteFPGA(handle, 0, 78, 6), 0u);
  EXPECT_EQ(cam->SetWriteFPGA(handle, 1, 79, 7), KAVRIN_ERROR);
  EXPECT_EQ(cam->SetWriteCMOS(handle, 0, 1, 2), KAVRIN_ERROR);
  EXPECT_EQ(model->writes(), (std::vector<sim::RegWrite>{Fpga(78, 6)}));
  uint8_t v[4] = {};
  ASSERT_EQ(cam->GetFPGAVersion(handle, 1, v), 0u);
  EXPECT_EQ(std::vector<uint8_t>(v, v + 4), (std::vector<uint8_t>{5, 6, 7, 8}));
  EXPECT_EQ(cam->GetFPGAVersion(handle, 2, v), KAVRIN_ERROR);
}

// Catches the filter wheel port or GPS offered by the plain camera (or not by the Pro), the
// Pro's exposure step on the plain camera, and a trigger mode without its range.
TEST_F(Momu, WhatThePlainAndProCamerasOffer) {
  ProMomu pro;
  EXPECT_EQ(cam->IsChipHasFunction(CAM_GPS), KAVRIN_ERROR);
  EXPECT_EQ(cam->IsChipHasFunction(CONTROL_CFWPORT), KAVRIN_ERROR);
  EXPECT_EQ(pro.IsChipHasFunction(CAM_GPS), 0u);
  EXPECT_EQ(pro.IsChipHasFunction(CONTROL_CFWPORT), 0u);
  EXPECT_EQ(cam->IsChipHasFunction(CONTROL_SensorChamberCycle_PUMP), 0u);
  EXPECT_EQ(cam->IsChipHasFunction(CONTROL_USBTRAFFIC), KAVRIN_ERROR);
  double min = 0, max = 0, step = 0;
  ASSERT_EQ(cam->GetControlMinMaxStepValue(CONTROL_EXPOSURE, &min, &max, &step), 0u);
  EXPECT_EQ((std::vector<double>{min, max, step}), (std::vector<double>{1, 3600000000.0, 1}));
  ASSERT_EQ(pro.GetControlMinMaxStepValue(CONTROL_EXPOSURE, &min, &max, &step), 0u);
  EXPECT_EQ((std::vector<double>{min, max, step}), (std::vector<double>{1, 3600000000.0, 2}));
  ASSERT_EQ(pro.GetControlMinMaxStepValue(CAM_TRIGER_MODE, &min, &max, &step), 0u);
  EXPECT_EQ((std::vector<double>{min, max, step}), (std::vector<double>{0, 2, 1}));
  ASSERT_EQ(pro.GetControlMinMaxStepValue(CONTROL_GAIN, &min, &max, &step), 0u);
  EXPECT_EQ(max, 278);
}

// Catches the offset answered by the plain camera, rows not taken in pairs, the binning left
// out, the row period read from the wrong bytes, a row past the sensor answered, and an
// offset answered from a timing block that was not read.
TEST_F(MomuPro, RollingShutterOffsetOfThePro) {
  model->set_status_page(14, {0, 0, 0, 0, 0, 0, 0x4E, 0x20});  // row period 20000
  struct Case {
    uint32_t bin, row;
    double want;
  };
  for (const Case c : {Case{1, 1, 0.0}, Case{1, 101, 2000.0}, Case{2, 101, 4040.0}}) {
    SCOPED_TRACE(::testing::Message() << "bin " << c.bin << " row " << c.row);
    ASSERT_EQ(cam->SetChipBinMode(handle, c.bin, c.bin), 0u);
    double offset = -1;
    ASSERT_EQ(cam->GetRollingShutterEndOffset(handle, c.row, &offset), 0u);
    EXPECT_DOUBLE_EQ(offset, c.want);
  }
  double offset = -1;
  EXPECT_EQ(cam->GetRollingShutterEndOffset(handle, 6134, &offset), KAVRIN_ERROR);
  EXPECT_EQ(offset, -1);
  // A timing block that cannot be read gives no offset (not one from a period of 0).
  model->answer({0xC0, 0xD5, -1, 14}, sim::Answer::fail(LIBUSB_ERROR_PIPE));
  EXPECT_EQ(cam->GetRollingShutterEndOffset(handle, 101, &offset), KAVRIN_ERROR);
  EXPECT_EQ(offset, -1);
}

TEST_F(Momu, RollingShutterOffsetRefusedOnThePlainCamera) {
  double offset = -1;
  EXPECT_EQ(cam->GetRollingShutterEndOffset(handle, 1, &offset), KAVRIN_ERROR);
  EXPECT_STREQ(GetKAVRINLastError(), "only pro camera support this function");
  EXPECT_EQ(offset, -1);
  EXPECT_TRUE(model->journal().empty());
}

// Catches a chamber sensor read that was not found, and the pump's value not sent.
TEST_F(Momu, ChamberSensorsAndPump) {
  model->set_status_page(2, {0});
  model->set_status_page(7, {1});
  model->set_status_page(8, {0x03, 0xE8});
  ASSERT_EQ(cam->InitChipRegs(handle), 0u);
  double humidity = 1, pressure = 0;
  EXPECT_EQ(cam->GetChipHumidity(handle, &humidity), KAVRIN_ERROR);
  EXPECT_EQ(humidity, 0.0);
  EXPECT_EQ(cam->GetChipPressure(handle, &pressure), 0u);
  EXPECT_EQ(pressure, 100.0);
  model->clear_journal();
  EXPECT_EQ(cam->SetChamberCyclePump(handle, 3), 0u);
  EXPECT_EQ(Blocks(), std::vector<Block>{B({0xAE, 3})});
}

}  // namespace
