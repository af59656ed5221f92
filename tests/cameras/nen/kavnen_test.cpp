// The large-format family on its simulated camera: construction per type code and hardware
// variant, the settings' command blocks and gain curves, regions and row windows, the
// low-dark-current thread on the step clock, the set-up journal, single frames out of the DDR
// memory and live frames through the C API.
#include <gtest/gtest.h>
#include <libusb.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "cameras/nen/kavnenc.h"
#include "cameras/nen/kavnenm.h"
#include "core/kavconfig.h"
#include "core/kavdevice.h"
#include "discovery/kavrin_classes.h"
#include "discovery/kavrin_factory.h"
#include "discovery/kavrin_factory_table.h"
#include "kavrin.h"
#include "sim/usb3/nen_model.h"
#include "sim/usb3/usb3_frames.h"
#include "support/command_blocks.h"
#include "support/large_format.h"
#include "support/dark_writes.h"
#include "support/logs.h"
#include "support/pcie_camera.h"
#include "support/usb3_camera.h"

namespace {

using Bytes = std::vector<uint8_t>;
using kavtest::Image;

using kavtest::B;
using kavtest::Gains;

KAVBASE *Make(uint32_t code, uint8_t pcie_colour = 0, uint8_t mode = 0) {
  const kavdisc::FactoryRow *row = kavdisc::FindFactoryRow(code, mode, pcie_colour);
  if (row == nullptr) return nullptr;
  return kavdisc::FindCameraClass(row->cls)->make(row->args);
}

class NenMono : public KAVNENM {
 public:
  NenMono() : KAVNENM(1, 0) {}
};

// ---- Construction ----

// Catches a type code built as the wrong model or variant: colour flags, the gain's top, the
// white balance only on the colour camera, the byte order of variant 4, the start-up values.
TEST(NenConstruction, ModelsPerTypeCode) {
  const struct {
    uint32_t code;
    uint8_t pcie_colour, mode;
    bool colour;
    int32_t variant;
    double gain_max;
  } cases[] = {{4062, 0, 0, true, 0, 140},        {4063, 0, 0x4A, false, 4, 200},
               {4063, 0, 0, false, 0, 200},       {0x6618C603, 1, 0, true, 0, 140},
               {0x6618C603, 0, 0, false, 0, 200}};
  for (const auto &c : cases) {
    SCOPED_TRACE(::testing::Message() << std::hex << c.code << " mode " << int(c.mode));
    std::unique_ptr<KAVBASE> base(Make(c.code, c.pcie_colour, c.mode));
    auto *cam = dynamic_cast<KAVNENBASE *>(base.get());
    ASSERT_NE(cam, nullptr);
    EXPECT_EQ(cam->hardwareVariant, c.variant);
    EXPECT_EQ(cam->IsColor, c.colour ? 1 : 0);
    EXPECT_EQ(cam->IsChipHasFunction(CAM_COLOR), c.colour ? 4u : KAVRIN_ERROR);
    for (CONTROL_ID id : {CONTROL_WBR, CONTROL_WBB, CONTROL_WBG, CAM_IS_COLOR})
      EXPECT_EQ(cam->IsChipHasFunction(id), c.colour ? 0u : KAVRIN_ERROR) << id;
    for (CONTROL_ID id : {CAM_BIN4X4MODE, CAM_32BITS, CAM_GPS, CONTROL_COOLER, CAM_GainDBConversion, CAM_HUMIDITY})
      EXPECT_EQ(cam->IsChipHasFunction(id), 0u) << id;
    for (CONTROL_ID id : {CAM_BIN6X6MODE, CAM_WATCH_DOG_FPGA, CONTROL_SensorChamberCycle_PUMP, CONTROL_ST4PORT})
      EXPECT_EQ(cam->IsChipHasFunction(id), KAVRIN_ERROR) << id;
    double lo = -1, hi = -1, step = -1;
    ASSERT_EQ(cam->GetControlMinMaxStepValue(CONTROL_GAIN, &lo, &hi, &step), 0u);
    EXPECT_EQ(hi, c.gain_max);
    ASSERT_EQ(cam->GetControlMinMaxStepValue(CONTROL_AUTOEXPgainMax, &lo, &hi, &step), 0u);
    EXPECT_EQ(hi, c.gain_max);
    ASSERT_EQ(cam->GetControlMinMaxStepValue(CONTROL_USBTRAFFIC, &lo, &hi, &step), 0u);
    EXPECT_EQ(hi, 60);
    lo = -1;
    EXPECT_EQ(cam->GetControlMinMaxStepValue(CONTROL_ST4PORT, &lo, &hi, &step), KAVRIN_ERROR);
    EXPECT_EQ(lo, -1);
    EXPECT_EQ(cam->ccdimagew, 9600u);
    EXPECT_EQ(cam->ccdimageh, 6422u);
    EXPECT_NEAR(cam->ccdchipw, 36.096, 1e-9);
    EXPECT_NEAR(cam->ccdchiph, 24.14672, 1e-9);
    EXPECT_EQ(cam->camgain, 30);
    EXPECT_EQ(cam->camoffset, 30);
    EXPECT_EQ(cam->usbtraffic, 50);
    EXPECT_EQ(cam->camtime, 20000);
    EXPECT_EQ(cam->debayerformat, c.colour ? 4u : 0u);
    EXPECT_EQ(cam->specialdropbychip, 1);
    EXPECT_EQ(cam->flagquit, 1);
    EXPECT_EQ(cam->marginLeft + cam->marginTop, 24u + 34);
  }
}

// Catches the variants' extras offered on the wrong variant.
TEST(NenConstruction, VariantsThreeAndFive) {
  KAVNENM plain(1, 0), alarm(1, 3), pump(1, 5);
  EXPECT_EQ(alarm.IsChipHasFunction(CAM_SPEAKER_LED_ALARM), 0u);
  EXPECT_EQ(alarm.IsChipHasFunction(CAM_WATCH_DOG_FPGA), 0u);
  EXPECT_EQ(alarm.IsChipHasFunction(CONTROL_SensorChamberCycle_PUMP), KAVRIN_ERROR);
  EXPECT_EQ(pump.IsChipHasFunction(CONTROL_SensorChamberCycle_PUMP), 0u);
  EXPECT_EQ(pump.IsChipHasFunction(CAM_SPEAKER_LED_ALARM), KAVRIN_ERROR);
  EXPECT_EQ(plain.IsChipHasFunction(CONTROL_SensorChamberCycle_PUMP), KAVRIN_ERROR);
  EXPECT_EQ(plain.IsChipHasFunction(CAM_WATCH_DOG_FPGA), KAVRIN_ERROR);
}

// ---- The class in front of the simulated camera ----

template <class Camera, class Clock = kavtest::ManualClock>
using NenClassT = kavtest::LargeFormatClassTest<Camera, sim::NenModel, 0xC601, Clock>;
using NenMonoClass = NenClassT<NenMono>;
using NenColourClass = NenClassT<KAVNENC>;

// Catches a gain block of the wrong curve for the read mode's group, mode words swapped, and
// a mono block carrying colour words.
TEST_F(NenMonoClass, GainBlocksOfEachGroup) {
  ASSERT_NO_FATAL_FAILURE(ExpectGainBlocksPerMode({
      {0, 30, {2600, 8, 0, 0, 0, 0, 0, 1}},  {0, 10, {2800, 8, 0, 0, 0, 0, 0, 0}},
      {8, 70, {4000, 13, 0, 0, 0, 0, 0, 1}}, {1, 30, {1200, 8, 0, 0, 0, 0, 3, 0}},
      {9, 100, {4000, 8, 0, 0, 0, 0, 2, 1}}, {10, 101, {4000, 9, 0, 0, 0, 0, 2, 1}},
      {2, 50, {3200, 8, 0, 0, 0, 0, 0, 0}},  {3, 120, {4000, 28, 0, 0, 0, 0, 0, 0}},
  }));
  // The mono camera has no white balance: nothing sent, nothing stored.
  model->clear_journal();
  EXPECT_EQ(cam->SetChipWBRed(handle, 20), 0u);
  EXPECT_TRUE(model->journal().empty());
}

// Catches the colour words not scaled by the white balance, or a white-balance change that
// does not send the whole block again.
TEST_F(NenColourClass, GainAndWhiteBalance) {
  ASSERT_EQ(cam->SetChipGain(handle, 140), 0u);
  ASSERT_EQ(cam->SetChipWBRed(handle, 10), 0u);
  ASSERT_EQ(cam->SetChipWBGreen(handle, 20), 0u);
  ASSERT_EQ(cam->SetChipWBBlue(handle, 30), 0u);
  EXPECT_EQ(Blocks().back(), Gains({4000, 83, 0, 166, 0, 249, 0, 1}));
  EXPECT_EQ(Blocks().size(), 4u);
  double db = -1, gain = -1;
  ASSERT_EQ(cam->GainValueToDbGain(handle, 65, &db), 0u);
  EXPECT_NEAR(db, 32.77261990398482, 1e-9);
  ASSERT_EQ(cam->DbGainToGainValue(handle, 2.337999, &gain), 0u);
  EXPECT_NEAR(gain, 10, 1e-5);
  // Read mode 10 has no gain-to-dB curve: the output stays.
  ASSERT_EQ(cam->SetReadMode(handle, 10), 0u);
  db = -1;
  ASSERT_EQ(cam->GainValueToDbGain(handle, 30, &db), 0u);
  EXPECT_EQ(db, -1);
}

// Catches wrong bytes of exposure, offset, traffic, depth and DDR blocks, the refused depth or
// DDR switch changing something, and the packed raw register missing in read mode 7.
TEST_F(NenMonoClass, SettingBlocksAndRefusals) {
  struct SettingCase {
    std::function<uint32_t()> set;
    uint32_t answer;
    std::vector<Bytes> blocks;
  };
  const SettingCase cases[] = {
      {[&] { return cam->SetChipExposeTime(handle, 1234567.9); }, 0, {B({0xA3, 0x00, 0x12, 0xD6, 0x87})}},
      {[&] { return cam->SetChipOffset(handle, 30.7); }, 0, {B({0xA8, 0x01, 0xEB})}},
      {[&] { return cam->SetChipUSBTraffic(handle, 40.9); }, 0, {B({0xA5, 40})}},
      {[&] { return cam->SetChipBitsMode(handle, 8); }, 0, {B({0xA7, 0})}},
      {[&] { return cam->SetChipBitsMode(handle, 32); }, 0, {B({0xA7, 1})}},
      {[&] { return cam->SetChipBitsMode(handle, 12); }, KAVRIN_ERROR, {}},
      {[&] { return cam->SetDDR(handle, 1.0); }, 0, {B({0xA9, 0xFF})}},
      {[&] { return cam->SetDDR(handle, 0.0); }, KAVRIN_ERROR, {}},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    model->clear_journal();
    EXPECT_EQ(cases[i].set(), cases[i].answer) << "case " << i;
    EXPECT_EQ(Blocks(), cases[i].blocks) << "case " << i;
  }
  // The refusals changed nothing: 32 bits (16 on the wire) stay, the DDR stays on.
  EXPECT_EQ(cam->cambits, 32u);
  EXPECT_EQ(cam->chipoutputbits, 16u);
  EXPECT_EQ(cam->camddr, 1);
  EXPECT_STREQ(GetKAVRINLastError(), "should not turn off DDR");
  ASSERT_EQ(cam->SetReadMode(handle, 7), 0u);
  model->clear_journal();
  ASSERT_EQ(cam->SetChipBitsMode(handle, 16), 0u);
  EXPECT_EQ(model->writes(), (std::vector<sim::RegWrite>{sim::Fpga(144, 1)}));
  model->clear_journal();
  ASSERT_EQ(cam->SetChipBitsMode(handle, 8), 0u);
  EXPECT_TRUE(model->writes().empty());
  // Memory length over USB, whatever the read mode.
  EXPECT_EQ(cam->GetChipMemoryLength(), 253053600u);
  EXPECT_EQ(cam->GetDDRBufferValue(handle), 0.0);
}

// Catches the row window's rows or first row computed wrongly, the 300-row minimum, the
// overscan crop and the x correction.
TEST_F(NenMonoClass, RowWindowsAndCrops) {
  ASSERT_EQ(cam->SetChipResolution(handle, 0, 0, 9600, 6422), 0u);
  EXPECT_EQ(cam->chipoutputsizex, 9600u);
  EXPECT_EQ(cam->chipoutputsizey, 6456u);
  EXPECT_EQ(cam->roiystart, 34u);
  EXPECT_EQ(cam->roiysize, 6422u);
  EXPECT_EQ(cam->psize, 9600u * 6456 * 2);
  ASSERT_EQ(cam->SetChipResolution(handle, 8, 10, 64, 100), 0u);
  EXPECT_EQ(cam->chipoutputsizey, 300u);
  EXPECT_EQ(cam->roiystart, 34u);
  ASSERT_EQ(cam->SetChipResolution(handle, 8, 11, 64, 100), 0u);
  EXPECT_EQ(Blocks(), (std::vector<Bytes>{B({0xA2, 0, 0, 0, 0, 0, 0x19, 0x38, 0, 25}),
                                          B({0xA2, 0, 0, 0, 0, 0, 0x01, 0x2C, 0, 35}),
                                          B({0xA2, 0, 0, 0, 0, 0, 0x01, 0x2C, 0, 37})}));
  ASSERT_EQ(cam->IgnoreOverscanArea(handle, true), 0u);
  ASSERT_EQ(cam->SetChipResolution(handle, 0, 0, 9576, 6388), 0u);
  EXPECT_EQ(cam->roixstart, 24u);
  ASSERT_EQ(cam->SetChipResolution(handle, 0, 0, 9600, 6422), 0u);
  EXPECT_EQ(cam->roixstart, 0u);
  // Live: the crop starts at the requested column, the rows are the region's and the top margin.
  ASSERT_EQ(cam->SetStreamMode(handle, 1), 0u);
  ASSERT_EQ(cam->SetChipResolution(handle, 8, 10, 64, 100), 0u);
  EXPECT_EQ(cam->roixstart, 8u);
  EXPECT_EQ(cam->chipoutputsizey, 134u);
}

// Catches a binned region tested against the unbinned image (at 4 x 4 a full-height region
// clears four times the buffer), a wrap of the sums, and the right-edge correction wrapping
// when the region is wider than the output.
TEST_F(NenMonoClass, BinnedRegionsFitOrAreRefused) {
  ASSERT_EQ(cam->SetChipBinMode(handle, 4, 4), 0u);
  ASSERT_EQ(cam->SetChipResolution(handle, 0, 0, 2400, 1605), 0u);
  EXPECT_EQ(cam->roiysize, 6420u);
  model->clear_journal();
  const struct {
    uint32_t x, y, w, h;
  } refused[] = {{0, 0, 9600, 6422}, {0, 0, 2401, 4}, {0, 1, 4, 1605}, {0xFFFFFFFF, 0, 2, 2},
                 {0, 0x20000000, 2, 0x20000000}};
  for (const auto &r : refused) {
    SCOPED_TRACE(::testing::Message() << r.x << "," << r.y << " " << r.w << "x" << r.h);
    EXPECT_EQ(cam->SetChipResolution(handle, r.x, r.y, r.w, r.h), KAVRIN_ERROR);
    EXPECT_EQ(cam->roiysize, 6420u);
  }
  EXPECT_TRUE(model->journal().empty());
  // 2 x 2: the areas at the binning; 2 x 3 selects 1 x 1.
  ASSERT_EQ(cam->SetChipBinMode(handle, 2, 2), 0u);
  const std::vector<uint32_t> areas = {cam->onlyStartX,     cam->onlyStartY,     cam->onlySizeX,
                                       cam->onlySizeY,      cam->overScanStartX, cam->overScanStartY,
                                       cam->overScanSizeX,  cam->overScanSizeY};
  EXPECT_EQ(areas, (std::vector<uint32_t>{12, 0, 4788, 3194, 0, 0, 5, 3194}));
  ASSERT_EQ(cam->SetChipBinMode(handle, 2, 3), 0u);
  EXPECT_EQ(cam->camxbin, 1u);
  // Read mode 5 chosen but not yet set up: the output is 3200 wide, the image still 9600.
  ASSERT_EQ(cam->SetReadMode(handle, 5), 0u);
  ASSERT_EQ(cam->SetChipResolution(handle, 0, 40, 9600, 400), 0u);
  EXPECT_EQ(cam->chipoutputsizex, 3200u);
  EXPECT_LE(uint64_t{cam->roixstart} + cam->roixsize, cam->chipoutputsizex);
  EXPECT_LE(uint64_t{cam->roiystart} + cam->roiysize, cam->chipoutputsizey);
}

// Catches a mode table cut short or shifted, and a mode past it taken.
TEST_F(NenMonoClass, ReadModeTableAndGpsSwitch) {
  struct ModeCase { uint32_t mode, answer, width, height; const char *name; };
  const ModeCase cases[] = {{0, 0, 9600, 6422, "PhotoGraphic DSO 16BIT"},
                            {5, 0, 3200, 2144, "Bin3*3Mode (hardware)"},
                            {10, 0, 9600, 6422, "14bit mode high gain(Fiber Only)"},
                            {11, KAVRIN_ERROR, 0, 0, "NON-EXIST"}};
  uint32_t n = 0;
  cam->GetNumberOfReadModes(handle, &n);
  EXPECT_EQ(n, 11u);
  for (const ModeCase &c : cases) {
    uint32_t size[2] = {1, 1};
    char name[64] = {};
    EXPECT_EQ(cam->GetReadModeResolution(handle, c.mode, &size[0], &size[1]), c.answer) << c.mode;
    EXPECT_EQ(cam->GetReadModeName(handle, c.mode, name), c.answer) << c.mode;
    EXPECT_EQ(std::vector<uint32_t>(size, size + 2), (std::vector<uint32_t>{c.width, c.height})) << c.mode;
    EXPECT_STREQ(name, c.name);
  }
  EXPECT_EQ(cam->SetReadMode(handle, 11), KAVRIN_ERROR);
  EXPECT_EQ(cam->currentReadMode, 0u);
  // GPS: only the value 1 switches it on.
  model->clear_journal();
  ASSERT_EQ(cam->SetGPSOn(handle, 2), 0u);
  EXPECT_EQ(model->writes(), (std::vector<sim::RegWrite>{sim::Fpga(142, 0), sim::Fpga(39, 5), sim::Fpga(56, 0),
                                                          sim::Fpga(35, 1)}));
  EXPECT_EQ(cam->gpson, 0);
}

// ---- The low-dark-current thread on the step clock ----

using kavtest::TimedWrite;

class NenDark : public NenClassT<NenMono, kavtest::StepClock> {
 protected:
  uint64_t Expose(double us) {
    cam->SetChipExposeTime(handle, us);
    model->clear_journal();
    const uint64_t t0 = kavtime::steady_us();
    EXPECT_EQ(cam->BeginSingleExposure(handle), 0u);
    return t0;
  }
};

// Catches the switch at the threshold itself, the 2 s settle or 5 s margin wrong, the restore
// missing, and a cancel that returns before the restore writes.
TEST_F(NenDark, LongAndShortExposuresAndTheCancel) {
  const sim::RegWrite enter_s = sim::Sensor(0x81, 414, 4), enter_f = sim::Fpga(49, 0);
  const sim::RegWrite restore_f = sim::Fpga(49, 1), restore_s = sim::Sensor(0x81, 414, 0);
  kavtest::ExpectDarkRuns(
      *cam, handle, *model, *clock, 414,
      {{5000000, {}, false, {{0, restore_f}, {0, restore_s}}},
       {10000000, {}, false, {{0, restore_f}, {0, restore_s}}},
       {60000000, {2000, 57000}, false, {{2000, enter_s}, {2000, enter_f}, {57000, restore_f}, {57000, restore_s}}},
       {60000000, {2000, 20000}, true, {{2000, enter_s}, {2000, enter_f}, {20000, restore_f}, {20000, restore_s}}}},
      57000);
}

// Catches a second thread from a quick second start, and a start under external trigger that
// sends the exposure start instead of clearing the memory.
TEST_F(NenDark, OneThreadAndTheExternalTrigger) {
  Expose(60000000.0);
  ASSERT_TRUE(clock->settle(1));
  EXPECT_EQ(cam->BeginSingleExposure(handle), 0u);
  EXPECT_EQ(model->state().starts, 2u);
  EXPECT_EQ(cam->CancelExposing(handle), 0u);
  EXPECT_EQ(cydev[0].isExpThreadRunning, 0);
  cam->ExternalTriggerMode = 1;
  cam->SetChipExposeTime(handle, 1000);
  model->clear_journal();
  ASSERT_EQ(cam->BeginSingleExposure(handle), 0u);
  ASSERT_TRUE(kavtest::WaitExposureThreadIdle(0));
  EXPECT_EQ(model->state().starts, 2u);
  std::vector<sim::RegWrite> ddr;
  for (const sim::RegWrite &w : model->writes())
    if (w.space == sim::Space::Fpga && w.reg == 63) ddr.push_back(w);
  EXPECT_EQ(ddr, (std::vector<sim::RegWrite>{sim::Fpga(63, 0), sim::Fpga(63, 1), sim::Fpga(63, 0)}));
}

// ---- Through the C API ----

class NenApi : public kavtest::CommandScanTest {
 protected:
  // The camera with the record's colour byte and mode byte; found as 4062 or 4063.
  void PlugNen(bool colour, uint8_t mode = 0, bool lsb_first = false) {
    nen = std::make_shared<sim::NenModel>(lsb_first);
    nen->set_clock([] { return kavtime::steady_us(); });
    Plug(0xC601, nen);
    Bytes record = Record(colour ? 1 : 0);
    record[0] = mode;
    model->reply(0xCA, record, 8);
  }
  // The last OUT request the camera took.
  std::string LastOut() const {
    std::string last;
    for (const std::string &t : nen->trace()) last = t.rfind("in ", 0) == 0 ? last : t;
    return last;
  }
  KAVNENBASE &Nen() { return dynamic_cast<KAVNENBASE &>(cam()); }
  std::shared_ptr<sim::NenModel> nen;
};

Image Region16(uint32_t x, uint32_t first_row, uint32_t w, uint32_t h) {
  return kavtest::Expected({x, first_row, w, h}, 1, 16);
}

// Catches a set-up that leaves a step out or sends them out of order: the work mode with the
// read mode's work code, FPGA 98, the preparatory exposure, gain, offset, traffic, DDR and the
// GPS register; the hardware binning geometry and its way back.
TEST_F(NenApi, SetUpInSingleFrameModeAndReadModeFive) {
  PlugNen(false);
  ASSERT_NO_FATAL_FAILURE(Find());
  EXPECT_EQ(id.rfind("KAVNENM-", 0), 0u) << id;
  ASSERT_NO_FATAL_FAILURE(OpenId());
  ASSERT_EQ(SetKAVRINStreamMode(handle, 0), 0u);
  const struct {
    uint32_t mode;
    uint8_t code;
    uint32_t w, h, left, top;
    double chip_w;
  } cases[] = {{5, 4, 3200, 2144, 8, 20, 12.032},
               {0, 0, 9600, 6422, 24, 34, 36.096},
               {10, 1, 9600, 6422, 24, 34, 36.096}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.mode);
    ASSERT_EQ(SetKAVRINReadMode(handle, c.mode), 0u);
    nen->clear_journal();
    ASSERT_EQ(InitKAVRIN(handle), 0u);
    const std::vector<Bytes> blocks = nen->blocks();
    ASSERT_GE(blocks.size(), 2u);
    EXPECT_EQ(blocks[0], B({0xA0, 1, 0, 0, 0, 0, c.code}));
    EXPECT_EQ(blocks[1], B({0xA3, 0x00, 0x4C, 0x4B, 0x40}));
    EXPECT_EQ(blocks.back(), B({0xA9, 0xFF}));
    EXPECT_EQ(blocks[blocks.size() - 3], B({0xA8, 0x01, 0xE0}));
    EXPECT_EQ(blocks[blocks.size() - 2], B({0xA5, 50}));
    EXPECT_EQ(nen->fpga(98), 0);
    EXPECT_EQ(LastOut(), "fpga 39=0x5");
    KAVNENBASE &n = Nen();
    EXPECT_EQ(n.ccdimagew, c.w);
    EXPECT_EQ(n.ccdimageh, c.h);
    EXPECT_EQ(n.marginLeft, c.left);
    EXPECT_EQ(n.marginTop, c.top);
    EXPECT_NEAR(n.ccdchipw, c.chip_w, 1e-9);
    EXPECT_EQ(n.cambits, 16u);
    EXPECT_EQ(n.specialdropbychip, 0);
  }
  EXPECT_EQ(GetKAVRINMemLength(handle), 253053600u);
}

