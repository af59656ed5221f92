// KAVGRIVVOP on the simulated camera of its family: the gain split of read mode 0 and the fixed
// gain and offset of the HDR read modes, the decibel conversions, the FPGA version gate of the
// read modes, the set-up and frame-buffer length in each read mode, the HDR controls.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "cameras/pem/kavdualgain_fixture.h"
#include "cameras/pem/kavgrivvop.h"
#include "cameras/pem/kavpem_models.h"
#include "core/kavconfig.h"
#include "kavrin.h"
#include "sim/usb3/pem_model.h"
#include "support/command_blocks.h"
#include "support/logs.h"
#include "support/usb3_camera.h"

namespace {

using kavtest::B;
using kavtest::Block;
using kavtest::Gains;

constexpr uint16_t kVopProduct = 0x0586;

using VopMono = kavtest::Built<KAVGRIVVOP, false>;
using VopColour = kavtest::Built<KAVGRIVVOP, true>;
using Vop = kavtest::DualGainTest<VopMono, sim::VopCameraModel, kVopProduct, 24, 12, 5>;
using VopC = kavtest::DualGainTest<VopColour, sim::VopCameraModel, kVopProduct, 24, 12, 5>;

// Catches the conversions off the camera's 0.3 dB a step, the 2.7 dB above gain 9 or the
// 15 dB from 75 missing or at the wrong edge, and the inverse's branches swapped.
TEST(VopGain, DecibelConversions) {
  const struct {
    double gain, db;
  } to_db[] = {{0, 0}, {9, 2.7}, {10, 5.7}, {30, 11.7}, {74, 24.9}, {75, 40.2}, {230, 86.7}};
  for (const auto &c : to_db) EXPECT_NEAR(kavpem::VopGainToDb(c.gain), c.db, 1e-9) << c.gain;
  const struct {
    double db, gain;
  } to_gain[] = {{0, 0},     {2.7, 9},   {2.8, 28.0 / 3}, {2.9, 9 + 2.0 / 3}, {11.7, 39}, {22.4, 74 + 2.0 / 3},
                 {22.5, 75}, {40.2, 134}};
  for (const auto &c : to_gain) EXPECT_NEAR(kavpem::VopDbToGain(c.db), c.gain, 1e-9) << c.db;
}

// Catches the split's edges off by one (9 and 75), fractions rounded instead of truncated,
// the conversion-gain flag not set from 75 on, the white balance out of its slots, and a
// gain the block cannot carry sent.
TEST_F(Vop, GainSplitInFullResolution) {
  const Block hdr_edge = Gains({9, 64, 0, 64, 0, 64, 9, 0}), cg_edge = Gains({16, 64, 0, 64, 0, 64, 0, 1});
  ExpectGainBlocks({{0, Gains({0, 64, 0, 64, 0, 64, 9, 0})},
                    {8.9, Gains({8, 64, 0, 64, 0, 64, 9, 0})},
                    {9, hdr_edge},
                    {9.5, Gains({0, 64, 0, 64, 0, 64, 0, 0})},  // 0.5 truncated
                    {10, Gains({1, 64, 0, 64, 0, 64, 0, 0})},
                    {30, Gains({21, 64, 0, 64, 0, 64, 0, 0})},
                    {74, Gains({65, 64, 0, 64, 0, 64, 0, 0})},
                    {74.9, Gains({65, 64, 0, 64, 0, 64, 0, 0})},
                    {75, cg_edge},
                    {75.5, cg_edge},
                    {230, Gains({171, 64, 0, 64, 0, 64, 0, 1})},
                    {-1, {}},
                    {std::numeric_limits<double>::quiet_NaN(), {}},
                    {std::numeric_limits<double>::infinity(), {}}});
  EXPECT_EQ(cam->camgain, 230);
  EXPECT_EQ(SentBy([&] { return cam->SetChipWBRed(handle, 80); }),
            (std::vector<Block>{Gains({171, 80, 0, 64, 0, 64, 0, 1})}));
  EXPECT_EQ(SentBy([&] { return cam->SetChipOffset(handle, 20); }), (std::vector<Block>{B({0xA8, 0, 20})}));
  EXPECT_EQ(cam->camoffset, 20);
}

// Catches the HDR modes' fixed gain block or offset not sent, the asked values stored, and
// the white balance leaking into the fixed block.
TEST_F(Vop, FixedGainAndOffsetInTheHdrModes) {
  const Block fixed = Gains({9, 64, 1, 64, 0, 64, 9, 0});
  const struct {
    std::function<uint32_t()> call;
    Block sent;
  } calls[] = {
      {[&] { return cam->SetChipGain(handle, 0); }, fixed},
      {[&] { return cam->SetChipGain(handle, 30); }, fixed},
      {[&] { return cam->SetChipGain(handle, 230); }, fixed},
      {[&] { return cam->SetChipWBBlue(handle, 100); }, fixed},
      {[&] { return cam->SetChipOffset(handle, 20); }, B({0xA8, 0, 100})},
  };
  for (uint32_t mode : {1u, 2u}) {
    SCOPED_TRACE(mode);
    HdrMode(mode);
    for (const auto &c : calls) EXPECT_EQ(SentBy(c.call), std::vector<Block>{c.sent});
    EXPECT_EQ((std::vector<double>{cam->camgain, cam->camoffset}), (std::vector<double>{9, 100}));
  }
}

// Catches the conversions working in Linearity HDR or refused in the other modes, and a
// refusal that writes its output.
TEST_F(Vop, DecibelConversionsRefusedInLinearityHdr) {
  for (uint32_t mode : {0u, 1u, 2u}) {
    SCOPED_TRACE(mode);
    HdrMode(mode);
    double out = -1;
    const uint32_t want = mode == 1 ? KAVRIN_ERROR : 0u;
    EXPECT_EQ(cam->GainValueToDbGain(handle, 75, &out), want);
    if (mode == 1) {
      EXPECT_STREQ(GetKAVRINLastError(), "can not work under Linearity HDR read mode");
      EXPECT_EQ(out, -1);
    } else {
      EXPECT_NEAR(out, 40.2, 1e-9);
    }
    out = -1;
    EXPECT_EQ(cam->DbGainToGainValue(handle, 2.7, &out), want);
    EXPECT_EQ(out, mode == 1 ? -1 : 9);
  }
}

// Catches the gate's bytes compared as a whole number or in the wrong order, the equal
// version taken as older, a failed version read compared with whatever the reply held, and
// a mode without a name taken.
TEST_F(Vop, ReadModesByFpgaVersion) {
  const struct {
    const char *what;
    uint8_t v[3];
    bool fail;
    uint32_t count;
  } cases[] = {
      {"just below", {24, 12, 4}, false, 1},     {"at the gate", {24, 12, 5}, false, 2},
      {"above", {24, 12, 6}, false, 2},          {"later year", {25, 1, 1}, false, 2},
      {"earlier month", {24, 11, 30}, false, 1}, {"earlier year", {23, 255, 255}, false, 1},
      {"read fails", {99, 99, 99}, true, 1},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    Version(c.v[0], c.v[1], c.v[2]);
    if (c.fail) model->answer({0xC0, 0xBC, -1, 201}, sim::Answer::fail(LIBUSB_ERROR_PIPE), 100);
    ASSERT_EQ(cam->SetReadMode(handle, 0), 0u);
    uint32_t count = 0;
    kavtest::LogCapture log;
    EXPECT_EQ(cam->GetNumberOfReadModes(handle, &count), 0u);
    EXPECT_EQ(count, c.count);
    if (c.fail) {
      EXPECT_EQ(kavtest::CountLines(log, "FPGA version read failed"), 1u);
    }
    for (uint32_t mode : {1u, 2u}) {
      EXPECT_EQ(cam->SetReadMode(handle, mode), c.count == 2 ? 0u : KAVRIN_ERROR) << mode;
      uint32_t now = 99;
      ASSERT_EQ(cam->GetReadMode(handle, &now), 0u);
      EXPECT_EQ(now, c.count == 2 ? mode : 0u) << mode;
    }
    // Modes without a name are refused on any FPGA; the mode stays.
    for (uint32_t mode : {3u, 4u, 0xFFFFFFFFu}) {
      const uint32_t before = cam->currentReadMode;
      EXPECT_EQ(cam->SetReadMode(handle, mode), KAVRIN_ERROR) << mode;
      EXPECT_EQ(cam->currentReadMode, before);
    }
    EXPECT_EQ(cam->SetReadMode(handle, 0), 0u);
    EXPECT_EQ(cam->currentReadMode, 0u);
  }
}

// Catches a name or resolution of the wrong mode, and the unknown mode answering success.
TEST_F(Vop, ReadModeNamesAndResolutions) {
  ExpectReadModeNames({"Full Resolution", "Linearity HDR", "test HDR"}, {3856, 3856, 7712}, 2180);
}

// Catches the HDR sub-mode missing from the work mode, the test-HDR image not twice as wide,
// and the set-up sending the asked gain and offset in the HDR modes.
TEST_F(Vop, SetUpInEachReadMode) {
  ExpectSetUp(0, {B({0xA0, 1}), B({0xA0, 1}), Gains({21, 64, 0, 64, 0, 64, 0, 0}), B({0xA8, 0, 30}), B({0xA5, 0})});
  EXPECT_EQ((std::vector<uint32_t>{cam->ccdimagew, cam->ccdimageh, cam->camx, cam->camy}),
            (std::vector<uint32_t>{3856, 2180, 3856, 2180}));
  EXPECT_DOUBLE_EQ(cam->ccdchipw, 3856 * 2.9 / 1000);
  for (uint32_t mode : {1u, 2u}) {
    SCOPED_TRACE(mode);
    HdrMode(mode);
    const Block work = B({0xA0, 1, 0, 0, 0, 0, 3});
    ExpectSetUp(0, {work, work, Gains({9, 64, 1, 64, 0, 64, 9, 0}), B({0xA8, 0, 100}), B({0xA5, 0})});
    EXPECT_EQ(cam->ccdimagew, mode == 2 ? 7712u : 3856u);
    EXPECT_EQ(model->frame_width(), 7712u);
  }
  // Back in full resolution the HDR modes' gain 9 and offset 100 stay until set again.
  HdrMode(0);
  ExpectSetUp(1, {B({0xA0, 0}), B({0xA0, 0}), Gains({9, 64, 0, 64, 0, 64, 9, 0}), B({0xA8, 0, 100}), B({0xA5, 0})});
  EXPECT_EQ(model->frame_width(), 3856u);
}

// Catches buffers shorter than the whole rows of a read mode or than a demosaiced 16-bit
// colour frame.
TEST_F(Vop, FrameBufferLengthInEachReadMode) {
  const uint32_t mono[] = {36078720, 71245440, 71245440};
  for (uint32_t mode : {0u, 1u, 2u}) {
    HdrMode(mode);
    ASSERT_EQ(cam->InitChipRegs(handle), 0u);
    EXPECT_EQ(cam->GetChipMemoryLength(), mono[mode]) << mode;
  }
}

TEST_F(VopC, FrameBufferLengthCoversADemosaicedFrameInEachReadMode) {
  for (uint32_t mode : {0u, 1u, 2u}) {
    HdrMode(mode);
    ASSERT_EQ(cam->InitChipRegs(handle), 0u);
    const uint64_t demosaiced = uint64_t{cam->ccdimagew} * cam->ccdimageh * 2 * 3;
    EXPECT_GE(cam->GetChipMemoryLength(), demosaiced) << mode;
    EXPECT_GE(cam->GetChipMemoryLength(), mode == 0 ? 36078720u : 71245440u) << mode;
  }
  EXPECT_EQ(cam->IsChipHasFunction(CAM_COLOR), 4u);
  EXPECT_EQ(cam->IsChipHasFunction(CONTROL_WBR), 0u);
}

// Catches the guide port's table, a direction outside 0..3 sent, and the raw writes.
TEST_F(Vop, GuidePortAndBinning) {
  model->clear_journal();
  EXPECT_EQ(cam->Send2GuiderPort(handle, 4, 10), KAVRIN_ERROR);
  EXPECT_TRUE(model->journal().empty());
  EXPECT_EQ(cam->Send2GuiderPort(handle, 2, 10), 0u);
  const std::vector<sim::Usb3Request> j = model->journal();
  ASSERT_EQ(j.size(), 2u);
  EXPECT_EQ(j[0].setup.index, 0x20);
  EXPECT_EQ(j[0].data, (std::vector<uint8_t>{0x80}));
  EXPECT_EQ(j[1].data, (std::vector<uint8_t>{0x81}));
  EXPECT_EQ(j[1].at_us - j[0].at_us, 10000u);

  EXPECT_EQ(cam->SetChipBinMode(handle, 3, 3), 0u);
  EXPECT_EQ((std::vector<uint32_t>{cam->camxbin, cam->onlySizeX, cam->onlySizeY}),
            (std::vector<uint32_t>{3, 1285, 726}));
  EXPECT_EQ(cam->SetChipBinMode(handle, 5, 5), 0u);
  EXPECT_EQ(cam->camxbin, 1u);
}

// Catches the HDR setters acting outside Linearity HDR, the class's error text, and the
// two-channel parameters stored in the wrong fields or outside the mode.
TEST_F(Vop, HdrControls) {
  HDR_lk_ini = 16.9;
  HDR_lb_ini = -6350.0;
  VopMono fresh;
  EXPECT_DOUBLE_EQ(fresh.GetHDRParameter(handle, 1), 16.9);
  EXPECT_EQ(cam->SetHDRStatus(handle, 0), 0u);
  EXPECT_EQ(cam->GetHDRStatus(handle), 1);
  EXPECT_EQ(cam->SetHDRParameter(handle, 3, 1), 0u);
  EXPECT_EQ(cam->SetTwoChannelCombineParameter(handle, 1000, 1, 2, 17, -5000), KAVRIN_ERROR);
  EXPECT_EQ(cam->GetHDRParameter(handle, 0), 3500);
  HdrMode(1);
  EXPECT_EQ(cam->SetHDRParameter(handle, 3, 1), KAVRIN_ERROR);
  EXPECT_STREQ(GetKAVRINLastError(), "invalid index,can only 0,1,2");
  EXPECT_EQ(cam->GetHDRParameter(handle, 7), 4294967295.0);
  EXPECT_EQ(cam->SetTwoChannelCombineParameter(handle, 1000, 1, 2, 17, -5000), 0u);
  EXPECT_EQ((std::vector<double>{cam->GetHDRParameter(handle, 0), cam->GetHDRParameter(handle, 1),
                                 cam->GetHDRParameter(handle, 2)}),
            (std::vector<double>{1000, 17, -5000}));
  // A value that is no number: nothing stored.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  EXPECT_EQ(cam->SetTwoChannelCombineParameter(handle, 900, 1, 2, 16.5, nan), KAVRIN_ERROR);
  EXPECT_EQ(cam->SetHDRParameter(handle, 1, nan), KAVRIN_ERROR);
  EXPECT_EQ((std::vector<double>{cam->GetHDRParameter(handle, 0), cam->GetHDRParameter(handle, 1),
                                 cam->GetHDRParameter(handle, 2)}),
            (std::vector<double>{1000, 17, -5000}));
  EXPECT_EQ(cam->SetHDRShowKB(handle, 1), 0u);
  EXPECT_EQ(cam->GetHDRShowKB(handle), 1);
  double lo = 0, hi = 0, step = 0;
  ASSERT_EQ(cam->GetControlMinMaxStepValue(CONTROL_HDR_L_k, &lo, &hi, &step), 0u);
  EXPECT_EQ((std::vector<double>{lo, hi, step}), (std::vector<double>{16, 19, 0.01}));
  EXPECT_EQ(cam->IsChipHasFunction(CONTROL_HDR_x), KAVRIN_ERROR);
  EXPECT_EQ(cam->IsChipHasFunction(CONTROL_HDR_L_b), 0u);
  EXPECT_EQ(cam->IsChipHasFunction(CONTROL_WBR), KAVRIN_ERROR);
  EXPECT_EQ(cam->IsChipHasFunction(CAM_COLOR), KAVRIN_ERROR);
}

}  // namespace

