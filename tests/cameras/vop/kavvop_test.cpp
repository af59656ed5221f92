// KAVVOP in front of its simulated camera: the set-up of each stream and read mode, the gain
// split, the fixed gain block and offset of Linearity HDR, the decibel conversions, the
// region's row windows, the guide port, triggers, GPS, raw writes and the status dump.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "cameras/vop/kavvop.h"
#include "core/kavconfig.h"
#include "kavrin.h"
#include "sim/usb3/vop_model.h"
#include "support/command_blocks.h"
#include "support/logs.h"
#include "support/usb3_camera.h"

namespace {

using kavtest::B;
using kavtest::Block;
using kavtest::Gains;

// The model of the colour argument, constructed as the factory does.
template <bool kColour>
struct VopOf : KAVVOP {
  VopOf() : KAVVOP(kColour) {}
};
using VopMono = VopOf<false>;
using VopColour = VopOf<true>;

constexpr uint16_t kProduct = 0xC586;
constexpr double kNan = std::numeric_limits<double>::quiet_NaN();

template <class Camera>
class VopFixture : public kavtest::CommandCameraTest<Camera, sim::VopModel> {
 protected:
  VopFixture() : kavtest::CommandCameraTest<Camera, sim::VopModel>(kProduct) {}
  // The blocks `call` sends; it answers `result`.
  template <class F>
  std::vector<Block> SentBy(F call, uint32_t result = 0) {
    this->model->clear_journal();
    EXPECT_EQ(call(), result);
    return this->Blocks();
  }
  void Mode(uint32_t mode) { ASSERT_EQ(this->cam->SetReadMode(this->handle, mode), 0u); }
};
using Vop = VopFixture<VopMono>;
using VopC = VopFixture<VopColour>;

// Catches the work mode's HDR byte missing or in the wrong mode, the work mode sent once,
// the stream mode's depth, and the HDR mode's fixed gain and offset not sent at set-up.
TEST_F(Vop, SetUpInEachStreamAndReadMode) {
  const Block single = B({0xA0, 1}), live = B({0xA0, 0});
  const Block single_hdr = B({0xA0, 1, 0, 0, 0, 0, 3}), live_hdr = B({0xA0, 0, 0, 0, 0, 0, 3});
  ExpectSetUp(0, {single, single, Gains({21, 64, 0, 64, 0, 64, 0, 0}), B({0xA8, 0, 30}), B({0xA5, 0})});
  EXPECT_EQ((std::vector<uint32_t>{cam->ccdimagew, cam->ccdimageh, cam->camx, cam->camy}),
            (std::vector<uint32_t>{3856, 2180, 3856, 2180}));
  EXPECT_DOUBLE_EQ(cam->ccdchiph, 2180 * 2.9 / 1000);
  ExpectSetUp(1, {live, live, Gains({21, 64, 0, 64, 0, 64, 0, 0}), B({0xA8, 0, 30}), B({0xA5, 0})});
  EXPECT_EQ(model->frame_width(), 3856u);
  Mode(1);
  const Block fixed = Gains({9, 64, 1, 64, 0, 64, 9, 0});
  ExpectSetUp(0, {single_hdr, single_hdr, fixed, B({0xA8, 0, 100}), B({0xA5, 0})});
  EXPECT_EQ(model->frame_width(), 7712u);
  ExpectSetUp(1, {live_hdr, live_hdr, fixed, B({0xA8, 0, 100}), B({0xA5, 0})});
  EXPECT_EQ(model->frame_width(), 7712u);
  // The host reads rows of the width the camera now sends, before any region as after it.
  EXPECT_EQ(cam->chipoutputsizex, 7712u);
  Mode(0);
  ASSERT_EQ(cam->InitChipRegs(handle), 0u);
  EXPECT_EQ(cam->chipoutputsizex, 3856u);
  EXPECT_EQ((std::vector<double>{cam->camgain, cam->camoffset}), (std::vector<double>{9, 100}));
}

// Catches the split's edges off by one (9 and 75), the conversion-gain switch, fractions
// rounded, the white balance out of its words, and values the block cannot carry sent.
TEST_F(VopC, GainSplitInFullResolution) {
  ExpectGainBlocks({{0, Gains({0, 64, 0, 64, 0, 64, 9, 0})},
                    {9, Gains({9, 64, 0, 64, 0, 64, 9, 0})},
                    {9.5, Gains({0, 64, 0, 64, 0, 64, 0, 0})},
                    {10, Gains({1, 64, 0, 64, 0, 64, 0, 0})},
                    {74, Gains({65, 64, 0, 64, 0, 64, 0, 0})},
                    {75, Gains({16, 64, 0, 64, 0, 64, 0, 1})},
                    {230, Gains({171, 64, 0, 64, 0, 64, 0, 1})},
                    {-1, {}},
                    {kNan, {}},
                    {std::numeric_limits<double>::infinity(), {}}});
  EXPECT_EQ(SentBy([&] { return cam->SetChipWBRed(handle, 80); }),
            (std::vector<Block>{Gains({171, 80, 0, 64, 0, 64, 0, 1})}));
  EXPECT_EQ(SentBy([&] { return cam->SetChipWBGreen(handle, 70); }),
            (std::vector<Block>{Gains({171, 80, 0, 70, 0, 64, 0, 1})}));
  EXPECT_EQ(SentBy([&] { return cam->SetChipWBBlue(handle, 90); }),
            (std::vector<Block>{Gains({171, 80, 0, 70, 0, 90, 0, 1})}));
  EXPECT_EQ(SentBy([&] { return cam->SetChipOffset(handle, 20); }), (std::vector<Block>{B({0xA8, 0, 20})}));
  // Values that are no number, or beyond the blocks' fields, are refused with nothing sent.
  EXPECT_EQ(SentBy([&] { return cam->SetChipOffset(handle, kNan); }, KAVRIN_ERROR), std::vector<Block>{});
  EXPECT_EQ(SentBy([&] { return cam->SetChipExposeTime(handle, kNan); }, KAVRIN_ERROR), std::vector<Block>{});
  EXPECT_EQ(SentBy([&] { return cam->SetChipExposeTime(handle, 1e12); }, KAVRIN_ERROR), std::vector<Block>{});
  EXPECT_EQ(cam->camoffset, 20);
}

// Catches Linearity HDR sending the asked gain, the white balance or the asked offset, the
// stored gain not 9, and the HDR-mode offset kept afterwards in full resolution.
TEST_F(VopC, FixedGainAndOffsetInLinearityHdr) {
  Mode(1);
  const Block fixed = Gains({9, 64, 1, 64, 0, 64, 9, 0});
  for (double g : {0.0, 30.0, 100.0, 230.0}) {
    EXPECT_EQ(SentBy([&] { return cam->SetChipGain(handle, g); }), std::vector<Block>{fixed}) << g;
    EXPECT_EQ(cam->camgain, 9);
  }
  EXPECT_EQ(SentBy([&] { return cam->SetChipWBBlue(handle, 100); }), std::vector<Block>{fixed});
  EXPECT_EQ(SentBy([&] { return cam->SetChipOffset(handle, 20); }), (std::vector<Block>{B({0xA8, 0, 100})}));
  EXPECT_EQ(cam->camoffset, 100);
  Mode(0);
  EXPECT_EQ(SentBy([&] { return cam->SetChipOffset(handle, 20); }), (std::vector<Block>{B({0xA8, 0, 20})}));
}

// Catches the conversions' 2.7 dB and 15 dB steps at the wrong edges, the branches of the
// conversion back swapped, and the conversions working (or writing their output) in
// Linearity HDR.
TEST_F(Vop, DecibelConversionsBothWaysAndTheirRefusal) {
  // Each row: a gain, its decibels, and the gain those decibels convert back to.
  const std::vector<std::vector<double>> rows = {{0, 0, 0},          {9, 2.7, 9},         {10, 5.7, 19},
                                                 {74, 24.9, 83},     {75, 40.2, 134},     {80, 41.7, 139},
                                                 {230, 86.7, 289},   {5, 1.5, 5},         {9 + 1.0 / 3, 5.5, 18 + 1.0 / 3}};
  for (const std::vector<double> &row : rows) {
    std::vector<double> got(3, -1);
    got[0] = row[0];
    EXPECT_EQ(cam->GainValueToDbGain(handle, row[0], &got[1]) | cam->DbGainToGainValue(handle, row[1], &got[2]), 0u);
    for (size_t i = 1; i < 3; ++i) EXPECT_NEAR(got[i], row[i], 1e-9) << row[0] << " " << i;
  }
  // The conversion back's edges: 2.8 dB and below a third of the decibels times 10, above
  // 22.4 dB the conversion gain's branch.
  double edge[3] = {-1, -1, -1};
  ASSERT_EQ(cam->DbGainToGainValue(handle, 2.8, &edge[0]) | cam->DbGainToGainValue(handle, 22.4, &edge[1]) |
                cam->DbGainToGainValue(handle, 22.5, &edge[2]),
            0u);
  EXPECT_NEAR(edge[0], 28.0 / 3, 1e-9);
  EXPECT_NEAR(edge[1], 74 + 2.0 / 3, 1e-9);
  EXPECT_NEAR(edge[2], 75, 1e-9);
  Mode(1);
  double out = -1;
  EXPECT_EQ(cam->GainValueToDbGain(handle, 75, &out), KAVRIN_ERROR);
  EXPECT_STREQ(GetKAVRINLastError(), "can not work under Linearity HDR read mode");
  EXPECT_EQ(cam->DbGainToGainValue(handle, 2.7, &out), KAVRIN_ERROR);
  EXPECT_EQ(out, -1);
}

// Catches the read modes' names, resolutions and their refusal beyond mode 1.
TEST_F(Vop, ReadModes) {
  uint32_t count = 0;
  EXPECT_EQ(cam->GetNumberOfReadModes(handle, &count), 0u);
  EXPECT_EQ(count, 2u);
  // "name width x height answer" of modes 0 to 2.
  std::vector<std::string> got;
  for (uint32_t mode = 0; mode < 3; ++mode) {
    char name[64] = {};
    uint32_t size[2] = {1, 1};
    const uint32_t named = cam->GetReadModeName(handle, mode, name);
    const uint32_t sized = cam->GetReadModeResolution(handle, mode, &size[0], &size[1]);
    got.push_back(std::string(name) + " " + std::to_string(size[0]) + "x" + std::to_string(size[1]) + " " +
                  std::to_string(named) + std::to_string(sized));
  }
  const std::string refused = std::to_string(KAVRIN_ERROR);
  EXPECT_EQ(got, (std::vector<std::string>{"Full Resolution 3856x2180 00", "Linearity HDR 3856x2180 00",
                                           "NON-EXIST 0x0 " + refused + refused}));
  // A mode beyond 1 is refused and the mode kept.
  std::vector<uint32_t> modes;
  for (uint32_t asked : {1u, 2u, 0xFFFFFFFFu}) {
    uint32_t now = 9;
    modes.push_back(cam->SetReadMode(handle, asked) == 0 ? 1 : 0);
    EXPECT_EQ(cam->GetReadMode(handle, &now), 0u);
    modes.push_back(now);
  }
  EXPECT_EQ(modes, (std::vector<uint32_t>{1, 1, 0, 1, 0, 1}));
}

// Catches the single frame's 400-row minimum or odd start row (15 on with the overscan
// removed) lost, the live rows not rounded to 4 or started from an odd row, rows of the
// wrong read mode's width, and binned regions past the image taken (the crop moved by a
// wrapping subtraction).
TEST_F(Vop, RegionRowWindows) {
  // The stream and read mode, the bins, the overscan removed; the region asked; the answer
  // and the chip output rows, first row and width sent for it.
  const struct {
    uint8_t stream;
    uint32_t read_mode, bin;
    bool overscan;
    uint32_t x, y, w, h, result, rows, start, width;
    const char *what;
  } cases[] = {
      {0, 0, 1, false, 8, 5, 40, 100, 0, 400, 5, 3856, "single small"},
      {0, 0, 1, true, 8, 5, 40, 100, 0, 400, 19, 3856, "single overscan"},
      {0, 1, 1, false, 0, 10, 64, 800, 0, 800, 11, 7712, "single tall"},
      {1, 0, 1, false, 8, 7, 40, 101, 0, 104, 6, 3856, "live 101"},
      {1, 1, 1, false, 0, 8, 64, 8, 0, 8, 8, 7712, "live hdr"},
      {0, 0, 2, false, 0, 0, 1928, 1090, 0, 2180, 1, 3856, "binned 2x2 fits"},
      {0, 0, 4, false, 0, 0, 964, 545, 0, 2180, 1, 3856, "binned 4x4 whole"},
      {0, 0, 4, false, 0, 0, 965, 545, KAVRIN_ERROR, 0, 0, 0, "binned 4x4 past"},
      {0, 0, 4, false, 0, 0, 3856, 2180, KAVRIN_ERROR, 0, 0, 0, "binned 4x4 full"},
      {0, 1, 2, false, 0, 1, 100, 1090, KAVRIN_ERROR, 0, 0, 0, "binned 2x2 past rows"},
      {0, 1, 1, false, 3800, 0, 57, 20, KAVRIN_ERROR, 0, 0, 0, "past the image"},
      {0, 0, 1, false, 0xFFFFFFF0u, 0, 32, 20, KAVRIN_ERROR, 0, 0, 0, "wrapping"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    Mode(c.read_mode);
    cam->streammode = c.stream;
    cam->overScanRemove = c.overscan ? 1 : 0;
    ASSERT_EQ(cam->SetChipBinMode(handle, c.bin, c.bin), 0u);
    const uint32_t before_rows = cam->chipoutputsizey, before_x = cam->roixstart;
    const std::vector<Block> sent = SentBy([&] { return cam->SetChipResolution(handle, c.x, c.y, c.w, c.h); }, c.result);
    if (c.result != 0) {
      EXPECT_EQ(sent, std::vector<Block>{});
      EXPECT_EQ((std::vector<uint32_t>{cam->chipoutputsizey, cam->roixstart}),
                (std::vector<uint32_t>{before_rows, before_x}));
      continue;
    }
    EXPECT_EQ(sent, std::vector<Block>{kavtest::Window({c.rows, c.start})});
    EXPECT_EQ((std::vector<uint32_t>{cam->chipoutputsizex, cam->chipoutputsizey, cam->roixstart, cam->roixsize}),
              (std::vector<uint32_t>{c.width, c.rows, c.x * c.bin, c.w * c.bin}));
    EXPECT_LE(uint64_t{cam->chipoutputsizex} * cam->chipoutputsizey * 2, cam->GetChipMemoryLength());
  }
  // The effective area of the binned image; a pair of no capability is 1 x 1.
  for (uint32_t bin : {3u, 5u, 4u}) {
    ASSERT_EQ(cam->SetChipBinMode(handle, bin, bin), 0u);
    const uint32_t taken = bin == 5 ? 1 : bin;
    EXPECT_EQ((std::vector<uint32_t>{cam->camxbin, cam->camybin, cam->onlySizeX, cam->onlySizeY}),
              (std::vector<uint32_t>{taken, taken, 3856 / taken, 2180 / taken}));
  }
}

// Catches buffers shorter than the whole rows of a read mode or than a demosaiced 16-bit
// colour frame.
TEST_F(VopC, FrameBufferLengthInEachReadModeAndCapabilities) {
  for (uint32_t mode : {0u, 1u}) {
    Mode(mode);
    ASSERT_EQ(cam->InitChipRegs(handle), 0u);
    EXPECT_GE(cam->GetChipMemoryLength(), uint64_t{3856} * 2180 * 2 * 3) << mode;
    EXPECT_GE(cam->GetChipMemoryLength(), mode == 0 ? 36078720u : 71245440u) << mode;
  }
  EXPECT_EQ(cam->IsChipHasFunction(CAM_COLOR), 4u);
  for (CONTROL_ID id : {CONTROL_WBR, CONTROL_AUTOWHITEBALANCE, CAM_IS_COLOR, CONTROL_HDR_L_b, CAM_BIN4X4MODE, CAM_GPS})
    EXPECT_EQ(cam->IsChipHasFunction(id), 0u) << id;
  for (CONTROL_ID id : {CONTROL_SPEED, CONTROL_DDR, CAM_CurveSystemGain, CONTROL_HDR_x})
    EXPECT_EQ(cam->IsChipHasFunction(id), KAVRIN_ERROR) << id;
}

TEST_F(Vop, MonoCapabilitiesAndRanges) {
  EXPECT_EQ(cam->GetChipMemoryLength(), 36078720u);
  for (CONTROL_ID id : {CONTROL_WBR, CONTROL_AUTOWHITEBALANCE, CAM_IS_COLOR, CAM_COLOR})
    EXPECT_EQ(cam->IsChipHasFunction(id), KAVRIN_ERROR) << id;
  // control, lowest, highest, step
  const std::vector<std::vector<double>> ranges = {{CONTROL_GAIN, 0, 230, 1},       {CONTROL_WBR, 8, 255, 1},
                                                   {CONTROL_HDR_L_k, 16, 19, 0.01}, {CONTROL_HDR_L_b, -10000, -2000, 1},
                                                   {CONTROL_HDR_showKB, 0, 1, 1},   {CONTROL_EXPOSURE, 1, 3.6e9, 1},
                                                   {CONTROL_AUTOEXPgainMax, 0, 230, 1}};
  std::vector<std::vector<double>> got;
  for (const std::vector<double> &r : ranges) {
    std::vector<double> g = {r[0], 0, 0, 0};
    EXPECT_EQ(cam->GetControlMinMaxStepValue(static_cast<CONTROL_ID>(r[0]), &g[1], &g[2], &g[3]), 0u) << r[0];
    got.push_back(g);
  }
  EXPECT_EQ(got, ranges);
  double lo = 7, hi = 7, step = 7;
  EXPECT_EQ(cam->GetControlMinMaxStepValue(CONTROL_HDR_x, &lo, &hi, &step), KAVRIN_ERROR);
  EXPECT_EQ((std::vector<double>{lo, hi, step}), (std::vector<double>{7, 7, 7}));
}

// Catches the guide port's table, the pulse's length off the manual clock, the end byte,
// and a direction outside 0..3 sent with an unset byte.
TEST_F(Vop, GuidePulse) {
  // wIndex and first data byte of directions 0 to 3
  const uint16_t index[] = {0x10, 0x80, 0x20, 0x40};
  const uint8_t start[] = {0x20, 0x40, 0x80, 0x10};
  for (uint32_t d = 0; d < 4; ++d) {
    model->clear_journal();
    ASSERT_EQ(cam->Send2GuiderPort(handle, d, 500), 0u);
    // request, wIndex, data byte and time of each transfer
    std::vector<std::vector<uint64_t>> sent;
    for (const sim::Usb3Request &r : model->journal())
      sent.push_back({r.setup.request, r.setup.index, r.data.size() == 1 ? r.data[0] : 999u, r.at_us});
    ASSERT_EQ(sent.size(), 2u);
    const uint64_t t0 = sent[0][3];
    EXPECT_EQ(sent, (std::vector<std::vector<uint64_t>>{{0xC0, index[d], start[d], t0},
                                                        {0xC0, index[d], uint64_t{start[d]} | 1, t0 + 500000}}));
  }
  for (uint32_t bad : {4u, 255u, 0xFFFFFFFFu}) {
    model->clear_journal();
    EXPECT_EQ(cam->Send2GuiderPort(handle, bad, 10), KAVRIN_ERROR) << bad;
    EXPECT_TRUE(model->journal().empty());
    EXPECT_STRNE(GetKAVRINLastError(), "");
  }
}

// Catches the trigger's names, its refusals and texts, the trigger and GPS registers, the
// raw writes' requests and the chamber pump's block.
TEST_F(Vop, TriggersGpsRawWritesAndPump) {
  uint32_t counts[2] = {0, 0};
  EXPECT_EQ(cam->GetTrigerInterfaceNumber(handle, &counts[0]) | cam->GetTrigerModeNumber(handle, &counts[1]), 0u);
  EXPECT_EQ(counts[0] * 10 + counts[1], 11u);
  const struct {
    uint32_t (KAVVOP::*get)(void *, uint32_t, char *);
    uint32_t index;
    const char *name;
    uint32_t answer;
  } names[] = {{&KAVVOP::GetTrigerInterfaceName, 0, "SMA Mode", 0},
               {&KAVVOP::GetTrigerInterfaceName, 1, "NON-EXIST", KAVRIN_ERROR},
               {&KAVVOP::GetTrigerModeName, 0, "STD Mode", 0},
               {&KAVVOP::GetTrigerModeName, 1, "NON-EXIST", KAVRIN_ERROR}};
  for (const auto &c : names) {
    char name[32] = {};
    EXPECT_EQ((cam.get()->*c.get)(handle, c.index, name), c.answer) << c.name;
    EXPECT_STREQ(name, c.name);
  }
  EXPECT_STREQ(GetKAVRINLastError(), "invalid index,triger mode not exist");
  EXPECT_EQ(cam->SetTrigerInterface(handle, 1), KAVRIN_ERROR);
  EXPECT_EQ(cam->SetTrigerMode(handle, 0), 0u);
  EXPECT_EQ(cam->SetTrigerMode(handle, 2), KAVRIN_ERROR);
  EXPECT_STREQ(GetKAVRINLastError(), "invalid index,triger mode not exist");

  // FPGA register writes: request 0xB9 (0xBD the second set), value, register.
  const auto writes = [&] {
    const std::vector<sim::Usb3Request> j = model->journal();
    std::vector<std::vector<int>> w(j.size());
    std::transform(j.begin(), j.end(), w.begin(), [](const sim::Usb3Request &r) {
      return std::vector<int>{r.setup.request, r.setup.index, r.setup.value};
    });
    return w;
  };
  model->clear_journal();
  ASSERT_EQ(cam->SetTrigerFunction(handle, true), 0u);
  ASSERT_EQ(cam->SetTrigerFunction(handle, false), 0u);
  EXPECT_EQ(writes(), (std::vector<std::vector<int>>{{0xB9, 39, 2}, {0xB9, 58, 3}, {0xB9, 39, 2}, {0xB9, 58, 0}}));
  model->clear_journal();
  ASSERT_EQ(cam->SetGPSOn(handle, 1), 0u);
  EXPECT_EQ(cam->gpson, 1);
  ASSERT_EQ(cam->SetGPSOn(handle, 2), 0u);
  EXPECT_EQ(cam->gpson, 0);
  EXPECT_EQ(writes(), (std::vector<std::vector<int>>{{0xB9, 142, 1}, {0xB9, 39, 1}, {0xB9, 56, 1},
                                                     {0xB9, 142, 0}, {0xB9, 39, 1}, {0xB9, 56, 0}}));
  model->clear_journal();
  EXPECT_EQ(cam->SetWriteFPGA(handle, 0, 12, 34), 0u);
  EXPECT_EQ(cam->SetWriteFPGA(handle, 1, 13, 35), 0u);
  EXPECT_EQ(cam->SetWriteFPGA(handle, 2, 14, 36), KAVRIN_ERROR);
  EXPECT_EQ(cam->SetWriteCMOS(handle, 9, 0x1234, 0x5678), 0u);
  const std::vector<sim::Usb3Request> j = model->journal();
  ASSERT_EQ(j.size(), 3u);
  EXPECT_EQ(writes(), (std::vector<std::vector<int>>{{0xB9, 12, 34}, {0xBD, 13, 35}, {0xB8, 0x1234, 0x12}}));
  EXPECT_EQ(j[2].data, (std::vector<uint8_t>{0x78}));
  EXPECT_EQ(SentBy([&] { return cam->SetChamberCyclePump(handle, 3); }), (std::vector<Block>{B({0xAE, 3})}));

  double v = -1;
  EXPECT_EQ(cam->GetChipHumidity(handle, &v), KAVRIN_ERROR);
  EXPECT_EQ(v, 0.0);
}

// Catches the status dump's fields read from the wrong bytes or in the wrong byte order, and
// a failed read shown as fields.
TEST_F(Vop, StatusDump) {
  std::vector<uint8_t> block(64, 0);
  block[4] = 0x01, block[5] = 0x02;                                           // HMax 258
  block[41] = 0, block[42] = 1, block[43] = 0, block[44] = 3;                 // VMax 65539
  block[50] = 1, block[51] = 0, block[52] = 2;                                // SHR0 65538
  block[34] = 0x0F, block[35] = 0x10, block[36] = 0x08, block[37] = 0x84;     // 3856 x 2180
  block[38] = 1, block[39] = 1, block[40] = 0;
  model->reply(0xD3, block);
  {
    kavtest::LogCapture log;
    cam->ShowFxDebug(handle);
    EXPECT_EQ(kavtest::CountLines(log, "VMax 65539 SHR0 65538 HMax 258"), 1u);
    EXPECT_EQ(kavtest::CountLines(log, "ImageX 3856 ImageY 2180"), 1u);
    EXPECT_EQ(kavtest::CountLines(log, "16bit 1 Single 1 ddr 0"), 1u);
  }
  model->answer({0xC0, 0xD3, -1, -1}, sim::Answer::fail(LIBUSB_ERROR_PIPE), 1);
  kavtest::LogCapture log;
  cam->ShowFxDebug(handle);
  EXPECT_EQ(kavtest::CountLines(log, "VMax"), 0u);
  EXPECT_EQ(kavtest::CountLines(log, "status read failed"), 1u);
}

// Catches the HDR setters acting in full resolution, the bad index's text or value, and a
// value that is no number stored.
TEST_F(Vop, HdrParametersAndTheBadIndex) {
  const double k = cam->GetHDRParameter(handle, 1);
  EXPECT_EQ(cam->SetHDRParameter(handle, 1, 18.0), 0u);
  EXPECT_EQ(cam->SetHDRStatus(handle, 0), 0u);
  EXPECT_EQ(cam->SetHDRShowKB(handle, 1), 0u);
  EXPECT_EQ((std::vector<double>{cam->GetHDRParameter(handle, 1), double(cam->GetHDRStatus(handle)),
                                 double(cam->GetHDRShowKB(handle))}),
            (std::vector<double>{k, 1, 0}));
  EXPECT_EQ(cam->GetHDRParameter(handle, 3), 4294967295.0);
  EXPECT_STREQ(GetKAVRINLastError(), "invalid index,can only set 0,1,2");
  Mode(1);
  EXPECT_EQ(cam->SetHDRParameter(handle, 3, 1.0), KAVRIN_ERROR);
  EXPECT_STREQ(GetKAVRINLastError(), "invalid index,can only set 0,1,2");
  EXPECT_EQ(cam->SetHDRParameter(handle, 2, kNan), KAVRIN_ERROR);
  EXPECT_EQ(cam->SetHDRParameter(handle, 0, 2000), 0u);
  EXPECT_EQ((std::vector<double>{cam->GetHDRParameter(handle, 0), cam->GetHDRParameter(handle, 2)}),
            (std::vector<double>{2000, HDR_lb_ini.load()}));
}

// Catches the GPS window not moved to the frame's start (or moved with GPS off), and the rest
// of the frame touched.
TEST_F(Vop, GpsWindowMovedToTheFrameStart) {
  std::vector<uint8_t> received(64 * 16 * 2);
  for (size_t i = 0; i < received.size(); ++i) received[i] = static_cast<uint8_t>(i * 7 + i / 256);
  std::vector<uint8_t> frame = received;
  cam->PixelReAlignment(handle, frame.data(), 64, 16, 16, 0);
  EXPECT_EQ(frame, received);
  ASSERT_EQ(cam->SetGPSOn(handle, 1), 0u);
  cam->PixelReAlignment(handle, frame.data(), 64, 16, 16, 0);
  EXPECT_TRUE(std::equal(frame.begin(), frame.begin() + 512, received.begin() + 4));
  EXPECT_TRUE(std::equal(frame.begin() + 512, frame.end(), received.begin() + 512));
}

}  // namespace
