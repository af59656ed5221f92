// The seven placeholder models, each built by the factory's class for its type code behind a
// device on the simulated bus, found by the scan and opened through the C API. Whatever a
// test does with them, no device receives a transfer (checked after every test).
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <memory>
#include <string>
#include <vector>

#include "api/kavslotaccess.h"
#include "core/kavlog.h"
#include "cameras/placeholder/kavplaceholderbase.h"
#include "core/kavlog.h"
#include "discovery/kavrin_classes.h"
#include "discovery/kavrin_factory.h"
#include "kavrin.h"
#include "sim/bus/bus.h"
#include "support/api_camera.h"
#include "support/empty_region.h"
#include "support/logs.h"
#include "support/test_env.h"

namespace {

constexpr uint32_t E = KAVRIN_ERROR;

// What the factory builds for `Code`: the class and arguments of its row.
template <int32_t Code>
KAVBASE *FromFactoryRow(const kavdisc::CameraArgs &) {
  const kavdisc::FactoryRow *row = kavdisc::FindFactoryRow(Code, 0, 0);
  const kavdisc::CameraClass *cls = row ? kavdisc::FindCameraClass(row->cls) : nullptr;
  return cls && cls->make ? cls->make(row->args) : nullptr;
}

struct Model {
  const char *name;
  int32_t code;
  kavdisc::CameraMaker make;
  uint32_t w, h;
  double pixel, chipw, chiph;
  uint32_t bits;
  bool ms;  // exposure kept in milliseconds
};
// Column order of the tables below.
const Model kModels[] = {
    {"BRUNDAVEX", 9001, &FromFactoryRow<9001>, 3584, 2574, 5.4, 17.96, 13.52, 16, true},
    {"BRUNDAKOL", 908, &FromFactoryRow<908>, 4928, 3264, 5.4, 17.96, 13.52, 8, true},
    {"KAVREPABG", 9004, &FromFactoryRow<9004>, 3378, 2560, 5.4, 17.96, 13.52, 16, true},
    {"KAVDEMASG", 9008, &FromFactoryRow<9008>, 4960, 3328, 5.4, 17.96, 13.52, 16, true},
    {"KAVMEVG", 9010, &FromFactoryRow<9010>, 3584, 2728, 5.4, 17.96, 13.52, 16, true},
    {"KAVFEGX", 9011, &FromFactoryRow<9011>, 1280, 1024, 5.4, 17.96, 13.52, 16, true},
    {"KAVSAGX", 9013, &FromFactoryRow<9013>, 8400, 6220, 6.0, 49.1, 36.8, 16, false},
};
constexpr size_t kCount = std::size(kModels);
constexpr size_t kBrundakol = 1;

using Column = std::array<uint32_t, kCount>;

// All seven on the bus, found by the start and opened.
class Placeholders : public kavtest::ApiCameraTest {
 protected:
  void SetUp() override {
    FreshBus();
    kavtest::AddTestCameraType();
    for (size_t i = 0; i < kCount; ++i) {
      const Model &m = kModels[i];
      const uint16_t pid = static_cast<uint16_t>(0xFE20 + i);
      const char *prefix = kavdisc::FindFactoryRow(m.code, 0, 0)->prefix;
      kavdisc::AddCameraType({kavtest::kTestVid, pid, m.code, prefix, m.make});
      devices[i] = kavtest::PlugCamera(kavtest::CameraInfo(1, static_cast<uint8_t>(i + 1), 10, pid), 0).id;
    }
    ASSERT_NO_FATAL_FAILURE(StartLibrary(kCount));
    for (size_t i = 0; i < kCount; ++i) {
      const std::string path = "B:1-P:" + std::to_string(i + 1) + "-D:10";
      const uint32_t index = kavrin_devPath2index(path.c_str());
      ASSERT_LT(index, KAVRIN_DEVICE_SLOTS);
      handles[i] = OpenKAVRIN(cydev[index].id.copy().c_str());
      ASSERT_NE(handles[i], nullptr) << kModels[i].name;
      cams[i] = dynamic_cast<KAVPLACEHOLDERBASE *>(cydev[index].vade.get().get());
      ASSERT_NE(cams[i], nullptr) << kModels[i].name;
      EXPECT_STREQ(cams[i]->model().name, kModels[i].name);
    }
    sim::bus().clear_log();
  }

