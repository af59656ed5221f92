// KAVFIM on its simulated camera, through the class: the GPS timing controls (markers, LED
// mode, VCXO word, master and slave, the slave schedule), the markers of every exposure
// change at each speed and depth with the anti-exposure line on and off, and the set-up:
// GPS detection, the board query, the anti-exposure-line request, the rolling shutter's
// rows and traffic, the read-mode refusal, the DDR refusal and the gain's top.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "cameras/bos/kavbos_markers.h"
#include "cameras/bos/kavfim.h"
#include "core/kavconfig.h"
#include "kavrin.h"
#include "sim/usb3/bos_model.h"
#include "support/command_blocks.h"
#include "support/logs.h"

namespace {

using kavtest::B;
using kavtest::Block;
using sim::Fpga;
using sim::Fpga2;

// A vendor OUT request as the camera received it: request, wValue, data.
struct Out {
  uint8_t request;
  uint16_t value;
  std::vector<uint8_t> data;
  bool operator==(const Out &) const = default;
};
void PrintTo(const Out &o, std::ostream *os) {
  *os << std::hex << int(o.request) << " v=" << o.value << " [";
  for (uint8_t b : o.data) *os << int(b) << " ";
  *os << "]";
}

Out Mode(uint8_t m) { return {0xD9, m, {0}}; }
Out Pulse(uint32_t p, uint8_t w = 100) {
  return {0xDA, w, {0, 0, 0, 0, uint8_t(p >> 24), uint8_t(p >> 16), uint8_t(p >> 8), uint8_t(p)}};
}

class Fim : public kavtest::CommandCameraTest<KAVFIM, sim::FimCameraModel> {
 protected:
  Fim() : CommandCameraTest(0xC991) {}
  void TearDown() override {
    anti_exposure_line = true;
    CommandCameraTest::TearDown();
  }
  // The LED and VCXO requests taken, in order.
  std::vector<Out> Led() const {
    std::vector<Out> out;
    for (const sim::Usb3Request &r : model->journal())
      if (!r.setup.is_in() && (r.setup.request == 0xD9 || r.setup.request == 0xDA || r.setup.request == 0xDD))
        out.push_back({r.setup.request, r.setup.value, r.data});
    return out;
  }
  void Init(uint8_t mode) {
    cam->streammode = mode;
    ASSERT_EQ(cam->InitChipRegs(handle), 0u);
    model->clear_journal();
  }
};

// Catches the calibration modes of markers A and B exchanged (or not exchanged for a
// slave), a slave value past 1 sending anything, the pulse's position not most significant
// byte first behind four zeros or its width not in wValue, and the VCXO word keeping its top
// four bits.
TEST_F(Fim, MarkersLedModeAndVcxoRequests) {
  cam->SetGPSPOSA(handle, 0, 5000, 100);
  cam->SetGPSPOSA(handle, 1, 0x01020304, 7);
  cam->SetGPSPOSB(handle, 0, 9, 100);
  cam->SetGPSPOSB(handle, 1, 9, 100);
  cam->SetGPSPOSA(handle, 2, 9, 100);
  cam->SetGPSPOSB(handle, 2, 9, 100);
  EXPECT_EQ(cam->SetGPSVCOXFreq(handle, 0x1234), 0u);
  EXPECT_EQ(cam->SetGPSLedCalMode(handle, 0), 0u);
  EXPECT_EQ(Led(), (std::vector<Out>{Mode(2), {0xDA, 100, {0, 0, 0, 0, 0, 0, 0x13, 0x88}}, Mode(1),
                                      Pulse(0x01020304, 7), Mode(1), Pulse(9), Mode(2), Pulse(9),
                                      {0xDD, 0, {0x02, 0x34}}, Mode(0)}));
}

// Catches the slave's writes in another order or set (the sensor register 0x3400 through
// request 0xB8, the second set's 142, 58 and 1, the main set's 41-44 with 32001), a master
// that writes the sensor in single-frame mode (or not in live mode), the slave flag not
// kept, A6 sent while a slave, and the slave schedule's registers (register 18 untouched,
// the deltas not sent).
TEST_F(Fim, MasterSlaveAndTheSlaveSchedule) {
  Init(0);
  ASSERT_EQ(cam->SetGPSMasterSlave(handle, 1), 0u);
  EXPECT_EQ(model->writes(),
            (std::vector<sim::RegWrite>{sim::Sensor(0x34, 0x3400, 1), Fpga2(142, 1), Fpga2(58, 255), Fpga2(1, 1),
                                        Fpga(41, 0), Fpga(42, 0), Fpga(43, 0x7D), Fpga(44, 0x01)}));
  EXPECT_EQ(cam->gpsslavemode, 1);
  model->clear_journal();
  ASSERT_EQ(cam->BeginSingleExposure(handle), 0u);
  EXPECT_TRUE(Blocks().empty());
  EXPECT_EQ(cam->readoutstep, 1);

  ASSERT_EQ(cam->SetGPSMasterSlave(handle, 0), 0u);
  EXPECT_TRUE(model->writes().empty());
  EXPECT_EQ(cam->gpsslavemode, 0);
  ASSERT_EQ(cam->BeginSingleExposure(handle), 0u);
  EXPECT_EQ(Blocks(), std::vector<Block>{B({0xA6, 0})});
  cam->streammode = 1;
  model->clear_journal();
  ASSERT_EQ(cam->SetGPSMasterSlave(handle, 0), 0u);
  EXPECT_EQ(model->writes(), std::vector<sim::RegWrite>{sim::Sensor(0x34, 0x3400, 0)});

  model->clear_journal();
  ASSERT_EQ(cam->SetGPSSlaveModeParameter(handle, 0x11223344, 0xAABBCCDD, 7, 8, 1000), 0u);
  EXPECT_EQ(model->writes(),
            (std::vector<sim::RegWrite>{Fpga2(14, 0), Fpga2(15, 0), Fpga2(16, 0x03), Fpga2(17, 0xE8), Fpga2(19, 0x11),
                                        Fpga2(20, 0x22), Fpga2(21, 0x33), Fpga2(22, 0x44), Fpga2(23, 0xBB),
                                        Fpga2(24, 0xCC), Fpga2(25, 0xDD)}));
}

// Catches an exposure change whose markers do not follow the table of the anti-exposure-line
// setting for the speed and depth in force (marker A twice at speed 1 and 16 bits, marker B
// reduced, passed or fixed, the LED mode 0 at the end only with the setting off), markers
// sent through anything but requests 0xD9 and 0xDA, and a speed past the table sending any.
TEST_F(Fim, MarkersOfEveryExposureChange) {
  Init(1);
  struct Case {
    bool anti;
    uint32_t speed, bits;
    double t;
    std::vector<Out> want;
  };
  const Case cases[] = {
      {true, 0, 8, 100, {Mode(2), Pulse(1108), Mode(1), Pulse(755683)}},
      {true, 0, 16, 63, {Mode(2), Pulse(1150), Mode(1), Pulse(500)}},
      {true, 1, 16, 1000, {Mode(2), Pulse(1055), Mode(2), Pulse(1100), Mode(1), Pulse(755500)}},
      {true, 1, 8, 50, {Mode(2), Pulse(1055), Mode(1), Pulse(755683)}},
      {true, 2, 8, 70000, {Mode(2), Pulse(1050), Mode(1), Pulse(11100)}},
      {true, 2, 16, 1000, {Mode(2), Pulse(1095), Mode(1), Pulse(755500)}},
      {true, 3, 8, 1000, {}},
      {false, 0, 8, 10000, {Mode(2), Pulse(1110), Mode(1), Pulse(630218), Mode(0)}},
      {false, 1, 16, 63, {Mode(2), Pulse(1110), Mode(1), Pulse(754080), Mode(0)}},
      {false, 2, 16, 20000, {Mode(2), Pulse(1110), Mode(1), Pulse(11100), Mode(0)}},
      {false, 3, 8, 1000, {Mode(2), Pulse(1110), Mode(0)}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(::testing::Message() << "anti " << c.anti << " speed " << c.speed << " bits " << c.bits << " t "
                                      << c.t);
    anti_exposure_line = c.anti;
    ASSERT_EQ(cam->SetChipSpeed(handle, c.speed), 0u);
    ASSERT_EQ(cam->SetChipBitsMode(handle, c.bits), 0u);
    model->clear_journal();
    ASSERT_EQ(cam->SetChipExposeTime(handle, c.t), 0u);
    EXPECT_EQ(Led(), c.want);
    // The same plan the marker law gives, with every row checked on its own.
    const kavbos::MarkerPlan plan = kavbos::TimingMarkers(c.speed, c.bits, c.t, c.anti);
    EXPECT_EQ(c.want.size(), plan.a.size() * 2 + (plan.b ? 2 : 0) + (plan.led_mode_0 ? 1 : 0));
  }
}

// Catches the detection code not deciding CAM_GPS (0, 2 and 3 mean none), the board query
// not choosing the Odra counter (or a failed query choosing it), the anti-exposure-line
// request sent while the setting is on, and the set-up's blocks and registers in another
// order: the work mode with the rolling shutter's byte, speed, depth, DDR on, run 0 then 1.
TEST_F(Fim, SetUpDetectsGpsBoardAndAntiExposureLine) {
  struct Case {
    uint8_t gps;
    bool gps_offered;
  };
  for (const Case &c : {Case{0, false}, Case{1, true}, Case{2, false}, Case{3, false}, Case{4, true}}) {
    model->set_gps_detect(c.gps);
    Init(0);
    EXPECT_EQ(cam->IsChipHasFunction(CAM_GPS) == 0u, c.gps_offered) << int(c.gps);
  }
  model->set_board(2);
  cam->streammode = 0;
  ASSERT_EQ(cam->SetReadMode(handle, 1), 0u);
  model->clear_journal();
  ASSERT_EQ(cam->InitChipRegs(handle), 0u);
  EXPECT_EQ(cam->usingOdraBoard, 1);
  EXPECT_EQ(Blocks(), (std::vector<Block>{B({0xA0, 1, 0, 0, 0, 0, 1}), B({0xA1, 0}), B({0xA7, 1}), B({0xA9, 1})}));
  EXPECT_EQ(model->writes(), (std::vector<sim::RegWrite>{Fpga(35, 0), Fpga(35, 1)}));
  EXPECT_EQ(model->position(0xD5, 33), sim::Usb3CameraModel::npos);
  EXPECT_LT(model->position(0xD5, 5), model->position(0xD5, 4));
  EXPECT_EQ((std::vector<uint32_t>{cam->ccdimagew, cam->ccdimageh}), (std::vector<uint32_t>{1392, 1032}));

  anti_exposure_line = false;
  model->set_board(0);
  model->clear_journal();
  ASSERT_EQ(cam->InitChipRegs(handle), 0u);
  EXPECT_EQ(cam->usingOdraBoard, 0);
  EXPECT_NE(model->position(0xD5, 33), sim::Usb3CameraModel::npos);
}

// Catches the rolling shutter's 4 rows not added after the row window (or added to it, or in
// the global mode), single-frame regions without the margins, the traffic below 2 sent in
// the rolling mode (or its range not saying so), a refused read mode not going back to 0,
// the DDR switched off, a gain above 511 sent, and the effective area not kept for the
// binning in force after a refused binning.
TEST_F(Fim, RollingShutterReadModesAndRefusals) {
  ASSERT_EQ(cam->SetReadMode(handle, 1), 0u);
  Init(1);
  ASSERT_EQ(cam->SetChipResolution(handle, 0, 0, 1392, 1032), 0u);
  EXPECT_EQ(Blocks(), std::vector<Block>{kavtest::Window({1052, 0})});
  EXPECT_EQ((std::vector<uint32_t>{cam->chipoutputsizex, cam->chipoutputsizey, cam->roixstart, cam->roiystart}),
            (std::vector<uint32_t>{1408, 1056, 4, 24}));
  model->clear_journal();
  ASSERT_EQ(cam->SetChipUSBTraffic(handle, 0), 0u);
  ASSERT_EQ(cam->SetChipUSBTraffic(handle, 30), 0u);
  EXPECT_EQ(Blocks(), (std::vector<Block>{B({0xA5, 2}), B({0xA5, 30})}));
  double min = -1, max = -1, step = -1;
  ASSERT_EQ(cam->GetControlMinMaxStepValue(CONTROL_USBTRAFFIC, &min, &max, &step), 0u);
  EXPECT_EQ((std::vector<double>{min, max, step}), (std::vector<double>{2, 60, 1}));

  EXPECT_EQ(cam->SetReadMode(handle, 5), KAVRIN_ERROR);
  EXPECT_EQ(cam->currentReadMode, 0u);
  ASSERT_EQ(cam->GetControlMinMaxStepValue(CONTROL_USBTRAFFIC, &min, &max, &step), 0u);
  EXPECT_EQ(min, 0);
  model->clear_journal();
  ASSERT_EQ(cam->SetChipResolution(handle, 0, 0, 1392, 1032), 0u);
  EXPECT_EQ(cam->chipoutputsizey, 1052u);

  Init(0);
  ASSERT_EQ(cam->SetChipResolution(handle, 10, 20, 100, 50), 0u);
  EXPECT_EQ((std::vector<uint32_t>{cam->chipoutputsizex, cam->chipoutputsizey, cam->roixstart, cam->roiystart}),
            (std::vector<uint32_t>{1408, 1052, 14, 40}));
  EXPECT_TRUE(Blocks().empty());

  EXPECT_EQ(cam->SetDDR(handle, 0), KAVRIN_ERROR);
  EXPECT_STREQ(GetKAVRINLastError(), "should not turn off DDR");
  ExpectGainBlocks({{511, B({0xA4, 0x01, 0xFF, 0, 64, 0, 0, 0, 64, 0, 0, 0, 64})}, {512, {}}, {1e9, {}}});
  EXPECT_TRUE(Blocks().empty());

  ASSERT_EQ(cam->SetChipBinMode(handle, 2, 2), 0u);
  EXPECT_EQ(cam->SetChipBinMode(handle, 3, 3), KAVRIN_ERROR);
  EXPECT_EQ((std::vector<uint32_t>{cam->camxbin, cam->onlySizeX, cam->onlySizeY, cam->overScanStartX}),
            (std::vector<uint32_t>{2, 648, 516, 1308}));
}

}  // namespace
