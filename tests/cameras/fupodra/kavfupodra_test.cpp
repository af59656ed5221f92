// The ODRA-board large-format family on its simulated camera: construction per type code,
// array role and model type, capabilities and ranges, gain blocks and white balance, read
// modes, the resolution model's regions and row windows, the set-up journal, the exposure
// start of array members, the low-dark-current thread on the step clock, and single frames out
// of the DDR memory through the C API and out of the simulated card.
#include <gtest/gtest.h>
#include <libusb.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "cameras/fupodra/kavfupcodra.h"
#include "cameras/fupodra/kavfupmodra.h"
#include "core/kavconfig.h"
#include "core/kavdevice.h"
#include "kavrin.h"
#include "sim/pcie/fpga_sim.h"
#include "sim/usb3/fupodra_model.h"
#include "sim/usb3/usb3_frames.h"
#include "support/card_camera.h"
#include "support/command_blocks.h"
#include "support/cooler_texts.h"
#include "support/dark_writes.h"
#include "support/empty_region.h"
#include "support/factory_make.h"
#include "support/logs.h"
#include "support/pcie_camera.h"
#include "support/usb3_camera.h"
#include "transport/kavpciehandle.h"
#include "transport/pcieio.h"

namespace {

using Bytes = std::vector<uint8_t>;
using kavtest::B, kavtest::Gains, kavtest::Image;

// ---- Construction ----

// Catches a type code built as the wrong model, model type or array role, and a fresh leaf
// whose geometry is not the image less its 92 blank rows.
TEST(FupodraConstruction, ModelsPerTypeCode) {
  const struct {
    uint32_t code;
    uint8_t pcie_colour, mode;
    bool colour;
    int32_t type_model, role;
    double gain_max;
  } cases[] = {{4066, 0, 0, false, 1, 0, 339},       {4067, 0, 0, true, 1, 0, 140},
               {4156, 0, 0, false, 0, 0, 200},       {4157, 0, 0, true, 0, 0, 140},
               {4158, 0, 2, false, 1, 1, 339},       {4158, 0, 4, false, 1, 2, 339},
               {0x6618C414, 1, 0, true, 1, 0, 140},  {0x6618C414, 0, 0, false, 1, 0, 339},
               {0x6618D414, 0, 2, false, 1, 1, 339}, {0x6618D414, 0, 5, false, 1, 2, 339}};
  for (const auto &c : cases) {
    SCOPED_TRACE(::testing::Message() << std::hex << c.code << " mode " << int(c.mode));
    std::unique_ptr<KAVBASE> base = kavtest::MakeForTypeCode(c.code, c.mode, c.pcie_colour);
    auto *cam = dynamic_cast<KAVFUPODRABASE *>(base.get());
    ASSERT_NE(cam, nullptr);
    cam->InitCameraConstructParam();
    EXPECT_EQ(cam->type_model, c.type_model);
    EXPECT_EQ(cam->arrayRole, c.role);
    EXPECT_EQ(cam->IsColor, c.colour ? 1 : 0);
    EXPECT_EQ(cam->ccdimagew, 14304u);
    EXPECT_EQ(cam->ccdimageh, 10748u);
    EXPECT_NEAR(cam->ccdchipw, 53.78304, 1e-9);
    EXPECT_NEAR(cam->ccdchiph, 40.7584, 1e-9);
    EXPECT_EQ(cam->camoffset, c.colour ? 30 : 255);
    EXPECT_EQ(cam->camgain, 30);
    EXPECT_EQ(cam->usbtraffic, 50);
    EXPECT_EQ(cam->streammode, 1);
    double lo = -1, hi = -1, step = -1;
    ASSERT_EQ(cam->GetControlMinMaxStepValue(CONTROL_GAIN, &lo, &hi, &step), 0u);
    EXPECT_EQ(hi, c.gain_max);
    ASSERT_EQ(cam->GetControlMinMaxStepValue(CONTROL_WBR, &lo, &hi, &step), 0u);
    EXPECT_EQ(hi, c.colour ? 30 : 4000);
    ASSERT_EQ(cam->GetControlMinMaxStepValue(CAM_TRIGER_MODE, &lo, &hi, &step), 0u);
    EXPECT_EQ(hi, 1);
    EXPECT_EQ(cam->GetControlMinMaxStepValue(CONTROL_DPC_value, &lo, &hi, &step), c.colour ? KAVRIN_ERROR : 0u);
  }
}

// Catches a capability of the wrong array role, a refusal without its last error, the colour
// model's Bayer pattern, and the pump it implements but does not offer.
TEST(FupodraConstruction, CapabilitiesByArrayRole) {
  KAVFUPCODRA colour(1, 0);
  EXPECT_EQ(colour.IsChipHasFunction(CAM_COLOR), 4u);
  for (CONTROL_ID id : {CONTROL_WBR, CAM_BIN3X3MODE, CAM_GPS, CONTROL_COOLER, CAM_BURST_MODE, CAM_32BITS})
    EXPECT_EQ(colour.IsChipHasFunction(id), 0u) << id;
  for (CONTROL_ID id : {CONTROL_VACUUM_PUMP, CONTROL_DPC, CONTROL_OUTSIDE_PUMP_V2, CAM_BIN6X6MODE})
    EXPECT_EQ(colour.IsChipHasFunction(id), KAVRIN_ERROR) << id;

  KAVFUPMODRA alone(1, 0), master(1, 1), slave(1, 2);
  struct RoleCase {
    KAVFUPMODRA *cam;
    CONTROL_ID id;
    uint32_t answer;
    const char *error;  // the last error of a refusal
  };
  const RoleCase cases[] = {
      {&alone, CONTROL_COOLER, 0, nullptr},
      {&alone, CONTROL_DPC, 0, nullptr},
      {&alone, CONTROL_OUTSIDE_PUMP_V2, KAVRIN_ERROR, "no function support"},
      {&alone, CAM_COLOR, KAVRIN_ERROR, "no function support"},
      {&master, CONTROL_OUTSIDE_PUMP_V2, 0, nullptr},
      {&master, CONTROL_COOLER, 0, nullptr},
      {&master, CONTROL_CFWPORT, KAVRIN_ERROR, "master model has no CFW support"},
      {&master, CAM_HUMIDITY, KAVRIN_ERROR, "no humidity sensor support"},
      {&master, CAM_PRESSURE, KAVRIN_ERROR, "no pressure sensor support"},
      {&master, CAM_BIN4X4MODE, 0, nullptr},
      {&slave, CONTROL_COOLER, KAVRIN_ERROR, "slave model has no function support"},
      {&slave, CAM_GPS, KAVRIN_ERROR, "slave model has no function support"},
      {&slave, CONTROL_OUTSIDE_PUMP_V2, KAVRIN_ERROR, "slave model has no function support"},
      {&slave, CAM_TRIGER_OUT, 0, nullptr},
  };
  for (const RoleCase &c : cases) {
    SCOPED_TRACE(::testing::Message() << "role " << c.cam->arrayRole << " control " << c.id);
    EXPECT_EQ(c.cam->IsChipHasFunction(c.id), c.answer);
    if (c.error != nullptr) {
      EXPECT_STREQ(GetKAVRINLastError(), c.error);
    }
  }
  // A master with its chamber sensors probed offers them.
  master.hasHumiditySensor_base = master.hasPressureSensor_base = 1;
  EXPECT_EQ(master.IsChipHasFunction(CAM_HUMIDITY), 0u);
  EXPECT_EQ(master.IsChipHasFunction(CAM_PRESSURE), 0u);
}

// ---- The class in front of the simulated camera ----

template <class Camera, class Clock = kavtest::ManualClock>
class FupodraClassT : public kavtest::Usb3CameraTest<Camera, sim::FupodraModel, Clock> {
 protected:
  FupodraClassT() { this->pid = 0xC414; }
  // As the factory does after the construction.
  void SetUp() override {
    kavtest::Usb3CameraTest<Camera, sim::FupodraModel, Clock>::SetUp();
    this->cam->InitCameraConstructParam();
  }
  std::vector<Bytes> Blocks() const { return this->model->blocks(); }
};
// A leaf of model type `Model`, stand-alone.
template <class Leaf, int32_t Model>
class Standalone : public Leaf {
 public:
  Standalone() : Leaf(Model, 0) {}
};
// The eleven-mode mono model in array role `Role`.
template <int32_t Role>
class MonoMember : public KAVFUPMODRA {
 public:
  MonoMember() : KAVFUPMODRA(1, Role) {}
};
using ElevenMono = Standalone<KAVFUPMODRA, 1>;
using FupodraMono = FupodraClassT<ElevenMono>;
using FupodraFourMono = FupodraClassT<Standalone<KAVFUPMODRA, 0>>;
using FupodraColour = FupodraClassT<Standalone<KAVFUPCODRA, 1>>;
using FupodraFourColour = FupodraClassT<Standalone<KAVFUPCODRA, 0>>;

// The gain block each case's read mode and gain send.
struct GainCase {
  uint32_t mode;
  double gain;
  std::vector<uint16_t> words;
};
void ExpectGainBlocks(KAVBASE &cam, void *handle, sim::FupodraModel &model, const std::vector<GainCase> &cases) {
  for (const GainCase &c : cases) {
    SCOPED_TRACE(::testing::Message() << "mode " << c.mode << " gain " << c.gain);
    ASSERT_EQ(cam.SetReadMode(handle, c.mode), 0u);
    model.clear_journal();
    ASSERT_EQ(cam.SetChipGain(handle, c.gain), 0u);
    EXPECT_EQ(model.blocks(), (std::vector<Bytes>{Gains(c.words)}));
  }
}

// Catches the gain of a mode mapped with another mode's group, the mono block carrying colour
// words, and a white balance the mono model stores or sends.
TEST_F(FupodraMono, GainBlocks) {
  ExpectGainBlocks(*cam, handle, *model,
                   {{5, 150, {4000, 58, 0, 0, 0, 0, 2, 1}}, {0, 30, {1200, 8, 0, 0, 0, 0, 0, 0}},
                    {10, 339, {4000, 247, 0, 0, 0, 0, 0, 0}}});
  model->clear_journal();
  EXPECT_EQ(cam->SetChipWBRed(handle, 20), 0u);
  EXPECT_TRUE(model->journal().empty());
}

// The four-mode model: the analog word drops where the high-gain bit switches on.
TEST_F(FupodraFourMono, GainBlocks) {
  ExpectGainBlocks(*cam, handle, *model,
                   {{0, 25, {3400, 8, 0, 0, 0, 0, 0, 0}}, {0, 26, {2440, 8, 0, 0, 0, 0, 0, 1}},
                    {1, 56, {88, 8, 0, 0, 0, 0, 2, 1}}});
}

// Catches white balance applied to the eleven-mode model's single frames, or missing live.
TEST_F(FupodraColour, WhiteBalanceLiveOnly) {
  ASSERT_EQ(cam->SetChipWBRed(handle, 20), 0u);
  ASSERT_EQ(cam->SetChipWBGreen(handle, 10), 0u);
  ASSERT_EQ(cam->SetChipWBBlue(handle, 5), 0u);
  for (uint8_t mode : {0, 1}) {
    cam->streammode = mode;
    model->clear_journal();
    ASSERT_EQ(cam->SetChipGain(handle, 50), 0u);
    const std::vector<uint16_t> d = mode == 1 ? std::vector<uint16_t>{16, 8, 4} : std::vector<uint16_t>{8, 8, 8};
    EXPECT_EQ(Blocks(), (std::vector<Bytes>{Gains({2000, d[0], 0, d[1], 0, d[2], 0, 0})})) << int(mode);
  }
}

// The four-mode colour model balances single frames as well.
TEST_F(FupodraFourColour, WhiteBalanceInBothModes) {
  ASSERT_EQ(cam->SetChipWBRed(handle, 20), 0u);
  cam->streammode = 0;
  model->clear_journal();
  ASSERT_EQ(cam->SetChipGain(handle, 10), 0u);
  EXPECT_EQ(Blocks(), (std::vector<Bytes>{Gains({2800, 16, 0, 8, 0, 8, 0, 0})}));
}

// Catches a mode past the table taken or left in force, the names of the other model type,
// and the resolutions of the modes in single-frame and live mode.
TEST_F(FupodraMono, ReadModes) {
  uint32_t n = 0;
  ASSERT_EQ(cam->GetNumberOfReadModes(handle, &n), 0u);
  EXPECT_EQ(n, 11u);
  const struct {
    uint32_t mode, answer;
    const char *name;
  } names[] = {{8, 0, "2CMS MODE"}, {10, 0, "3x3 onchip BIN 12bit"}, {11, KAVRIN_ERROR, "NON-EXIST"}};
  for (const auto &c : names) {
    char name[64] = {};
    EXPECT_EQ(cam->GetReadModeName(handle, c.mode, name), c.answer);
    EXPECT_STREQ(name, c.name);
  }
  ASSERT_EQ(cam->SetReadMode(handle, 9), 0u);
  EXPECT_EQ(cam->SetReadMode(handle, 11), KAVRIN_ERROR);
  EXPECT_EQ(cam->currentReadMode, 0u);
  // Live (the leaf's stream mode) after mode 10 was set up: the binned window.
  ASSERT_EQ(cam->SetReadMode(handle, 10), 0u);
  uint32_t size[2] = {1, 1};
  ASSERT_EQ(cam->GetReadModeResolution(handle, 0, &size[0], &size[1]), 0u);
  EXPECT_EQ(std::vector<uint32_t>(size, size + 2), (std::vector<uint32_t>{4736, 3548}));
  EXPECT_EQ(cam->GetReadModeResolution(handle, 11, &size[0], &size[1]), KAVRIN_ERROR);
  EXPECT_EQ(std::vector<uint32_t>(size, size + 2), (std::vector<uint32_t>{0, 0}));
  // Single frame: modes 0 to 9 the whole image whatever was set up.
  cam->streammode = 0;
  ASSERT_EQ(cam->GetReadModeResolution(handle, 4, &size[0], &size[1]), 0u);
  EXPECT_EQ(std::vector<uint32_t>(size, size + 2), (std::vector<uint32_t>{14304, 10748}));
}

TEST_F(FupodraFourMono, ReadModes) {
  uint32_t n = 0;
  ASSERT_EQ(cam->GetNumberOfReadModes(handle, &n), 0u);
  EXPECT_EQ(n, 4u);
  ASSERT_EQ(cam->SetReadMode(handle, 3), 0u);
  EXPECT_EQ(cam->SetReadMode(handle, 4), KAVRIN_ERROR);
  EXPECT_EQ(cam->currentReadMode, 0u);
  uint32_t w = 0, h = 0;
  EXPECT_EQ(cam->GetReadModeResolution(handle, 7, &w, &h), 0u);
  EXPECT_EQ(std::vector<uint32_t>({w, h}), (std::vector<uint32_t>{14304, 10748}));
}

// Catches a row window without its +81 (+27 in read mode 10), the hard window of the wrong
// stream mode, and a crop that leaves the read-out frame.
TEST_F(FupodraMono, RowWindows) {
  const bool automatic = auto_hard_roi.load();
  struct WindowCase {
    uint8_t stream;
    uint32_t mode;
    bool automatic;
    uint32_t x, y, w, h;
    kavcommand::RowWindow a2;  // the rows sent and the first row
    uint32_t roi_x, roi_y;     // the crop in the read-out frame
  };
  // Single frames keep the blank margins around the region (92 rows below, the first 92 rows
  // blank); live frames only the blank rows on top; read mode 10 has 34 on top and 6 below.
  const WindowCase cases[] = {
      {0, 0, true, 8, 10, 64, 10, {194, 10 + 81}, 8, 92},     {0, 0, false, 8, 10, 64, 10, {10840, 81}, 8, 102},
      {1, 0, true, 8, 10, 64, 10, {102, 10 + 81}, 8, 92},     {1, 0, false, 8, 10, 64, 10, {10840, 81}, 8, 102},
      {0, 10, true, 4, 6, 32, 8, {48, 6 + 27}, 4, 34},        {1, 10, true, 4, 6, 32, 8, {48, 6 + 27}, 20, 34},
      {1, 10, false, 4, 6, 32, 8, {3588, 27}, 20, 40},
  };
  for (const WindowCase &c : cases) {
    SCOPED_TRACE(::testing::Message() << "stream " << int(c.stream) << " mode " << c.mode << " auto " << c.automatic);
    cam->streammode = c.stream;
    auto_hard_roi = c.automatic;
    ASSERT_EQ(cam->SetReadMode(handle, c.mode), 0u);
    cam->InitCameraConstructParam();
    model->clear_journal();
    ASSERT_EQ(cam->SetChipResolution(handle, c.x, c.y, c.w, c.h), 0u);
    EXPECT_EQ(Blocks(), (std::vector<Bytes>{kavtest::Window(c.a2, static_cast<uint8_t>(c.mode))}));
    EXPECT_EQ(cam->chipoutputsizey, c.a2.ysize);
    EXPECT_EQ(std::vector<uint32_t>({cam->roixstart, cam->roiystart, cam->roixsize, cam->roiysize}),
              (std::vector<uint32_t>{c.roi_x, c.roi_y, c.w, c.h}));
  }
  auto_hard_roi = automatic;
}

// Catches a binned region checked on the binned image (at 4 x 4 a full region reads four
// times the image into the buffers), a wrap of the sums, and a refusal that sends or changes
// something.
TEST_F(FupodraMono, OversizedBinnedRegionsRefused) {
  cam->streammode = 0;
  cam->InitCameraConstructParam();
  ASSERT_EQ(cam->SetChipBinMode(handle, 4, 4), 0u);
  ASSERT_EQ(cam->SetChipResolution(handle, 0, 0, 3576, 2687), 0u);
  const uint32_t rows = cam->roiysize;
  model->clear_journal();
  // Refused with nothing changed.
  const auto refused = [&](uint32_t x, uint32_t y, uint32_t w, uint32_t h) {
    return cam->SetChipResolution(handle, x, y, w, h) == KAVRIN_ERROR && cam->roiysize == rows;
  };
  EXPECT_TRUE(refused(0, 0, 14304, 10748));  // the whole image's numbers, binned
  EXPECT_TRUE(refused(0, 0, 3577, 4));
  EXPECT_TRUE(refused(0, 1, 4, 2687));
  EXPECT_TRUE(refused(0xFFFFFFFF, 0, 2, 2));          // a start that wraps
  EXPECT_TRUE(refused(0, 0x20000000, 2, 0x20000000));  // sums that wrap at 4 x 4
  EXPECT_TRUE(model->journal().empty());
  // Unbinned, the whole image is taken; one column more is not.
  ASSERT_EQ(cam->SetChipBinMode(handle, 1, 1), 0u);
  EXPECT_EQ(cam->SetChipResolution(handle, 0, 0, 14304, 10748), 0u);
  EXPECT_EQ(cam->SetChipResolution(handle, 1, 0, 14304, 10748), KAVRIN_ERROR);
}

// Catches buffers sized for the read mode of the first set-up: after mode 10 a mode-0 frame
// must still fit.
TEST_F(FupodraMono, BuffersFitEveryReadMode) {
  const uint64_t whole = uint64_t{14304} * 10840 * 4;
  for (uint32_t mode : {10u, 0u}) {
    ASSERT_EQ(cam->SetReadMode(handle, mode), 0u);
    EXPECT_GE(cam->GetChipMemoryLength(), whole) << mode;
  }
  ASSERT_EQ(cam->SetReadMode(handle, 10), 0u);
  cam->usbtype = KAVCAM::PCIE;
  EXPECT_GE(cam->GetChipMemoryLength(), whole + 0xF00000);
  cam->usbtype = KAVCAM::LIBUSB;
}

// Catches the version of another FPGA or a write to it sent, a sensor write reaching the
// camera, the on-screen display or focus frame sending anything, the anti-RBI value not
// reduced to 1/0, and a DDR fill count decoded other than as the Odra board counts.
TEST_F(FupodraMono, RawAccessAndQueries) {
  for (uint16_t i = 0; i < 4; ++i) model->set_fpga_read(200 + i, {static_cast<uint8_t>(0x41 + i)});
  uint8_t version[4] = {9, 9, 9, 9};
  ASSERT_EQ(cam->GetFPGAVersion(handle, 0, version), 0u);
  EXPECT_EQ(Bytes(version, version + 4), (Bytes{0x41, 0x42, 0x43, 0x44}));
  model->clear_journal();
  EXPECT_EQ(cam->GetFPGAVersion(handle, 1, version), KAVRIN_ERROR);
  EXPECT_EQ(Bytes(version, version + 4), (Bytes{0, 0, 0, 0}));
  EXPECT_EQ(cam->SetWriteFPGA(handle, 1, 58, 7), KAVRIN_ERROR);
  EXPECT_EQ(cam->SetWriteCMOS(handle, 0, 0x3400, 1), KAVRIN_ERROR);
  EXPECT_EQ(cam->EnableImageOSD(handle, 1), 0u);
  EXPECT_EQ(cam->imageOsdOn, 1u);
  cam->camxbin = cam->camybin = 2;
  EXPECT_EQ(cam->SetFocusSetting(handle, 100, 200), 0u);
  EXPECT_EQ((std::vector<uint32_t>{cam->camx, cam->camy, cam->camxbin, cam->camybin}),
            (std::vector<uint32_t>{728, 512, 1, 1}));
  EXPECT_TRUE(model->journal().empty());

  EXPECT_EQ(cam->SetWriteFPGA(handle, 0, 58, 7), 0u);
  EXPECT_EQ(model->writes(), (std::vector<sim::RegWrite>{sim::Fpga(58, 7)}));
  model->clear_journal();
  for (uint32_t on : {5u, 0u}) EXPECT_EQ(cam->SetEnableLiveModeAntiRBI(handle, on), 0u);
  EXPECT_EQ(Blocks(), (std::vector<Bytes>{B({0xAB, 1}), B({0xAB, 0})}));

  EXPECT_EQ(cam->GetDDR(handle), 1u);
  // A frame exposed into the memory of the single-frame work mode.
  cam->LowLevelA0(handle, 1, 0, 0, 0);
  ASSERT_EQ(cam->SetChipResolution(handle, 0, 0, 64, 10), 0u);
  ASSERT_EQ(cam->SetChipExposeTime(handle, 1000), 0u);
  cam->LowLevelA6(handle, 0);
  clock->advance_ms(10);
  ASSERT_GT(model->count(), 0u);
  model->clear_journal();
  cam->streammode = 0;
  EXPECT_EQ(cam->GetDDRBufferValue(handle), 0.0);
  EXPECT_TRUE(model->journal().empty());
  cam->streammode = 1;
  EXPECT_EQ(cam->GetDDRBufferValue(handle), static_cast<double>(model->count()));
}

// Catches a set-up that leaves a step out or sends them out of order, the single-frame work
// mode without its second 200 ms, and an array member without FPGA register 36.
TEST_F(FupodraMono, SetUpJournal) {
  struct SetUpCase {
    uint8_t stream;
    uint32_t mode;
    uint8_t eeprom;
    uint64_t pause_us;
    bool member;
  };
  const SetUpCase cases[] = {{0, 10, 0, 400000, false}, {1, 10, 0, 200000, false}, {0, 8, 4, 400000, true},
                             {1, 0, 2, 200000, true}};
  for (const SetUpCase &c : cases) {
    SCOPED_TRACE(::testing::Message() << "stream " << int(c.stream) << " mode " << c.mode);
    cydev[0].eeprom_mode = c.eeprom;
    cam->streammode = c.stream;
    ASSERT_EQ(cam->SetReadMode(handle, c.mode), 0u);
    model->clear_journal();
    ASSERT_EQ(cam->InitChipRegs(handle), 0u);
    const uint8_t code = c.mode == 10 ? 4 : c.mode == 8 ? 3 : 0;
    const std::vector<Bytes> blocks = Blocks();
    ASSERT_EQ(blocks.size(), 5u);
    EXPECT_EQ(blocks[0], B({0xA0, uint8_t(c.stream == 0 ? 1 : 0), 0, 0, 0, 0, code}));
    EXPECT_EQ(blocks[1][0], 0xA4);
    EXPECT_EQ(blocks[2], B({0xA8, 0x0F, 0xF0}));
    EXPECT_EQ(blocks[3], B({0xA5, 50}));
    EXPECT_EQ(blocks[4], B({0xA9, 0xFF}));
    // The work mode's settle on the manual clock: from the work mode to the gain block.
    const std::vector<sim::Usb3Request> j = model->journal();
    uint64_t a0 = 0, a4 = 0;
    for (const sim::Usb3Request &r : j) {
      if (r.data.size() >= 16 && r.data[0] == 0xA0) a0 = r.at_us;
      if (r.data.size() >= 32 && r.data[0] == 0xA4 && a4 == 0) a4 = r.at_us;
    }
    EXPECT_EQ(a4 - a0, c.pause_us);
    std::vector<sim::RegWrite> fpga;
    for (const sim::RegWrite &w : model->writes())
      if (w.space == sim::Space::Fpga) fpga.push_back(w);
    std::vector<sim::RegWrite> want{sim::Fpga(39, 5)};
    if (c.member) want.push_back(sim::Fpga(36, 1));
    EXPECT_EQ(fpga, want);
    EXPECT_EQ(cam->cambits, c.stream == 0 ? 16u : 8u);
    EXPECT_EQ(cam->specialdropbychip, c.stream == 0 ? 0 : 1);
  }
  cydev[0].eeprom_mode = 0;
}

// ---- The exposure start and the low-dark-current thread on the step clock ----

using kavtest::TimedWrite;

class FupodraDark : public FupodraClassT<ElevenMono, kavtest::StepClock> {
 protected:
  void Start(double us) {
    cam->SetChipExposeTime(handle, us);
    model->clear_journal();
    EXPECT_EQ(cam->BeginSingleExposure(handle), 0u);
    ASSERT_TRUE(kavtest::WaitExposureThreadIdle(0));
  }
};

// Catches writes for exposures of 10 s or less, the switch not 3 s after the start, the
// restore not 5 s before the nominal end, and a cancel that returns before the restore.
TEST_F(FupodraDark, LongAndShortExposuresAndTheCancel) {
  const sim::RegWrite enter_s = sim::Sensor(0x81, 414, 4), enter_f = sim::Fpga(49, 0);
  const sim::RegWrite restore_f = sim::Fpga(49, 1), restore_s = sim::Sensor(0x81, 414, 0);
  kavtest::ExpectDarkRuns(
      *cam, handle, *model, *clock, 414,
      {{9000000, {}, false, {}},
       {10000000, {}, false, {}},
       {11000000, {3000, 9000}, false, {{3000, enter_s}, {3000, enter_f}, {9000, restore_f}, {9000, restore_s}}},
       {60000000, {3000, 20000}, true, {{3000, enter_s}, {3000, enter_f}, {20000, restore_f}, {20000, restore_s}}}},
      58000);
}

// Catches the slave's pulse missing or sent by the master, and a USB camera under external
// trigger that sends the start instead of clearing the memory.
TEST_F(FupodraDark, ArraySlavePulseAndTheExternalTrigger) {
  cam->arraycamsync = 1;
  struct StartCase {
    uint8_t eeprom;
    std::vector<sim::RegWrite> want;
  };
  const StartCase cases[] = {{2, {}}, {0, {}}, {4, {sim::Fpga(35, 0), sim::Fpga(35, 1), sim::Fpga(35, 0)}}};
  for (const StartCase &c : cases) {
    SCOPED_TRACE(int(c.eeprom));
    cydev[0].eeprom_mode = c.eeprom;
    Start(1000);
    EXPECT_EQ(Blocks(), (std::vector<Bytes>{B({0xA6})}));
    EXPECT_EQ(model->writes(), c.want);
  }
  cam->ExternalTriggerMode = 1;
  Start(1000);
  EXPECT_TRUE(Blocks().empty());
  std::vector<sim::RegWrite> ddr;
  for (const sim::RegWrite &w : model->writes())
    if (w.space == sim::Space::Fpga && w.reg == 63) ddr.push_back(w);
  EXPECT_EQ(ddr, (std::vector<sim::RegWrite>{sim::Fpga(63, 0), sim::Fpga(63, 1), sim::Fpga(63, 0)}));
  cydev[0].eeprom_mode = 0;
}

// ---- Single frames through the C API ----

class FupodraApi : public kavtest::CommandScanTest {
 protected:
  // Found by the scan with the record's colour byte, opened in single-frame mode.
  void OpenFupodra(uint8_t colour) {
    Plug(0xC414, fup);
    model->reply(0xCA, Record(colour), 8);
    sim::bus().set_timeout_scale(0.001);
    Open(0);
  }
  KAVFUPODRABASE &Cam() { return dynamic_cast<KAVFUPODRABASE &>(cam()); }
  // On the test's clock.
  std::shared_ptr<sim::FupodraModel> fup = [] {
    auto made = std::make_shared<sim::FupodraModel>();
    made->set_clock([] { return kavtime::steady_us(); });
    return made;
  }();
};

// Catches the card's receive and memory count of the camera on USB taking its libusb handle
// for the card's handle (reading memory that is no card handle, locking a mutex in it).
TEST_F(FupodraApi, TheCardReceiveAndMemoryCountRefuseTheCameraOnUsb) {
  ASSERT_NO_FATAL_FAILURE(OpenFupodra(0));
  kavtest::ExpectCardCallsRefused(handle);
}

// Catches a frame cut at the wrong row or column, delivered in the camera's byte order, the
// idle register not released after it, and a 2 x 2 crop binned wrongly or cut from other
// rows than the unbinned request's (the image's rows start below the 92 blank rows, and the
// camera's window starts 81 rows below the output row it names).
TEST_F(FupodraApi, SingleFramesFromTheMemory) {
  ASSERT_NO_FATAL_FAILURE(OpenFupodra(0));
  EXPECT_EQ(id.rfind("KAVFUPM-", 0), 0u) << id;
  ASSERT_EQ(SetKAVRINParam(handle, CONTROL_EXPOSURE, 1000), 0u);
  // The image's row 10 (the output's row 102) as a row of the frame the camera sends.
  const auto row_of_image_row_10 = [&] {
    const sim::NivcModel::State st = fup->state();
    EXPECT_GE(st.start, 81u);
    return 92 + 10 - (st.start - 81u);
  };
  ASSERT_EQ(SetKAVRINResolution(handle, 8, 10, 64, 10), 0u);
  Image img;
  ASSERT_EQ(Single(img, 64 * 10 * 2), 0u);
  EXPECT_EQ(img, kavtest::Expected({8, row_of_image_row_10(), 64, 10}, 1, 16));
  EXPECT_EQ(fup->fpga(35), 0);
  // 2 x 2: a region of 32 x 5 binned pixels, the same 64 x 10 sensor pixels binned in software.
  ASSERT_EQ(SetKAVRINBinMode(handle, 2, 2), 0u);
  ASSERT_EQ(SetKAVRINResolution(handle, 4, 5, 32, 5), 0u);
  ASSERT_EQ(Single(img, 32 * 5 * 2), 0u);
  EXPECT_EQ(img, kavtest::Expected({8, row_of_image_row_10(), 64, 10}, 2, 16));
}

// Catches the GPS header not taken from byte 4 or swapped, and not put back over the image.
TEST_F(FupodraApi, GpsHeaderRaw) {
  ASSERT_NO_FATAL_FAILURE(OpenFupodra(0));
  ASSERT_EQ(SetKAVRINResolution(handle, 8, 10, 64, 10), 0u);
  ASSERT_EQ(SetKAVRINParam(handle, CONTROL_EXPOSURE, 1000), 0u);
  Cam().gpson = 1;
  fup->set_frame_number(0x01020304);
  Bytes header(44);
  for (size_t i = 0; i < header.size(); ++i) header[i] = static_cast<uint8_t>(0x80 + i * 3);
  Cam().WriteMorskFPGA(handle, 56, 1);
  fup->set_gps_header(header);
  Image img;
  ASSERT_EQ(Single(img, 64 * 10 * 2), 0u);
  EXPECT_EQ(Bytes(img.bytes.begin(), img.bytes.begin() + 44), header);
  Image want = kavtest::Expected({Cam().roixstart, Cam().roiystart, 64, 10}, 1, 16);
  EXPECT_EQ(Bytes(img.bytes.begin() + 44, img.bytes.end()), Bytes(want.bytes.begin() + 44, want.bytes.end()));
}

// Catches a read-out that never filled, or whose exposure was cancelled, delivered as a frame.
TEST_F(FupodraApi, FailedReadOutsAreErrors) {
  ASSERT_NO_FATAL_FAILURE(OpenFupodra(1));
  EXPECT_EQ(id.rfind("KAVFUPC-", 0), 0u) << id;
  ASSERT_NO_FATAL_FAILURE(kavtest::ExpectUnfilledAndCancelledReadsFail(*fup, handle));
}

// Catches the cooler, trigger and burst setters of the C API not reaching the family's
// sequences: a repeated target sent again, the trigger value or burst switch not written.
TEST_F(FupodraApi, CoolerTriggerAndBurstThroughTheApi) {
  ASSERT_NO_FATAL_FAILURE(OpenFupodra(0));
  fup->clear_journal();
  for (int i = 0; i < 2; ++i) ASSERT_EQ(SetKAVRINParam(handle, CONTROL_COOLER, -10), 0u);
  std::vector<Bytes> targets;
  for (const sim::Usb3Request &r : fup->journal())
    if (r.setup.request == 0xF3) targets.push_back(r.data);
  EXPECT_EQ(targets, (std::vector<Bytes>{{1, 0, 107}}));
  ASSERT_EQ(SetKAVRINTrigerFunction(handle, true), 0u);
  EXPECT_EQ(fup->fpga(58), 12);
  EXPECT_EQ(fup->fpga(35), 1);
  ASSERT_EQ(EnableKAVRINBurstMode(handle, true), 0u);
  EXPECT_EQ(fup->fpga(57), 1);
  EXPECT_EQ(Cam().burstmode, 1);
}

// ---- Single frames out of the simulated card ----

class FupodraPcie : public kavtest::CardCameraTest<KAVFUPODRABASE> {
 protected:
  FupodraPcie() : CardCameraTest(6, 3, 65536) {}
  void SetUp() override {
    Place(std::make_shared<Standalone<KAVFUPMODRA, 1>>(), "KAVFUPMODRA-1", [](KAVFUPODRABASE &c) {
      c.streammode = 0;
      c.InitCameraConstructParam();
    });
    ASSERT_EQ(cam->SetChipResolution(&pcie, 8, 10, 64, 10), 0u);
  }
  Bytes Frame() const { return sim::Usb3FrameBytes(cam->chipoutputsizex, cam->chipoutputsizey, 16); }
};

// Catches a frame read from the card in the wrong order or cut, and the slot's frame length
// not laid out at the exposure start.
TEST_F(FupodraPcie, SingleFrame) {
  const Bytes frame = Frame();
  Serve(frame);
  Image img;
  ASSERT_EQ(Single(img, 64 * 10 * 2), 0u);
  EXPECT_EQ(img, kavtest::Expected({8, 92, 64, 10}, 1, 16));
  EXPECT_EQ(cydev[3].live.frameLen, static_cast<int32_t>(frame.size()));
}

// Catches a cancelled read or a memory that never fills answered with a frame.
TEST_F(FupodraPcie, CancelledOrUnfilledReadsAreErrors) { ExpectCancelledAndUnfilledReadsFail(Frame(), 64 * 10 * 2); }

// Catches an empty region taken as the card camera's region.
TEST_F(FupodraPcie, AnEmptyRegionIsRefusedAndTheRegionKept) { kavtest::ExpectEmptyRegionsRefused(&pcie); }

// ---- Trigger, burst, GPS, timing and sensors ----

using Writes = std::vector<sim::RegWrite>;
using sim::Fpga;

// The FPGA writes (both register sets) since the journal was cleared.
Writes FpgaWrites(const sim::FupodraModel &model) {
  Writes out;
  for (const sim::RegWrite &w : model.writes())
    if (w.space == sim::Space::Fpga || w.space == sim::Space::Fpga2) out.push_back(w);
  return out;
}

// The trigger's switch-on after its value and AB: the window, the filter count of `count`
// (most significant byte first), the strobes.
Writes TriggerSetUp(uint32_t count) {
  Writes w{Fpga(39, 2), Fpga(142, 1), Fpga(50, 1), Fpga(51, 0), Fpga(52, 3), Fpga(57, 1), Fpga(144, 0)};
  for (int i = 0; i < 4; ++i) w.push_back(Fpga(static_cast<uint16_t>(145 + i), (count >> (24 - 8 * i)) & 0xFF));
  for (uint16_t v : {0, 1, 0, 1}) w.push_back(Fpga(35, v));
  return w;
}

// Catches the SMA bit written with the trigger value instead of after its pause, the filter
// value, a missing strobe pause, and the off sequence (the burst switch only live).
TEST_F(FupodraMono, TriggerSwitch) {
  struct OnCase {
    uint32_t interface_index;
    bool filter;
    uint8_t first, last;
    uint64_t ms;
  };
  const OnCase cases[] = {{1, true, 13, 29, 1700}, {0, false, 12, 12, 1400}};
  for (const OnCase &c : cases) {
    SCOPED_TRACE(c.interface_index);
    ASSERT_EQ(cam->SetTrigerInterface(handle, c.interface_index), 0u);
    ASSERT_EQ(cam->SetTrigerFilterOnOff(handle, c.filter), 0u);
    model->clear_journal();
    const uint64_t t0 = kavtime::steady_ms();
    ASSERT_EQ(cam->SetTrigerFunction(handle, true), 0u);
    EXPECT_EQ(kavtime::steady_ms() - t0, c.ms);
    Writes want{Fpga(58, c.first)};
    const Writes setup = TriggerSetUp(25000);
    want.insert(want.end(), setup.begin(), setup.end());
    if (c.last != c.first) want.push_back(Fpga(58, c.last));
    EXPECT_EQ(FpgaWrites(*model), want);
    EXPECT_EQ(Blocks(), (std::vector<Bytes>{B({0xAB, 1})}));
    EXPECT_EQ(cam->trigerValue, c.last);
    EXPECT_EQ(cam->ExternalTriggerMode, 1);
  }
  // The output on the GPIO trigger's value without the filter: 12 | 4 leaves 12.
  model->clear_journal();
  ASSERT_EQ(cam->EnableTrigerOut(handle), 0u);
  EXPECT_EQ(FpgaWrites(*model), (Writes{Fpga(58, 12), Fpga(39, 2), Fpga(142, 1)}));
  for (uint8_t live : {0, 1}) {
    cam->streammode = live;
    model->clear_journal();
    ASSERT_EQ(cam->SetTrigerFunction(handle, false), 0u);
    Writes want{Fpga(45, 0), Fpga(46, 0), Fpga(39, 5), Fpga(50, 1), Fpga(51, 0), Fpga(52, 3)};
    if (live) want.push_back(Fpga(57, 0));
    want.insert(want.end(), {Fpga(58, 0), Fpga(35, 0)});
    EXPECT_EQ(FpgaWrites(*model), want) << int(live);
    EXPECT_EQ(cam->ExternalTriggerMode, 0);
  }
  // The output alone: its bit, its status page, and on SMA the SMA bit 300 ms later.
  for (uint32_t sma : {0u, 1u}) {
    ASSERT_EQ(cam->SetTrigerFunction(handle, false), 0u);
    ASSERT_EQ(cam->SetTrigerInterface(handle, sma), 0u);
    model->clear_journal();
    const uint64_t t0 = kavtime::steady_ms();
    ASSERT_EQ(cam->EnableTrigerOut(handle), 0u);
    EXPECT_EQ(kavtime::steady_ms() - t0, sma ? 300u : 0u);
    Writes want{Fpga(58, 4), Fpga(39, 2), Fpga(142, 1)};
    if (sma) want.push_back(Fpga(58, 0x14));
    EXPECT_EQ(FpgaWrites(*model), want) << sma;
    EXPECT_EQ(Blocks(), (std::vector<Bytes>{B({0xAB, 1})}));
    EXPECT_NE(model->position(0xD5, 53), sim::Usb3CameraModel::npos);
  }
}

// Catches the filter count not clamped, computed in a type that wraps, or sent in another
// byte order, and the names and mode refusal of the trigger tables.
TEST_F(FupodraMono, TriggerFilterAndNames) {
  const struct {
    uint32_t time, stored;
    std::vector<uint8_t> bytes;
  } cases[] = {{0, 1, {0, 0, 0x61, 0xA8}}, {100000, 100000, {0x95, 0x02, 0xF9, 0x00}}, {200000, 100000, {0x95, 0x02, 0xF9, 0x00}}};
  for (const auto &c : cases) {
    model->clear_journal();
    ASSERT_EQ(cam->SetTrigerFilterTime(handle, c.time), 0u);
    EXPECT_EQ(cam->trigerFilterTime, c.stored);
    EXPECT_EQ(FpgaWrites(*model), (Writes{Fpga(144, 0), Fpga(145, c.bytes[0]), Fpga(146, c.bytes[1]),
                                          Fpga(147, c.bytes[2]), Fpga(148, c.bytes[3])}))
        << c.time;
  }
  model->clear_journal();
  const uint64_t t0 = kavtime::steady_ms();
  ASSERT_EQ(cam->SendSoftTriger2Cam(handle), 0u);
  EXPECT_EQ(kavtime::steady_ms() - t0, 200u);
  ASSERT_EQ(cam->EnableTrigerOutA(handle), 0u);
  EXPECT_EQ(FpgaWrites(*model), (Writes{Fpga(35, 0), Fpga(35, 1), Fpga(58, 0), Fpga(45, 0), Fpga(46, 0),
                                        Fpga(39, 2), Fpga(142, 1)}));
  uint32_t n = 0;
  char name[64] = {};
  ASSERT_EQ(cam->GetTrigerInterfaceNumber(handle, &n), 0u);
  EXPECT_EQ(n, 2u);
  ASSERT_EQ(cam->GetTrigerInterfaceName(handle, 1, name), 0u);
  EXPECT_STREQ(name, "SMA Mode");
  ASSERT_EQ(cam->GetTrigerModeNumber(handle, &n), 0u);
  EXPECT_EQ(n, 1u);
  EXPECT_EQ(cam->GetTrigerModeName(handle, 1, name), KAVRIN_ERROR);
  EXPECT_STREQ(name, "NON-EXIST");
  EXPECT_STREQ(GetKAVRINLastError(), "Invalid index,this trigger mode is not exist.");
  EXPECT_EQ(cam->SetTrigerInterface(handle, 2), KAVRIN_ERROR);
}

// Catches burst registers or frame numbers cut at the wrong bits, the memory clear of the
// switch-on over USB, and the frame counter reset answered as done.
TEST_F(FupodraMono, BurstOverUsb) {
  ASSERT_EQ(cam->BurstModeStart(handle, 5), 0u);
  ASSERT_EQ(cam->BurstModeEnd(handle, 0x1234), 0u);
  ASSERT_EQ(cam->SetBurstModePatchNumber(handle, 0x01020304), 0u);
  ASSERT_EQ(cam->EnableBurstCountFun(handle, true), 0u);
  EXPECT_EQ(FpgaWrites(*model), (Writes{Fpga(50, 5), Fpga(51, 0x12), Fpga(52, 0x34), Fpga(41, 1), Fpga(42, 2),
                                        Fpga(43, 3), Fpga(44, 4), Fpga(56, 1)}));
  EXPECT_EQ((std::vector<uint32_t>{cam->burststart, cam->burstend}), (std::vector<uint32_t>{5, 0x1234}));
  model->clear_journal();
  const uint64_t t0 = kavtime::steady_ms();
  ASSERT_EQ(cam->EnableBurstMode(handle, true), 0u);
  EXPECT_EQ(kavtime::steady_ms() - t0, 700u);
  EXPECT_EQ(FpgaWrites(*model), (Writes{Fpga(57, 1), Fpga(35, 0), Fpga(1, 0), Fpga(1, 1), Fpga(63, 1), Fpga(63, 0),
                                        Fpga(1, 0), Fpga(1, 1), Fpga(63, 1), Fpga(63, 0)}));
  EXPECT_EQ((std::vector<int>{cam->burstmode, cam->specialdropbychip, cam->badframenum}),
            (std::vector<int>{1, 0, 0}));
  model->clear_journal();
  ASSERT_EQ(cam->EnableBurstMode(handle, false), 0u);
  EXPECT_EQ(FpgaWrites(*model), (Writes{Fpga(57, 0)}));
  EXPECT_EQ((std::vector<int>{cam->burstmode, cam->specialdropbychip, cam->badframenum}),
            (std::vector<int>{0, 1, 1}));
  EXPECT_EQ(cam->ResetFrameCounter(handle), KAVRIN_ERROR);
  EXPECT_STREQ(GetKAVRINLastError(), "ResetFrameCounter not implemented");
}

// Catches an array member writing the stand-alone's source and idle, a mode other than 1
// switching GPS on, the master set on the wrong FPGA or without its patch number, and the
// slave parameters in another byte order or with the caller's exposure.
TEST_F(FupodraMono, GpsByArrayRole) {
  struct GpsCase {
    uint8_t eeprom, mode;
    Writes want;
  };
  const GpsCase cases[] = {{0, 1, {Fpga(142, 1), Fpga(56, 1), Fpga(39, 1), Fpga(35, 1)}},
                           {0, 2, {Fpga(142, 0), Fpga(56, 0), Fpga(39, 5), Fpga(35, 1)}},
                           {2, 1, {Fpga(142, 1), Fpga(56, 1)}},
                           {4, 0, {Fpga(142, 0), Fpga(56, 0)}}};
  for (const GpsCase &c : cases) {
    cydev[0].eeprom_mode = c.eeprom;
    model->clear_journal();
    ASSERT_EQ(cam->SetGPSOn(handle, c.mode), 0u);
    EXPECT_EQ(FpgaWrites(*model), c.want) << int(c.eeprom) << " " << int(c.mode);
    EXPECT_EQ(cam->gpson, c.mode == 1 ? 1 : 0);
  }
  cydev[0].eeprom_mode = 0;
  model->clear_journal();
  ASSERT_EQ(cam->SetGPSMasterSlave(handle, 1), 0u);
  EXPECT_EQ(FpgaWrites(*model),
            (Writes{sim::Fpga2(158, 1), sim::Fpga2(18, 0), sim::Fpga2(58, 0xFF), sim::Fpga2(1, 1), Fpga(39, 2),
                    Fpga(58, 8), Fpga(142, 1), Fpga(50, 1), Fpga(51, 0), Fpga(52, 3), Fpga(57, 1), Fpga(41, 0),
                    Fpga(42, 0), Fpga(43, 0x0C), Fpga(44, 0x80)}));
  EXPECT_EQ(cam->gpsslavemode, 1);
  for (uint8_t live : {0, 1}) {
    cam->streammode = live;
    model->clear_journal();
    ASSERT_EQ(cam->SetGPSMasterSlave(handle, 0), 0u);
    // The sensor write of live mode is refused by the family: nothing but the FPGA's.
    EXPECT_EQ(model->writes(), (Writes{Fpga(39, 0), Fpga(142, 0), Fpga(57, live ? 0 : 1)})) << int(live);
    EXPECT_EQ(cam->gpsslavemode, 0);
  }
  model->clear_journal();
  ASSERT_EQ(cam->SetGPSSlaveModeParameter(handle, 0x01020304, 0xAA050607, 9, 9, 777), 0u);
  EXPECT_EQ(FpgaWrites(*model),
            (Writes{sim::Fpga2(14, 0), sim::Fpga2(15, 1), sim::Fpga2(16, 0x86), sim::Fpga2(17, 0xA0),
                    sim::Fpga2(19, 1), sim::Fpga2(20, 2), sim::Fpga2(21, 3), sim::Fpga2(22, 4), sim::Fpga2(23, 5),
                    sim::Fpga2(24, 6), sim::Fpga2(25, 7)}));
}

// Catches the timing words read from the wrong bytes, the row past the image answered, the
// offset not from the region's row and binning, the FPGA temperature's bytes swapped or a
// failed read of them answered as a temperature, and a chamber reading without its sensor.
TEST_F(FupodraMono, TimingTemperatureAndChamber) {
  // Six big-endian words (the second the line period 1000) and the flag at byte 32.
  Bytes timing{1, 2, 3, 4, 0, 0, 0x03, 0xE8};
  for (uint8_t b = 9; b <= 24; ++b) timing.push_back(b);
  timing.resize(64);
  timing[32] = 0x5A;
  model->reply(0xD5, timing, 14);
  uint32_t w[6] = {};
  uint8_t flag = 0;
  ASSERT_EQ(cam->GetPreciseExposureInfo(handle, &w[0], &w[1], &w[2], &w[3], &w[4], &w[5], &flag), 0u);
  EXPECT_EQ((std::vector<uint32_t>(w, w + 6)),
            (std::vector<uint32_t>{0x01020304, 1000, 0x090A0B0C, 0x0D0E0F10, 0x11121314, 0x15161718}));
  EXPECT_EQ(flag, 0x5A);
  ASSERT_EQ(cam->SetChipBinMode(handle, 2, 2), 0u);
  ASSERT_EQ(cam->SetChipResolution(handle, 0, 10, 64, 64), 0u);
  double offset = -1;
  ASSERT_EQ(cam->GetRollingShutterEndOffset(handle, 2, &offset), 0u);
  EXPECT_DOUBLE_EQ(offset, 1000.0 * (((24 + 101) >> 1) + 1) / 1000 * 2 + 45.5);
  offset = -1;
  model->clear_journal();
  EXPECT_EQ(cam->GetRollingShutterEndOffset(handle, cam->ccdimageh - 10, &offset), KAVRIN_ERROR);
  EXPECT_EQ(offset, -1);
  EXPECT_TRUE(model->journal().empty());
  model->answer({0xC0, 0xD5, -1, 14}, sim::Answer::fail(LIBUSB_ERROR_PIPE));
  EXPECT_NE(cam->GetRollingShutterEndOffset(handle, 2, &offset), 0u);
  EXPECT_EQ(offset, -1);

  double temp = 1;
  ASSERT_EQ(cam->GetFPGATemp(handle, &temp), 0u);
  EXPECT_DOUBLE_EQ(temp, -265);
  model->set_fpga_read(208, {0x10});
  model->set_fpga_read(209, {0x02});
  ASSERT_EQ(cam->GetFPGATemp(handle, &temp), 0u);
  EXPECT_DOUBLE_EQ(temp, 0x210 * 693.0 / 1024 - 265);
  // Either byte unread: no temperature, the caller's value kept.
  for (uint16_t reg : {208, 209}) {
    model->answer({0xC0, 0xBC, -1, reg}, sim::Answer::fail(LIBUSB_ERROR_PIPE));
    double unread = 7;
    EXPECT_EQ(cam->GetFPGATemp(handle, &unread), KAVRIN_ERROR) << reg;
    EXPECT_EQ(unread, 7) << reg;
  }

  double value = 1;
  {
    kavtest::LogCapture log;
    EXPECT_EQ(cam->GetChipHumidity(handle, &value), KAVRIN_ERROR);
    EXPECT_EQ(value, 0.0);
    EXPECT_EQ(cam->GetChipPressure(handle, &value), KAVRIN_ERROR);
    EXPECT_TRUE(log.contains("KAVRIN|KAVFUPODRABASE.CPP|GetChipHumidity|no sensor"));
    EXPECT_TRUE(log.contains("KAVRIN|KAVFUPODRABASE.CPP|GetChipPressure|no sensor"));
  }
  model->set_chamber(true, true);
  ASSERT_EQ(cam->InitChipRegs(handle), 0u);
  ASSERT_EQ(cam->GetChipHumidity(handle, &value), 0u);
  EXPECT_DOUBLE_EQ(value, 0x1200 / 100.0);
  ASSERT_EQ(cam->GetChipPressure(handle, &value), 0u);
  EXPECT_DOUBLE_EQ(value, 0x3400 / 10.0);
  model->clear_journal();
  EXPECT_EQ(cam->SetChamberCyclePump(handle, 3), 0u);
  EXPECT_EQ(Blocks(), (std::vector<Bytes>{B({0xAE, 3})}));
}

// ---- The cooler ----

// The bytes of the OUT requests `request` since the journal was cleared.
std::vector<Bytes> Sent(const sim::FupodraModel &model, uint8_t request) {
  std::vector<Bytes> out;
  for (const sim::Usb3Request &r : model.journal())
    if (r.setup.request == request && !r.setup.is_in()) out.push_back(r.data);
  return out;
}
// A command block's text: its bytes up to the first zero.
std::string Text(const Bytes &b) { return std::string(b.begin(), std::find(b.begin(), b.end(), uint8_t{0})); }

// Catches the status decoded with the wrong sign or bytes, the regulation target bytes, the
// power not halved or clamped, and a target that failed to go out stored so that asking again
// sends nothing.
TEST_F(FupodraMono, StandAloneCooler) {
  model->reply(0xF2, {1, 0, 105, 64});
  EXPECT_DOUBLE_EQ(cam->GetChipCoolTemp(handle), -10.5);
  EXPECT_DOUBLE_EQ(cam->currentPWM, 64);
  model->clear_journal();
  ASSERT_EQ(cam->AutoTempControl(handle, -10), 0u);
  ASSERT_EQ(cam->AutoTempControl(handle, -10), 0u);  // the target in force: nothing sent
  ASSERT_EQ(cam->AutoTempControl(handle, 20), 0u);
  EXPECT_EQ(Sent(*model, 0xF4), (std::vector<Bytes>{{1, 0}, {1, 0}}));
  EXPECT_EQ(Sent(*model, 0xF3), (std::vector<Bytes>{{1, 0, 107}, {0, 0, 193}}));
  model->clear_journal();
  ASSERT_EQ(cam->SetChipCoolPWM(handle, 300), 0u);
  ASSERT_EQ(cam->SetChipCoolPWM(handle, -5), 0u);
  EXPECT_EQ(Sent(*model, 0xF4), (std::vector<Bytes>{{0, 127}, {0, 0}}));
  EXPECT_EQ(cam->flagtempauto, 0);

  model->clear_journal();
  model->answer({0x40, 0xF3, -1, -1}, sim::Answer::fail(LIBUSB_ERROR_PIPE));
  EXPECT_NE(cam->AutoTempControl(handle, -15), 0u);
  EXPECT_EQ(cam->AutoTempControl(handle, -15), 0u);  // sent again, and taken this time
  EXPECT_EQ(Sent(*model, 0xF3).size(), 2u);
  EXPECT_EQ(cam->targetTEMP, -15);
  model->clear_journal();
  for (double bad : {std::nan(""), HUGE_VAL}) EXPECT_EQ(cam->AutoTempControl(handle, bad), KAVRIN_ERROR);
  EXPECT_TRUE(model->journal().empty());
}

using FupodraMaster = FupodraClassT<MonoMember<1>>;
using FupodraSlave = FupodraClassT<MonoMember<2>>;

// Catches texts other than the controller's, blocks of another length, the -39 limit (and
// a refused or failed target kept so that asking again sends nothing), non-finite values
// turned into texts, and the regulation flag or target touched by the power command.
TEST_F(FupodraMaster, CommandTexts) {
  ASSERT_EQ(cam->SetChipCoolPWM(handle, 255), 0u);
  ASSERT_EQ(cam->AutoTempControl(handle, -20), 0u);
  std::vector<Bytes> sent = Sent(*model, 0xC1);
  ASSERT_EQ(sent.size(), 2u);
  for (const Bytes &b : sent) EXPECT_EQ(b.size(), 128u);
  EXPECT_EQ(Text(sent[0]), "{\"cmd_id\":823,\"clp\":100}");
  EXPECT_EQ(Text(sent[1]), "{\"cmd_id\":804,\"t\":-20.0000,\"p\":0.3300,\"i\":0.0000,\"d\":1}");
  EXPECT_EQ(cam->flagtempauto, 1);
  EXPECT_EQ(cam->targetTEMP, -20);

  model->clear_journal();
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(cam->AutoTempControl(handle, -40), KAVRIN_ERROR);
    EXPECT_STREQ(GetKAVRINLastError(), "ttemp param value too low,lowest -39");
  }
  EXPECT_EQ(cam->targetTEMP, -20);
  for (double bad : {std::nan(""), HUGE_VAL}) {
    EXPECT_EQ(cam->AutoTempControl(handle, bad), KAVRIN_ERROR);
    EXPECT_EQ(cam->SetChipCoolPWM(handle, bad), KAVRIN_ERROR);
  }
  // Beyond what the controller's number fields hold (over USB every target within that range
  // has a text that fits the 128 bytes; the card's 64 are another matter).
  EXPECT_EQ(cam->AutoTempControl(handle, 1e300), KAVRIN_ERROR);
  EXPECT_STREQ(GetKAVRINLastError(), "the target temperature is out of range");
  EXPECT_TRUE(model->journal().empty());