  // No device of a placeholder ever receives a transfer: every test ends with this check.
  void TearDown() override {
    for (size_t i = 0; i < kCount; ++i) {
      if (handles[i]) CloseKAVRIN(handles[i]);
      for (const sim::LogEntry &e : sim::bus().log(devices[i])) {
        EXPECT_FALSE(e.op == sim::Op::Control || e.op == sim::Op::Bulk || e.op == sim::Op::Interrupt)
            << kModels[i].name << " sent request 0x" << std::hex << int(e.setup.request);
      }
    }
    EXPECT_EQ(sim::bus().misuses(), std::vector<std::string>{});
  }

  int devices[kCount] = {};
  void *handles[kCount] = {};
  KAVPLACEHOLDERBASE *cams[kCount] = {};
};

}  // namespace

// Catches a model whose geometry, start values, capabilities or ranges differ from its
// tables, or a control that the open does not see as available.
TEST_F(Placeholders, GeometryCapabilityAndRangeTables) {
  const uint32_t B = kAnswerBayerPattern;
  const struct {
    CONTROL_ID id;
    Column answers;  // E: not available
  } capabilities[] = {
      {CONTROL_GAIN, {0, 0, 0, 0, 0, 0, 0}},
      {CONTROL_EXPOSURE, {0, 0, 0, 0, 0, 0, 0}},
      {CAM_BIN1X1MODE, {0, 0, 0, 0, 0, 0, 0}},
      {CAM_SINGLEFRAMEMODE, {0, 0, 0, 0, 0, 0, 0}},
      {CONTROL_ImgProc, {0, 0, 0, 0, 0, 0, 0}},
      {CONTROL_CURTEMP, {E, E, 0, E, E, 0, 0}},
      {CONTROL_CURPWM, {E, E, 0, E, E, 0, 0}},
      {CONTROL_MANULPWM, {E, E, 0, E, E, 0, 0}},
      {CONTROL_CFWPORT, {0, E, E, E, E, E, E}},
      {CONTROL_COOLER, {0, E, 0, E, E, 0, 0}},
      {CAM_COLOR, {E, E, 3, E, B, B, E}},
      {CAM_BIN2X2MODE, {0, E, 0, 0, 0, 0, 0}},
      {CAM_BIN4X4MODE, {0, E, 0, 0, 0, 0, 0}},
      {CAM_MECHANICALSHUTTER, {0, E, 0, E, E, E, E}},
      {CAM_TRIGER_INTERFACE, {0, E, 0, 0, 0, E, E}},
      {CONTROL_CFWSLOTSNUM, {0, E, E, E, E, E, E}},
      {CAM_IS_COLOR, {E, E, 0, E, 0, 0, E}},
      {CAM_TRIGER_MODE, {0, E, 0, 0, 0, E, E}},
  };
  struct Range {
    CONTROL_ID id;
    double min, step;
    std::array<double, kCount> max;  // -1: no range
  };
  const Range ranges[] = {
      {CONTROL_GAIN, 0, 1, {511, 19, 100, 510, 510, 510, 511}},
      {CONTROL_EXPOSURE, 1000, 1000, {3.6e9, 3.6e9, 3.6e9, 3.6e9, 3.6e9, 3.6e9, 3.6e9}},
      {CONTROL_CURTEMP, -50, 0.5, {50, -1, 50, 50, 50, 50, 50}},
      {CONTROL_COOLER, -50, 0.5, {50, -1, 50, 50, 50, 50, 50}},
      {CONTROL_CURPWM, 0, 1, {255, -1, 255, 255, 255, 255, 255}},
      {CONTROL_MANULPWM, 0, 1, {255, -1, 255, 255, 255, 255, 255}},
      {CAM_TRIGER_MODE, 0, 1, {1, -1, 1, 1, 1, -1, -1}},
  };
  for (size_t i = 0; i < kCount; ++i) {
    const Model &m = kModels[i];
    SCOPED_TRACE(m.name);
    void *h = handles[i];
    double chipw = 0, chiph = 0, pw = 0, ph = 0;
    uint32_t iw = 0, ih = 0, bits = 0;
    ASSERT_EQ(GetKAVRINChipInfo(h, &chipw, &chiph, &iw, &ih, &pw, &ph, &bits), 0u);
    EXPECT_EQ(std::vector<double>({chipw, chiph, pw, ph}), std::vector<double>({m.chipw, m.chiph, m.pixel, m.pixel}));
    EXPECT_EQ(std::vector<uint32_t>({iw, ih, bits}), std::vector<uint32_t>({m.w, m.h, m.bits}));
    EXPECT_EQ(cams[i]->camx, m.w);
    EXPECT_EQ(cams[i]->camy, m.h);
    EXPECT_EQ(cams[i]->camchannels, 1u);
    EXPECT_EQ(GetKAVRINParam(h, CONTROL_EXPOSURE), 1000.0);
    EXPECT_EQ(GetKAVRINParam(h, CONTROL_GAIN), 0.0);
    EXPECT_EQ(GetKAVRINParam(h, CONTROL_OFFSET), 140.0);
    EXPECT_EQ(GetKAVRINParam(h, CONTROL_SPEED), 1.0);
    EXPECT_EQ(GetKAVRINParam(h, CONTROL_TRANSFERBIT), double(m.bits));
    // Six report a finished read from construction on; the smaller shape reports none.
    EXPECT_EQ(GetKAVRINReadingProgress(h), i == kBrundakol ? 0.0 : 100.0);

    for (int id = 0; id < CONTROL_MAX_ID; ++id) {
      uint32_t expected = E;
      for (const auto &row : capabilities) {
        if (row.id == id) expected = row.answers[i] == B ? cams[i]->debayerformat : row.answers[i];
      }
      EXPECT_EQ(IsKAVRINControlAvailable(h, static_cast<CONTROL_ID>(id)), expected) << id;
    }
    for (int id = 0; id < CONTROL_MAX_ID; ++id) {
      const Range *range = nullptr;
      for (const Range &r : ranges) {
        if (r.id == id && r.max[i] != -1) range = &r;
      }
      double min = -7, max = -7, step = -7;
      EXPECT_EQ(cams[i]->GetControlMinMaxStepValue(static_cast<CONTROL_ID>(id), &min, &max, &step), range ? 0u : E)
          << id;
      const std::vector<double> want =
          range ? std::vector<double>{range->min, range->max[i], range->step} : std::vector<double>{-7, -7, -7};
      EXPECT_EQ(std::vector<double>({min, max, step}), want) << id;
    }
  }
}

