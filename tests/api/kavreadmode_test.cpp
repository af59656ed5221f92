// The read-mode calls: the 16-bit results, the checks of GetReadModeName in their order, the
// last-error texts of the identifier calls, the bounded names and the trace lines.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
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

void *const kHandle = reinterpret_cast<void *>(uintptr_t{0x5000});
constexpr const char *kId = "KAVSPY-0";
constexpr const char *kUntouched = "untouched";

class ReadMode : public ::testing::Test {
 protected:
  void SetUp() override {
    spy = std::make_shared<GeometrySpy>();
    spy->answer = 0;
  }
  kavtest::UseClock<kavtest::ManualClock> clock_;  // before the camera: it reads the clock
  std::shared_ptr<GeometrySpy> spy;
};

// The default camera refuses every mode but the first: the handle calls answer 65535 for it,
// not 0xFFFFFFFF, and so do the two identifier calls of the same habit.
TEST_F(ReadMode, ARefusedModeReads65535) {
  PlaceSpy(0, std::make_shared<KAVBASE>(), kHandle);
  uint32_t w = 0, h = 0;
  char name[KAVRIN_READMODE_NAME_MAX] = {};
  EXPECT_EQ(GetKAVRINReadModeResolution(kHandle, 1, &w, &h), 65535u);
  EXPECT_EQ(GetKAVRINReadModeName(kHandle, 1, name), 65535u);
  EXPECT_STREQ(name, "NON-EXIST");
  EXPECT_EQ(SetKAVRINReadMode(kHandle, 1), 65535u);
  EXPECT_EQ(GetKAVRINReadModeNameFromID(kId, 1, name), 65535u);
  EXPECT_EQ(GetKAVRINReadModeResolution(kHandle, 0, &w, &h), 0u);
}

TEST_F(ReadMode, NameQueryChecksInItsOrder) {
  PlaceSpy(0, spy, kHandle, false);  // found, not open: the identifier calls still answer
  char name[KAVRIN_READMODE_NAME_MAX] = {};
  struct Row {
    const char *what;
    const char *id;
    char *name;
    uint32_t mode;
    const char *error;  // nullptr: reaches the camera
    const char *trace;  // a trace line before the error
  } rows[] = {
      // The identifier is tested first, also when the buffer is null too.
      {"null id and name", nullptr, nullptr, 0, "deviceID can not be NULL", nullptr},
      {"null name", kId, nullptr, 0, "modeName is unalloced memory", "|KAVRIN|GetReadModeName Param modeName Error"},
      {"unknown id", "KAVSPY-9", name, 0, "cam id to index error", nullptr},
      {"index equal to the count", kId, name, 3, "modeIndex error, out of range",
       "|KAVRIN|GetReadModeName Param modeIndex Error"},
      {"last index", kId, name, 2, nullptr, nullptr},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.what);
    spy->Forget();
    PutLastErrorInfo(kUntouched);
    LogCapture log;
    const uint32_t ret = GetReadModeName(row.id, row.mode, row.name);
    EXPECT_TRUE(log.contains("|KAVRIN|kavreadmode.cpp|GetReadModeName start"));
    if (row.error) {
      EXPECT_EQ(ret, KAVRIN_ERROR);
      EXPECT_STREQ(GetLastErrorInfo(), row.error);
      const std::string error_line = std::string("KAVRINERROR | kavreadmode.cpp | GetReadModeName | ") + row.error;
      EXPECT_TRUE(log.contains(error_line));
      if (row.trace) {
        EXPECT_TRUE(kavtest::InOrder(log.lines(), {row.trace, error_line}));
      }
      EXPECT_EQ(spy->Named("GetReadModeName"), Lines{});
    } else {
      EXPECT_EQ(ret, 0u);
      EXPECT_EQ(spy->calls, (Lines{"GetNumberOfReadModes", "GetReadModeName 2"}));
      EXPECT_STREQ(name, "HIGH GAIN MODE");
    }
  }
}

