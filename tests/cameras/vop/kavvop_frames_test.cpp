// KAVVOP found by the scan, opened and read through the C API on its simulated camera: both
// models by their type codes, full-resolution frames, the Linearity HDR frames of each HDR
// status from a camera sending high-gain and low-gain row halves, 8-bit HDR rows, failed
// reads, and the HDR controls.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "core/kavconfig.h"
#include "kavrin.h"
#include "sim/usb3/vop_model.h"
#include "support/command_blocks.h"
#include "support/empty_region.h"
#include "support/usb3_camera.h"

namespace {

using kavtest::Expected;
using kavtest::Image;
using Halves = sim::VopModel::Halves;

constexpr uint16_t kProduct = 0xC586;
constexpr uint32_t kWidth = 3856;

class VopFrames : public kavtest::CommandScanTest {
 protected:
  // The camera found with the record's colour byte, opened in `read_mode` in `stream_mode`.
  void OpenCamera(uint8_t colour, uint32_t read_mode, uint8_t stream_mode = SINGLE_MODE) {
    kavtest::CommandScanTest::OpenCamera<sim::VopModel>(kProduct, colour, stream_mode, static_cast<int>(read_mode),
                                                        [this](sim::VopModel &m) { vop = &m; });
  }
  // One single frame of the region in Linearity HDR with HDR status `status`.
  void HdrFrame(Image &img, uint8_t status, kavtest::Region r) {
    ASSERT_EQ(SetKAVRINParam(handle, CONTROL_HDR_correction, status), 0u);
    ASSERT_EQ(SetKAVRINParam(handle, CONTROL_EXPOSURE, 2000), 0u);
    ASSERT_EQ(SetKAVRINResolution(handle, r.x, r.y, r.w, r.h), 0u);
    ASSERT_EQ(Single(img, size_t{r.w} * r.h * 2), 0u);
  }
  void ExpectModelFoundOpenedAndRead(uint8_t colour);
  void ExpectIniValues(const char *file, double k, double b);
  sim::VopModel *vop = nullptr;
};

// The image of host-order 16-bit samples f(sensor row, column) over region r (rows from r.y).
template <class F>
Image Samples(kavtest::Region r, F f) {
  Image img{r.w, r.h, 16, 1, std::vector<uint8_t>(size_t{r.w} * r.h * 2)};
  for (uint32_t i = 0; i < r.h; ++i)
    for (uint32_t j = 0; j < r.w; ++j) {
      const uint16_t s = f(r.y + i, r.x + j);
      img.bytes[(size_t{i} * r.w + j) * 2] = static_cast<uint8_t>(s);
      img.bytes[(size_t{i} * r.w + j) * 2 + 1] = static_cast<uint8_t>(s >> 8);
    }
  return img;
}

// The merge of code values h and l: h up to the threshold x, above it l x k + b clamped to
// 0..65535 and truncated.
uint16_t Merge(uint16_t h, uint16_t l, double x, double k, double b) {
  if (h <= x) return h;
  const double v = l * k + b;
  return static_cast<uint16_t>(v > 65535 ? 65535 : v < 0 ? 0 : v);
}

// Catches the type codes' models swapped, the factory rows missing, full-resolution rows
// taken at the HDR width, an announced frame length below a demosaiced 16-bit frame, and a
// binned frame of the colour model summing samples of different colours.
void VopFrames::ExpectModelFoundOpenedAndRead(uint8_t colour) {
  ASSERT_NO_FATAL_FAILURE(OpenCamera(colour, 0));
  EXPECT_EQ(id.rfind(colour ? "KAVVOPC-" : "KAVVOPM-", 0), 0u) << id;
  EXPECT_EQ(IsKAVRINControlAvailable(handle, CAM_IS_COLOR), colour ? 0u : KAVRIN_ERROR);
  EXPECT_EQ(camera->frame_width(), kWidth);
  Image img;
  ASSERT_EQ(SetKAVRINResolution(handle, 8, 4, 40, 20), 0u);
  EXPECT_EQ((std::vector<uint32_t>{camera->first_row(), camera->frame_rows()}), (std::vector<uint32_t>{5, 400}));
  ASSERT_EQ(Single(img, 40 * 20 * 2), 0u);
  EXPECT_EQ(img, Expected({8, 5, 40, 20}, 1, 16));
  EXPECT_GE(GetKAVRINMemLength(handle), colour ? uint64_t{3856} * 2180 * 2 * 3 : 36078720u);
  // 2 x 2: the colour model sums each colour site of its mosaic apart (as its live frames
  // do), the monochrome model neighbouring samples.
  ASSERT_EQ(SetKAVRINBinMode(handle, 2, 2), 0u);
  ASSERT_EQ(SetKAVRINResolution(handle, 4, 2, 20, 10), 0u);
  ASSERT_EQ(Single(img, 20 * 10 * 2), 0u);
  EXPECT_EQ(img, colour ? kavtest::ExpectedColourBin({8, 5, 40, 20}, 2, 16) : Expected({8, 5, 40, 20}, 2, 16));
}

TEST_F(VopFrames, MonochromeModelIsFoundOpenedAndRead) { ExpectModelFoundOpenedAndRead(0); }
TEST_F(VopFrames, ColourModelIsFoundOpenedAndRead) { ExpectModelFoundOpenedAndRead(1); }

// Catches HDR rows read at the sensor's width, the merge after the byte swap or not at all,
// the region cut from the low-gain half, the FPGA left running after the frame, and the
// threshold compared the wrong way.
TEST_F(VopFrames, StatusZeroMergesWithTheGivenSlopeAndIntercept) {
  ASSERT_NO_FATAL_FAILURE(OpenCamera(0, 1));
  EXPECT_EQ(camera->frame_width(), 7712u);
  ASSERT_EQ(SetKAVRINParam(handle, CONTROL_HDR_L_k, 17.0), 0u);
  ASSERT_EQ(SetKAVRINParam(handle, CONTROL_HDR_L_b, -5000.0), 0u);
  ASSERT_EQ(SetKAVRINParam(handle, CONTROL_HDR_x, 3000.0), 0u);
  Image img;
  camera->clear_journal();
  ASSERT_NO_FATAL_FAILURE(HdrFrame(img, 0, {3800, 4, 56, 20}));
  EXPECT_EQ(img, Samples({3800, 5, 56, 20}, [](uint32_t r, uint32_t c) {
              return Merge(sim::Usb3Sample(r, c) >> 4, sim::Usb3Sample(r, c + kWidth) >> 4, 3000, 17, -5000);
            }));
  // Both branches of the merge lie in the region.
  size_t above = 0;
  for (uint32_t i = 0; i < 20; ++i)
    for (uint32_t j = 0; j < 56; ++j) above += (sim::Usb3Sample(5 + i, 3800 + j) >> 4) > 3000;
  EXPECT_GT(above, 0u);
  EXPECT_LT(above, 56u * 20);
  // The FPGA idles once the frame is read: register 35 = 0 after the exposure start.
  bool idle = false;
  for (const sim::Usb3Request &r : camera->journal())
    idle |= r.setup.request == 0xB9 && r.setup.index == 35 && r.setup.value == 0;
  EXPECT_TRUE(idle);
  EXPECT_EQ(GetKAVRINParam(handle, CONTROL_HDR_L_k), 17.0);
}

// Catches a fit that does not find the camera's line (samples from the low half, the wrong
// rows or columns, samples at or above the threshold), a status-1 frame merged with stale
// values, and the history's fallback taken over a good fit.
TEST_F(VopFrames, StatusOneFitsTheLineOfThePairs) {
  ASSERT_NO_FATAL_FAILURE(OpenCamera(0, 1));
  vop->set_halves(Halves::Line, 17, -5000);
  ASSERT_EQ(SetKAVRINParam(handle, CONTROL_HDR_L_k, 18.5), 0u);
  Image img;
  ASSERT_NO_FATAL_FAILURE(HdrFrame(img, 1, {0, 0, 64, 16}));
  EXPECT_NEAR(GetKAVRINParam(handle, CONTROL_HDR_L_k), 17.0, 1e-6);
  EXPECT_NEAR(GetKAVRINParam(handle, CONTROL_HDR_L_b), -5000.0, 1e-3);
  // On the line the merge gives back the high code value everywhere.
  const sim::VopModel &m = *vop;
  EXPECT_EQ(img, Samples({0, 1, 64, 16}, [&m](uint32_t r, uint32_t c) { return m.LineHigh(r, c) >> 4; }));
}

// Catches a flat low-gain field (every pair's low value the same: the fit's determinant 0)
// putting NaN into the slope, the history or the image: the fit is rejected, the configured
// values are used and every later frame is merged with finite values.
TEST_F(VopFrames, FlatFieldNeverProducesNaN) {
  ASSERT_NO_FATAL_FAILURE(OpenCamera(0, 1));
  vop->set_halves(Halves::Flat, 17, -5000, 1000);
  const double k = HDR_lk_ini, b = HDR_lb_ini;
  for (int frame = 0; frame < 3; ++frame) {
    SCOPED_TRACE(frame);
    Image img;
    ASSERT_NO_FATAL_FAILURE(HdrFrame(img, 1, {0, 0, 64, 16}));
    const double lk = GetKAVRINParam(handle, CONTROL_HDR_L_k), lb = GetKAVRINParam(handle, CONTROL_HDR_L_b);
    ASSERT_TRUE(std::isfinite(lk) && std::isfinite(lb));
    EXPECT_NEAR(lk, k, 1e-9);
    EXPECT_NEAR(lb, b, 1e-9);
    EXPECT_EQ(img, Samples({0, 1, 64, 16},
                           [&](uint32_t r, uint32_t c) { return Merge(sim::Usb3Sample(r, c) >> 4, 1000, 3500, k, b); }));
  }
}

// Catches statuses 2 and others delivering the wrong half, or the halves' samples reduced.
TEST_F(VopFrames, StatusTwoDeliversTheLowHalfOthersTheHighHalf) {
  ASSERT_NO_FATAL_FAILURE(OpenCamera(0, 1));
  const struct {
    uint8_t status;
    uint32_t column_offset;
  } cases[] = {{2, kWidth}, {3, 0}, {255, 0}};
  for (const auto &c : cases) {
    SCOPED_TRACE(int(c.status));
    Image img;
    ASSERT_NO_FATAL_FAILURE(HdrFrame(img, c.status, {100, 10, 48, 12}));
    EXPECT_EQ(img, Samples({100, 11, 48, 12},
                           [&](uint32_t r, uint32_t col) { return sim::Usb3Sample(r, col + c.column_offset); }));
  }
}

// Catches 8-bit HDR rows merged as 16-bit ones, taken at the sensor's width, or cut from the
// low-gain half.
TEST_F(VopFrames, EightBitHdrRowsKeepTheHighGainHalf) {
  ASSERT_NO_FATAL_FAILURE(OpenCamera(0, 1, LIVE_MODE));
  EXPECT_EQ(camera->frame_width(), 7712u);
  ASSERT_EQ(SetKAVRINResolution(handle, 3800, 32, 56, 8), 0u);
  EXPECT_EQ((std::vector<uint32_t>{camera->first_row(), camera->frame_rows()}), (std::vector<uint32_t>{32, 8}));
  ASSERT_EQ(BeginKAVRINLive(handle), 0u);
  Image img;
  ASSERT_EQ(kavtest::PollFrame([&] { return img.ReadApi(handle, false, 56 * 8); }), 0u);
  EXPECT_EQ(img, kavtest::Expected8({3800, 32, 56, 8}));
  EXPECT_EQ(StopKAVRINLive(handle), 0u);
}

// Catches a read-out that times out or is cancelled answering success with a zero frame.
TEST_F(VopFrames, ReadsThatTimeOutOrAreCancelledAreErrors) {
  ASSERT_NO_FATAL_FAILURE(OpenCamera(0, 1));
  ExpectFailedReadsAreErrors();
}

// Catches the HDR setters acting outside Linearity HDR, the status travelling as more than a
// byte, values that are no number stored, and the status 1 not restarting the history.
TEST_F(VopFrames, HdrControlsOnlyInLinearityHdr) {
  ASSERT_NO_FATAL_FAILURE(OpenCamera(0, 0));
  EXPECT_EQ(SetKAVRINParam(handle, CONTROL_HDR_L_k, 18.0), 0u);
  EXPECT_EQ(SetKAVRINParam(handle, CONTROL_HDR_correction, 0), 0u);
  EXPECT_EQ(GetKAVRINParam(handle, CONTROL_HDR_L_k), HDR_lk_ini.load());
  EXPECT_EQ(GetKAVRINParam(handle, CONTROL_HDR_correction), 1.0);
  ASSERT_EQ(SetKAVRINReadMode(handle, 1), 0u);
  const std::vector<CONTROL_ID> ids = {CONTROL_HDR_L_k, CONTROL_HDR_L_b, CONTROL_HDR_x, CONTROL_HDR_correction,
                                       CONTROL_HDR_showKB};
  const std::vector<double> values = {18.0, -4000.0, 1000.0, 0, 1};
  std::vector<double> got;
  for (size_t i = 0; i < ids.size(); ++i) EXPECT_EQ(SetKAVRINParam(handle, ids[i], values[i]), 0u) << ids[i];
  for (CONTROL_ID id : ids) got.push_back(GetKAVRINParam(handle, id));
  EXPECT_EQ(got, values);
  for (CONTROL_ID id : {CONTROL_HDR_L_k, CONTROL_HDR_L_b, CONTROL_HDR_x}) {
    EXPECT_EQ(SetKAVRINParam(handle, id, NAN), KAVRIN_ERROR) << id;
    EXPECT_EQ(SetKAVRINParam(handle, id, INFINITY), KAVRIN_ERROR) << id;
  }
  EXPECT_EQ(GetKAVRINParam(handle, CONTROL_HDR_L_k), 18.0);
  EXPECT_EQ(SetKAVRINParam(handle, CONTROL_HDR_correction, 256), KAVRIN_ERROR);
  EXPECT_EQ(GetKAVRINParam(handle, CONTROL_HDR_correction), 0.0);
  // Gain and exposure values that are no number are refused.
  EXPECT_EQ(SetKAVRINParam(handle, CONTROL_GAIN, NAN), KAVRIN_ERROR);
  EXPECT_EQ(SetKAVRINParam(handle, CONTROL_EXPOSURE, INFINITY), KAVRIN_ERROR);
}

// Catches the configured slope and intercept not read at construction, at status 1 and in
// the fit's last fallback: the file's values where it has the keys, 16.9 and -6350 where a
// readable file lacks them, 17.8 and -7150 without a readable file (`file` nullptr).
void VopFrames::ExpectIniValues(const char *file, double k, double b) {
  std::remove("kavrin.ini");
  if (file != nullptr) std::ofstream("kavrin.ini") << file;
  EXPECT_EQ(LoadKAVRINIniFile(), file != nullptr);
  ASSERT_NO_FATAL_FAILURE(OpenCamera(0, 1));
  EXPECT_EQ(GetKAVRINParam(handle, CONTROL_HDR_L_k), k);
  EXPECT_EQ(GetKAVRINParam(handle, CONTROL_HDR_L_b), b);
  ASSERT_EQ(SetKAVRINParam(handle, CONTROL_HDR_L_k, 18.0), 0u);
  ASSERT_EQ(SetKAVRINParam(handle, CONTROL_HDR_correction, 1), 0u);
  EXPECT_EQ(GetKAVRINParam(handle, CONTROL_HDR_L_k), 18.0) << "the slope stays until a fit";
  // A frame whose pairs give no fit falls back on the configured values.
  vop->set_halves(Halves::Flat, 17, -5000, 1000);
  Image img;
  ASSERT_NO_FATAL_FAILURE(HdrFrame(img, 1, {0, 0, 64, 16}));
  EXPECT_EQ(GetKAVRINParam(handle, CONTROL_HDR_L_k), k);
  EXPECT_EQ(GetKAVRINParam(handle, CONTROL_HDR_L_b), b);
  std::remove("kavrin.ini");
}

TEST_F(VopFrames, IniValuesFromTheFile) {
  ExpectIniValues("[user_config]\nHDR_lk_ini=18.25\nHDR_lb_ini=-3000.5\n", 18.25, -3000.5);
}
TEST_F(VopFrames, IniDefaultsOfAFileWithoutTheKeys) {
  ExpectIniValues("[user_config]\nHDR_correction_ini=1\n", 16.9, -6350);
}
TEST_F(VopFrames, IniDefaultsWithoutAReadableFile) { ExpectIniValues(nullptr, 17.8, -7150); }

// Catches an empty region taken as the camera's region: the next single frame then answered
// success with a 0 x 0 frame. The frame after the refusals is the region's that was kept.
TEST_F(VopFrames, AnEmptyRegionIsRefusedAndTheFramesKeepTheRegion) {
  ASSERT_NO_FATAL_FAILURE(OpenCamera(0, 0));
  ASSERT_EQ(SetKAVRINResolution(handle, 8, 4, 40, 20), 0u);
  kavtest::ExpectEmptyRegionsRefused(handle);
  Image img;
  ASSERT_EQ(Single(img, 40 * 20 * 2), 0u);
  EXPECT_EQ(img, Expected({8, 5, 40, 20}, 1, 16));
}

}  // namespace