// Catches an exposure kept in the wrong unit, and an initialisation or parameter reset that
// divides the stored millisecond exposure by 1000 once more at every call.
TEST_F(Placeholders, TheExposureKeepsItsUnitThroughRepeatedInitialisation) {
  for (size_t i = 0; i < kCount; ++i) {
    const Model &m = kModels[i];
    SCOPED_TRACE(m.name);
    void *h = handles[i];
    EXPECT_EQ(SetKAVRINParam(h, CONTROL_EXPOSURE, 2000000), E);
    const double stored = m.ms ? 2000 : 2000000;
    EXPECT_EQ(GetKAVRINParam(h, CONTROL_EXPOSURE), stored);
    EXPECT_EQ(InitKAVRIN(h), 0u);
    EXPECT_EQ(InitKAVRIN(h), 0u);
    EXPECT_EQ(cams[i]->ReSetParams2cam(h), E);
    EXPECT_EQ(GetKAVRINParam(h, CONTROL_EXPOSURE), stored);
    EXPECT_EQ(SetKAVRINParam(h, CONTROL_GAIN, 7), E);
    EXPECT_EQ(GetKAVRINParam(h, CONTROL_GAIN), 7.0);
  }
}

// Catches a speed above the model's limit that is taken, or one within it that is refused or
// not kept for the register record.
TEST_F(Placeholders, SpeedsUpToTheModelsLimit) {
  const Column limits = {1, 0, 2, 1, 2, 2, 1};
  for (size_t i = 0; i < kCount; ++i) {
    SCOPED_TRACE(kModels[i].name);
    for (uint32_t speed : {2u, 0u, 1u, 3u, 0xFFFFFFFFu}) {
      SCOPED_TRACE(speed);
      const uint32_t before = cams[i]->usbspeed;
      if (i == kBrundakol) {
        EXPECT_EQ(SetKAVRINParam(handles[i], CONTROL_SPEED, speed), 0u);
        EXPECT_EQ(cams[i]->usbspeed, 1u);
        EXPECT_EQ(cams[i]->ccdreg.Speed, 0);
      } else if (speed > limits[i]) {
        EXPECT_EQ(SetKAVRINParam(handles[i], CONTROL_SPEED, speed), E);
        EXPECT_EQ(cams[i]->usbspeed, before);
      } else {
        EXPECT_EQ(SetKAVRINParam(handles[i], CONTROL_SPEED, speed), 0u);
        EXPECT_EQ(cams[i]->usbspeed, speed);
        EXPECT_EQ(cams[i]->ccdreg.Speed, speed);
      }
    }
  }
}

