// KAVGRIVKIT, KAVGRIVMUK and KAVGRIVLEK on the simulated camera of their family: KIT's
// geometry and work-mode byte per read mode, its row windows through the resolution model
// with the automatic hardware region on and off, its gain and white-balance slots and gain
// in decibels, its colour following the read mode; MUK's conversion-gain flag, rows and
// cooler reports, LEK's 4 x 4 binning, and the decibel conversions of each class.
#include <gtest/gtest.h>
#include <libusb.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "cameras/pem/kavgrivkit.h"
#include "cameras/pem/kavgrivmuk.h"
#include "cameras/pem/kavgrivpem.h"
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
using kavtest::LogCapture;
using kavtest::Window;

using kavtest::CountLines;

class KitColour : public KAVGRIVKIT {
 public:
  KitColour() : KAVGRIVKIT(true) {}
};
class MukColour : public KAVGRIVMUK {
 public:
  MukColour() : KAVGRIVMUK(true, false) {}
};

template <class Camera, class Model>
class Fixture : public kavtest::CommandCameraTest<Camera, Model> {
 protected:
  Fixture() : kavtest::CommandCameraTest<Camera, Model>(0x0569) {}
  void TearDown() override {
    auto_hard_roi = true;
    kavtest::CommandCameraTest<Camera, Model>::TearDown();
  }
  // The camera's set-up as the API runs it: the geometry of the modes, then the registers.
  void InitIn(uint8_t stream_mode) {
    this->cam->streammode = stream_mode;
    this->cam->InitCameraConstructParam();
    this->model->clear_journal();
    ASSERT_EQ(this->cam->InitChipRegs(this->handle), 0u);
  }
};

using Kit = Fixture<KitColour, sim::KitCameraModel>;
using Muk = Fixture<MukColour, sim::MukCameraModel>;

// Catches a read mode whose geometry, pixel size or work-mode byte is another's, a live frame
// that keeps the four blank columns, a work mode sent twice, and the traffic cleared.
TEST_F(Kit, GeometryAndWorkModePerReadMode) {
  const struct {
    uint32_t read_mode;
    uint8_t live;
    uint32_t w, h, out_w, out_h, only_w;
    double pixel;
    uint8_t submode;
  } cases[] = {
      {0, 0, 2472, 2064, 2472, 2064, 2472, 2.74, 0},
      {0, 1, 2472, 2064, 2472, 2064, 2472, 2.74, 0},
      {1, 0, 1240, 1032, 1240, 1032, 1236, 5.48, 4},
      {1, 1, 1236, 1032, 1240, 1032, 1236, 5.48, 4},
  };
  cam->usbtraffic = 20;
  for (const auto &c : cases) {
    SCOPED_TRACE(std::to_string(c.read_mode) + " live " + std::to_string(c.live));
    ASSERT_EQ(cam->SetReadMode(handle, c.read_mode), 0u);
    ASSERT_NO_FATAL_FAILURE(InitIn(c.live));
    EXPECT_EQ(Blocks(), (std::vector<Block>{B({0xA0, static_cast<uint8_t>(c.live ? 0 : 1), 0, 0, 0, 0, c.submode}),
                                            Gains({30, 64, 0, 64, 0, 64, 0, 0}), B({0xA8, 0, 30}), B({0xA5, 20})}));
    EXPECT_EQ((std::vector<uint32_t>{cam->ccdimagew, cam->ccdimageh, cam->chipoutputsizex, cam->chipoutputsizey,
                                     cam->onlySizeX, cam->camx, cam->camy}),
              (std::vector<uint32_t>{c.w, c.h, c.out_w, c.out_h, c.only_w, c.w, c.h}));
    EXPECT_EQ(cam->ccdpixelw, c.pixel);
    EXPECT_DOUBLE_EQ(cam->ccdchipw, c.w * c.pixel / 1000);
    EXPECT_EQ(cam->cambits, c.live ? 8u : 16u);
    uint32_t w = 0, h = 0;
    for (uint32_t m : {0u, 1u}) {
      ASSERT_EQ(cam->GetReadModeResolution(handle, m, &w, &h), 0u);
      EXPECT_EQ((std::vector<uint32_t>{w, h}), (std::vector<uint32_t>{c.read_mode ? 1236u : 2472u, c.read_mode ? 1032u : 2064u}));
    }
  }
}