// A count query that fails counts as no modes: every index is refused.
TEST_F(ReadMode, NameQueryAfterAFailedCount) {
  PlaceSpy(0, spy, kHandle);
  spy->answers["GetNumberOfReadModes"] = KAVRIN_ERROR;
  char name[KAVRIN_READMODE_NAME_MAX] = {};
  EXPECT_EQ(GetReadModeName(kId, 0, name), KAVRIN_ERROR);
  EXPECT_STREQ(GetLastErrorInfo(), "modeIndex error, out of range");
  EXPECT_EQ(spy->Named("GetReadModeName"), Lines{});
}

// A camera's name that fills its whole buffer without a NUL used to reach the caller
// unterminated (and a longer one past the caller's buffer): the caller now gets at most
// KAVRIN_READMODE_NAME_MAX bytes, NUL-terminated, and nothing past them.
TEST_F(ReadMode, NamesAreBoundedAndTerminated) {
  PlaceSpy(0, spy, kHandle);
  std::vector<std::pair<const char *, std::function<uint32_t(char *)>>> calls = {
      {"GetKAVRINReadModeName", [](char *n) { return GetKAVRINReadModeName(kHandle, 0, n); }},
      {"GetKAVRINReadModeNameFromID", [](char *n) { return GetKAVRINReadModeNameFromID(kId, 0, n); }},
      {"GetReadModeName", [](char *n) { return GetReadModeName(kId, 0, n); }},
  };
  for (size_t length : {size_t{0}, size_t{KAVRIN_READMODE_NAME_MAX - 1}, size_t{KAVRIN_READMODE_NAME_MAX}}) {
    spy->mode_name = std::string(length, 'M');
    for (auto &[what, call] : calls) {
      SCOPED_TRACE(std::string(what) + " " + std::to_string(length));
      char buffer[KAVRIN_READMODE_NAME_MAX + 8];
      memset(buffer, '#', sizeof buffer);
      EXPECT_EQ(call(buffer), 0u);
      const size_t kept = std::min(length, size_t{KAVRIN_READMODE_NAME_MAX - 1});
      EXPECT_EQ(std::string(buffer), std::string(kept, 'M'));
      for (size_t i = kept + 1; i < sizeof buffer; ++i) ASSERT_EQ(buffer[i], '#') << i;
    }
  }
}

// The identifier calls answer for a camera a scan found but nobody opened, and keep their
// own last-error texts for an identifier of no camera.
TEST_F(ReadMode, IdentifierCallsOfAFoundCamera) {
  PlaceSpy(0, spy, nullptr, false);  // a closed USB camera's slot holds no handle
  uint32_t count = 0;
  char name[KAVRIN_READMODE_NAME_MAX] = {};
  EXPECT_EQ(GetKAVRINReadModeNumberFromID(kId, &count), 0u);
  EXPECT_EQ(count, 3u);
  EXPECT_EQ(GetKAVRINReadModeNameFromID(kId, 1, name), 0u);
  EXPECT_STREQ(name, "HIGH GAIN MODE");
  count = 0;
  EXPECT_EQ(GetReadModesNumber(kId, &count), 0u);
  EXPECT_EQ(count, 3u);
  for (void *h : spy->handles) EXPECT_EQ(h, nullptr);

  struct Row {
    const char *name;
    std::function<uint32_t()> call;
    const char *error;
  } rows[] = {
      {"GetKAVRINReadModeNumberFromID", [&] { return GetKAVRINReadModeNumberFromID("KAVSPY-9", &count); },
       "handle to index error"},
      {"GetKAVRINReadModeNameFromID", [&] { return GetKAVRINReadModeNameFromID("KAVSPY-9", 0, name); },
       "cam id to index error"},
      {"GetReadModesNumber", [&] { return GetReadModesNumber("KAVSPY-9", &count); }, "cam id to index error"},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(row.call(), KAVRIN_ERROR);
    EXPECT_STREQ(GetLastErrorInfo(), row.error);
  }
}

