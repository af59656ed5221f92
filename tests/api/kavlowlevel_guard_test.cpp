// The guard of every low-level, burst, GPS, storage and gain-curve call: what each answers
// for a handle of no slot, a lost, a closed and a departed camera, and which operation an
// open camera receives with the caller's handle. No exception crosses the C API.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "core/kavlog.h"
#include "support/api_calls.h"
#include "support/logs.h"
#include "support/test_env.h"

namespace {

using kavtest::LogCapture;
using kavtest::LowLevelCall;
using kavtest::LowLevelCalls;
using kavtest::LowLevelSpy;
using kavtest::PlaceSpy;

void *const kHandle = reinterpret_cast<void *>(uintptr_t{0x6000});
void *const kUnknown = reinterpret_cast<void *>(uintptr_t{0x6999});
constexpr const char *kUntouched = "untouched";

class LowLevelGuard : public ::testing::Test {
 protected:
  void SetUp() override { spy = std::make_shared<LowLevelSpy>(); }
  void TearDown() override { PlaceSpy(2, nullptr, nullptr, false); }
  kavtest::UseClock<kavtest::ManualClock> clock_;
  std::shared_ptr<LowLevelSpy> spy;
};

std::string ErrorLine(const LowLevelCall &row, const char *text) {
  return std::string("KAVRINERROR | ") + row.file + " | " + row.name + " | " + text;
}

TEST_F(LowLevelGuard, UnknownHandleCallsNothing) {
  PlaceSpy(2, spy, kHandle);
  for (const LowLevelCall &row : LowLevelCalls()) {
    SCOPED_TRACE(row.name);
    PutLastErrorInfo(kUntouched);
    LogCapture log;
    EXPECT_EQ(row.call(kUnknown), row.unknown);
    EXPECT_EQ(spy->Ops(), "");
    if (row.unknown_error) {
      EXPECT_STREQ(GetLastErrorInfo(), "handle to index error");
      EXPECT_TRUE(log.contains(ErrorLine(row, "handle to index error")));
    } else {
      EXPECT_STREQ(GetLastErrorInfo(), kUntouched);
    }
  }
}

// A lost camera (still marked open) and a closed one: which calls still reach the camera.
TEST_F(LowLevelGuard, LostAndClosedCamera) {
  struct State {
    const char *name;
    bool open, lost;
    kavtest::Reach LowLevelCall::*reach;
  } states[] = {{"lost", true, true, &LowLevelCall::lost}, {"closed", false, false, &LowLevelCall::closed}};
  for (const State &state : states) {
    PlaceSpy(2, spy, kHandle, state.open, state.lost);
    for (const LowLevelCall &row : LowLevelCalls()) {
      SCOPED_TRACE(std::string(state.name) + " " + row.name);
      const kavtest::Reach &reach = row.*(state.reach);
      spy->ops.clear();
      PutLastErrorInfo(kUntouched);
      EXPECT_EQ(row.call(kHandle), reach.answer);
      if (row.ops) {
        EXPECT_EQ(spy->Ops(), reach.called ? row.ops : "");
      }
      if (!reach.called) {
        EXPECT_EQ(spy->Ops(), "");
      }
      EXPECT_STREQ(GetLastErrorInfo(), row.refused_error ? "handle to index error" : kUntouched);
    }
  }
}

// A slot whose camera object went with an unplug keeps its handle for a while: no call may
// use the missing object.
TEST_F(LowLevelGuard, DepartedCameraIsNotCalled) {
  PlaceSpy(2, nullptr, kHandle, true, false);
  for (const LowLevelCall &row : LowLevelCalls()) {
    SCOPED_TRACE(row.name);
    const double answer = row.call(kHandle);
    EXPECT_TRUE(answer == 0 || answer == KAVRIN_ERROR || answer == kavtest::kNoResult) << answer;
  }
}

TEST_F(LowLevelGuard, OpenCameraReachesItsOperations) {
  PlaceSpy(2, spy, kHandle);
  for (const LowLevelCall &row : LowLevelCalls()) {
    SCOPED_TRACE(row.name);
    spy->ops.clear();
    spy->seen_handle = nullptr;
    EXPECT_EQ(row.call(kHandle), row.open);
    if (row.ops) {
      EXPECT_EQ(spy->Ops(), row.ops);
      EXPECT_EQ(spy->seen_handle, kHandle);
    }
  }
}

// An operation that throws: the call answers its refusal, not a crash through the C API.
TEST_F(LowLevelGuard, ThrowingOperationIsCaught) {
  PlaceSpy(2, spy, kHandle);
  spy->throws = true;
  for (const LowLevelCall &row : LowLevelCalls()) {
    if (!row.ops) continue;
    SCOPED_TRACE(row.name);
    PutLastErrorInfo(kUntouched);
    const double answer = row.call(kHandle);
    EXPECT_TRUE(answer == 0 || answer == KAVRIN_ERROR || answer == kavtest::kNoResult) << answer;
    EXPECT_STREQ(GetLastErrorInfo(), "unexpected error");
  }
}

}  // namespace
