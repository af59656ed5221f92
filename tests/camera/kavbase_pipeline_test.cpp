// The raw pipeline of a camera: which routine runs on the frame in which order, and the
// branches of each step.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "camera/kavbase.h"
#include "camera/kavimage.h"
#include "core/kavconfig.h"
#include "support/logs.h"

namespace {

void *const h = nullptr;
using Bytes = std::vector<unsigned char>;
using Samples = std::vector<uint16_t>;

struct Bare : KAVBASE {};

std::unique_ptr<Bare> Camera() { return std::make_unique<Bare>(); }

// The process-wide switches of the pipeline, restored after each test.
struct Switches {
  Switches(bool thermal, bool average) {
    remove_thermal_noise = thermal;
    Use_Average_Binning = average;
  }
  ~Switches() {
    remove_thermal_noise = false;
    Use_Average_Binning = false;
  }
};

// 16-bit samples as the sensor sends them: high byte first.
Bytes BigEndian(const Samples &values) {
  Bytes out;
  for (uint16_t v : values) {
    out.push_back(static_cast<unsigned char>(v >> 8));
    out.push_back(static_cast<unsigned char>(v));
  }
  return out;
}

Samples Host16(const unsigned char *data, size_t count) {
  Samples out(count);
  memcpy(out.data(), data, 2 * count);
  return out;
}

// True when `wanted` appear in `lines` in this order (other lines may lie between).
bool InOrder(const std::vector<std::string> &lines, const std::vector<std::string> &wanted) {
  auto at = lines.begin();
  for (const std::string &w : wanted) {
    at = std::find(at, lines.end(), w);
    if (at == lines.end()) return false;
    ++at;
  }
  return true;
}

// A 6 x 4 16-bit frame: columns 3 and 4 bright (4 less so on top), one hot pixel at (2, 1) hotter
// than each of its four neighbours by more than the threshold 40 (right neighbour 40000).
const Samples kRaw = {
    1000, 1000, 1000,  40000, 20000, 1000,  //
    1000, 1000, 60000, 40000, 40000, 1000,  //
    1000, 1000, 1000,  40000, 40000, 1000,  //
    1000, 1000, 1000,  40000, 40000, 1000,  //
};
constexpr unsigned kW = 6, kH = 4;
// Region: columns 1 to 4, all rows; binned 2 x 2 into 2 x 2.
constexpr unsigned kX = 1, kY = 0, kXS = 4, kYS = 4;

struct Outcome {
  Samples out;
  std::vector<std::string> lines;
};

// Runs the pipeline on the fixture: hot-pixel removal on, brightness 0.5 (16-bit curve:
// + 32767, limited to 65535), tone curve mode 1, binning 2 x 2.
Outcome RunFixture(bool average, int32_t dpcvalue = 40) {
  Switches on(true, average);
  auto cam = Camera();
  cam->cambits = 16;
  cam->chipoutputbits = 16;
  cam->IsColor = 0;
  cam->dpcvalue = dpcvalue;
  cam->camxbin = cam->camybin = 2;
  cam->SetBrightness(h, 0.5);
  Bytes raw = BigEndian(kRaw);
  Bytes region(2 * kXS * kYS), out(2 * 4, 0xEE);
  kavtest::LogCapture log;
  cam->SingleRAWimageProcess(h, raw.data(), kW, kH, 16, region.data(), kX, kY, kXS, kYS, out.data(), 1, false);
  return {Host16(out.data(), 4), log.lines()};
}

// The steps in their order on the fixture, worked by hand:
//   bytes exchanged     -> the frame above
//   hot pixel removed   -> (2, 1) = (1000 + 1000 + 1000 + 40000) >> 2 = 10750
//   region, columns 1-4 -> 1000 1000 40000 20000 / 1000 10750 40000 40000 / 1000 1000 40000 40000 x 2
//   tone curve          -> 33767 33767 65535 52767 / 33767 43517 65535 65535 / 33767 33767 65535 65535 x 2
//   averaged 2 x 2      -> (3 x 33767 + 43517) / 4 = 36204, (3 x 65535 + 52767) / 4 = 62343 / 33767, 65535
// Other orders give other values: the curve after the binning gives 65535 top right
// (35000 + 32767, limited); hot pixels looked for before the bytes are exchanged leave
// (2, 1) as it is.
TEST(KavbasePipeline, RunsSwapHotPixelsCropCurveThenAverageBinning) {
  const Outcome run = RunFixture(true);
  EXPECT_EQ(run.out, (Samples{36204, 62343, 33767, 65535}));
  EXPECT_TRUE(InOrder(run.lines, {
                                     "KAVRIN | KAV ISP | SingleRAWimageProcess start cambits=16  chipoutbit=16",
                                     "KAVRIN | KAVRINIMGPROCESS | SingleRAWimageProcess | chopx = 6 chopy = 4 "
                                     "cambits = 16",
                                     "KAVRIN | KAVRINIMGPROCESS | SingleRAWimageProcess | roixstart = 1 "
                                     "roiystart = 0 roixsize = 4 roiysize = 4",
                                     "KAVRIN | KAVRINIMGPROCESS | SingleRAWimageProcess | SWITCHvar = 1",
                                     "KAVRIN | KAVRINIMGPROCESS | SingleRAWimageProcess | debayeronoff = 0",
                                     "KAVRIN | KAVRINIMGPROCESS | SingleRAWimageProcess | camxbin = 2 camybin = 2",
                                     "KAVRIN | KAV ISP | SingleRAWimageProcess SWIFT_MSBLSB end",
                                     "KAVRIN|KAVBASE|RemoveThermalNoise| start xsize=6,ysize=4,bits=16",
                                     "KAVRIN|KAVBASE|RemoveThermalNoise| end",
                                     "KAVRIN | KAV ISP | SingleRAWimageProcess RemoveThermalNoise end",
                                     "KAVRIN | KAV ISP | SingleRAWimageProcess ROI end",
                                     "KAVRIN | KAV ISP | SingleRAWimageProcess RawBIN_AVG end",
                                 }));
}

// Without average binning the curve's output is summed (saturating): every cell of
// four samples of at least 33767 gives 65535. Summing before the curve would give
// 4000 + 32767 = 36767 bottom left.
TEST(KavbasePipeline, SumsAfterTheCurveWithoutAverageBinning) {
  const Outcome run = RunFixture(false);
  EXPECT_EQ(run.out, (Samples{65535, 65535, 65535, 65535}));
  EXPECT_TRUE(InOrder(run.lines, {"KAVRIN | KAV ISP | SingleRAWimageProcess ROI end"}));
  EXPECT_FALSE(InOrder(run.lines, {"KAVRIN | KAV ISP | SingleRAWimageProcess RawBIN_AVG end"}));
}

// The threshold is the camera's own `dpcvalue`: at 30000 the hot pixel (20000 above its
// right neighbour) stays and the top-left cell averages 3 x 33767 + 65535.
TEST(KavbasePipeline, HotPixelsAreJudgedByTheCamerasThreshold) {
  EXPECT_EQ(RunFixture(true, 30000).out, (Samples{41709, 62343, 33767, 65535}));
}

// A region that does not lie inside the raw frame (also one whose end wraps past 2^32)
// leaves the region buffer as it was, and the pipeline still delivers that buffer.
TEST(KavbasePipeline, RegionOutsideTheFrameLeavesTheRegionBufferAndStillDelivers) {
  const struct {
    unsigned x, y, xs, ys;
  } rows[] = {{2, 0, 3, 2}, {0, 1, 2, 2}, {0xFFFFFFFFu, 0, 2, 1}, {0, 0xFFFFFFFFu, 2, 1}, {0, 0, 5, 1}};
  for (const auto &row : rows) {
    auto cam = Camera();
    cam->cambits = 8;
    Bytes raw = {1, 2, 3, 4, 5, 6, 7, 8};  // 4 x 2, 8 bits
    Bytes region(16, 0x5A), out(16, 0);
    cam->SingleRAWimageProcess(h, raw.data(), 4, 2, 8, region.data(), row.x, row.y, row.xs, row.ys, out.data(), 0,
                               false);
    EXPECT_EQ(region, Bytes(16, 0x5A)) << row.x << "," << row.y;
    const size_t n = size_t{row.xs} * row.ys;
    EXPECT_EQ(Bytes(out.begin(), out.begin() + n), Bytes(n, 0x5A)) << row.x << "," << row.y;
    EXPECT_EQ(Bytes(out.begin() + n, out.end()), Bytes(16 - n, 0)) << "copied past the region";
  }
}

// Bytes are exchanged for 14 and 16 bits, for 12 only when asked; 8 and 32 never.
TEST(KavbasePipeline, ExchangesBytesForTheDepthsThatNeedIt) {
  const struct {
    unsigned bits;
    bool swap12;
    bool swapped;
  } rows[] = {{16, false, true}, {14, false, true}, {12, true, true}, {12, false, false}, {8, true, false},
              {32, true, false}};
  for (const auto &row : rows) {
    auto cam = Camera();
    Bytes raw = {0x12, 0x34, 0x56, 0x78};  // 2 x 1 samples of 2 bytes
    const Bytes original = raw;
    Bytes region(8, 0), out(8, 0);
    // An empty region: only the byte order step touches the raw frame.
    cam->SingleRAWimageProcess(h, raw.data(), 2, 1, row.bits, region.data(), 0, 0, 0, 0, out.data(), 0,
                               row.swap12);
    const Bytes expected = row.swapped ? Bytes{0x34, 0x12, 0x78, 0x56} : original;
    EXPECT_EQ(raw, expected) << row.bits << " " << row.swap12;
  }
}

// Mode 1 applies the curve only when it is not neutral; mode 0 never does. The table
// below is built for +127, so an applied curve would show.
TEST(KavbasePipeline, CurveOnlyInModeOneAndOnlyWhenNotNeutral) {
  const struct {
    int mode;
    double brightness;
    Bytes expected;
  } rows[] = {{1, 0.0, {10, 20, 30, 40}}, {0, 0.5, {10, 20, 30, 40}}, {1, 0.5, {137, 147, 157, 167}},
              {2, 0.5, {10, 20, 30, 40}}};
  for (const auto &row : rows) {
    auto cam = Camera();
    cam->cambits = 8;
    cam->BuildlLut_Contrast_Brightness_Gamma(8, 0.5, 0.0, 1.0);
    cam->cambrightness = row.brightness;
    Bytes raw = {10, 20, 30, 40}, region(4), out(4);
    cam->SingleRAWimageProcess(h, raw.data(), 4, 1, 8, region.data(), 0, 0, 4, 1, out.data(), row.mode, false);
    EXPECT_EQ(out, row.expected) << row.mode << " " << row.brightness;
  }
}

// Mode 2 widens the region to 32 bits when the sensor delivers 16 and 32 are asked for;
// at 16 bits it does nothing.
TEST(KavbasePipeline, ModeTwoWidensSixteenBitSamplesForThirtyTwoBitOutput) {
  auto cam = Camera();
  cam->chipoutputbits = 16;
  {
    // The crop works at 32 bits: the 2 x 1 raw frame holds four 16-bit samples, of which
    // the first two are widened.
    Bytes raw = {0x34, 0x12, 0x78, 0x56, 0xBC, 0x9A, 0xF0, 0xDE};
    Bytes region(8), out(8, 0xEE);
    kavtest::LogCapture log;
    cam->SingleRAWimageProcess(h, raw.data(), 2, 1, 32, region.data(), 0, 0, 2, 1, out.data(), 2, false);
    EXPECT_EQ(out, (Bytes{0x34, 0x12, 0, 0, 0x78, 0x56, 0, 0}));
    EXPECT_TRUE(log.contains("KAVRIN | KAV ISP | SingleRAWimageProcess ImgProcess_RAW16_TO_RAW32 start"));
  }
  {
    Bytes raw = BigEndian({0x1234, 0x5678});
    Bytes region(4), out(4);
    cam->SingleRAWimageProcess(h, raw.data(), 2, 1, 16, region.data(), 0, 0, 2, 1, out.data(), 2, false);
    EXPECT_EQ(Host16(out.data(), 2), (Samples{0x1234, 0x5678}));
  }
}

// With demosaic on, the region becomes a three-channel image in the destination (with the
// camera's pattern) and no binning runs.
TEST(KavbasePipeline, DemosaicReplacesBinningWhenOn) {
  Switches off(false, true);
  auto cam = Camera();
  cam->debayerformat = 3;
  ASSERT_EQ(cam->SetDebayerOnOff(true), 0u);
  cam->camxbin = cam->camybin = 2;
  Bytes raw(16);
  for (size_t i = 0; i < raw.size(); ++i) raw[i] = static_cast<unsigned char>(10 * i);
  Bytes expected(3 * 16, 0xEE), region(16), out(3 * 16, 0xEE);
  kavimage::KAVRINDemosaic(raw.data(), 4, 4, 8, expected.data(), 3);
  kavtest::LogCapture log;
  cam->SingleRAWimageProcess(h, raw.data(), 4, 4, 8, region.data(), 0, 0, 4, 4, out.data(), 0, false);
  EXPECT_EQ(out, expected);
  EXPECT_TRUE(log.contains("KAVRIN | KAV ISP | SingleRAWimageProcess KAVRINDemosaic end"));
  EXPECT_FALSE(log.contains("KAVRIN | KAV ISP | SingleRAWimageProcess RawBIN_AVG end"));
}

}  // namespace
