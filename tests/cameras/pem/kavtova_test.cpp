// KAVTOVA on the simulated camera of its family: the read modes around the FPGA version gate,
// the gain block of each read mode, the set-up, the row window sent nine rows short in both
// stream modes, the speed of live frames only, the DDR switch, the raw writes, the guide port,
// the frame-buffer length and what it offers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "cameras/pem/kavdualgain_fixture.h"
#include "cameras/pem/kavtova.h"

namespace {

using kavtest::B;
using kavtest::Band;
using kavtest::Block;
using kavtest::Gains;

constexpr uint16_t kTovaProduct = sim::TovaCameraModel::kProduct;

using Tova = kavtest::DualGainTest<KAVTOVA, sim::TovaCameraModel, kTovaProduct, 25, 8, 12>;

// Catches the gate's bytes compared as a whole number or in the wrong order, the equal version
// taken as older, a failed version read counted as whatever its reply held, and test HDR (a
// named mode) taken on any FPGA.
TEST_F(Tova, ReadModesAroundTheVersionGate) {
  ExpectReadModeGate({{"a day before", {25, 8, 11}, false, 2, {0, 1}},
                      {"at the gate", {25, 8, 12}, false, 3, {0, 1, 2}},
                      {"a later month", {25, 9, 1}, false, 3, {0, 1, 2}},
                      {"an earlier year", {24, 12, 31}, false, 2, {0, 1}},
                      {"read fails", {26, 1, 1}, true, 2, {0, 1}}},
                     {1, 2, 3, 4, 0, 2, 0xFFFFFFFFu});
  ExpectReadModeNames({"HIGH GAIN MODE", "LOW GAIN MODE", "Linearity HDR", "test HDR"}, {1344, 1344, 1344, 2688},
                      1054);
}

// Catches the gain path of the wrong read mode, the asked gain sent in the HDR mode (or not
// kept there), the white balance leaking into the block, a fixed offset, and a gain the block
// cannot carry sent.
TEST_F(Tova, GainBlockOfEachReadMode) {
  const struct {
    uint32_t mode;
    Block forty;
  } cases[] = {{0, Gains({40, 64, 0, 64, 0, 64, 0, 1})},
               {1, Gains({40, 64, 0, 64, 0, 64, 0, 0})},
               {2, Gains({62, 64, 4, 64, 0, 64, 0, 0})}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.mode);
    HdrMode(c.mode);
    EXPECT_EQ(SentBy([&] { return cam->SetChipGain(handle, 40); }), std::vector<Block>{c.forty});
    EXPECT_EQ(cam->camgain, 40);
    EXPECT_EQ(SentBy([&] { return cam->SetChipWBRed(handle, 100); }), std::vector<Block>{c.forty});
    EXPECT_EQ(SentBy([&] { return cam->SetChipOffset(handle, 20); }), (std::vector<Block>{B({0xA8, 0, 20})}));
    EXPECT_EQ(cam->camoffset, 20);
  }
  HdrMode(0);
  ExpectGainBlocks({{62.9, Gains({62, 64, 0, 64, 0, 64, 0, 1})},
                    {-1, {}},
                    {std::numeric_limits<double>::quiet_NaN(), {}},
                    {70000, {}}});
}

// Catches the HDR sub-mode missing (or sent in the low-gain mode), the traffic sent by the
// set-up, the DDR switch not on for single frames or not the stored one live, and the image
// width of the HDR mode.
TEST_F(Tova, SetUpInEachReadMode) {
  const Block gain_high = Gains({30, 64, 0, 64, 0, 64, 0, 1}), offset = B({0xA8, 0, 30});
  // Single frames: the DDR on, and kept; live: the switch kept.
  ExpectSetUp(0, {B({0xA0, 1}), B({0xA0, 1}), gain_high, offset, B({0xA9, 0xFF})});
  ExpectSetUp(1, {B({0xA0, 0}), B({0xA0, 0}), gain_high, offset, B({0xA9, 0xFF})});
  ASSERT_EQ(cam->SetDDR(handle, 0), 0u);
  ExpectSetUp(1, {B({0xA0, 0}), B({0xA0, 0}), gain_high, offset, B({0xA9, 0})});
  EXPECT_EQ(model->frame_width(), 1344u);
  HdrMode(1);
  ExpectSetUp(0, {B({0xA0, 1}), B({0xA0, 1}), Gains({30, 64, 0, 64, 0, 64, 0, 0}), offset, B({0xA9, 0xFF})});
  HdrMode(2);
  const Block work = B({0xA0, 1, 0, 0, 0, 0, 1});
  ExpectSetUp(0, {work, work, Gains({62, 64, 4, 64, 0, 64, 0, 0}), offset, B({0xA9, 0xFF})});
  EXPECT_EQ(cam->ccdimagew, 1344u);
  EXPECT_EQ(model->frame_width(), 2688u);
}