// Catches a live set-up at 16 bits or without the FPGA's version read.
TEST_F(NenApi, SetUpInLiveMode) {
  PlugNen(true);
  ASSERT_NO_FATAL_FAILURE(Find());
  EXPECT_EQ(id.rfind("KAVNENC-", 0), 0u) << id;
  ASSERT_NO_FATAL_FAILURE(OpenId());
  ASSERT_EQ(SetKAVRINStreamMode(handle, 1), 0u);
  nen->clear_journal();
  kavtest::LogCapture log;
  ASSERT_EQ(InitKAVRIN(handle), 0u);
  EXPECT_EQ(nen->blocks()[0], B({0xA0, 0, 0, 0, 0, 0, 0}));
  EXPECT_TRUE(kavtest::CountLines(log, "KAVRIN|KAVNENBASE.CPP|InitChipRegs|FPGA version"));
  EXPECT_EQ(Nen().cambits, 8u);
  EXPECT_EQ(Nen().specialdropbychip, 1);
}

// Catches the card's receive and memory count of the monochrome camera on USB taking its
// libusb handle for the card's handle (reading memory that is no card handle).
TEST_F(NenApi, TheCardReceiveAndMemoryCountRefuseTheCameraOnUsb) {
  PlugNen(false);
  ASSERT_NO_FATAL_FAILURE(Find());
  EXPECT_EQ(id.rfind("KAVNENM-", 0), 0u) << id;
  ASSERT_NO_FATAL_FAILURE(OpenId());
  kavtest::ExpectCardCallsRefused(handle);
}

