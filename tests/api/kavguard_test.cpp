// The guard of every geometry, bit-depth and read-mode call, as one table: an unknown handle
// or identifier, a lost, gone or closed camera, and an open camera whose result comes
// through. The calls follow two result habits (KAVRIN_ERROR and 32 bits, or 0 and 16 bits);
// a call put into the wrong one fails here.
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

void *const kHandle = reinterpret_cast<void *>(uintptr_t{0x5000});
void *const kUnknown = reinterpret_cast<void *>(uintptr_t{0x5999});
constexpr const char *kId = "KAVSPY-0";  // what PlaceSpy names slot 0
constexpr const char *kUntouched = "untouched";

// What a call is given: a handle and an identifier (it uses the one it takes).
struct Target {
  void *handle;
  const char *id;
};

// The caller's variables, filled with a pattern before each call, so that a test sees
// whether a call wrote any of them.
struct Outputs {
  uint32_t u[4];
  double d[4];
  int32_t i[2];
  uint8_t bytes[16];
  char name[KAVRIN_READMODE_NAME_MAX];
  uint32_t bpp;
  Outputs() { memset(this, 0xA5, sizeof *this); }
  bool operator==(const Outputs &o) const { return memcmp(this, &o, sizeof *this) == 0; }
};

enum class Habit {
  Error32,   // by handle: KAVRIN_ERROR for a lost or closed camera, the full result
  Zero16,    // by handle: 0 for a lost or closed camera, the result cut to 16 bits
  Id16,      // by identifier, camera state not looked at, the result cut to 16 bits
  Id32,      // by identifier, camera state not looked at, the full result
  Reset,     // resetDev: only its unknown identifier here; the reset has tests of its own
};

struct Row {
  const char *name;
  Habit habit;
  std::function<uint32_t(const Target &, Outputs &)> call;
  // What the open spy records; empty: the call reads camera members (no operation) and answers 0.
  std::vector<std::string> ops;
  const char *unknown_error = "handle to index error";  // for an unknown handle or identifier
};

const std::vector<Row> &Rows() {
  constexpr Habit E = Habit::Error32, Z = Habit::Zero16;
  static const std::vector<Row> rows = {
      // ---- Geometry, binning and bit depth ----
      {"SetKAVRINResolution", E, [](const Target &t, Outputs &) { return SetKAVRINResolution(t.handle, 1, 2, 3, 4); },
       {"SetChipResolution 1 2 3 4", "displayImageDataInfo 0 0 0 0 0"}},
      {"SetKAVRINBinMode", E, [](const Target &t, Outputs &) { return SetKAVRINBinMode(t.handle, 2, 3); },
       {"SetChipBinMode 2 3"}},
      {"SetKAVRINBitsMode", E, [](const Target &t, Outputs &) { return SetKAVRINBitsMode(t.handle, 8); },
       {"SetChipBitsMode 8"}},
      {"GetKAVRINChipInfo", E,
       [](const Target &t, Outputs &o) {
         return GetKAVRINChipInfo(t.handle, &o.d[0], &o.d[1], &o.u[0], &o.u[1], &o.d[2], &o.d[3], &o.bpp);
       },
       {}},
      {"GetKAVRINEffectiveArea", E,
       [](const Target &t, Outputs &o) { return GetKAVRINEffectiveArea(t.handle, &o.u[0], &o.u[1], &o.u[2], &o.u[3]); },
       {}},
      {"GetKAVRINOverScanArea", E,
       [](const Target &t, Outputs &o) { return GetKAVRINOverScanArea(t.handle, &o.u[0], &o.u[1], &o.u[2], &o.u[3]); },
       {}},
      {"GetKAVRINCurrentROI", E,
       [](const Target &t, Outputs &o) { return GetKAVRINCurrentROI(t.handle, &o.u[0], &o.u[1], &o.u[2], &o.u[3]); },
       {}},
      // The spy's stabilisation is on with a centre, so the camera answers 0.
      {"GetKAVRINImageStabilizationGravity", E,
       [](const Target &t, Outputs &o) { return GetKAVRINImageStabilizationGravity(t.handle, &o.i[0], &o.i[1]); }, {}},
      {"GetKAVRINFWVersion", E, [](const Target &t, Outputs &o) { return GetKAVRINFWVersion(t.handle, o.bytes); },
       {"GetFWVersion"}},
      {"GetKAVRINFPGAVersion", E,
       [](const Target &t, Outputs &o) { return GetKAVRINFPGAVersion(t.handle, 1, o.bytes); }, {"GetFPGAVersion 1"}},
      // ---- Read modes by handle ----
      {"GetKAVRINNumberOfReadModes", Z,
       [](const Target &t, Outputs &o) { return GetKAVRINNumberOfReadModes(t.handle, &o.u[0]); },
       {"GetNumberOfReadModes"}},
      {"GetKAVRINReadModeResolution", Z,
       [](const Target &t, Outputs &o) { return GetKAVRINReadModeResolution(t.handle, 1, &o.u[0], &o.u[1]); },
       {"GetReadModeResolution 1"}},
      {"GetKAVRINReadModeName", Z,
       [](const Target &t, Outputs &o) { return GetKAVRINReadModeName(t.handle, 1, o.name); }, {"GetReadModeName 1"}},
      {"SetKAVRINReadMode", Z, [](const Target &t, Outputs &) { return SetKAVRINReadMode(t.handle, 2); },
       {"SetReadMode 2"}},
      {"GetKAVRINReadMode", Z, [](const Target &t, Outputs &o) { return GetKAVRINReadMode(t.handle, &o.u[0]); },
       {"GetReadMode"}},
      // ---- Read modes by identifier ----
      {"GetKAVRINReadModeNumberFromID", Habit::Id16,
       [](const Target &t, Outputs &o) { return GetKAVRINReadModeNumberFromID(t.id, &o.u[0]); },
       {"GetNumberOfReadModes"}, "handle to index error"},
      {"GetKAVRINReadModeNameFromID", Habit::Id16,
       [](const Target &t, Outputs &o) { return GetKAVRINReadModeNameFromID(t.id, 1, o.name); },
       {"GetReadModeName 1"}, "cam id to index error"},
      {"GetReadModesNumber", Habit::Id32,
       [](const Target &t, Outputs &o) { return GetReadModesNumber(t.id, &o.u[0]); }, {"GetNumberOfReadModes"},
       "cam id to index error"},
      // The count check asks the camera first; the tests let that count succeed.
      {"GetReadModeName", Habit::Id32, [](const Target &t, Outputs &o) { return GetReadModeName(t.id, 1, o.name); },
       {"GetNumberOfReadModes", "GetReadModeName 1"}, "cam id to index error"},
      {"resetDev", Habit::Reset,
       [](const Target &t, Outputs &o) { return resetDev(t.id, 0, LIVE_MODE, t.handle, &o.u[0], &o.u[1], 8); }, {},
       "cam id to index error"},
  };
  return rows;
}