// Catches the row window not rounded to the camera's 8 rows, the read mode missing from the
// block, a host crop that does not start at the camera's first row, the automatic hardware
// region switch ignored, and a binned or wrapping request that passes the check.
TEST_F(Kit, RowWindows) {
  const struct {
    const char *what;
    bool auto_roi;
    uint32_t read_mode, bin;
    uint32_t x, y, w, h;
    uint32_t ysize, ystart;  // ysize 0: refused
    uint32_t roi_y;
  } cases[] = {
      {"region", true, 0, 1, 100, 101, 500, 301, 304, 101, 0},
      {"region, no hardware region", false, 0, 1, 100, 101, 500, 301, 2064, 0, 101},
      {"few rows", true, 0, 1, 0, 7, 200, 13, 16, 7, 0},
      {"binned mode whole", true, 1, 1, 0, 0, 1240, 1032, 1032, 0, 0},
      {"binned 2 x 2", true, 0, 2, 10, 10, 100, 100, 200, 20, 0},
      {"one column past", true, 0, 1, 1, 0, 2472, 10, 0, 0, 0},
      {"binned wider than the chip", true, 0, 2, 0, 0, 1237, 10, 0, 0, 0},
      {"wrapping sum", true, 0, 1, 0xFFFFFFF0u, 0, 0x20, 10, 0, 0, 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    auto_hard_roi = c.auto_roi;
    ASSERT_EQ(cam->SetReadMode(handle, c.read_mode), 0u);
    ASSERT_EQ(cam->SetChipBinMode(handle, c.bin, c.bin), 0u);
    const uint32_t rows = cam->chipoutputsizey, roix = cam->roixstart;
    model->clear_journal();
    LogCapture log;
    const uint32_t r = cam->SetChipResolution(handle, c.x, c.y, c.w, c.h);
    if (c.ysize == 0) {
      EXPECT_EQ(r, KAVRIN_ERROR);
      EXPECT_TRUE(model->journal().empty());
      EXPECT_EQ((std::vector<uint32_t>{cam->chipoutputsizey, cam->roixstart}), (std::vector<uint32_t>{rows, roix}));
      EXPECT_EQ(CountLines(log, "KAVRIN|KAVGRIVKIT.cpp|SetChipResolution|x + xsize > ccdimagew || y + ysize > ccdimageh"), 1u);
      continue;
    }
    ASSERT_EQ(r, 0u);
    EXPECT_EQ(Blocks(), std::vector<Block>{Window({c.ysize, c.ystart}, static_cast<uint8_t>(c.read_mode))});
    EXPECT_EQ(cam->chipoutputsizey, c.ysize);
    EXPECT_EQ((std::vector<uint32_t>{cam->roixstart, cam->roiystart, cam->roixsize, cam->roiysize}),
              (std::vector<uint32_t>{c.x * c.bin, c.roi_y, c.w * c.bin, c.h * c.bin}));
  }
}

// Catches the whole gain split into stages, white balance out of its digital slots or not
// resent with the stored gain, a decibel value off the camera's conversion, and values that
// are no number sent.
TEST_F(Kit, GainWhiteBalanceAndDecibels) {
  const struct {
    const char *what;
    std::function<uint32_t()> set;
    std::vector<Block> want;  // empty: refused, nothing sent
  } cases[] = {
      {"gain 100", [&] { return cam->SetChipGain(handle, 100); }, {Gains({100, 64, 0, 64, 0, 64, 0, 0})}},
      {"red 90", [&] { return cam->SetChipWBRed(handle, 90); }, {Gains({100, 90, 0, 64, 0, 64, 0, 0})}},
      {"green 70", [&] { return cam->SetChipWBGreen(handle, 70); }, {Gains({100, 90, 0, 70, 0, 64, 0, 0})}},
      {"blue 80", [&] { return cam->SetChipWBBlue(handle, 80); }, {Gains({100, 90, 0, 70, 0, 80, 0, 0})}},
      {"30 dB", [&] { return cam->SetChipGain_dB(handle, 30); }, {Gains({100, 90, 0, 70, 0, 80, 0, 0})}},
      {"12 dB", [&] { return cam->SetChipGain_dB(handle, 12); }, {Gains({40, 90, 0, 70, 0, 80, 0, 0})}},
      {"dB NaN", [&] { return cam->SetChipGain_dB(handle, std::numeric_limits<double>::quiet_NaN()); }, {}},
      {"red negative", [&] { return cam->SetChipWBRed(handle, -5); }, {}},
  };
  for (const auto &c : cases) {
    model->clear_journal();
    EXPECT_EQ(c.set(), c.want.empty() ? KAVRIN_ERROR : 0u) << c.what;
    EXPECT_EQ(Blocks(), c.want) << c.what;
  }
  EXPECT_EQ(cam->camred2green, 90);
  EXPECT_EQ(cam->camgain, 40);
  // KIT offers no decibel conversion of its own; its frame memory's count is not asked.
  double v = 0;
  EXPECT_EQ(cam->GainValueToDbGain(handle, 10, &v), KAVRIN_ERROR);
  model->clear_journal();
  EXPECT_EQ(cam->GetDDRBufferValue(handle), 0.0);
  EXPECT_TRUE(model->journal().empty());
}

// Catches an unknown read mode that resets the mode (or changes anything), colour kept in the
// binned mode or lost on the way back, and the monochrome model made colour.
TEST_F(Kit, ReadModesAndColour) {
  char name[64];
  EXPECT_EQ(cam->GetReadModeName(handle, 1, name), 0u);
  EXPECT_EQ(std::string(name), "2X2 FD Binning");
  EXPECT_EQ(cam->GetReadModeName(handle, 2, name), KAVRIN_ERROR);
  EXPECT_EQ(std::string(name), "NON-EXIST");
  uint32_t n = 0, w = 9, h = 9;
  ASSERT_EQ(cam->GetNumberOfReadModes(handle, &n), 0u);
  EXPECT_EQ(n, 2u);
  EXPECT_EQ(cam->GetReadModeResolution(handle, 2, &w, &h), KAVRIN_ERROR);
  EXPECT_EQ((std::vector<uint32_t>{w, h}), (std::vector<uint32_t>{0, 0}));

  ASSERT_EQ(cam->SetReadMode(handle, 1), 0u);
  EXPECT_EQ(cam->IsColor, 0);
  EXPECT_EQ(cam->IsChipHasFunction(CAM_COLOR), KAVRIN_ERROR);
  const uint32_t width = cam->ccdimagew;
  EXPECT_EQ(cam->SetReadMode(handle, 2), KAVRIN_ERROR);
  uint32_t mode = 9;
  ASSERT_EQ(cam->GetReadMode(handle, &mode), 0u);
  EXPECT_EQ(mode, 1u);
  EXPECT_EQ(cam->ccdimagew, width);
  ASSERT_EQ(cam->SetReadMode(handle, 0), 0u);
  EXPECT_EQ(cam->IsColor, 1);
  EXPECT_EQ(cam->IsChipHasFunction(CAM_COLOR), 4u);
  EXPECT_EQ(cam->IsChipHasFunction(CONTROL_WBR), 0u);

  KAVGRIVKIT mono(false);
  ASSERT_EQ(mono.SetReadMode(nullptr, 1), 0u);
  ASSERT_EQ(mono.SetReadMode(nullptr, 0), 0u);
  EXPECT_EQ(mono.IsColor, 0);
  EXPECT_EQ(mono.IsChipHasFunction(CONTROL_WBR), KAVRIN_ERROR);
}

// Catches the conversion-gain flag set below 25 or missing from it on, the analogue value not
// counted from 0 again, LEK's block taking MUK's flag, and the colours out of their slots.
TEST_F(Muk, GainBlocksOfMukAndLek) {
  const struct {
    double gain;
    Block want;
  } cases[] = {
      {0, Gains({0, 64, 0, 64, 0, 64, 0, 0})},      {24, Gains({24, 64, 0, 64, 0, 64, 0, 0})},
      {24.9, Gains({24, 64, 0, 64, 0, 64, 0, 0})},  {25, Gains({0, 64, 0, 64, 0, 64, 0, 1})},
      {26, Gains({1, 64, 0, 64, 0, 64, 0, 1})},     {240, Gains({215, 64, 0, 64, 0, 64, 0, 1})},
  };
  for (const auto &c : cases) {
    model->clear_journal();
    EXPECT_EQ(cam->SetChipGain(handle, c.gain), 0u) << c.gain;
    EXPECT_EQ(Blocks(), std::vector<Block>{c.want}) << c.gain;
  }
  KAVGRIVLEK lek(true);
  lek.usbtype = KAVCAM::LIBUSB;  // on this fixture's device
  model->clear_journal();
  EXPECT_EQ(lek.SetChipGain(handle, 100), 0u);
  EXPECT_EQ(lek.SetChipWBBlue(handle, 50), 0u);
  EXPECT_EQ(Blocks(), (std::vector<Block>{Gains({100, 64, 0, 64, 0, 64, 0, 0}), Gains({100, 64, 0, 64, 0, 50, 0, 0})}));
}

// Catches the live rows not rounded up to four, the rounding applied to single frames, and
// a single frame below the 400-row minimum.
TEST_F(Muk, RowWindows) {
  const struct {
    uint8_t live;
    uint32_t y, h;
    uint32_t ysize, ystart, chip_rows;
  } cases[] = {
      {1, 0, 1001, 1004, 0, 1004}, {1, 5, 1004, 1004, 4, 1004}, {0, 0, 1001, 1001, 1, 1001},
      {0, 0, 100, 400, 1, 400},    {1, 0, 100, 100, 0, 100},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::to_string(c.live) + " " + std::to_string(c.h));
    cam->streammode = c.live;
    model->clear_journal();
    ASSERT_EQ(cam->SetChipResolution(handle, 0, c.y, 3856, c.h), 0u);
    EXPECT_EQ(Blocks(), std::vector<Block>{Window({c.ysize, c.ystart})});
    EXPECT_EQ((std::vector<uint32_t>{cam->chipoutputsizex, cam->chipoutputsizey, cam->roiysize}),
              (std::vector<uint32_t>{3856, c.chip_rows, c.h}));
  }
  EXPECT_EQ(cam->SetChipResolution(handle, 0, 0, 3857, 10), KAVRIN_ERROR);
}