// Catches a frame delivered in the camera's byte order, cut at the wrong row or column, the
// 32-bit mode's upper bytes, and the variant whose samples arrive in host order swapped.
class NenSingle : public NenApi {
 protected:
  void Check(uint8_t mode_byte, bool lsb_first, uint32_t bits) {
    PlugNen(false, mode_byte, lsb_first);
    ASSERT_NO_FATAL_FAILURE(Open(0));
    EXPECT_EQ(Nen().hardwareVariant, mode_byte == 0x4A ? 4 : 0);
    ASSERT_EQ(SetKAVRINBitsMode(handle, bits), 0u);
    ASSERT_EQ(SetKAVRINResolution(handle, 8, 10, 64, 10), 0u);
    EXPECT_EQ(nen->state().rows, 300u);
    EXPECT_EQ(nen->state().start, 35u);
    ASSERT_EQ(SetKAVRINParam(handle, CONTROL_EXPOSURE, 1000), 0u);
    Image img;
    ASSERT_EQ(Single(img, 64 * 10 * bits / 8), 0u);
    EXPECT_EQ(img, kavtest::Expected({8, 34, 64, 10}, 1, bits));
    EXPECT_EQ(nen->state().starts, 1u);
  }
};
TEST_F(NenSingle, SwappedFromTheCamerasOrder) { Check(0, false, 16); }
TEST_F(NenSingle, VariantFourArrivesInHostOrder) { Check(0x4A, true, 16); }
TEST_F(NenSingle, ThirtyTwoBits) { Check(0, false, 32); }

