// KAVBOS on its simulated camera, through the class: set-up in both stream modes, regions
// with the margins and their repeat, binning, depth, gains across the analog top, the
// trigger, the LED markers of an exposure (logged only: KAVBOS keeps the all-camera marker
// operations) and the GPS switch.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "cameras/bos/kavbos.h"
#include "kavrin.h"
#include "sim/usb3/bos_model.h"
#include "support/command_blocks.h"
#include "support/logs.h"

namespace {

using kavtest::B;
using kavtest::Block;
using sim::Fpga;

// The six-value gain block.
Block Gain6(std::vector<uint16_t> v) {
  Block b(16, 0);
  b[0] = 0xA4;
  for (size_t i = 0; i < v.size(); ++i) {
    b[1 + 2 * i] = static_cast<uint8_t>(v[i] >> 8);
    b[2 + 2 * i] = static_cast<uint8_t>(v[i]);
  }
  return b;
}

class Bos : public kavtest::CommandCameraTest<KAVBOS, sim::BosCameraModel> {
 protected:
  Bos() : CommandCameraTest(0xC551) {}
  // Set-up in `mode` with a region that fits both modes' images.
  void Init(uint8_t mode) {
    cam->streammode = mode;
    ASSERT_EQ(cam->SetChipResolution(handle, 0, 0, 2400, 2000), 0u);
    ASSERT_EQ(cam->InitChipRegs(handle), 0u);
    model->clear_journal();
  }
  std::vector<uint32_t> Window() const {
    return {cam->chipoutputsizex, cam->chipoutputsizey, cam->roixstart, cam->roiystart, cam->roixsize, cam->roiysize};
  }
};

// Catches the wrong work mode, depth or image size for a stream mode, a speed other than 0
// on the wire for single frames, the set-up's region not taken, and, in live mode, a first
// set-up with the whole output as the region that goes on past its refusal (the depth sent)
// or a set-up that fails once a region that fits was set.
TEST_F(Bos, SetUpInBothStreamModes) {
  cam->streammode = 0;
  ASSERT_EQ(cam->InitChipRegs(handle), 0u);
  EXPECT_EQ(Blocks(), (std::vector<Block>{B({0xA0, 1}), B({0xA1, 0}), B({0xA7, 1})}));
  EXPECT_EQ((std::vector<uint32_t>{cam->usbspeed, cam->cambits, cam->chipoutputbits, cam->ccdimagew, cam->ccdimageh}),
            (std::vector<uint32_t>{0, 16, 16, 2496, 2080}));
  EXPECT_EQ(Window(), (std::vector<uint32_t>{2496, 2080, 0, 0, 2496, 2080}));

  model->clear_journal();
  cam->streammode = 1;
  EXPECT_EQ(cam->InitChipRegs(handle), KAVRIN_ERROR);  // 2496 columns on an image of 2460
  EXPECT_EQ(Blocks(), (std::vector<Block>{B({0xA0, 0}), B({0xA1, 0})}));
  EXPECT_EQ((std::vector<uint32_t>{cam->ccdimagew, cam->ccdimageh}), (std::vector<uint32_t>{2460, 2070}));

  ASSERT_EQ(cam->SetChipResolution(handle, 0, 0, 2460, 2070), 0u);
  model->clear_journal();
  ASSERT_EQ(cam->InitChipRegs(handle), 0u);
  EXPECT_EQ(Blocks(), (std::vector<Block>{B({0xA0, 0}), B({0xA1, 0}), kavtest::Window({2080, 0}), B({0xA7, 0})}));
  EXPECT_EQ((std::vector<uint32_t>{cam->usbspeed, cam->cambits, cam->chipoutputbits}),
            (std::vector<uint32_t>{0, 8, 8}));
}

// Catches a live region without the margins (columns from the left margin, the rows above
// added to the window), a single-frame region given margins it must not have, a live repeat
// that sends no row window, a repeat that changes the bookkeeping, and a binned region whose
// window on the sensor is not the unbinned one.
TEST_F(Bos, RegionsWithTheMarginsAndTheirRepeat) {
  Init(1);
  ASSERT_EQ(cam->SetChipResolution(handle, 100, 50, 640, 480), 0u);
  EXPECT_EQ(Blocks(), std::vector<Block>{kavtest::Window({490, 50})});
  EXPECT_EQ(Window(), (std::vector<uint32_t>{2496, 490, 108, 10, 640, 480}));
  EXPECT_EQ(cam->psize, 2496u * 490);

  cam->isresolutionupdate = 0;
  cam->psize = 7;
  model->clear_journal();
  ASSERT_EQ(cam->SetChipResolution(handle, 100, 50, 640, 480), 0u);
  EXPECT_EQ(Blocks(), std::vector<Block>{kavtest::Window({490, 50})});
  EXPECT_EQ((std::vector<uint32_t>{cam->isresolutionupdate, cam->psize}), (std::vector<uint32_t>{0, 7}));

  // The same request at 2 x 2 is another window on the sensor: no repeat.
  ASSERT_EQ(cam->SetChipBinMode(handle, 2, 2), 0u);
  model->clear_journal();
  ASSERT_EQ(cam->SetChipResolution(handle, 100, 50, 640, 480), 0u);
  EXPECT_EQ(Blocks(), std::vector<Block>{kavtest::Window({970, 100})});
  EXPECT_EQ(Window(), (std::vector<uint32_t>{2496, 970, 208, 10, 1280, 960}));
  EXPECT_EQ(cam->isresolutionupdate, 1);

  ASSERT_EQ(cam->SetChipBinMode(handle, 1, 1), 0u);
  Init(0);
  ASSERT_EQ(cam->SetChipResolution(handle, 100, 50, 640, 480), 0u);
  EXPECT_TRUE(Blocks().empty());
  EXPECT_EQ(Window(), (std::vector<uint32_t>{2496, 2080, 100, 50, 640, 480}));
}

// Catches a region held in binned pixels against the image (at 2 x 2 a window twice the
// image passes, and then past the chip output with the margins), sums or products that wrap
// in 32 bits, and a refusal that sends or changes anything.
TEST_F(Bos, RegionsPastTheImageAreRefused) {
  Init(1);
  ASSERT_EQ(cam->SetChipResolution(handle, 0, 0, 640, 480), 0u);
  ASSERT_EQ(cam->SetChipBinMode(handle, 2, 2), 0u);
  const std::vector<uint32_t> before = Window();
  model->clear_journal();
  struct Case {
    uint32_t x, y, w, h;
  };
  const Case refused[] = {
      {0, 0, 1231, 100},                // 2462 columns of 2460
      {0, 0, 100, 1036},                // 2072 rows of 2070
      {1, 0, 1230, 100},                // the start pushes the window past
      {0, 0, 0x80000000u, 100},         // wraps to 0 in 32 bits
      {0x7FFFFFFFu, 0, 2, 100},         // the sum wraps
  };
  for (const Case &c : refused) {
    SCOPED_TRACE(::testing::Message() << c.x << " " << c.y << " " << c.w << " " << c.h);
    EXPECT_EQ(cam->SetChipResolution(handle, c.x, c.y, c.w, c.h), KAVRIN_ERROR);
    EXPECT_STREQ(GetKAVRINLastError(), "invalid resolution parameters setting");
  }
  EXPECT_TRUE(model->journal().empty());
  EXPECT_EQ(Window(), before);
  EXPECT_EQ(cam->SetChipResolution(handle, 0, 0, 1230, 1035), 0u);
}

// Catches the areas not taken for 1 x 1 or not halved for 2 x 2, a pair outside the table
// not falling back to 1 x 1 (or changing the areas), and an answer other than the
// capability's.
TEST_F(Bos, TheBinTableAndItsFallback) {
  const auto areas = [&] {
    return std::vector<uint32_t>{cam->onlyStartX,     cam->onlyStartY,     cam->onlySizeX,     cam->onlySizeY,
                                 cam->overScanStartX, cam->overScanStartY, cam->overScanSizeX, cam->overScanSizeY};
  };
  EXPECT_EQ(areas(), (std::vector<uint32_t>{8, 10, 2460, 2070, 8, 2, 2460, 8}));
  ASSERT_EQ(cam->SetChipBinMode(handle, 2, 2), 0u);
  EXPECT_EQ(areas(), (std::vector<uint32_t>{4, 5, 1230, 1035, 4, 1, 1230, 4}));
  EXPECT_EQ(cam->SetChipBinMode(handle, 3, 3), 0u);
  EXPECT_EQ((std::vector<uint32_t>{cam->camxbin, cam->camybin}), (std::vector<uint32_t>{1, 1}));
  EXPECT_EQ(areas(), (std::vector<uint32_t>{4, 5, 1230, 1035, 4, 1, 1230, 4}));
  ASSERT_EQ(cam->SetChipBinMode(handle, 1, 1), 0u);
  EXPECT_EQ(areas(), (std::vector<uint32_t>{8, 10, 2460, 2070, 8, 2, 2460, 8}));
}

// Catches a depth other than 16 refused or sent as 16, the speed of single frames sent as
// asked, and the gain not continuing in the digital gain above 511 (in all three digital
// slots).
TEST_F(Bos, DepthSpeedAndGainsAcrossTheAnalogTop) {
  Init(0);
  struct DepthCase {
    uint32_t asked, bits;
    uint8_t wire;
  };
  for (const DepthCase &c : {DepthCase{16, 16, 1}, DepthCase{12, 8, 0}, DepthCase{8, 8, 0}, DepthCase{32, 8, 0}}) {
    model->clear_journal();
    ASSERT_EQ(cam->SetChipBitsMode(handle, c.asked), 0u);
    EXPECT_EQ(Blocks(), std::vector<Block>{B({0xA7, c.wire})}) << c.asked;
    EXPECT_EQ(cam->cambits, c.bits) << c.asked;
  }
  model->clear_journal();
  ASSERT_EQ(cam->SetChipSpeed(handle, 2), 0u);
  EXPECT_EQ(Blocks(), std::vector<Block>{B({0xA1, 0})});
  EXPECT_EQ(cam->usbspeed, 0u);
  ExpectGainBlocks({
      {0, Gain6({0, 64, 0, 64, 0, 64})},
      {511, Gain6({511, 64, 0, 64, 0, 64})},
      {512, Gain6({511, 65, 0, 65, 0, 65})},
      {600, Gain6({511, 153, 0, 153, 0, 153})},
      {702, Gain6({511, 255, 0, 255, 0, 255})},
      {-1, {}},
  });
}

// Catches the trigger command with the wrong byte or mode, a trigger mode past the table
// answered as found or without its last error, and the external trigger flag not kept.
TEST_F(Bos, TheTrigger) {
  ASSERT_EQ(cam->SetTrigerFunction(handle, true), 0u);
  EXPECT_EQ(cam->ExternalTriggerMode, 1);
  ASSERT_EQ(cam->SetTrigerFunction(handle, false), 0u);
  EXPECT_EQ(Blocks(), (std::vector<Block>{B({0xAC, 1}), B({0xAC, 0})}));
  char name[64] = {};
  ASSERT_EQ(cam->GetTrigerInterfaceName(handle, 0, name), 0u);
  EXPECT_STREQ(name, "SMA Mode");
  ASSERT_EQ(cam->GetTrigerModeName(handle, 0, name), 0u);
  EXPECT_STREQ(name, "STD Mode");
  EXPECT_EQ(cam->GetTrigerModeName(handle, 1, name), KAVRIN_ERROR);
  EXPECT_STREQ(name, "NON-EXIST");
  EXPECT_STREQ(GetKAVRINLastError(), "invalid index,tiger mode not exist");
  EXPECT_EQ(cam->SetTrigerMode(handle, 1), KAVRIN_ERROR);
  EXPECT_EQ(cam->SetTrigerInterface(handle, 1), KAVRIN_ERROR);
}

// Catches a marker B from the wrong line of the law (speed, depth), a long exposure not
// given the fixed position, a marker A other than 2175, the values missing from the log,
// and a request sent for them (KAVBOS has no marker register).
TEST_F(Bos, MarkerPositionsOfAnExposureAreLogged) {
  Init(1);
  struct Case {
    uint32_t speed, bits;
    double t;
    std::string b;
  };
  const Case cases[] = {
      {0, 8, 100000, "GPS marker B 20450"},
      {0, 16, 1000, "GPS marker B 658800"},
      {2, 8, 3000, "GPS marker B 496440"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.b);
    ASSERT_EQ(cam->SetChipSpeed(handle, c.speed), 0u);
    ASSERT_EQ(cam->SetChipBitsMode(handle, c.bits), 0u);
    model->clear_journal();
    kavtest::LogCapture log;
    ASSERT_EQ(cam->SetChipExposeTime(handle, c.t), 0u);
    const uint32_t t = static_cast<uint32_t>(c.t);
    EXPECT_EQ(Blocks(), std::vector<Block>{B({0xA3, uint8_t(t >> 24), uint8_t(t >> 16), uint8_t(t >> 8), uint8_t(t)})});
    EXPECT_EQ(model->journal().size(), 1u);
    EXPECT_EQ(kavtest::CountLines(log, "KAVRIN|KAVBOS.CPP|SetChipExposeTime|GPS marker A 2175"), 1u);
    EXPECT_EQ(kavtest::CountLines(log, c.b), 1u);
    EXPECT_EQ(kavtest::CountLines(log, "SetKAVRINGPSPOSB | NOT IMPLEMENTED"), 1u);
  }
}

// Catches the GPS switch's registers in the wrong order or values (142 follows the switch on
// KAVBOS), the flag not kept, and the timing unit's slave operations answered as done.
TEST_F(Bos, GpsSwitchAndNoSlaveMode) {
  ASSERT_EQ(cam->SetGPSOn(handle, 1), 0u);
  EXPECT_EQ(cam->gpson, 1);
  ASSERT_EQ(cam->SetGPSOn(handle, 0), 0u);
  EXPECT_EQ(cam->gpson, 0);
  EXPECT_EQ(model->writes(), (std::vector<sim::RegWrite>{Fpga(142, 1), Fpga(39, 1), Fpga(56, 1), Fpga(35, 1),
                                                         Fpga(142, 0), Fpga(39, 1), Fpga(56, 0), Fpga(35, 0)}));
  model->clear_journal();
  EXPECT_EQ(cam->SetGPSMasterSlave(handle, 1), KAVRIN_ERROR);
  EXPECT_STREQ(GetKAVRINLastError(), "function not implemented");
  EXPECT_EQ(cam->SetGPSSlaveModeParameter(handle, 1, 2, 3, 4, 5), KAVRIN_ERROR);
  EXPECT_EQ(cam->SetGPSLedCalMode(handle, 2), 0u);
  EXPECT_TRUE(model->journal().empty());
  EXPECT_EQ(cam->gpsslavemode, 0);
}

}  // namespace