// Catches the row count sent whole (or not cut nine short), the live rows rounded, the HDR
// rows at the sensor's width, a live window of ten rows or fewer sent (its count would wrap
// to some 65,530 rows), and requests held against the wrong image or with sums that wrap.
TEST_F(Tova, RowWindowNineRowsShort) {
  ExpectRegions({
      {"single, few rows", 0, 0, 0, 1, 0, 0, 1344, 100, Band(0, 0, 0, 391, 1), 1344, 400},
      {"single, many rows", 0, 0, 1, 1, 10, 7, 100, 700, Band(0, 0, 0, 691, 7), 1344, 700},
      {"single, overscan removed", 0, 1, 0, 1, 0, 10, 64, 8, Band(0, 0, 0, 391, 25), 1344, 400},
      {"single, HDR", 0, 0, 2, 1, 100, 0, 1244, 1054, Band(0, 0, 0, 1045, 1), 2688, 1054},
      {"live", 1, 0, 0, 1, 100, 50, 1000, 501, Band(0, 0, 0, 492, 50), 1344, 501},
      {"live, HDR", 1, 0, 2, 1, 100, 51, 100, 30, Band(0, 0, 0, 21, 50), 2688, 30},
      {"live, ten rows", 1, 0, 0, 1, 0, 0, 64, 10, Band(0, 0, 0, 1, 0), 1344, 10},
      {"live, nine rows", 1, 0, 0, 1, 0, 0, 64, 9, {}, 0, 0},
      {"live, eight rows binned", 1, 0, 0, 2, 0, 0, 32, 4, {}, 0, 0},
      {"live, no rows", 1, 0, 0, 1, 0, 0, 64, 0, {}, 0, 0},
      {"one column past", 0, 0, 0, 1, 1, 0, 1344, 100, {}, 0, 0},
      {"HDR past the sensor", 1, 0, 2, 1, 0, 0, 1345, 100, {}, 0, 0},
      {"one row past", 0, 0, 0, 1, 0, 1, 1344, 1054, {}, 0, 0},
      {"wrapping sum", 0, 0, 0, 1, 0xFFFFFFF0u, 0, 0x20, 10, {}, 0, 0},
      {"wrapping product", 1, 0, 0, 2, 0, 0x80000000u, 10, 0x80000000u, {}, 0, 0},
  });
}

// Catches the asked speed sent for single frames, a speed beyond the block's byte sent cut,
// and the DDR switch's value not kept (or one that is no 16-bit number kept and sent).
TEST_F(Tova, SpeedAndDdrSwitch) {
  const struct {
    uint8_t live;
    uint32_t speed;
    Block sent;  // empty: refused
    uint32_t kept;
  } speeds[] = {{0, 1, B({0xA1, 0}), 0}, {0, 300, B({0xA1, 0}), 0}, {1, 1, B({0xA1, 1}), 1}, {1, 256, {}, 1}};
  for (const auto &c : speeds) {
    SCOPED_TRACE(c.speed);
    cam->streammode = c.live;
    model->clear_journal();
    EXPECT_EQ(cam->SetChipSpeed(handle, c.speed), c.sent.empty() ? KAVRIN_ERROR : 0u);
    EXPECT_EQ(Blocks(), c.sent.empty() ? std::vector<Block>{} : std::vector<Block>{c.sent});
    EXPECT_EQ(cam->usbspeed, c.kept);
  }
  const struct {
    double value;
    Block sent;  // empty: refused
    uint16_t kept;
  } ddr[] = {{1, B({0xA9, 0xFF}), 1},
             {0.5, B({0xA9, 0xFF}), 0},
             {7, B({0xA9, 0xFF}), 7},
             {0, B({0xA9, 0}), 0},
             {std::numeric_limits<double>::quiet_NaN(), {}, 0},
             {-1, {}, 0},
             {70000, {}, 0}};
  for (const auto &c : ddr) {
    SCOPED_TRACE(c.value);
    model->clear_journal();
    EXPECT_EQ(cam->SetDDR(handle, c.value), c.sent.empty() ? KAVRIN_ERROR : 0u);
    EXPECT_EQ(Blocks(), c.sent.empty() ? std::vector<Block>{} : std::vector<Block>{c.sent});
    EXPECT_EQ(cam->camddr, c.kept);
  }
}