  model->answer({0x40, 0xC1, -1, -1}, sim::Answer::fail(LIBUSB_ERROR_PIPE));
  EXPECT_NE(cam->AutoTempControl(handle, -25), 0u);
  EXPECT_EQ(cam->AutoTempControl(handle, -25), 0u);  // sent again, and taken this time
  EXPECT_EQ(Sent(*model, 0xC1).size(), 2u);
}

// Catches the query sent in other than 16 bytes, a reply decoded wrongly, a broken reply
// changing the values or without its line (the format line up to 10 characters, the error
// line from 11 on), a reply of 128 bytes without a zero read past its end, and a failed read
// not answering 4294967295.0.
TEST_F(FupodraMaster, TemperatureReplies) {
  const auto reply = [&](const std::string &text) {
    Bytes b(text.begin(), text.end());
    b.resize(128, 0);
    model->reply(0xC3, b);
  };
  reply("{\"idx\":1,\"temp\":-15250,\"c_r\":40}");
  EXPECT_DOUBLE_EQ(cam->GetChipCoolTemp(handle), -15.25);
  EXPECT_DOUBLE_EQ(cam->currentPWM, 102);
  const std::vector<Bytes> sent = Sent(*model, 0xC1);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].size(), 16u);
  EXPECT_EQ(Text(sent[0]), "{\"cmd_id\":104}");
  // Texts of the wrong shape get the format line; from 11 characters on a "{...}" text is
  // parsed (and these, lacking the values, get the error line).
  const struct {
    std::string text;
    bool shape;
  } broken[] = {
      {"{\"idx\":1,\"temp\":-5000,\"c_r\":40", true},
      {"{\"idx\":12}", true},  // 10 characters
      {"{\"idx\":123}", false},
  };
  for (const auto &c : broken) {
    SCOPED_TRACE(c.text);
    kavtest::LogCapture log;
    reply(c.text);
    EXPECT_DOUBLE_EQ(cam->GetChipCoolTemp(handle), -15.25);
    EXPECT_DOUBLE_EQ(cam->currentPWM, 102);
    EXPECT_EQ(log.contains("KAVRIN|KAVRIN.CPP|GetChipCoolTemp| data format error !!!"), c.shape);
    EXPECT_EQ(kavtest::cooler::LinesStartingWith(log, "KAVRIN|KAVRIN.CPP|GetChipCoolTemp| ERROR   "), c.shape ? 0u : 1u);
  }
  const std::string whole = "{\"idx\":3,\"temp\":-5000,\"c_r\":10" + std::string(97, ' ') + "}";
  ASSERT_EQ(whole.size(), 128u);
  reply(whole);
  EXPECT_DOUBLE_EQ(cam->GetChipCoolTemp(handle), -5.0);
  model->answer({0xC0, 0xC3, -1, -1}, sim::Answer::fail(LIBUSB_ERROR_PIPE));
  EXPECT_EQ(cam->GetChipCoolTemp(handle), 4294967295.0);
  EXPECT_DOUBLE_EQ(cam->currentTEMP, -5.0);
}

