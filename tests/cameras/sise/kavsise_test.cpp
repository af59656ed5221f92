// KAVSISE on the simulated column-interleaved camera, through the class: its set-up in both
// stream modes, regions with and without the camera's row window, gain, offset, depth,
// speed and DDR blocks, the chamber sensors, burst, trigger and GPS registers, the timing
// block and the rolling shutter's offset.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <utility>
#include <string>
#include <vector>

#include "cameras/sise/kavsise.h"
#include "kavrin.h"
#include "sim/usb3/sise_model.h"
#include "support/command_blocks.h"
#include "support/logs.h"
#include "support/usb3_camera.h"

namespace {

using kavtest::B;
using kavtest::Block;
using sim::Fpga;
using sim::Fpga2;
using sim::RegWrite;

class Sise : public kavtest::Usb3CameraTest<KAVSISE, sim::SiseCameraModel> {
 protected:
  Sise() { pid = 0x4041; }
  void Init(uint8_t mode, bool row_window = false) {
    model->set_status_page(6, {static_cast<uint8_t>(row_window ? 1 : 0)});
    cam->streammode = mode;
    ASSERT_EQ(cam->InitChipRegs(handle), 0u);
    model->clear_journal();
  }
  std::vector<uint32_t> Window() const {
    return {cam->chipoutputsizex, cam->chipoutputsizey, cam->roixstart, cam->roiystart, cam->roixsize, cam->roiysize};
  }
};

// Catches probes in another order or left out, a work mode sent once for single frames (or
// twice live), the wrong speed, depth or frame drop for the mode, a row-window capability
// misread (only a status byte of 1 is the capability: 2 and 0xFF are not), and a set-up that
// does not end with the whole sensor as the region (its row window sent where the camera
// takes one).
TEST_F(Sise, SetUpInBothStreamModes) {
  struct Case {
    uint8_t mode;
    uint8_t status;  // byte 0 of the row-window page
    std::vector<Block> blocks;
    std::vector<uint32_t> speed_bits_drop;
  };
  const Block single = B({0xA0, 1}), live = B({0xA0, 0});
  const Case cases[] = {
      {0, 0, {single, single}, {1, 16, 16, 0}},
      {0, 1, {single, single, kavtest::Window({4118, 0})}, {1, 16, 16, 0}},
      {1, 0, {live}, {2, 8, 8, 1}},
      {1, 1, {live, kavtest::Window({4118, 0})}, {2, 8, 8, 1}},
      {0, 2, {single, single}, {1, 16, 16, 0}},
      {1, 0xFF, {live}, {2, 8, 8, 1}},
  };
  for (const Case &c : cases) {
    const bool row_window = c.status == 1;
    SCOPED_TRACE(::testing::Message() << "mode " << int(c.mode) << " row-window status " << int(c.status));
    model->set_status_page(6, {c.status});
    cam->streammode = c.mode;
    model->clear_journal();
    ASSERT_EQ(cam->InitChipRegs(handle), 0u);
    const size_t humidity = model->position(0xD5, 2), pressure = model->position(0xD5, 7),
                 work = model->position(0xD1), rows = model->position(0xD5, 6);
    EXPECT_LT(humidity, pressure);
    EXPECT_LT(pressure, work);
    EXPECT_LT(work, rows);
    EXPECT_NE(rows, sim::Usb3CameraModel::npos);
    EXPECT_EQ(model->blocks(), c.blocks);
    EXPECT_EQ((std::vector<uint32_t>{cam->usbspeed, cam->cambits, cam->chipoutputbits, cam->specialdropbychip}),
              c.speed_bits_drop);
    EXPECT_EQ(cam->roiversion, row_window ? 1u : 0u);
    EXPECT_EQ(Window(), (std::vector<uint32_t>{4096, 4118, 0, 0, 4096, 4118}));
  }
}

// Catches the row window sent without the capability (or not with it), a region cut from
// the wrong rows on either side, a repeat that sends again, a depth or binning change that
// does not, and a binned region whose unbinned rows are not those sent.
TEST_F(Sise, RegionsWithAndWithoutTheRowWindow) {
  Init(0);
  ASSERT_EQ(cam->SetChipResolution(handle, 10, 20, 100, 100), 0u);
  EXPECT_EQ(Window(), (std::vector<uint32_t>{4096, 4118, 10, 20, 100, 100}));
  EXPECT_TRUE(model->blocks().empty());

  Init(0, true);
  ASSERT_EQ(cam->SetChipResolution(handle, 10, 20, 100, 100), 0u);
  EXPECT_EQ(Window(), (std::vector<uint32_t>{4096, 100, 10, 0, 100, 100}));
  EXPECT_EQ(model->blocks(), std::vector<Block>{kavtest::Window({100, 20})});
  model->clear_journal();
  ASSERT_EQ(cam->SetChipResolution(handle, 10, 20, 100, 100), 0u);
  EXPECT_TRUE(model->journal().empty());

  ASSERT_EQ(cam->SetChipBitsMode(handle, 8), 0u);
  model->clear_journal();
  ASSERT_EQ(cam->SetChipResolution(handle, 10, 20, 100, 100), 0u);
  EXPECT_EQ(model->blocks(), std::vector<Block>{kavtest::Window({100, 20})});

  // The same binned request under another binning is another window on the sensor.
  ASSERT_EQ(cam->SetChipBinMode(handle, 2, 2), 0u);
  model->clear_journal();
  ASSERT_EQ(cam->SetChipResolution(handle, 10, 20, 100, 100), 0u);
  EXPECT_EQ(model->blocks(), std::vector<Block>{kavtest::Window({200, 40})});
  EXPECT_EQ(Window(), (std::vector<uint32_t>{4096, 200, 20, 0, 200, 200}));
  uint32_t w = 0, h = 0;
  cam->DeliveredSize(w, h);
  EXPECT_EQ((std::vector<uint32_t>{w, h}), (std::vector<uint32_t>{100, 100}));

  // An odd first row goes to the camera as it is (not rounded to a row pair), unbinned.
  struct Odd {
    uint32_t bin, y;
    Block sent;
  };
  for (const Odd &c : {Odd{1, 21, kavtest::Window({100, 21})}, Odd{3, 7, kavtest::Window({99, 21})},
                       Odd{1, 4017, kavtest::Window({100, 4017})}}) {
    SCOPED_TRACE(::testing::Message() << "bin " << c.bin << " first row " << c.y);
    ASSERT_EQ(cam->SetChipBinMode(handle, c.bin, c.bin), 0u);
    model->clear_journal();
    ASSERT_EQ(cam->SetChipResolution(handle, 10, c.y, 100 / c.bin, 100 / c.bin), 0u);
    EXPECT_EQ(model->blocks(), std::vector<Block>{c.sent});
    EXPECT_EQ(cam->roiystart, 0u);
  }
}

// Catches a region held in binned pixels against the sensor (at 4 x 4 a window four times
// the sensor passes), a sum or product that wraps, and a refusal that changes or sends
// anything.
TEST_F(Sise, RegionsPastTheChipAreRefused) {
  Init(1, true);
  ASSERT_EQ(cam->SetChipBinMode(handle, 4, 4), 0u);
  ASSERT_EQ(cam->SetChipResolution(handle, 0, 0, 1024, 1029), 0u);  // 4096 x 4116 on the sensor
  const std::vector<uint32_t> before = Window();
  model->clear_journal();
  struct Case {
    uint32_t x, y, xsize, ysize;
  };
  for (const Case c : {Case{0, 0, 1025, 10}, Case{0, 0, 10, 1030}, Case{1, 0, 1024, 10}, Case{0, 1000, 10, 30},
                       Case{0xFFFFFFFF, 0, 2, 2}, Case{0, 2, 10, 0xFFFFFFFF}, Case{0x40000000, 0, 1, 1}}) {
    SCOPED_TRACE(::testing::Message() << c.x << " " << c.y << " " << c.xsize << " " << c.ysize);
    EXPECT_EQ(cam->SetChipResolution(handle, c.x, c.y, c.xsize, c.ysize), KAVRIN_ERROR);
  }
  EXPECT_EQ(Window(), before);
  EXPECT_TRUE(model->journal().empty());
  ASSERT_EQ(cam->SetChipBinMode(handle, 1, 1), 0u);
  EXPECT_EQ(cam->SetChipResolution(handle, 0, 0, 4097, 10), KAVRIN_ERROR);
  EXPECT_EQ(cam->SetChipResolution(handle, 0, 4110, 10, 9), KAVRIN_ERROR);
  EXPECT_EQ(cam->SetChipResolution(handle, 0, 4110, 4096, 8), 0u);
}

// Catches a gain split that keeps the fraction before the subtraction, the extended block
// in place of the six-value one, an offset not truncated, and changes not flagged for the
// live drop.
TEST_F(Sise, GainAndOffsetBlocks) {
  Init(1);
  struct Case {
    double gain;
    uint8_t analogue, digital;
  };
  for (const Case c : {Case{1, 1, 8}, Case{32, 32, 8}, Case{32.5, 32, 8}, Case{33, 32, 9}, Case{40, 32, 16},
                       Case{279, 32, 255}}) {
    SCOPED_TRACE(c.gain);
    model->clear_journal();
    cam->isgainupdate = 0;
    ASSERT_EQ(cam->SetChipGain(handle, c.gain), 0u);
    EXPECT_EQ(model->blocks(), std::vector<Block>{B({0xA4, 0, c.analogue, 0, c.digital})});
    EXPECT_EQ(cam->isgainupdate, 1);
    EXPECT_EQ(cam->camgain, c.gain);
  }
  model->clear_journal();
  ASSERT_EQ(cam->SetChipOffset(handle, 22.9), 0u);
  EXPECT_EQ(model->blocks(), std::vector<Block>{B({0xA8, 0, 22})});
  EXPECT_EQ(cam->isoffsetupdate, 1);
}

// Catches a depth other than 8 or 16 taken into the bit members (64 makes a frame past the
// buffers, 0 an empty one) or sent, and the two depths' blocks swapped.
TEST_F(Sise, DepthsOtherThan8And16AreRefused) {
  Init(0);
  kavtest::ExpectOnlyDepths8And16(*cam, handle, *model);
}

// Catches a single-frame speed other than 0, a live speed not sent, a DDR switched on by any
// value but 1, and a traffic taken although the camera offers none.
TEST_F(Sise, SpeedDdrAndTraffic) {
  Init(0);
  ASSERT_EQ(cam->SetChipSpeed(handle, 3), 0u);
  EXPECT_EQ(cam->usbspeed, 0u);
  Init(1);
  ASSERT_EQ(cam->SetChipSpeed(handle, 0x103), 0u);
  EXPECT_EQ(cam->usbspeed, 0x103u);
  for (double v : {1.0, 2.0, 0.0}) ASSERT_EQ(cam->SetDDR(handle, v), 0u);
  EXPECT_EQ(model->blocks(), (std::vector<Block>{B({0xA1, 3}), B({0xA9, 1}), B({0xA9, 0}), B({0xA9, 0})}));
  model->clear_journal();
  EXPECT_EQ(cam->SetChipUSBTraffic(handle, 10), KAVRIN_ERROR);
  EXPECT_TRUE(model->journal().empty());
}

// Catches a sensor taken as present from the wrong page, a value from the wrong page or
// scale, and an answer of success (or a stale value) without the sensor.
TEST_F(Sise, HumidityAndPressurePresentAndAbsent) {
  for (bool present : {true, false}) {
    SCOPED_TRACE(present);
    model->set_status_page(2, {static_cast<uint8_t>(present ? 1 : 0)});
    model->set_status_page(7, {static_cast<uint8_t>(present ? 3 : 0)});
    model->set_status_page(1, {0x12, 0x34});
    model->set_status_page(8, {0x27, 0x10});
    Init(0);
    double humidity = -1, pressure = -1;
    EXPECT_EQ(cam->GetChipHumidity(handle, &humidity), present ? 0u : KAVRIN_ERROR);
    EXPECT_EQ(cam->GetChipPressure(handle, &pressure), present ? 0u : KAVRIN_ERROR);
    EXPECT_DOUBLE_EQ(humidity, present ? 0x1234 / 100.0 : 0.0);
    EXPECT_DOUBLE_EQ(pressure, present ? 0x2710 / 10.0 : 0.0);
  }
}

// Catches burst, trigger and GPS registers written to the wrong set, in the wrong order or
// with the wrong values, an interface's input registers swapped, a trigger off that does not
// restore burst mode as the camera's debug block says, and the frame drop not following
// burst mode.
TEST_F(Sise, BurstTriggerAndGpsRegisters) {
  Init(1);
  const std::vector<RegWrite> burst_on = {Fpga2(131, 0), Fpga2(132, 0), Fpga2(133, 2), Fpga2(130, 1)};
  const std::vector<RegWrite> burst_off = {Fpga2(131, 0), Fpga2(132, 0), Fpga2(133, 2), Fpga2(130, 0)};
  const auto join = [](std::vector<RegWrite> a, const std::vector<RegWrite> &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  struct Case {
    const char *name;
    std::function<uint32_t()> run;
    std::vector<RegWrite> writes;
    int drop;  // specialdropbychip after it; -1: not looked at
  };
  const Case cases[] = {
      {"burst end 0x1234", [&] { return cam->BurstModeEnd(handle, 0x51234); }, {Fpga2(132, 0x12), Fpga2(133, 0x34)}, -1},
      {"burst start", [&] { return cam->BurstModeStart(handle, 0x10007); }, {Fpga2(131, 7)}, -1},
      {"burst on", [&] { return cam->EnableBurstMode(handle, true); }, {Fpga2(130, 1)}, 0},
      {"burst off", [&] { return cam->EnableBurstMode(handle, false); }, {Fpga2(130, 0)}, 1},
      {"count on", [&] { return cam->EnableBurstCountFun(handle, true); }, {Fpga(141, 1)}, -1},
      {"patch", [&] { return cam->SetBurstModePatchNumber(handle, 0x01020304); },
       {Fpga(41, 1), Fpga(42, 2), Fpga(43, 3), Fpga(44, 4)}, -1},
      {"idle", [&] { return cam->SetBurstIDLE(handle); }, {Fpga2(8, 0), Fpga(35, 0), Fpga(35, 1)}, -1},
      {"release", [&] { return cam->ReleaseBurstIDLE(handle); }, {Fpga2(8, 1)}, -1},
      {"counter reset", [&] { return cam->ResetFrameCounter(handle); }, {Fpga(35, 0), Fpga(35, 1)}, -1},
      {"gps on", [&] { return cam->SetGPSOn(handle, 1); }, {Fpga(142, 1), Fpga(39, 1), Fpga(56, 1), Fpga(35, 1)}, -1},
      {"gps off", [&] { return cam->SetGPSOn(handle, 2); }, {Fpga(142, 0), Fpga(39, 1), Fpga(56, 0), Fpga(35, 0)}, -1},
      {"trigger gpio", [&] { cam->SetTrigerInterface(handle, 0); return cam->SetTrigerFunction(handle, true); },
       join({Fpga(39, 2), Fpga(58, 3), Fpga2(58, 3), Fpga(142, 1)}, burst_on), 0},
      {"trigger sma", [&] { cam->SetTrigerInterface(handle, 1); return cam->SetTrigerFunction(handle, true); },
       join({Fpga(39, 18), Fpga(58, 4), Fpga2(58, 3), Fpga(142, 1)}, burst_on), 0},
      {"trigger off, burst was on", [&] { model->set_debug(std::vector<uint8_t>(40, 1)); return cam->SetTrigerFunction(handle, false); },
       join(join({Fpga(39, 0), Fpga(58, 0), Fpga2(58, 0)}, burst_on), {Fpga(142, 0)}), 0},
      {"trigger off, burst was off", [&] { model->set_debug({}); return cam->SetTrigerFunction(handle, false); },
       join(join({Fpga(39, 0), Fpga(58, 0), Fpga2(58, 0)}, burst_off), {Fpga(142, 0)}), 1},
      {"trigger out", [&] { return cam->EnableTrigerOut(handle); },
       join({Fpga(39, 2), Fpga(58, 2), Fpga2(58, 2), Fpga(142, 1)}, burst_on), 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    model->clear_journal();
    EXPECT_EQ(c.run(), 0u);
    EXPECT_EQ(model->writes(), c.writes);
    if (c.drop >= 0) {
      EXPECT_EQ(cam->specialdropbychip, c.drop);
    }
  }
  EXPECT_EQ(cam->gpson, 0);
  EXPECT_EQ(cam->ExternalTriggerMode, 0);
  cam->SetTrigerFunction(handle, true);
  EXPECT_EQ(cam->ExternalTriggerMode, 1);
  EXPECT_EQ(cam->burstcountfun, 1);
}

// Catches interfaces, modes and names other than the camera's, and a refused index that
// changes the interface or gives no last error.
TEST_F(Sise, TriggerInterfacesAndModes) {
  uint32_t n = 0;
  char name[32] = {};
  ASSERT_EQ(cam->GetTrigerInterfaceNumber(handle, &n), 0u);
  EXPECT_EQ(n, 2u);
  const std::pair<uint32_t, const char *> names[] = {{0, "GPIO Mode"}, {1, "SMA Mode"}, {2, "NON-EXIST"}};
  for (const auto &[i, text] : names) {
    EXPECT_EQ(cam->GetTrigerInterfaceName(handle, i, name), i < 2 ? 0u : KAVRIN_ERROR);
    EXPECT_STREQ(name, text);
  }
  ASSERT_EQ(cam->SetTrigerInterface(handle, 1), 0u);
  EXPECT_EQ(cam->SetTrigerInterface(handle, 2), KAVRIN_ERROR);
  EXPECT_EQ(cam->trigerInterface, 1u);
  ASSERT_EQ(cam->GetTrigerModeNumber(handle, &n), 0u);
  EXPECT_EQ(n, 1u);
  ASSERT_EQ(cam->GetTrigerModeName(handle, 0, name), 0u);
  EXPECT_STREQ(name, "STD Mode");
  EXPECT_EQ(cam->GetTrigerModeName(handle, 1, name), KAVRIN_ERROR);
  EXPECT_STREQ(name, "NON-EXIST");
  EXPECT_EQ(cam->SetTrigerMode(handle, 1), KAVRIN_ERROR);
  EXPECT_STREQ(GetKAVRINLastError(), "Invalid index,this trigger mode is not exist.");
  EXPECT_EQ(cam->SetTrigerMode(handle, 0), 0u);
}

// Catches words read little-endian or from the wrong bytes, the flag from the wrong byte, an
// offset without the region's start or the binning, and a row past the sensor answered.
TEST_F(Sise, TimingBlockAndRollingShutterOffset) {
  std::vector<uint8_t> page(64, 0);
  for (uint8_t i = 0; i < 24; ++i) page[i] = static_cast<uint8_t>(0x10 + i);
  page[32] = 0x5A;
  model->set_status_page(14, page);
  uint32_t w[6] = {};
  uint8_t flag = 0;
  ASSERT_EQ(cam->GetPreciseExposureInfo(handle, &w[0], &w[1], &w[2], &w[3], &w[4], &w[5], &flag), 0u);
  EXPECT_EQ(std::vector<uint32_t>(w, w + 6),
            (std::vector<uint32_t>{0x10111213, 0x14151617, 0x18191A1B, 0x1C1D1E1F, 0x20212223, 0x24252627}));
  EXPECT_EQ(flag, 0x5A);

  page.assign(64, 0);
  page[6] = 0x30;  // row period 0x3000 = 12288
  model->set_status_page(14, page);
  Init(0);
  ASSERT_EQ(cam->SetChipBinMode(handle, 2, 2), 0u);
  ASSERT_EQ(cam->SetChipResolution(handle, 0, 100, 16, 16), 0u);
  double offset = -1;
  ASSERT_EQ(cam->GetRollingShutterEndOffset(handle, 10, &offset), 0u);
  EXPECT_DOUBLE_EQ(offset, 12288.0 * (110 * 2) / 1000.0);
  offset = -1;
  EXPECT_EQ(cam->GetRollingShutterEndOffset(handle, 4018, &offset), KAVRIN_ERROR);
  EXPECT_EQ(offset, -1);
}

}  // namespace

namespace {

// Catches the version read from the wrong FPGA or addresses, and a byte that cannot be read
// answered as a version; raw writes to the wrong set, or to a third.
TEST_F(Sise, FpgaVersions) {
  uint8_t v[4] = {9, 9, 9, 9};
  ASSERT_EQ(cam->GetFPGAVersion(handle, 0, v), 0u);
  EXPECT_EQ(std::vector<uint8_t>(v, v + 4), (std::vector<uint8_t>{1, 2, 3, 4}));
  ASSERT_EQ(cam->GetFPGAVersion(handle, 1, v), 0u);
  EXPECT_EQ(std::vector<uint8_t>(v, v + 4), (std::vector<uint8_t>{5, 6, 7, 8}));
  model->gone();
  EXPECT_EQ(cam->GetFPGAVersion(handle, 1, v), KAVRIN_ERROR);
  EXPECT_EQ(std::vector<uint8_t>(v, v + 4), (std::vector<uint8_t>{0, 0, 0, 0}));
  EXPECT_EQ(cam->GetFPGAVersion(handle, 2, v), KAVRIN_ERROR);
}

TEST_F(Sise, RawWrites) {
  model->clear_journal();
  ASSERT_EQ(cam->SetWriteFPGA(handle, 0, 20, 7), 0u);
  ASSERT_EQ(cam->SetWriteFPGA(handle, 1, 21, 8), 0u);
  EXPECT_EQ(cam->SetWriteFPGA(handle, 2, 22, 9), KAVRIN_ERROR);
  EXPECT_EQ(model->writes(), (std::vector<RegWrite>{Fpga(20, 7), Fpga2(21, 8)}));
}

}  // namespace