namespace {

using kavtest::Band;

// The firmware date the camera's FX3 answers (10 bytes): year - 2000, month, day, then its
// compiler's version.
std::vector<uint8_t> FirmwareDate(uint8_t year, uint8_t month, uint8_t day) {
  return {year, month, day, 0, 1, 2, 0, 0, 0, 0};
}

// Catches the single frame's 600-row minimum or odd start row lost, the live column band
// sent with older firmware or outside read mode 0 (or not rounded, or from an odd column),
// a crop start that wraps or lies past the band, whole rows of the wrong read mode's width,
// a failed date read taken as recent firmware, and requests held against the binned or the
// wrong read mode's image or with sums that wrap.
TEST_F(Vop, Regions) {
  const std::vector<uint8_t> at_the_date = FirmwareDate(25, 2, 18);
  cam->isFX3 = 1;  // as the scan finds the camera's USB3 controller
  ExpectRegions({
      {"single, few rows", 0, 0, 0, 1, 0, 0, 3856, 100, Band(0, 0, 0, 600, 1), 3856, 600, 0, at_the_date},
      {"single, odd row", 0, 0, 0, 1, 10, 7, 100, 700, Band(0, 0, 0, 700, 7), 3856, 700, 10, at_the_date},
      {"single, overscan removed", 0, 1, 0, 1, 0, 10, 64, 8, Band(0, 0, 0, 600, 25), 3856, 600, 0, at_the_date},
      {"single, HDR", 0, 0, 1, 1, 100, 0, 3756, 2180, Band(0, 0, 0, 2180, 1), 7712, 2180, 100, at_the_date},
      {"live band, at the date", 1, 0, 0, 1, 100, 50, 1000, 501, Band(1, 1008, 100, 504, 50), 1008, 504, 8,
       at_the_date},
      {"live band, a month later", 1, 0, 0, 1, 101, 51, 1024, 500, Band(1, 1024, 102, 500, 50), 1024, 500, 0,
       FirmwareDate(25, 3, 1)},
      {"live, a day older", 1, 0, 0, 1, 100, 50, 1000, 501, Band(0, 0, 0, 504, 50), 3856, 504, 100,
       FirmwareDate(25, 2, 17)},
      {"live, a month older", 1, 0, 0, 1, 100, 50, 1000, 501, Band(0, 0, 0, 504, 50), 3856, 504, 100,
       FirmwareDate(25, 1, 30)},
      {"live, date read fails", 1, 0, 0, 1, 100, 50, 1000, 501, Band(0, 0, 0, 504, 50), 3856, 504, 100, {}, true},
      {"live, HDR", 1, 0, 1, 1, 100, 50, 1000, 501, Band(0, 0, 0, 504, 50), 7712, 504, 100, at_the_date},
      {"live band, binned", 1, 0, 0, 2, 10, 10, 100, 50, Band(1, 208, 20, 100, 20), 208, 100, 8, at_the_date},
      {"one column past", 0, 0, 0, 1, 1, 0, 3856, 2180, {}, 0, 0, -1, at_the_date},
      {"one row past", 1, 0, 0, 1, 0, 1, 3856, 2180, {}, 0, 0, -1, at_the_date},
      {"HDR past the sensor width", 0, 0, 1, 1, 0, 0, 3857, 100, {}, 0, 0, -1, at_the_date},
      {"binned wider than the chip", 0, 0, 0, 2, 0, 0, 1929, 10, {}, 0, 0, -1, at_the_date},
      {"wrapping sum", 0, 0, 0, 1, 0xFFFFFFF0u, 0, 0x20, 10, {}, 0, 0, -1, at_the_date},
      {"wrapping product", 1, 0, 0, 2, 0, 0x80000000u, 10, 0x80000000u, {}, 0, 0, -1, at_the_date},
  });
}

// Catches the region held against the image InitChipRegs set up for another read mode: after
// the test-HDR set-up (7712 columns) a full-resolution region of more than 3856 columns would
// be cut from rows of 3856.
TEST_F(Vop, RegionFollowsTheReadModeNowSet) {
  HdrMode(2);
  ASSERT_EQ(cam->InitChipRegs(handle), 0u);
  EXPECT_EQ(cam->SetChipResolution(handle, 0, 0, 7712, 100), 0u);
  EXPECT_EQ(cam->chipoutputsizex, 7712u);
  ASSERT_EQ(cam->SetReadMode(handle, 0), 0u);
  const uint32_t chip = cam->chipoutputsizex;
  EXPECT_EQ(cam->SetChipResolution(handle, 0, 0, 4000, 100), KAVRIN_ERROR);
  EXPECT_EQ(cam->chipoutputsizex, chip);
  EXPECT_EQ(cam->SetChipResolution(handle, 0, 0, 3856, 100), 0u);
  EXPECT_EQ(cam->chipoutputsizex, 3856u);
}

}  // namespace