// Catches the controller not given its 100 ms after a command and again before its reply is
// read (on the manual clock): the query's reply read 200 ms after the query, the call over
// right after it; a power or target command's call over 100 ms after its send.
TEST_F(FupodraMaster, TheControllerGetsItsTimeToAnswer) {
  model->reply(0xC3, [] {
    Bytes b(kavtest::cooler::kGoodReply.begin(), kavtest::cooler::kGoodReply.end());
    b.resize(128, 0);
    return b;
  }());
  const auto at = [&](uint8_t request) {
    for (const sim::Usb3Request &r : model->journal())
      if (r.setup.request == request) return r.at_us;
    return uint64_t{0};
  };
  const struct {
    const char *what;
    std::function<void()> call;
    uint64_t sent_to_reply_us, sent_to_end_us;
  } cases[] = {
      {"query", [&] { EXPECT_DOUBLE_EQ(cam->GetChipCoolTemp(handle), -15.25); }, 200000, 200000},
      {"power", [&] { EXPECT_EQ(cam->SetChipCoolPWM(handle, 100), 0u); }, 0, 100000},
      {"target", [&] { EXPECT_EQ(cam->AutoTempControl(handle, -10), 0u); }, 0, 100000},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    model->clear_journal();
    const uint64_t start = kavtime::steady_us();
    c.call();
    const uint64_t end = kavtime::steady_us();
    ASSERT_NE(at(0xC1), 0u);
    EXPECT_EQ(at(0xC1), start);
    if (c.sent_to_reply_us != 0) {
      EXPECT_EQ(at(0xC3) - at(0xC1), c.sent_to_reply_us);
    }
    EXPECT_EQ(end - at(0xC1), c.sent_to_end_us);
  }
}