TEST_F(ReadMode, HandleCallLines) {
  PlaceSpy(0, spy, kHandle);
  spy->overScanRemove = 1;
  spy->currentReadMode = 1;
  uint32_t count = 0, w = 0, h = 0, mode = 0;
  char name[KAVRIN_READMODE_NAME_MAX] = {};
  LogCapture log;
  GetKAVRINNumberOfReadModes(kHandle, &count);
  GetKAVRINReadModeResolution(kHandle, 1, &w, &h);
  GetKAVRINReadModeName(kHandle, 1, name);
  SetKAVRINReadMode(kHandle, 1);
  GetKAVRINReadMode(kHandle, &mode);
  EXPECT_TRUE(kavtest::InOrder(
      log.lines(),
      {"KAVRIN | KAVRIN | GetKAVRINNumberOfReadModes | START",
       "KAVRIN | KAVRIN | GetKAVRINNumberOfReadModes | END | numModes = 3",
       "KAVRIN | KAVRIN | GetKAVRINReadModeResolution | START",
       "KAVRIN | KAVRIN | GetKAVRINReadModeResolution | END | modeNumber = 1 width = 1001 height = 2001",
       "KAVRIN | KAVRIN | GetKAVRINReadModeResolution | END | res[ modeNumber = 1 width = 1001 height = 2001     ov=1  "
       "mfe=[0]   S/L [S]  RM[1]]",
       "KAVRIN | KAVRIN | GetKAVRINReadModeName | START",
       "KAVRIN | KAVRIN | GetKAVRINReadModeName | END | modeNumber = 1 name = HIGH GAIN MODE",
       "KAVRIN | KAVRIN | SetKAVRINReadMode | START | modeNumber = 1", "KAVRIN | KAVRIN | SetKAVRINReadMode | END",
       "KAVRIN | KAVRIN | GetKAVRINReadMode | START", "KAVRIN | KAVRIN | GetKAVRINReadMode | END | numModes = 2"}));
}

// A closed camera is not asked; the end lines read back the caller's untouched variables.
TEST_F(ReadMode, ClosedCameraEndLinesShowTheCallersValues) {
  PlaceSpy(0, spy, kHandle, false);
  uint32_t w = 7, h = 8;
  char name[KAVRIN_READMODE_NAME_MAX] = "mine";
  LogCapture log;
  EXPECT_EQ(GetKAVRINReadModeResolution(kHandle, 4, &w, &h), 0u);
  EXPECT_EQ(GetKAVRINReadModeName(kHandle, 4, name), 0u);
  EXPECT_EQ(w, 7u);
  EXPECT_STREQ(name, "mine");
  EXPECT_TRUE(spy->calls.empty());
  EXPECT_TRUE(
      log.contains("KAVRIN | KAVRIN | GetKAVRINReadModeResolution | END | modeNumber = 4 width = 7 height = 8"));
  EXPECT_TRUE(log.contains("KAVRIN | KAVRIN | GetKAVRINReadModeName | END | modeNumber = 4 name = mine"));
}

