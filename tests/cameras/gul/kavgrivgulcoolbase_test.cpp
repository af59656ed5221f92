// The cooled GUL cameras on the simulated GUL camera: exposure to the FPGA timing, the live
// run timing, gain, offset and window registers sent at once, and the capability answers.
#include "cameras/gul/kavgrivgulcoolbase.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "cameras/gul/kavgrivgul_models.h"
#include "sim/usb3/gul_model.h"
#include "support/logs.h"
#include "support/usb3_camera.h"

namespace {

using sim::Fpga;
using sim::Sensor;
using Writes = std::vector<sim::RegWrite>;

class GulCool : public kavtest::Usb3CameraTest<KAVGULC, sim::GulCooledCameraModel> {
 protected:
  void SetUp() override {
    Usb3CameraTest::SetUp();
    cam->camtype = 4029;
    cam->is_superspeed = 1;
  }
  Writes Only(sim::Space space) const {
    Writes out;
    for (const sim::RegWrite &w : model->writes())
      if (w.space == space) out.push_back(w);
    return out;
  }
  int32_t Shs() const {
    return static_cast<int32_t>(model->sensor(1, 0x3020) | model->sensor(1, 0x3021) << 8 |
                                model->sensor(1, 0x3022) << 16);
  }
  uint32_t Fpga16(uint16_t high, uint16_t low) const { return model->fpga(high) << 8 | model->fpga(low); }
};

// The input-clock set and the shutter line, with the value 1 in the request's value field.
Writes ExposureSensorWrites(int32_t shs) {
  return {Sensor(1, 0x305C, 0x0C), Sensor(1, 0x305D, 0x00), Sensor(1, 0x305E, 0x10), Sensor(1, 0x305F, 0x01),
          Sensor(1, 0x315E, 0x1B), Sensor(1, 0x3164, 0x1B), Sensor(1, 0x3480, 0x92),
          Sensor(1, 0x3020, uint32_t(shs) & 0xFF), Sensor(1, 0x3021, (uint32_t(shs) >> 8) & 0xFF),
          Sensor(1, 0x3022, (uint32_t(shs) >> 16) & 0xFF)};
}

// Catches exposure timing that is off (the shutter floor of 10 lines, the frame that grows),
// sensor writes of the frame or line length that belong to the FPGA, an input-clock set not
// sent with every exposure, and an amplifier-glow control that follows the caller's mode.
TEST_F(GulCool, ExposureToTiming) {
  cam->cambits = 16;
  ASSERT_EQ(cam->SetChipResolution(handle, 0, 0, 1920, 1080), 0u);
  ASSERT_EQ(cam->vmax_ref, 1144u);
  cam->camampv = 1;
  struct Case {
    double us;
    uint32_t vmax;
    int32_t shs;
  } cases[] = {{1, 1144, 1143}, {20000, 1144, 791}, {1e6, 17632, 10}};
  for (const Case &c : cases) {
    model->clear_journal();
    EXPECT_EQ(cam->SetChipExposeTime(handle, c.us), 0u);
    EXPECT_EQ(cam->hmax, 4256u);
    EXPECT_EQ(cam->vmax, c.vmax) << c.us;
    EXPECT_EQ(Shs(), c.shs) << c.us;
    EXPECT_EQ(Only(sim::Space::Sensor), ExposureSensorWrites(c.shs)) << c.us;
    const Writes fpga = Only(sim::Space::Fpga);
    ASSERT_GE(fpga.size(), 3u);
    EXPECT_EQ(Writes(fpga.begin(), fpga.begin() + 2), (Writes{Fpga(30, 1), Fpga(11, 1)}));
    EXPECT_EQ(fpga.back(), Fpga(8, 0));  // glow control off whatever the mode
    EXPECT_EQ(model->position(0xB9, 22), sim::Usb3CameraModel::npos);  // single frame: the start sends them
  }
  EXPECT_EQ(Fpga16(14, 15), 1144u);   // glow from the shortest frame's end
  EXPECT_EQ(Fpga16(9, 10), 17622u);   // to 10 lines before the frame's
  EXPECT_EQ(model->fpga(16) | model->fpga(17), 0);

  cam->is_superspeed = 0;
  cam->SetChipExposeTime(handle, 20000);
  EXPECT_EQ(cam->hmax, 15560u + 12800 + 640);
}

// Catches a live exposure that does not re-program the FPGA's run under the held idle, a
// DDR reset pulse without its pause, and a frame lock that does not follow the frame length.
TEST_F(GulCool, LiveExposureReprogramsTheRun) {
  cam->cambits = 16;
  cam->streammode = 1;
  ASSERT_EQ(cam->SetChipResolution(handle, 0, 0, 1920, 1080), 0u);
  ASSERT_EQ(cam->vmax_ref, 1144u);
  for (auto [us, lock] : {std::pair{1e6, 2u}, std::pair{20000.0, 3u}}) {
    model->clear_journal();
    cam->specialdropbychip = 0;
    cam->SetChipExposeTime(handle, us);
    EXPECT_EQ(cam->specialdropbychip, 1);
    const uint32_t v = cam->vmax, h = cam->hmax;
    const Writes want = {Fpga(30, 1),        Fpga(11, 1),         Fpga(35, 0),         Fpga(1, 1),
                         Fpga(1, 0),         Fpga(43, 0x1F),      Fpga(44, 0x40),      Fpga(37, 0),
                         Fpga(38, lock),     Fpga(36, 0),         Fpga(40, 2),         Fpga(22, v >> 24),
                         Fpga(23, (v >> 16) & 0xFF), Fpga(24, (v >> 8) & 0xFF), Fpga(25, v & 0xFF),
                         Fpga(26, h >> 24),  Fpga(27, (h >> 16) & 0xFF), Fpga(28, (h >> 8) & 0xFF),
                         Fpga(29, h & 0xFF), Fpga(35, 1)};
    const Writes fpga = Only(sim::Space::Fpga);
    ASSERT_GE(fpga.size(), want.size());
    EXPECT_EQ(Writes(fpga.begin(), fpga.begin() + want.size()), want) << us;
    const std::vector<sim::Usb3Request> j = model->journal();
    const size_t on = model->position(Fpga(1, 1)), off = model->position(Fpga(1, 0));
    ASSERT_LT(off, j.size());
    EXPECT_EQ(j[off].at_us - j[on].at_us, 10000u);
  }
  EXPECT_EQ(cam->vmax, 1144u);
}

// Catches offset bytes in the wrong order, gain registers off the shared mapping, and gains
// beyond the range reaching the mapping.
TEST_F(GulCool, GainAndOffsetAreSentAtOnce) {
  cam->SetChipOffset(handle, 300);
  EXPECT_EQ(Only(sim::Space::Sensor), (Writes{Sensor(0, 0x300B, 0x01), Sensor(0, 0x300A, 0x2C)}));
  struct Case {
    double gain;
    uint32_t bits;
    Writes regs;
  } cases[] = {{99, 12, {Sensor(0, 0x3009, 0x11), Sensor(0, 0x3014, 15)}},
               {96, 8, {Sensor(0, 0x3009, 0x00), Sensor(0, 0x3014, 32)}},
               {1e9, 8, {Sensor(0, 0x3009, 0x10), Sensor(0, 0x3014, 225)}}};
  for (const Case &c : cases) {
    model->clear_journal();
    cam->chipoutputbits = c.bits;
    EXPECT_EQ(cam->SetChipGain(handle, c.gain), 0u);
    EXPECT_EQ(Only(sim::Space::Sensor), c.regs) << c.gain;
  }
}

// Catches a live region whose window waits for the exposure or that recomputes it, a region
// checked in binned pixels, and a depth other than 16 that is not 8-bit output.
TEST_F(GulCool, RegionsAndDepth) {
  cam->streammode = 1;
  cam->SetChipExposeTime(handle, 20000);
  const uint32_t vmax = cam->vmax, shs = Shs();
  model->clear_journal();
  ASSERT_EQ(cam->SetChipResolution(handle, 100, 50, 640, 480), 0u);
  EXPECT_EQ(model->sensor(0, 0x3042) | model->sensor(0, 0x3043) << 8, 644u);
  EXPECT_EQ(model->sensor(0, 0x303E) | model->sensor(0, 0x303F) << 8, 499u);
  EXPECT_EQ(model->sensor(0, 0x3040), 100u);
  EXPECT_EQ(cam->vmax_ref, 544u);
  EXPECT_EQ(cam->vmax, vmax);
  EXPECT_EQ(uint32_t(Shs()), shs);
  EXPECT_EQ(Only(sim::Space::Fpga), Writes{});

  model->clear_journal();
  cam->camxbin = cam->camybin = 2;
  EXPECT_EQ(cam->SetChipResolution(handle, 0, 0, 1000, 500), KAVRIN_ERROR);  // 2000 sensor columns
  EXPECT_TRUE(model->journal().empty());
  cam->camxbin = cam->camybin = 1;

  kavtest::LogCapture log;
  EXPECT_EQ(cam->SetChipBitsMode(handle, 12), 0u);
  EXPECT_EQ(std::vector<uint32_t>({cam->chipoutputbits, cam->cambits}), std::vector<uint32_t>({8, 8}));
  EXPECT_FALSE(log.contains("KAVRIN|KAVGRIVGULCOOLBASE.CPP|SetChipBitsMode|8bits mode"));
  const size_t d1 = model->position(0xD1);
  ASSERT_NE(d1, sim::Usb3CameraModel::npos);
  EXPECT_EQ(model->journal()[d1].data, std::vector<uint8_t>{0});
  EXPECT_EQ(cam->chipoutputsizex, 648u);  // the region applied again
}

// Catches colour answers taken from the class instead of the type code, and a monochrome
// camera that logs its refusal of the colour controls.
TEST_F(GulCool, CapabilitiesFollowTheTypeCode) {
  EXPECT_EQ(cam->IsChipHasFunction(CAM_COLOR), 1u);
  EXPECT_EQ(cam->IsChipHasFunction(CONTROL_WBR), 0u);
  cam->camtype = 4028;
  kavtest::LogCapture log;
  EXPECT_EQ(cam->IsChipHasFunction(CONTROL_WBR), KAVRIN_ERROR);
  EXPECT_EQ(cam->IsChipHasFunction(CAM_COLOR), KAVRIN_ERROR);
  EXPECT_TRUE(log.lines().empty());
  EXPECT_EQ(cam->IsChipHasFunction(CONTROL_SPEED), KAVRIN_ERROR);
  EXPECT_TRUE(log.contains("KAVRIN|KAVGULC.CPP|IsChipHasFunction|IsChipHasFunction"));
  EXPECT_EQ(cam->IsChipHasFunction(CONTROL_DDR), 0u);
  double min = 0, max = 0, step = 0;
  EXPECT_EQ(cam->GetControlMinMaxStepValue(CONTROL_DDR, &min, &max, &step), 0u);
  EXPECT_EQ(cam->GetControlMinMaxStepValue(CONTROL_GAIN, &min, &max, &step), 0u);
  EXPECT_EQ(max, 729);
}

// Catches a trace line under another token than the family's own (the row's).
TEST_F(GulCool, TraceLinesCarryTheClassToken) {
  kavtest::LogCapture log;
  ASSERT_EQ(cam->SetChipGain(handle, 30), 0u);
  ASSERT_EQ(cam->GetDDR(handle), 1u);
  EXPECT_TRUE(log.contains("KAVRIN|KAVGRIVGULCOOLBASE.CPP|SetChipGain|camgain 30.000000"));
  EXPECT_TRUE(log.contains("KAVRIN|KAVGRIVGULCOOLBASE.CPP|GetDDR|GetDDR 1"));
}

}  // namespace