// Catches the GPS row taken from the wrong place, swapped, or not put back over the image.
TEST_F(NenApi, GpsRowAtTheFrameStartUnswapped) {
  PlugNen(false);
  ASSERT_NO_FATAL_FAILURE(Open(0));
  ASSERT_EQ(SetKAVRINResolution(handle, 8, 10, 64, 10), 0u);
  ASSERT_EQ(SetKAVRINParam(handle, CAM_GPS, 1), 0u);
  EXPECT_EQ(nen->fpga(56), 1);
  ASSERT_EQ(SetKAVRINParam(handle, CONTROL_EXPOSURE, 1000), 0u);
  nen->set_frame_number(0x01020304);
  // A header longer than the 512 bytes that move: its tail stays behind them.
  Bytes header(600);
  for (size_t i = 0; i < header.size(); ++i) header[i] = static_cast<uint8_t>(0x80 + i * 7);
  nen->set_gps_header(header);
  const Bytes raw = nen->frame();
  Image img;
  ASSERT_EQ(Single(img, 1280), 0u);
  // The 1280-byte image is the raw frame's start with its 512 bytes behind the frame number
  // moved to the front.
  Bytes want(raw.begin(), raw.begin() + 1280);
  std::memmove(want.data(), raw.data() + 4, 512);
  EXPECT_EQ(img.bytes, want);
  EXPECT_EQ(img.bytes[0], 0x80);
}