// Catches a set-up that clears MUK's traffic or sends its work mode once.
TEST_F(Muk, SetUp) {
  cam->usbtraffic = 20;
  ExpectSetUp(0, {B({0xA0, 1}), B({0xA0, 1}), Gains({5, 64, 0, 64, 0, 64, 0, 1}), B({0xA8, 0, 30}), B({0xA5, 20})});
}

// Catches decibel conversions that answer another class's ratio, lose the output check, and
// MUK's conversions that do not invert each other from the conversion gain on.
TEST(PemModels, DecibelConversionsOfEachClass) {
  KAVGRIVMUK muk(true, false);
  KAVGRIVLEK lek(true);
  KAVGRIVPEM pem;
  double v = 0;
  ASSERT_EQ(lek.GainValueToDbGain(nullptr, 100, &v), 0u);
  EXPECT_DOUBLE_EQ(v, 30);
  ASSERT_EQ(lek.DbGainToGainValue(nullptr, 30, &v), 0u);
  EXPECT_DOUBLE_EQ(v, 100);
  ASSERT_EQ(muk.GainValueToDbGain(nullptr, 24, &v), 0u);
  EXPECT_DOUBLE_EQ(v, 7.2);
  ASSERT_EQ(muk.GainValueToDbGain(nullptr, 25, &v), 0u);
  EXPECT_DOUBLE_EQ(v, 7.5);
  ASSERT_EQ(muk.DbGainToGainValue(nullptr, 15, &v), 0u);
  EXPECT_DOUBLE_EQ(v, 50);
  ASSERT_EQ(muk.GainValueToDbGain(nullptr, 50, &v), 0u);
  EXPECT_DOUBLE_EQ(v, 15);
  EXPECT_EQ(muk.GainValueToDbGain(nullptr, 50, nullptr), KAVRIN_ERROR);
  EXPECT_EQ(pem.GainValueToDbGain(nullptr, 50, &v), KAVRIN_ERROR);
}

