// KAVKEMA, the cooled FPGA-command camera, on the simulated camera of its family: its
// geometry with the dark margins in both stream modes, the crop window inside the whole
// read-out, burst mode and its registers, the raw writes, the FPGA version and the cooler.
#include <gtest/gtest.h>
#include <libusb.h>

#include <cstdint>
#include <string>
#include <vector>

#include "cameras/bozc/kavkema.h"
#include "kavrin.h"
#include "sim/usb3/bozc_model.h"
#include "support/logs.h"
#include "support/command_blocks.h"
#include "support/usb3_camera.h"

namespace {

using Block = std::vector<uint8_t>;
using kavtest::LogCapture;
using sim::RegWrite;

class KemaColour : public KAVKEMA {
 public:
  KemaColour() : KAVKEMA(true) {}
};

class Kema : public kavtest::CommandCameraTest<KemaColour, sim::KemaCameraModel> {
 protected:
  Kema() : CommandCameraTest(0xD184) {}  // its frames begin with the period's first byte
  std::vector<uint32_t> Window() const {
    return {cam->chipoutputsizex, cam->chipoutputsizey, cam->roixstart, cam->roiystart, cam->roixsize, cam->roiysize};
  }
  void Init(uint8_t mode) {
    cam->streammode = mode;
    ASSERT_EQ(cam->InitChipRegs(handle), 0u);
    model->clear_journal();
  }
};

// Catches a geometry of the wrong stream mode, a set-up without its register 49 after the
// settings, and a gain block not scaled by 20.
TEST_F(Kema, SetUpGeometryAndRegister49) {
  cam->streammode = 1;
  ASSERT_EQ(cam->InitChipRegs(handle), 0u);
  EXPECT_EQ((std::vector<uint32_t>{cam->camx, cam->camy, cam->ccdimagew, cam->ccdimageh}),
            (std::vector<uint32_t>{5544, 3692, 5544, 3692}));
  const size_t ddr = model->position(0xD1, -1, model->position(sim::Fpga(49, 1)) - 1);
  EXPECT_EQ(model->journal()[ddr].data[0], 0xA9);  // the DDR block, then register 49
  EXPECT_EQ(model->journal().back().text(), "fpga 49=0x1");
  model->clear_journal();
  cam->streammode = 0;
  ASSERT_EQ(cam->InitChipRegs(handle), 0u);
  EXPECT_EQ((std::vector<uint32_t>{cam->camx, cam->camy}), (std::vector<uint32_t>{5680, 3710}));
  const std::vector<Block> blocks = model->blocks();
  ASSERT_EQ(blocks.size(), 6u);
  Block gain(32, 0);
  gain[0] = 0xA4;
  gain[1] = 600 >> 8;
  gain[2] = 600 & 0xFF;
  gain[4] = gain[8] = gain[12] = 64;
  EXPECT_EQ(blocks[2], gain);
  EXPECT_EQ(model->fpga(49), 1);
}

// Catches a live window that leaves out the dark margins (or the top rows the camera sends),
// a single frame that is not the whole read-out or sends a row window, a crop window of the
// wrong origin with and without the overscan removed, and a window moved past the read-out's
// edge instead of back onto it.
TEST_F(Kema, WindowsInsideTheReadOut) {
  Init(1);
  ASSERT_EQ(cam->SetChipResolution(handle, 0, 0, 5544, 3692), 0u);
  EXPECT_EQ(Window(), (std::vector<uint32_t>{5680, 3710, 106, 18, 5544, 3692}));
  Block live(16, 0);
  live[0] = 0xA2;
  live[6] = 3710 >> 8;
  live[7] = 3710 & 0xFF;
  EXPECT_EQ(model->blocks(), std::vector<Block>{live});
  EXPECT_EQ(cam->SetChipResolution(handle, 0, 0, 5545, 10), KAVRIN_ERROR);  // the image is 5544 wide live
  model->clear_journal();
  ASSERT_EQ(cam->SetChipResolution(handle, 0, 101, 100, 10), 0u);  // the start made even
  live[7] = 28;
  live[6] = 0;
  live[9] = 100;
  EXPECT_EQ(model->blocks(), std::vector<Block>{live});

  Init(0);
  ASSERT_EQ(cam->SetChipResolution(handle, 100, 200, 1000, 1000), 0u);
  EXPECT_EQ(Window(), (std::vector<uint32_t>{5680, 3710, 100, 200, 1000, 1000}));
  cam->overScanRemove = 1;
  ASSERT_EQ(cam->SetChipResolution(handle, 100, 200, 1000, 1000), 0u);
  EXPECT_EQ(Window(), (std::vector<uint32_t>{5680, 3710, 206, 218, 1000, 1000}));
  ASSERT_EQ(cam->SetChipResolution(handle, 0, 100, 5680, 3610), 0u);
  EXPECT_EQ(Window(), (std::vector<uint32_t>{5680, 3710, 0, 100, 5680, 3610}));
  EXPECT_TRUE(model->journal().empty());  // single frames send no window

  // Binned: the window the sensor reads must lie on the read-out.
  ASSERT_EQ(cam->SetChipBinMode(handle, 2, 2), 0u);
  EXPECT_EQ((std::vector<uint32_t>{cam->onlyStartX, cam->onlyStartY, cam->onlySizeX, cam->onlySizeY,
                                   cam->overScanSizeX, cam->overScanSizeY}),
            (std::vector<uint32_t>{53, 9, 2772, 1846, 53, 1855}));
  const std::vector<uint32_t> before = Window();
  EXPECT_EQ(cam->SetChipResolution(handle, 0, 0, 2841, 10), KAVRIN_ERROR);
  EXPECT_EQ(cam->SetChipResolution(handle, 0, 1800, 10, 56), KAVRIN_ERROR);
  EXPECT_EQ(Window(), before);
  EXPECT_TRUE(model->journal().empty());
  cam->streammode = 1;
  ASSERT_EQ(cam->SetChipBinMode(handle, 2, 2), 0u);
  EXPECT_EQ((std::vector<uint32_t>{cam->onlyStartX, cam->onlySizeX, cam->overScanSizeX}),
            (std::vector<uint32_t>{0, 2772, 0}));
}

// Catches burst registers written in another order or split wrongly, a burst mode that does
// not hold the drop after a change off (or an end that does not restore it), and raw writes
// to a second FPGA.
TEST_F(Kema, BurstRegistersAndRawWrites) {
  EXPECT_EQ(cam->EnableBurstMode(handle, true), 0u);
  EXPECT_EQ(cam->specialdropbychip, 0);
  EXPECT_EQ(cam->BurstModeStart(handle, 0x1234), 0u);
  EXPECT_EQ(cam->BurstModeEnd(handle, 0x1234), 0u);
  EXPECT_EQ(cam->SetBurstModePatchNumber(handle, 0x01020304), 0u);
  EXPECT_EQ(cam->EnableBurstCountFun(handle, true), 0u);
  EXPECT_EQ(cam->burstcountfun, 1);
  EXPECT_EQ(cam->SetBurstIDLE(handle), 0u);
  EXPECT_EQ(cam->ReleaseBurstIDLE(handle), 0u);
  EXPECT_EQ(cam->ResetFrameCounter(handle), 0u);
  EXPECT_EQ(cam->EnableBurstMode(handle, false), 0u);
  EXPECT_EQ(cam->specialdropbychip, 1);
  EXPECT_EQ(cam->SetWriteFPGA(handle, 1, 5, 6), KAVRIN_ERROR);
  EXPECT_EQ(cam->SetWriteCMOS(handle, 1, 0x12, 0x34), KAVRIN_ERROR);
  EXPECT_EQ(cam->SetWriteFPGA(handle, 0, 5, 6), 0u);
  EXPECT_EQ(cam->SetWriteCMOS(handle, 0, 0x12, 0x34), 0u);
  EXPECT_EQ(cam->EnableImageOSD(handle, 1), 0u);
  EXPECT_EQ(model->writes(),
            (std::vector<RegWrite>{sim::Fpga(57, 1),   sim::Fpga(50, 0x1234), sim::Fpga(51, 0x12), sim::Fpga(52, 0x34),
                                   sim::Fpga(41, 1),   sim::Fpga(42, 2),      sim::Fpga(43, 3),    sim::Fpga(44, 4),
                                   sim::Fpga(56, 1),   sim::Fpga(35, 0),      sim::Fpga(35, 1),    sim::Fpga(35, 0),
                                   sim::Fpga(35, 1),   sim::Fpga(57, 0),      sim::Fpga(5, 6),
                                   sim::Sensor(0x81, 0x12, 0x34)}));
}

// Catches a version read from other registers, and a version of a second FPGA that is
// anything but zeros and an error.
TEST_F(Kema, FpgaVersion) { ExpectFpgaVersion(); }

// Catches a cooler that is not the cooled base's: the manual power and the target go by the
// cooler's vendor requests.
TEST_F(Kema, CoolingThroughTheCooledBase) {
  EXPECT_EQ(cam->IsChipHasFunction(CONTROL_COOLER), 0u);
  cam->SetChipCoolPWM(handle, 100);
  cam->AutoTempControl(handle, -10);
  EXPECT_EQ(model->trace(), (std::vector<std::string>{"out 0xf4 v=0x0 i=0x0 [00 32]", "out 0xf4 v=0x0 i=0x0 [01 00]",
                                                      "out 0xf3 v=0x0 i=0x0 [01 00 6b]"}));
}

// Catches a single frame that is not the whole read-out cut on the host (from the read-out,
// or from the image with the overscan removed).
TEST_F(Kema, SingleFramesCutFromTheWholeReadOut) {
  Init(0);
  cam->InitRawRoiArray(0);
  cam->timeOut = 60000;
  ASSERT_EQ(cam->SetChipBitsMode(handle, 8), 0u);
  for (uint8_t overscan : {0, 1}) {
    SCOPED_TRACE(static_cast<int>(overscan));
    cam->overScanRemove = overscan;
    ASSERT_EQ(cam->SetChipResolution(handle, 100, 200, 32, 8), 0u);
    cam->EXPcamtime = 1.0;
    cam->glTimeStamp_SingleFrameExposureStart = KAVCAM::QGetTimerMS();
    ASSERT_EQ(cam->BeginSingleExposure(handle), 0u);
    EXPECT_EQ(model->frame_rows(), 3710u);
    kavtest::Image got;
    ASSERT_EQ(got.Read(*cam, handle, true, 32 * 8), 0u);
    const uint32_t x = overscan ? 206 : 100, y = overscan ? 218 : 200;
    for (uint32_t r = 0; r < 8; ++r)
      for (uint32_t c = 0; c < 32; ++c) ASSERT_EQ(got.bytes[r * 32 + c], sim::Usb3Sample8(y + r, x + c)) << r << " " << c;
    EXPECT_EQ(model->fpga(35), 0);
  }
}

class KemaLive : public Kema {
 protected:
  // The reader's stop waits for its thread in real time.
  kavtest::UseClock<kavtest::ScaledClock> scaled{10};
  void SetUp() override {
    Kema::SetUp();
    ASSERT_TRUE(cydev[0].imagequeue.Initialize(8 << 20));
    cam->campid = pid;
    cam->camtype = 4107;
    cam->InitRawRoiArray(0);
  }
  size_t Skips(const LogCapture &log) const {
    size_t n = 0;
    for (const std::string &line : log.lines()) n += line.find("SKIP one frame") != std::string::npos;
    return n;
  }
};

// Catches live frames not cut from inside the margins, a burst mode that still drops a frame
// after an exposure change (or an end of it that does not drop one again), and a frame
// counter that does not lead the image with the count function on.
TEST_F(KemaLive, BurstModeHoldsTheDropOff) {
  Init(1);
  ASSERT_EQ(cam->SetChipResolution(handle, 0, 0, 64, 10), 0u);
  ASSERT_EQ(cam->BeginLiveExposure(handle), 0u);
  kavtest::Image got;
  const auto read = [&] {
    EXPECT_EQ(kavtest::PollFrame([&] { return got.Read(*cam, handle, false, 64 * 10); }), 0u);
    for (uint32_t r = 0; r < 10; ++r)
      for (uint32_t c = 0; c < 64; ++c) ASSERT_EQ(got.bytes[r * 64 + c], sim::Usb3Sample8(18 + r, 106 + c));
  };
  read();
  LogCapture log;
  cam->EnableBurstMode(handle, true);
  cam->SetChipExposeTime(handle, 1000);
  read();
  EXPECT_EQ(Skips(log), 0u);
  cam->EnableBurstMode(handle, false);
  cam->SetChipExposeTime(handle, 2000);
  read();
  EXPECT_EQ(Skips(log), 1u);
  // With the count function on, the frame's first four raw bytes (the camera's counter) lead
  // the delivered image.
  cam->EnableBurstCountFun(handle, true);
  ASSERT_EQ(kavtest::PollFrame([&] { return got.Read(*cam, handle, false, 64 * 10); }), 0u);
  for (uint32_t c = 0; c < 4; ++c) EXPECT_EQ(got.bytes[c], sim::Usb3Sample8(0, c)) << c;
  EXPECT_EQ(got.bytes[4], sim::Usb3Sample8(18, 106 + 4));
  EXPECT_EQ(cam->StopLiveExposure(handle), 0u);
  ASSERT_TRUE(kavtest::WaitUntil([] { return cydev[0].ioThreadRunning == 0 && cydev[0].evtnumflag == 0; }));
}

}  // namespace
