// The KAVMOGBASE family on its simulated camera: construction per type code, the gain split
// and white balance, regions and row windows, the low-dark-current thread on the step clock,
// the set-up journal, triggers and burst mode, timing queries, and single frames out of the
// DDR memory through the C API, over USB and on the card.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "cameras/mog/kavmogc.h"
#include "cameras/mog/kavmogm.h"
#include "core/kavconfig.h"
#include "core/kavdevice.h"
#include "discovery/kavrin_classes.h"
#include "discovery/kavrin_factory.h"
#include "discovery/kavrin_factory_table.h"
#include "kavrin.h"
#include "sim/pcie/fpga_sim.h"
#include "sim/usb3/mog_model.h"
#include "sim/usb3/usb3_frames.h"
#include "support/card_camera.h"
#include "support/command_blocks.h"
#include "support/large_format.h"
#include "support/dark_writes.h"
#include "support/logs.h"
#include "support/pcie_camera.h"
#include "support/usb3_camera.h"

namespace {

using Bytes = std::vector<uint8_t>;
using kavtest::B;
using kavtest::Gains;
using kavtest::Image;
using sim::Fpga;
using Writes = std::vector<sim::RegWrite>;

KAVBASE *Make(uint32_t code, uint8_t pcie_colour = 0) {
  const kavdisc::FactoryRow *row = kavdisc::FindFactoryRow(code, 0, pcie_colour);
  if (row == nullptr) return nullptr;
  return kavdisc::FindCameraClass(row->cls)->make(row->args);
}

// ---- Construction ----

// Catches a type code built as the wrong model, GPS or white balance offered on the wrong
// model, the colour model's gain top, and the start-up values.
TEST(MogConstruction, ModelsPerTypeCode) {
  const struct {
    uint32_t code;
    uint8_t pcie_colour;
    bool colour;
  } cases[] = {{4081, 0, false}, {4082, 0, true}, {0x6618C462, 0, false}, {0x6618C462, 1, true}};
  for (const auto &c : cases) {
    SCOPED_TRACE(::testing::Message() << std::hex << c.code << " colour " << int(c.pcie_colour));
    std::unique_ptr<KAVBASE> base(Make(c.code, c.pcie_colour));
    auto *cam = dynamic_cast<KAVMOGBASE *>(base.get());
    ASSERT_NE(cam, nullptr);
    EXPECT_EQ(dynamic_cast<KAVMOGC *>(cam) != nullptr, c.colour);
    EXPECT_EQ(cam->IsChipHasFunction(CAM_COLOR), c.colour ? 4u : 0u);
    EXPECT_EQ(cam->IsChipHasFunction(CAM_GPS), c.colour ? KAVRIN_ERROR : 0u);
    for (CONTROL_ID id : {CONTROL_WBR, CONTROL_WBB, CONTROL_WBG, CAM_IS_COLOR})
      EXPECT_EQ(cam->IsChipHasFunction(id), c.colour ? 0u : KAVRIN_ERROR) << id;
    for (CONTROL_ID id : {CAM_BIN4X4MODE, CAM_32BITS, CONTROL_COOLER, CAM_HUMIDITY, CAM_BURST_MODE, CAM_TRIGER_OUT,
                          CONTROL_SensorChamberCycle_PUMP, CONTROL_CFWSLOTSNUM, CONTROL_VCAM})
      EXPECT_EQ(cam->IsChipHasFunction(id), 0u) << id;
    for (CONTROL_ID id : {CONTROL_SPEED, CAM_BIN6X6MODE, CONTROL_ST4PORT})
      EXPECT_EQ(cam->IsChipHasFunction(id), KAVRIN_ERROR) << id;
    double lo = -1, hi = -1, step = -1;
    ASSERT_EQ(cam->GetControlMinMaxStepValue(CONTROL_GAIN, &lo, &hi, &step), 0u);
    EXPECT_EQ(hi, c.colour ? 140 : 200);
    ASSERT_EQ(cam->GetControlMinMaxStepValue(CAM_TRIGER_MODE, &lo, &hi, &step), 0u);
    EXPECT_EQ(hi, 1);
    EXPECT_EQ(cam->ccdimagew, 11760u);
    EXPECT_EQ(cam->ccdimageh, 8842u);
    EXPECT_NEAR(cam->ccdchipw, 44.2176, 1e-9);
    EXPECT_NEAR(cam->ccdchiph, 33.24592, 1e-9);
    EXPECT_EQ(cam->camgain, 30);
    EXPECT_EQ(cam->camoffset, 30);
    EXPECT_EQ(cam->usbtraffic, 50);
    EXPECT_EQ(cam->debayerformat, c.colour ? 4u : 0u);
    const std::vector<uint32_t> areas = {cam->onlyStartX,     cam->onlyStartY,     cam->onlySizeX,
                                         cam->onlySizeY,      cam->overScanStartX, cam->overScanStartY,
                                         cam->overScanSizeX,  cam->overScanSizeY};
    EXPECT_EQ(areas, (std::vector<uint32_t>{48, 0, 11664, 8748, 0, 0, 10, 8748}));
  }
}

// Catches the filter count wrapping or the clamp missing, and the rolling-shutter formula of
// the wrong read modes.
TEST(MogSensor, FilterCountsAndRollingShutter) {
  EXPECT_EQ(kavmog::FilterCount(0), 25000u);
  EXPECT_EQ(kavmog::FilterCount(200000), 2500000000u);
  EXPECT_EQ(kavmog::ClampFilterTime(200000), 100000u);
  for (uint32_t mode : {3u, 7u}) EXPECT_DOUBLE_EQ(kavmog::RollingShutterEndOffset(mode, 10000, 100, 1), 2711.6);
  for (uint32_t mode : {0u, 1u, 2u, 4u}) EXPECT_DOUBLE_EQ(kavmog::RollingShutterEndOffset(mode, 10000, 100, 1), 2660.5);
  EXPECT_EQ(kavmog::RowsFor(false, 0, 100), (kavmog::RowWindow{300, 148, 25}));
  EXPECT_EQ(kavmog::RowsFor(true, 0, 100), (kavmog::RowWindow{250, 148, 25}));
  EXPECT_EQ(kavmog::RowsFor(false, 0, 8842), (kavmog::RowWindow{8992, 148, 25}));
  EXPECT_EQ(kavmog::RowsFor(false, 10, 8), (kavmog::RowWindow{300, 148, 35}));
}

// ---- The class in front of the simulated camera ----

template <class Camera, class Clock = kavtest::ManualClock>
using MogClassT = kavtest::LargeFormatClassTest<Camera, sim::MogModel, 0xC462, Clock>;
using MogMonoClass = MogClassT<KAVMOGM>;
using MogColourClass = MogClassT<KAVMOGC>;

// Catches a gain block of the wrong curve for the read mode, the mode words swapped, and the
// mono model's 14-bit modes not following their 16-bit twins.
TEST_F(MogMonoClass, GainSplitByReadMode) {
  ASSERT_NO_FATAL_FAILURE(ExpectGainBlocksPerMode({
      {0, 30, {2600, 8, 0, 0, 0, 0, 0, 1}},   {0, 25, {3400, 8, 0, 0, 0, 0, 0, 0}},
      {0, 26, {2440, 8, 0, 0, 0, 0, 0, 1}},   {1, 55, {2200, 8, 0, 0, 0, 0, 3, 0}},
      {1, 56, {88, 8, 0, 0, 0, 0, 2, 1}},     {1, 200, {4000, 108, 0, 0, 0, 0, 2, 1}},
      {2, 30, {2880, 8, 0, 0, 0, 0, 0, 0}},   {5, 56, {88, 8, 0, 0, 0, 0, 2, 1}},
      {4, 30, {2600, 8, 0, 0, 0, 0, 0, 1}},   {7, 120, {4000, 28, 0, 0, 0, 0, 0, 0}},
  }));
  model->clear_journal();
  EXPECT_EQ(cam->SetChipWBRed(handle, 20), 0u);
  EXPECT_TRUE(model->journal().empty());
  EXPECT_EQ(cam->GetDDRBufferValue(handle), 0.0);
}

// Catches the colour words not scaled by the white balance, and the colour model's 14-bit
// modes given a curve.
TEST_F(MogColourClass, GainAndWhiteBalance) {
  ASSERT_EQ(cam->SetChipGain(handle, 30), 0u);
  EXPECT_EQ(Blocks().back(), Gains({2600, 8, 0, 8, 0, 8, 0, 1}));
  ASSERT_EQ(cam->SetChipGain(handle, 200), 0u);
  ASSERT_EQ(cam->SetChipWBRed(handle, 20), 0u);
  EXPECT_EQ(Blocks().back(), Gains({4000, 286, 0, 143, 0, 143, 0, 1}));
  ASSERT_EQ(cam->SetReadMode(handle, 5), 0u);
  ASSERT_EQ(cam->SetChipWBRed(handle, 10), 0u);
  EXPECT_EQ(Blocks().back(), Gains({0, 8, 0, 8, 0, 8, 0, 0}));
}

// Catches the row window's rows or first row wrong, the 300-row minimum, the overscan crop
// and its right-edge correction, and the live crop row.
TEST_F(MogMonoClass, RowWindowsAndCrops) {
  ASSERT_EQ(cam->SetChipResolution(handle, 0, 0, 11760, 8842), 0u);
  EXPECT_EQ(cam->chipoutputsizex, 11760u);
  EXPECT_EQ(cam->chipoutputsizey, 8992u);
  EXPECT_EQ(cam->roiystart, 148u);
  EXPECT_EQ(cam->psize, 11760u * 8992 * 2);
  ASSERT_EQ(cam->SetChipResolution(handle, 8, 10, 64, 100), 0u);
  EXPECT_EQ(cam->chipoutputsizey, 300u);
  EXPECT_EQ(cam->roiystart, 148u);
  EXPECT_EQ(Blocks(), (std::vector<Bytes>{B({0xA2, 0, 0, 0, 0, 0, 0x23, 0x20, 0, 25}),
                                          B({0xA2, 0, 0, 0, 0, 0, 0x01, 0x2C, 0, 35})}));
  ASSERT_EQ(cam->IgnoreOverscanArea(handle, true), 0u);
  ASSERT_EQ(cam->SetChipResolution(handle, 0, 0, 11664, 8692), 0u);
  EXPECT_EQ(cam->roixstart, 48u);
  ASSERT_EQ(cam->SetChipResolution(handle, 0, 0, 11760, 8842), 0u);
  EXPECT_EQ(cam->roixstart, 0u);
  ASSERT_EQ(cam->SetStreamMode(handle, 1), 0u);
  ASSERT_EQ(cam->SetChipResolution(handle, 8, 10, 64, 100), 0u);
  EXPECT_EQ(cam->roixstart, 8u);
  EXPECT_EQ(cam->roiystart, 148u);
  EXPECT_EQ(cam->chipoutputsizey, 250u);
}

// Catches a binned region tested against the unbinned image (at 4 x 4 a full region would
// make an 835 MB frame for 424 MB buffers), wrapping sums, and the 2 x 2 areas.
TEST_F(MogMonoClass, BinnedRegionsFitOrAreRefused) {
  ASSERT_EQ(cam->SetChipBinMode(handle, 4, 4), 0u);
  ASSERT_EQ(cam->SetChipResolution(handle, 0, 0, 2940, 2210), 0u);
  EXPECT_EQ(cam->roiysize, 8840u);
  EXPECT_LE(uint64_t{cam->chipoutputsizex} * cam->chipoutputsizey * 2, cam->GetChipMemoryLength());
  model->clear_journal();
  const struct {
    uint32_t x, y, w, h;
  } refused[] = {{0, 0, 11760, 8842}, {0, 0, 2941, 4}, {0, 1, 4, 2210}, {0xFFFFFFFF, 0, 2, 2},
                 {0, 0x20000000, 2, 0x20000000}};
  for (const auto &r : refused) {
    SCOPED_TRACE(::testing::Message() << r.x << "," << r.y << " " << r.w << "x" << r.h);
    EXPECT_EQ(cam->SetChipResolution(handle, r.x, r.y, r.w, r.h), KAVRIN_ERROR);
    EXPECT_EQ(cam->roiysize, 8840u);
  }
  EXPECT_TRUE(model->journal().empty());
  ASSERT_EQ(cam->SetChipBinMode(handle, 2, 2), 0u);
  const std::vector<uint32_t> areas = {cam->onlyStartX,     cam->onlyStartY,     cam->onlySizeX,    cam->onlySizeY,
                                       cam->overScanStartX, cam->overScanStartY, cam->overScanSizeX, cam->overScanSizeY};
  EXPECT_EQ(areas, (std::vector<uint32_t>{24, 0, 5832, 4374, 0, 0, 5, 4374}));
  ASSERT_EQ(cam->SetChipBinMode(handle, 2, 1), 0u);
  EXPECT_EQ(cam->camxbin, 1u);
}

// Catches the read modes offered on a USB camera, a mode past the table taken, and the
// 14-bit name table shifted.
TEST_F(MogMonoClass, ReadModes) {
  uint32_t n = 0;
  cam->GetNumberOfReadModes(handle, &n);
  EXPECT_EQ(n, 4u);
  char name[64] = {};
  ASSERT_EQ(cam->GetReadModeName(handle, 7, name), 0u);
  EXPECT_STREQ(name, "Extend Fullwell 2CMS 14BIT");
  EXPECT_EQ(cam->GetReadModeName(handle, 8, name), KAVRIN_ERROR);
  EXPECT_STREQ(name, "NON-EXIST");
  uint32_t w = 1, h = 1;
  ASSERT_EQ(cam->GetReadModeResolution(handle, 5, &w, &h), 0u);
  EXPECT_EQ(h, 8842u);
  EXPECT_EQ(cam->SetReadMode(handle, 5), 0u);  // taken although USB offers four
  EXPECT_EQ(cam->SetReadMode(handle, 8), KAVRIN_ERROR);
  EXPECT_EQ(cam->currentReadMode, 5u);
}

// Catches trigger mode 0's register 58 before and after the output, the filter count's bytes,
// the strobes, and the way off.
TEST_F(MogMonoClass, TriggerModeZero) {
  ASSERT_EQ(cam->SetTrigerInterface(handle, 1), 0u);
  EXPECT_EQ(cam->SetTrigerInterface(handle, 2), KAVRIN_ERROR);
  ASSERT_EQ(cam->SetTrigerFilterTime(handle, 200000), 0u);
  EXPECT_EQ(cam->trigerFilterTime, 100000u);
  EXPECT_EQ(model->writes(), (Writes{Fpga(144, 0), Fpga(145, 0x95), Fpga(146, 0x02), Fpga(147, 0xF9), Fpga(148, 0)}));
  model->clear_journal();
  ASSERT_EQ(cam->SetTrigerFunction(handle, true), 0u);
  EXPECT_EQ(model->writes(),
            (Writes{Fpga(58, 12), Fpga(39, 2), Fpga(142, 1), Fpga(50, 1), Fpga(51, 0), Fpga(52, 3), Fpga(57, 1),
                    Fpga(144, 0), Fpga(145, 0x95), Fpga(146, 0x02), Fpga(147, 0xF9), Fpga(148, 0), Fpga(35, 0),
                    Fpga(35, 1), Fpga(35, 0), Fpga(35, 1), Fpga(58, 0x1C)}));
  EXPECT_EQ(cam->ExternalTriggerMode, 1);
  model->clear_journal();
  ASSERT_EQ(cam->EnableTrigerOut(handle), 0u);
  EXPECT_EQ(model->writes(), (Writes{Fpga(58, 0x1C), Fpga(39, 2), Fpga(142, 1), Fpga(58, 0x1C)}));
  model->clear_journal();
  ASSERT_EQ(cam->SetTrigerFunction(handle, false), 0u);
  EXPECT_EQ(model->writes(), (Writes{Fpga(45, 0), Fpga(46, 0), Fpga(39, 5), Fpga(50, 1), Fpga(51, 0), Fpga(52, 3),
                                     Fpga(58, 0)}));
  EXPECT_EQ(cam->ExternalTriggerMode, 0);
  // The filter on keeps bit 0; the GPIO input adds no SMA bit.
  ASSERT_EQ(cam->SetTrigerInterface(handle, 0), 0u);
  ASSERT_EQ(cam->SetTrigerFilterOnOff(handle, true), 0u);
  ASSERT_EQ(cam->SetTrigerFilterTime(handle, 0), 0u);
  model->clear_journal();
  ASSERT_EQ(cam->SetTrigerFunction(handle, true), 0u);
  const Writes armed = model->writes();
  ASSERT_GE(armed.size(), 12u);
  EXPECT_EQ(armed.front(), Fpga(58, 13));
  EXPECT_EQ(Writes(armed.begin() + 8, armed.begin() + 12),
            (Writes{Fpga(145, 0), Fpga(146, 0), Fpga(147, 0x61), Fpga(148, 0xA8)}));
}

// Catches the mode-1 table out of order, its answer, and its trigger output without the D5 53
// request.
TEST_F(MogMonoClass, TriggerModeOne) {
  char name[32] = {};
  ASSERT_EQ(cam->GetTrigerModeName(handle, 1, name), 0u);
  EXPECT_STREQ(name, "PERNO TrigOut");
  EXPECT_EQ(cam->SetTrigerMode(handle, 2), KAVRIN_ERROR);
  EXPECT_STREQ(GetKAVRINLastError(), "Invalid index,this trigger mode is not exist.");
  ASSERT_EQ(cam->SetTrigerMode(handle, 1), 0u);
  const struct {
    bool on;
    Writes writes;
  } cases[] = {{true, {Fpga(39, 5), Fpga(58, 1), Fpga(57, 1), Fpga(50, 1), Fpga(51, 0), Fpga(52, 3), Fpga(44, 0x80),
                       Fpga(43, 0x0C), Fpga(42, 0), Fpga(41, 0)}},
               {false, {Fpga(39, 5), Fpga(58, 0), Fpga(57, 0), Fpga(50, 0), Fpga(51, 0), Fpga(52, 0), Fpga(44, 0),
                        Fpga(43, 0), Fpga(42, 0), Fpga(41, 0)}}};
  for (const auto &c : cases) {
    model->clear_journal();
    EXPECT_EQ(cam->SetTrigerFunction(handle, c.on), KAVRIN_ERROR) << c.on;
    EXPECT_EQ(model->writes(), c.writes) << c.on;
    EXPECT_EQ(cam->ExternalTriggerMode, 0);
  }
  model->clear_journal();
  ASSERT_EQ(cam->EnableTrigerOut(handle), 0u);
  const std::vector<std::string> trace = model->trace();
  ASSERT_EQ(trace.size(), 3u);
  EXPECT_EQ(trace[0].rfind("out 0xd5 v=0x0 i=0x35", 0), 0u) << trace[0];
  EXPECT_EQ(model->writes(), (Writes{Fpga(39, 5), Fpga(58, 2)}));
}

// Catches the burst registers wrong or the frame numbers cut at the wrong bits, and the DDR
// clear of burst mode over USB.
TEST_F(MogMonoClass, BurstOverUsb) {
  ASSERT_EQ(cam->BurstModeStart(handle, 0x12345), 0u);
  ASSERT_EQ(cam->BurstModeEnd(handle, 300), 0u);
  ASSERT_EQ(cam->SetBurstModePatchNumber(handle, 3200), 0u);
  EXPECT_EQ(model->writes(), (Writes{Fpga(50, 0x2345), Fpga(51, 1), Fpga(52, 44), Fpga(41, 0), Fpga(42, 0),
                                     Fpga(43, 0x0C), Fpga(44, 0x80)}));
  model->clear_journal();
  ASSERT_EQ(cam->EnableBurstMode(handle, true), 0u);
  EXPECT_EQ(model->writes(), (Writes{Fpga(57, 1), Fpga(35, 0), Fpga(1, 0), Fpga(1, 1), Fpga(63, 1), Fpga(63, 0),
                                     Fpga(1, 0), Fpga(1, 1), Fpga(63, 1), Fpga(63, 0)}));
  EXPECT_EQ(cam->burstmode, 1);
  EXPECT_EQ(cam->specialdropbychip, 0);
  model->clear_journal();
  ASSERT_EQ(cam->EnableBurstMode(handle, false), 0u);
  EXPECT_EQ(model->writes(), (Writes{Fpga(57, 0)}));
  EXPECT_EQ(cam->badframenum, 1);
  EXPECT_EQ(cam->ResetFrameCounter(handle), KAVRIN_ERROR);
  EXPECT_STREQ(GetKAVRINLastError(), "ResetFrameCounter not implemented");
}

// Catches the timing words read from the wrong bytes, a rolling-shutter constant or rounding
// changed (the shift's lost half, the binning, the two-sample modes), the row limit, and a
// humidity reading without a sensor.
TEST_F(MogMonoClass, TimingAndChamberQueries) {
  Bytes timing(64);
  for (size_t i = 0; i < 24; ++i) timing[i] = static_cast<uint8_t>(i + 1);
  timing[4] = 0, timing[5] = 0, timing[6] = 0x27, timing[7] = 0x10;  // 10000
  timing[32] = 0x5A;
  model->reply(0xD5, timing, 14);
  uint32_t w[6] = {};
  uint8_t flag = 0;
  ASSERT_EQ(cam->GetPreciseExposureInfo(handle, &w[0], &w[1], &w[2], &w[3], &w[4], &w[5], &flag), 0u);
  EXPECT_EQ(w[0], 0x01020304u);
  EXPECT_EQ(w[1], 10000u);
  EXPECT_EQ(w[5], 0x15161718u);
  EXPECT_EQ(flag, 0x5A);
  // Row `row` of a region from line `y` at period 10000: r = (y + row) x bin; the two-sample
  // modes 3 and 7 give P x (r + 163) / 1000 + 81.6, the others P x (((r + 161) >> 1) + 1) /
  // 1000 x 2 + 40.5. Both parities of r + 161 (an odd sum loses its half in the shift), and
  // the binned rows.
  struct Offset {
    uint32_t mode, bin, y, row;
    double offset;
  };
  const Offset offsets[] = {{0, 1, 100, 0, 2660.5},  // (261 >> 1) + 1 = 131
                            {0, 1, 100, 1, 2680.5},  // (262 >> 1) + 1 = 132
                            {1, 1, 100, 2, 2680.5},  // (263 >> 1) + 1 = 132
                            {0, 2, 100, 1, 3680.5},  // (363 >> 1) + 1 = 182
                            {3, 1, 100, 0, 2711.6},  // 263
                            {7, 1, 100, 1, 2721.6},  // 264
                            {3, 2, 100, 1, 3731.6}};  // 365
  double offset = 0;
  for (const Offset &c : offsets) {
    SCOPED_TRACE(::testing::Message() << "mode " << c.mode << " bin " << c.bin << " row " << c.y << " + " << c.row);
    ASSERT_EQ(cam->SetReadMode(handle, c.mode), 0u);
    ASSERT_EQ(cam->SetChipBinMode(handle, c.bin, c.bin), 0u);
    ASSERT_EQ(cam->SetChipResolution(handle, 0, c.y, 64, 64), 0u);
    offset = 0;
    ASSERT_EQ(cam->GetRollingShutterEndOffset(handle, c.row, &offset), 0u);
    EXPECT_DOUBLE_EQ(offset, c.offset);
  }
  ASSERT_EQ(cam->SetChipBinMode(handle, 1, 1), 0u);
  ASSERT_EQ(cam->SetChipResolution(handle, 0, 100, 64, 64), 0u);
  offset = -1;
  EXPECT_EQ(cam->GetRollingShutterEndOffset(handle, 8742, &offset), KAVRIN_ERROR);
  EXPECT_EQ(offset, -1);
  double humidity = -1;
  EXPECT_EQ(cam->GetChipHumidity(handle, &humidity), KAVRIN_ERROR);
  EXPECT_EQ(humidity, 0.0);
}

// Catches the focus frame sending anything, keeping a binning, or leaving an overscan area.
TEST_F(MogMonoClass, FocusFrame) {
  ASSERT_EQ(cam->SetChipBinMode(handle, 2, 2), 0u);
  ASSERT_NE(cam->overScanSizeX, 0u);
  model->clear_journal();
  ASSERT_EQ(cam->SetFocusSetting(handle, 100, 200), 0u);
  EXPECT_TRUE(model->journal().empty());
  EXPECT_EQ((std::vector<uint32_t>{cam->camxbin, cam->camybin, cam->camx, cam->camy}),
            (std::vector<uint32_t>{1, 1, 728, 512}));
  EXPECT_EQ((std::vector<uint32_t>{cam->overScanStartX, cam->overScanStartY, cam->overScanSizeX, cam->overScanSizeY}),
            (std::vector<uint32_t>{0, 0, 0, 0}));
}

// ---- The low-dark-current thread on the step clock ----

using kavtest::TimedWrite;

class MogDark : public MogClassT<KAVMOGM, kavtest::StepClock> {
 protected:
  std::vector<TimedWrite> DarkWrites(uint64_t t0_us) const {
    return kavtest::TimedWrites(*model, t0_us, [](const sim::RegWrite &w) {
      return (w.space == sim::Space::Sensor && w.reg == 414) || (w.space == sim::Space::Fpga && w.reg == 49);
    });
  }
};

// Catches the sensor register written on the way in, the 3 s settle or the 5 s margin wrong,
// and the restore missing for short exposures.
TEST_F(MogDark, OnlyFpga49OnTheWayIn) {
  const sim::RegWrite enter = Fpga(49, 0), restore_f = Fpga(49, 1), restore_s = sim::Sensor(0x81, 414, 0);
  const struct {
    double us;
    std::vector<uint64_t> moments;
    std::vector<TimedWrite> want;
  } cases[] = {
      {10000000, {}, {{0, restore_f}, {0, restore_s}}},
      {60000000, {3000, 58000}, {{3000, enter}, {58000, restore_f}, {58000, restore_s}}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.us);
    cam->SetChipExposeTime(handle, c.us);
    model->clear_journal();
    const uint64_t t0 = kavtime::steady_us();
    ASSERT_EQ(cam->BeginSingleExposure(handle), 0u);
    uint64_t at = 0;
    for (uint64_t m : c.moments) {
      ASSERT_TRUE(clock->settle(1)) << m;
      clock->advance_ms(m - at);
      at = m;
    }
    ASSERT_TRUE(kavtest::WaitExposureThreadIdle(0));
    EXPECT_EQ(DarkWrites(t0), c.want);
  }
}

// ---- Through the C API ----

class MogApi : public kavtest::CommandScanTest {
 protected:
  void PlugMog(bool colour) {
    mog = std::make_shared<sim::MogModel>();
    mog->set_clock([] { return kavtime::steady_us(); });
    Plug(0xC462, mog);
    model->reply(0xCA, Record(colour ? 1 : 0), 8);
  }
  KAVMOGBASE &Mog() { return dynamic_cast<KAVMOGBASE &>(cam()); }
  std::shared_ptr<sim::MogModel> mog;
};

// Catches a set-up that leaves a step out or sends them out of order, with and without the
// anti-black-glow setting.
TEST_F(MogApi, SetUpWithAndWithoutAntiBlackGlow) {
  PlugMog(false);
  ASSERT_NO_FATAL_FAILURE(Find());
  EXPECT_EQ(id.rfind("KAVMOGM-", 0), 0u) << id;
  ASSERT_NO_FATAL_FAILURE(OpenId());
  ASSERT_EQ(SetKAVRINStreamMode(handle, 0), 0u);
  for (bool glow : {false, true}) {
    SCOPED_TRACE(glow);
    anti_black_glow = glow;
    ASSERT_EQ(SetKAVRINReadMode(handle, glow ? 7 : 3), 0u);
    mog->clear_journal();
    ASSERT_EQ(InitKAVRIN(handle), 0u);
    anti_black_glow = false;
    size_t asked = 0;
    for (const std::string &t : mog->trace()) asked += t.rfind("in 0xd5 v=0x0 i=0xf ", 0) == 0;
    EXPECT_EQ(asked, glow ? 1u : 0u);
    // The settings' blocks (the cooler's own blocks, from its thread, left aside).
    std::vector<Bytes> blocks;
    for (const Bytes &b : mog->blocks())
      if (!b.empty() && b[0] >= 0xA0 && b[0] <= 0xA9) blocks.push_back(b);
    ASSERT_GE(blocks.size(), 2u);
    EXPECT_EQ(blocks[0], B({0xA0, 1, 0, 0, 0, 0, uint8_t(glow ? 2 : 3)}));
    EXPECT_EQ(blocks[1], B({0xA3, 0x00, 0x4C, 0x4B, 0x40}));
    EXPECT_EQ(blocks.back(), B({0xA9, 0xFF}));
    EXPECT_EQ(mog->fpga(98), 0);
    EXPECT_EQ(mog->fpga(39), 5);
    EXPECT_EQ(Mog().cambits, 16u);
    EXPECT_EQ(Mog().specialdropbychip, 0);
  }
}

// Catches a frame cut at the wrong row or column, left in the camera's byte order, or a
// short region not raised to the 300-row minimum.
TEST_F(MogApi, SingleFrameOfASmallWindow) {
  PlugMog(false);
  ASSERT_NO_FATAL_FAILURE(Open(0));
  ASSERT_EQ(SetKAVRINResolution(handle, 8, 10, 64, 10), 0u);
  EXPECT_EQ(mog->state().rows, 300u);
  EXPECT_EQ(mog->state().start, 35u);
  ASSERT_EQ(SetKAVRINParam(handle, CONTROL_EXPOSURE, 1000), 0u);
  Image img;
  ASSERT_EQ(Single(img, 64 * 10 * 2), 0u);
  EXPECT_EQ(img, kavtest::Expected({8, 148, 64, 10}, 1, 16));
  EXPECT_EQ(mog->state().starts, 1u);
}

// Catches the GPS row of a single frame taken before its 4-byte shift, swapped, cut to the
// region, or not put whole over the image's start.
TEST_F(MogApi, SingleFrameWithTheGpsRow) {
  PlugMog(false);
  ASSERT_NO_FATAL_FAILURE(Open(0));
  ASSERT_EQ(SetKAVRINResolution(handle, 8, 10, 64, 100), 0u);
  ASSERT_EQ(SetKAVRINParam(handle, CONTROL_EXPOSURE, 1000), 0u);
  const Bytes raw = kavtest::StampWithGps(handle, *mog);
  Image img;
  ASSERT_EQ(Single(img, 64 * 100 * 2), 0u);
  // The frame's whole first row (11760 bytes) as sent, the 512 bytes behind the frame number
  // moved to its front; the region behind it.
  Image want = kavtest::Expected({8, 148, 64, 100}, 1, 16);
  ASSERT_GT(want.bytes.size(), 11760u);
  std::copy(raw.begin(), raw.begin() + 11760, want.bytes.begin());
  std::memmove(want.bytes.data(), raw.data() + 4, 512);
  EXPECT_EQ(img, want);
  EXPECT_EQ(img.bytes[0], 0x80);
}

// Catches the GPS header of a live frame taken with the frame number, left out, or written
// beyond its 44 bytes over the image.
TEST_F(MogApi, LiveFramesWithTheGpsHeader) {
  PlugMog(false);
  ASSERT_NO_FATAL_FAILURE(Open(LIVE_MODE));
  ASSERT_EQ(SetKAVRINParam(handle, CAM_GPS, 1), 0u);
  mog->set_frame_number(0x01020304);
  Bytes header(60);
  for (size_t i = 0; i < header.size(); ++i) header[i] = static_cast<uint8_t>(0x90 + i);
  mog->set_gps_header(header);
  ASSERT_EQ(SetKAVRINResolution(handle, 8, 10, 64, 12), 0u);  // the stream's frames taken afresh
  ASSERT_EQ(BeginKAVRINLive(handle), 0u);
  Image img;
  ASSERT_EQ(kavtest::PollFrame([&] { return img.ReadApi(handle, false, 64 * 12); }), 0u);
  Image want = kavtest::Expected8({8, 148, 64, 12});
  std::copy(header.begin(), header.begin() + 44, want.bytes.begin());
  EXPECT_EQ(img, want);
  ASSERT_EQ(StopKAVRINLive(handle), 0u);
}

// Catches a read-out that never filled, or whose exposure was cancelled, delivered as a frame.
TEST_F(MogApi, FailedReadOutsAreErrors) {
  PlugMog(false);
  ASSERT_NO_FATAL_FAILURE(Open(0));
  ASSERT_EQ(SetKAVRINResolution(handle, 8, 10, 64, 8), 0u);
  mog->set_fill_rate(0);
  ASSERT_NO_FATAL_FAILURE(kavtest::ExpectNeverFilledReadFails(handle));
  Image img;
  ASSERT_EQ(ExpKAVRINSingleFrame(handle), 0u);
  ASSERT_EQ(CancelKAVRINExposing(handle), 0u);
  EXPECT_EQ(img.ReadApi(handle, true, 64 * 8 * 2), KAVRIN_ERROR);
}

// Catches the card's camera built as the other model, the card's read modes, and a burst
// switch over the card that waits for ever on a busy receive thread.
class MogCard : public MogApi {
 protected:
  void Open(uint8_t colour, uint8_t mode) {
    FreshBus();
    fpgasim::reset();
    kavtest::InstallPcieCard(3, 5);
    kavtest::PlugPcieCamera(3, 1, {.pid = 0xC462, .mode = mode, .color = colour});
    ASSERT_NO_FATAL_FAILURE(Find());
    EXPECT_EQ(id.rfind(colour ? "KAVMOGCPCIE-" : "KAVMOGMPCIE-", 0), 0u) << id;
    ASSERT_NO_FATAL_FAILURE(OpenId());
    EXPECT_EQ(cam().usbtype, KAVCAM::PCIE);
    ASSERT_EQ(SetKAVRINStreamMode(handle, 0), 0u);
    EXPECT_EQ(InitKAVRIN(handle), 0u);
  }
};

class MogCardModels : public MogCard {
 protected:
  void Check(uint8_t colour, uint8_t mode, uint32_t modes, uint32_t fibre_rows) {
    ASSERT_NO_FATAL_FAILURE(Open(colour, mode));
    EXPECT_EQ(dynamic_cast<KAVMOGC *>(&cam()) != nullptr, colour == 1);
    uint32_t n = 0;
    ASSERT_EQ(GetKAVRINNumberOfReadModes(handle, &n), 0u);
    EXPECT_EQ(n, modes);
    uint32_t w = 0, h = 0;
    ASSERT_EQ(Mog().GetReadModeResolution(handle, 4, &w, &h), 0u);
    EXPECT_EQ(h, fibre_rows);
    EXPECT_GE(GetKAVRINMemLength(handle), 424208480u + 15728640u);
  }
};
TEST_F(MogCardModels, MonoWithEepromModeTwo) { Check(0, 2, 8, 8750); }
TEST_F(MogCardModels, ColourWithEepromModeTwo) { Check(1, 2, 8, 8750); }
TEST_F(MogCardModels, MonoWithoutIt) { Check(0, 0, 4, 8842); }

TEST_F(MogCard, BurstWaitsBoundedForTheReceiveThread) {
  ASSERT_NO_FATAL_FAILURE(Open(0, 0));
  ASSERT_EQ(SetKAVRINStreamMode(handle, LIVE_MODE), 0u);
  ASSERT_EQ(InitKAVRIN(handle), 0u);
  ASSERT_EQ(BeginKAVRINLive(handle), 0u);
  constexpr int kCardId = 3, kDataChannel = 1;
  ASSERT_NO_FATAL_FAILURE(kavtest::HoldReceiverInAChunk(kCardId, kDataChannel));
  Mog().timeOut = 50;
  EXPECT_EQ(Mog().EnableBurstMode(handle, true), KAVRIN_ERROR);
  EXPECT_STREQ(GetKAVRINLastError(), "the PCIe receive thread did not leave its frame");
  EXPECT_EQ(Mog().burstmode, 0);
  kavtest::ReleaseReceiver(kCardId, kDataChannel);
  Mog().timeOut = 5000;
  EXPECT_EQ(Mog().EnableBurstMode(handle, true), 0u);
  EXPECT_EQ(Mog().burstmode, 1);
  EXPECT_EQ(StopKAVRINLive(handle), 0u);
}

// ---- On the simulated card, through the class ----

// The FPGA writes the camera received over the card, as "r=v", from the `from`th command on.
std::vector<std::string> CardFpgaWrites(const fpgasim::CameraModel &camera, size_t from = 0) {
  std::vector<std::string> out;
  const std::vector<fpgasim::VendorCommand> commands = camera.vendor_commands();
  for (size_t i = from; i < commands.size(); ++i)
    if (commands[i].request == 0xB9) out.push_back(std::to_string(commands[i].index) + "=" + std::to_string(commands[i].value));
  return out;
}

class MogCardClass : public kavtest::CardCameraTest<KAVMOGM> {
 protected:
  MogCardClass() : CardCameraTest(7, 4, 65536) {}
  void SetUp() override { Place(std::make_shared<KAVMOGM>(), "KAVMOGMPCIE-1"); }
  size_t Sent() const { return camera->vendor_commands().size(); }
};

// Catches the card's trigger set-up in another order than over USB (register 58 before and
// after the output, the filter count, the idle strobes), and the way off.
TEST_F(MogCardClass, TriggerModeZero) {
  ASSERT_EQ(cam->SetTrigerInterface(&pcie, 1), 0u);
  ASSERT_EQ(cam->SetTrigerFilterTime(&pcie, 200000), 0u);
  size_t from = Sent();
  ASSERT_EQ(cam->SetTrigerFunction(&pcie, true), 0u);
  EXPECT_EQ(CardFpgaWrites(*camera, from),
            (std::vector<std::string>{"58=12", "39=2", "142=1", "50=1", "51=0", "52=3", "57=1", "144=0", "145=149",
                                      "146=2", "147=249", "148=0", "35=0", "35=1", "35=0", "35=1", "58=28"}));
  EXPECT_EQ(cam->ExternalTriggerMode, 1);
  from = Sent();
  ASSERT_EQ(cam->SetTrigerFunction(&pcie, false), 0u);
  EXPECT_EQ(CardFpgaWrites(*camera, from),
            (std::vector<std::string>{"45=0", "46=0", "39=5", "50=1", "51=0", "52=3", "58=0"}));
  EXPECT_EQ(cam->ExternalTriggerMode, 0);
}

// Catches the burst registers over the card wrong, the card's frame memory not reset before the
// burst switch, and the way off.
TEST_F(MogCardClass, BurstRegisters) {
  ASSERT_EQ(cam->BurstModeStart(&pcie, 0x12345), 0u);
  ASSERT_EQ(cam->BurstModeEnd(&pcie, 300), 0u);
  ASSERT_EQ(cam->SetBurstModePatchNumber(&pcie, 3200), 0u);
  EXPECT_EQ(CardFpgaWrites(*camera),
            (std::vector<std::string>{"50=9029", "51=1", "52=44", "41=0", "42=0", "43=12", "44=128"}));
  size_t from = Sent();
  ASSERT_EQ(cam->EnableBurstMode(&pcie, true), 0u);
  EXPECT_EQ(CardFpgaWrites(*camera, from), (std::vector<std::string>{"35=0", "57=1", "63=1", "63=0"}));
  std::vector<std::pair<int, int>> memory;
  for (auto w : camera->reg1_writes())
    if (w.first == 10) memory.push_back(w);
  EXPECT_EQ(memory, (std::vector<std::pair<int, int>>{{10, 1}, {10, 0}}));
  EXPECT_EQ(cam->burstmode, 1);
  from = Sent();
  ASSERT_EQ(cam->EnableBurstMode(&pcie, false), 0u);
  EXPECT_EQ(CardFpgaWrites(*camera, from), (std::vector<std::string>{"57=0"}));
  EXPECT_EQ(cam->burstmode, 0);
}

}  // namespace
