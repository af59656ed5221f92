// The second FPGA-command family (KAVGRIVPEM, KAVGRIVKIT, KAVGRIVMUK, KAVGRIVLEK) on the
// simulated camera of its family: the gain split and decibel conversions as free functions,
// the gain blocks byte for byte, the set-up, the row windows of each class, the guide port,
// the raw writes, the FX debug block, capabilities and ranges.
#include <gtest/gtest.h>
#include <libusb.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "cameras/pem/kavgrivkit.h"
#include "cameras/pem/kavgrivmuk.h"
#include "cameras/pem/kavgrivpem.h"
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
using kavtest::Window;
using kavcommand::RowWindow;
using kavpem::GainSplit;
using kavtest::LogCapture;

using kavtest::CountLines;

// Catches a stage that fills out of turn, a digital stage below its floor of 64 or past 255,
// an extended stage that goes negative below the analogue edge, and edges off by one.
TEST(PemGain, SplitThroughTheThreeStages) {
  const struct {
    double gain;
    GainSplit want;  // analogue, extended, digital
  } cases[] = {
      {0, {0, 0, 64}},           {30, {30, 0, 64}},         {363, {363, 0, 64}},      {364, {364, 0, 64}},
      {365, {364, 1, 64}},       {500, {364, 136, 64}},     {1002, {364, 638, 64}},   {1003, {364, 639, 64}},
      {1067, {364, 639, 64}},    {1068, {364, 639, 65}},    {1100, {364, 639, 97}},   {1257, {364, 639, 254}},
      {1258, {364, 639, 255}},   {5000, {364, 639, 255}},
  };
  for (const auto &c : cases) EXPECT_EQ(kavpem::SplitGain(c.gain), c.want) << c.gain;
}

// Catches decibel conversions off the camera's 0.3 dB a step, KIT's upper branch not counted
// from 15 dB = gain 50, and MUK's two conversions that do not invert each other from the
// conversion gain on (or jump at it).
TEST(PemGain, DecibelConversions) {
  EXPECT_DOUBLE_EQ(kavpem::KitGainFromDb(30), 100);
  EXPECT_DOUBLE_EQ(kavpem::KitGainFromDb(19.7), 19.7 * 10 / 3);
  EXPECT_DOUBLE_EQ(kavpem::KitGainFromDb(19.8), 66);
  EXPECT_DOUBLE_EQ(kavpem::KitGainFromDb(0), 0);
  EXPECT_DOUBLE_EQ(kavpem::LekGainToDb(100), 30);
  EXPECT_DOUBLE_EQ(kavpem::LekDbToGain(30), 100);
  EXPECT_DOUBLE_EQ(kavpem::MukGainToDb(24), 7.2);
  EXPECT_DOUBLE_EQ(kavpem::MukGainToDb(25), 7.5);
  EXPECT_DOUBLE_EQ(kavpem::MukGainToDb(240), 0.3 * 215 + 7.5);
  EXPECT_DOUBLE_EQ(kavpem::MukDbToGain(7.2), 24);
  EXPECT_DOUBLE_EQ(kavpem::MukDbToGain(7.5), 25);
  for (double g : {0.0, 10.0, 24.0, 25.0, 26.0, 100.0, 240.0})
    EXPECT_NEAR(kavpem::MukDbToGain(kavpem::MukGainToDb(g)), g, 1e-9) << g;
  EXPECT_EQ(kavpem::LiveRows4(1001), 1004u);
  EXPECT_EQ(kavpem::LiveRows4(1004), 1004u);
  EXPECT_EQ(kavpem::LiveRows4(1), 4u);
}

// A camera of the family in front of its simulated camera.
template <class Camera, class Model>
class PemFixture : public kavtest::CommandCameraTest<Camera, Model> {
 protected:
  PemFixture() : kavtest::CommandCameraTest<Camera, Model>(0x0201) {}