// Catches sensor registers written (the FPGA owns them), the second FPGA set written, and the
// guide pulses on the family's ports instead of the USB3 base's.
TEST_F(Tova, RawWritesAndGuidePort) {
  model->clear_journal();
  EXPECT_EQ(cam->SetWriteCMOS(handle, 0, 0x3000, 0x12), KAVRIN_ERROR);
  EXPECT_EQ(cam->SetWriteFPGA(handle, 1, 30, 1), KAVRIN_ERROR);
  EXPECT_TRUE(model->journal().empty());
  EXPECT_EQ(cam->SetWriteFPGA(handle, 0, 30, 1), 0u);
  EXPECT_EQ(model->writes(), (std::vector<sim::RegWrite>{sim::Fpga(30, 1)}));

  // The USB3 base's ports.
  const struct {
    uint32_t direction;
    uint16_t index;
    uint8_t data;
  } ports[] = {{0, 0x20, 0x80}, {1, 0x40, 0x10}, {2, 0x10, 0x20}, {3, 0x80, 0x40}};
  for (const auto &p : ports) ExpectGuidePulse(p.direction, p.index, p.data);
}

// Catches buffers shorter than the rows of both readings, what it offers and the ranges of
// its controls, and the HDR texts and operations it leaves to the all-camera base.
TEST_F(Tova, BuffersControlsAndHdrTexts) {
  // The rows of the read mode, (w + 100) x 1154 x 4, and at least a frame demosaiced at 16
  // bits (the camera keeps a Bayer pattern code, so demosaicing can be asked for).
  const uint32_t demosaiced = 1344 * 1054 * 2 * 3;
  const uint32_t lengths[] = {std::max(6665504u, demosaiced), std::max(6665504u, demosaiced), 12869408};
  for (uint32_t mode : {0u, 1u, 2u}) {
    HdrMode(mode);
    ASSERT_EQ(cam->InitChipRegs(handle), 0u);
    EXPECT_EQ(cam->GetChipMemoryLength(), lengths[mode]) << mode;
  }
  for (CONTROL_ID id : {CONTROL_SPEED, CONTROL_DDR, CAM_TRIGER_INTERFACE, CAM_TRIGER_MODE, CAM_BURST_MODE,
                        CONTROL_COOLER, CONTROL_CFWSLOTSNUM, CONTROL_ST4PORT, CAM_BIN4X4MODE, CONTROL_HDR_showKB})
    EXPECT_EQ(cam->IsChipHasFunction(id), 0u) << id;
  for (CONTROL_ID id : {CAM_COLOR, CAM_IS_COLOR, CONTROL_WBR, CONTROL_HDR_x, CAM_GainDBConversion})
    EXPECT_EQ(cam->IsChipHasFunction(id), KAVRIN_ERROR) << id;
  using kavtest::RangeOf;
  using R = std::vector<double>;
  EXPECT_EQ(RangeOf(*cam, CONTROL_GAIN), (R{0, 62, 1}));
  EXPECT_EQ(RangeOf(*cam, CONTROL_OFFSET), (R{0, 100, 1}));
  EXPECT_EQ(RangeOf(*cam, CONTROL_WBR), (R{32, 255, 1}));
  EXPECT_EQ(RangeOf(*cam, CONTROL_SPEED), (R{0, 1, 1}));
  EXPECT_EQ(RangeOf(*cam, CONTROL_EXPOSURE), (R{1, 300000000, 1}));
  EXPECT_EQ(RangeOf(*cam, CONTROL_HDR_L_k), (R{5, 12, 0.01}));
  EXPECT_EQ(RangeOf(*cam, CONTROL_HDR_L_b), (R{-5000, 500, 1}));
  EXPECT_EQ(RangeOf(*cam, CONTROL_HDR_x), R{});
  // Linearity HDR is read mode 2: the setters act there only.
  HdrMode(1);
  EXPECT_EQ(cam->SetHDRParameter(handle, 3, 1), 0u);
  EXPECT_EQ(cam->SetHDRParameter(handle, 0, 1000), 0u);
  EXPECT_EQ(cam->GetHDRParameter(handle, 0), 3500);
  HdrMode(2);
  EXPECT_EQ(cam->SetHDRParameter(handle, 3, 1), KAVRIN_ERROR);
  EXPECT_STREQ(GetKAVRINLastError(), "can only set index 0,1,2");
  EXPECT_EQ((std::vector<double>{cam->GetHDRParameter(handle, 1), cam->GetHDRParameter(handle, 2)}),
            (std::vector<double>{8.5, -1110}));
  double out = -1;
  EXPECT_EQ(cam->GainValueToDbGain(handle, 30, &out), KAVRIN_ERROR);
  EXPECT_STREQ(GetKAVRINLastError(), "function not implemented");
  EXPECT_EQ(cam->SetTwoChannelCombineParameter(handle, 1000, 1, 2, 8, -1000), KAVRIN_ERROR);
  EXPECT_EQ(cam->GetDDRBufferValue(handle), 0.0);
}

}  // namespace