// Catches a slave that sends cooling or answers anything but its stored temperature.
TEST_F(FupodraSlave, NoCoolerOfItsOwn) {
  model->reply(0xF2, {1, 0, 105, 64});
  EXPECT_EQ(cam->GetChipCoolTemp(handle), cam->currentTEMP);
  for (double target : {-10.0, -10.0}) EXPECT_EQ(cam->AutoTempControl(handle, target), KAVRIN_ERROR);
  EXPECT_EQ(cam->SetChipCoolPWM(handle, 100), KAVRIN_ERROR);
  EXPECT_STREQ(GetKAVRINLastError(), "wrong model,not standard model or recored oem model");
  EXPECT_TRUE(model->journal().empty());
}

// ---- Burst and the master's cooler over the simulated card ----

class FupodraCardMaster : public kavtest::CardCameraTest<KAVFUPODRABASE> {
 protected:
  FupodraCardMaster() : CardCameraTest(6, 3, 65536) {}
  void SetUp() override { Place(std::make_shared<MonoMember<1>>(), "KAVFUPMODRA-M", [](KAVFUPODRABASE &) {}); }
  std::vector<fpgasim::VendorCommand> Commands(uint8_t request) const {
    std::vector<fpgasim::VendorCommand> out;
    for (const fpgasim::VendorCommand &v : camera->vendor_commands())
      if (v.request == request) out.push_back(v);
    return out;
  }
};