// Catches a bin request mapped to the wrong set-up (unlisted pairs included), a set-up whose
// geometry differs from the model's table, a kept size or psize that is overwritten, and a
// bin call that reports success.
TEST_F(Placeholders, BinRequestsApplyTheModelsSetUp) {
  struct Area {
    uint32_t a, b, c, d;
  };
  struct Bin {
    uint32_t factor, psize, camx, camy;  // 0: kept
    Area effective, overscan, useless;
  };
  const Area e1{30, 12, 1000, 1000}, o1{1000, 11, 30, 1000}, e2{20, 20, 1000, 1000}, o2{1000, 15, 20, 1000};
  const Area e4{16, 11, 600, 600}, o4{600, 7, 5, 600};
  const Bin record2{2, 7168, 1792, 1287, {24, 17, 1668, 1248}, {1750, 15, 20, 1200}, {}};
  const Bin record4{4, 1024, 896, 644, {16, 11, 832, 624}, {876, 7, 5, 600}, {}};
  const std::vector<Bin> tables[kCount] = {
      {{1, 7168, 3584, 2574, {40, 40, 3336, 2496}, {3486, 30, 30, 2450}, {}}, record2, record4},
      {},
      {{1, 7168, 3392, 2560, e1, o1, {1688, 0, 16, 2560}},
       {2, 7168, 1696, 1280, e2, o2, {1688, 0, 16, 2560}},
       {4, 1024, 848, 640, e4, o4, {1688, 0, 16, 2560}}},
      {{1, 0, 0, 0, e1, o1, {2489, 0, 142, 3328}},
       {2, 0, 0, 0, e2, o2, {2489, 0, 144, 1664}},
       {4, 1024, 0, 0, e4, o4, {2489, 0, 144, 832}},
       {8, 1024, 0, 0, e4, o4, {2489, 0, 144, 416}}},
      {{1, 0, 0, 0, e1, o1, {1732, 0, 120, 2728}},
       {2, 0, 0, 0, e2, o2, {1732, 0, 120, 1364}},
       {4, 1024, 0, 0, e4, o4, {1732, 0, 128, 682}}},
      {{1, 0, 0, 0, e1, o1, {0, 0, 0, 1024}},
       {2, 0, 0, 0, e2, o2, {0, 0, 0, 1024}},
       {4, 1024, 0, 0, e4, o4, {0, 0, 0, 1024}}},
      {{1, 0, 8400, 6220, {40, 40, 3336, 2496}, o1, {}}, record2, record4},
  };
  const uint32_t requests[][2] = {{2, 2}, {1, 1}, {4, 4}, {3, 3}, {8, 8}, {1, 2}, {1, 1}};
  for (size_t i = 0; i < kCount; ++i) {
    SCOPED_TRACE(kModels[i].name);
    KAVPLACEHOLDERBASE &c = *cams[i];
    uint32_t psize = c.psize, camx = c.camx, camy = c.camy;
    for (const auto &r : requests) {
      SCOPED_TRACE(testing::Message() << r[0] << "x" << r[1]);
      if (tables[i].empty()) {
        EXPECT_EQ(SetKAVRINBinMode(handles[i], r[0], r[1]), 0u);
        EXPECT_EQ(c.camxbin, 1u);
        EXPECT_EQ(c.camx, camx);
        continue;
      }
      // An exact pair selects its set-up; any other pair the largest factor.
      const Bin *bin = &tables[i].back();
      for (const Bin &b : tables[i]) {
        if (b.factor == r[0] && b.factor == r[1]) bin = &b;
      }
      if (bin->psize) psize = bin->psize;
      if (bin->camx) camx = bin->camx, camy = bin->camy;
      EXPECT_EQ(SetKAVRINBinMode(handles[i], r[0], r[1]), E);
      EXPECT_EQ(std::vector<uint32_t>({c.camxbin, c.camybin, c.psize, c.camx, c.camy}),
                std::vector<uint32_t>({bin->factor, bin->factor, psize, camx, camy}));
      Area got{};
      ASSERT_EQ(GetKAVRINEffectiveArea(handles[i], &got.a, &got.b, &got.c, &got.d), 0u);
      EXPECT_EQ(std::vector<uint32_t>({got.a, got.b, got.c, got.d}),
                std::vector<uint32_t>({bin->effective.a, bin->effective.b, bin->effective.c, bin->effective.d}));
      ASSERT_EQ(GetKAVRINOverScanArea(handles[i], &got.a, &got.b, &got.c, &got.d), 0u);
      EXPECT_EQ(std::vector<uint32_t>({got.a, got.b, got.c, got.d}),
                std::vector<uint32_t>({bin->overscan.a, bin->overscan.b, bin->overscan.c, bin->overscan.d}));
      EXPECT_EQ(std::vector<uint32_t>({c.uselessstartx, c.uselessstarty, c.uselesssizex, c.uselesssizey}),
                std::vector<uint32_t>({bin->useless.a, bin->useless.b, bin->useless.c, bin->useless.d}));
    }
  }
}

