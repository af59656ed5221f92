// The window model of the camera class: the hard window the sensor reads out, the
// region cut from the raw frame, the effective area and the reported region, the
// first-line shift, and the geometry queries. Every expected value below is worked
// out by hand from the sensor of SetUpSensor.
#include <gtest/gtest.h>

#include <array>
#include <climits>
#include <string>
#include <vector>

#include "camera/kavbase.h"
#include "core/kavlog.h"
#include "support/logs.h"

namespace {

using kavtest::LogCapture;
void *const h = nullptr;

struct Bare : KAVBASE {};

// Most cases use one sensor: an image area of 100 x 70 with blank margins of 6 left,
// 4 right, 8 top and 2 bottom, so it outputs at most 110 x 80.
void SetUpSensor(KAVBASE &c) {
  c.setHardResolution(110, 0, 100, 80, 0, 70);
  c.setHardBlankLineSkip(6, 4, 8, 2, false);
}

// Four values of the model as one row: {start x, start y, size x, size y}.
using Q = std::array<int64_t, 4>;
Q Hard(const KAVBASE &c) {
  return {c.v22_hard_x_start, c.v22_hard_y_start, c.v22_hard_x_output_size, c.v22_hard_y_output_size};
}
Q Roi(const KAVBASE &c) { return {c.roixstart, c.roiystart, c.roixsize, c.roiysize}; }
Q Cur(const KAVBASE &c) { return {c.curroixstart, c.curroiystart, c.curroixsize, c.curroiysize}; }
Q Only(const KAVBASE &c) { return {c.onlyStartX, c.onlyStartY, c.onlySizeX, c.onlySizeY}; }
Q Unbinned(const KAVBASE &c) { return {c.unbinningx, c.unbinningy, c.unbinningxsize, c.unbinningysize}; }
Q Soft(const KAVBASE &c) { return {c.soft_x_start, c.soft_y_start, c.soft_x_size, c.soft_y_size}; }

// The lines of one kind, in order.
std::vector<std::string> LinesStartingWith(const LogCapture &log, const std::string &prefix) {
  std::vector<std::string> out;
  for (const std::string &line : log.lines())
    if (line.rfind(prefix, 0) == 0) out.push_back(line);
  return out;
}

const std::string kFitX = "KAVRIN|KAVBASE|setSoftResolution|roixstart ";
const std::string kFitY = "KAVRIN|KAVBASE|setSoftResolution|roiystart ";

// ---------------------------------------------------------------------------
// Hard layer set-up
// ---------------------------------------------------------------------------

TEST(KavbaseGeometry, HardResolutionGivesTheImageSizeOfTheOverscanMode) {
  const struct {
    const char *what;
    uint8_t remove, first_line;
    uint32_t w, h;
  } rows[] = {
      {"overscan kept: the whole sensor", 0, 0, 110, 80},
      {"overscan removed: the image area", 1, 0, 100, 70},
      {"overscan kept, blank top lines counted: less the first-line top", 0, 1, 110, 72},
      {"overscan removed, blank top lines counted: the image area", 1, 1, 100, 70},
  };
  for (const auto &row : rows) {
    SCOPED_TRACE(row.what);
    Bare cam;
    cam.overScanRemove = row.remove;
    cam.v22_make_first_line_effective = row.first_line;
    cam.v22_first_line_top = 8;
    EXPECT_EQ(cam.setHardResolution(110, 0, 100, 80, 0, 70), 1);
    EXPECT_EQ(cam.v22_mode, 1);
    EXPECT_EQ(cam.ccdimagew, row.w);
    EXPECT_EQ(cam.ccdimageh, row.h);
    EXPECT_EQ((Q{cam.v22_hard_x_max, cam.v22_hard_x_start, cam.v22_hard_x_size, 0}), (Q{110, 0, 100, 0}));
    EXPECT_EQ((Q{cam.v22_hard_y_max, cam.v22_hard_y_start, cam.v22_hard_y_size, 0}), (Q{80, 0, 70, 0}));
  }
}

TEST(KavbaseGeometry, HardResolutionLogsItsTrace) {
  const struct {
    uint8_t remove;
    std::vector<std::string> lines;
  } rows[] = {
      {0,
       {"KAVRIN|KAVBASE|setHardResolution|  -x [110 0 100 ] y[80 0 70]", "overScan init 2-->> 0   0",
        "first_line_effective -->> [1]  top [8]", "overScan init 2b-->> 0   110",
        "KAVRIN|KAVBASE|setHardResolution|  22-x [110 0 100 ] y[80 0 70]  ccdimagew[110] ccdimageh[72]"}},
      {1,
       {"KAVRIN|KAVBASE|setHardResolution|  -x [110 0 100 ] y[80 0 70]", "overScan init 2-->> 1   0",
        "overScan init 2a-->> 1   100",
        "KAVRIN|KAVBASE|setHardResolution|  22-x [110 0 100 ] y[80 0 70]  ccdimagew[100] ccdimageh[70]"}},
  };
  for (const auto &row : rows) {
    Bare cam;
    cam.overScanRemove = row.remove;
    cam.v22_make_first_line_effective = 1;
    cam.v22_first_line_top = 8;
    LogCapture log;
    cam.setHardResolution(110, 0, 100, 80, 0, 70);
    EXPECT_EQ(log.lines(), row.lines);
  }
}

// The raw frame follows the margins stored before the hard resolution; margins set
// afterwards change the hard output height but not the raw frame until the next
// hard window is computed.
TEST(KavbaseGeometry, BlankLinesChangeTheHardHeightButNotTheRawFrameUntilTheNextWindow) {
  Bare cam;
  cam.setHardResolution(110, 0, 100, 80, 0, 70);
  EXPECT_EQ(cam.v22_hard_y_output_size, 70);
  EXPECT_EQ(cam.chipoutputsizex, 110u);
  EXPECT_EQ(cam.chipoutputsizey, 70u);

  LogCapture log;
  EXPECT_EQ(cam.setHardBlankLineSkip(6, 4, 8, 2, true), 1);
  EXPECT_EQ(log.lines(),
            (std::vector<std::string>{
                "KAVRIN|KAVBASE|setHardBlankLineSkip|  -xx [6 4 ] yy[8 2 ]",
                "KAVRIN|KAVBASE|setHardBlankLineSkip|  22-xx [6 4 ] yy[8 2 ]  hard_output_size[110  80]"}));
  EXPECT_EQ((Q{cam.v22_blank_left, cam.v22_blank_right, cam.v22_blank_top, cam.v22_blank_bottom}), (Q{6, 4, 8, 2}));
  EXPECT_EQ(cam.v22_hard_y_output_size, 80);
  EXPECT_EQ(cam.v22_hard_x_output_size, 110);
  EXPECT_EQ(cam.chipoutputsizey, 70u);

  cam.setHardOutPutSizeParam(0, 100, 0, 70, false, false);
  EXPECT_EQ(cam.chipoutputsizey, 80u);

  // With the margins already stored, the hard resolution counts them at once.
  cam.setHardResolution(110, 0, 100, 80, 0, 70);
  EXPECT_EQ(cam.chipoutputsizey, 80u);
}

// ---------------------------------------------------------------------------
// Hard window and soft region of a request
// ---------------------------------------------------------------------------

TEST(KavbaseGeometry, RequestGivesHardWindowRegionEffectiveAreaAndUnbinnedWindow) {
  // clang-format off
  const struct {
    const char *what;
    int32_t x, xsize, y, ysize;
    bool autoroi, remove;
    uint32_t bin;
    uint8_t auto_x;
    int32_t limit_y, limit_y2, limit_x;
    Q hard, roi, only, unbinned;
    std::vector<std::string> fits;  // lines of a region widened to the raw frame
  } rows[] = {
      // Without the automatic region the sensor reads out everything and nothing is
      // aligned (limits that would move 110 and 80 are set).
      {"whole sensor, overscan kept", 10, 20, 5, 30, false, false, 1, 0, 3, 3, 8,
       {0, 0, 110, 80}, {10, 5, 20, 30}, {16, 8, 100, 70}, {6, 8, 110, 80}, {}},
      {"whole sensor, overscan removed", 10, 20, 5, 30, false, true, 1, 0, 3, 3, 8,
       {0, 0, 110, 80}, {16, 13, 20, 30}, {0, 0, 100, 70}, {6, 8, 110, 80}, {}},
      {"whole sensor, overscan kept, 2x2", 10, 20, 5, 30, false, false, 2, 0, 3, 3, 8,
       {0, 0, 110, 80}, {20, 10, 40, 60}, {16, 8, 100, 70}, {6, 8, 110, 80}, {}},
      {"whole sensor, overscan removed, 2x2", 10, 20, 5, 30, false, true, 2, 0, 3, 3, 8,
       {0, 0, 110, 80}, {26, 18, 40, 60}, {0, 0, 100, 70}, {6, 8, 110, 80}, {}},
      // Overscan removed: the request's lines plus both margins.
      {"automatic region, overscan removed", 10, 20, 5, 30, true, true, 1, 0, 1, 1, 1,
       {0, 5, 110, 40}, {16, 8, 20, 30}, {0, 0, 100, 30}, {6, 13, 110, 80}, {}},
      {"automatic region, overscan removed, 2x2", 10, 20, 5, 30, true, true, 2, 0, 1, 1, 1,
       {0, 10, 110, 70}, {26, 8, 40, 60}, {0, 0, 100, 60}, {6, 18, 110, 80}, {}},
      // Narrowed in x too: the window starts at the request's column, so the region
      // starts behind the left margin inside it.
      {"automatic region in x too, overscan removed", 10, 20, 5, 30, true, true, 1, 1, 1, 1, 1,
       {10, 5, 30, 40}, {6, 8, 20, 30}, {0, 0, 20, 30}, {16, 13, 110, 80}, {}},
      // The window's start raised from line 5 to 8: the request's line 5 is 3 lines above
      // the window's first image line.
      {"automatic region, overscan removed, aligned", 10, 20, 5, 30, true, true, 1, 0, 16, 4, 8,
       {0, 8, 112, 48}, {16, 5, 20, 30}, {0, 0, 102, 38}, {6, 16, 110, 80}, {}},
      // Overscan kept: the request's part of the image area with the margins around it.
      {"automatic region, overscan kept, request inside the top margin", 10, 20, 5, 30, true, false, 1, 0, 1, 1, 1,
       {0, 0, 110, 37}, {10, 5, 20, 30}, {16, 8, 100, 27}, {6, 8, 110, 80}, {}},
      {"automatic region, overscan kept, request below the top margin", 10, 20, 40, 30, true, false, 1, 0, 1, 1, 1,
       {0, 32, 110, 40}, {10, 8, 20, 30}, {16, 8, 100, 30}, {6, 40, 110, 80}, {}},
      {"automatic region, overscan kept, request past the last line", 10, 20, 60, 30, true, false, 1, 0, 1, 1, 1,
       {0, 52, 110, 28}, {10, 0, 20, 28}, {16, 8, 100, 18}, {6, 60, 110, 80},
       {"KAVRIN|KAVBASE|setSoftResolution|roiystart 8 + roiysize 30 > chipoutputsizey 28"}},
      // The binned line 3 is the sensor's line 6, inside the top margin the window starts with.
      {"automatic region in x too, overscan kept, 2x2", 2, 10, 3, 10, true, false, 2, 1, 1, 1, 1,
       {0, 0, 28, 28}, {4, 6, 20, 20}, {8, 8, 18, 18}, {6, 8, 110, 80}, {}},
      // The binned line 5 is the sensor's line 10, below the top margin: the window starts
      // 8 lines above it, and the region 8 lines into the window (not at the binned 5).
      {"automatic region, overscan kept, 2x2, request's sensor line below the top margin", 10, 20, 5, 10, true, false,
       2, 0, 1, 1, 1, {0, 2, 110, 30}, {20, 8, 40, 20}, {16, 8, 100, 20}, {6, 10, 110, 80}, {}},
      {"automatic region, overscan kept, aligned", 10, 20, 5, 30, true, false, 1, 0, 16, 4, 8,
       {0, 0, 112, 48}, {10, 5, 20, 30}, {16, 8, 102, 38}, {6, 8, 110, 80}, {}},
  };
  // clang-format on
  for (const auto &row : rows) {
    SCOPED_TRACE(row.what);
    Bare cam;
    SetUpSensor(cam);
    cam.camxbin = cam.camybin = row.bin;
    cam.v22_auto_hard_roi_x = row.auto_x;
    cam.hardy_limit = row.limit_y;
    cam.hardy2_limit = row.limit_y2;
    cam.hardx_limit = row.limit_x;
    LogCapture log;
    EXPECT_EQ(cam.setSoftResolution(row.x, row.xsize, row.y, row.ysize, row.autoroi, row.remove), 1);
    EXPECT_EQ(Hard(cam), row.hard);
    EXPECT_EQ(int64_t{cam.chipoutputsizex}, row.hard[2]);
    EXPECT_EQ(int64_t{cam.chipoutputsizey}, row.hard[3]);
    EXPECT_EQ(Roi(cam), row.roi);
    EXPECT_EQ(Cur(cam), row.roi);
    EXPECT_EQ(Only(cam), row.only);
    EXPECT_EQ(Unbinned(cam), row.unbinned);
    EXPECT_EQ(Soft(cam), (Q{row.x, row.y, row.xsize, row.ysize}));
    std::vector<std::string> fits = LinesStartingWith(log, kFitX);
    for (const std::string &line : LinesStartingWith(log, kFitY)) fits.push_back(line);
    EXPECT_EQ(fits, row.fits);
  }
}

TEST(KavbaseGeometry, RequestLogsItsTrace) {
  Bare cam;
  SetUpSensor(cam);
  LogCapture log;
  cam.setSoftResolution(10, 20, 5, 30, true, true);
  EXPECT_EQ(log.lines(),
            (std::vector<std::string>{
                "KAVRIN|KAVBASE|setSoftResolution|  -xxx [10 20 ] yyy[5 30]  remove_overscan[1]",
                "KAVRIN|KAVBASE|setHardOutPutSizeParam|  -xy x[10 20 ] y[5 30] auto_hard_roi[1] remove_overscan[1]",
                "KAVRIN|KAVBASE|setHardOutPutSizeParam|  hard-xy [0 110 ] hard-y[5 40] auto_hard_roi[1] "
                "remove_overscan[1]",
                "KAVRIN|KAVBASE|setHardOutPutSizeParam|  hard-x [0 110 ] hard-y[5 40] auto_hard_roi[1] "
                "remove_overscan[1]",
                "KAVRIN|KAVBASE|setHardOutPutSizeParam|  -xy x[10 20  outx=110] y[5 30  outy=40] auto_hard_roi[1]",
                "KAVRIN|KAVBASE|setSoftResolution| only-xy  x [100=110-6-4 0 ] y[30=40-8-2 0 ]",
                "KAVRIN|KAVBASE|setSoftResolution| roi-xy   x [16 20 ] y[8 30 ]",
                "KAVRIN|KAVBASE|setSoftResolution|  -----------------------end of SetChipResolution, chipuoutput "
                "x,y,xsize,ysize 0 0 110 40",
                "KAVRIN|KAVBASE|setSoftResolution|  -----------------------end of SetChipResolution. roi "
                "x,y,xsize,ysize 16 8 20 30",
            }));
}

// A tall sensor: image 5990 x 4608 with margins 6 left, 4 right, 64 top; a request
// of 991 x 1000 at line 100 with the overscan removed and the region narrowed in x.
// Its hard window is 1001 wide (991 + 6 + 4) and 1064 high (1000 + 64), starting at
// line 100.
TEST(KavbaseGeometry, AlignmentRaisesTheNarrowedWindowOneStepAtATime) {
  const struct {
    const char *what;
    int32_t limit_y, limit_y2, limit_x;
    int64_t ystart, yout, xout;
    size_t y_steps, y2_steps, x_steps;
  } rows[] = {
      {"limits of 1 change nothing", 1, 1, 1, 100, 1064, 1001, 0, 0, 0},
      {"height and start to 16, width to 8", 16, 16, 8, 112, 1072, 1008, 8, 12, 7},
      {"start to 4 is already aligned", 1, 4, 1, 100, 1064, 1001, 0, 0, 0},
      // A limit of 0 would divide by zero: it asks for no alignment.
      {"limits of 0 change nothing", 0, 0, 0, 100, 1064, 1001, 0, 0, 0},
  };
  for (const auto &row : rows) {
    SCOPED_TRACE(row.what);
    Bare cam;
    cam.setHardResolution(6000, 0, 5990, 4672, 0, 4608);
    cam.setHardBlankLineSkip(6, 4, 64, 0, false);
    cam.v22_auto_hard_roi_x = 1;
    cam.hardy_limit = row.limit_y;
    cam.hardy2_limit = row.limit_y2;
    cam.hardx_limit = row.limit_x;
    LogCapture log;
    cam.setHardOutPutSizeParam(0, 991, 100, 1000, true, true);
    EXPECT_EQ(Hard(cam), (Q{0, row.ystart, row.xout, row.yout}));
    EXPECT_EQ(int64_t{cam.chipoutputsizex}, row.xout);
    EXPECT_EQ(int64_t{cam.chipoutputsizey}, row.yout);
    const auto y_steps = LinesStartingWith(log, "KAVRIN|kavbase|setHardOutPutSizeParam|info: hardy_limit=");
    const auto y2_steps = LinesStartingWith(log, "KAVRIN|kavbase|setHardOutPutSizeParam|warn: hardy2_limit=");
    const auto x_steps = LinesStartingWith(log, "KAVRIN|kavbase|setHardOutPutSizeParam|info: hardx_limit=");
    EXPECT_EQ(y_steps.size(), row.y_steps);
    EXPECT_EQ(y2_steps.size(), row.y2_steps);
    EXPECT_EQ(x_steps.size(), row.x_steps);
    if (row.y_steps) {
      EXPECT_EQ(y_steps.front(), "KAVRIN|kavbase|setHardOutPutSizeParam|info: hardy_limit=[16] hard y=[1064]");
      EXPECT_EQ(y_steps.back(), "KAVRIN|kavbase|setHardOutPutSizeParam|info: hardy_limit=[16] hard y=[1071]");
      EXPECT_EQ(y2_steps.front(), "KAVRIN|kavbase|setHardOutPutSizeParam|warn: hardy2_limit=[16] hard y=[100]");
      EXPECT_EQ(x_steps.front(), "KAVRIN|kavbase|setHardOutPutSizeParam|info: hardx_limit=[8] hard x=[1001]");
    }
  }
}

// ---------------------------------------------------------------------------
// First-line shift
// ---------------------------------------------------------------------------

TEST(KavbaseGeometry, FirstLineShiftMovesSingleFramesWithTheOverscanKept) {
  // clang-format off
  const struct {
    const char *what;
    uint8_t streammode;
    bool autoroi, remove;
    int32_t ysize;
    Q soft, hard, roi, cur, only;
    const char *warn;
    int32_t logged_start;
  } rows[] = {
      {"single frame, overscan kept: 8 lines lower", 0, false, false, 70,
       {0, 8, 100, 70}, {0, 0, 110, 80}, {0, 8, 100, 70}, {0, 0, 100, 70}, {6, 0, 100, 70}, nullptr, 8},
      {"single frame, too tall: cut to the sensor less the top lines", 0, false, false, 76,
       {0, 8, 100, 72}, {0, 0, 110, 80}, {0, 8, 100, 72}, {0, 0, 100, 72}, {6, 0, 100, 70},
       "KAVRIN|KAVBASE|setSoftResolution|warn  soft_y_size too big! [76]", 8},
      {"live: not shifted", 1, false, false, 76,
       {0, 0, 100, 76}, {0, 0, 110, 80}, {0, 0, 100, 76}, {0, 0, 100, 76}, {6, 0, 100, 70}, nullptr, 0},
      {"single frame, overscan removed: not shifted", 0, false, true, 70,
       {0, 0, 100, 70}, {0, 0, 110, 80}, {6, 8, 100, 70}, {6, 8, 100, 70}, {0, 0, 100, 70}, nullptr, 0},
      // The shifted request starts on the first image line of the narrowed window.
      {"single frame, automatic region", 0, true, false, 30,
       {0, 8, 100, 30}, {0, 0, 110, 40}, {0, 8, 100, 30}, {0, 0, 100, 30}, {6, 0, 100, 30}, nullptr, 8},
  };
  // clang-format on
  for (const auto &row : rows) {
    SCOPED_TRACE(row.what);
    Bare cam;
    SetUpSensor(cam);
    cam.v22_make_first_line_effective = 1;
    cam.v22_first_line_top = 8;
    cam.streammode = row.streammode;
    LogCapture log;
    cam.setSoftResolution(0, 100, 0, row.ysize, row.autoroi, row.remove);
    EXPECT_EQ(Soft(cam), row.soft);
    EXPECT_EQ(Hard(cam), row.hard);
    EXPECT_EQ(Roi(cam), row.roi);
    EXPECT_EQ(Cur(cam), row.cur);
    EXPECT_EQ(Only(cam), row.only);
    const auto warns = LinesStartingWith(log, "KAVRIN|KAVBASE|setSoftResolution|warn");
    EXPECT_EQ(warns, row.warn ? std::vector<std::string>{row.warn} : std::vector<std::string>{});
    EXPECT_TRUE(log.contains("KAVRIN|KAVBASE|setSoftResolution| v22_make_first_line_effective[1]   remove_overscan[" +
                             std::to_string(row.remove) + "] soft_y_start[" + std::to_string(row.logged_start) + "]"));
    EXPECT_TRUE(LinesStartingWith(log, kFitY).empty());
  }
}

// Catches a binned single frame of the first-line shift cut from lines the request does not
// ask for: the shift is the blank top lines in sensor lines, not that many binned lines, and
// the region lies where the window holds the request (the binned start taken against the top
// margin cut it from lines 8 or more too low).
TEST(KavbaseGeometry, FirstLineShiftOfABinnedRequestCutsItsOwnLines) {
  const struct {
    uint32_t bin;
    int32_t y;  // binned image line
    int64_t hard_start, roi_y;
  } rows[] = {{1, 6, 6, 8}, {2, 3, 6, 8}, {2, 20, 40, 8}, {3, 2, 7, 7}, {4, 1, 4, 8}};
  for (const auto &row : rows) {
    SCOPED_TRACE(::testing::Message() << "bin " << row.bin << " y " << row.y);
    Bare cam;
    SetUpSensor(cam);
    cam.v22_make_first_line_effective = 1;
    cam.v22_first_line_top = 8;
    cam.streammode = 0;
    cam.camxbin = cam.camybin = row.bin;
    cam.setSoftResolution(0, 10, row.y, 5, true, false);
    EXPECT_EQ(cam.v22_hard_y_start, row.hard_start);
    EXPECT_EQ(int64_t{cam.roiystart}, row.roi_y);
    // The region's first line is the request's image line below the 8 blank lines.
    EXPECT_EQ(cam.v22_hard_y_start + int64_t{cam.roiystart}, 8 + int64_t{row.bin} * row.y);
    EXPECT_EQ(cam.roiysize, 5 * row.bin);
    EXPECT_LE(uint64_t{cam.roiystart} + cam.roiysize, cam.chipoutputsizey);
  }
}

// ---------------------------------------------------------------------------
// Regions that do not fit the raw frame
// ---------------------------------------------------------------------------

// Catches the fit test "start + size > width" in unsigned arithmetic: a start or size
// near 2^32 (a negative value or a product that wraps) passes it, and the crop then
// reads far outside the raw frame. Each such region must be widened to the frame.
TEST(KavbaseGeometry, RegionThatDoesNotFitBecomesTheWholeFrameOnThatAxis) {
  // clang-format off
  const struct {
    const char *what;
    int32_t x, xsize, y, ysize;
    bool remove;
    uint32_t bin;
    Q roi;
    std::vector<std::string> fits;
  } rows[] = {
      {"past the right edge", 100, 20, 0, 10, false, 1, {0, 0, 110, 10},
       {kFitX + "100 + roixsize 20 > chipoutputsizex 110"}},
      {"past the bottom", 0, 10, 70, 20, false, 1, {0, 0, 10, 80},
       {kFitY + "70 + roiysize 20 > chipoutputsizey 80"}},
      {"past both", 100, 20, 70, 20, false, 1, {0, 0, 110, 80},
       {kFitX + "100 + roixsize 20 > chipoutputsizex 110", kFitY + "70 + roiysize 20 > chipoutputsizey 80"}},
      {"exactly up to both edges fits", 90, 20, 60, 20, false, 1, {90, 60, 20, 20}, {}},
      {"past the edge only with the left margin added", 95, 10, 0, 10, true, 1, {0, 8, 110, 10},
       {kFitX + "101 + roixsize 10 > chipoutputsizex 110"}},
      // The caller's 0xFFFFFFF0 as start: the unsigned sum wraps to 4.
      {"start near 2^32", -16, 20, 0, 10, false, 1, {0, 0, 110, 10},
       {kFitX + "-16 + roixsize 20 > chipoutputsizex 110"}},
      {"start near 2^32 in y", 0, 10, -16, 20, false, 1, {0, 0, 10, 80},
       {kFitY + "-16 + roiysize 20 > chipoutputsizey 80"}},
      // The caller's 0xFFFFFFFB as size: the unsigned sum wraps to 5.
      {"size near 2^32", 10, -5, 0, 10, false, 1, {0, 0, 110, 10},
       {kFitX + "10 + roixsize -5 > chipoutputsizex 110"}},
      // 2 x 0x80000008 wraps to 16 in 32 bits.
      {"binned start that wraps", INT32_MIN + 8, 10, 0, 10, false, 2, {0, 0, 110, 20},
       {kFitX + "-2147483648 + roixsize 20 > chipoutputsizex 110"}},
      {"start beyond 32 bits with the top margin", 0, 10, INT32_MAX, 10, true, 1, {6, 0, 10, 80},
       {kFitY + "2147483647 + roiysize 10 > chipoutputsizey 80"}},
  };
  // clang-format on
  for (const auto &row : rows) {
    SCOPED_TRACE(row.what);
    Bare cam;
    SetUpSensor(cam);
    cam.camxbin = cam.camybin = row.bin;
    LogCapture log;
    cam.setSoftResolution(row.x, row.xsize, row.y, row.ysize, false, row.remove);
    EXPECT_EQ(Roi(cam), row.roi);
    EXPECT_EQ(Cur(cam), row.roi);
    EXPECT_LE(uint64_t{cam.roixstart} + cam.roixsize, cam.chipoutputsizex);
    EXPECT_LE(uint64_t{cam.roiystart} + cam.roiysize, cam.chipoutputsizey);
    std::vector<std::string> fits = LinesStartingWith(log, kFitX);
    for (const std::string &line : LinesStartingWith(log, kFitY)) fits.push_back(line);
    EXPECT_EQ(fits, row.fits);
  }
}

// Catches signed overflow in the shift (start + top margin, top margin + height) and
// in the hard window (height + margins, alignment steps) for requests near 2^31: the
// values saturate and the region still lies inside the raw frame (UBSan checks).
TEST(KavbaseGeometry, HugeRequestsSaturateInsteadOfOverflowing) {
  {
    Bare cam;
    SetUpSensor(cam);
    cam.v22_make_first_line_effective = 1;
    LogCapture log;
    cam.setSoftResolution(0, 100, INT32_MAX - 4, INT32_MAX, false, false);
    EXPECT_EQ(cam.soft_y_start, INT32_MAX);
    EXPECT_EQ(cam.soft_y_size, 72);
    EXPECT_TRUE(log.contains("KAVRIN|KAVBASE|setSoftResolution|warn  soft_y_size too big! [2147483647]"));
    EXPECT_EQ(Roi(cam), (Q{0, 0, 100, 80}));
  }
  {
    // The hard window of such a request would lie off the sensor: it is the whole sensor.
    Bare cam;
    SetUpSensor(cam);
    cam.hardy_limit = 16;
    cam.hardy2_limit = 16;
    LogCapture log;
    cam.setSoftResolution(0, 100, INT32_MAX, INT32_MAX, true, true);
    EXPECT_EQ(Hard(cam), (Q{0, 0, 110, 80}));
    EXPECT_EQ(cam.chipoutputsizey, 80u);
    EXPECT_EQ(Roi(cam), (Q{6, 0, 100, 80}));
    EXPECT_LE(uint64_t{cam.roiystart} + cam.roiysize, cam.chipoutputsizey);
  }
}

// Catches a narrowed hard window that does not lie on the sensor: with the overscan kept, a
// request past the image's end gave a negative height that became a raw frame of about 4
// billion lines, which the region check then accepted. Such a window is the whole sensor on
// that axis, as a region that does not fit the raw frame is the whole frame.
TEST(KavbaseGeometry, HardWindowOffTheSensorBecomesTheWholeSensorOnThatAxis) {
  // clang-format off
  const struct {
    const char *what;
    int32_t x, xsize, y, ysize;
    bool remove;
    Q hard, roi;
  } rows[] = {
      // Only the axis off the sensor changes: the other stays narrowed. The region is the
      // request's lines and columns inside the window, or the whole window on an axis where
      // they are not in it.
      {"overscan kept, request below the image", 10, 20, 200, 10, false, {4, 0, 30, 80}, {6, 0, 20, 80}},
      {"overscan kept, request right of the image", 200, 10, 5, 30, false, {0, 0, 110, 37}, {0, 5, 110, 30}},
      {"overscan kept, no line on the image", 10, 20, 70, 0, false, {4, 0, 30, 80}, {6, 70, 20, 0}},
      {"overscan removed, request below the sensor", 10, 20, 75, 10, true, {10, 0, 30, 80}, {6, 0, 20, 80}},
      {"overscan removed, start above the sensor", 10, 20, -5, 10, true, {10, 0, 30, 80}, {6, 3, 20, 10}},
      {"overscan removed, request wider than the sensor", 0, 120, 5, 30, true, {0, 5, 110, 40}, {0, 8, 110, 30}},
  };
  // clang-format on
  for (const auto &row : rows) {
    SCOPED_TRACE(row.what);
    Bare cam;
    SetUpSensor(cam);
    cam.v22_auto_hard_roi_x = 1;
    cam.setSoftResolution(row.x, row.xsize, row.y, row.ysize, true, row.remove);
    EXPECT_EQ(Hard(cam), row.hard);
    EXPECT_EQ(int64_t{cam.chipoutputsizex}, row.hard[2]);
    EXPECT_EQ(int64_t{cam.chipoutputsizey}, row.hard[3]);
    EXPECT_EQ(Roi(cam), row.roi);
    EXPECT_LE(uint64_t{cam.roixstart} + cam.roixsize, cam.chipoutputsizex);
    EXPECT_LE(uint64_t{cam.roiystart} + cam.roiysize, cam.chipoutputsizey);
  }
}

// A class with its own hard window: the region is fitted into the window it computes.
struct OwnHardWindow : KAVBASE {
  int calls = 0;
  int32_t setHardOutPutSizeParam(int32_t, int32_t, int32_t, int32_t, bool, bool) override {
    ++calls;
    v22_hard_x_output_size = 50;
    v22_hard_y_output_size = 40;
    chipoutputsizex = 50;
    chipoutputsizey = 40;
    return 1;
  }
};

TEST(KavbaseGeometry, SoftRegionUsesTheHardWindowOfTheClass) {
  OwnHardWindow cam;
  SetUpSensor(cam);
  cam.setSoftResolution(10, 20, 5, 30, false, false);
  EXPECT_EQ(cam.calls, 1);
  EXPECT_EQ(Roi(cam), (Q{10, 5, 20, 30}));
  EXPECT_EQ(Only(cam), (Q{16, 8, 40, 30}));
  cam.setSoftResolution(40, 20, 5, 30, false, false);
  EXPECT_EQ(cam.calls, 2);
  EXPECT_EQ(Roi(cam), (Q{0, 5, 50, 30}));
}

// ---------------------------------------------------------------------------
// Queries
// ---------------------------------------------------------------------------

TEST(KavbaseGeometryQuery, IgnoreOverscanAreaTakesEffectAtTheNextHardResolution) {
  Bare cam;
  SetUpSensor(cam);
  EXPECT_EQ(cam.ccdimagew * cam.ccdimageh, 110u * 80u);
  LogCapture log;
  EXPECT_EQ(cam.IgnoreOverscanArea(h, true), 0u);
  EXPECT_EQ(log.lines(), std::vector<std::string>{"KAVRIN|KAVBASE|IgnoreOverscanArea|IgnoreOverscanArea 1"});
  EXPECT_EQ(cam.overScanRemove, 1);
  EXPECT_EQ(cam.ccdimagew * cam.ccdimageh, 110u * 80u);
  cam.setHardResolution(110, 0, 100, 80, 0, 70);
  EXPECT_EQ(cam.ccdimagew, 100u);
  EXPECT_EQ(cam.ccdimageh, 70u);

  EXPECT_EQ(cam.IgnoreOverscanArea(h, false), 0u);
  EXPECT_EQ(cam.overScanRemove, 0);
  EXPECT_TRUE(log.contains("KAVRIN|KAVBASE|IgnoreOverscanArea|IgnoreOverscanArea 0"));
}

TEST(KavbaseGeometryQuery, AreaQueriesCopyTheirMembersAndLog) {
  Bare cam;
  SetUpSensor(cam);
  cam.setSoftResolution(10, 20, 5, 30, true, true);
  cam.overScanStartX = 100;
  cam.overScanStartY = 0;
  cam.overScanSizeX = 10;
  cam.overScanSizeY = 80;
  LogCapture log;
  uint32_t a = 9, b = 9, c = 9, d = 9;

  EXPECT_EQ(cam.GetEffectiveArea(&a, &b, &c, &d), 0u);
  EXPECT_EQ((Q{a, b, c, d}), (Q{0, 0, 100, 30}));
  EXPECT_EQ(cam.GetOverScanArea(&a, &b, &c, &d), 0u);
  EXPECT_EQ((Q{a, b, c, d}), (Q{100, 0, 10, 80}));
  EXPECT_EQ(log.lines(), (std::vector<std::string>{
                             "KAVRIN|KAVBASE|GetEffectiveArea|GetEffectiveArea onlyStartX=0 onlyStartY=0 "
                             "onlySizeX=100 onlySizeY=30",
                             "KAVRIN|KAVBASE|GetOverScanArea|GetOverScanArea overScanStartX=100 overScanStartY=0 "
                             "overScanSizeX=10 overScanSizeY=80"}));

  log.clear();
  EXPECT_EQ(cam.GetCurrentROI(&a, &b, &c, &d), 0u);
  EXPECT_EQ((Q{a, b, c, d}), (Q{16, 8, 20, 30}));
  EXPECT_TRUE(log.lines().empty());

  // A caller that passes no variable gets nothing written and no crash.
  EXPECT_EQ(cam.GetEffectiveArea(nullptr, nullptr, nullptr, nullptr), 0u);
  EXPECT_EQ(cam.GetOverScanArea(nullptr, nullptr, nullptr, nullptr), 0u);
  EXPECT_EQ(cam.GetCurrentROI(nullptr, nullptr, nullptr, nullptr), 0u);
}

TEST(KavbaseGeometryQuery, ChipInfoCopiesTheSensorDescription) {
  Bare cam;
  SetUpSensor(cam);
  cam.ccdchipw = 13.2;
  cam.ccdchiph = 8.8;
  cam.ccdpixelw = 2.4;
  cam.ccdpixelh = 2.4;
  double cw = 0, ch = 0, pw = 0, ph = 0;
  uint32_t iw = 0, ih = 0, bits = 0;
  LogCapture log;
  EXPECT_EQ(cam.GetChipInfo(&cw, &ch, &iw, &ih, &pw, &ph, &bits), 0u);
  EXPECT_EQ(cw, 13.2);
  EXPECT_EQ(ch, 8.8);
  EXPECT_EQ(iw, 110u);
  EXPECT_EQ(ih, 80u);
  EXPECT_EQ(pw, 2.4);
  EXPECT_EQ(ph, 2.4);
  EXPECT_EQ(bits, 16u);
  EXPECT_EQ(log.lines(),
            std::vector<std::string>{"KAVRIN|KAVBASE|GetChipInfo|GetChipInfo ccdchipw=13.200000 ccdchiph=8.800000 "
                                     "ccdimagew=110 ccdimageh=80 ccdpixelw=2.400000 ccdpixelh=2.400000 cambits=16"});
  EXPECT_EQ(cam.GetChipInfo(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), 0u);
}

TEST(KavbaseGeometryQuery, GravityAnswersOnlyWhileStabilisationIsOnWithACentre) {
  const struct {
    uint8_t on;
    int32_t cx, cy;
    uint32_t result;
  } rows[] = {
      {0, 0, 0, KAVRIN_ERROR},
      {1, 0, 7, KAVRIN_ERROR},  // switched on, yet nothing has computed a centre
      {0, 5, 7, KAVRIN_ERROR},
      {1, 5, 7, 0},
  };
  const char *text = "Image Stabilization not open or Gravity CenterX is 0";
  for (const auto &row : rows) {
    SCOPED_TRACE(std::to_string(row.on) + " " + std::to_string(row.cx));
    Bare cam;
    cam.imagestabilizationonoff = row.on;
    cam.gravitycenterx = row.cx;
    cam.gravitycentery = row.cy;
    PutLastErrorInfo("untouched");
    int32_t x = -1, y = -1;
    LogCapture log;
    EXPECT_EQ(cam.GetImageStabilizationGravity(&x, &y), row.result);
    if (row.result == 0) {
      EXPECT_EQ(x, row.cx);
      EXPECT_EQ(y, row.cy);
      EXPECT_STREQ(GetLastErrorInfo(), "untouched");
      EXPECT_TRUE(log.lines().empty());
    } else {
      EXPECT_EQ(x, -1);
      EXPECT_EQ(y, -1);
      EXPECT_STREQ(GetLastErrorInfo(), text);
      EXPECT_EQ(log.lines(), std::vector<std::string>{std::string("KAVRINERROR | kavbase | "
                                                                  "GetImageStabilizationGravity | ") +
                                                      text});
    }
  }
}

}  // namespace