// Catches the card's memory not reset or reset before the FPGA idles and its 200 ms, and a
// busy receive thread waited for without end.
TEST_F(FupodraCardMaster, BurstOnResetsTheCardMemory) {
  const uint64_t start = kavtime::steady_ms();
  ASSERT_EQ(cam->EnableBurstMode(&pcie, true), 0u);
  std::vector<std::string> writes;
  for (const fpgasim::VendorCommand &v : Commands(0xB9))
    writes.push_back(std::to_string(v.index) + "=" + std::to_string(v.value));
  EXPECT_EQ(writes, (std::vector<std::string>{"35=0", "57=1", "63=1", "63=0"}));
  std::vector<std::pair<int, int>> memory;
  for (auto w : camera->reg1_writes())
    if (w.first == 10) memory.push_back(w);
  EXPECT_EQ(memory, (std::vector<std::pair<int, int>>{{10, 1}, {10, 0}}));
  EXPECT_EQ(kavtime::steady_ms() - start, 710u);
  EXPECT_EQ(cam->burstmode, 1);

  ASSERT_EQ(cam->EnableBurstMode(&pcie, false), 0u);
  cam->pcierecvbusy = 1;
  cam->timeOut = 50;
  EXPECT_EQ(cam->EnableBurstMode(&pcie, true), KAVRIN_ERROR);
  EXPECT_STRNE(GetKAVRINLastError(), "");
  EXPECT_EQ(cam->burstmode, 0);
  cam->pcierecvbusy = 0;
}