// Catches focus skips that differ from the model's formula at its edges, a centre whose
// product with 4 wraps to the top of the sensor, and a focus set-up left incomplete.
TEST_F(Placeholders, FocusSkipsAtTheEdges) {
  const struct {
    uint32_t y;
    uint16_t top, bottom;
  } cases[] = {{0, 0, 2374},   {24, 0, 2374},  {25, 0, 2174},          {300, 1100, 1074},
               {568, 2172, 2}, {569, 2474, 0}, {0x40000000u, 2474, 0}, {0xFFFFFFFFu, 2474, 0}};
  for (size_t i = 0; i < kCount; ++i) {
    SCOPED_TRACE(kModels[i].name);
    KAVPLACEHOLDERBASE &c = *cams[i];
    if (i == kBrundakol) {
      EXPECT_EQ(SetKAVRINFocusSetting(handles[i], 5, 300), 0u);
      EXPECT_EQ(c.ccdreg.SKIP_TOP, 0);
      EXPECT_EQ(c.camy, kModels[i].h);
      continue;
    }
    SetKAVRINBinMode(handles[i], 2, 2);
    for (const auto &k : cases) {
      SCOPED_TRACE(k.y);
      EXPECT_EQ(SetKAVRINFocusSetting(handles[i], 5, k.y), 0u);
      EXPECT_EQ(c.ccdreg.SKIP_TOP, k.top);
      EXPECT_EQ(c.ccdreg.SKIP_BOTTOM, k.bottom);
    }
    const struct ccdreg &r = c.ccdreg;
    EXPECT_EQ(std::vector<int>({r.HBIN, r.VBIN, r.LineSize, r.VericalSize, r.RegByte32, r.Speed, r.RegByte46,
                                r.ExtraPixels, r.RegByte36}),
              std::vector<int>({1, 1, 3584, 200, 0, 1, 20, 1120, 0}));
    EXPECT_EQ(std::vector<uint32_t>({c.camxbin, c.camybin, c.camx, c.camy, c.psize}),
              std::vector<uint32_t>({1, 1, 3584, 200, 7168}));
    uint32_t a = 0, b = 0, w = 0, h = 0;
    GetKAVRINEffectiveArea(handles[i], &a, &b, &w, &h);
    EXPECT_EQ(std::vector<uint32_t>({a, b, w, h}), std::vector<uint32_t>({0, 0, 3584, 200}));
    GetKAVRINOverScanArea(handles[i], &a, &b, &w, &h);
    EXPECT_EQ(std::vector<uint32_t>({a, b, w, h}), std::vector<uint32_t>({7, 480, 874, 4}));
  }
}