  // The region's row window (ysize 0: refused, nothing sent or changed), the chip output rows
  // and the crop window's first column and height.
  struct RegionCase {
    const char *what;
    uint8_t live, overscan;
    uint32_t bin;
    uint32_t x, y, w, h;  // binned, as the caller asks
    RowWindow window;
    uint32_t chip_rows;
  };
  void CheckRegions(uint32_t width, const std::vector<RegionCase> &cases, uint8_t mode = 0) {
    for (const RegionCase &c : cases) {
      SCOPED_TRACE(c.what);
      this->cam->streammode = c.live;
      this->cam->overScanRemove = c.overscan;
      this->cam->camxbin = this->cam->camybin = c.bin;
      const uint32_t rows = this->cam->chipoutputsizey, roix = this->cam->roixstart, roiy = this->cam->roiysize;
      this->model->clear_journal();
      LogCapture log;
      const uint32_t r = this->cam->SetChipResolution(this->handle, c.x, c.y, c.w, c.h);
      if (c.window.ysize == 0) {
        EXPECT_EQ(r, KAVRIN_ERROR);
        EXPECT_TRUE(this->model->journal().empty());
        EXPECT_EQ((std::vector<uint32_t>{this->cam->chipoutputsizey, this->cam->roixstart, this->cam->roiysize}),
                  (std::vector<uint32_t>{rows, roix, roiy}));
        EXPECT_EQ(CountLines(log, "|SetChipResolution|x + xsize > ccdimagew || y + ysize > ccdimageh"), 1u);
        EXPECT_STRNE(GetKAVRINLastError(), "");
        continue;
      }
      ASSERT_EQ(r, 0u);
      EXPECT_EQ(this->model->blocks(), std::vector<Block>{Window(c.window, mode)});
      EXPECT_EQ(this->cam->chipoutputsizex, width);
      EXPECT_EQ(this->cam->chipoutputsizey, c.chip_rows);
      EXPECT_EQ((std::vector<uint32_t>{this->cam->roixstart, this->cam->roiystart, this->cam->roixsize, this->cam->roiysize}),
                (std::vector<uint32_t>{c.x * c.bin, 0, c.w * c.bin, c.h * c.bin}));
      // The crop always lies inside the chip output.
      EXPECT_LE(uint64_t{this->cam->roixstart} + this->cam->roixsize, this->cam->chipoutputsizex);
      EXPECT_LE(uint64_t{this->cam->roiystart} + this->cam->roiysize, this->cam->chipoutputsizey);
    }
  }
};

using Pem = PemFixture<KAVGRIVPEM, sim::PemCameraModel>;

// Catches a block whose stages are out of place, a digital value not the same in its three
// slots, the extended value in another slot, and negative or non-numeric gains sent.
TEST_F(Pem, GainBlocksByteForByte) {
  ExpectGainBlocks({
      {0, Gains({0, 64, 0, 64, 0, 64, 0, 0})},        {30, Gains({30, 64, 0, 64, 0, 64, 0, 0})},
      {364, Gains({364, 64, 0, 64, 0, 64, 0, 0})},    {500.9, Gains({364, 64, 0, 64, 0, 64, 136, 0})},
      {1067, Gains({364, 64, 0, 64, 0, 64, 639, 0})}, {1100, Gains({364, 97, 0, 97, 0, 97, 639, 0})},
      {1258, Gains({364, 255, 0, 255, 0, 255, 639, 0})}, {9999, Gains({364, 255, 0, 255, 0, 255, 639, 0})},
      {-1, {}}, {std::numeric_limits<double>::quiet_NaN(), {}}, {std::numeric_limits<double>::infinity(), {}},
  });
  double lo = 0, hi = 0, step = 0;
  ASSERT_EQ(cam->GetControlMinMaxStepValue(CONTROL_GAIN, &lo, &hi, &step), 0u);
  EXPECT_EQ((std::vector<double>{lo, hi, step}), (std::vector<double>{0, 1258, 1}));
}