// Catches a read-out that never filled, or whose exposure was cancelled, delivered as a frame.
TEST_F(NenApi, FailedReadOutsAreErrors) {
  PlugNen(false);
  ASSERT_NO_FATAL_FAILURE(Open(0));
  ASSERT_NO_FATAL_FAILURE(kavtest::ExpectUnfilledAndCancelledReadsFail(*nen, handle));
}

// Catches the frame-queue path reading the DDR memory, handing out a queue without a whole
// frame as one, or a queued frame not cut, swapped and cropped as a single frame.
class NenQueue : public NenApi {
 protected:
  void TearDown() override {
    common_data_precess = false;
    NenApi::TearDown();
  }
  // One GetSingleFrame of the class into a buffer of the announced length.
  uint32_t Take(Image &img) {
    img.bytes.assign(GetKAVRINMemLength(handle), 0xCC);
    const uint32_t r = Nen().GetSingleFrame(handle, &img.width, &img.height, &img.bits, &img.channels, img.bytes.data());
    img.bytes.resize(size_t{img.width} * img.height * img.bits / 8 * img.channels);
    return r;
  }
};

TEST_F(NenQueue, SingleFramesOutOfTheFrameQueue) {
  PlugNen(false);
  ASSERT_NO_FATAL_FAILURE(Open(0));
  common_data_precess = true;  // as the library's settings file sets it
  ASSERT_EQ(SetKAVRINResolution(handle, 8, 10, 64, 12), 0u);
  ASSERT_EQ(ExpKAVRINSingleFrame(handle), 0u);
  nen->clear_reads();
  Image img;
  {
    // No reader fills the queue in single-frame mode: the warning, and the memory left alone.
    kavtest::LogCapture log;
    EXPECT_EQ(Take(img), KAVRIN_ERROR);
    EXPECT_EQ(kavtest::CountLines(log, "KAVRIN|KAVNENBASE.CPP|GetSingleFrame|common_data_precess data in imageQueue "
                                       "not ready [warning]"),
              1u);
    EXPECT_TRUE(nen->reads().empty());
  }
  ASSERT_EQ(CancelKAVRINExposing(handle), 0u);
  // The live reader's frames: each taken as a single frame of the live window.
  ASSERT_EQ(SetKAVRINStreamMode(handle, LIVE_MODE), 0u);
  ASSERT_EQ(InitKAVRIN(handle), 0u);
  ASSERT_EQ(SetKAVRINResolution(handle, 8, 10, 64, 12), 0u);
  ASSERT_EQ(SetKAVRINBitsMode(handle, 16), 0u);
  ASSERT_EQ(BeginKAVRINLive(handle), 0u);
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(kavtest::PollFrame([&] { return Take(img); }), 0u) << i;
    EXPECT_EQ(img, Region16(8, 34, 64, 12)) << i;
  }
  ASSERT_EQ(StopKAVRINLive(handle), 0u);
}