// Catches a card command cut to 64 bytes instead of refused, the acknowledgement not read
// after each command, and the reply's two halves put together in the wrong order or a byte
// apart.
TEST_F(FupodraCardMaster, CoolerExchange) {
  ASSERT_EQ(cam->AutoTempControl(&pcie, -20), 0u);
  const auto sent = Commands(0xC1);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].data.size(), 64u);
  EXPECT_EQ(Text(sent[0].data), "{\"cmd_id\":804,\"t\":-20.0000,\"p\":0.3300,\"i\":0.0000,\"d\":1}");
  EXPECT_EQ(Commands(0xC5).size(), 1u);
  // A target whose text passes the card's 64 bytes goes nowhere.
  EXPECT_EQ(cam->AutoTempControl(&pcie, 1e30), KAVRIN_ERROR);
  EXPECT_STREQ(GetKAVRINLastError(), "cmd too long");
  EXPECT_EQ(Commands(0xC1).size(), 1u);

  // A reply of 77 characters: its first 64 come with 0xC3, the rest with 0xC4, and the split
  // falls inside the temperature ("-15" | "250"), so that the second half placed a byte
  // early or late changes the number or cuts the text.
  const std::string text = "{\"idx\":1," + std::string(45, ' ') + "\"temp\":-15250,\"c_r\":40}";
  ASSERT_EQ(text.substr(61, 3), "-15");
  ASSERT_EQ(text.substr(64, 3), "250");
  Bytes first(text.begin(), text.begin() + 64), second(text.begin() + 64, text.end());
  second.resize(64, 0);
  camera->set_reply(0xC3, 0, first);
  camera->set_reply(0xC4, 0, second);
  EXPECT_DOUBLE_EQ(cam->GetChipCoolTemp(&pcie), -15.25);
  EXPECT_DOUBLE_EQ(cam->currentPWM, 102);
  EXPECT_EQ(Commands(0xC5).size(), 2u);
}

