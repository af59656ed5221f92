// KAVNOV on the simulated cooled CMOS camera: its row window rounded to 8 with the single
// frame's minimum, binned regions checked unbinned, the gain block across the analog top in
// both read modes, the offset's scale, the speed of live mode only, the GPS switch, the two
// LED markers of every exposure change, and single frames with the raw GPS rows through the
// C API.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "cameras/nivc/kavfub.h"
#include "cameras/nivc/kavnov.h"
#include "cameras/nivc/nivc_class.h"
#include "kavrin.h"
#include "sim/bus/bus.h"
#include "sim/usb3/nivc_model.h"
#include "support/command_blocks.h"
#include "support/logs.h"
#include "support/usb3_camera.h"

namespace {

using Bytes = std::vector<uint8_t>;
using namespace kavtest;  // the frame and command-block helpers

constexpr uint16_t kNovProduct = 0x0433, kFubProduct = 0x0343;

// The camera's marker operations as they are called: which marker, its position and width.
class NovMarkers : public KAVNOV {
 public:
  std::vector<std::tuple<char, uint32_t, uint8_t>> markers;
  void SetGPSPOSA(void *, uint8_t, uint32_t position, uint8_t width) override {
    markers.emplace_back('A', position, width);
  }
  void SetGPSPOSB(void *, uint8_t, uint32_t position, uint8_t width) override {
    markers.emplace_back('B', position, width);
  }
};

class NovClass : public kavtest::NivcClassTest<NovMarkers, kNovProduct> {
 protected:
  std::vector<uint32_t> Window() const {
    const sim::NivcModel::State st = model->state();
    return {st.rows, st.start};
  }
};

// Catches rows not rounded up to 8, the single frame's 400-row minimum lost or applied to live
// frames, and the row window's start taken from another row than the region's.
TEST_F(NovClass, RowsRoundedToEightWithTheSingleFrameMinimum) {
  const struct {
    uint8_t mode;
    uint32_t x, y, w, h;
    std::vector<uint32_t> window;
  } cases[] = {{0, 0, 0, 1624, 1136, {1136, 0}},
               {0, 8, 10, 64, 100, {400, 10}},
               {1, 8, 10, 64, 100, {104, 10}},
               {1, 8, 11, 64, 97, {104, 11}}};
  for (const auto &c : cases) {
    SCOPED_TRACE(::testing::Message() << "mode " << int(c.mode) << " y " << c.y << " h " << c.h);
    cam->streammode = c.mode;
    ASSERT_EQ(cam->SetChipResolution(handle, c.x, c.y, c.w, c.h), 0u);
    EXPECT_EQ(Window(), c.window);
    EXPECT_EQ(cam->chipoutputsizex, 1624u);
    EXPECT_EQ(cam->chipoutputsizey, c.window[0]);
    EXPECT_EQ((std::vector<uint32_t>{cam->roixstart, cam->roiystart, cam->roixsize, cam->roiysize}),
              (std::vector<uint32_t>{c.x, 0, c.w, c.h}));
  }
}

// Catches a binned region tested against the unbinned chip (a 2 x 2 region past the chip's half
// taken, or a whole-chip one refused), the areas not following the binning, and a refused
// 3 x 3 that drops the binning in force.
TEST_F(NovClass, BinnedRegionsAndTheRefusedThreeByThree) {
  ASSERT_EQ(cam->SetChipBinMode(handle, 2, 2), 0u);
  EXPECT_EQ((std::vector<uint32_t>{cam->onlySizeX, cam->onlySizeY, cam->overScanSizeX, cam->overScanSizeY}),
            (std::vector<uint32_t>{812, 568, 5, 568}));
  ASSERT_EQ(cam->SetChipResolution(handle, 0, 0, 812, 568), 0u);
  EXPECT_EQ(cam->unbinningysize, 1136u);
  EXPECT_EQ(Window(), (std::vector<uint32_t>{1136, 0}));
  EXPECT_EQ(cam->roixsize, 1624u);
  model->clear_journal();
  for (auto [x, y, w, h] : {std::tuple{0u, 0u, 812u, 569u}, std::tuple{1u, 0u, 812u, 10u},
                            std::tuple{0u, 0xFFFFFFF0u, 10u, 0x20u}}) {
    EXPECT_EQ(cam->SetChipResolution(handle, x, y, w, h), KAVRIN_ERROR) << x << " " << y << " " << w << " " << h;
  }
  EXPECT_TRUE(model->journal().empty());
  EXPECT_EQ(cam->SetChipBinMode(handle, 3, 3), KAVRIN_ERROR);
  EXPECT_EQ(cam->camxbin, 2u);
  EXPECT_EQ(cam->camybin, 2u);
  EXPECT_EQ(cam->SetChipBinMode(handle, 5, 5), 0u);  // any other pair: 1 x 1
  EXPECT_EQ(cam->camxbin, 1u);
}

// Catches the analog gain not capped at 511, the digital gains not taking the rest from 64,
// the read mode's word missing, the white balance entering the block, and the offset sent
// without its scale of 10.
TEST_F(NovClass, GainsAcrossTheAnalogTopAndTheOffset) {
  ASSERT_EQ(cam->SetChipGain(handle, 511), 0u);
  ASSERT_EQ(cam->SetChipWBRed(handle, 30), 0u);
  ASSERT_EQ(cam->SetReadMode(handle, 1), 0u);
  ASSERT_EQ(cam->SetChipGain(handle, 600), 0u);
  ASSERT_EQ(cam->SetChipGain(handle, 703), 0u);
  ASSERT_EQ(cam->SetReadMode(handle, 0), 0u);
  ASSERT_EQ(cam->SetChipGain(handle, 30.9), 0u);
  ASSERT_EQ(cam->SetChipOffset(handle, 30), 0u);
  EXPECT_EQ(model->blocks(), (std::vector<Bytes>{Gains({511, 64, 0, 64, 0, 64, 0, 0}),
                                                 Gains({511, 64, 0, 64, 0, 64, 0, 0}),
                                                 Gains({511, 153, 0, 153, 0, 153, 0, 1}),
                                                 Gains({511, 256, 0, 256, 0, 256, 0, 1}),
                                                 Gains({30, 64, 0, 64, 0, 64, 0, 0}), B({0xA8, 0x01, 0x2C})}));
}

// Catches a speed sent in single-frame mode, one not sent in live mode, and a speed past the
// range stored (it picks the calibration's line).
TEST_F(NovClass, SpeedInLiveModeOnly) {
  cam->streammode = 0;
  ASSERT_EQ(cam->SetChipSpeed(handle, 2), 0u);
  EXPECT_EQ(cam->usbspeed, 0u);
  cam->streammode = 1;
  ASSERT_EQ(cam->SetChipSpeed(handle, 2), 0u);
  EXPECT_EQ(cam->usbspeed, 2u);
  ASSERT_EQ(cam->SetChipSpeed(handle, 9), 0u);
  EXPECT_EQ(cam->usbspeed, 3u);
  EXPECT_EQ(model->blocks(), (std::vector<Bytes>{B({0xA1, 0}), B({0xA1, 2}), B({0xA1, 3})}));
}

// Catches the GPS switch's registers out of order or with the wrong values, and GPS off
// leaving the FPGA running.
TEST_F(NovClass, GpsSwitchRegisters) {
  ASSERT_EQ(cam->SetGPSOn(handle, 1), 0u);
  EXPECT_EQ(cam->gpson, 1);
  ASSERT_EQ(cam->SetGPSOn(handle, 0), 0u);
  EXPECT_EQ(cam->gpson, 0);
  EXPECT_EQ(model->writes(), (std::vector<sim::RegWrite>{sim::Fpga(142, 1), sim::Fpga(39, 1), sim::Fpga(56, 1),
                                                         sim::Fpga(35, 1), sim::Fpga(142, 0), sim::Fpga(39, 1),
                                                         sim::Fpga(56, 0), sim::Fpga(35, 0)}));
}

// Catches marker B set before marker A, markers of the old exposure, speed or depth, marker B
// set at a depth that has no limit, and the position missing from its log line.
TEST_F(NovClass, TwoMarkersInTheirOrderOnEveryExposureChange) {
  using M = std::tuple<char, uint32_t, uint8_t>;
  cam->chipoutputbits = 16;
  kavtest::LogCapture log;
  ASSERT_EQ(cam->SetChipExposeTime(handle, 20000), 0u);
  ASSERT_EQ(cam->SetChipExposeTime(handle, 1), 0u);
  ASSERT_EQ(cam->SetChipExposeTime(handle, 200000), 0u);
  cam->chipoutputbits = 8;
  ASSERT_EQ(cam->SetChipExposeTime(handle, 5000), 0u);
  cam->chipoutputbits = 12;
  ASSERT_EQ(cam->SetChipExposeTime(handle, 5000), 0u);
  EXPECT_EQ(cam->markers, (std::vector<M>{M{'A', 2175, 100}, M{'B', 540054, 100}, M{'A', 2175, 100}, M{'B', 1444, 100},
                                          M{'A', 2175, 100}, M{'B', 20450, 100}, M{'A', 2175, 100},
                                          M{'B', 540281, 100}, M{'A', 2175, 100}}));
  for (const char *line : {"KAVRIN|KAVTIDE.CPP|Gondre_SetChipExposeTime|camtime_posB = 540054",
                           "KAVRIN|KAVTIDE.CPP|Gondre_SetChipExposeTime|camtime_posB = 665044",
                           "KAVRIN|KAVTIDE.CPP|Gondre_SetChipExposeTime|camtime_posB = 20450,gseed = 0.103000"})
    EXPECT_TRUE(log.contains(line)) << line;
  // Each exposure went to the camera first.
  EXPECT_EQ(model->blocks().front(), B({0xA3, 0, 0, 0x4E, 0x20}));
}

// ---- Through the C API ----

class NovApi : public kavtest::NivcFramesTest {
 protected:
  void OpenNov(uint8_t mode) { OpenModel(kNovProduct, sim::NivcModel::kNov, mode); }
};

// Catches a type code without its class, a set-up that sends a long exposure or leaves the
// DDR switch out, and a frame length below the demosaiced 16-bit image.
TEST_F(NovApi, FoundOpenedAndSetUp) {
  ASSERT_NO_FATAL_FAILURE(OpenNov(SINGLE_MODE));
  EXPECT_EQ(id.rfind("KAVNOV-", 0), 0u) << id;
  uint32_t w = 0, h = 0;
  ASSERT_EQ(GetKAVRINChipInfo(handle, nullptr, nullptr, &w, &h, nullptr, nullptr, nullptr), 0u);
  EXPECT_EQ((std::vector<uint32_t>{w, h}), (std::vector<uint32_t>{1624, 1136}));
  const std::vector<Bytes> blocks = camera->blocks();
  ASSERT_EQ(blocks.size(), 5u);
  EXPECT_EQ(blocks[0], B({0xA0, 1}));
  EXPECT_EQ(blocks[2], B({0xA8, 0x01, 0x2C}));
  EXPECT_EQ(blocks[4], B({0xA9, 0xFF}));
  // The work mode's 200 ms and 200 ms more before the settings.
  std::vector<uint64_t> at;
  for (const sim::Usb3Request &r : camera->journal())
    if (r.setup.request == 0xD1) at.push_back(r.at_us);
  ASSERT_GE(at.size(), 2u);
  EXPECT_GE(at[1] - at[0], 400000u);
  EXPECT_GE(GetKAVRINMemLength(handle), 1624ull * 1136 * 2 * 3);
}

// Catches the GPS rows swapped or cut like image rows, the 4-byte shift left out or applied to
// more than the first 512 bytes, the rest of the frame left unswapped, and a frame touched
// while GPS is off.
TEST_F(NovApi, SingleFrameWithTheGpsRows) {
  ASSERT_NO_FATAL_FAILURE(OpenNov(SINGLE_MODE));
  ASSERT_EQ(SetKAVRINParam(handle, CONTROL_EXPOSURE, 2000), 0u);
  ASSERT_EQ(SetKAVRINResolution(handle, 0, 0, 1624, 20), 0u);
  const size_t bytes = 1624 * 20 * 2;
  Image img;
  ASSERT_EQ(Single(img, bytes), 0u);
  EXPECT_EQ(img, Expected({0, 0, 1624, 20}, 1, 16));

  ASSERT_EQ(SetKAVRINParam(handle, CAM_GPS, 1), 0u);
  camera->set_frame_number(0x01020304);
  Bytes header(44);
  for (size_t i = 0; i < header.size(); ++i) header[i] = static_cast<uint8_t>(0x80 + i);
  camera->set_gps_header(header);
  Bytes raw = camera->frame();
  ASSERT_EQ(Single(img, bytes), 0u);
  // What the camera sent with its first 512 bytes moved 4 bytes left, as it sent them for
  // 11 rows of 1624 bytes; the image's own samples after them.
  Image want = Expected({0, 0, 1624, 20}, 1, 16);
  std::copy(raw.begin() + 4, raw.begin() + 516, raw.begin());
  std::copy(raw.begin(), raw.begin() + 1624 * 11, want.bytes.begin());
  EXPECT_EQ(img, want);
  EXPECT_EQ(img.bytes[0], 0x80);
  EXPECT_EQ(img.bytes[512], raw[512]);
  EXPECT_NE(img.bytes[1624 * 11], raw[1624 * 11]);  // swapped from here on
  // The FPGA idles after the read.
  EXPECT_EQ(camera->fpga(35), 0);
}

// Catches live frames of the wrong rows or depth, and the DDR left on in live mode.
TEST_F(NovApi, LiveFrames) {
  ASSERT_NO_FATAL_FAILURE(OpenNov(LIVE_MODE));
  EXPECT_EQ(camera->blocks().back(), B({0xA9, 0}));
  ASSERT_EQ(SetKAVRINResolution(handle, 8, 10, 64, 10), 0u);
  EXPECT_EQ(camera->state().rows, 16u);
  ASSERT_EQ(BeginKAVRINLive(handle), 0u);
  Image img;
  ASSERT_EQ(kavtest::PollFrame([&] { return img.ReadApi(handle, false, 64 * 10); }), 0u);
  EXPECT_EQ(img, kavtest::Expected8({8, 0, 64, 10}));
  ASSERT_EQ(StopKAVRINLive(handle), 0u);
}

// Catches a read-out that never finished answered as a zero frame.
TEST_F(NovApi, AReadThatNeverFillsIsAnError) {
  ASSERT_NO_FATAL_FAILURE(OpenNov(SINGLE_MODE));
  camera->set_fill_rate(0);
  kavtest::ExpectNeverFilledReadFails(handle);
}


// ---- KAVFUB: KAVNOV's sequences with its own numbers ----

using FubClass = kavtest::NivcClassTest<KAVFUB, kFubProduct>;

// Catches KAVNOV's rounding to 8 used for this camera (its rows are 2 more than a multiple of
// 4, a single frame at least 402), the gain's top computed from another top, GPS registers
// written by a camera without GPS, and the 3 x 3 and 4 x 4 binning it offers refused.
TEST_F(FubClass, RowsOfTheFormFourKPlusTwoAndTheGainAtTheTop) {
  const struct {
    uint8_t mode;
    uint32_t y, h, rows;
  } cases[] = {{0, 0, 4870, 4870}, {0, 10, 100, 402}, {1, 10, 100, 102}, {1, 10, 101, 102}, {0, 4, 500, 502}};
  for (const auto &c : cases) {
    SCOPED_TRACE(::testing::Message() << "mode " << int(c.mode) << " h " << c.h);
    cam->streammode = c.mode;
    ASSERT_EQ(cam->SetChipResolution(handle, 0, c.y, 64, c.h), 0u);
    EXPECT_EQ((std::vector<uint32_t>{model->state().rows, model->state().start}), (std::vector<uint32_t>{c.rows, c.y}));
  }
  model->clear_journal();
  ASSERT_EQ(cam->SetChipGain(handle, 701), 0u);
  ASSERT_EQ(cam->SetGPSOn(handle, 1), 0u);
  EXPECT_EQ(model->blocks(), (std::vector<Bytes>{Gains({511, 254, 0, 254, 0, 254, 0, 0})}));
  EXPECT_TRUE(model->writes().empty());
  ASSERT_EQ(cam->SetChipBinMode(handle, 4, 4), 0u);
  EXPECT_EQ((std::vector<uint32_t>{cam->onlySizeX, cam->onlySizeY, cam->overScanSizeX}),
            (std::vector<uint32_t>{1628, 1217, 2}));
  double lo = 0, hi = 0, step = 0;
  ASSERT_EQ(cam->GetControlMinMaxStepValue(CONTROL_GAIN, &lo, &hi, &step), 0u);
  EXPECT_EQ(hi, 701);
  EXPECT_EQ(cam->IsChipHasFunction(CAM_GPS), KAVRIN_ERROR);
  EXPECT_EQ(cam->IsChipHasFunction(CONTROL_ST4PORT), KAVRIN_ERROR);
}

// Catches the DDR left on in live mode (its default is off), and live frames of another width.
TEST_F(NovApi, FubLiveFramesWithTheDdrOff) {
  ASSERT_NO_FATAL_FAILURE(OpenModel(kFubProduct, sim::NivcModel::kFub, LIVE_MODE));
  EXPECT_EQ(id.rfind("KAVFUB-", 0), 0u) << id;
  EXPECT_EQ(camera->blocks().back(), B({0xA9, 0}));
  EXPECT_GE(GetKAVRINMemLength(handle), 6512ull * 4870 * 2 * 3);
  ASSERT_EQ(SetKAVRINResolution(handle, 8, 10, 64, 10), 0u);
  EXPECT_EQ(camera->state().rows, 10u);
  ASSERT_EQ(BeginKAVRINLive(handle), 0u);
  Image img;
  ASSERT_EQ(kavtest::PollFrame([&] { return img.ReadApi(handle, false, 64 * 10); }), 0u);
  EXPECT_EQ(img, kavtest::Expected8({8, 0, 64, 10}));
  ASSERT_EQ(StopKAVRINLive(handle), 0u);
}

}  // namespace