// Catches a set-up that sends the work mode once or skips its pause, sends the exposure, the
// region or the DDR switch, keeps the traffic of before in single-frame mode, or sets the
// depth of the other mode.
TEST_F(Pem, SetUpInBothModes) {
  for (uint8_t mode : {0, 1}) {
    SCOPED_TRACE(static_cast<int>(mode));
    cam->usbtraffic = 20;
    const uint8_t single = mode == 0 ? 1 : 0;
    const uint8_t traffic = mode == 0 ? 0 : 20;
    ExpectSetUp(mode, {B({0xA0, single}), B({0xA0, single}), Gains({30, 64, 0, 64, 0, 64, 0, 0}), B({0xA8, 0, 30}),
                       B({0xA5, traffic})});
  }
  EXPECT_EQ((std::vector<uint32_t>{cam->ccdimagew, cam->ccdimageh, cam->camx, cam->camy}),
            (std::vector<uint32_t>{1920, 1080, 1920, 1080}));
  EXPECT_DOUBLE_EQ(cam->ccdchipw, 7.68);
  EXPECT_DOUBLE_EQ(cam->ccdchiph, 4.32);
}

// Catches the odd single-frame start or the even live start lost, the 400-row minimum in live
// mode or missing in single-frame mode, the overscan's 14 rows, and a binned request held
// against the sensor binned (or with sums that wrap) so that its crop passes the chip output.
TEST_F(Pem, RowWindows) {
  CheckRegions(1920, {
                         {"whole, single", 0, 0, 1, 0, 0, 1920, 1080, {1080, 1}, 1080},
                         {"few rows, single", 0, 0, 1, 0, 0, 1920, 100, {400, 1}, 400},
                         {"few rows, overscan removed", 0, 1, 1, 0, 0, 1920, 100, {400, 15}, 400},
                         {"odd row, single", 0, 0, 1, 0, 7, 1920, 1073, {1073, 7}, 1073},
                         {"odd row, live", 1, 0, 1, 0, 7, 1920, 1073, {1073, 6}, 1073},
                         {"few rows, live", 1, 0, 1, 0, 101, 640, 100, {100, 100}, 100},
                         {"binned, single", 0, 0, 2, 10, 20, 100, 300, {600, 41}, 600},
                         {"binned whole, live", 1, 0, 2, 0, 0, 960, 540, {1080, 0}, 1080},
                         {"one column past", 0, 0, 1, 1, 0, 1920, 1080, {0, 0}, 0},
                         {"one row past", 1, 0, 1, 0, 1, 1920, 1080, {0, 0}, 0},
                         {"binned wider than the chip", 0, 0, 2, 0, 0, 961, 10, {0, 0}, 0},
                         {"binned start past the chip", 1, 0, 2, 900, 0, 100, 10, {0, 0}, 0},
                         {"binned rows past", 0, 0, 2, 0, 500, 10, 41, {0, 0}, 0},
                         {"wrapping sum", 0, 0, 1, 0xFFFFFFF0u, 0, 0x20, 10, {0, 0}, 0},
                         {"wrapping product", 0, 0, 2, 0, 0x80000000u, 10, 0x80000000u, {0, 0}, 0},
                     });
}

// Catches the first family's port table on this camera, a pause not of the asked length, a
// release without bit 0, a result that drops a failed half, and a fifth direction sent.
TEST_F(Pem, GuidePort) {
  const struct {
    uint32_t direction;
    uint16_t index;
    uint8_t data;
  } ports[] = {{0, 0x10, 0x20}, {1, 0x80, 0x40}, {2, 0x20, 0x80}, {3, 0x40, 0x10}};
  for (const auto &p : ports) {
    SCOPED_TRACE(p.direction);
    model->clear_journal();
    ASSERT_EQ(cam->Send2GuiderPort(handle, p.direction, 250), 0u);
    const std::vector<sim::Usb3Request> j = model->journal();
    ASSERT_EQ(j.size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
      EXPECT_EQ(j[i].setup.request, 0xC0);
      EXPECT_EQ(j[i].setup.value, 0);
      EXPECT_EQ(j[i].setup.index, p.index);
      EXPECT_EQ(j[i].data, (std::vector<uint8_t>{static_cast<uint8_t>(p.data | i)}));
    }
    EXPECT_EQ(j[1].at_us - j[0].at_us, 250000u);
  }
  // A half of the pulse that fails makes the pulse fail.
  model->answer({0x40, 0xC0, -1, 0x10}, sim::Answer::fail(LIBUSB_ERROR_PIPE));
  EXPECT_NE(cam->Send2GuiderPort(handle, 0, 1), 0u);
  model->clear_journal();
  EXPECT_EQ(cam->Send2GuiderPort(handle, 4, 10), KAVRIN_ERROR);
  EXPECT_EQ(cam->Send2GuiderPort(handle, 0xFFFFFFFFu, 10), KAVRIN_ERROR);
  EXPECT_TRUE(model->journal().empty());
  EXPECT_STRNE(GetKAVRINLastError(), "");
}

