// KAVKUT and KAVKEV on their simulated tapped cameras, through the class: the set-up in both
// stream modes, gains, windows and their refusals, depth, GPS registers, the chamber sensors,
// and KAVKEV's gain split, read modes, frame memory and chamber pump.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "cameras/kut/kavkev.h"
#include "cameras/kut/kavkut.h"
#include "kavrin.h"
#include "sim/usb3/kut_model.h"
#include "support/command_blocks.h"
#include "support/usb3_camera.h"

namespace {

using kavtest::B;
using kavtest::Block;
using sim::Fpga;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// The window block of these cameras: the read mode, the whole width, x start 0, the rows.
Block Rows(uint32_t ysize, uint32_t ystart, uint32_t width = 13968, uint8_t mode = 0) {
  return B({0xA2, mode, static_cast<uint8_t>(width >> 8), static_cast<uint8_t>(width), 0, 0,
            static_cast<uint8_t>(ysize >> 8), static_cast<uint8_t>(ysize), static_cast<uint8_t>(ystart >> 8),
            static_cast<uint8_t>(ystart)});
}
Block WorkMode(uint8_t mode, uint8_t submode = 0) { return B({0xA0, mode, 0, 0, 0, 0, submode}); }
// KAVKUT's six-value gain block.
Block KutGains(uint16_t g) { return B({0xA4, static_cast<uint8_t>(g >> 8), static_cast<uint8_t>(g), 0, 8, 0, 0, 0, 8, 0, 0, 0, 8}); }

class Kut : public kavtest::CommandCameraTest<KAVKUT, sim::KutCameraModel> {
 protected:
  Kut() : CommandCameraTest(0xC662) {}
  void Init(uint8_t mode) {
    cam->streammode = mode;
    ASSERT_EQ(cam->InitChipRegs(handle), 0u);
    model->clear_journal();
  }
  std::vector<uint32_t> Window() const {
    return {cam->chipoutputsizex, cam->chipoutputsizey, cam->roixstart, cam->roiystart, cam->roixsize,
            cam->roiysize, cam->unbinningy};
  }
};

// Catches the chamber probes missing or after the work mode, the wrong work mode, depth or
// drop count for a stream mode, and a set-up that does not end with the whole sensor's rows
// asked for across the whole width (also when the same window was sent before).
TEST_F(Kut, SetUpInBothStreamModes) {
  struct Case {
    uint8_t mode;
    Block work;
    std::vector<uint32_t> bits_drop;
  };
  for (const Case &c : {Case{0, WorkMode(1), {16, 16, 0}}, Case{1, WorkMode(0), {8, 8, 1}}, Case{0, WorkMode(1), {16, 16, 0}}}) {
    SCOPED_TRACE(int(c.mode));
    model->clear_journal();
    cam->streammode = c.mode;
    ASSERT_EQ(cam->InitChipRegs(handle), 0u);
    const size_t humidity = model->position(0xD5, 2), pressure = model->position(0xD5, 7), work = model->position(0xD1);
    EXPECT_LT(humidity, pressure);
    EXPECT_LT(pressure, work);
    EXPECT_EQ(Blocks(), (std::vector<Block>{c.work, Rows(9696, 0)}));
    EXPECT_EQ((std::vector<uint32_t>{cam->cambits, cam->chipoutputbits, cam->specialdropbychip}), c.bits_drop);
    EXPECT_EQ(Window(), (std::vector<uint32_t>{13968, 9696, 0, 0, 13968, 9696, 0}));
  }
}

// Catches the cap not applied to what is sent (or applied to what is stored), the digital
// unity in the wrong places, and values that cannot be a gain (negative, not a number,
// infinite) stored or sent.
TEST_F(Kut, GainsAreCappedWhenSent) {
  ExpectGainBlocks({{30, KutGains(30)}, {360, KutGains(360)}, {400, KutGains(360)}, {-1, {}}, {kNaN, {}}, {kInf, {}}});
  ASSERT_EQ(cam->SetChipGain(handle, 400), 0u);
  EXPECT_EQ(cam->camgain, 400);
  for (double v : {kNaN, kInf, -5.0}) {
    EXPECT_EQ(cam->SetChipExposeTime(handle, v), KAVRIN_ERROR) << v;
    EXPECT_EQ(cam->SetChipOffset(handle, v), KAVRIN_ERROR) << v;
  }
  EXPECT_EQ(cam->camtime, 20000);
  EXPECT_EQ(cam->camoffset, 255);
}

// Catches a repeat sent again (or a repeat after the live stop not sent), a binned window
// whose rows are not the unbinned ones, a binned width not clamped to the output, windows
// of the rows' limit refused or under it accepted, and a refusal that changes or sends
// anything (at 4 x 4 a whole region would be a frame four times the sensor).
TEST_F(Kut, Windows) {
  Init(1);
  ASSERT_EQ(cam->SetChipResolution(handle, 0, 0, 13968, 9696), 0u);
  EXPECT_TRUE(model->journal().empty());
  ASSERT_EQ(cam->StopLiveExposure(handle), 0u);
  model->clear_journal();
  ASSERT_EQ(cam->SetChipResolution(handle, 0, 0, 13968, 9696), 0u);
  EXPECT_EQ(Blocks(), std::vector<Block>{Rows(9696, 0)});

  ASSERT_EQ(cam->SetChipBinMode(handle, 2, 2), 0u);
  model->clear_journal();
  ASSERT_EQ(cam->SetChipResolution(handle, 0, 100, 13968, 101), 0u);
  EXPECT_EQ(Blocks(), std::vector<Block>{Rows(202, 200)});
  EXPECT_EQ(Window(), (std::vector<uint32_t>{13968, 202, 0, 0, 13968, 202, 200}));
  uint32_t w = 0, h = 0;
  cam->DeliveredSize(w, h);
  EXPECT_EQ((std::vector<uint32_t>{w, h}), (std::vector<uint32_t>{6984, 101}));

  struct Case {
    uint32_t bin, x, y, xsize, ysize;
    bool accepted;
    std::vector<Block> sent;
  };
  const Case cases[] = {
      {1, 0, 9000, 100, 1000, false, {}},
      {1, 0, 0, 13968, 9697, false, {}},
      {1, 13000, 0, 969, 200, false, {}},
      {1, 0, 0xFFFFFFF0u, 100, 200, false, {}},
      {4, 0, 0, 13968, 9696, false, {}},
      {4, 0, 0, 3492, 2425, false, {}},
      {4, 0, 0, 3492, 2424, true, {Rows(9696, 0)}},
      {1, 0, 100, 64, 127, false, {}},
      {1, 0, 100, 64, 128, true, {Rows(128, 100)}},
      {1, 0, 9568, 64, 128, true, {Rows(128, 9568)}},
      {2, 0, 100, 64, 63, false, {}},
      {2, 0, 100, 64, 64, true, {Rows(128, 200)}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(::testing::Message() << c.bin << ": " << c.x << " " << c.y << " " << c.xsize << " " << c.ysize);
    ASSERT_EQ(cam->SetChipBinMode(handle, c.bin, c.bin), 0u);
    const std::vector<uint32_t> before = Window();
    model->clear_journal();
    EXPECT_EQ(cam->SetChipResolution(handle, c.x, c.y, c.xsize, c.ysize), c.accepted ? 0u : KAVRIN_ERROR);
    EXPECT_EQ(Blocks(), c.sent);
    if (!c.accepted) {
      EXPECT_EQ(Window(), before);
    }
  }
}

// Catches a depth the camera does not take accepted, or one that changes the depth.
TEST_F(Kut, DepthOtherThan8Or16IsRefused) {
  Init(0);
  EXPECT_EQ(cam->SetChipBitsMode(handle, 12), KAVRIN_ERROR);
  EXPECT_EQ((std::vector<uint32_t>{cam->cambits, cam->chipoutputbits}), (std::vector<uint32_t>{16, 16}));
  EXPECT_TRUE(model->journal().empty());
  ASSERT_EQ(cam->SetChipBitsMode(handle, 8), 0u);
  EXPECT_EQ(Blocks(), std::vector<Block>{B({0xA7, 0})});
}

// Catches the GPS registers in another order or with other values, and a value other than 1
// taken as on.
TEST_F(Kut, GpsRegisters) {
  struct Case {
    uint8_t on;
    std::vector<sim::RegWrite> writes;
    uint8_t gpson;
  };
  for (const Case &c : {Case{1, {Fpga(142, 1), Fpga(39, 1), Fpga(56, 1), Fpga(35, 1)}, 1},
                        Case{0, {Fpga(142, 0), Fpga(39, 1), Fpga(56, 0), Fpga(35, 0)}, 0},
                        Case{2, {Fpga(142, 0), Fpga(39, 1), Fpga(56, 0), Fpga(35, 0)}, 0}}) {
    model->clear_journal();
    EXPECT_EQ(cam->SetGPSOn(handle, c.on), 0u);
    EXPECT_EQ(model->writes(), c.writes) << int(c.on);
    EXPECT_EQ(cam->gpson, c.gpson);
  }
}

// Catches a sensor reported present that the camera does not have (or the reverse), the
// reading's bytes or divisor swapped, and a missing sensor answered with a value.
TEST_F(Kut, HumidityAndPressure) {
  double v = -1;
  Init(0);
  EXPECT_EQ(cam->hasHumiditySensor, 0);
  EXPECT_EQ(cam->GetChipHumidity(handle, &v), KAVRIN_ERROR);
  EXPECT_EQ(v, 0);
  EXPECT_EQ(cam->GetChipPressure(handle, &v), KAVRIN_ERROR);
  model->set_status_page(2, {1});
  model->set_status_page(7, {1});
  model->set_status_page(1, {0x12, 0x34});
  model->set_status_page(8, {0x12, 0x34});
  Init(0);
  EXPECT_EQ((std::vector<uint8_t>{cam->hasHumiditySensor, cam->hasPressureSensor}), (std::vector<uint8_t>{1, 1}));
  ASSERT_EQ(cam->GetChipHumidity(handle, &v), 0u);
  EXPECT_DOUBLE_EQ(v, 46.6);
  ASSERT_EQ(cam->GetChipPressure(handle, &v), 0u);
  EXPECT_DOUBLE_EQ(v, 466.0);
  model->clear_journal();
  EXPECT_EQ(cam->GetDDRBufferValue(handle), 0);
  EXPECT_TRUE(model->journal().empty());
}

class Kev : public kavtest::CommandCameraTest<KAVKEV, sim::KevCameraModel> {
 protected:
  Kev() : CommandCameraTest(0xC812) {}
};

// Catches a range's bounds on the wrong side, the digital gain of the top range, gains between
// 60 and 61 sent as a wrapped analog word, and negative or non-finite gains taken.
TEST_F(Kev, GainAcrossThreeRanges) {
  // The extended block: analog, then the digital gain three times with zeros between, the switch.
  const auto sent = [](uint16_t analog, uint16_t digital, uint16_t hgc) {
    return kavtest::Gains({analog, digital, 0, digital, 0, digital, 0, hgc});
  };
  ExpectGainBlocks({{30, sent(1200, 8, 0)},  {60, sent(2400, 8, 0)},   {60.5, sent(0, 8, 1)},
                    {61, sent(0, 8, 1)},     {100, sent(1560, 8, 1)},  {157, sent(3840, 8, 1)},
                    {200, sent(3840, 51, 1)}, {360, sent(3840, 211, 1)}, {-1, {}}, {kNaN, {}}});
}

// Catches the chip size not following the read mode at the set-up, the work mode or window
// without the mode's byte or width, a mode number other than 0 and 1 refused or taken as
// mode 1, and names and sizes answered for modes that do not exist.
TEST_F(Kev, ReadModes) {
  uint32_t n = 0, w = 0, h = 0;
  char name[32] = {};
  ASSERT_EQ(cam->GetNumberOfReadModes(handle, &n), 0u);
  EXPECT_EQ(n, 2u);
  ASSERT_EQ(cam->GetReadModeName(handle, 1, name), 0u);
  EXPECT_STREQ(name, "2x2 FD Binning");
  ASSERT_EQ(cam->SetReadMode(handle, 1), 0u);
  cam->streammode = 0;
  ASSERT_EQ(cam->InitChipRegs(handle), 0u);
  EXPECT_EQ((std::vector<uint32_t>{cam->ccdimagew, cam->ccdimageh}), (std::vector<uint32_t>{9888, 6608}));
  EXPECT_EQ(Blocks(), (std::vector<Block>{WorkMode(1, 1), Rows(6608, 0, 9888, 1)}));
  // The effective and overscan areas are the sensor's, whatever the mode.
  EXPECT_EQ((std::vector<uint32_t>{cam->onlyStartX, cam->onlyStartY, cam->onlySizeX, cam->onlySizeY, cam->overScanStartX,
                                   cam->overScanStartY, cam->overScanSizeX, cam->overScanSizeY}),
            (std::vector<uint32_t>{268, 268, 19240, 12840, 0, 0, 268, 268}));
  model->clear_journal();
  ASSERT_EQ(cam->SetChipResolution(handle, 0, 100, 9888, 200), 0u);
  EXPECT_EQ(Blocks(), std::vector<Block>{Rows(200, 100, 9888, 1)});

  ASSERT_EQ(cam->SetReadMode(handle, 5), 0u);
  uint32_t mode = 0;
  ASSERT_EQ(cam->GetReadMode(handle, &mode), 0u);
  EXPECT_EQ(mode, 5u);
  model->clear_journal();
  ASSERT_EQ(cam->InitChipRegs(handle), 0u);
  EXPECT_EQ((std::vector<uint32_t>{cam->ccdimagew, cam->ccdimageh}), (std::vector<uint32_t>{19776, 13120}));
  // The stored region's size, now on the whole width of mode 0's chip.
  EXPECT_EQ(Blocks(), (std::vector<Block>{WorkMode(1, 5), Rows(200, 0, 19776, 5)}));
  EXPECT_EQ(cam->GetReadModeName(handle, 5, name), KAVRIN_ERROR);
  EXPECT_STREQ(name, "NON-EXIST");
  w = h = 7;
  EXPECT_EQ(cam->GetReadModeResolution(handle, 5, &w, &h), KAVRIN_ERROR);
  EXPECT_EQ((std::vector<uint32_t>{w, h}), (std::vector<uint32_t>{0, 0}));
  ASSERT_EQ(cam->GetReadModeResolution(handle, 1, &w, &h), 0u);
  EXPECT_EQ((std::vector<uint32_t>{w, h}), (std::vector<uint32_t>{9888, 6608}));
}

// Catches the memory length by colour or mode computed from the wrong size, and buffers made
// for the mode of the last set-up (a reopen allocates them before the new set-up): a mode-0
// frame must fit the buffers once the camera works in mode 0 again.
TEST_F(Kev, MemoryByColourAndModeAndAfterAReopen) {
  struct Case {
    uint32_t mode;
    uint8_t colour;
    uint32_t length;
  };
  for (const Case &c : {Case{0, 1, 1051042880u}, Case{1, 1, 267998016u}, Case{0, 0, 525521440u},
                        Case{1, 0, 133999008u}}) {
    cam->IsColor = c.colour;
    ASSERT_EQ(cam->SetReadMode(handle, c.mode), 0u);
    cam->streammode = 0;
    ASSERT_EQ(cam->InitChipRegs(handle), 0u);
    EXPECT_EQ(cam->GetChipMemoryLength(), c.length) << c.mode << " " << int(c.colour);
  }
  // Opened in mode 1, then opened again after mode 0 was chosen: the opening makes the buffers
  // before InitChipRegs, for the mode of the last set-up; the set-up makes them for mode 0.
  cam->IsColor = 0;
  ASSERT_EQ(cam->SetReadMode(handle, 1), 0u);
  ASSERT_EQ(cam->InitRawRoiArray(0), 0u);
  ASSERT_EQ(cam->InitChipRegs(handle), 0u);
  ASSERT_EQ(cam->SetReadMode(handle, 0), 0u);
  ASSERT_EQ(cam->InitRawRoiArray(0), 0u);
  ASSERT_EQ(cam->InitChipRegs(handle), 0u);
  EXPECT_GE(cam->rawarray_mem_len, 19776ull * 13120 * 2);
}

// Catches pump modes other than 3 and 4 sent, and the two sent as something else.
TEST_F(Kev, ChamberPumpAndGpsOff) {
  EXPECT_EQ(cam->SetChamberCyclePump(handle, 3), 0u);
  EXPECT_EQ(cam->SetChamberCyclePump(handle, 4), 0u);
  EXPECT_EQ(Blocks(), (std::vector<Block>{B({0xAE, 3}), B({0xAE, 4})}));
  model->clear_journal();
  EXPECT_EQ(cam->SetChamberCyclePump(handle, 2), KAVRIN_ERROR);
  EXPECT_STREQ(GetKAVRINLastError(), "invalid param");
  EXPECT_TRUE(model->journal().empty());
  ASSERT_EQ(cam->SetGPSOn(handle, 0), 0u);
  EXPECT_EQ(model->writes(), (std::vector<sim::RegWrite>{Fpga(142, 0), Fpga(39, 1), Fpga(56, 0), Fpga(35, 1)}));
  EXPECT_EQ(cam->gpson, 0);
}

}  // namespace