TEST_F(ReadMode, IdentifierCallLines) {
  PlaceSpy(3, spy, kHandle);
  const std::string id = "KAVSPY-3";
  uint32_t count = 0;
  char name[KAVRIN_READMODE_NAME_MAX] = {};
  LogCapture log;
  GetKAVRINReadModeNumberFromID(id.c_str(), &count);
  GetKAVRINReadModeNameFromID(id.c_str(), 1, name);
  GetKAVRINReadModeNumberFromID("KAVSPY-9", &count);
  GetReadModesNumber(id.c_str(), &count);
  EXPECT_TRUE(kavtest::InOrder(
      log.lines(),
      {"KAVRIN | kavreadmode.cpp | GetKAVRINReadModeNumberFromID | START id = KAVSPY-3",
       "KAVRIN | kavreadmode.cpp | GetKAVRINReadModeNumberFromID | index = 3",
       "KAVRIN | kavreadmode.cpp | GetKAVRINReadModeNumberFromID | END ret = 0 numModes = 3",
       "KAVRIN | kavreadmode.cpp | GetKAVRINReadModeNameFromID | START id = KAVSPY-3 modeNumber = 1",
       "KAVRIN | kavreadmode.cpp | GetKAVRINReadModeNameFromID | index = 3",
       "KAVRIN | kavreadmode.cpp | GetKAVRINReadModeNameFromID | END ret = 0 name = HIGH GAIN MODE",
       "KAVRIN | kavreadmode.cpp | GetKAVRINReadModeNumberFromID | START id = KAVSPY-9",
       "KAVRIN | kavreadmode.cpp | GetKAVRINReadModeNumberFromID | index = -1",
       "KAVRINERROR | kavreadmode.cpp | GetKAVRINReadModeNumberFromID | handle to index error",
       "|KAVRIN|kavreadmode.cpp|GetReadModesNumber start"}));
}

}  // namespace

// ---------------------------------------------------------------------------
// resetDev
// ---------------------------------------------------------------------------

namespace {

constexpr uint32_t kBadAnswer = KAVRIN_ERROR;

// A found, closed camera in slot 0 that a reset opens; its frame queue holds a stale frame.
class ResetDev : public ReadMode {
 protected:
  void SetUp() override {
    ReadMode::SetUp();
    ASSERT_TRUE(cydev[0].imagequeue.Initialize(1 << 12));
    Place();
  }
  // The camera found and closed again, with a stale frame queued.
  void Place() {
    slot = &PlaceSpy(0, spy, nullptr, false);
    slot->isExposing = 0;
    const uint8_t stale[16] = {};
    ASSERT_EQ(slot->imagequeue.Put(stale, sizeof stale), sizeof stale);
  }
  uint32_t Reset(uint8_t stream_mode, uint32_t read_mode = 1) {
    return resetDev(kId, read_mode, stream_mode, kHandle, &width, &height, 8);
  }
  // What the reset asked of the camera, in order, from the open to the bit depth.
  const std::vector<std::string> kSteps = {"ConnectCamera", "SetReadMode 1", "InitCameraConstructParam",
                                           "InitChipRegs", "SetChipBitsMode 8"};
  CyDev *slot = nullptr;
  uint32_t width = 0, height = 0;
};

}  // namespace

TEST_F(ResetDev, SingleFrameModeRunsTheStepsInOrder) {
  LogCapture log;
  EXPECT_EQ(Reset(SINGLE_MODE), 0u);
  EXPECT_EQ(spy->calls.front(), "GetNumberOfReadModes");
  EXPECT_TRUE(kavtest::InOrder(spy->calls, {"GetNumberOfReadModes", "ConnectCamera", "SetStreamMode 0",
                                            "SetReadMode 1", "InitCameraConstructParam", "InitChipRegs",
                                            "SetChipBitsMode 8"}));
  EXPECT_EQ(spy->Named("BeginLiveExposure"), Lines{});
  EXPECT_EQ(width, 5496u);
  EXPECT_EQ(height, 3672u);
  EXPECT_EQ(slot->isopen, 1);
  EXPECT_EQ(slot->handle.load(), GeometrySpy::kOpenedHandle);
  EXPECT_EQ(slot->isExposing, 0);
  EXPECT_TRUE(kavtest::InOrder(
      log.lines(), {"|KAVRIN|kavreadmode.cpp|resetDev start", "|KAVRIN|kavreadmode.cpp|resetDev start",
                    "|KAVRIN|resetDev param [KAVSPY-0]  readMode[1]  streamMode[0] bitDepth[8]",
                    "KAVRIN|KAVRIN|OpenKAVRIN|START"}));
}

