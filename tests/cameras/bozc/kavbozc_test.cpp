// The uncooled FPGA-command cameras (KAVGRIVBOZC and its twins) on the simulated camera of
// their family: the row window arithmetic and gain blocks as free functions, the set-up, the
// blocks each setting sends, the region's row window per model, capabilities, ranges and
// read modes.
#include <gtest/gtest.h>
#include <libusb.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "cameras/bozc/kavbozc_models.h"
#include "cameras/bozc/kavgrivbozc_models.h"
#include "cameras/bozc/kavkema.h"
#include "kavrin.h"
#include "sim/usb3/bozc_model.h"
#include "support/command_blocks.h"
#include "support/logs.h"
#include "support/usb3_camera.h"

namespace {

using kavtest::B;
using kavtest::Block;
using kavtest::Gains;
using kavtest::Window;
using kavbozc::RowWindow;
using kavbozc::Rows;
using kavtest::LogCapture;

// Catches a model's row window taken from another model's rule, a start not rounded down to
// an even row or not cut to 16 bits, and the overscan's offset applied in the wrong mode.
TEST(BozcRows, RowWindowOfEachModel) {
  const struct {
    Rows model;
    bool live, overscan;
    uint32_t rows, y;
    RowWindow want;
  } cases[] = {
      {Rows::Bozc, false, false, 1090, 0, {1090, 1}},   {Rows::Bozc, true, false, 1090, 0, {2180, 0}},
      {Rows::Bozc, false, false, 400, 101, {400, 101}}, {Rows::Bozc, false, true, 400, 101, {400, 115}},
      {Rows::Bozc, true, false, 100, 101, {200, 200}},  {Rows::Bozc, true, true, 100, 101, {200, 200}},
      {Rows::Zoz, true, false, 1000, 100, {1000, 160}}, {Rows::Zoz, false, false, 1000, 100, {1000, 101}},
      {Rows::Zoz, false, true, 1000, 100, {1000, 175}}, {Rows::Zoz, true, true, 1000, 101, {1000, 160}},
      {Rows::Taz, true, false, 1000, 100, {1000, 276}}, {Rows::Taz, false, false, 1000, 100, {1000, 276}},
      {Rows::Taz, false, true, 1000, 101, {1000, 276}}, {Rows::Zik, true, false, 1000, 100, {1000, 100}},
      {Rows::Zik, false, false, 1000, 100, {1000, 101}}, {Rows::Zik, false, true, 1000, 100, {1000, 115}},
      {Rows::Zik, false, false, 400, 0x10003, {400, 3}},  // 0x10003 cut to 3, made even: 2
  };
  for (const auto &c : cases) {
    EXPECT_EQ(kavbozc::RowWindowFor(c.model, c.live, c.overscan, c.rows, c.y), c.want)
        << static_cast<int>(c.model) << " live " << c.live << " overscan " << c.overscan << " y " << c.y;
  }
  EXPECT_EQ(kavbozc::ChipRows(300, false), 400u);
  EXPECT_EQ(kavbozc::ChipRows(300, true), 300u);
  EXPECT_EQ(kavbozc::ChipRows(401, false), 401u);
}

// The row window of a region on each model, in both stream modes.
struct RegionCase {
  const char *what;
  uint8_t live;
  uint8_t overscan;
  uint32_t bin;
  uint32_t x, y, w, h;   // binned, as the caller asks
  RowWindow window;      // the block's rows; ysize 0: refused, nothing sent
  uint32_t chip_rows;
};

// Catches a gain scaled wrongly for either kind, white balance out of its places, and a
// read-mode flag in KAVKEMA's block.
TEST(BozcGains, GainBlocksOfBothKinds) {
  KAVGRIVBOZC cam;
  cam.camred2green = 100;
  cam.camblue2green = 33;
  const auto values = [](const kavcommand::GainBlock &b) { return std::vector<double>(b.v, b.v + 8); };
  EXPECT_EQ(values(kavbozc::GainBlock(cam, 30.5)), (std::vector<double>{61, 100, 0, 64, 0, 33, 0, 0}));
  EXPECT_EQ(values(kavbozc::KemaGainBlock(cam, 30.5)), (std::vector<double>{610, 100, 0, 64, 0, 33, 0, 0}));
  cam.currentReadMode = 1;
  EXPECT_EQ(values(kavbozc::GainBlock(cam, 30)), (std::vector<double>{60, 100, 0, 64, 0, 33, 0, 1}));
  EXPECT_EQ(values(kavbozc::KemaGainBlock(cam, 30)).back(), 0);
}

// A camera of the family in front of its simulated camera.
template <class Camera, class Model>
class BozcFixture : public kavtest::CommandCameraTest<Camera, Model> {
 protected:
  BozcFixture() : kavtest::CommandCameraTest<Camera, Model>(0x0483) {}
  // Each case's region on this camera: the block it sends and the window it keeps, or its
  // refusal with nothing sent or changed.
  void CheckRegions(uint32_t width, const std::vector<RegionCase> &cases) {
    for (const RegionCase &c : cases) {
      SCOPED_TRACE(c.what);
      this->cam->streammode = c.live;
      this->cam->overScanRemove = c.overscan;
      ASSERT_EQ(this->cam->SetChipBinMode(this->handle, c.bin, c.bin), 0u);
      const uint32_t before = this->cam->chipoutputsizey, roiy = this->cam->roiysize;
      this->model->clear_journal();
      const uint32_t r = this->cam->SetChipResolution(this->handle, c.x, c.y, c.w, c.h);
      if (c.window.ysize == 0) {
        EXPECT_EQ(r, KAVRIN_ERROR);
        EXPECT_TRUE(this->model->journal().empty());
        EXPECT_EQ(this->cam->chipoutputsizey, before);
        EXPECT_EQ(this->cam->roiysize, roiy);
        continue;
      }
      ASSERT_EQ(r, 0u);
      EXPECT_EQ(this->model->blocks(), std::vector<Block>{Window(c.window)});
      EXPECT_EQ(this->cam->chipoutputsizex, width);
      EXPECT_EQ(this->cam->chipoutputsizey, c.chip_rows);
      EXPECT_EQ((std::vector<uint32_t>{this->cam->roixstart, this->cam->roiystart, this->cam->roixsize, this->cam->roiysize}),
                (std::vector<uint32_t>{c.x * c.bin, 0, c.w * c.bin, c.h * c.bin}));
      EXPECT_EQ((std::vector<uint32_t>{this->cam->camx, this->cam->camy}), (std::vector<uint32_t>{c.w, c.h}));
    }
  }
};

using Bozc = BozcFixture<KAVGRIVBOZC, sim::BozcCameraModel>;

// Catches a set-up that sends the work mode once, skips its pause, sends the settings in
// another order, leaves the DDR off for single frames or on in live mode, or the depth of
// the other mode.
TEST_F(Bozc, SetUpInBothModes) {
  for (uint8_t mode : {0, 1}) {
    SCOPED_TRACE(static_cast<int>(mode));
    const uint8_t single = mode == 0 ? 1 : 0;
    ExpectSetUp(mode, {B({0xA0, single}), B({0xA0, single}), Gains({60, 64, 0, 64, 0, 64, 0, 0}), B({0xA8, 0, 30}),
                       B({0xA5, 0}), B({0xA9, mode == 0 ? uint8_t{255} : uint8_t{0}})});
  }
  EXPECT_EQ((std::vector<uint32_t>{cam->ccdimagew, cam->ccdimageh, cam->camx, cam->camy}),
            (std::vector<uint32_t>{1932, 1090, 1932, 1090}));
  EXPECT_DOUBLE_EQ(cam->ccdchipw, 1932 * 2.9 / 1000);
  EXPECT_DOUBLE_EQ(cam->ccdchiph, 1090 * 2.9 / 1000);
}

// Catches a model whose gain block scales the gain wrongly, carries another read-mode flag
// or does not carry the white balance, and a white-balance change that sends less than the
// whole block.
TEST_F(Bozc, GainBlocksOfEachModel) {
  const struct {
    const char *name;
    std::function<std::unique_ptr<KAVBASE>()> make;
    uint16_t first;
    bool read_mode_flag;
  } cases[] = {
      {"BOZC", [] { return std::make_unique<KAVGRIVBOZC>(); }, 61, true},
      {"ZOZ", [] { return std::make_unique<KAVGRIVZOZ>(); }, 61, true},
      {"TAZ", [] { return std::make_unique<KAVGRIVTAZ>(true); }, 61, false},
      {"ZIK", [] { return std::make_unique<KAVGRIVZIK>(); }, 61, false},
      {"KEMA", [] { return std::make_unique<KAVKEMA>(true); }, 610, false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<KAVBASE> one = c.make();
    one->usbtype = KAVCAM::LIBUSB;  // on this fixture's device
    model->clear_journal();
    EXPECT_EQ(one->SetChipGain(handle, 30.5), 0u);
    EXPECT_EQ(one->SetChipWBRed(handle, 100.9), 0u);
    EXPECT_EQ(one->SetReadMode(handle, 1), c.read_mode_flag ? 0u : KAVRIN_ERROR);
    EXPECT_EQ(one->SetChipWBBlue(handle, 33), 0u);
    const uint16_t flag = c.read_mode_flag ? 1 : 0;
    EXPECT_EQ(Blocks(), (std::vector<Block>{Gains({c.first, 64, 0, 64, 0, 64, 0, 0}),
                                            Gains({c.first, 100, 0, 64, 0, 64, 0, 0}),
                                            Gains({c.first, 100, 0, 64, 0, 33, 0, flag})}));
  }
}

// Catches an exposure, offset, traffic, depth or DDR block that is not byte for byte the
// camera's, fractional and odd values included.
TEST_F(Bozc, SettingBlocks) {
  const struct {
    const char *what;
    std::function<uint32_t()> set;
    std::vector<Block> want;  // empty: refused, nothing sent
  } cases[] = {
      {"exposure 20000.7", [&] { return cam->SetChipExposeTime(handle, 20000.7); }, {B({0xA3, 0, 0, 0x4E, 0x20})}},
      {"exposure of four bytes", [&] { return cam->SetChipExposeTime(handle, 0x01020304); }, {B({0xA3, 1, 2, 3, 4})}},
      {"negative exposure", [&] { return cam->SetChipExposeTime(handle, -3); }, {}},
      {"offset 255.99", [&] { return cam->SetChipOffset(handle, 255.99); }, {B({0xA8, 0, 255})}},
      {"traffic 59.9", [&] { return cam->SetChipUSBTraffic(handle, 59.9); }, {B({0xA5, 59})}},
      {"8 bits", [&] { return cam->SetChipBitsMode(handle, 8); }, {B({0xA7, 0})}},
      {"16 bits", [&] { return cam->SetChipBitsMode(handle, 16); }, {B({0xA7, 1})}},
      {"DDR off", [&] { return cam->SetDDR(handle, 0); }, {B({0xA9, 0})}},
      {"DDR 0.5 is on", [&] { return cam->SetDDR(handle, 0.5); }, {B({0xA9, 255})}},
      // Only 0 switches the DDR off: any other value is on, one that is no number too.
      {"DDR -1 is on", [&] { return cam->SetDDR(handle, -1); }, {B({0xA9, 255})}},
      {"DDR NaN is on", [&] { return cam->SetDDR(handle, std::nan("")); }, {B({0xA9, 255})}},
  };
  for (const auto &c : cases) {
    model->clear_journal();
    EXPECT_EQ(c.set(), c.want.empty() ? KAVRIN_ERROR : 0u) << c.what;
    EXPECT_EQ(Blocks(), c.want) << c.what;
  }
  // 12 bits is no depth of these cameras: nothing changes, nothing is sent.
  model->clear_journal();
  EXPECT_EQ(cam->SetChipBitsMode(handle, 12), 0u);
  EXPECT_TRUE(model->journal().empty());
  EXPECT_EQ(cam->cambits, 16u);
  EXPECT_EQ(cam->camddr, 0);
  EXPECT_EQ(cam->camtime, 0x01020304);
  EXPECT_EQ(cam->isexposureupdate, 1);
}

// Catches a region whose binned size is held against the unbinned sensor (or whose sums
// wrap), a window one row past the sensor that is sent, the 400-row minimum applied in live
// mode, and row windows not as the model's FPGA takes them.
TEST_F(Bozc, RowWindowsOfTheTemplate) {
  CheckRegions(1932,
               {
                   {"whole, single", 0, 0, 1, 0, 0, 1932, 1090, {1090, 1}, 1090},
                   {"whole, live", 1, 0, 1, 0, 0, 1932, 1090, {2180, 0}, 1090},
                   {"single-frame minimum", 0, 0, 1, 0, 101, 640, 100, {400, 101}, 400},
                   {"minimum, overscan removed", 0, 1, 1, 0, 101, 640, 100, {400, 115}, 400},
                   {"live, few rows", 1, 0, 1, 0, 101, 640, 100, {200, 200}, 100},
                   {"binned 2 x 2", 0, 0, 2, 0, 0, 966, 545, {1090, 1}, 1090},
                   {"binned, live", 1, 0, 2, 10, 20, 100, 300, {1200, 80}, 600},
                   {"at the sensor's edge", 0, 0, 1, 1931, 1089, 1, 1, {400, 1089}, 400},
                   {"one column past", 0, 0, 1, 1, 0, 1932, 10, {0, 0}, 0},
                   {"one row past", 1, 0, 1, 0, 1081, 100, 10, {0, 0}, 0},
                   {"binned, too large for the sensor", 0, 0, 2, 0, 0, 967, 10, {0, 0}, 0},
                   {"binned rows past", 1, 0, 2, 0, 500, 10, 46, {0, 0}, 0},
                   {"wrapping sum", 0, 0, 1, 0xFFFFFFF0u, 0, 0x20, 10, {0, 0}, 0},
                   {"wrapping product", 0, 0, 2, 0, 0x80000000u, 10, 0x80000000u, {0, 0}, 0},
               });
}

using Zoz = BozcFixture<KAVGRIVZOZ, sim::ZozCameraModel>;
TEST_F(Zoz, RowWindows) {
  CheckRegions(2712,
               {
                   {"live", 1, 0, 1, 0, 100, 1000, 1000, {1000, 160}, 1000},
                   {"single", 0, 0, 1, 0, 100, 1000, 1000, {1000, 101}, 1000},
                   {"single, overscan removed", 0, 1, 1, 0, 100, 1000, 1000, {1000, 175}, 1000},
                   {"single-frame minimum", 0, 0, 1, 0, 101, 640, 100, {400, 101}, 400},
                   {"binned 2 x 2 whole", 1, 0, 2, 0, 0, 1356, 769, {1538, 60}, 1538},
                   {"at the edge", 1, 0, 1, 0, 1537, 2712, 1, {1, 1596}, 1},
                   {"one row past", 1, 0, 1, 0, 1538, 2712, 1, {0, 0}, 0},
                   {"binned too large", 0, 0, 2, 0, 0, 1357, 8, {0, 0}, 0},
               });
}

class TazMono : public KAVGRIVTAZ {
 public:
  TazMono() : KAVGRIVTAZ(false) {}
};
using Taz = BozcFixture<TazMono, sim::TazCameraModel>;
TEST_F(Taz, RowWindows) {
  CheckRegions(3864,
               {
                   {"live", 1, 0, 1, 0, 100, 1000, 1000, {1000, 276}, 1000},
                   {"single", 0, 0, 1, 0, 100, 1000, 1000, {1000, 276}, 1000},
                   {"single, overscan removed", 0, 1, 1, 0, 100, 1000, 1000, {1000, 276}, 1000},
                   {"single-frame minimum", 0, 0, 1, 0, 101, 640, 100, {400, 276}, 400},
                   {"at the edge", 1, 0, 1, 0, 2179, 3864, 1, {1, 2354}, 1},
                   {"one row past", 0, 0, 1, 0, 2180, 10, 1, {0, 0}, 0},
                   {"binned 4 x 4 whole", 0, 0, 4, 0, 0, 966, 545, {2180, 176}, 2180},
                   {"binned 4 x 4 one row past", 0, 0, 4, 0, 1, 966, 545, {0, 0}, 0},
               });
}

using Zik = BozcFixture<KAVGRIVZIK, sim::ZikCameraModel>;
TEST_F(Zik, RowWindows) {
  CheckRegions(3864,
               {
                   {"live", 1, 0, 1, 0, 100, 1000, 1000, {1000, 100}, 1000},
                   {"single", 0, 0, 1, 0, 100, 1000, 1000, {1000, 101}, 1000},
                   {"single, overscan removed", 0, 1, 1, 0, 100, 1000, 1000, {1000, 115}, 1000},
                   {"single, few rows", 0, 0, 1, 0, 0, 3864, 300, {400, 1}, 400},
                   {"binned 2 x 2, overscan removed", 0, 1, 2, 0, 50, 100, 100, {400, 115}, 400},
                   {"at the edge", 0, 0, 1, 3863, 2191, 1, 1, {400, 2191}, 400},
                   {"one row past", 1, 0, 1, 0, 2192, 1, 1, {0, 0}, 0},
                   {"binned 3 x 3", 1, 0, 3, 0, 0, 1288, 730, {2190, 0}, 2190},
                   {"binned 3 x 3 too large", 1, 0, 3, 0, 0, 1288, 731, {0, 0}, 0},
               });
}

// What each model offers.
struct Offered {
  const char *name;
  std::function<std::unique_ptr<KAVBASE>()> make;
  uint32_t width, height;
  uint32_t colour;        // CAM_COLOR's answer
  bool bin3, bin4;
  std::vector<std::string> modes;  // the read modes' names
};

// Catches a model offering binning, colour or white balance it does not have (or lacking
// one it has), a colour query that does not answer the Bayer pattern, ranges that are not
// the family's, read modes of another model, and a frame memory smaller than a demosaiced
// 16-bit frame.
TEST(BozcModels, CapabilitiesRangesAndReadModes) {
  const Offered models[] = {
      {"BOZC", [] { return std::make_unique<KAVGRIVBOZC>(); }, 1932, 1090, 1, false, false,
       {"LOW GAIN MODE", "HIGH GAIN MODE"}},
      {"ZOZ", [] { return std::make_unique<KAVGRIVZOZ>(); }, 2712, 1538, 4, false, false,
       {"LOW GAIN MODE", "HIGH GAIN MODE"}},
      {"TAZ mono", [] { return std::make_unique<KAVGRIVTAZ>(false); }, 3864, 2180, KAVRIN_ERROR, true, true,
       {"STANDARD MODE"}},
      {"TAZ colour", [] { return std::make_unique<KAVGRIVTAZ>(true); }, 3864, 2180, 1, true, true, {"STANDARD MODE"}},
      {"ZIK", [] { return std::make_unique<KAVGRIVZIK>(); }, 3864, 2192, 1, true, false, {"STANDARD MODE"}},
  };
  for (const Offered &m : models) {
    SCOPED_TRACE(m.name);
    std::unique_ptr<KAVBASE> cam = m.make();
    const bool colour = m.colour != KAVRIN_ERROR;
    const uint32_t has_colour = colour ? 0u : KAVRIN_ERROR;
    EXPECT_EQ(cam->IsChipHasFunction(CAM_COLOR), m.colour);
    EXPECT_EQ(cam->IsChipHasFunction(CONTROL_WBR), has_colour);
    EXPECT_EQ(cam->IsChipHasFunction(CAM_IS_COLOR), has_colour);
    EXPECT_EQ(cam->IsColor, colour ? 1 : 0);
    EXPECT_EQ(cam->IsChipHasFunction(CAM_BIN3X3MODE), m.bin3 ? 0u : KAVRIN_ERROR);
    EXPECT_EQ(cam->IsChipHasFunction(CAM_BIN4X4MODE), m.bin4 ? 0u : KAVRIN_ERROR);
    for (CONTROL_ID id : {CONTROL_ST4PORT, hasHardwareFrameCounter, CONTROL_VCAM, CAM_LIVEVIDEOMODE, CONTROL_ImgProc})
      EXPECT_EQ(cam->IsChipHasFunction(id), 0u) << id;
    for (CONTROL_ID id : {CONTROL_COOLER, CONTROL_SPEED, CAM_BURST_MODE, CONTROL_DDR})
      EXPECT_EQ(cam->IsChipHasFunction(id), KAVRIN_ERROR) << id;

    const struct {
      CONTROL_ID id;
      double min, max, step;
    } ranges[] = {{CONTROL_GAIN, 0, 100, 1},      {CONTROL_WBB, 32, 255, 1},          {CONTROL_OFFSET, 0, 255, 1},
                  {CONTROL_EXPOSURE, 1, 3e8, 1},  {CONTROL_USBTRAFFIC, 0, 60, 1},     {CONTROL_SPEED, 0, 1, 1},
                  {CONTROL_CURTEMP, -50, 50, 0.5}, {CONTROL_MANULPWM, 0, 255, 1},     {CONTROL_GAMMA, 0, 2, 0.1}};
    for (const auto &r : ranges) {
      double lo = 0, hi = 0, step = 0;
      ASSERT_EQ(cam->GetControlMinMaxStepValue(r.id, &lo, &hi, &step), 0u) << r.id;
      EXPECT_EQ((std::vector<double>{lo, hi, step}), (std::vector<double>{r.min, r.max, r.step})) << r.id;
    }
    double lo = 7, hi = 7, step = 7;
    EXPECT_EQ(cam->GetControlMinMaxStepValue(CONTROL_DDR, &lo, &hi, &step), KAVRIN_ERROR);
    EXPECT_EQ((std::vector<double>{lo, hi, step}), (std::vector<double>{7, 7, 7}));

    uint32_t n = 0;
    ASSERT_EQ(cam->GetNumberOfReadModes(nullptr, &n), 0u);
    ASSERT_EQ(n, m.modes.size());
    char name[64];
    for (uint32_t i = 0; i < n; ++i) {
      EXPECT_EQ(cam->GetReadModeName(nullptr, i, name), 0u);
      EXPECT_EQ(std::string(name), m.modes[i]);
      uint32_t w = 0, h = 0;
      EXPECT_EQ(cam->GetReadModeResolution(nullptr, i, &w, &h), 0u);
      EXPECT_EQ((std::vector<uint32_t>{w, h}), (std::vector<uint32_t>{m.width, m.height}));
    }
    EXPECT_EQ(cam->GetReadModeName(nullptr, n, name), KAVRIN_ERROR);
    EXPECT_EQ(std::string(name), "NON-EXIST");
    EXPECT_EQ(cam->SetReadMode(nullptr, n), KAVRIN_ERROR);
    uint32_t mode = 9;
    ASSERT_EQ(cam->GetReadMode(nullptr, &mode), 0u);
    EXPECT_EQ(mode, 0u);
    if (n == 2) {
      EXPECT_EQ(cam->SetReadMode(nullptr, 1), 0u);
      ASSERT_EQ(cam->GetReadMode(nullptr, &mode), 0u);
      EXPECT_EQ(mode, 1u);
    }

    EXPECT_GE(uint64_t{cam->GetChipMemoryLength()}, uint64_t{m.width} * m.height * 2 * 3);
    EXPECT_EQ((std::vector<uint32_t>{cam->chipoutputsizex, cam->chipoutputsizey, cam->roixsize, cam->roiysize}),
              (std::vector<uint32_t>{m.width, m.height, m.width, m.height}));
  }
}

// Catches a binning factor taken where the model lacks it (or refused where it has it), and
// an effective area not recomputed for the binning in force.
TEST(BozcModels, BinningAndTheEffectiveArea) {
  KAVGRIVBOZC bozc;
  EXPECT_EQ(bozc.SetChipBinMode(nullptr, 2, 2), 0u);
  EXPECT_EQ(bozc.SetChipBinMode(nullptr, 3, 3), KAVRIN_ERROR);
  EXPECT_EQ((std::vector<uint32_t>{bozc.camxbin, bozc.onlySizeX, bozc.onlySizeY}), (std::vector<uint32_t>{2, 966, 545}));
  KAVGRIVTAZ taz(false);
  EXPECT_EQ(taz.SetChipBinMode(nullptr, 4, 4), 0u);
  EXPECT_EQ((std::vector<uint32_t>{taz.onlySizeX, taz.onlySizeY}), (std::vector<uint32_t>{966, 545}));
  KAVGRIVZIK zik;
  EXPECT_EQ(zik.SetChipBinMode(nullptr, 4, 4), KAVRIN_ERROR);
  EXPECT_EQ(zik.SetChipBinMode(nullptr, 3, 3), 0u);
  EXPECT_EQ(zik.onlySizeX, 3864u / 3);
  KAVGRIVZOZ zoz;
  EXPECT_EQ(zoz.SetChipBinMode(nullptr, 4, 4), KAVRIN_ERROR);
  EXPECT_EQ(zoz.camxbin, 1u);
  EXPECT_EQ(zoz.onlySizeX, 2712u);
}

// Catches a focus frame that keeps the binning or overscan, or sends anything.
TEST_F(Bozc, FocusFrame) {
  ASSERT_EQ(cam->SetChipBinMode(handle, 2, 2), 0u);
  cam->overScanSizeX = 5;
  model->clear_journal();
  EXPECT_EQ(cam->SetFocusSetting(handle, 100, 100), 0u);
  EXPECT_EQ((std::vector<uint32_t>{cam->camxbin, cam->camybin, cam->camx, cam->camy, cam->overScanSizeX}),
            (std::vector<uint32_t>{1, 1, 728, 512, 0}));
  EXPECT_TRUE(model->journal().empty());
}

}  // namespace