// Catches a fixed answer that differs from the model's (live start and stop, cooling, filter
// wheel, trigger, size correction, region, exposure start, stream mode), a temperature that
// follows the target, or an empty region taken as the model's region.
TEST_F(Placeholders, FixedAnswers) {
  const Column live = {E, E, 0, 0, 0, 0, E};
  const Column cool_pwm = {E, E, E, E, E, E, E};  // with a last error where the model has no setter
  const std::array<bool, kCount> pwm_known = {true, false, false, false, true, true, true};
  const std::array<bool, kCount> auto_temp = {true, false, false, false, true, true, false};
  const Column cfw = {0, E, E, E, E, E, E};
  const Column correct_wh = {0, 0, 0, E, E, E, 0};
  for (size_t i = 0; i < kCount; ++i) {
    const Model &m = kModels[i];
    SCOPED_TRACE(m.name);
    void *h = handles[i];
    KAVPLACEHOLDERBASE &c = *cams[i];
    EXPECT_EQ(BeginKAVRINLive(h), live[i]);
    EXPECT_EQ(StopKAVRINLive(h), live[i]);

    PutLastErrorInfo("");
    c.targetTEMP = 5;
    EXPECT_EQ(SetKAVRINParam(h, CONTROL_MANULPWM, 80), cool_pwm[i]);
    EXPECT_EQ(c.targetTEMP, pwm_known[i] ? -100.0 : 5.0);
    EXPECT_STREQ(GetKAVRINLastError(), pwm_known[i] ? "" : "function not implemented");
    EXPECT_EQ(ControlKAVRINTemp(h, -12.5), auto_temp[i] ? 0u : E);
    EXPECT_EQ(c.targetTEMP, auto_temp[i] ? -12.5 : (pwm_known[i] ? -100.0 : 5.0));
    EXPECT_EQ(c.flagtempauto, auto_temp[i] ? 1 : 0);
    EXPECT_EQ(GetKAVRINParam(h, CONTROL_CURTEMP), 0.0);
    EXPECT_EQ(GetKAVRINParam(h, CONTROL_CURPWM), 0.0);

    char order = '2';
    EXPECT_EQ(SendOrder2KAVRINCFW(h, &order, 1), cfw[i]);
    PutLastErrorInfo("");
    EXPECT_EQ(SetKAVRINTrigerFunction(h, true), E);
    EXPECT_STREQ(GetKAVRINLastError(), i == kBrundakol ? "function not implemented" : "");
    uint32_t w = 11, hh = 12;
    EXPECT_EQ(c.CorrectWH(&w, &hh), correct_wh[i]);
    EXPECT_EQ(w, 11u);
    EXPECT_EQ(hh, 12u);

    EXPECT_EQ(SetKAVRINResolution(h, 3, 4, 50, 60), 0u);
    uint32_t a = 0, b = 0, sx = 0, sy = 0;
    GetKAVRINCurrentROI(h, &a, &b, &sx, &sy);
    EXPECT_EQ(std::vector<uint32_t>({a, b, sx, sy}), std::vector<uint32_t>({3, 4, 50, 60}));
    EXPECT_EQ(std::vector<uint32_t>({c.roixstart, c.roiystart, c.roixsize, c.roiysize}),
              std::vector<uint32_t>({0, 0, c.camx, c.camy}));
    kavtest::ExpectEmptyRegionsRefused(h);
    if (i == kBrundakol) {
      GetKAVRINEffectiveArea(h, &a, &b, &sx, &sy);
      EXPECT_EQ(std::vector<uint32_t>({a, b, sx, sy}), std::vector<uint32_t>({0, 0, 4928, 3264}));
      GetKAVRINOverScanArea(h, &a, &b, &sx, &sy);
      EXPECT_EQ(std::vector<uint32_t>({a, b, sx, sy}), std::vector<uint32_t>({7, 480, 874, 4}));
    }

    kavtest::LogCapture log;
    EXPECT_EQ(SetKAVRINStreamMode(h, 1), 0u);
    EXPECT_EQ(c.streammode, 1);
    const std::string owner = i == kBrundakol ? "KAVBASE" : std::string(m.name) + ".CPP";
    EXPECT_TRUE(log.contains("KAVRIN|" + owner + "|SetStreamMode|SetStreamMode 1"));
    EXPECT_EQ(SetKAVRINStreamMode(h, 0), 0u);
    EXPECT_EQ(c.streammode, 0);

    EXPECT_EQ(CancelKAVRINExposing(h), 0u);
    EXPECT_EQ(c.flagquit, 1);
  }
}

