// Burst mode, frame detection and the image-feature calls: the answers of their result
// groups, the frame-detect capability gate and its trace lines, and the demosaic switch.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/kavlog.h"
#include "support/api_calls.h"
#include "support/logs.h"
#include "support/test_env.h"

namespace {

using kavtest::BareCamera;
using kavtest::LogCapture;
using kavtest::LowLevelSpy;
using kavtest::PlaceSpy;

void *const kHandle = reinterpret_cast<void *>(uintptr_t{0x6100});
constexpr uint32_t kErr = KAVRIN_ERROR;
constexpr const char *kUntouched = "untouched";

class Burst : public ::testing::Test {
 protected:
  void SetUp() override {
    spy = std::make_shared<LowLevelSpy>();
    PlaceSpy(1, spy, kHandle);
  }
  void TearDown() override { PlaceSpy(1, nullptr, nullptr, false); }
  kavtest::UseClock<kavtest::ManualClock> clock_;
  std::shared_ptr<LowLevelSpy> spy;
};

// Both frame numbers go to the camera; only the end frame's answer counts.
TEST_F(Burst, StartEndAnswersTheEndFrameOnly) {
  spy->answer_of["BurstModeStart"] = kErr;
  spy->answer_of["BurstModeEnd"] = 0;
  EXPECT_EQ(SetKAVRINBurstModeStartEnd(kHandle, 10, 20), 0u);
  EXPECT_EQ(spy->Ops(), "BurstModeStart 10; BurstModeEnd 20");
  spy->ops.clear();
  spy->answer_of["BurstModeStart"] = 0;
  spy->answer_of["BurstModeEnd"] = kErr;
  EXPECT_EQ(SetKAVRINBurstModeStartEnd(kHandle, 10, 20), kErr);
  EXPECT_EQ(spy->Ops(), "BurstModeStart 10; BurstModeEnd 20");
}

// On a camera without the features: the burst and feature group and the frame-detect group
// pass the default's full failure on, the demosaic switch reads it as 65535 and the burst
// re-read hides it behind 0. The last error says why in each case but the demosaic.
TEST_F(Burst, ResultGroupsOnACameraWithoutTheFeatures) {
  auto bare = std::make_shared<BareCamera>();
  bare->debayerformat = 0;  // monochrome: no mosaic to demosaic
  PlaceSpy(1, bare, kHandle);
  struct Row {
    const char *name;
    std::function<uint32_t()> call;
    uint32_t answer;
    bool not_implemented;
  };
  uint32_t v[6];
  uint8_t g;
  double offset;
  const Row rows[] = {
      {"SetKAVRINBurstModeStartEnd", [] { return SetKAVRINBurstModeStartEnd(kHandle, 1, 2); }, kErr, true},
      {"EnableKAVRINBurstCountFun", [] { return EnableKAVRINBurstCountFun(kHandle, true); }, kErr, true},
      {"EnableKAVRINBurstMode", [] { return EnableKAVRINBurstMode(kHandle, true); }, kErr, true},
      {"ResetKAVRINFrameCounter", [] { return ResetKAVRINFrameCounter(kHandle); }, kErr, true},
      {"SetKAVRINBurstIDLE", [] { return SetKAVRINBurstIDLE(kHandle); }, kErr, true},
      {"ReleaseKAVRINBurstIDLE", [] { return ReleaseKAVRINBurstIDLE(kHandle); }, kErr, true},
      {"SetKAVRINBurstModePatchNumber", [] { return SetKAVRINBurstModePatchNumber(kHandle, 4); }, kErr, true},
      {"SetKAVRINEnableLiveModeAntiRBI", [] { return SetKAVRINEnableLiveModeAntiRBI(kHandle, 1); }, kErr, true},
      {"EnableKAVRINImageOSD", [] { return EnableKAVRINImageOSD(kHandle, 1); }, kErr, true},
      {"GetKAVRINPreciseExposureInfo",
       [&] { return GetKAVRINPreciseExposureInfo(kHandle, &v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &g); }, kErr,
       true},
      {"GetKAVRINRollingShutterEndOffset", [&] { return GetKAVRINRollingShutterEndOffset(kHandle, 3, &offset); },
       kErr, true},
      {"RereadKAVRINBurstFrame", [] { return RereadKAVRINBurstFrame(kHandle); }, 0, true},
      {"SetKAVRINDebayerOnOff", [] { return SetKAVRINDebayerOnOff(kHandle, true); }, 0xFFFF, false},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    PutLastErrorInfo(kUntouched);
    EXPECT_EQ(row.call(), row.answer);
    EXPECT_STREQ(GetLastErrorInfo(), row.not_implemented ? "function not implemented" : kUntouched);
  }
  // Frame detection is refused at the gate: the base camera lacks the capability.
  EXPECT_EQ(SetKAVRINFrameDetectPos(kHandle, 1), kErr);
  EXPECT_STREQ(GetLastErrorInfo(), "CONTROL_FrameDetect not available");
}

TEST_F(Burst, PreciseExposureInfoReachesTheCallersVariables) {
  uint32_t v[6] = {};
  uint8_t g = 0;
  EXPECT_EQ(GetKAVRINPreciseExposureInfo(kHandle, &v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &g),
            LowLevelSpy::kAnswer);
  EXPECT_EQ(v[0], 11u);
  EXPECT_EQ(v[5], 66u);
  EXPECT_EQ(g, 77);
  double offset = 0;
  GetKAVRINRollingShutterEndOffset(kHandle, 9, &offset);
  EXPECT_EQ(offset, LowLevelSpy::kOut);
}

struct DetectCall {
  const char *name;
  std::function<uint32_t()> call;
  const char *op;
  const char *start;  // the START line's value part
};

const std::vector<DetectCall> &DetectCalls() {
  static const std::vector<DetectCall> rows = {
      {"SetKAVRINFrameDetectPos", [] { return SetKAVRINFrameDetectPos(kHandle, 640); }, "SetFrameDetectPos 640",
       "pos = 640"},
      {"SetKAVRINFrameDetectCode", [] { return SetKAVRINFrameDetectCode(kHandle, 7); }, "SetFrameDetectCode 7",
       "code = 7"},
      {"SetKAVRINFrameDetectOnOff", [] { return SetKAVRINFrameDetectOnOff(kHandle, true); }, "SetFrameDetectOnOff 1",
       "onoff = 1"},
  };
  return rows;
}

std::string Line(const DetectCall &row, const std::string &tail) {
  return std::string("KAVRIN | kavburst.cpp | ") + row.name + " | " + tail;
}

TEST_F(Burst, FrameDetectGateAndLines) {
  for (const DetectCall &row : DetectCalls()) {
    SCOPED_TRACE(row.name);
    {
      spy->lacks = {};
      spy->ops.clear();
      LogCapture log;
      EXPECT_EQ(row.call(), LowLevelSpy::kAnswer);
      EXPECT_EQ(spy->Ops(), row.op);
      EXPECT_TRUE(kavtest::InOrder(log.lines(), {Line(row, std::string("START | ") + row.start), Line(row, "END")}));
    }
    {
      // Without the capability: refused with its name, nothing sent, no END line.
      spy->lacks = {CONTROL_FrameDetect};
      spy->ops.clear();
      LogCapture log;
      EXPECT_EQ(row.call(), kErr);
      EXPECT_EQ(spy->Ops(), "");
      EXPECT_STREQ(GetLastErrorInfo(), "CONTROL_FrameDetect not available");
      // The gate is the capability query, with its lines.
      EXPECT_TRUE(kavtest::InOrder(log.lines(), {kavtest::GateLine(CONTROL_FrameDetect),
                                                 std::string("KAVRINERROR | kavburst.cpp | ") + row.name +
                                                     " | CONTROL_FrameDetect not available"}));
      EXPECT_FALSE(log.contains(Line(row, "END")));
    }
  }
}

// A closed or lost camera is refused before the capability is asked, with the END line.
TEST_F(Burst, FrameDetectOnAClosedCameraAsksNothing) {
  for (bool lost : {false, true}) {
    PlaceSpy(1, spy, kHandle, lost, lost);
    for (const DetectCall &row : DetectCalls()) {
      SCOPED_TRACE(row.name);
      spy->capability_queries = 0;
      LogCapture log;
      EXPECT_EQ(row.call(), kErr);
      EXPECT_EQ(spy->capability_queries, 0u);
      EXPECT_EQ(spy->Ops(), "");
      EXPECT_TRUE(log.contains(Line(row, "END")));
    }
  }
}

TEST_F(Burst, DebayerSwitchNeedsAColourMosaic) {
  {
    LogCapture log;
    EXPECT_EQ(SetKAVRINDebayerOnOff(kHandle, true), 0xFFFFu);  // monochrome: refused, narrowed
    EXPECT_EQ(spy->debayeronoff, 0);
    EXPECT_TRUE(kavtest::InOrder(log.lines(), {"KAVRIN | KAVRIN | SetKAVRINDebayerOnOff | START",
                                               "KAVRIN | KAVRIN | SetKAVRINDebayerOnOff | END ret = 65535"}));
  }
  spy->debayerformat = 1;
  EXPECT_EQ(SetKAVRINDebayerOnOff(kHandle, true), 0u);
  EXPECT_EQ(spy->debayeronoff, 1);
  PlaceSpy(1, spy, kHandle, true, true);
  EXPECT_EQ(SetKAVRINDebayerOnOff(kHandle, false), 0u);  // lost: 0, nothing changed
  EXPECT_EQ(spy->debayeronoff, 1);
}

}  // namespace