bool ById(const Row &row) {
  return row.habit == Habit::Id16 || row.habit == Habit::Id32 || row.habit == Habit::Reset;
}

// What an open camera's `answer` comes out as.
uint32_t Passed(const Row &row, uint32_t answer) {
  if (row.ops.empty()) return 0;
  return row.habit == Habit::Zero16 || row.habit == Habit::Id16 ? answer & 0xFFFF : answer;
}

class Guard : public ::testing::Test {
 protected:
  void SetUp() override {
    spy = std::make_shared<GeometrySpy>();
    spy->imagestabilizationonoff = 1;
    spy->gravitycenterx = 7;
    spy->answers["GetNumberOfReadModes"] = 0;
  }
  // The row's call on the spy in slot 0; `answer` for every operation but the count.
  uint32_t Call(const Row &row, uint32_t answer, Outputs &out) {
    spy->answer = answer;
    if (row.ops.size() == 1 && row.ops[0] == "GetNumberOfReadModes") spy->answers.erase("GetNumberOfReadModes");
    else spy->answers["GetNumberOfReadModes"] = 0;
    spy->Forget();
    return row.call({kHandle, kId}, out);
  }

  kavtest::UseClock<kavtest::ManualClock> clock_;  // before the camera: it reads the clock
  std::shared_ptr<GeometrySpy> spy;
};

TEST_F(Guard, UnknownHandleOrIdentifierStoresItsTextAndLeavesTheOutputs) {
  PlaceSpy(0, spy, kHandle);
  for (const Row &row : Rows()) {
    SCOPED_TRACE(row.name);
    PutLastErrorInfo(kUntouched);
    LogCapture log;
    Outputs out;
    spy->Forget();
    EXPECT_EQ(row.call({kUnknown, "KAVSPY-none"}, out), KAVRIN_ERROR);
    EXPECT_STREQ(GetLastErrorInfo(), row.unknown_error);
    const char *file = row.habit == Habit::Error32 ? "kavgeometry.cpp" : "kavreadmode.cpp";
    EXPECT_TRUE(log.contains(std::string("KAVRINERROR | ") + file + " | " + row.name + " | " + row.unknown_error));
    EXPECT_TRUE(out == Outputs());
    EXPECT_TRUE(spy->calls.empty());
  }
}