// Catches raw writes on the wrong request or FPGA, a sensor write without the register's high
// byte in wValue, a third FPGA written, and a version read from the second FPGA.
TEST_F(Pem, RawWritesAndTheFpgaVersion) {
  EXPECT_EQ(cam->SetWriteFPGA(handle, 0, 35, 7), 0u);
  EXPECT_EQ(cam->SetWriteFPGA(handle, 1, 12, 9), 0u);
  EXPECT_EQ(cam->SetWriteCMOS(handle, 0, 0x3012, 0x1234), 0u);
  const std::vector<sim::Usb3Request> j = model->journal();
  ASSERT_EQ(j.size(), 3u);
  EXPECT_EQ((std::vector<int>{j[0].setup.request, j[0].setup.value, j[0].setup.index}), (std::vector<int>{0xB9, 7, 35}));
  EXPECT_EQ((std::vector<int>{j[1].setup.request, j[1].setup.value, j[1].setup.index}), (std::vector<int>{0xBD, 9, 12}));
  EXPECT_EQ((std::vector<int>{j[2].setup.request, j[2].setup.value, j[2].setup.index}), (std::vector<int>{0xB8, 0x30, 0x3012}));
  EXPECT_EQ(j[2].data, std::vector<uint8_t>{0x34});
  model->clear_journal();
  EXPECT_EQ(cam->SetWriteFPGA(handle, 2, 35, 7), KAVRIN_ERROR);
  EXPECT_TRUE(model->journal().empty());

  ExpectFpgaVersion();
}

// Catches fields read from the wrong bytes or byte order, a placeholder fed by no field, and a
// failed read whose stale or random bytes are printed as the camera's.
TEST_F(Pem, FxDebugBlock) {
  // Each field's bytes at its place, the rest 0.
  std::vector<uint8_t> fx(64, 0);
  const struct {
    size_t at;
    std::vector<uint8_t> bytes;
  } fields[] = {
      {4, {0x12, 0x34}},      // HMax 4660
      {10, {1, 2}},           // lineP 258
      {14, {0, 0, 0, 5}},     // roiStart 5
      {18, {0, 0, 1, 0}},     // fxExp 256
      {28, {0, 9}},           // sleepS 9
      {32, {1, 0}},           // roiHeight 256
      {38, {1, 1, 0}},        // 16 bits, single frame, no DDR
      {41, {0, 0, 4, 0x60}},  // VMax 1120
      {50, {0, 1, 2}},        // SHR0 258
  };
  for (const auto &f : fields) std::copy(f.bytes.begin(), f.bytes.end(), fx.begin() + f.at);
  model->reply(0xD3, fx);
  {
    LogCapture log;
    cam->ShowFxDebug(handle);
    EXPECT_EQ(CountLines(log, "KAVRIN|ShowFxDebug|VMa 0 0 4 60  = 1120   SHR0= 0  1  2  258  HMax= 12  34  4660 "), 1u);
    EXPECT_EQ(CountLines(log, "KAVRIN|ShowFxDebug|lp_h=1   lp_l=2 lineP=258 "), 1u);
    EXPECT_EQ(CountLines(log, "KAVRIN|ShowFxDebug|roiStart=5   fxExp=256 fxActExp=0 frameP=0  sleepS=9 sleepE=0"), 1u);
    EXPECT_EQ(CountLines(log, "KAVRIN|ShowFxDebug|roiStart=0   roiHeight=256 ImageX=0 ImageY=0 "), 1u);
    EXPECT_EQ(CountLines(log, "KAVRIN|ShowFxDebug|ddr=0   Single=1 16bit=1 "), 1u);
    EXPECT_EQ(CountLines(log, "KAVRIN|KAVGRIVBASE.CPP|ShowFxDebug| "), 1u);
  }
  model->answer({0xC0, 0xD3, -1, -1}, sim::Answer::fail(LIBUSB_ERROR_PIPE));
  LogCapture log;
  cam->ShowFxDebug(handle);
  EXPECT_EQ(CountLines(log, "FX status read failed"), 1u);
  EXPECT_EQ(CountLines(log, "VMa"), 0u);
}

