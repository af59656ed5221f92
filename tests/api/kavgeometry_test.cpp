// The geometry, binning and bit-depth calls: what each hands the camera, what it writes
// back, and the lines it writes also for a camera it refuses.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/kavlog.h"
#include "support/api_calls.h"
#include "support/logs.h"
#include "support/spy_cameras.h"
#include "support/test_env.h"

namespace {

using kavtest::GeometrySpy;
using kavtest::LogCapture;
using kavtest::PlaceSpy;
using Lines = std::vector<std::string>;

// Sends the geometry, binning, bit-depth and version calls through slot 0 to a spy that notes each
// call as text and returns a preset answer. Tests compare those notes with the arguments given,
// then the outputs and the trace lines. Each test places the camera itself, because whether it is
// open, closed or lost is often the very thing under test. The camera fields set by the fixture
// reappear at the end of several trace lines, so changing them there changes the expected texts
// throughout.
void *const kHandle = reinterpret_cast<void *>(uintptr_t{0x5000});

class Geometry : public ::testing::Test {
 protected:
  void SetUp() override {
    spy = std::make_shared<GeometrySpy>();
    // Success by default; a test that needs to recognise the camera's own answer sets another
    // value.
    spy->answer = 0;
    // The state the traces print: overscan removed, first line effective, live, read mode 2.
    spy->overScanRemove = 1;
    // Printed as mfe=[1]. In the same tail overScanRemove gives ov=1, streammode 1 gives S/L [L]
    // and 0 gives [S], and currentReadMode gives RM[2].
    spy->v22_make_first_line_effective = 1;
    spy->streammode = 1;
    spy->currentReadMode = 2;
  }
  kavtest::UseClock<kavtest::ManualClock> clock_;  // before the camera: it reads the clock
  std::shared_ptr<GeometrySpy> spy;
};

TEST_F(Geometry, ResolutionChangesTheRegionThenTracesTheGeometry) {
  PlaceSpy(0, spy, kHandle);
  // Neither 0 nor KAVRIN_ERROR, so the value can only have come from the camera. It shows up again
  // in the trace as decimal 42.
  spy->answer = 0x2A;
  LogCapture log;
  EXPECT_EQ(SetKAVRINResolution(kHandle, 16, 8, 640, 480), 0x2Au);
  // The order matters: the region is changed first, and the image information is displayed after
  // it.
  EXPECT_EQ(spy->calls, (Lines{"SetChipResolution 16 8 640 480", "displayImageDataInfo 0 0 0 0 0"}));
  EXPECT_TRUE(log.contains("|KAVRIN|kavgeometry.cpp|SetKAVRINResolution start"));
  EXPECT_TRUE(
      log.contains("KAVRIN|KAVRIN|SetKAVRINResolution|SetKAVRINResolution|x = 16 y = 8 xsize = 640 ysize = 480"));
  EXPECT_TRUE(log.contains("KAVRIN|KAVRIN|SetKAVRINResolution|END   ret = 42"));
  EXPECT_TRUE(log.contains("KAVRIN|KAVRIN|SetKAVRINResolution|SetKAVRINResolution| res[ x = 16 y = 8 xsize = 640 "
                           "ysize = 480  ov=1  mfe=[1]   S/L [L]  RM[2]] "));
}

// A refused camera is not asked but both end lines are still written.
TEST_F(Geometry, ResolutionOnAClosedOrLostCameraWritesTheEndLines) {
  // Closed means neither open nor lost; a lost camera is placed as still marked open, so the two
  // refusals are reached by different flags.
  for (bool lost : {false, true}) {
    SCOPED_TRACE(lost ? "lost" : "closed");
    PlaceSpy(0, spy, kHandle, lost, lost);
    // Switches the expected tail from [L] to [S], which shows that the trace still reads the
    // camera's fields although the call itself is refused.
    spy->streammode = 0;
    LogCapture log;
    EXPECT_EQ(SetKAVRINResolution(kHandle, 1, 2, 3, 4), KAVRIN_ERROR);
    // Covers the display call as well: a refusal must reach the camera with neither of the two
    // calls.
    EXPECT_TRUE(spy->calls.empty());
    EXPECT_TRUE(log.contains("KAVRIN|KAVRIN|SetKAVRINResolution|END   ret = -1"));
    EXPECT_TRUE(log.contains("KAVRIN|KAVRIN|SetKAVRINResolution|SetKAVRINResolution| res[ x = 1 y = 2 xsize = 3 "
                             "ysize = 4  ov=1  mfe=[1]   S/L [S]  RM[2]] "));
  }
}

// Which refusals still write a setter's end line: the bin mode writes it for a closed camera
// only, the bit depth for neither.
TEST_F(Geometry, SetterEndLinesAfterARefusal) {
  struct Row {
    const char *name;
    uint32_t (*call)();
    const char *end;
    // One expectation for each kind of refusal. Of the four combinations only the bin mode on a
    // closed camera is expected to write its end line.
    bool closed_ends, lost_ends;
  } rows[] = {
      {"bin", [] { return SetKAVRINBinMode(kHandle, 2, 2); }, "KAVRIN|KAVRIN|SetKAVRINBinMode|END   ret = -1", true,
       false},
      {"bits", [] { return SetKAVRINBitsMode(kHandle, 8); },
       "KAVRIN|KAVRIN|SetKAVRINBitsMode|END return value=-1,bits=8", false, false},
  };
  for (const Row &row : rows) {
    for (bool lost : {false, true}) {
      SCOPED_TRACE(std::string(row.name) + (lost ? " lost" : " closed"));
      PlaceSpy(0, spy, kHandle, lost, lost);
      LogCapture log;
      EXPECT_EQ(row.call(), KAVRIN_ERROR);
      EXPECT_TRUE(spy->calls.empty());
      // Checks absence as strictly as presence: an end line that newly appears after a refusal
      // fails the test just like one that goes missing.
      EXPECT_EQ(log.contains(row.end), lost ? row.lost_ends : row.closed_ends);
    }
  }
}

TEST_F(Geometry, SetterLinesOfAnOpenCamera) {
  PlaceSpy(0, spy, kHandle);
  LogCapture log;
  // Two different factors, so that swapped arguments would be noticed.
  EXPECT_EQ(SetKAVRINBinMode(kHandle, 2, 3), 0u);
  EXPECT_EQ(SetKAVRINBitsMode(kHandle, 8), 0u);
  EXPECT_EQ(spy->calls, (Lines{"SetChipBinMode 2 3", "SetChipBitsMode 8"}));
  EXPECT_TRUE(kavtest::InOrder(log.lines(), {"|KAVRIN|kavgeometry.cpp|SetKAVRINBinMode start",
                                             "KAVRIN|KAVRIN|SetKAVRINBinMode|START",
                                             "KAVRIN|KAVRIN|SetKAVRINBinMode|END   ret = 0",
                                             "|KAVRIN|kavgeometry.cpp|SetKAVRINBitsMode start --card 8",
                                             "KAVRIN|KAVRIN|SetKAVRINBitsMode|START",
                                             "KAVRIN|KAVRIN|SetKAVRINBitsMode|END return value=0,bits=8"}));
}

// Width and height differ in each pair, down to 2.4 against 2.5 for the pixel size, so an
// exchanged pair of pointers is caught. The doubles can be compared exactly because they are
// copied and not computed.
TEST_F(Geometry, ChipInfoCopiesTheSensorDescription) {
  PlaceSpy(0, spy, kHandle);
  double cw = 0, ch = 0, pw = 0, ph = 0;
  uint32_t w = 0, h = 0, bpp = 0;
  LogCapture log;
  EXPECT_EQ(GetKAVRINChipInfo(kHandle, &cw, &ch, &w, &h, &pw, &ph, &bpp), 0u);
  EXPECT_EQ(cw, 13.2);
  EXPECT_EQ(ch, 8.8);
  EXPECT_EQ(w, 5496u);
  EXPECT_EQ(h, 3672u);
  EXPECT_EQ(pw, 2.4);
  EXPECT_EQ(ph, 2.5);
  EXPECT_EQ(bpp, 16u);
  EXPECT_TRUE(log.contains("KAVRIN | KAVRIN | GetKAVRINChipInfo | imagew = 5496 imageh = 3672"));
  EXPECT_TRUE(log.contains("KAVRIN | KAVRIN | GetKAVRINChipInfo |start res[ imagew = 5496 imageh  = 3672   ov=1  "
                           "mfe=[1]   S/L [L]  RM[2]]"));
}

// A closed camera leaves the caller's variables as they were; the lines print them anyway.
TEST_F(Geometry, ChipInfoOfAClosedCameraLeavesTheVariables) {
  PlaceSpy(0, spy, kHandle, false);
  // Start values the spy would not deliver, so that an unwanted write is visible.
  double cw = -1, ch = -1, pw = -1, ph = -1;
  uint32_t w = 11, h = 22, bpp = 33;
  LogCapture log;
  EXPECT_EQ(GetKAVRINChipInfo(kHandle, &cw, &ch, &w, &h, &pw, &ph, &bpp), KAVRIN_ERROR);
  EXPECT_EQ(cw, -1);
  EXPECT_EQ(w, 11u);
  EXPECT_EQ(h, 22u);
  EXPECT_EQ(bpp, 33u);
  // The trace reads the caller's variables even after a refusal, so a caller has to initialise
  // them before the call.
  EXPECT_TRUE(log.contains("KAVRIN | KAVRIN | GetKAVRINChipInfo | imagew = 11 imageh = 22"));
}

// Null outputs are skipped, in the copy and in the lines (which print them as 0).
TEST_F(Geometry, NullOutputsAreSkipped) {
  PlaceSpy(0, spy, kHandle);
  LogCapture log;
  // The pointers are optional one by one for the camera data, but the trace also prints width and
  // height and must not read through a null pointer to do so.
  EXPECT_EQ(GetKAVRINChipInfo(kHandle, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), 0u);
  EXPECT_EQ(GetKAVRINEffectiveArea(kHandle, nullptr, nullptr, nullptr, nullptr), 0u);
  EXPECT_EQ(GetKAVRINOverScanArea(kHandle, nullptr, nullptr, nullptr, nullptr), 0u);
  EXPECT_EQ(GetKAVRINCurrentROI(kHandle, nullptr, nullptr, nullptr, nullptr), 0u);
  EXPECT_TRUE(log.contains("KAVRIN | KAVRIN | GetKAVRINChipInfo | imagew = 0 imageh = 0"));
}

// The three calls share one signature and differ only in the rectangle they fetch. The expected
// lines are literal down to their spacing: three spaces stand before ov= for the effective area
// and five for the overscan area. The region row lists no lines, so nothing is demanded of its
// trace.
TEST_F(Geometry, AreasAndRegion) {
  PlaceSpy(0, spy, kHandle);
  struct Row {
    const char *name;
    uint32_t (*call)(void *, uint32_t *, uint32_t *, uint32_t *, uint32_t *);
    uint32_t want[4];
    std::vector<std::string> lines;
  } rows[] = {
      {"effective", GetKAVRINEffectiveArea, {12, 8, 5472, 3648},
       {"|KAVRIN|kavgeometry.cpp|GetKAVRINEffectiveArea start",
        "KAVRIN | KAVRIN | GetKAVRINEffectiveArea | startx starty sizex sizey 12 8 5472 3648",
        "KAVRIN | KAVRIN | GetKAVRINEffectiveArea | res[ startx starty sizex sizey 12 8 5472 3648   ov=1  mfe=[1]   "
        "S/L [L]  RM[2]]"}},
      {"overscan", GetKAVRINOverScanArea, {0, 1, 12, 3670},
       {"|KAVRIN|kavgeometry.cpp|GetKAVRINOverScanArea start",
        "KAVRIN | KAVRIN | GetKAVRINOverScanArea | startx starty sizex sizey 0 1 12 3670",
        "KAVRIN | KAVRIN | GetKAVRINOverScanArea | res[ startx starty sizex sizey 0 1 12 3670     ov=1  mfe=[1]   "
        "S/L [L]  RM[2]]"}},
      {"region", GetKAVRINCurrentROI, {100, 200, 640, 480}, {}},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    // Cleared for each row, so that a call that writes nothing cannot pass on the numbers of the
    // row before.
    uint32_t v[4] = {};
    LogCapture log;
    EXPECT_EQ(row.call(kHandle, &v[0], &v[1], &v[2], &v[3]), 0u);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(v[i], row.want[i]) << i;
    EXPECT_TRUE(kavtest::InOrder(log.lines(), row.lines));
  }
}

// Two conditions must hold: stabilisation is switched on and the centre's x is not 0. The rows
// break each in turn, {0, 30} and {1, 0}, before {1, 30} meets both.
TEST_F(Geometry, StabilisationCentreOnlyWhileStabilisationRuns) {
  PlaceSpy(0, spy, kHandle);
  // Shared by the rows, which is why the successful row must stay last: once it has written 30 and
  // 40, a later refused row could no longer find -5.
  int32_t x = -5, y = -6;
  struct Row {
    uint8_t on;
    int32_t cx;
    bool ok;
  } rows[] = {{0, 30, false}, {1, 0, false}, {1, 30, true}};
  for (const Row &row : rows) {
    SCOPED_TRACE(std::to_string(row.on) + " " + std::to_string(row.cx));
    spy->imagestabilizationonoff = row.on;
    spy->gravitycenterx = row.cx;
    spy->gravitycentery = 40;
    // Replaces the error text of the previous row, so the text found below must have been stored
    // by this call.
    PutLastErrorInfo("untouched");
    EXPECT_EQ(GetKAVRINImageStabilizationGravity(kHandle, &x, &y), row.ok ? 0u : KAVRIN_ERROR);
    if (row.ok) {
      EXPECT_EQ(x, 30);
      EXPECT_EQ(y, 40);
    } else {
      EXPECT_EQ(x, -5);
      EXPECT_STREQ(GetLastErrorInfo(), "Image Stabilization not open or Gravity CenterX is 0");
    }
  }
}

TEST_F(Geometry, VersionsReachTheCameraWithTheCallersBuffer) {
  PlaceSpy(0, spy, kHandle);
  uint8_t fw[KAVRIN_FW_VERSION_LEN] = {};
  uint8_t fpga[KAVRIN_FPGA_VERSION_LEN] = {};
  LogCapture log;
  EXPECT_EQ(GetKAVRINFWVersion(kHandle, fw), 0u);
  EXPECT_EQ(GetKAVRINFPGAVersion(kHandle, 3, fpga), 0u);
  // The spy writes through the pointer it is given, so seeing its byte here shows that the
  // caller's own array was passed on and not a temporary one.
  EXPECT_EQ(fw[9], 0x29);
  EXPECT_EQ(fpga[3], 0x43);
  // The FPGA index 3 must reach the camera unchanged.
  EXPECT_EQ(spy->calls, (Lines{"GetFWVersion", "GetFPGAVersion 3"}));
  EXPECT_TRUE(kavtest::InOrder(log.lines(), {"|KAVRIN|kavgeometry.cpp|GetKAVRINFWVersion start",
                                             "KAVRIN | kavgeometry.cpp | GetKAVRINFPGAVersion | START",
                                             "KAVRIN | kavgeometry.cpp | GetKAVRINFPGAVersion | END"}));
}

// A camera without an FPGA version (the default) answers KAVRIN_ERROR and four zero bytes.
TEST_F(Geometry, FpgaVersionOfACameraWithoutOne) {
  // Uses the plain base class in place of the spy, so its default implementation answers.
  PlaceSpy(0, std::make_shared<KAVBASE>(), kHandle);
  // One byte longer than the version and filled with 9: the zeros must have been written by the
  // call, and the fifth byte must still be 9 afterwards.
  uint8_t fpga[KAVRIN_FPGA_VERSION_LEN + 1] = {9, 9, 9, 9, 9};
  EXPECT_EQ(GetKAVRINFPGAVersion(kHandle, 0, fpga), KAVRIN_ERROR);
  EXPECT_EQ(std::vector<int>(fpga, fpga + 5), (std::vector<int>{0, 0, 0, 0, 9}));
}

}  // namespace
