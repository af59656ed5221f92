// KAVGRIVLAZ on the simulated cooled CMOS camera's board: its gain block and white balance,
// the DDR switch of each stream mode's set-up, the single frame's start rows, the second FPGA
// register set, the debug dump, and no exposure thread.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "cameras/nivc/kavgrivlaz.h"
#include "core/kavdevice.h"
#include "kavrin.h"
#include "sim/usb3/nivc_model.h"
#include "support/logs.h"
#include "cameras/nivc/nivc_camera.h"
#include "support/usb3_camera.h"

namespace {

using Bytes = std::vector<uint8_t>;

using kavtest::Block;
using kavtest::GainBlock;

class LazClass : public kavtest::Usb3CameraTest<KAVGRIVLAZ, sim::NivcModel> {
 protected:
  void SetUp() override {
    pid = 0x0486;
    Usb3CameraTest::SetUp();
  }
  // The A2 block's first row.
  uint32_t StartRow() const {
    const Bytes b = model->blocks().back();
    return uint32_t{b[8]} << 8 | b[9];
  }
};

// Catches the family's digital base or balance scaling used for this camera, and the mode word
// not following the read mode.
TEST_F(LazClass, GainIsTwiceTheAnalogAndTheBalanceGoesAsItIs) {
  ASSERT_EQ(cam->SetChipGain(handle, 50), 0u);
  ASSERT_EQ(cam->SetReadMode(handle, 1), 0u);
  ASSERT_EQ(cam->SetChipWBRed(handle, 200), 0u);
  EXPECT_EQ(cam->SetReadMode(handle, 2), KAVRIN_ERROR);
  EXPECT_EQ(model->blocks(),
            (std::vector<Bytes>{GainBlock({100, 64, 0, 64, 0, 64, 0, 0}), GainBlock({100, 200, 0, 64, 0, 64, 0, 1})}));
}

// Catches the DDR left on in live mode (its default is off) or off in single-frame mode, and
// the work mode sent once.
TEST_F(LazClass, SetUpOfBothStreamModes) {
  for (uint8_t mode : {0, 1}) {
    SCOPED_TRACE(int(mode));
    model->clear_journal();
    ASSERT_EQ(cam->SetStreamMode(handle, mode), 0u);
    ASSERT_EQ(cam->InitChipRegs(handle), 0u);
    const std::vector<Bytes> blocks = model->blocks();
    ASSERT_GE(blocks.size(), 3u);
    EXPECT_EQ(blocks[0], Block({0xA0, uint8_t(mode == 0 ? 1 : 0)}));
    EXPECT_EQ(blocks[1], blocks[0]);
    EXPECT_EQ(blocks.back(), Block({0xA9, uint8_t(mode == 0 ? 0xFF : 0)}));
    // One pause of 200 ms after the work mode, then the settings (offset: the value itself).
    const std::vector<sim::Usb3Request> j = model->journal();
    EXPECT_EQ(j[2].at_us - j[1].at_us, 200000u);
    EXPECT_NE(std::find(blocks.begin(), blocks.end(), Block({0xA8, 0, 30})), blocks.end());
    EXPECT_EQ(cam->cambits, mode == 0 ? 16u : 8u);
    EXPECT_EQ(cam->specialdropbychip, 1);
  }
}

// Catches the single frame's start row without its offset (1, or 15 with the overscan
// removed), the minimum of 400 rows lost, and a region tested binned against the chip.
TEST_F(LazClass, StartRowsAndRegions) {
  ASSERT_EQ(cam->SetChipResolution(handle, 0, 100, 640, 10), 0u);
  EXPECT_EQ(StartRow(), 101u);
  EXPECT_EQ(cam->chipoutputsizey, 400u);
  cam->overScanRemove = 1;  // as the configuration's overscan key leaves it
  ASSERT_EQ(cam->SetChipResolution(handle, 0, 101, 640, 10), 0u);
  EXPECT_EQ(StartRow(), 115u);
  ASSERT_EQ(cam->SetChipBinMode(handle, 3, 3), 0u);
  model->clear_journal();
  EXPECT_EQ(cam->SetChipResolution(handle, 0, 0, 1288, 727), KAVRIN_ERROR);  // 2181 rows unbinned
  EXPECT_TRUE(model->journal().empty());
  ASSERT_EQ(cam->SetChipResolution(handle, 0, 0, 1288, 726), 0u);
  EXPECT_EQ(cam->SetChipBinMode(handle, 8, 8), 0u);
  EXPECT_EQ(cam->camxbin, 1u);
  EXPECT_EQ(cam->onlySizeY, 2180u);
}

// Catches the second register set written as the first, and another set taken.
TEST_F(LazClass, SecondRegisterSetAndSensorWrites) {
  EXPECT_EQ(cam->SetWriteFPGA(handle, 1, 12, 34), 0u);
  EXPECT_EQ(cam->SetWriteFPGA(handle, 0, 13, 35), 0u);
  EXPECT_EQ(cam->SetWriteFPGA(handle, 2, 14, 36), KAVRIN_ERROR);
  EXPECT_EQ(cam->SetWriteCMOS(handle, 0, 0x3012, 0x0456), 0u);
  EXPECT_EQ(model->fpga2(12), 34);
  EXPECT_EQ(model->fpga(13), 35);
  EXPECT_EQ(model->fpga(14), 0);
  const std::vector<sim::Usb3Request> j = model->journal();
  ASSERT_EQ(j.size(), 3u);
  EXPECT_EQ(j[2].setup.request, 0xB8);
  EXPECT_EQ(j[2].setup.value, 0x30);
  EXPECT_EQ(j[2].setup.index, 0x3012);
  EXPECT_EQ(j[2].data, Bytes{0x56});
}

// Catches the dump's fields read little-endian or from the wrong bytes.
TEST_F(LazClass, DebugDumpDecoded) {
  Bytes block(64, 0);
  block[4] = 0x01, block[5] = 0x02;                           // HMax 258
  block[10] = 0x03, block[11] = 0x04;                         // line period 772
  block[22] = 0, block[23] = 0x01, block[24] = 0, block[25] = 0x02;  // actual exposure 65538
  block[41] = 0, block[42] = 0, block[43] = 0x10, block[44] = 0;     // VMax 4096
  block[50] = 0x01, block[51] = 0, block[52] = 0x02;          // SHR0 65538
  model->reply(0xD3, block);
  kavtest::LogCapture log;
  cam->ShowFxDebug(handle);
  for (const char *line : {"KAVRIN|KAVGRIVLAZ.CPP|ShowFxDebug|HMax 258",
                           "KAVRIN|KAVGRIVLAZ.CPP|ShowFxDebug|line period high 3 low 4 (772)",
                           "KAVRIN|KAVGRIVLAZ.CPP|ShowFxDebug|actual exposure 65538",
                           "KAVRIN|KAVGRIVLAZ.CPP|ShowFxDebug|VMax 4096", "KAVRIN|KAVGRIVLAZ.CPP|ShowFxDebug|SHR0 65538"})
    EXPECT_TRUE(log.contains(line)) << line;
}

// Catches an exposure thread started for a camera without one.
TEST_F(LazClass, ExposureStartsNoThread) {
  cam->SetChipExposeTime(handle, 60000000);
  model->clear_journal();
  ASSERT_EQ(cam->BeginSingleExposure(handle), 0u);
  EXPECT_EQ(cydev[0].isExpThreadRunning, 0);
  EXPECT_FALSE(cam->exposurethread.joinable());
  EXPECT_EQ(model->blocks(), (std::vector<Bytes>{Block({0xA6})}));
}

}  // namespace
