// KAVNADPRO on the simulated two-personality camera: the models per type code, the settings'
// command blocks, the personality switch and the set-up journals, the geometry of both
// personalities in both stream modes, and the regions the live window can take.
#include "cameras/nadpro/kavnadpro.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "cameras/nadpro/nadpro_camera.h"
#include "discovery/kavrin_classes.h"
#include "discovery/kavrin_factory.h"
#include "discovery/kavrin_factory_table.h"
#include "kavrin.h"
#include "sim/usb3/nadpro_model.h"
#include "support/usb3_camera.h"

namespace {

using Bytes = std::vector<uint8_t>;
using kavtest::B;
using kavtest::Gains;
using kavtest::NadproApi;

KAVBASE *Make(uint32_t code) {
  const kavdisc::FactoryRow *row = kavdisc::FindFactoryRow(code, 0, 0);
  if (row == nullptr) return nullptr;
  return kavdisc::FindCameraClass(row->cls)->make(row->args);
}

// Catches a type code built as the wrong model: colour, the 47M read mode only on the Pro
// models, and an announced frame length below the largest frame a model can deliver (the
// widest personality demosaiced at 16 bits).
TEST(NadproConstruction, ModelsPerTypeCode) {
  const struct {
    uint32_t code;
    bool colour, pro;
    uint64_t largest;
  } cases[] = {{4054, true, false, 4212ull * 2850 * 6},
               {4086, false, true, 8432ull * 5648 * 6},
               {4087, true, true, 8432ull * 5648 * 6}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.code);
    std::unique_ptr<KAVBASE> cam(Make(c.code));
    ASSERT_NE(cam, nullptr);
    cam->camtype = c.code;
    EXPECT_EQ(cam->IsColor, c.colour ? 1 : 0);
    EXPECT_EQ(cam->IsChipHasFunction(CAM_COLOR), c.colour ? 4u : KAVRIN_ERROR);
    EXPECT_EQ(cam->IsChipHasFunction(CONTROL_WBR), c.colour ? 0u : KAVRIN_ERROR);
    EXPECT_EQ(cam->IsChipHasFunction(CAM_BIN3X3MODE), KAVRIN_ERROR);
    EXPECT_EQ(cam->IsChipHasFunction(CONTROL_DDR), 0u);
    EXPECT_GE(uint64_t{cam->GetChipMemoryLength()}, c.largest);
    char name[64] = {};
    EXPECT_EQ(cam->GetReadModeName(nullptr, 1, name), 0u);
    EXPECT_STREQ(name, c.pro ? "47M MODE" : "NON-EXIST");
    EXPECT_EQ(cam->GetReadModeName(nullptr, 2, name), KAVRIN_ERROR);
    EXPECT_EQ(cam->SetReadMode(nullptr, 1), 0u);
    uint32_t mode = 9;
    cam->GetReadMode(nullptr, &mode);
    EXPECT_EQ(mode, c.pro ? 1u : 0u);
    EXPECT_EQ(cam->SetReadMode(nullptr, 2), KAVRIN_ERROR);
    uint32_t w = 1, h = 1;
    ASSERT_EQ(cam->GetReadModeResolution(nullptr, 1, &w, &h), 0u);
    EXPECT_EQ(std::vector<uint32_t>({w, h}),
              c.pro ? std::vector<uint32_t>({8336, 5648}) : std::vector<uint32_t>({4164, 2822}));
    EXPECT_EQ(cam->GetReadModeResolution(nullptr, 2, &w, &h), KAVRIN_ERROR);
    EXPECT_EQ(w + h, 0u);
    double lo = 0, hi = 0, step = 0;
    ASSERT_EQ(cam->GetControlMinMaxStepValue(CONTROL_GAIN, &lo, &hi, &step), 0u);
    EXPECT_EQ(hi, 3624);
  }
}

// ---- The class in front of the simulated camera ----

class NadproClass : public kavtest::Usb3CameraTest<kavtest::NadproProColour, sim::NadproModel> {
 protected:
  void SetUp() override {
    pid = 0xC297;
    Usb3CameraTest::SetUp();
  }
};

