// The LOD cameras on the simulated LOD camera: start-up, the FPGA's sensor-write table,
// timing, gains, offset, region, single frames out of the DDR memory, live frames and the
// chamber sensors.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cameras/lod/kavlod_tables.h"
#include "core/kavdevice.h"
#include "kavrin.h"
#include "lod_fixture.h"
#include "sim/usb3/usb3_frames.h"
#include "support/logs.h"
#include "support/usb3_camera.h"

namespace {

using kavtest::kLodLineUs;
using sim::RegWrite;

using Lod = kavtest::LodFixture<>;

constexpr uint16_t kTarget = sim::LodModel::kSensorTarget;

// Catches a start-up table sent out of order, with a wrong value, or with sensor writes that
// do not carry the sensor's wValue 2.
TEST_F(Lod, StartUpTableInOrder) {
  ASSERT_EQ(std::size(kavlod::kStartUp), 81u);
  cam->CMOS_TakePhoto(handle);
  std::vector<RegWrite> want;
  for (const kavlod::Step &s : kavlod::kStartUp) {
    switch (s.target) {
      case kavlod::Target::Fpga: want.push_back(sim::Fpga(s.reg, s.value)); break;
      case kavlod::Target::Sensor: want.push_back(sim::Sensor(kTarget, s.reg, s.value)); break;
      case kavlod::Target::Vmax:
      case kavlod::Target::Hmax:
        for (uint16_t i = 0; i < 4; ++i)
          want.push_back(sim::Fpga((s.target == kavlod::Target::Vmax ? 22 : 26) + i, (s.value >> (24 - 8 * i)) & 0xFF));
        break;
    }
  }
  EXPECT_EQ(model->writes(), want);
  EXPECT_EQ(want[9], sim::Fpga(24, 0x13));  // VMAX 5000 = 0x1388
  EXPECT_EQ(want.back(), sim::Sensor(kTarget, 248, 16));
}

// Catches a setting written only to the sensor or only to the FPGA's table, the table
// written before the sensor, and the fixed wake-up entries missing after initialisation.
TEST_F(Lod, SettingsGoToTheSensorThenToTheTable) {
  Init(0);
  cam->WriteCMOSAnalogGainGreen(handle, 0x1234);
  EXPECT_EQ(model->writes(),
            (std::vector<RegWrite>{sim::Sensor(kTarget, 36, 0x34), sim::Sensor(kTarget, 37, 0x12),
                                   sim::Sensor(kTarget, 40, 0x34), sim::Sensor(kTarget, 41, 0x12), sim::Fpga(174, 36),
                                   sim::Fpga(175, 0x34), sim::Fpga(176, 37), sim::Fpga(177, 0x12), sim::Fpga(178, 40),
                                   sim::Fpga(179, 0x34), sim::Fpga(180, 41), sim::Fpga(181, 0x12)}));
  model->clear_journal();
  cam->WriteCMOSSHS(handle, 0x0203);
  EXPECT_EQ(model->writes(), (std::vector<RegWrite>{sim::Sensor(kTarget, 6, 3), sim::Sensor(kTarget, 7, 2),
                                                     sim::Fpga(186, 6), sim::Fpga(187, 3), sim::Fpga(188, 7),
                                                     sim::Fpga(189, 2)}));
  // The wake-up entries, the SPI path at the USB controller, the single-frame crop and the
  // sleep window InitChipRegs leaves.
  EXPECT_EQ(model->table_entry(0), (std::pair<uint16_t, uint16_t>{0, 4}));
  EXPECT_EQ(model->table_entry(1), (std::pair<uint16_t, uint16_t>{1, 2}));
  EXPECT_EQ(model->table_entry(2), (std::pair<uint16_t, uint16_t>{1, 2}));
  EXPECT_EQ(model->table_entry(19), (std::pair<uint16_t, uint16_t>{1, 2}));
  EXPECT_EQ(model->fpga(54), 0);
  EXPECT_EQ(model->sensor16(8), 0u);
  EXPECT_EQ(model->sensor16(10), 7400u);
  EXPECT_EQ(model->table_entry(17), (std::pair<uint16_t, uint16_t>{10, 7400 & 0xFF}));
  EXPECT_EQ(uint32_t{model->fpga(50)} << 8 | model->fpga(51), 5042u);
  EXPECT_EQ(cam->ccdimagew, 7400u);
  EXPECT_EQ(cam->ccdimageh, 4956u);
  EXPECT_EQ(cam->camoffset, 30.0);
  EXPECT_EQ(model->sensor16(22), 240u);  // 30 / 255 x 2047
}

// Catches an offset narrowed to 16 bits before its clamp (a large offset wrapping to a low
// level), a negative offset wrapping to a high one, and the table entries not following.
TEST_F(Lod, OffsetClampsToItsLevelRange) {
  Init(0);
  const struct {
    double offset;
    uint32_t level;
  } cases[] = {{0, 0}, {255, 2047}, {300, 2047}, {8200, 2047}, {-10, 0}, {127.5, 1023}};
  for (const auto &c : cases) {
    EXPECT_EQ(cam->SetChipOffset(handle, c.offset), 0u);
    EXPECT_EQ(model->sensor16(22), c.level) << c.offset;
    EXPECT_EQ(model->table_entry(3), (std::pair<uint16_t, uint16_t>{22, c.level & 0xFF})) << c.offset;
    EXPECT_EQ(model->table_entry(4), (std::pair<uint16_t, uint16_t>{23, c.level >> 8})) << c.offset;
    EXPECT_EQ(cam->camoffset, c.offset);
  }
}

// Catches the gain sent to the wrong stage for the mode, colour gains beyond their range
// written as wrapped register values, and the mode's gain range.
TEST_F(Lod, GainByModeAndItsRange) {
  Init(1);
  double min = 0, max = 0, step = 0;
  ASSERT_EQ(cam->GetControlMinMaxStepValue(CONTROL_GAIN, &min, &max, &step), 0u);
  EXPECT_EQ(max, 64);
  ASSERT_EQ(cam->SetChipGain(handle, 64), 0u);
  EXPECT_EQ(model->fpga(18), 64);
  EXPECT_EQ(model->sensor16(34), 2014u);  // the live colour gains stay

  Init(0);
  ASSERT_EQ(cam->GetControlMinMaxStepValue(CONTROL_GAIN, &min, &max, &step), 0u);
  EXPECT_EQ(max, 4027);
  ASSERT_EQ(cam->SetChipGain(handle, 64), 0u);
  for (uint16_t reg : {34, 36, 40, 38}) EXPECT_EQ(model->sensor16(reg), 64u) << reg;
  EXPECT_EQ(model->fpga(18), 1);
  ASSERT_EQ(cam->SetChipGain(handle, 70000), 0u);
  for (uint16_t reg : {34, 36, 40, 38}) EXPECT_EQ(model->sensor16(reg), 4027u) << reg;
  EXPECT_EQ(cam->camgain, 70000);
  ASSERT_EQ(cam->SetChipWBBlue(handle, 100), 0u);
  EXPECT_EQ(model->sensor16(38), 100u);
  EXPECT_EQ(model->table_entry(11), (std::pair<uint16_t, uint16_t>{38, 100}));
  EXPECT_EQ(cam->GetControlMinMaxStepValue(CONTROL_SPEED, &min, &max, &step), KAVRIN_ERROR);

  // Traffic is a live setting; any depth but 8 is 16 bits of 14-bit samples.
  ASSERT_EQ(cam->SetChipUSBTraffic(handle, 30), 0u);
  EXPECT_EQ(cam->usbtraffic, 0);
  ASSERT_EQ(cam->SetChipBitsMode(handle, 12), 0u);
  EXPECT_EQ(cam->cambits, 16u);
  EXPECT_EQ(cam->chipoutputbits, 14u);
  EXPECT_EQ(model->fpga(2), 1);
}

// Catches a live region whose sensor crop, chip output or frame length are computed from
// the wrong rows (odd start rows are rounded up to even), and a region outside the image,
// or one whose sums wrap, taken instead of refused.
TEST_F(Lod, LiveRegionCropsTheSensor) {
  Init(1);
  ASSERT_EQ(cam->SetChipResolution(handle, 0, 1001, 7380, 1000), 0u);
  EXPECT_EQ(model->sensor16(8), 1002u);
  EXPECT_EQ(model->sensor16(10), 1048u);
  EXPECT_EQ(model->table_entry(15), (std::pair<uint16_t, uint16_t>{8, 1002 & 0xFF}));
  EXPECT_EQ(model->table_entry(18), (std::pair<uint16_t, uint16_t>{11, 1048 >> 8}));
  EXPECT_EQ(cam->chipoutputsizex, 7400u);
  EXPECT_EQ(cam->chipoutputsizey, 1048u);
  EXPECT_EQ(cam->vmax_ref, 1142u);
  EXPECT_EQ(FpgaWord(22), 1142u);  // VMAX sent at once in live mode
  EXPECT_EQ(uint32_t{model->fpga(45)} << 8 | model->fpga(46), 1048u);
  EXPECT_EQ(uint32_t{model->fpga(47)} << 8 | model->fpga(48), 925u);
  EXPECT_EQ(uint32_t{model->fpga(50)} << 8 | model->fpga(51), 1134u);
  EXPECT_EQ(cam->roixstart, 4u);
  EXPECT_EQ(cam->roiystart, 48u);

  for (auto r : {std::vector<uint32_t>{1, 0, 7380, 10}, {0, 4900, 100, 9}, {1, 0, 0xFFFFFFFF, 10},
                 {0xFFFFFFF0, 0, 0x20, 10}}) {
    EXPECT_EQ(cam->SetChipResolution(handle, r[0], r[1], r[2], r[3]), KAVRIN_ERROR) << r[0] << " " << r[2];
  }
  EXPECT_EQ(cam->chipoutputsizey, 1048u);
  EXPECT_EQ(cam->unbinningy, 1001u);
}

// Catches the live shutter line and sleep frames computed wrongly on either side of one
// frame, and the SPI path or amplifier left on the wrong side for the exposure.
TEST_F(Lod, LiveExposureShutterAndSleepFrames) {
  Init(1);
  ASSERT_EQ(cam->SetChipResolution(handle, 0, 1001, 7380, 1000), 0u);  // 1142 lines
  const double frame = 1142 * kLodLineUs;
  const struct {
    double us;
    uint32_t shr, sleep;
    uint8_t path;
  } cases[] = {{0, 1142, 1, 0},      {kLodLineUs / 2, 1141, 1, 0}, {500.5 * kLodLineUs, 641, 1, 0},
               {1.5 * frame, 1, 2, 1}, {3.7 * frame, 1, 3, 1},     {frame + kLodLineUs, 1, 2, 1}};
  for (const auto &c : cases) {
    model->clear_journal();
    ASSERT_EQ(cam->SetChipExposeTime(handle, c.us), 0u);
    EXPECT_EQ(model->sensor16(6), c.shr) << c.us;
    EXPECT_EQ(model->table_entry(13), (std::pair<uint16_t, uint16_t>{6, c.shr & 0xFF})) << c.us;
    EXPECT_EQ(SleepFramesSent(), c.sleep) << c.us;
    EXPECT_EQ(model->fpga(54), c.path) << c.us;
    EXPECT_EQ(model->fpga(8), c.path) << c.us;
    EXPECT_EQ(model->fpga(35), 1) << c.us;  // idle released at the end
    EXPECT_LT(model->position(sim::Fpga(35, 0)), model->position(sim::Fpga(35, 1))) << c.us;
  }
}

class LodSingle : public Lod {
 protected:
  void SetUp() override {
    Lod::SetUp();
    Init(0);
  }
};

// Catches the single-exposure set-up re-sent when nothing changed, the short and long paths
// swapped, and sleep and lock frames off by one.
TEST_F(LodSingle, ExposureStartSendsOnlyWhatChanged) {
  const double frame = 5050 * kLodLineUs;
  const double half = 2525.5 * kLodLineUs;  // 0.5 frame lengths
  ASSERT_EQ(Expose(half), 0u);
  EXPECT_EQ(model->sensor16(6), 2524u);
  EXPECT_EQ(SleepFramesSent(), 1u);
  EXPECT_EQ(LockFramesSent(), 2u);
  EXPECT_EQ(model->fpga(54), 0);
  EXPECT_EQ(model->fpga(36), 1);
  EXPECT_EQ(model->fpga(55), 2);

  model->clear_journal();
  ASSERT_EQ(Expose(half), 0u);
  const std::vector<RegWrite> w = model->writes();
  for (const RegWrite &x : w) {
    EXPECT_EQ(x.space, sim::Space::Fpga);
    EXPECT_TRUE(x.reg != 54 && x.reg != 56 && x.reg != 57 && x.reg != 37 && x.reg != 38 && x.reg != 36 &&
                x.reg != 55 && x.reg != 8 && x.reg < 160)
        << x.reg;
  }
  ASSERT_FALSE(w.empty());
  EXPECT_EQ(w.front(), sim::Fpga(35, 1));
  EXPECT_EQ(w.back(), sim::Fpga(35, 1));
  EXPECT_EQ(FpgaWord(26), 2250u);
  EXPECT_EQ(FpgaWord(22), 5050u);
  const std::vector<sim::Usb3Request> j = model->journal();
  EXPECT_GE(j[model->position(sim::Fpga(35, 0))].at_us - j[0].at_us, 10000u);  // the 10 ms pause

  model->clear_journal();
  ASSERT_EQ(Expose(2.4 * frame), 0u);
  EXPECT_EQ(model->sensor16(6), 1u);
  EXPECT_EQ(SleepFramesSent(), 2u);
  EXPECT_EQ(LockFramesSent(), 3u);
  EXPECT_EQ(model->fpga(54), 1);
  EXPECT_EQ(model->fpga(8), 1);
}

// Catches a single frame taken from the wrong place of the output, with the wrong byte
// order, and an 8-bit image not made of the samples' high bytes.
TEST_F(LodSingle, RegionOfTheWholeOutput) {
  ASSERT_EQ(cam->SetChipResolution(handle, 100, 200, 32, 8), 0u);
  ASSERT_EQ(Expose(1000), 0u);
  kavtest::Image got;
  ASSERT_EQ(got.Read(*cam, handle, true, 32 * 8 * 2), 0u);
  EXPECT_EQ(got, kavtest::Expected({100, 200, 32, 8}, 1, 16));
  EXPECT_EQ(cam->readoutstep, 5);

  ASSERT_EQ(cam->SetChipBitsMode(handle, 8), 0u);
  ASSERT_EQ(Expose(1000), 0u);
  ASSERT_EQ(got.Read(*cam, handle, true, 32 * 8), 0u);
  EXPECT_EQ(got, kavtest::Expected({100, 200, 32, 8}, 1, 8));
}

// Catches a read-out that timed out answering 0 with a zero-filled frame.
TEST_F(LodSingle, AReadOutThatTimesOutIsAnError) {
  ASSERT_EQ(cam->SetChipResolution(handle, 0, 0, 16, 16), 0u);
  model->set_fill_rate(0);
  cam->timeOut = 100;
  ASSERT_EQ(Expose(1000), 0u);
  std::vector<uint8_t> image(16 * 16 * 2, 0xCC);
  uint32_t w = 0, h = 0, bpp = 0, ch = 0;
  EXPECT_EQ(cam->GetSingleFrame(handle, &w, &h, &bpp, &ch, image.data()), KAVRIN_ERROR);
  EXPECT_NE(std::string(GetKAVRINLastError()), "");
  EXPECT_EQ(image, std::vector<uint8_t>(16 * 16 * 2, 0xCC));
}

// Catches live frames cut from the wrong rows or columns of the cropped output, and a
// reader not started by the live start.
TEST_F(Lod, LiveFrameOfARegion) {
  Init(1);
  ASSERT_EQ(cam->SetChipResolution(handle, 8, 10, 32, 6), 0u);
  ASSERT_TRUE(cydev[0].imagequeue.Initialize(4 * 7400 * 54 * 2));  // as the open sizes it
  ASSERT_EQ(cam->BeginLiveExposure(handle), 0u);
  EXPECT_EQ(cam->liverunning, 1);
  kavtest::Image got;
  ASSERT_EQ(kavtest::PollFrame([&] { return got.Read(*cam, handle, false, 32 * 6 * 2); }), 0u);
  EXPECT_EQ(got, kavtest::Expected({8, 10, 32, 6}, 1, 16));
  EXPECT_EQ(cam->StopLiveExposure(handle), 0u);
  EXPECT_EQ(cam->liverunning, 0);
  EXPECT_EQ(cam->flagquit, 1);
}

// A LOD camera with the chamber sensors.
class ChamberLod : public KAVLODC {
 public:
  uint32_t IsChipHasFunction(CONTROL_ID id) override {
    return id == CAM_HUMIDITY ? KAVRIN_SUCCESS : KAVLODC::IsChipHasFunction(id);
  }
};
using LodChamber = kavtest::LodFixture<ChamberLod>;

// A whole 64-byte reply of the low-level request 0xD5 that starts with `head`.
std::vector<uint8_t> Page(std::vector<uint8_t> head) {
  head.resize(64);
  return head;
}

// Catches the chamber readings scaled wrongly, a sensor reported absent although found (or
// present although not), and the FPGA version read from the wrong registers.
TEST_F(LodChamber, HumidityAndPressurePresentAndAbsent) {
  model->reply(0xD5, Page({1}), 2);
  model->reply(0xD5, Page({0}), 7);
  model->reply(0xD5, Page({0x12, 0x34}), 1);
  model->reply(0xD5, Page({0x03, 0xF2}), 8);
  Init(0);
  double value = -1;
  EXPECT_EQ(cam->GetChipHumidity(handle, &value), 0u);
  EXPECT_NEAR(value, 46.6, 1e-9);
  value = -1;
  EXPECT_EQ(cam->GetChipPressure(handle, &value), KAVRIN_ERROR);
  EXPECT_EQ(value, 0.0);

  model->reply(0xD5, Page({0}), 2);
  model->reply(0xD5, Page({1}), 7);
  Init(0);
  EXPECT_EQ(cam->GetChipPressure(handle, &value), 0u);
  EXPECT_NEAR(value, 101.0, 1e-9);
  EXPECT_EQ(cam->GetChipHumidity(handle, &value), KAVRIN_ERROR);

  for (uint16_t r = 200; r < 204; ++r) model->set_fpga_read(r, {static_cast<uint8_t>(r - 190)});
  uint8_t version[4] = {9, 9, 9, 9};
  EXPECT_EQ(cam->GetFPGAVersion(handle, 1, version), KAVRIN_ERROR);
  EXPECT_EQ(std::vector<uint8_t>(version, version + 4), (std::vector<uint8_t>{0, 0, 0, 0}));
  EXPECT_EQ(cam->GetFPGAVersion(handle, 0, version), 0u);
  EXPECT_EQ(std::vector<uint8_t>(version, version + 4), (std::vector<uint8_t>{10, 11, 12, 13}));
  // A version byte that cannot be read is no version, not a zero.
  model->answer({0xC0, 0xBC, 0, 202}, sim::Answer::fail(LIBUSB_ERROR_PIPE));
  EXPECT_EQ(cam->GetFPGAVersion(handle, 0, version), KAVRIN_ERROR);
  EXPECT_EQ(std::vector<uint8_t>(version, version + 4), (std::vector<uint8_t>{0, 0, 0, 0}));
}

// Catches a camera class that finds chamber sensors its model does not have.
TEST_F(Lod, NoChamberSensorsWithoutTheCapability) {
  model->reply(0xD5, Page({1}), 2);
  model->reply(0xD5, Page({1}), 7);
  Init(0);
  double value = -1;
  EXPECT_EQ(cam->GetChipHumidity(handle, &value), KAVRIN_ERROR);
  EXPECT_EQ(value, 0.0);
  EXPECT_EQ(cam->IsChipHasFunction(CAM_COLOR), 4u);
  EXPECT_EQ(cam->IsChipHasFunction(CAM_HUMIDITY), KAVRIN_ERROR);
  EXPECT_EQ(cam->GeDDRBufferThreshold(), 35781u);
}

}  // namespace