// Catches live frames of the wrong region or depth and a settings change whose frame is not
// dropped.
TEST_F(NenApi, LiveFramesAndTheDropAfterAChange) {
  PlugNen(false);
  ASSERT_NO_FATAL_FAILURE(Open(LIVE_MODE));
  ASSERT_EQ(SetKAVRINResolution(handle, 8, 10, 64, 12), 0u);
  EXPECT_EQ(nen->state().rows, 46u);  // the region and the 34 rows above it
  for (uint32_t bits : {8u, 16u}) {
    SCOPED_TRACE(bits);
    ASSERT_EQ(SetKAVRINBitsMode(handle, bits), 0u);
    const Image want = bits == 8 ? kavtest::Expected8({8, 34, 64, 12}) : Region16(8, 34, 64, 12);
    const auto read = [&](Image &img) {
      return kavtest::PollFrame([&] { return img.ReadApi(handle, false, size_t{9600} * 46 * bits / 8); });
    };
    ASSERT_EQ(BeginKAVRINLive(handle), 0u);
    Image img;
    ASSERT_EQ(read(img), 0u);
    EXPECT_EQ(img, want);
    kavtest::LogCapture log;
    ASSERT_EQ(SetKAVRINParam(handle, CONTROL_EXPOSURE, 2000 + bits), 0u);
    ASSERT_EQ(read(img), 0u);
    EXPECT_EQ(kavtest::CountLines(log, "SKIP one frame"), 1u);
    EXPECT_EQ(img, want);
    ASSERT_EQ(StopKAVRINLive(handle), 0u);
  }
}

