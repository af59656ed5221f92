// KAVKUPRO in front of its simulated camera: the set-up of both read modes in both stream
// modes, the settings it refuses or maps (traffic, DDR switch, depths), the gain blocks of
// both modes, the whole-frame region and its repeat, burst mode on the second FPGA, GPS,
// the sensors and the rolling shutter's offsets.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "cameras/kupro/kavkupro.h"
#include "kavrin.h"
#include "sim/usb3/kupro_model.h"
#include "support/command_blocks.h"

namespace {

using kavtest::B;
using kavtest::Block;
using sim::Fpga;
using sim::Fpga2;

// The 16-byte gain block of six values.
Block Gains6(std::vector<uint16_t> v) {
  Block b = kavtest::Gains(v);
  b.resize(16);
  return b;
}

class Kupro : public kavtest::CommandCameraTest<KAVKUPRO, sim::KuproCameraModel> {
 protected:
  Kupro() : CommandCameraTest(0x4203) {}
};

// Catches a work mode byte of the other read or stream mode, a set-up depth, speed or
// geometry of the other mode, the DDR left off for single frames, a traffic block sent
// although the camera has no such control, and the sensors not probed.
TEST_F(Kupro, SetUpOfBothReadModesAndStreamModes) {
  struct Case {
    uint32_t mode;
    uint8_t stream;
    uint8_t work;
    uint32_t bits, width;
    Block gain;
    uint8_t ddr;
  };
  const Block hdr_gain = Gains6({2, 16, 2}), std_gain = Gains6({1, 8, 0, 8, 0, 8});
  for (const Case &c : {Case{0, 0, 3, 16, 4096, hdr_gain, 1}, Case{0, 1, 2, 8, 4096, hdr_gain, 0},
                        Case{1, 0, 1, 16, 2048, std_gain, 1}, Case{1, 1, 0, 8, 2048, std_gain, 0}}) {
    SCOPED_TRACE(::testing::Message() << "mode " << c.mode << " stream " << int(c.stream));
    ASSERT_EQ(cam->SetReadMode(handle, c.mode), 0u);
    cam->streammode = c.stream;
    model->set_status_page(2, {1});
    model->set_status_page(7, {0});
    model->clear_journal();
    ASSERT_EQ(cam->InitChipRegs(handle), 0u);
    EXPECT_EQ(model->writes(), (std::vector<sim::RegWrite>{Fpga(39, 2)}));
    EXPECT_EQ(Blocks(), (std::vector<Block>{B({0xA0, c.work}), B({0xA1, 0}), B({0xA7, uint8_t(c.bits == 16)}),
                                            c.gain, B({0xA8, 0, 22}), B({0xA9, c.ddr})}));
    EXPECT_EQ((std::vector<uint32_t>{cam->cambits, cam->chipoutputbits, cam->ccdimagew, cam->ccdimageh,
                                     cam->chipoutputsizex, cam->chipoutputsizey, cam->onlySizeX}),
              (std::vector<uint32_t>{c.bits, c.bits, c.width, 2048, c.width, 2048, c.width}));
    EXPECT_EQ(cam->usbspeed, 0u);
    EXPECT_EQ(model->work_mode(), c.stream == 0 ? 1 : 0);
    EXPECT_EQ(model->frame_width(), c.width);
    double humidity = 0, pressure = 1;
    EXPECT_EQ(cam->GetChipHumidity(handle, &humidity), 0u);
    EXPECT_EQ(cam->GetChipPressure(handle, &pressure), KAVRIN_ERROR);
    EXPECT_EQ(pressure, 0.0);
  }
}

// Catches a traffic stored or sent, a DDR switched on by any value but 1, a depth of 12 kept
// or refused, and a single-frame speed sent as asked.
TEST_F(Kupro, TrafficDdrDepthAndSpeed) {
  EXPECT_EQ(cam->SetChipUSBTraffic(handle, 40), KAVRIN_ERROR);
  EXPECT_TRUE(Blocks().empty());
  struct DdrCase {
    double value;
    uint8_t on;
  };
  for (const DdrCase c : {DdrCase{2.0, 0}, DdrCase{1.0, 1}, DdrCase{0.0, 0}}) {
    model->clear_journal();
    cam->SetDDR(handle, c.value);
    EXPECT_EQ(Blocks(), std::vector<Block>{B({0xA9, c.on})}) << c.value;
  }
  for (uint32_t bits : {12u, 16u, 8u}) {
    model->clear_journal();
    ASSERT_EQ(cam->SetChipBitsMode(handle, bits), 0u);
    const bool sixteen = bits == 16;
    EXPECT_EQ(Blocks(), std::vector<Block>{B({0xA7, uint8_t(sixteen)})}) << bits;
    EXPECT_EQ(cam->cambits, sixteen ? 16u : 8u);
  }
  for (uint8_t stream : {0, 1}) {
    cam->streammode = stream;
    model->clear_journal();
    ASSERT_EQ(cam->SetChipSpeed(handle, 1), 0u);
    EXPECT_EQ(Blocks(), std::vector<Block>{B({0xA1, stream})});
    EXPECT_EQ(cam->usbspeed, stream);
  }
}

// Catches the special gains of HDR mode, its knee and top, STD's pair around 8, and a gain
// block of the other read mode.
TEST_F(Kupro, GainBlocksOfBothModes) {
  ASSERT_EQ(cam->SetReadMode(handle, 0), 0u);
  ExpectGainBlocks({{0, Gains6({1, 16, 2})},
                    {1, Gains6({2, 16, 2})},
                    {0.5, Gains6({2, 16, 1})},
                    {6.9, Gains6({2, 16, 7})},
                    {7, Gains6({2, 17, 7})},
                    {250, Gains6({2, 255, 7})},
                    {-3, {}}});
  ASSERT_EQ(cam->SetReadMode(handle, 1), 0u);
  ExpectGainBlocks({{8, Gains6({8, 8, 0, 8, 0, 8})}, {9, Gains6({8, 9, 0, 9, 0, 9})}});
}

// Catches a window sent to the camera, a crop of the binned values, a region beyond the
// frame taken, a repeated region applied (and flagged) again, and one at another binning
// taken as the same.
TEST_F(Kupro, WholeFrameRegionAndItsRepeat) {
  model->set_status_page(2, {0});
  cam->streammode = 0;
  ASSERT_EQ(cam->InitChipRegs(handle), 0u);
  model->clear_journal();
  cam->isresolutionupdate = 0;
  ASSERT_EQ(cam->SetChipResolution(handle, 0, 0, 2048, 2048), 0u);
  EXPECT_TRUE(model->journal().empty());
  EXPECT_EQ((std::vector<uint32_t>{cam->roixstart, cam->roiystart, cam->roixsize, cam->roiysize, cam->chipoutputsizex,
                                   cam->chipoutputsizey}),
            (std::vector<uint32_t>{0, 0, 2048, 2048, 4096, 2048}));
  EXPECT_EQ(cam->isresolutionupdate, 1);
  cam->isresolutionupdate = 0;
  ASSERT_EQ(cam->SetChipResolution(handle, 0, 0, 2048, 2048), 0u);
  EXPECT_EQ(cam->isresolutionupdate, 0);
  ASSERT_EQ(cam->SetChipBinMode(handle, 2, 2), 0u);
  EXPECT_EQ((std::vector<uint32_t>{cam->onlySizeX, cam->onlySizeY}), (std::vector<uint32_t>{2048, 1024}));
  cam->isresolutionupdate = 0;
  ASSERT_EQ(cam->SetChipResolution(handle, 0, 0, 1024, 1024), 0u);
  EXPECT_EQ(cam->isresolutionupdate, 1);
  ASSERT_EQ(cam->SetChipResolution(handle, 0, 0, 2048, 1024), 0u);
  EXPECT_EQ((std::vector<uint32_t>{cam->roixsize, cam->roiysize}), (std::vector<uint32_t>{4096, 2048}));
  EXPECT_EQ(cam->SetChipResolution(handle, 1, 0, 2048, 1024), KAVRIN_ERROR);  // 4098 columns unbinned
  EXPECT_EQ(cam->SetChipResolution(handle, 0, 0, 2048, 2048), KAVRIN_ERROR);  // 4096 rows unbinned
  ASSERT_EQ(cam->SetChipBinMode(handle, 3, 3), 0u);
  EXPECT_EQ((std::vector<uint32_t>{cam->camxbin, cam->camybin}), (std::vector<uint32_t>{1, 1}));
  EXPECT_TRUE(model->journal().empty());
}

// Catches burst registers written to the main set, the end's bytes swapped, the idle hold
// without the frame counter reset, a drop after a change left on in burst mode, and GPS
// stamping's registers or order.
TEST_F(Kupro, BurstOnTheSecondFpgaAndGps) {
  ASSERT_EQ(cam->EnableBurstMode(handle, true), 0u);
  EXPECT_EQ(cam->specialdropbychip, 0);
  ASSERT_EQ(cam->BurstModeStart(handle, 0x10005), 0u);
  ASSERT_EQ(cam->BurstModeEnd(handle, 0x51234), 0u);
  ASSERT_EQ(cam->SetBurstIDLE(handle), 0u);
  ASSERT_EQ(cam->ReleaseBurstIDLE(handle), 0u);
  ASSERT_EQ(cam->EnableBurstCountFun(handle, true), 0u);
  ASSERT_EQ(cam->SetBurstModePatchNumber(handle, 0x01020304), 0u);
  ASSERT_EQ(cam->EnableBurstMode(handle, false), 0u);
  EXPECT_EQ(cam->specialdropbychip, 1);
  EXPECT_EQ(model->writes(),
            (std::vector<sim::RegWrite>{Fpga2(130, 1), Fpga2(131, 5), Fpga2(132, 0x12), Fpga2(133, 0x34), Fpga2(8, 0),
                                        Fpga(35, 0), Fpga(35, 1), Fpga2(8, 1), Fpga(141, 1), Fpga(41, 1), Fpga(42, 2),
                                        Fpga(43, 3), Fpga(44, 4), Fpga2(130, 0)}));
  model->clear_journal();
  ASSERT_EQ(cam->SetGPSOn(handle, 1), 0u);
  ASSERT_EQ(cam->SetGPSOn(handle, 2), 0u);
  EXPECT_EQ(model->writes(), (std::vector<sim::RegWrite>{Fpga(142, 1), Fpga(39, 1), Fpga(56, 1), Fpga(35, 1),
                                                         Fpga(142, 0), Fpga(39, 1), Fpga(56, 0), Fpga(35, 0)}));
  EXPECT_EQ(cam->gpson, 0);
  model->clear_journal();
  ASSERT_EQ(cam->SetWriteFPGA(handle, 1, 77, 5), 0u);
  ASSERT_EQ(cam->SetWriteFPGA(handle, 0, 78, 6), 0u);
  EXPECT_EQ(cam->SetWriteFPGA(handle, 2, 79, 7), KAVRIN_ERROR);
  EXPECT_EQ(cam->SetWriteCMOS(handle, 0, 1, 2), KAVRIN_ERROR);
  EXPECT_EQ(model->writes(), (std::vector<sim::RegWrite>{Fpga2(77, 5), Fpga(78, 6)}));
  uint8_t v[4] = {};
  ASSERT_EQ(cam->GetFPGAVersion(handle, 1, v), 0u);
  EXPECT_EQ(std::vector<uint8_t>(v, v + 4), (std::vector<uint8_t>{5, 6, 7, 8}));
}

// Catches STD rows taken in pairs (or HDR rows one by one), the binning left out, the row
// period read from the wrong bytes, and a row past the sensor answered.
TEST_F(Kupro, RollingShutterOffsets) {
  model->set_status_page(14, {0, 0, 0, 0, 0, 0, 0x4E, 0x20});  // row period 20000
  cam->streammode = 0;
  struct Case {
    uint32_t mode, bin, row;
    double want;
  };
  for (const Case c : {Case{1, 1, 101, 2020.0}, Case{0, 1, 101, 2000.0}, Case{1, 2, 101, 4040.0},
                       Case{0, 2, 101, 4040.0}}) {
    SCOPED_TRACE(::testing::Message() << "mode " << c.mode << " bin " << c.bin);
    ASSERT_EQ(cam->SetReadMode(handle, c.mode), 0u);
    ASSERT_EQ(cam->InitChipRegs(handle), 0u);
    ASSERT_EQ(cam->SetChipBinMode(handle, c.bin, c.bin), 0u);
    double offset = 0;
    ASSERT_EQ(cam->GetRollingShutterEndOffset(handle, c.row, &offset), 0u);
    EXPECT_DOUBLE_EQ(offset, c.want);
  }
  double offset = -1;
  EXPECT_EQ(cam->GetRollingShutterEndOffset(handle, 2048, &offset), KAVRIN_ERROR);
  EXPECT_EQ(offset, -1);
}

}  // namespace