// Catches caller values cut into their fields without a check: not a number, infinite,
// negative or too large for the field is refused, nothing stored or sent; and the DDR switched
// off by a value other than 0 (a negative one, or one that is no number).
TEST_F(Pem, CallerValuesThatDoNotFit) {
  const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
  const struct {
    const char *what;
    std::function<uint32_t()> set;
  } cases[] = {
      {"exposure NaN", [&] { return cam->SetChipExposeTime(handle, nan); }},
      {"exposure infinite", [&] { return cam->SetChipExposeTime(handle, inf); }},
      {"exposure negative", [&] { return cam->SetChipExposeTime(handle, -1); }},
      {"exposure past 32 bits", [&] { return cam->SetChipExposeTime(handle, 4294967296.0); }},
      {"offset past 16 bits", [&] { return cam->SetChipOffset(handle, 65536); }},
      {"offset NaN", [&] { return cam->SetChipOffset(handle, nan); }},
      {"traffic past a byte", [&] { return cam->SetChipUSBTraffic(handle, 256); }},
  };
  const double time = cam->camtime, offset = cam->camoffset, traffic = cam->usbtraffic;
  for (const auto &c : cases) {
    model->clear_journal();
    EXPECT_EQ(c.set(), KAVRIN_ERROR) << c.what;
    EXPECT_TRUE(model->journal().empty()) << c.what;
  }
  EXPECT_EQ((std::vector<double>{cam->camtime, cam->camoffset, cam->usbtraffic}),
            (std::vector<double>{time, offset, traffic}));
  model->clear_journal();
  EXPECT_EQ(cam->SetChipExposeTime(handle, 20000.7), 0u);
  EXPECT_EQ(cam->SetChipBitsMode(handle, 12), 0u);
  // Only 0 switches the DDR off: any other value is on, a negative one or one that is no
  // number too.
  EXPECT_EQ(cam->SetDDR(handle, 0), 0u);
  EXPECT_EQ(cam->SetDDR(handle, 0.5), 0u);
  EXPECT_EQ(cam->SetDDR(handle, -1), 0u);
  EXPECT_EQ(cam->SetDDR(handle, nan), 0u);
  EXPECT_EQ(Blocks(), (std::vector<Block>{B({0xA3, 0, 0, 0x4E, 0x20}), B({0xA9, 0}), B({0xA9, 255}), B({0xA9, 255}),
                                          B({0xA9, 255})}));
  EXPECT_EQ(cam->camddr, 0);
  EXPECT_EQ(cam->BeginSingleExposure(handle), 0u);
}

// Catches a 4 x 4 binning taken (or the binning changed by its refusal), and an effective
// area not recomputed from the binning in force.
TEST(PemModels, BinningAndTheEffectiveArea) {
  KAVGRIVPEM pem;
  EXPECT_EQ(pem.SetChipBinMode(nullptr, 2, 2), 0u);
  EXPECT_EQ((std::vector<uint32_t>{pem.onlySizeX, pem.onlySizeY}), (std::vector<uint32_t>{960, 540}));
  EXPECT_EQ(pem.SetChipBinMode(nullptr, 4, 4), KAVRIN_ERROR);
  EXPECT_EQ(pem.camxbin, 2u);
  EXPECT_EQ(pem.SetChipBinMode(nullptr, 3, 3), 0u);
  EXPECT_EQ(pem.onlySizeX, 640u);
  KAVGRIVKIT kit(true);
  EXPECT_EQ(kit.SetChipBinMode(nullptr, 3, 3), KAVRIN_ERROR);
  EXPECT_EQ(kit.SetChipBinMode(nullptr, 2, 2), 0u);
  EXPECT_EQ((std::vector<uint32_t>{kit.onlySizeX, kit.onlySizeY}), (std::vector<uint32_t>{1236, 1032}));
  KAVGRIVLEK lek(true);
  EXPECT_EQ(lek.SetChipBinMode(nullptr, 4, 4), 0u);
  EXPECT_EQ((std::vector<uint32_t>{lek.camxbin, lek.onlySizeX, lek.onlySizeY}), (std::vector<uint32_t>{4, 966, 548}));
  EXPECT_EQ(lek.SetChipBinMode(nullptr, 3, 3), KAVRIN_ERROR);
  KAVGRIVMUK muk(true, false);
  EXPECT_EQ(muk.SetChipBinMode(nullptr, 4, 4), KAVRIN_ERROR);
  EXPECT_EQ(muk.camxbin, 1u);
}

