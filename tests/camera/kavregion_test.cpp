// The region bookkeeping the windowed sensors share: the fall-back to the whole frame the
// sensor sends, the record of an applied region, and the depth's fields.
#include "camera/kavregion.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>

#include "support/logs.h"

namespace {

using kavtest::LogCapture;

struct Bare : KAVBASE {};

using Q = std::array<uint32_t, 4>;
Q Roi(const KAVBASE &c) { return {c.roixstart, c.roiystart, c.roixsize, c.roiysize}; }

// A region beyond the frame on one axis falls back on that axis only; a region whose end
// would wrap in 32 bits is beyond the frame, not inside it.
TEST(Region, FitTakesTheWholeFrameOnTheAxisThatDoesNotFit) {
  struct Case {
    const char *what;
    Q roi;       // start x, start y, size x, size y
    Q expected;  // after the fit, in a 100 x 80 frame
    bool x_line, y_line;
  };
  const Case cases[] = {
      {"fits exactly", {10, 20, 90, 60}, {10, 20, 90, 60}, false, false},
      {"one column too wide", {11, 20, 90, 60}, {0, 20, 100, 60}, true, false},
      {"one line too tall", {10, 21, 90, 60}, {10, 0, 90, 80}, false, true},
      {"larger than the frame", {0, 0, 101, 81}, {0, 0, 100, 80}, true, true},
      {"end wraps in 32 bits", {0xFFFFFFF0u, 0xFFFFFFF0u, 0x20, 0x20}, {0, 0, 100, 80}, true, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Bare cam;
    cam.chipoutputsizex = 100;
    cam.chipoutputsizey = 80;
    cam.roixstart = c.roi[0];
    cam.roiystart = c.roi[1];
    cam.roixsize = c.roi[2];
    cam.roiysize = c.roi[3];
    LogCapture log;
    kavregion::FitRegionToOutput(cam, "F.CPP", 1, 2, 3, 4);
    EXPECT_EQ(Roi(cam), c.expected);
    EXPECT_EQ((Q{cam.curroixstart, cam.curroiystart, cam.curroixsize, cam.curroiysize}), (Q{1, 2, 3, 4}));
    const std::string x_line = "KAVRIN|F.CPP|SetChipResolution|roixstart " + std::to_string(int32_t(c.roi[0])) +
                               " + roixsize " + std::to_string(c.roi[2]) + " > chipoutputsizex 100";
    const std::string y_line = "KAVRIN|F.CPP|SetChipResolution|roiystart " + std::to_string(int32_t(c.roi[1])) +
                               " + roiysize " + std::to_string(c.roi[3]) + " > chipoutputsizey 80";
    EXPECT_EQ(log.contains(x_line), c.x_line);
    EXPECT_EQ(log.contains(y_line), c.y_line);
  }
}

TEST(Region, FitNamesTheFieldsOnlyWhenAskedTo) {
  Bare cam;
  cam.chipoutputsizex = 100;
  cam.chipoutputsizey = 80;
  cam.roixsize = 101;
  cam.roiysize = 81;
  LogCapture log;
  kavregion::FitRegionToOutput(cam, "R.CPP", 0, 0, 0, 0, kavregion::FitLog::kNames);
  EXPECT_TRUE(log.contains("KAVRIN|R.CPP|SetChipResolution|roixstart + roixsize > chipoutputsizex"));
  EXPECT_TRUE(log.contains("KAVRIN|R.CPP|SetChipResolution|roiystart + roiysize > chipoutputsizey"));
  EXPECT_EQ(Roi(cam), (Q{0, 0, 100, 80}));
}

// The image size comes from the window (raised to the sensor's alignment), the region's
// unbinned size from the region itself.
TEST(Region, RecordKeepsTheRegionAndTheWindowsImageSize) {
  Bare cam;
  cam.camxbin = 2;
  cam.camybin = 2;
  cam.cambits = 16;
  cam.totalp = 3;
  cam.overScanSizeX = 5;
  kavregion::RecordRegion(cam, 3, 4, 50, 30, 104, 64);
  EXPECT_EQ((Q{cam.lastx, cam.lasty, cam.lastxsize, cam.lastysize}), (Q{3, 4, 50, 30}));
  EXPECT_EQ(cam.lastcambits, 16u);
  EXPECT_EQ((Q{cam.onlyStartX, cam.onlyStartY, cam.onlySizeX, cam.onlySizeY}), (Q{3, 4, 50, 30}));
  EXPECT_EQ(cam.roixsize, 100u);
  EXPECT_EQ(cam.roiysize, 60u);
  EXPECT_EQ(cam.camx, 52u);
  EXPECT_EQ(cam.camy, 32u);
  EXPECT_EQ(cam.totalp.load(), 1u);
  EXPECT_EQ(cam.overScanSizeX, 0u);
  EXPECT_EQ(cam.isresolutionupdate, 1);
}

TEST(Region, DepthIsSixteenBitsOrEight) {
  struct Case {
    uint32_t bits, deep_chip_bits;
    bool deep;
    uint32_t chip, cam;
  };
  const Case cases[] = {{16, 12, true, 12, 16}, {16, 14, true, 14, 16}, {8, 12, false, 8, 8}, {12, 12, false, 8, 8}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.bits);
    Bare cam;
    EXPECT_EQ(kavregion::SetDepth(cam, c.bits, c.deep_chip_bits), c.deep);
    EXPECT_EQ(cam.chipoutputbits, c.chip);
    EXPECT_EQ(cam.cambits, c.cam);
    EXPECT_EQ(cam.outputdataactualbits, double(c.chip));
  }
}

// The end of an applied region request: the cut from the chip output, the caller's region
// (GetCurrentROI) and the last applied one, each axis in its own field.
TEST(Region, KeptRegionsFillTheirOwnFields) {
  Bare cam;
  EXPECT_EQ(cam.KeepRegion(1, 2, 3, 4, 50, 60), static_cast<uint32_t>(KAVRIN_SUCCESS));
  EXPECT_EQ(Roi(cam), (Q{1, 2, 50, 60}));
  EXPECT_EQ((Q{cam.curroixstart, cam.curroiystart, cam.curroixsize, cam.curroiysize}), (Q{3, 4, 50, 60}));
  EXPECT_EQ((Q{cam.lastx, cam.lasty, cam.lastxsize, cam.lastysize}), (Q{0, 0, 0, 0}));
  EXPECT_EQ(cam.KeepLastRegion(5, 6, 70, 80), static_cast<uint32_t>(KAVRIN_SUCCESS));
  EXPECT_EQ(Roi(cam), (Q{1, 2, 50, 60}));  // the cut stays
  EXPECT_EQ((Q{cam.curroixstart, cam.curroiystart, cam.curroixsize, cam.curroiysize}), (Q{5, 6, 70, 80}));
  EXPECT_EQ((Q{cam.lastx, cam.lasty, cam.lastxsize, cam.lastysize}), (Q{5, 6, 70, 80}));
}

}  // namespace