// Catches the burst counter taken from the frame number's bytes instead of the 4 bytes behind
// them, or not put over the delivered image's start.
TEST_F(NenApi, BurstCounterAtTheLiveImagesStart) {
  PlugNen(false);
  ASSERT_NO_FATAL_FAILURE(Open(LIVE_MODE));
  ASSERT_EQ(SetKAVRINResolution(handle, 8, 10, 64, 12), 0u);
  nen->set_frame_number(0x01020304);
  nen->set_gps_header({0xB1, 0xB2, 0xB3, 0xB4, 0xB5});
  ASSERT_EQ(EnableKAVRINBurstCountFun(handle, true), 0u);
  ASSERT_EQ(SetKAVRINBitsMode(handle, 16), 0u);  // the stream's frames taken afresh
  ASSERT_EQ(BeginKAVRINLive(handle), 0u);
  Image img;
  ASSERT_EQ(kavtest::PollFrame([&] { return img.ReadApi(handle, false, size_t{9600} * 46 * 2); }), 0u);
  Image want = Region16(8, 34, 64, 12);
  for (size_t i = 0; i < 4; ++i) want.bytes[i] = static_cast<uint8_t>(0xB1 + i);
  EXPECT_EQ(img, want);
  ASSERT_EQ(StopKAVRINLive(handle), 0u);
  // Off: the image's first bytes are its own samples.
  ASSERT_EQ(EnableKAVRINBurstCountFun(handle, false), 0u);
  ASSERT_EQ(SetKAVRINBitsMode(handle, 16), 0u);
  ASSERT_EQ(BeginKAVRINLive(handle), 0u);
  ASSERT_EQ(kavtest::PollFrame([&] { return img.ReadApi(handle, false, size_t{9600} * 46 * 2); }), 0u);
  EXPECT_EQ(img, Region16(8, 34, 64, 12));
  ASSERT_EQ(StopKAVRINLive(handle), 0u);
}