// Catches ranges that are not the model's: the offset's top of each, the white balance's
// floor, KIT's decibel range, and a row for a control the camera gives none.
TEST(PemModels, Ranges) {
  KAVGRIVPEM pem;
  KAVGRIVKIT kit(true);
  KAVGRIVMUK muk(true, false);
  KAVGRIVLEK lek(true);
  const struct {
    const char *name;
    KAVBASE *cam;
    CONTROL_ID id;
    double min, max, step;  // step 0: no range
  } cases[] = {
      {"PEM offset", &pem, CONTROL_OFFSET, 0, 255, 1},
      {"PEM auto exposure", &pem, KAVRIN_3A_AUTOEXPOSURE, 0, 12, 1},
      {"PEM white balance", &pem, CONTROL_WBR, 0, 0, 0},
      {"KIT gain", &kit, CONTROL_GAIN, 0, 480, 1},
      {"KIT dB", &kit, CONTROL_GainDB, 0, 66, 0.1},
      {"KIT white balance", &kit, CONTROL_WBB, 8, 255, 1},
      {"KIT gain top of auto exposure", &kit, CONTROL_AUTOEXPgainMax, 0, 0, 0},
      {"MUK offset", &muk, CONTROL_OFFSET, 0, 1023, 1},
      {"MUK gain", &muk, CONTROL_GAIN, 0, 240, 1},
      {"MUK gain top of auto exposure", &muk, CONTROL_AUTOEXPgainMax, 0, 240, 1},
      {"LEK offset", &lek, CONTROL_OFFSET, 0, 205, 1},
      {"LEK threshold", &lek, CONTROL_AUTOEXPThreshold, 15, 240, 1},
      {"LEK dB", &lek, CONTROL_GainDB, 0, 0, 0},
  };
  for (const auto &c : cases) {
    double lo = 7, hi = 7, step = 7;
    const uint32_t r = c.cam->GetControlMinMaxStepValue(c.id, &lo, &hi, &step);
    if (c.step == 0) {
      EXPECT_EQ(r, KAVRIN_ERROR) << c.name;
      continue;
    }
    ASSERT_EQ(r, 0u) << c.name;
    EXPECT_EQ((std::vector<double>{lo, hi, step}), (std::vector<double>{c.min, c.max, c.step})) << c.name;
  }
  // The frame memory covers a demosaiced 16-bit frame of every colour model.
  for (KAVBASE *cam : {static_cast<KAVBASE *>(&kit), static_cast<KAVBASE *>(&muk), static_cast<KAVBASE *>(&lek)})
    EXPECT_GE(uint64_t{cam->GetChipMemoryLength()}, uint64_t{cam->ccdimagew} * cam->ccdimageh * 2 * 3);
}

// Catches a focus frame that keeps the binning or sends anything.
TEST_F(Pem, FocusFrame) {
  ASSERT_EQ(cam->SetChipBinMode(handle, 2, 2), 0u);
  model->clear_journal();
  EXPECT_EQ(cam->SetFocusSetting(handle, 100, 100), 0u);
  EXPECT_EQ((std::vector<uint32_t>{cam->camxbin, cam->camybin, cam->camx, cam->camy}),
            (std::vector<uint32_t>{1, 1, 728, 512}));
  EXPECT_TRUE(model->journal().empty());
}

}  // namespace