// Live mode is started whatever the camera's live start answers, and with the slot's
// bookkeeping: marked as exposing, stale frames dropped.
TEST_F(ResetDev, LiveModeStartsLiveAndAnswers0) {
  for (uint32_t live_answer : {0u, kBadAnswer}) {
    SCOPED_TRACE(live_answer);
    Place();
    spy->Forget();
    spy->answers["BeginLiveExposure"] = live_answer;
    EXPECT_EQ(Reset(LIVE_MODE), 0u);
    EXPECT_TRUE(kavtest::InOrder(spy->calls, {"ConnectCamera", "SetStreamMode 1", "SetReadMode 1", "InitChipRegs",
                                              "SetChipBitsMode 8", "BeginLiveExposure"}));
    EXPECT_EQ(spy->calls.back(), "BeginLiveExposure");
    EXPECT_EQ(spy->handles.back(), GeometrySpy::kOpenedHandle);
    EXPECT_EQ(slot->isExposing, 1);
    EXPECT_EQ(slot->imagequeue.GetDataLen(), 0u);
  }
}

// Another stream mode is refused only after the camera was opened and set up.
TEST_F(ResetDev, AnotherStreamModeIsRefusedAfterTheSteps) {
  EXPECT_EQ(Reset(2), KAVRIN_ERROR);
  EXPECT_STREQ(GetLastErrorInfo(), "streamMode error,can only SINGLE_MODE(0) or LIVE_MODE(1)");
  EXPECT_TRUE(kavtest::InOrder(spy->calls, kSteps));
  EXPECT_EQ(spy->Named("SetStreamMode"), Lines{});  // the stream-mode call refuses mode 2 itself
  EXPECT_EQ(spy->Named("BeginLiveExposure"), Lines{});
  EXPECT_EQ(slot->isopen, 1);
  EXPECT_EQ(width, 5496u);
}

// A camera that does not open ends the reset with an error: no step reaches it and live mode
// is never started (the unguarded reset answered 0 and, in live mode, started the camera's
// live exposure without an open handle).
TEST_F(ResetDev, AFailedOpenNeverStartsLive) {
  for (uint8_t mode : {uint8_t{SINGLE_MODE}, uint8_t{LIVE_MODE}}) {
    SCOPED_TRACE(int{mode});
    spy->Forget();
    spy->connect_answer = kBadAnswer;
    width = height = 77;
    EXPECT_EQ(Reset(mode), KAVRIN_ERROR);
    EXPECT_STREQ(GetLastErrorInfo(), "open camera error");
    EXPECT_EQ(spy->calls, (Lines{"GetNumberOfReadModes", "ConnectCamera"}));
    EXPECT_EQ(width, 77u);
    EXPECT_EQ(slot->isopen, 0);
    EXPECT_EQ(slot->isExposing, 0);
  }
}

// Checks before the open: an unknown identifier, and a read mode not below the count (also
// when the count query fails) open nothing.
TEST_F(ResetDev, RefusedBeforeTheOpen) {
  struct Row {
    const char *what;
    const char *id;
    uint32_t read_mode;
    uint32_t count_answer;
    const char *error;
  } rows[] = {
      {"null id", nullptr, 0, 0, "cam id to index error"},
      {"empty id", "", 0, 0, "cam id to index error"},
      {"unknown id", "KAVSPY-9", 0, 0, "cam id to index error"},
      {"mode equal to the count", kId, 3, 0, "readModeIndex error, out of range"},
      {"failed count", kId, 0, kBadAnswer, "readModeIndex error, out of range"},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.what);
    spy->Forget();
    spy->answers["GetNumberOfReadModes"] = row.count_answer;
    LogCapture log;
    EXPECT_EQ(resetDev(row.id, row.read_mode, LIVE_MODE, nullptr, &width, &height, 16), KAVRIN_ERROR);
    EXPECT_STREQ(GetLastErrorInfo(), row.error);
    EXPECT_TRUE(log.contains(std::string("KAVRINERROR | kavreadmode.cpp | resetDev | ") + row.error));
    EXPECT_EQ(spy->Named("ConnectCamera"), Lines{});
    EXPECT_EQ(slot->isopen, 0);
  }
}