// The by-identifier calls also refuse a null and an empty identifier with their text.
TEST_F(Guard, NullOrEmptyIdentifierIsUnknown) {
  PlaceSpy(0, spy, kHandle);
  for (const char *id : {static_cast<const char *>(nullptr), ""}) {
    for (const Row &row : Rows()) {
      if (!ById(row)) continue;
      SCOPED_TRACE(std::string(row.name) + (id ? " empty" : " null"));
      Outputs out;
      PutLastErrorInfo(kUntouched);
      EXPECT_EQ(row.call({kHandle, id}, out), KAVRIN_ERROR);
      // GetReadModeName checks a null identifier before the slot.
      const bool own = id == nullptr && std::string(row.name) == "GetReadModeName";
      EXPECT_STREQ(GetLastErrorInfo(), own ? "deviceID can not be NULL" : row.unknown_error);
      EXPECT_TRUE(spy->calls.empty());
    }
  }
}

// A lost or closed camera: the calls by handle do not ask it, record nothing and leave the
// outputs; those of the first habit answer KAVRIN_ERROR, the read-mode calls 0. The calls by
// identifier ask the camera whatever its state. A departed camera (slot kept, camera object
// released) is refused by handle and is no camera for an identifier.
TEST_F(Guard, LostGoneOrClosedCamera) {
  struct State {
    const char *name;
    bool has_camera, open, lost;
  } states[] = {
      {"lost", true, true, true},
      {"gone", false, true, false},
      {"closed", true, false, false},
  };
  for (const State &state : states) {
    for (const Row &row : Rows()) {
      if (row.habit == Habit::Reset) continue;
      SCOPED_TRACE(std::string(state.name) + " " + row.name);
      PlaceSpy(0, state.has_camera ? spy : nullptr, kHandle, state.open, state.lost);
      PutLastErrorInfo(kUntouched);
      Outputs out;
      const uint32_t ret = Call(row, GeometrySpy::kAnswer, out);
      if (ById(row) && state.has_camera) {
        EXPECT_EQ(ret, Passed(row, GeometrySpy::kAnswer));
        EXPECT_EQ(spy->calls, row.ops);
        continue;
      }
      if (ById(row)) {
        EXPECT_EQ(ret, KAVRIN_ERROR);
        EXPECT_STREQ(GetLastErrorInfo(), row.unknown_error);
      } else {
        EXPECT_EQ(ret, row.habit == Habit::Zero16 ? 0u : KAVRIN_ERROR);
        EXPECT_STREQ(GetLastErrorInfo(), kUntouched);
      }
      EXPECT_TRUE(spy->calls.empty());
      EXPECT_TRUE(out == Outputs());
    }
  }
}

// An open camera: each call reaches its operation with the right handle and arguments and
// answers its result, whole or cut to 16 bits (a refusal 0xFFFFFFFF reads 65535 there).
TEST_F(Guard, OpenCameraResultComesThrough) {
  PlaceSpy(0, spy, kHandle);
  for (uint32_t answer : {GeometrySpy::kAnswer, KAVRIN_ERROR, 0u}) {
    for (const Row &row : Rows()) {
      if (row.habit == Habit::Reset) continue;
      SCOPED_TRACE(std::string(row.name) + " answer " + std::to_string(answer));
      Outputs out;
      EXPECT_EQ(Call(row, answer, out), Passed(row, answer));
      EXPECT_EQ(spy->calls, row.ops);
      for (size_t i = 0; i < spy->handles.size(); ++i) {
        if (spy->calls[i].rfind("displayImageDataInfo", 0) != 0) {
          EXPECT_EQ(spy->handles[i], kHandle);
        }
      }
    }
  }
}

// The identifier calls hand the camera the slot's stored handle, whatever the caller holds.
TEST_F(Guard, IdentifierCallsPassTheSlotsHandle) {
  void *const stored = reinterpret_cast<void *>(uintptr_t{0x7777});
  PlaceSpy(0, spy, stored, false);
  for (const Row &row : Rows()) {
    if (!ById(row) || row.habit == Habit::Reset) continue;
    SCOPED_TRACE(row.name);
    Outputs out;
    Call(row, 0, out);
    ASSERT_FALSE(spy->handles.empty());
    for (void *h : spy->handles) EXPECT_EQ(h, stored);
  }
}

// No exception crosses the C API: an operation that throws counts as a refusal, with the
// last error "unexpected error".
TEST_F(Guard, ThrowingOperationIsCaught) {
  PlaceSpy(0, spy, kHandle);
  spy->throws = true;
  for (const Row &row : Rows()) {
    if (row.ops.empty() || std::string(row.name) == "GetReadModeName") continue;  // resetDev has no ops
    SCOPED_TRACE(row.name);
    PutLastErrorInfo(kUntouched);
    Outputs out;
    EXPECT_EQ(Call(row, 0, out), Passed(row, KAVRIN_ERROR));
    EXPECT_STREQ(GetLastErrorInfo(), "unexpected error");
  }
}

}  // namespace