// The master's controller texts through the C API on the card: the reply in its two halves.
TEST_F(FupodraCardMaster, RepliesWithoutUsableValuesKeepTemperatureAndPower) {
  kavtest::cooler::ExpectHostileRepliesKeepTheValues(&pcie, *cam, [&](const std::string &text) {
    Bytes whole(text.begin(), text.end());
    whole.resize(128, 0);
    camera->set_reply(0xC3, 0, Bytes(whole.begin(), whole.begin() + 64));
    camera->set_reply(0xC4, 0, Bytes(whole.begin() + 64, whole.end()));
  });
}

// Catches a power or target that no text carries sent over the card as "inf", "nan" or out of
// range, or changing the target or regulation flag.
TEST_F(FupodraCardMaster, PowersAndTargetsNoTextCarriesAreRefused) {
  kavtest::cooler::ExpectHostileValuesRefused(&pcie, *cam, "ttemp param value too low,lowest -39", [&] {
    std::vector<std::string> texts;
    for (const fpgasim::VendorCommand &v : Commands(0xC1)) texts.push_back(Text(v.data));
    return texts;
  });
}

// ---- The master found by the scan, over USB, through the C API ----

class FupodraMasterApi : public kavtest::CommandScanTest {
 protected:
  // The record of mode 2: the array master of type 4158.
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(OpenMember(0xC414, fup, 2, "KAVFUPM_"));
    auto *made = dynamic_cast<KAVFUPMODRA *>(&cam());
    ASSERT_NE(made, nullptr);
    ASSERT_EQ(made->arrayRole, 1);
  }
  std::vector<std::string> Texts() const {
    std::vector<std::string> texts;
    for (const Bytes &b : Sent(*fup, 0xC1)) texts.push_back(Text(b));
    return texts;
  }
  std::shared_ptr<sim::FupodraModel> fup = std::make_shared<sim::FupodraModel>();
};

// Catches a string ("-5000", "nan", "inf"), a number beyond the double range or a value of
// another kind taken as the temperature or power, and such a reply not logged.
TEST_F(FupodraMasterApi, RepliesWithoutUsableValuesKeepTemperatureAndPower) {
  kavtest::cooler::ExpectHostileRepliesKeepTheValues(handle, cam(), [&](const std::string &text) {
    Bytes b(text.begin(), text.end());
    b.resize(128, 0);
    fup->reply(0xC3, b);
  });
}

// Catches a power of 1e39 narrowed to a float and sent as "clp":inf, any other value that no
// text carries sent, and the target or regulation flag changed by a refusal.
TEST_F(FupodraMasterApi, PowersAndTargetsNoTextCarriesAreRefused) {
  kavtest::cooler::ExpectHostileValuesRefused(handle, cam(), "ttemp param value too low,lowest -39",
                                              [&] { return Texts(); });
}

}  // namespace