// Catches the gain words of the wrong personality's law, the 47M divisor or limit lost, the
// special codes, and a white balance not carried in the block.
TEST_F(NadproClass, GainBlocksOfBothPersonalities) {
  const struct {
    uint32_t mode;
    double gain;
    std::array<uint16_t, 8> block;
  } cases[] = {
      {1, 100, {1500, 16, 0, 16, 0, 16, 0, 0}}, {1, 200, {0, 16, 0, 16, 0, 16, 0, 1}},
      {1, 1000, {474, 16, 0, 16, 0, 16, 0, 1}}, {1, 3624, {2022, 16, 0, 16, 0, 16, 3, 1}},
      {0, 199, {199, 16, 0, 16, 0, 16, 0, 0}},  {0, 1599, {1599, 16, 0, 16, 0, 16, 0, 0}},
      {0, 1600, {0, 16, 0, 16, 0, 16, 0, 1}},   {0, 3623, {2023, 16, 0, 16, 0, 16, 2, 1}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(::testing::Message() << "mode " << c.mode << " gain " << c.gain);
    ASSERT_EQ(cam->SetReadMode(handle, c.mode), 0u);
    model->clear_journal();
    ASSERT_EQ(cam->SetChipGain(handle, c.gain), 0u);
    EXPECT_EQ(model->blocks(), std::vector<Bytes>{Gains({c.block.begin(), c.block.end()})});
  }
  model->clear_journal();
  ASSERT_EQ(cam->SetChipWBRed(handle, 30), 0u);
  ASSERT_EQ(cam->SetChipWBBlue(handle, 200), 0u);
  EXPECT_EQ(model->blocks(),
            (std::vector<Bytes>{Gains({2023, 30, 0, 16, 0, 16, 2, 1}), Gains({2023, 30, 0, 16, 0, 200, 2, 1})}));
}

// Catches an exposure below the camera's 50 us sent as asked, and DDR, offset and depth blocks
// with the wrong bytes.
TEST_F(NadproClass, ExposureDdrOffsetAndDepthBlocks) {
  ASSERT_EQ(cam->SetChipExposeTime(handle, 20), 0u);
  EXPECT_EQ(cam->camtime, 50);
  ASSERT_EQ(cam->SetChipExposeTime(handle, 70000.9), 0u);
  for (double ddr : {1.0, 0.0, 2.0}) ASSERT_EQ(cam->SetDDR(handle, ddr), 0u) << ddr;
  ASSERT_EQ(cam->SetChipOffset(handle, 12.7), 0u);
  ASSERT_EQ(cam->SetChipBitsMode(handle, 16), 0u);
  // Another depth changes nothing and sends nothing.
  EXPECT_EQ(cam->SetChipBitsMode(handle, 12), KAVRIN_ERROR);
  EXPECT_EQ(cam->cambits, 16u);
  EXPECT_EQ(model->blocks(),
            (std::vector<Bytes>{B({0xA3, 0, 0, 0, 50}), B({0xA3, 0, 0x01, 0x11, 0x70}), B({0xA9, 0xFF}),
                                B({0xA9, 0x11}), B({0xA9, 0}), B({0xA9, 0}), B({0xA8, 0, 12}), B({0xA7, 1})}));
}

// Catches a depth block that failed answered as taken: the set-up would go on with a camera
// sending another depth than the host reads.
TEST_F(NadproClass, AFailedDepthBlockIsTheAnswer) {
  model->answer({0x40, 0xD1, -1, -1}, sim::Answer::fail(LIBUSB_ERROR_PIPE));
  EXPECT_NE(cam->SetChipBitsMode(handle, 16), 0u);
  EXPECT_EQ(cam->SetChipBitsMode(handle, 8), 0u);
  EXPECT_EQ(model->blocks(), (std::vector<Bytes>{B({0xA7, 0})}));
}

// Catches 3 x 3 taken, or the areas left for the old binning: the refusal still recomputes them.
TEST_F(NadproClass, BinningAndTheAreas) {
  ASSERT_EQ(cam->SetChipBinMode(handle, 2, 2), 0u);
  EXPECT_EQ(cam->onlySizeX, 4164u / 2);
  EXPECT_EQ(cam->SetChipBinMode(handle, 3, 3), KAVRIN_ERROR);
  EXPECT_EQ(cam->camxbin, 2u);
  EXPECT_EQ(cam->SetChipBinMode(handle, 4, 4), 0u);
  EXPECT_EQ(cam->onlySizeX, 4164u / 4);
  EXPECT_EQ(cam->SetChipBinMode(handle, 5, 5), 0u);
  EXPECT_EQ(cam->camxbin, 1u);
  EXPECT_TRUE(model->journal().empty());
}

// ---- Through the C API ----

// The set-up's steps as the camera took them, with their times: the personality reads
// ("version"), the main FPGA writes, and the blocks with the fields that tell them apart.
struct Step {
  std::string text;
  uint64_t at;
};
std::vector<Step> TimedSteps(const sim::NadproModel &m) {
  std::vector<Step> out;
  char text[64];
  for (const sim::Usb3Request &r : m.journal()) {
    if (r.setup.is_in()) {
      if (r.setup.request == 0xBC && r.setup.index == 203) out.push_back({"version", r.at_us});
      continue;
    }
    if (r.setup.request == 0xB9) {
      std::snprintf(text, sizeof text, "fpga %u=%u", r.setup.index, r.setup.value);
    } else if (r.setup.request == 0xD1 && !r.data.empty()) {
      const Bytes &b = r.data;
      auto at = [&](size_t i) { return i < b.size() ? unsigned(b[i]) : 0u; };
      switch (b[0]) {
        case 0xA0:
          std::snprintf(text, sizeof text, "A0 %u %u", at(1), at(6));
          break;
        case 0xA2:
          std::snprintf(text, sizeof text, "A2 %u %u", at(6) << 8 | at(7), at(8) << 8 | at(9));
          break;
        case 0xA3:
          std::snprintf(text, sizeof text, "A3 %u", at(1) << 24 | at(2) << 16 | at(3) << 8 | at(4));
          break;
        default:
          std::snprintf(text, sizeof text, "%02X %u", unsigned(b[0]), at(1));
          break;
      }
    } else {
      continue;
    }
    out.push_back({text, r.at_us});
  }
  return out;
}
std::vector<std::string> Steps(const sim::NadproModel &m) {
  std::vector<std::string> out;
  for (const Step &s : TimedSteps(m)) out.push_back(s.text);
  return out;
}
// The time from step `a` to the step after it.
uint64_t PauseAfter(const sim::NadproModel &m, const std::string &a) {
  const std::vector<Step> s = TimedSteps(m);
  for (size_t i = 0; i + 1 < s.size(); ++i)
    if (s[i].text == a) return s[i + 1].at - s[i].at;
  return 0;
}

const std::vector<std::string> kSwitch = {"fpga 255=1", "fpga 133=34", "fpga 133=51", "fpga 255=0", "fpga 57=3"};

// Catches a personality that does not follow the read mode: a Pro camera whose FPGA runs the
// other personality is switched (the five writes, the 1 s pause, the version read again) and
// its work mode carries the new personality's byte; a matching one is not switched.
TEST_F(NadproApi, TheProSwitchesToTheReadModesPersonality) {
  PlugNadpro(0xC297, true);
  ASSERT_NO_FATAL_FAILURE(Find());
  ASSERT_NO_FATAL_FAILURE(OpenId());
  EXPECT_EQ(id, kavtest::TestId(3, "KAVNADPROC-"));
  EXPECT_EQ(cam().camtype, 4087u);
  const struct {
    uint32_t readmode;
    uint8_t running, now;
  } cases[] = {{1, 14, 12}, {0, 12, 14}, {1, 12, 12}, {0, 14, 14}};
  for (const auto &c : cases) {
    SCOPED_TRACE(::testing::Message() << "read mode " << c.readmode << ", running " << int(c.running));
    nadpro->set_personality(c.running);
    ASSERT_NO_FATAL_FAILURE(Init(LIVE_MODE, c.readmode));
    std::vector<std::string> want = {"version"};
    if (c.running != c.now) {
      want.insert(want.end(), kSwitch.begin(), kSwitch.end());
      want.push_back("version");
    }
    want.insert(want.end(), {c.now == 12 ? "A0 0 1" : "A0 0 0", "version", "A7 0", "A9 255", "A9 17"});
    EXPECT_EQ(Steps(*nadpro), want);
    EXPECT_EQ(nadpro->personality(), c.now);
    EXPECT_EQ(nad().fpgamode, c.now);
    if (c.running != c.now) {
      EXPECT_GE(PauseAfter(*nadpro, "fpga 57=3"), 1000000u);
    }
  }
}

// Catches the camera without the 47M personality switched or told to run it: read mode 1 is
// taken as 0, and a camera that reports 12 is still run as 11M.
TEST_F(NadproApi, TheNonProStaysAt11M) {
  ASSERT_NO_FATAL_FAILURE(OpenNadpro(0xC295, true, LIVE_MODE, 1, sim::NadproModel::k47M));
  EXPECT_EQ(id, kavtest::TestId(3, "KAVNAD-"));
  EXPECT_EQ(cam().camtype, 4054u);
  uint32_t mode = 9;
  ASSERT_EQ(GetKAVRINReadMode(handle, &mode), 0u);
  EXPECT_EQ(mode, 0u);
  EXPECT_EQ(Steps(*nadpro), (std::vector<std::string>{"version", "A0 0 0", "version", "A7 0", "A9 255", "A9 17"}));
  EXPECT_EQ(nad().fpgamode, 14u);
  EXPECT_EQ(nadpro->switches(), 0u);
}

// Catches an unknown personality byte that stops the set-up or passes silently: it is the last
// error, and the set-up goes on with the personality the camera had.
TEST_F(NadproApi, AnUnknownPersonalityIsReportedAndTheSetUpGoesOn) {
  ASSERT_NO_FATAL_FAILURE(OpenNadpro(0xC297, false, LIVE_MODE, 0, 13));
  EXPECT_EQ(id, kavtest::TestId(3, "KAVNADPROM-"));
  EXPECT_NE(std::string(GetKAVRINLastError()).find("Unknown FPGA mode."), std::string::npos) << GetKAVRINLastError();
  EXPECT_EQ(Steps(*nadpro), (std::vector<std::string>{"version", "A0 0 0", "version", "A7 0", "A9 255", "A9 17"}));
  EXPECT_EQ(nad().fpgamode, 14u);
}

// Catches the geometry of the wrong personality or stream mode: the image, the pixel, and in
// single-frame mode the effective and overscan areas.
TEST_F(NadproApi, GeometryOfBothPersonalitiesInBothStreamModes) {
  PlugNadpro(0xC297, true);
  ASSERT_NO_FATAL_FAILURE(Find());
  ASSERT_NO_FATAL_FAILURE(OpenId());
  const struct {
    uint8_t mode;
    uint32_t readmode;
    uint32_t w, h;
    double pixel;
    uint32_t effective[4], overscan[4];
  } cases[] = {
      {LIVE_MODE, 0, 4164, 2822, 4.63, {}, {}},
      {LIVE_MODE, 1, 8336, 5648, 2.315, {}, {}},
      {SINGLE_MODE, 0, 4212, 2850, 4.63, {36, 28, 4164, 2795}, {36, 10, 4164, 10}},
      {SINGLE_MODE, 1, 8432, 5648, 2.315, {80, 0, 8336, 5622}, {80, 0, 8336, 5}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(::testing::Message() << "stream mode " << int(c.mode) << " read mode " << c.readmode);
    ASSERT_NO_FATAL_FAILURE(Init(c.mode, c.readmode));
    double chipw = 0, chiph = 0, pw = 0, ph = 0;
    uint32_t w = 0, h = 0, bpp = 0;
    ASSERT_EQ(GetKAVRINChipInfo(handle, &chipw, &chiph, &w, &h, &pw, &ph, &bpp), 0u);
    EXPECT_EQ(std::vector<uint32_t>({w, h}), std::vector<uint32_t>({c.w, c.h}));
    EXPECT_DOUBLE_EQ(pw, c.pixel);
    if (c.mode != SINGLE_MODE) continue;
    uint32_t a[4] = {}, o[4] = {};
    ASSERT_EQ(GetKAVRINEffectiveArea(handle, &a[0], &a[1], &a[2], &a[3]), 0u);
    ASSERT_EQ(GetKAVRINOverScanArea(handle, &o[0], &o[1], &o[2], &o[3]), 0u);
    EXPECT_EQ(std::vector<uint32_t>(a, a + 4), std::vector<uint32_t>(c.effective, c.effective + 4));
    EXPECT_EQ(std::vector<uint32_t>(o, o + 4), std::vector<uint32_t>(c.overscan, c.overscan + 4));
  }
}

// Catches the margins of the wrong read mode in the live row window, and a query of a read
// mode's size that changes the window of the next region.
TEST_F(NadproApi, LiveRowWindowsByReadModeAndTheSizeQuery) {
  ASSERT_NO_FATAL_FAILURE(OpenNadpro(0xC297, true, LIVE_MODE, 0));
  nadpro->clear_journal();
  ASSERT_EQ(SetKAVRINResolution(handle, 100, 31, 64, 10), 0u);
  uint32_t w = 0, h = 0;
  ASSERT_EQ(GetKAVRINReadModeResolution(handle, 1, &w, &h), 0u);
  EXPECT_EQ(std::vector<uint32_t>({w, h}), std::vector<uint32_t>({8336, 5648}));
  ASSERT_EQ(SetKAVRINResolution(handle, 100, 31, 64, 10), 0u);
  EXPECT_EQ(Steps(*nadpro), (std::vector<std::string>{"A2 38 31", "A2 38 31"}));
  EXPECT_EQ(cam().roixstart, 148u);
  EXPECT_EQ(cam().roiystart, 28u);

  ASSERT_NO_FATAL_FAILURE(Init(LIVE_MODE, 1));
  nadpro->clear_journal();
  ASSERT_EQ(SetKAVRINResolution(handle, 100, 31, 64, 10), 0u);
  EXPECT_EQ(Steps(*nadpro), (std::vector<std::string>{"A2 10 31"}));
  EXPECT_EQ(cam().roixstart, 192u);
  EXPECT_EQ(cam().chipoutputsizex, 8432u);
}

// Catches a live region that passes the image between the margins (the output cannot hold it
// behind the left margin: the reader would refuse it frame after frame), and a binned one
// checked binned: refused with a last error and nothing sent; the widest that fits is taken.
TEST_F(NadproApi, LiveRegionsMustFitTheOutputBehindTheMargin) {
  ASSERT_NO_FATAL_FAILURE(OpenNadpro(0xC297, true, LIVE_MODE, 1, 12));
  nadpro->clear_journal();
  const struct {
    uint32_t bin, x, y, w, h;
    bool taken;
  } cases[] = {{1, 8272, 0, 64, 4, true},        {1, 8273, 0, 64, 4, false}, {1, 8368, 0, 64, 4, false},
               {2, 4136, 0, 32, 2, true},        {2, 4137, 0, 32, 2, false}, {2, 0, 2800, 32, 25, false},
               {1, 0xFFFFFFF0u, 0, 64, 4, false}};
  for (const auto &c : cases) {
    SCOPED_TRACE(::testing::Message() << "bin " << c.bin << " " << c.x << "," << c.y << " " << c.w << "x" << c.h);
    ASSERT_EQ(SetKAVRINBinMode(handle, c.bin, c.bin), 0u);
    nadpro->clear_journal();
    EXPECT_EQ(SetKAVRINResolution(handle, c.x, c.y, c.w, c.h), c.taken ? 0u : KAVRIN_ERROR);
    EXPECT_EQ(nadpro->blocks().size(), c.taken ? 1u : 0u);
    if (c.taken) {
      EXPECT_LE(uint64_t{cam().roixstart} + cam().roixsize, cam().chipoutputsizex);
    }
  }
}

// Catches the single-frame set-up without its DDR and run registers or its 30 ms frame of the
// whole 11M output, or with them in read mode 1.
TEST_F(NadproApi, TheSingleFrameSetUpTakesOneDummyFrameInReadMode0) {
  ASSERT_NO_FATAL_FAILURE(OpenNadpro(0xC297, true, SINGLE_MODE, 0));
  const std::vector<std::string> steps = Steps(*nadpro);
  const std::vector<std::string> want = {"version",   "A0 1 0",   "version",   "A7 1",     "A9 255",
                                         "A9 17",     "A9 255",   "fpga 1=64", "A9 68",    "fpga 57=3",
                                         "fpga 57=2", "A3 30000", "A6 0",      "fpga 35=0"};
  EXPECT_EQ(steps, want);
  EXPECT_GE(PauseAfter(*nadpro, "A9 68"), 100000u);
  EXPECT_GE(PauseAfter(*nadpro, "fpga 57=2"), 100000u);
  EXPECT_EQ(nadpro->exposures(), 1u);
  EXPECT_EQ(cam().roixsize, 4212u);

  ASSERT_NO_FATAL_FAILURE(Init(SINGLE_MODE, 1));
  EXPECT_EQ(nadpro->exposures(), 1u);  // no exposure more
  EXPECT_EQ(Steps(*nadpro).back(), "fpga 57=2");
}

}  // namespace