// Catches the cooler reported by the plain MUK or hidden on the edition, 4 x 4 binning
// offered by MUK, and the colour query answering another pattern.
TEST(PemModels, EditionCoolingAndBinning) {
  KAVGRIVMUK plain(true, false), edition(false, true);
  for (CONTROL_ID id : {CONTROL_CURTEMP, CONTROL_COOLER}) {
    EXPECT_EQ(plain.IsChipHasFunction(id), KAVRIN_ERROR) << id;
    EXPECT_EQ(edition.IsChipHasFunction(id), 0u) << id;
  }
  EXPECT_EQ(edition.IsChipHasFunction(CONTROL_CURPWM), KAVRIN_ERROR);
  EXPECT_EQ(edition.IsChipHasFunction(CONTROL_WBR), KAVRIN_ERROR);
  EXPECT_EQ(plain.IsChipHasFunction(CAM_COLOR), 4u);
  EXPECT_EQ(plain.IsChipHasFunction(CAM_BIN4X4MODE), KAVRIN_ERROR);
  EXPECT_EQ(plain.IsChipHasFunction(CAM_GainDBConversion), 0u);
  EXPECT_EQ(plain.IsChipHasFunction(CONTROL_GainDB), KAVRIN_ERROR);
  KAVGRIVLEK lek(true);
  EXPECT_EQ(lek.IsChipHasFunction(CAM_COLOR), 1u);
  EXPECT_EQ(lek.IsChipHasFunction(CAM_BIN4X4MODE), 0u);
  EXPECT_EQ(lek.IsChipHasFunction(CAM_BIN3X3MODE), KAVRIN_ERROR);
}

}  // namespace
