// KAVSISEPRO on the simulated two-channel camera, through the class: its set-up by read mode,
// stream mode and hardware version, the read modes offered, the gain split of each mode, the
// depths taken, the region with and without the camera's row window (halved in the 2 x 2
// modes), the DDR switch, the DSP parameters with their strobes, trigger routing with burst
// arming and the debug block, GPS, the global reset and the anti-RBI switch.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "cameras/sisepro/kavsisepro.h"
#include "kavrin.h"
#include "sim/usb3/sisepro_model.h"
#include "support/command_blocks.h"
#include "support/usb3_camera.h"

namespace {

using sim::Fpga;
using sim::Fpga2;
using sim::RegWrite;

// The FPGA register that clears the camera's DDR memory (0, 1, 0).
constexpr uint16_t kDdrClear = 63;

using kavtest::B;
using kavtest::Block;

class SisePro : public kavtest::Usb3CameraTest<KAVSISEPRO, sim::SiseProModel> {
 protected:
  SisePro() { pid = 0x4043; }
  void Init(uint8_t stream, uint32_t mode = 0, uint8_t version = 0) {
    model->set_version(version);
    cam->streammode = stream;
    ASSERT_EQ(cam->SetReadMode(handle, mode), 0u);
    ASSERT_EQ(cam->InitChipRegs(handle), 0u);
    model->clear_journal();
  }
  std::vector<uint32_t> Window() const { return kavtest::ChipAndRegion(*cam); }
};

// Catches the read mode missing from (or put elsewhere in) the work mode, a single frame's
// work mode sent once, the wrong depth or drop for the stream mode, the version not read, the
// DDR not switched on, and a set-up that leaves a chip output of another mode's width or the
// row window of a camera that has none.
TEST_F(SisePro, SetUpByReadModeStreamModeAndVersion) {
  struct Case {
    uint8_t stream;
    uint32_t mode;
    uint8_t version;
    std::vector<Block> blocks;
    std::vector<uint32_t> image_bits_drop;
    std::vector<uint32_t> window;
  };
  const Block speed = B({0xA1, 0}), ddr = B({0xA9, 1});
  const auto single = [](uint8_t m) { return B({0xA0, 1, 0, 0, 0, 0, m}); };
  const auto live = [](uint8_t m) { return B({0xA0, 0, 0, 0, 0, 0, m}); };
  const Case cases[] = {
      {0, 0, 0, {single(0), single(0), speed, B({0xA7, 1}), ddr}, {4096, 4118, 16, 0}, {4096, 4118, 0, 0, 4096, 4118}},
      {1, 3, 2, {live(3), B({0xA1, 1}), B({0xA7, 0}), ddr, kavtest::Window({4118, 0})}, {8192, 4118, 8, 1},
       {8192, 4118, 0, 0, 8192, 4118}},
      {0, 6, 3, {single(6), single(6), speed, B({0xA7, 1}), ddr, kavtest::Window({1029, 0})}, {2048, 2058, 16, 0},
       {2048, 2058, 0, 0, 2048, 2058}},
      {0, 7, 3, {single(7), single(7), speed, B({0xA7, 1}), ddr, kavtest::Window({1029, 0})}, {4096, 2058, 16, 0},
       {4096, 2058, 0, 0, 4096, 2058}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(::testing::Message() << "stream " << int(c.stream) << " mode " << c.mode);
    model->set_version(c.version);
    cam->streammode = c.stream;
    ASSERT_EQ(cam->SetReadMode(handle, c.mode), 0u);
    model->clear_journal();
    ASSERT_EQ(cam->InitChipRegs(handle), 0u);
    EXPECT_LT(model->position(0xD5, 2), model->position(0xD5, 7));
    EXPECT_LT(model->position(0xD5, 7), model->position(0xD1));
    EXPECT_NE(model->position(0xD5, 6), sim::Usb3CameraModel::npos);
    EXPECT_EQ(model->blocks(), c.blocks);
    EXPECT_EQ(cam->version, c.version);
    EXPECT_EQ((std::vector<uint32_t>{cam->ccdimagew, cam->ccdimageh, cam->cambits, cam->specialdropbychip}),
              c.image_bits_drop);
    EXPECT_EQ(Window(), c.window);
  }
}

// Catches the mode count not following the version (or not read again), a mode past the
// count refused, a mode past the table taken, names or images of the wrong row, and the
// speed's top not following version 3.
TEST_F(SisePro, ReadModesByVersion) {
  struct Case {
    uint8_t version;
    uint32_t count;
    double speed_top;
  };
  for (const Case c : {Case{0, 3, 3}, Case{1, 3, 3}, Case{2, 4, 3}, Case{3, 8, 4}, Case{4, 3, 3}}) {
    SCOPED_TRACE(int(c.version));
    model->set_version(c.version);
    uint32_t n = 0;
    ASSERT_EQ(cam->GetNumberOfReadModes(handle, &n), 0u);
    EXPECT_EQ(n, c.count);
    double min = -1, max = -1, step = -1;
    ASSERT_EQ(cam->GetControlMinMaxStepValue(CONTROL_SPEED, &min, &max, &step), 0u);
    EXPECT_EQ((std::vector<double>{min, max, step}), (std::vector<double>{0, c.speed_top, 1}));
  }
  model->set_version(0);
  uint32_t n = 0;
  ASSERT_EQ(cam->GetNumberOfReadModes(handle, &n), 0u);
  EXPECT_EQ(cam->SetReadMode(handle, 7), 0u);
  uint32_t mode = 0;
  ASSERT_EQ(cam->GetReadMode(handle, &mode), 0u);
  EXPECT_EQ(mode, 7u);
  EXPECT_EQ(cam->SetReadMode(handle, 8), KAVRIN_ERROR);
  EXPECT_EQ(cam->currentReadMode, 7u);
  char name[64] = {};
  uint32_t w = 0, h = 0;
  ASSERT_EQ(cam->GetReadModeName(handle, 3, name), 0u);
  EXPECT_STREQ(name, "HDR TwoChannel 12BIT");
  ASSERT_EQ(cam->GetReadModeResolution(handle, 7, &w, &h), 0u);
  EXPECT_EQ((std::vector<uint32_t>{w, h}), (std::vector<uint32_t>{4096, 2058}));
  EXPECT_EQ(cam->GetReadModeName(handle, 8, name), KAVRIN_ERROR);
  EXPECT_STREQ(name, "NON-EXIST");
  EXPECT_EQ(cam->GetReadModeResolution(handle, 8, &w, &h), KAVRIN_ERROR);
  EXPECT_EQ((std::vector<uint32_t>{w, h}), (std::vector<uint32_t>{0, 0}));
}

// Catches a mode's gain rule swapped for another's, the analogue word missing from the
// block's third value, and changes not flagged for the live drop.
TEST_F(SisePro, GainsPerReadMode) {
  struct Case {
    uint32_t mode;
    double gain;
    uint8_t analogue, digital;
  };
  for (const Case c : {Case{0, 40, 32, 16}, Case{0, 20.7, 20, 8}, Case{1, 279, 32, 255}, Case{2, 40, 32, 48},
                       Case{3, 40, 40, 48}, Case{4, 33, 32, 9}, Case{6, 0, 32, 8}, Case{7, 12, 12, 20}}) {
    SCOPED_TRACE(::testing::Message() << "mode " << c.mode << " gain " << c.gain);
    ASSERT_EQ(cam->SetReadMode(handle, c.mode), 0u);
    model->clear_journal();
    cam->isgainupdate = 0;
    ASSERT_EQ(cam->SetChipGain(handle, c.gain), 0u);
    EXPECT_EQ(model->blocks(), std::vector<Block>{B({0xA4, 0, c.analogue, 0, c.digital, 0, c.analogue})});
    EXPECT_EQ(cam->isgainupdate, 1);
  }
  model->clear_journal();
  ASSERT_EQ(cam->SetChipOffset(handle, 22.9), 0u);
  EXPECT_EQ(model->blocks(), std::vector<Block>{B({0xA8, 0, 22, 0, 22})});
}

// Catches a depth other than 8 or 16 taken into the bit members (64 makes a frame twice the
// buffers, 0 empty frames) or sent, and a refusal without a last error.
TEST_F(SisePro, DepthsOtherThan8And16AreRefused) {
  Init(0);
  kavtest::ExpectOnlyDepths8And16(*cam, handle, *model);
  ASSERT_EQ(cam->SetChipBitsMode(handle, 64), KAVRIN_ERROR);
  EXPECT_STREQ(GetKAVRINLastError(), "the depth is 8 or 16 bits");
}

// Catches the row window sent to a camera of version 0 (or not to another), its rows not
// halved in the 2 x 2 modes, a repeat that is skipped, the chip output of the wrong width or
// rows, and a region past the mode's image (binned or not) taken.
TEST_F(SisePro, RowWindowByVersionAndHalvedModes) {
  Init(0, 4, 0);
  ASSERT_EQ(cam->SetChipResolution(handle, 0, 100, 2048, 200), 0u);
  EXPECT_TRUE(model->blocks().empty());
  // Every row of the mode's image.
  EXPECT_EQ(Window(), (std::vector<uint32_t>{2048, 2058, 0, 100, 2048, 200}));

  Init(0, 4, 1);
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(cam->SetChipResolution(handle, 0, 100, 2048, 200), 0u);
    EXPECT_EQ(Window(), (std::vector<uint32_t>{2048, 200, 0, 0, 2048, 200}));
  }
  EXPECT_EQ(model->blocks(), (std::vector<Block>{kavtest::Window({100, 50}), kavtest::Window({100, 50})}));
  EXPECT_EQ((std::vector<uint32_t>{model->sent().first, model->sent().count}), (std::vector<uint32_t>{100, 200}));

  Init(0, 3, 2);
  ASSERT_EQ(cam->SetChipBinMode(handle, 2, 2), 0u);
  ASSERT_EQ(cam->SetChipResolution(handle, 100, 30, 500, 40), 0u);
  EXPECT_EQ(model->blocks(), std::vector<Block>{kavtest::Window({80, 60})});
  EXPECT_EQ(Window(), (std::vector<uint32_t>{8192, 80, 200, 0, 1000, 80}));

  model->clear_journal();
  const std::vector<uint32_t> before = Window();
  struct Case {
    uint32_t x, y, xsize, ysize;
  };
  for (const Case c : {Case{0, 0, 4097, 2}, Case{0, 2030, 2, 30}, Case{1, 0, 4096, 2}, Case{0xFFFFFFFF, 0, 2, 2},
                       Case{0, 2, 2, 0xFFFFFFFF}}) {
    SCOPED_TRACE(::testing::Message() << c.x << " " << c.y << " " << c.xsize << " " << c.ysize);
    EXPECT_EQ(cam->SetChipResolution(handle, c.x, c.y, c.xsize, c.ysize), KAVRIN_ERROR);
  }
  EXPECT_EQ(Window(), before);
  EXPECT_TRUE(model->journal().empty());
}

// Catches a DDR switched off (or kept on by a value other than 1) without the refusal and its
// last error.
TEST_F(SisePro, DdrOnlyOn) {
  for (double v : {0.0, 2.0, 0.5}) {
    SCOPED_TRACE(v);
    EXPECT_EQ(cam->SetDDR(handle, v), KAVRIN_ERROR);
    EXPECT_STREQ(GetKAVRINLastError(), "should not turn off ddr");
  }
  EXPECT_TRUE(model->journal().empty());
  ASSERT_EQ(cam->SetDDR(handle, 1.0), 0u);
  EXPECT_EQ(model->blocks(), std::vector<Block>{B({0xA9, 1})});
}

// The strobed writes of one DSP register: address and value bytes most significant first,
// then the strobe.
std::vector<RegWrite> DspWrites(uint32_t address, uint32_t value) {
  std::vector<RegWrite> out;
  for (int i = 0; i < 4; ++i) out.push_back(Fpga(static_cast<uint16_t>(220 + i), (address >> (24 - 8 * i)) & 0xFF));
  for (int i = 0; i < 4; ++i) out.push_back(Fpga(static_cast<uint16_t>(224 + i), (value >> (24 - 8 * i)) & 0xFF));
  out.push_back(Fpga(228, 1));
  out.push_back(Fpga(228, 0));
  return out;
}

// Catches a register's word from the wrong parameter, a fraction not truncated toward zero,
// a negative word not in two's complement, bytes least significant first, a missing strobe,
// and values whose words cannot be written sent in part.
TEST_F(SisePro, DspParametersByteForByte) {
  ASSERT_EQ(cam->SetTwoChannelCombineParameter(handle, 100, 1.5, 2, -10, 20.5), 0u);
  std::vector<RegWrite> want;
  const uint32_t words[5] = {100, 512, 384, 256 * 30020 + 128, 256 * 29990};
  for (uint32_t i = 0; i < 5; ++i) {
    const std::vector<RegWrite> w = DspWrites(i, words[i]);
    want.insert(want.end(), w.begin(), w.end());
  }
  EXPECT_EQ(model->writes(), want);

  model->clear_journal();
  ASSERT_EQ(cam->SetTwoChannelCombineParameter(handle, -1.9, 0, 0, 0, -40000), 0u);
  const std::vector<RegWrite> got = model->writes();
  ASSERT_EQ(got.size(), 50u);
  EXPECT_EQ(std::vector<RegWrite>(got.begin(), got.begin() + 10), DspWrites(0, 0xFFFFFFFF));
  EXPECT_EQ(std::vector<RegWrite>(got.begin() + 30, got.begin() + 40), DspWrites(3, static_cast<uint32_t>(-2560000)));

  model->clear_journal();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  EXPECT_EQ(cam->SetTwoChannelCombineParameter(handle, 1, 1, 1, 1, nan), KAVRIN_ERROR);
  EXPECT_EQ(cam->SetTwoChannelCombineParameter(handle, 5e9, 1, 1, 1, 1), KAVRIN_ERROR);
  EXPECT_TRUE(model->journal().empty());
}

// Catches trigger routing to the wrong set or with an interface's registers swapped, an
// interface past GPIO and SMA that routes or leaves the burst unarmed, the patch number
// missing, a trigger off that does not restore burst mode from the debug block's byte 39,
// the trigger output's second-FPGA value, its burst arming not following the debug byte and
// burst mode, and the GPS, global reset and anti-RBI writes.
TEST_F(SisePro, TriggerBurstGpsAndGlobalReset) {
  Init(1);
  const std::vector<RegWrite> arm_on = {Fpga2(131, 0), Fpga2(132, 0), Fpga2(133, 2), Fpga2(130, 1)};
  const std::vector<RegWrite> arm_off = {Fpga2(131, 0), Fpga2(132, 0), Fpga2(133, 2), Fpga2(130, 0)};
  const std::vector<RegWrite> patch = {Fpga(41, 0), Fpga(42, 0), Fpga(43, 0x7D), Fpga(44, 0x01)};
  const auto join = [](std::vector<std::vector<RegWrite>> parts) {
    std::vector<RegWrite> out;
    for (const auto &p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
  };
  const std::vector<uint8_t> burst_kept(40, 1);
  struct Case {
    const char *name;
    std::function<uint32_t()> run;
    std::vector<RegWrite> writes;
    uint32_t burstmode;
  };
  const Case cases[] = {
      {"gpio", [&] { cam->trigerInterface = 0; return cam->SetTrigerFunction(handle, true); },
       join({{Fpga(39, 2), Fpga(58, 3), Fpga2(58, 3), Fpga(142, 1)}, arm_on, patch}), 1},
      {"sma", [&] { cam->trigerInterface = 1; return cam->SetTrigerFunction(handle, true); },
       join({{Fpga(39, 18), Fpga(58, 4), Fpga2(58, 3), Fpga(142, 1)}, arm_on, patch}), 1},
      {"interface 2", [&] { cam->trigerInterface = 2; return cam->SetTrigerFunction(handle, true); },
       join({arm_on, patch}), 1},
      {"off, burst kept", [&] { model->set_debug(burst_kept); return cam->SetTrigerFunction(handle, false); },
       join({{Fpga(39, 0), Fpga(58, 0), Fpga2(58, 0)}, arm_on, {Fpga(142, 0)}}), 1},
      {"off, burst not kept", [&] { model->set_debug({}); return cam->SetTrigerFunction(handle, false); },
       join({{Fpga(39, 0), Fpga(58, 0), Fpga2(58, 0)}, arm_off, {Fpga(142, 0)}}), 0},
      {"out, burst off", [&] { return cam->EnableTrigerOut(handle); },
       {Fpga(39, 2), Fpga(58, 2), Fpga2(58, 0), Fpga(142, 1)}, 0},
      {"out, debug byte 1", [&] { model->set_debug(burst_kept); return cam->EnableTrigerOut(handle); },
       join({{Fpga(39, 2), Fpga(58, 2), Fpga2(58, 0), Fpga(142, 1)}, arm_on}), 1},
      {"out, debug byte 0 with burst on", [&] { model->set_debug({}); return cam->EnableTrigerOut(handle); },
       join({{Fpga(39, 2), Fpga(58, 2), Fpga2(58, 0), Fpga(142, 1)}, arm_on}), 1},
      {"out, debug byte 2", [&] { model->set_debug(std::vector<uint8_t>(40, 2)); return cam->EnableTrigerOut(handle); },
       {Fpga(39, 2), Fpga(58, 2), Fpga2(58, 0), Fpga(142, 1)}, 1},
      {"gps on", [&] { return cam->SetGPSOn(handle, 1); },
       {Fpga(142, 1), Fpga(39, 1), Fpga(56, 1), Fpga(58, 2), Fpga(35, 1)}, 1},
      {"gps off", [&] { return cam->SetGPSOn(handle, 2); },
       {Fpga(142, 0), Fpga(39, 1), Fpga(56, 0), Fpga(58, 0), Fpga(35, 0)}, 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    model->clear_journal();
    EXPECT_EQ(c.run(), 0u);
    EXPECT_EQ(model->writes(), c.writes);
    EXPECT_EQ(cam->burstmode, c.burstmode);
  }
  EXPECT_EQ(cam->gpson, 0);
  cam->SetTrigerFunction(handle, true);
  EXPECT_EQ(cam->ExternalTriggerMode, 1);
  cam->SetTrigerFunction(handle, false);
  EXPECT_EQ(cam->ExternalTriggerMode, 0);

  model->clear_journal();
  ASSERT_EQ(cam->SetGlobalReset(handle, true), 0u);
  EXPECT_EQ(cam->GlobalResetEnable, 1);
  ASSERT_EQ(cam->SetGlobalReset(handle, false), 0u);
  EXPECT_EQ(cam->GlobalResetEnable, 0);
  const size_t on = model->position(0xD5, 55);
  EXPECT_NE(on, sim::Usb3CameraModel::npos);
  EXPECT_LT(on, model->position(0xD5, 56));
  ASSERT_EQ(cam->SetEnableLiveModeAntiRBI(handle, 5), 0u);
  ASSERT_EQ(cam->SetEnableLiveModeAntiRBI(handle, 0), 0u);
  EXPECT_EQ(model->blocks(), (std::vector<Block>{B({0xAB, 1}), B({0xAB, 0})}));
}

// Catches an exposure started over USB while the trigger is armed (or the DDR memory not
// cleared for it), and the trigger keeping a PCIe camera's start back.
TEST_F(SisePro, SingleExposureStartWithTheTriggerArmed) {
  Init(0);
  ASSERT_EQ(cam->BeginSingleExposure(handle), 0u);
  EXPECT_EQ(model->blocks(), std::vector<Block>{B({0xA6})});
  cam->ExternalTriggerMode = 1;
  model->clear_journal();
  ASSERT_EQ(cam->BeginSingleExposure(handle), 0u);
  EXPECT_TRUE(model->blocks().empty());
  EXPECT_EQ(model->writes(), (std::vector<RegWrite>{Fpga(kDdrClear, 0), Fpga(kDdrClear, 1),
                                                    Fpga(kDdrClear, 0)}));
  EXPECT_EQ(cam->readoutstep, 1);
}

// Catches the row period read from the wrong bytes, and an offset without the region's start
// or the binning, or answered past the image.
TEST_F(SisePro, RollingShutterOffset) {
  std::vector<uint8_t> page(64, 0);
  page[6] = 0x30;  // row period 0x3000 = 12288
  model->set_status_page(14, page);
  Init(0, 0, 1);
  ASSERT_EQ(cam->SetChipBinMode(handle, 2, 2), 0u);
  ASSERT_EQ(cam->SetChipResolution(handle, 0, 100, 16, 16), 0u);
  double offset = -1;
  ASSERT_EQ(cam->GetRollingShutterEndOffset(handle, 10, &offset), 0u);
  EXPECT_DOUBLE_EQ(offset, 12288.0 * (110 * 2) / 1000.0);
  EXPECT_EQ(cam->GetRollingShutterEndOffset(handle, 4018, &offset), KAVRIN_ERROR);
}

}  // namespace
