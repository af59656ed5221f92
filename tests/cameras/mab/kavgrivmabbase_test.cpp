// The MAB cameras on the simulated MAB camera: start-up tables, exposure timing, region,
// gain, bit depth, triggers and the single frame out of the DDR memory.
#include <gtest/gtest.h>
#include <libusb.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "api/kavslotaccess.h"
#include "cameras/mab/kavmab.h"
#include "cameras/mab/kavmab_tables.h"
#include "api/kavslotaccess.h"
#include "kavrin.h"
#include "sim/usb3/mab_model.h"
#include "sim/usb3/usb3_frames.h"
#include "support/logs.h"
#include "support/test_env.h"
#include "support/usb3_camera.h"

namespace {

using kavmab::SensorWrite;
using kavtest::LogCapture;
using sim::RegWrite;

constexpr uint8_t kUsb3 = 1;

template <class Camera>
class MabFixture : public kavtest::Usb3CameraTest<Camera, sim::MabModel> {
 protected:
  void SetUp() override {
    kavtest::Usb3CameraTest<Camera, sim::MabModel>::SetUp();
    sim::bus().set_timeout_scale(0.001);
    sim::bus().set_log_limit(16);
    this->cam->is_superspeed = kUsb3;
  }
  // The sensor writes (wValue 0) since the journal was cleared, as (register, value).
  std::vector<SensorWrite> Sensor() const {
    std::vector<SensorWrite> out;
    for (const RegWrite &w : this->model->sensor_writes())
      out.push_back({static_cast<uint16_t>(w.reg), static_cast<uint16_t>(w.value)});
    return out;
  }
  std::vector<uint32_t> SensorValues(uint16_t reg) const {
    std::vector<uint32_t> out;
    for (const SensorWrite &w : Sensor())
      if (w.reg == reg) out.push_back(w.value);
    return out;
  }
  // The camera set up for a region of 16 rows (the sensor's 50-row minimum), then the
  // journal cleared. The second delta initialises the sensor for the region's output, which
  // the first one changed.
  void Initialised(uint32_t bits = 8) {
    this->cam->SetChipBitsMode(this->handle, bits);
    ASSERT_EQ(this->cam->SetChipResolution(this->handle, 0, 0, 64, 16), 0u);
    this->cam->UpdateParameters(this->handle);
    this->model->clear_journal();
  }
  // The sensor writes after the start-up table of `length` writes.
  std::vector<SensorWrite> AfterTable(size_t length) const {
    std::vector<SensorWrite> all = Sensor();
    return length < all.size() ? std::vector<SensorWrite>(all.begin() + static_cast<long>(length), all.end())
                               : std::vector<SensorWrite>{};
  }
};

using MabColour = MabFixture<KAVMABC>;
using MabMono = MabFixture<KAVMABM>;

// Catches start-up tables of the wrong length or order, a 12-bit table that writes the bank
// the sensor does not take at that depth, or the depth rows swapped.
TEST(MabTables, StructureAndNamedRows) {
  using kavmab::kTable12;
  using kavmab::kTable8;
  ASSERT_EQ(kTable8.size(), 759u);
  ASSERT_EQ(kTable12.size(), 506u);
  const std::vector<SensorWrite> head8 = {{10, 0x1}, {1, 0x2C}, {2, 0x3}, {3, 0x7E9}, {0, 0x3}, {4, 0x1166}};
  EXPECT_TRUE(std::equal(head8.begin(), head8.end(), kTable8.begin()));
  const std::vector<SensorWrite> block_end = {{27, 0x43}, {28, 0x8}, {0, 0x53}, {10, 0x0}};
  EXPECT_TRUE(std::equal(block_end.begin(), block_end.end(), kTable8.begin() + 26));
  EXPECT_EQ(kTable8[30], (SensorWrite{31, 0}));
  // Banks in ascending order: 31-67, 80-240, 256-499, 512-755.
  EXPECT_EQ(kTable8[30 + 37].reg, 80);
  EXPECT_EQ(kTable8[30 + 37 + 161].reg, 256);
  EXPECT_EQ(kTable8[30 + 37 + 161 + 244].reg, 512);
  EXPECT_EQ(kTable8[30 + 686 - 1].reg, 755);
  const std::vector<SensorWrite> tail8 = {{99, 0x3C}, {137, 0x610}, {50, 0x800}, {56, 0x1000}, {54, 0x0}, {55, 0x0},
                                          {57, 0x2AC}, {58, 0x200}, {59, 0x2D8}, {60, 0x274}, {255, 0x0}, {0, 0x173}};
  EXPECT_TRUE(std::equal(tail8.begin(), tail8.end(), kTable8.begin() + 716));
  EXPECT_EQ(kTable8[728], (SensorWrite{10, 0x7}));
  EXPECT_EQ(kTable8[728 + 9], (SensorWrite{8, 0x1080}));
  EXPECT_EQ(kTable8[728 + 20], (SensorWrite{21, 0x410}));
  EXPECT_EQ(kTable8[728 + 26], (SensorWrite{27, 0x58}));
  EXPECT_EQ(kTable8[758], (SensorWrite{0, 0x173}));

  const std::vector<SensorWrite> head12 = {{10, 0x1}, {1, 0x32}, {2, 0x5}, {3, 0x7E9}, {0, 0x3}, {4, 0x167}};
  EXPECT_TRUE(std::equal(head12.begin(), head12.end(), kTable12.begin()));
  for (int i = 30; i < 34; ++i) EXPECT_EQ(kTable12[i], (SensorWrite{31, 0}));
  EXPECT_FALSE(std::any_of(kTable12.begin(), kTable12.end(), [](SensorWrite w) { return w.reg >= 256 && w.reg <= 499; }));
  EXPECT_EQ(std::count(kTable12.begin(), kTable12.end(), SensorWrite{255, 0}), 16);
  const std::vector<SensorWrite> tail12 = {{0, 0x53}, {0, 0x53}, {10, 0x0}, {0, 0x173}, {99, 0x3C}, {137, 0x610},
                                           {50, 0x800}, {56, 0x1000}, {54, 0x0}, {55, 0x0}, {57, 0xAB0}, {58, 0x800},
                                           {59, 0xB60}, {60, 0x9D0}};
  EXPECT_TRUE(std::equal(tail12.begin(), tail12.end(), kTable12.end() - 14));
  // The bank 31-240 differs between the depths at the depth rows only.
  auto bank = [](const auto &t, uint16_t reg) {
    return std::find_if(t.begin() + 30, t.end(), [reg](SensorWrite w) { return w.reg == reg; })->value;
  };
  EXPECT_EQ(bank(kTable8, 82), 0xA0);
  EXPECT_EQ(bank(kTable8, 84), 0xE0);
  EXPECT_EQ(bank(kTable12, 82), 0x100);
  EXPECT_EQ(bank(kTable12, 84), 0x100);
}

// Catches the first delta not sending the whole set-up (sensor reset and the table of the
// depth), or a depth switch that keeps the old table, output width or mode writes.
TEST_F(MabColour, TheDepthSwitchSendsItsTable) {
  cam->SetChipBitsMode(handle, 8);
  std::vector<RegWrite> writes = model->writes();
  ASSERT_GE(writes.size(), 2u);
  EXPECT_EQ(writes[0], sim::Fpga(11, 0));
  EXPECT_LT(model->position(sim::Fpga(0, 0)), model->position(sim::Fpga(0, 1)));
  std::vector<SensorWrite> sent = Sensor();
  ASSERT_GE(sent.size(), 759u);
  EXPECT_TRUE(std::equal(kavmab::kTable8.begin(), kavmab::kTable8.end(), sent.begin()));
  EXPECT_EQ(sent[759], (SensorWrite{2, 7}));
  EXPECT_EQ(model->fpga(2), 0);

  model->clear_journal();
  EXPECT_EQ(cam->SetChipBitsMode(handle, 16), 0u);
  EXPECT_EQ(cam->cambits, 16u);
  EXPECT_EQ(cam->chipoutputbits, 12u);
  EXPECT_EQ(cam->pixelperiod, 0.04);
  sent = Sensor();
  ASSERT_GE(sent.size(), 506u);
  EXPECT_TRUE(std::equal(kavmab::kTable12.begin(), kavmab::kTable12.end(), sent.begin()));
  EXPECT_EQ(model->sensor_writes(1), (std::vector<RegWrite>{sim::Sensor(1, 1, 0x32), sim::Sensor(1, 2, 3)}));
  EXPECT_EQ(model->fpga(2), 1);
  EXPECT_EQ(model->fpga(11), 1);
  // The gain and offset follow the new table.
  const std::vector<SensorWrite> after = AfterTable(506);
  auto sent_to = [&](uint16_t reg) {
    return std::count_if(after.begin(), after.end(), [reg](SensorWrite w) { return w.reg == reg; });
  };
  EXPECT_EQ(sent_to(82), 1);
  EXPECT_EQ(sent_to(84), 1);
  EXPECT_EQ(sent_to(460), 1);

  // Any depth other than 16 is 8 bits.
  model->clear_journal();
  cam->SetChipBitsMode(handle, 12);
  EXPECT_EQ(cam->cambits, 8u);
  EXPECT_EQ(cam->chipoutputbits, 8u);
  sent = Sensor();
  ASSERT_GE(sent.size(), 759u);
  EXPECT_TRUE(std::equal(kavmab::kTable8.begin(), kavmab::kTable8.end(), sent.begin()));
}

// Catches a line length from the wrong row of the link, depth, DDR and mode table.
TEST_F(MabColour, LineLengthByLinkDepthAndMode) {
  const struct {
    uint8_t usb3;
    uint32_t bits;
    uint16_t ddr;
    uint8_t mode;
    double traffic;
    uint32_t hmax;
  } cases[] = {
      {1, 8, 0, 0, 10, 128 * 10 + 621},  {1, 8, 1, 1, 10, 128 * 10 + 780},  {1, 16, 1, 1, 60, 8982},
      {1, 16, 1, 0, 60, 1302},           {0, 8, 1, 1, 2, 256 * 2 + 6702},   {0, 8, 1, 0, 2, 1302},
      {0, 16, 1, 1, 2, 256 * 2 + 8502},  {0, 16, 1, 0, 2, 1302},
  };
  for (const auto &c : cases) {
    cam->is_superspeed = c.usb3;
    cam->cambits = c.bits;
    cam->camddr = c.ddr;
    cam->streammode = c.mode;
    cam->usbtraffic = c.traffic;
    cam->SetChipExposeTime(handle, 1000);
    EXPECT_EQ(cam->hmax_ref, c.hmax) << int(c.usb3) << " " << c.bits << " " << c.ddr << " " << int(c.mode);
    EXPECT_EQ(cam->hmax, cam->hmax_ref);
  }
}

// Catches the exposure's floor, the shutter line or the frame length computed wrongly on
// either side of the long-exposure switch, and the glow control switched at the wrong
// frame length or with the wrong window.
TEST_F(MabColour, ExposureToShutterAndFrameLength) {
  Initialised(8);
  cam->usbtraffic = 0;  // hmax 780 at 8 bits with DDR on: one line is 15.6 us
  const struct {
    double us;
    double stored;
    int32_t shutter;
    uint32_t vmax;
    uint8_t ampvon;
  } cases[] = {
      {50, 80, 80, 86, 0},              // the floor: 80 us, five lines
      {780, 780, 86 - 50, 86, 0},
      {86 * 15.6 - 20, 86 * 15.6 - 20, 4, 86, 0},  // the shutter would fall before line 4
      {1000000, 1000000, 4, 64102, 1},  // longer than the frame: the frame grows
      {156001, 156001, 4, 10000, 0},    // 10000 lines: glow control stays off
      {156016, 156016, 4, 10001, 1},
  };
  for (const auto &c : cases) {
    cam->SetChipExposeTime(handle, c.us);
    EXPECT_EQ(cam->camtime, c.stored) << c.us;
    EXPECT_EQ(cam->eleshutter, c.shutter) << c.us;
    EXPECT_EQ(cam->vmax, c.vmax) << c.us;
    EXPECT_EQ(cam->ampvon, c.ampvon) << c.us;
  }
  EXPECT_EQ(cam->ampvstart, 8000u);
  EXPECT_EQ(cam->ampvend, 8001);
  // The setter sends register 45 only (and 2 = 3 on USB3 at 8 bits); the delta the rest.
  for (const SensorWrite &w : Sensor()) EXPECT_TRUE(w.reg == 45 || w.reg == 2) << w.reg;
  const std::vector<RegWrite> setter = model->writes();
  EXPECT_TRUE(std::none_of(setter.begin(), setter.end(), [](const RegWrite &w) { return w.space == sim::Space::Fpga; }));

  model->clear_journal();
  cam->UpdateParameters(handle);
  EXPECT_EQ(SensorValues(87).back(), 4u);
  const std::vector<RegWrite> w = model->writes();
  auto has = [&](RegWrite x) { return std::find(w.begin(), w.end(), x) != w.end(); };
  EXPECT_TRUE(has(sim::Fpga(8, 1)));                      // glow control on
  EXPECT_TRUE(has(sim::Fpga(14, 0x1F)) && has(sim::Fpga(15, 0x40)));  // start 8000
  EXPECT_TRUE(has(sim::Fpga(9, 0x1F)) && has(sim::Fpga(10, 0x41)));   // end 8001
  EXPECT_EQ(model->fpga(24), 10001 >> 8);
  EXPECT_EQ(model->fpga(25), 10001 & 0xFF);

  // A glow setting of 2 keeps it off for long frames.
  cam->camampv = 2;
  cam->SetChipExposeTime(handle, 156016);
  EXPECT_EQ(cam->ampvon, 0);

  // A long line in live mode (hmax 8982): less than a line of exposure puts the shutter
  // beyond vmax - 2, so the long path keeps the frame at its minimum.
  cam->streammode = 1;
  cam->cambits = 16;
  cam->pixelperiod = 0.04;
  ASSERT_EQ(cam->SetChipResolution(handle, 0, 0, 4656, 3522), 0u);
  cam->usbtraffic = 60;
  cam->SetChipExposeTime(handle, 80);
  EXPECT_EQ(cam->hmax, 8982u);
  EXPECT_EQ(cam->eleshutter, 4);
  EXPECT_EQ(cam->vmax, 3558u);
}

// Catches a glow window whose end comes from an unset frame length on the first delta.
TEST_F(MabColour, TheFirstDeltaSendsADefinedGlowWindow) {
  cam->SetChipBitsMode(handle, 8);
  const std::vector<RegWrite> w = model->writes();
  auto value = [&](uint32_t reg) {
    for (const RegWrite &x : w)
      if (x.space == sim::Space::Fpga && x.reg == reg) return static_cast<int>(x.value);
    return -1;
  };
  EXPECT_EQ(value(9), 0);
  EXPECT_EQ(value(10), 0);
  EXPECT_EQ(value(12), 0);
  EXPECT_EQ(value(13), 0);
  EXPECT_EQ(value(14), 7000 >> 8);
  EXPECT_EQ(value(15), 7000 & 0xFF);
  EXPECT_EQ(value(8), 0);
}

// Catches the window registers, the output window, the frame length or the read-out start
// computed wrongly, and a refused region that still sends or changes something.
TEST_F(MabColour, RegionToSensorRowsAndFrameLength) {
  Initialised(8);
  const struct {
    uint8_t mode;
    uint32_t y, h;
    uint32_t rows, vmax_ref, roix;
  } cases[] = {
      {0, 0, 3522, 3556, 3592, 60},
      {1, 0, 3522, 3556, 3558, 56},
      {0, 100, 10, 50, 86, 60},
      {1, 100, 10, 50, 46, 56},
  };
  for (const auto &c : cases) {
    model->clear_journal();
    cam->streammode = c.mode;
    ASSERT_EQ(cam->SetChipResolution(handle, 0, c.y, 4656, c.h), 0u);
    EXPECT_EQ(cam->sensorrows, static_cast<int32_t>(c.rows));
    EXPECT_EQ(cam->chipoutputsizex, 4720u);
    EXPECT_EQ(cam->chipoutputsizey, c.rows);
    EXPECT_EQ(cam->vmax_ref, c.vmax_ref);
    EXPECT_EQ(cam->roixstart, c.roix);
    EXPECT_EQ(cam->roiystart, 12u);
    const uint16_t first = static_cast<uint16_t>(c.y + 34);
    EXPECT_EQ(Sensor(), (std::vector<SensorWrite>{{459, 0x414A}, {715, 0x414A}, {265, 0xB2B}, {265, 0xB2B},
                                                  {280, static_cast<uint16_t>(c.rows)}, {536, static_cast<uint16_t>(c.rows)},
                                                  {476, first}, {732, first},
                                                  {477, static_cast<uint16_t>(first + c.rows)},
                                                  {733, static_cast<uint16_t>(first + c.rows)}}));
  }
  // Binned: the region is in binned pixels, the window in sensor rows.
  cam->streammode = 0;
  cam->SetChipBinMode(handle, 2, 2);
  ASSERT_EQ(cam->SetChipResolution(handle, 10, 20, 100, 50), 0u);
  EXPECT_EQ(cam->roixsize, 200u);
  EXPECT_EQ(cam->roiysize, 100u);
  EXPECT_EQ(cam->roixstart, 80u);
  EXPECT_EQ(cam->sensorrows, 134);

  // One column past the sensor, and a size that would wrap in 32 bits: refused, nothing
  // sent, nothing changed.
  cam->SetChipBinMode(handle, 1, 1);
  model->clear_journal();
  LogCapture log;
  EXPECT_EQ(cam->SetChipResolution(handle, 1, 0, 4656, 100), KAVRIN_ERROR);
  EXPECT_EQ(cam->SetChipResolution(handle, 0xFFFFFF00u, 0, 0x200, 100), KAVRIN_ERROR);
  EXPECT_EQ(cam->sensorrows, 134);
  EXPECT_TRUE(model->journal().empty());
  EXPECT_TRUE(log.contains("KAVRINERROR | kavgrivmabbase.cpp | SetChipResolution | invalid resolution parameters setting"));
}

// Catches a gain map with the stage switch or its formulas off, gain or offset values
// outside the announced range reaching the registers, and a delta that repeats an
// unchanged gain.
TEST_F(MabColour, GainMapAcrossItsStages) {
  const struct {
    double gain;
    uint16_t first, second;
  } cases[] = {{0, 256, 256}, {300, 576, 256}, {305, 581, 256}, {310, 576, 266}, {580, 576, 554},
               {-5, 256, 256}, {900, 576, 554}};
  Initialised(8);
  for (const auto &c : cases) {
    model->clear_journal();
    EXPECT_EQ(cam->SetChipGain(handle, c.gain), 0u);
    EXPECT_EQ(SensorValues(82), (std::vector<uint32_t>{c.first})) << c.gain;
    EXPECT_EQ(SensorValues(84), (std::vector<uint32_t>{c.second})) << c.gain;
  }
  model->clear_journal();
  cam->isgainupdate = 0;
  cam->SetChipGain(handle, 580);
  EXPECT_TRUE(SensorValues(82).empty());
  cam->isgainupdate = 1;
  cam->SetChipGain(handle, 580);
  EXPECT_EQ(SensorValues(82).size(), 1u);

  model->clear_journal();
  cam->SetChipOffset(handle, 700);
  EXPECT_EQ(SensorValues(460), (std::vector<uint32_t>{511}));
  EXPECT_EQ(SensorValues(716), (std::vector<uint32_t>{511}));
}

// Catches wrong trigger names, a name copied without its terminating zeros, refusals that
// answer success, and a mode refusal without its last error.
TEST_F(MabColour, TriggerNamesAndRefusals) {
  uint32_t n = 0;
  EXPECT_EQ(cam->GetTrigerInterfaceNumber(handle, &n), 0u);
  EXPECT_EQ(n, 1u);
  char name[16];
  std::memset(name, 'x', sizeof name);
  EXPECT_EQ(cam->GetTrigerInterfaceName(handle, 0, name), 0u);
  EXPECT_EQ(std::string(name), "SMA Mode");
  EXPECT_EQ(name[9], 0);
  EXPECT_EQ(name[10], 'x');
  LogCapture log;
  EXPECT_EQ(cam->GetTrigerInterfaceName(handle, 1, name), KAVRIN_ERROR);
  EXPECT_EQ(std::string(name), "NON-EXIST");
  EXPECT_EQ(cam->SetTrigerInterface(handle, 1), KAVRIN_ERROR);
  EXPECT_EQ(cam->SetTrigerInterface(handle, 0), 0u);
  EXPECT_FALSE(log.contains("KAVRINERROR | kavgrivmabbase.cpp | GetTrigerInterfaceName | invalid index, triger mode not exist"));

  EXPECT_EQ(cam->GetTrigerModeNumber(handle, &n), 0u);
  EXPECT_EQ(n, 1u);
  EXPECT_EQ(cam->GetTrigerModeName(handle, 0, name), 0u);
  EXPECT_EQ(std::string(name), "STD Mode");
  EXPECT_EQ(cam->GetTrigerModeName(handle, 3, name), KAVRIN_ERROR);
  EXPECT_EQ(std::string(name), "NON-EXIST");
  EXPECT_TRUE(log.contains("KAVRINERROR | kavgrivmabbase.cpp | GetTrigerModeName | invalid index, triger mode not exist"));
  EXPECT_EQ(cam->SetTrigerMode(handle, 1), KAVRIN_ERROR);
  EXPECT_TRUE(log.contains("KAVRINERROR | kavgrivmabbase.cpp | SetTrigerMode | invalid index, triger mode not exist"));
  EXPECT_EQ(cam->SetTrigerMode(handle, 0), 0u);

  EXPECT_EQ(cam->SetTrigerFunction(handle, true), 0u);
  EXPECT_EQ(model->fpga(58), 1);
  EXPECT_EQ(cam->ExternalTriggerMode, 1);
  cam->SetTrigerFunction(handle, false);
  EXPECT_EQ(model->fpga(58), 0);
  EXPECT_EQ(cam->ExternalTriggerMode, 0);
}

// Catches colour answers taken from the class instead of the type code, and ranges that
// differ from the announced table.
TEST_F(MabColour, CapabilitiesFollowTheTypeCode) {
  cam->camtype = 4039;
  EXPECT_EQ(cam->IsChipHasFunction(CAM_COLOR), 2u);
  EXPECT_EQ(cam->IsChipHasFunction(CONTROL_WBR), 0u);
  EXPECT_EQ(cam->IsChipHasFunction(CAM_IS_COLOR), 0u);
  EXPECT_EQ(cam->IsChipHasFunction(CONTROL_DDR), 0u);
  EXPECT_EQ(cam->IsChipHasFunction(CONTROL_SPEED), KAVRIN_ERROR);
  cam->camtype = 4038;
  EXPECT_EQ(cam->IsChipHasFunction(CAM_COLOR), KAVRIN_ERROR);
  EXPECT_EQ(cam->IsChipHasFunction(CONTROL_WBB), KAVRIN_ERROR);
  EXPECT_EQ(cam->IsChipHasFunction(CAM_GPS), 0u);
  double lo = 9, hi = 9, step = 9;
  EXPECT_EQ(cam->GetControlMinMaxStepValue(CAM_TRIGER_MODE, &lo, &hi, &step), 0u);
  EXPECT_EQ((std::vector<double>{lo, hi, step}), (std::vector<double>{0, 1, 1}));
  EXPECT_EQ(cam->GetControlMinMaxStepValue(CONTROL_GAIN, &lo, &hi, &step), 0u);
  EXPECT_EQ(hi, 580);
  EXPECT_EQ(cam->GetControlMinMaxStepValue(CONTROL_SPEED, &lo, &hi, &step), KAVRIN_ERROR);
}

// Catches a monochrome camera that cannot send white balance when asked directly.
TEST_F(MabMono, WhiteBalanceIsStillSentWhenAsked) {
  cam->camtype = 4038;
  EXPECT_EQ(cam->IsChipHasFunction(CONTROL_WBR), KAVRIN_ERROR);
  EXPECT_EQ(cam->SetChipWBRed(handle, 300.7), 0u);
  EXPECT_EQ(cam->SetChipWBBlue(handle, 17), 0u);
  const std::vector<sim::Usb3Request> j = model->journal();
  ASSERT_EQ(j.size(), 2u);
  EXPECT_EQ(j[0].setup.request, 0xF6);
  EXPECT_EQ(j[0].data, (std::vector<uint8_t>{300 & 0xFF}));
  EXPECT_EQ(j[1].setup.request, 0xF7);
  EXPECT_EQ(j[1].data, (std::vector<uint8_t>{17}));
}

// Catches a live start that does not initialise the sensor with the reader started, keeps
// the frame lock on or the exposure gate shut, and a stop that leaves the reader running.
TEST_F(MabColour, LiveStartsTheReaderWithTheSensor) {
  cam->streammode = 1;
  cam->SetChipResolution(handle, 0, 0, 64, 16);
  cam->SetChipBitsMode(handle, 8);  // the first delta: the reader starts with the sensor
  ASSERT_EQ(cam->liverunning, 1);
  ASSERT_NE(cydev[0].Live, 0);
  model->clear_journal();
  ASSERT_EQ(cam->BeginLiveExposure(handle), 0u);
  EXPECT_TRUE(model->sensor_writes().size() < 759);  // initialised already: no table again
  EXPECT_EQ(model->fpga(36), 0);
  EXPECT_EQ(model->fpga(142), 1);
  EXPECT_EQ(model->fpga(35), 1);
  EXPECT_EQ(cam->flagquit, 0);
  EXPECT_EQ(cam->StopLiveExposure(handle), 0u);
  EXPECT_EQ(cam->liverunning, 0);
  EXPECT_EQ(cam->flagquit, 1);
  EXPECT_EQ(cydev[0].Live, 0);
  ASSERT_TRUE(kavtest::WaitUntil([] { return cydev[0].ioThreadRunning == 0 && cydev[0].evtnumflag == 0; }));
}

// Catches a DDR switch that leaves the low traffic and offset behind, skips the sensor's
// re-initialisation or the FPGA's buffering register, or does not pause between the runs.
TEST_F(MabColour, DDRSwitchRunsAtLowSettingsThenRestores) {
  Initialised(8);
  cam->usbtraffic = 40;
  cam->SetChipOffset(handle, 20);
  model->clear_journal();
  ASSERT_EQ(cam->SetDDR(handle, 0), 0u);
  EXPECT_EQ(cam->camddr, 0);
  EXPECT_EQ(cam->usbtraffic, 40);
  EXPECT_EQ(cam->camoffset, 20);
  EXPECT_EQ(cam->hmax_ref, 128u * 40 + 621);
  EXPECT_EQ(model->fpga(30), 0);
  EXPECT_EQ(SensorValues(460), (std::vector<uint32_t>{0, 10, 20}));  // the table's, the switch's, the caller's
  EXPECT_GE(Sensor().size(), 759u);  // the change of buffering re-initialises the sensor
  const std::vector<sim::Usb3Request> j = model->journal();
  const size_t low = model->position(sim::Sensor(0, 460, 10)), back = model->position(sim::Sensor(0, 460, 20));
  ASSERT_LT(low, back);
  EXPECT_GE(j[back].at_us - j[low].at_us, 300000u);
  EXPECT_EQ(cam->GetDDR(handle), 0u);
}

class MabSingle : public MabColour {
 protected:
  void SetUp() override {
    MabColour::SetUp();
    cam->InitRawRoiArray(0);
    cam->timeOut = 1000;
  }
  // What the API does around the camera's exposure start.
  uint32_t Expose(double us) {
    cam->SetChipExposeTime(handle, us);
    cam->EXPcamtime = us / 1000;
    cam->glTimeStamp_SingleFrameExposureStart = KAVCAM::QGetTimerMS();
    return cam->BeginSingleExposure(handle);
  }
};

// Catches a single frame taken from the wrong place of the DDR read-out (raw rows, read-out
// start, byte order), a GPS header not put over the image's start or copied beyond a small
// image, and its checks not reported.
TEST_F(MabSingle, DDRFrameWithItsGpsHeader) {
  Initialised(16);
  ASSERT_EQ(cam->SetChipResolution(handle, 0, 200, 4656, 4), 0u);
  GPSHeaderFields gps{};
  gps.seqNumber = 7;
  gps.start_flag = 0;  // not locked
  gps.start_sec = gps.end_sec = 100;
  gps.end_us = 10000;  // 1 ms later, in tenths of us
  gps.mac_clock = 10000500;
  model->set_gps(gps);
  EXPECT_EQ(cam->SetGPSOn(handle, 1), 0u);
  EXPECT_EQ(model->fpga(39), 1);
  ASSERT_EQ(Expose(1000), KAVRIN_READ_DIRECTLY);
  EXPECT_EQ(model->fpga(142), 1);
  EXPECT_EQ(model->fpga(36), 1);  // frame lock

  kavtest::Image got;
  LogCapture log;
  ASSERT_EQ(got.Read(*cam, handle, true, 4656 * 4 * 2), 0u);
  kavtest::Image want = kavtest::Expected({0, 200, 4656, 4}, 1, 16);
  // The header line: the raw frame's first bytes after the frame counter.
  const std::vector<uint8_t> header = sim::GpsHeaderBytes(gps);
  const size_t line = 4720 - 4;
  std::vector<uint8_t> raw = model->Frame();
  std::copy(raw.begin() + 4, raw.begin() + 4 + line, want.bytes.begin());
  EXPECT_TRUE(std::equal(header.begin(), header.end(), want.bytes.begin()));
  EXPECT_EQ(got, want);
  EXPECT_TRUE(log.contains("KAVRIN|KAVGRIVBASE.CPP|GetLiveFrame|GPS|ERROR : NOT LOCKED"));
  EXPECT_TRUE(log.contains("KAVRIN|KAVGRIVBASE.CPP|GetLiveFrame|GPS|ERROR : Missing PPS Signal"));
  EXPECT_TRUE(log.contains("KAVRIN|KAVGRIVBASE.CPP|GetLiveFrame|GPS|seqNumber:7"));
  EXPECT_FALSE(log.contains("KAVRIN|KAVGRIVBASE.CPP|GetLiveFrame|GPS|ERROR : Exposure error exceed 100ms"));

  // An image smaller than the header line takes only what it holds.
  ASSERT_EQ(cam->SetChipResolution(handle, 100, 200, 8, 4), 0u);
  ASSERT_EQ(Expose(1000), KAVRIN_READ_DIRECTLY);
  kavtest::Image small;
  ASSERT_EQ(small.Read(*cam, handle, true, 8 * 4 * 2), 0u);
  raw = model->Frame();
  EXPECT_EQ(small.bytes, std::vector<uint8_t>(raw.begin() + 4, raw.begin() + 4 + 8 * 4 * 2));
}

// Catches an 8-bit frame delivered with the 16-bit path, and demosaic or binning not applied
// to the region read.
TEST_F(MabSingle, EightBitFrameBinned) {
  Initialised(8);
  cam->SetChipBinMode(handle, 2, 2);
  ASSERT_EQ(cam->SetChipResolution(handle, 5, 6, 8, 4), 0u);
  ASSERT_EQ(Expose(500), KAVRIN_READ_DIRECTLY);
  std::vector<uint8_t> image(8 * 4);
  uint32_t w = 0, h = 0, bpp = 0, ch = 0;
  ASSERT_EQ(cam->GetSingleFrame(handle, &w, &h, &bpp, &ch, image.data()), 0u);
  EXPECT_EQ((std::vector<uint32_t>{w, h, bpp, ch}), (std::vector<uint32_t>{8, 4, 8, 1}));
  for (uint32_t r = 0; r < 4; ++r)
    for (uint32_t c = 0; c < 8; ++c) {
      uint32_t sum = 0;
      for (uint32_t i = 0; i < 2; ++i)
        for (uint32_t j = 0; j < 2; ++j) sum += sim::Usb3Sample8(12 + 2 * r + i, 10 + 2 * c + j);
      EXPECT_EQ(image[r * 8 + c], std::min<uint32_t>(sum, 255)) << r << " " << c;
    }
}

// Catches a read-out that timed out answering 0 with a zeroed frame.
TEST_F(MabSingle, AReadOutThatTimesOutIsAnError) {
  Initialised(8);
  ASSERT_EQ(cam->SetChipResolution(handle, 0, 0, 16, 16), 0u);
  model->set_fill_rate(0);
  cam->timeOut = 100;
  ASSERT_EQ(Expose(1000), KAVRIN_READ_DIRECTLY);
  std::vector<uint8_t> image(16 * 16, 0xCC);
  uint32_t w = 0, h = 0, bpp = 0, ch = 0;
  LogCapture log;
  EXPECT_EQ(cam->GetSingleFrame(handle, &w, &h, &bpp, &ch, image.data()), KAVRIN_ERROR);
  EXPECT_TRUE(log.contains("KAVRINERROR | kavgrivmabbase.cpp | GetSingleFrame | single frame read-out failed"));
  EXPECT_EQ(image, std::vector<uint8_t>(16 * 16, 0xCC));
  EXPECT_EQ(cam->flagquit, 1);
}

}  // namespace