// Catches a packed live frame of read mode 7 unpacked, swapped, cut or refused as a short
// frame, and the packing kept for 8-bit frames of the same mode.
TEST_F(NenApi, PackedLiveFramesOfReadModeSeven) {
  PlugNen(false);
  ASSERT_NO_FATAL_FAILURE(Open(LIVE_MODE));
  ASSERT_EQ(SetKAVRINReadMode(handle, 7), 0u);
  ASSERT_EQ(InitKAVRIN(handle), 0u);
  EXPECT_EQ(nen->state().submode, sim::NenModel::kPackedWorkCode);
  const uint32_t w = 9576, h = 200;
  ASSERT_EQ(SetKAVRINResolution(handle, 0, 0, w, h), 0u);
  const uint32_t rows = nen->state().rows;
  EXPECT_EQ(rows, h + 34);
  const size_t image16 = size_t{w} * h * 2;
  const auto read = [&](Image &img, size_t capacity) {
    return kavtest::PollFrame([&] { return img.ReadApi(handle, false, capacity); });
  };
  ASSERT_EQ(SetKAVRINBitsMode(handle, 16), 0u);
  EXPECT_EQ(nen->fpga(144), 1);
  ASSERT_EQ(BeginKAVRINLive(handle), 0u);
  Image img;
  ASSERT_EQ(read(img, image16), 0u);
  // The camera's packed words as they came, (9600 / 4) x 3 a row, then the rest of the image.
  Bytes want = sim::Usb3FrameBytes(9600 / 4 * 3, rows, 16);
  ASSERT_LE(want.size(), image16);
  want.resize(image16, 0);
  EXPECT_EQ(img.width, w);
  EXPECT_EQ(img.height, h);
  EXPECT_EQ(img.bits, 16u);
  EXPECT_TRUE(img.bytes == want);
  ASSERT_EQ(StopKAVRINLive(handle), 0u);
  // At 8 bits the mode sends whole rows again, narrowed to their high bytes.
  ASSERT_EQ(SetKAVRINBitsMode(handle, 8), 0u);
  ASSERT_EQ(BeginKAVRINLive(handle), 0u);
  ASSERT_EQ(read(img, size_t{w} * h), 0u);
  EXPECT_TRUE(img == kavtest::Expected8({0, 34, w, h}));
  ASSERT_EQ(StopKAVRINLive(handle), 0u);
}

// Catches the card's camera not built, or built as the other model, and the card's memory
// length.
class NenCard : public NenApi {
 protected:
  void Check(uint8_t colour, uint32_t mode = 0) {
    FreshBus();
    fpgasim::reset();
    kavtest::InstallPcieCard(3, 5);
    kavtest::PlugPcieCamera(3, 1, {.pid = 0xC603, .color = colour});
    ASSERT_NO_FATAL_FAILURE(Find());
    EXPECT_EQ(id.rfind(colour ? "KAVNENCPCIE-" : "KAVNENMPCIE-", 0), 0u) << id;
    ASSERT_NO_FATAL_FAILURE(OpenId());
    EXPECT_EQ(cam().IsColor, colour);
    EXPECT_EQ(cam().usbtype, KAVCAM::PCIE);
    ASSERT_EQ(SetKAVRINStreamMode(handle, mode), 0u);
    EXPECT_EQ(InitKAVRIN(handle), 0u);
    EXPECT_GE(GetKAVRINMemLength(handle), 268782240u);
    if (!colour) {
      EXPECT_EQ(GetKAVRINMemLength(handle), 268782240u);
    }
  }
};
TEST_F(NenCard, Mono) { Check(0); }

// Catches the burst switch over the card waiting without end for a receive thread in the
// middle of a frame, and the card's memory not reset once it has left.
TEST_F(NenCard, BurstWaitsForTheReceiverWithinTheReadTimeOut) {
  ASSERT_NO_FATAL_FAILURE(Check(0, LIVE_MODE));
  ASSERT_EQ(BeginKAVRINLive(handle), 0u);
  constexpr int kCardId = 3, kDataChannel = 1;
  ASSERT_NO_FATAL_FAILURE(kavtest::HoldReceiverInAChunk(kCardId, kDataChannel));
  ASSERT_EQ(SetKAVRINSingleFrameTimeOut(handle, 500), 0u);
  const uint64_t start = kavtime::steady_ms();
  EXPECT_EQ(cam().EnableBurstMode(handle, true), KAVRIN_ERROR);
  EXPECT_GE(kavtime::steady_ms() - start, 500u);
  EXPECT_STREQ(GetKAVRINLastError(), "the PCIe receive thread did not leave its frame");
  EXPECT_EQ(cam().burstmode, 0);
  kavtest::ReleaseReceiver(kCardId, kDataChannel);
  ASSERT_EQ(SetKAVRINSingleFrameTimeOut(handle, 5000), 0u);
  EXPECT_EQ(cam().EnableBurstMode(handle, true), 0u);
  EXPECT_EQ(cam().burstmode, 1);
  EXPECT_EQ(cydev[index].live.pcieHeadFound, 0);
  EXPECT_EQ(StopKAVRINLive(handle), 0u);
}
TEST_F(NenCard, Colour) { Check(1); }

}  // namespace
