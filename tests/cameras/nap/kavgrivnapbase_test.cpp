// The NAP camera on the simulated NAP camera: the sensor-write table, the start-up
// programme, exposure timing with the shutter line or sleep frames, and the gains.
#include <gtest/gtest.h>

#include <vector>

#include "cameras/nap/kavnap_tables.h"
#include "cameras/nap/kavnapc.h"
#include "kavrin.h"
#include "sim/usb3/nap_model.h"
#include "support/usb3_camera.h"

namespace {

using sim::Fpga;
using sim::RegWrite;

RegWrite S(uint32_t reg, uint32_t value) { return sim::Sensor(129, reg, value); }

// Single exposures start the DDR poll thread: the step clock holds its pauses.
class Nap : public kavtest::Usb3CameraTest<KAVNAPC, sim::NapModel, kavtest::StepClock> {
 protected:
  void SetUp() override {
    Usb3CameraTest::SetUp();
    sim::bus().set_timeout_scale(0.001);
    sim::bus().set_log_limit(16);
    cam->is_superspeed = 1;
  }
  void TearDown() override {
    cam->CancelExposing(handle);  // ends the poll thread before the handle closes
    Usb3CameraTest::TearDown();
  }
  void Init(uint8_t mode) {
    cam->streammode = mode;
    ASSERT_EQ(cam->InitChipRegs(handle), 0u);
    model->clear_journal();
  }
  // The FPGA registers written, in order, from the journal's writes.
  std::vector<RegWrite> Only(sim::Space space) const {
    std::vector<RegWrite> out;
    for (const RegWrite &w : model->writes())
      if (w.space == space) out.push_back(w);
    return out;
  }
  uint32_t Fpga16(uint16_t first) const { return model->fpga(first) << 8 | model->fpga(first + 1); }
};

// Catches a table-backed setting whose sensor and table writes come in another order, a
// table entry at the wrong FPGA register, or the offset not clamped.
TEST_F(Nap, TableBackedSettingsWriteSensorThenTable) {
  Init(0);
  cam->SetChipOffset(handle, 3000);
  EXPECT_EQ(model->writes(),
            (std::vector<RegWrite>{S(35, 0xFF), S(36, 0x07), Fpga(166, 35), Fpga(167, 0xFF), Fpga(168, 36), Fpga(169, 7)}));
  EXPECT_EQ(cam->camoffset, 3000);

  model->clear_journal();
  cam->SetChipWBGreen(handle, 0x123);
  EXPECT_EQ(model->writes(),
            (std::vector<RegWrite>{S(52, 0x23), S(53, 1), S(56, 0x23), S(57, 1), Fpga(174, 52), Fpga(175, 0x23),
                                   Fpga(176, 53), Fpga(177, 1), Fpga(178, 56), Fpga(179, 0x23), Fpga(180, 57),
                                   Fpga(181, 1)}));

  model->clear_journal();
  cam->SetCMOSCrop(handle, 10, 300);
  EXPECT_EQ(model->writes(),
            (std::vector<RegWrite>{S(11, 10), S(12, 0), Fpga(190, 11), Fpga(191, 10), Fpga(192, 12), Fpga(193, 0),
                                   S(13, 0x2C), S(14, 1), Fpga(194, 13), Fpga(195, 0x2C), Fpga(196, 14), Fpga(197, 1)}));
}

// Catches a register image sent out of order or cut, or the single writes after it
// reordered or deduplicated.
TEST_F(Nap, StartUpRegisterImageInOrder) {
  cam->InitRegs(handle);
  const std::vector<RegWrite> sent = model->sensor_writes();
  ASSERT_EQ(sent.size(), 256u + 62u);
  for (uint32_t i = 0; i < 256; ++i) ASSERT_EQ(sent[i], S(i, kavnap::kRegisterImage[i])) << i;
  for (size_t i = 0; i < 62; ++i)
    ASSERT_EQ(sent[256 + i], S(kavnap::kAfterImage[i].reg, kavnap::kAfterImage[i].value)) << i;
  EXPECT_EQ(sent[256 + 15], S(0, 0x0C));
  EXPECT_EQ(sent.back(), S(1, 0x02));
}

// Catches an initialisation that leaves the sensor bus with the FPGA, the sleep entries of
// the table unfilled, or the region of the whole read-out not set.
TEST_F(Nap, InitialisationLeavesTheBusWithTheController) {
  cam->streammode = 0;
  ASSERT_EQ(cam->InitChipRegs(handle), 0u);
  EXPECT_LT(model->position(Fpga(54, 1)), model->position(Fpga(54, 0)));
  EXPECT_EQ(model->fpga(54), 0);
  const std::vector<uint16_t> table = {model->fpga(160), model->fpga(161), model->fpga(162), model->fpga(163),
                                       model->fpga(164), model->fpga(165), model->fpga(198), model->fpga(199)};
  EXPECT_EQ(table, (std::vector<uint16_t>{0, 12, 1, 2, 1, 2, 1, 2}));
  EXPECT_EQ(cam->ccdimagew, 4968u);
  EXPECT_EQ(cam->ccdimageh, 3378u);
  EXPECT_EQ(cam->vmax_ref, 3500u);
  EXPECT_EQ(Fpga16(50), 3500u - 12);  // sleep start
  EXPECT_EQ(Fpga16(52), 58u);         // sleep end
  EXPECT_EQ(model->fpga(36), 0);      // no frame lock yet
}

// Catches the shutter line or the sleep frames computed wrongly around the one-frame
// boundary (151.2 ms for the whole frame), a long exposure without the FPGA on the bus, or
// a lock that does not cover the sleep frames.
TEST_F(Nap, SingleExposureShutterOrSleepFrames) {
  Init(0);
  const struct {
    double us;
    uint32_t shr, sleep, lock, spi, ampv;
  } cases[] = {
      {1, 3499, 1, 2, 0, 0},           // the shortest exposure
      {151100, 1, 1, 2, 0, 0},         // still within one frame
      {151200, 1, 2, 3, 1, 1},         // one frame: sleep frames, at least 2
      {1000000, 1, 6, 7, 1, 1},        // 1 s: six frames
  };
  for (const auto &c : cases) {
    cam->SetChipExposeTime(handle, c.us);
    EXPECT_EQ(model->writes(), std::vector<RegWrite>{}) << "single-frame mode sends at the exposure";
    ASSERT_EQ(cam->BeginSingleExposure(handle), 0u);
    EXPECT_EQ(model->sensor(129, 5) | model->sensor(129, 6) << 8, c.shr) << c.us;
    EXPECT_EQ(Fpga16(56), c.sleep) << c.us;
    EXPECT_EQ(Fpga16(37), c.lock) << c.us;
    EXPECT_EQ(model->fpga(54), c.spi) << c.us;
    EXPECT_EQ(model->fpga(8), c.ampv) << c.us;
    EXPECT_EQ(model->fpga(36), 1) << c.us;
    EXPECT_EQ(model->fpga(55), 2) << c.us;
    EXPECT_EQ(model->fpga(11), 3) << c.us;  // single frames use the slow clock
    EXPECT_EQ(model->exposures().back(), (sim::NapModel::Exposure{3500, 720, c.shr, c.sleep})) << c.us;
    model->clear_journal();
  }
}

// Catches a repeated exposure that sends its shutter, sleep, lock and ignore-frame set-up
// again, or one that leaves out the divider, the idle bracket, the timing or the DDR clear.
TEST_F(Nap, RepeatedExposureSendsOnlyTheTiming) {
  Init(0);
  cam->SetChipExposeTime(handle, 50000);
  ASSERT_EQ(cam->BeginSingleExposure(handle), 0u);
  EXPECT_NE(model->position(Fpga(36, 1)), sim::Usb3CameraModel::npos) << "the first exposure sends its set-up";
  model->clear_journal();
  ASSERT_EQ(cam->BeginSingleExposure(handle), 0u);
  EXPECT_EQ(model->writes(), (std::vector<RegWrite>{Fpga(11, 3), Fpga(35, 1), Fpga(35, 0), Fpga(26, 0), Fpga(27, 0),
                                                    Fpga(28, 2), Fpga(29, 0xD0), Fpga(22, 0), Fpga(23, 0),
                                                    Fpga(24, 0x0D), Fpga(25, 0xAC), Fpga(1, 1), Fpga(1, 0),
                                                    Fpga(35, 1)}));
}

// Catches live sleep frames cut to 16 bits: a long exposure of a small region would wrap
// into a much shorter one. The count saturates.
TEST_F(Nap, LiveSleepFramesSaturate) {
  Init(1);
  ASSERT_EQ(cam->SetChipResolution(handle, 0, 0, 64, 8), 0u);
  model->clear_journal();
  cam->SetChipExposeTime(handle, 3600e6);  // 3600 s of frames of 5.6 ms
  EXPECT_EQ(Fpga16(56), KAVGRIVSLEEPBASE::kMaxSleepFrames);
  EXPECT_EQ(model->fpga(54), 1);
  EXPECT_EQ(model->sensor(129, 5), 1u);
  cam->SetChipExposeTime(handle, 2000);  // back within a frame: the shutter line
  EXPECT_EQ(Fpga16(56), 1u);
  EXPECT_EQ(model->fpga(54), 0);
  EXPECT_EQ(model->sensor(129, 0), 12u);
}

// Catches a live line length without the traffic term of the link, and a live row window
// that does not follow the region.
TEST_F(Nap, LiveTimingFollowsTrafficAndRegion) {
  Init(1);
  ASSERT_EQ(cam->SetChipResolution(handle, 10, 33, 100, 40), 0u);
  EXPECT_EQ(cam->chipoutputsizey, 40u + 92);
  EXPECT_EQ(cam->vmax_ref, 40u + 122);
  EXPECT_EQ(model->sensor(129, 11), 34u);  // the window starts on an even row
  EXPECT_EQ(model->sensor(129, 13), 100u);  // 40 rows + 60
  cam->SetChipUSBTraffic(handle, 3);
  EXPECT_EQ(cam->hmax, 720u + 3 * 256);
  cam->is_superspeed = 0;
  cam->SetChipUSBTraffic(handle, 3);
  EXPECT_EQ(cam->hmax, 720u + 3 * 768);
  EXPECT_EQ(Fpga16(28), 720u + 3 * 768);
}

// Catches a single-frame gain that does not replace the white balance or passes 4095, and a
// live gain that touches the sensor.
TEST_F(Nap, GainsInSingleAndLiveMode) {
  Init(0);
  cam->SetChipGain(handle, 5000);
  EXPECT_EQ(model->sensor_writes(), (std::vector<RegWrite>{S(50, 0xFF), S(51, 0x0F), S(52, 0xFF), S(53, 0x0F),
                                                           S(56, 0xFF), S(57, 0x0F), S(54, 0xFF), S(55, 0x0F)}));
  EXPECT_EQ(model->fpga(18), 1);
  EXPECT_EQ(cam->camgain, 5000);
  EXPECT_EQ(cam->camred2green, 5000);
  EXPECT_EQ(cam->camblue2green, 5000);
  double min = 0, max = 0, step = 0;
  ASSERT_EQ(cam->GetControlMinMaxStepValue(CONTROL_GAIN, &min, &max, &step), 0u);
  EXPECT_EQ(max, 4020);

  Init(1);
  cam->SetChipGain(handle, 200);
  EXPECT_EQ(model->writes(), (std::vector<RegWrite>{Fpga(18, 200)}));
  ASSERT_EQ(cam->GetControlMinMaxStepValue(CONTROL_GAIN, &min, &max, &step), 0u);
  EXPECT_EQ(max, 255);
}

// Catches a region beyond the image accepted (with sums that wrap or not), or a refused one
// that changes the output.
TEST_F(Nap, RegionsBeyondTheImageAreRefused) {
  Init(1);
  ASSERT_EQ(cam->SetChipResolution(handle, 0, 0, 4936, 3286), 0u);
  model->clear_journal();
  const uint32_t before = cam->chipoutputsizey;
  for (auto r : std::vector<std::vector<uint32_t>>{{0, 0, 4937, 10}, {1, 0, 4936, 10}, {0, 3280, 16, 8},
                                                     {0xFFFFFFF0u, 0, 32, 8}}) {
    EXPECT_EQ(cam->SetChipResolution(handle, r[0], r[1], r[2], r[3]), KAVRIN_ERROR) << r[0] << " " << r[2];
  }
  EXPECT_EQ(cam->chipoutputsizey, before);
  EXPECT_EQ(model->writes(), std::vector<RegWrite>{});
  cam->camxbin = cam->camybin = 2;
  EXPECT_EQ(cam->SetChipResolution(handle, 0, 0, 2469, 8), KAVRIN_ERROR);  // 4938 unbinned
  EXPECT_EQ(cam->SetChipResolution(handle, 0, 0, 2468, 8), 0u);
}

}  // namespace