// Catches a frame read that answers success with an unwritten buffer (or a frame size
// without pixels), or that keeps the API retrying until its time-out.
TEST_F(Placeholders, NoFrameEverReachesTheCaller) {
  for (size_t i = 0; i < kCount; ++i) {
    const Model &m = kModels[i];
    SCOPED_TRACE(m.name);
    void *h = handles[i];
    EXPECT_EQ(ExpKAVRINSingleFrame(h), 0u);
    std::vector<uint8_t> buffer(64, 0xAB);
    uint32_t w = 9, hh = 9, bpp = 9, ch = 9;
    kavtest::LogCapture log;
    EXPECT_EQ(GetKAVRINSingleFrame(h, &w, &hh, &bpp, &ch, buffer.data()), KAVRIN_FRAMEDETECT_FAILED);
    const std::string why = std::string(m.name) + " delivers no frames";
    EXPECT_STREQ(GetKAVRINLastError(), why.c_str());
    EXPECT_EQ(std::vector<uint32_t>({w, hh, bpp, ch}), std::vector<uint32_t>({0, 0, 0, 0}));
    EXPECT_EQ(buffer, std::vector<uint8_t>(64, 0xAB));
    EXPECT_EQ(log.contains("KAVRIN|KAVSAGX.CPP|GetSingleFrame| GetSingleFrame"), std::string(m.name) == "KAVSAGX");

    w = hh = bpp = ch = 9;
    EXPECT_EQ(GetKAVRINLiveFrame(h, &w, &hh, &bpp, &ch, buffer.data()), E);
    EXPECT_STREQ(GetKAVRINLastError(), why.c_str());
    EXPECT_EQ(std::vector<uint32_t>({w, hh, bpp, ch}), std::vector<uint32_t>({0, 0, 0, 0}));
  }
}

// Catches an operation left at a default that talks to the device: the calls below run
// every path of the API that reaches a camera's operations (the check is in TearDown).
TEST_F(Placeholders, NoOperationTalksToTheDevice) {
  for (size_t i = 0; i < kCount; ++i) {
    SCOPED_TRACE(kModels[i].name);
    void *h = handles[i];
    EXPECT_EQ(InitKAVRIN(h), 0u);
    SetKAVRINStreamMode(h, 0);
    for (CONTROL_ID id : {CONTROL_GAIN, CONTROL_OFFSET, CONTROL_EXPOSURE, CONTROL_SPEED, CONTROL_TRANSFERBIT,
                          CONTROL_USBTRAFFIC, CONTROL_MANULPWM, CONTROL_COOLER, CONTROL_DDR, CONTROL_WBR}) {
      SetKAVRINParam(h, id, 1);
      GetKAVRINParam(h, id);
    }
    SetKAVRINResolution(h, 0, 0, 100, 100);
    SetKAVRINBinMode(h, 2, 2);
    SetKAVRINBitsMode(h, 8);
    SetKAVRINFocusSetting(h, 1, 300);
    uint8_t version[16] = {};
    EXPECT_EQ(GetKAVRINFWVersion(h, version), E);
    EXPECT_EQ(std::vector<uint8_t>(version, version + 16), std::vector<uint8_t>(16, 0));
    EXPECT_EQ(ExpKAVRINSingleFrame(h), 0u);
    std::vector<uint8_t> buffer(16);
    uint32_t w, hh, bpp, ch;
    GetKAVRINSingleFrame(h, &w, &hh, &bpp, &ch, buffer.data());
    CancelKAVRINExposingAndReadout(h);
    SetKAVRINStreamMode(h, 1);
    BeginKAVRINLive(h);
    GetKAVRINLiveFrame(h, &w, &hh, &bpp, &ch, buffer.data());
    StopKAVRINLive(h);
    char order = '1', status[64] = {};
    SendOrder2KAVRINCFW(h, &order, 1);
    GetKAVRINCFWStatus(h, status);
    ControlKAVRINTemp(h, -5);
    ControlKAVRINGuide(h, 1, 10);
    GetKAVRINReadingProgress(h);
    GetKAVRINMemLength(h);
    EXPECT_EQ(CloseKAVRIN(h), 0u);
    handles[i] = nullptr;
    // The close gives the device back as the open took it.
    EXPECT_FALSE(sim::bus().interface_claimed(devices[i]));
  }
  EXPECT_EQ(sim::bus().stats().handles, 0u);
}
