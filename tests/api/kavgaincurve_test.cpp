// The gain conversions, noise-curve points, the automatic-exposure measure value and the
// sensor name.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/kavlog.h"
#include "support/api_calls.h"
#include "support/logs.h"
#include "support/test_env.h"

namespace {

using kavtest::LogCapture;
using kavtest::LowLevelSpy;
using kavtest::PlaceSpy;

// Runs the gain conversions, the curve calls, the measure value and the sensor name against a spy
// camera placed in slot 8 under this handle. The spy notes each operation that reaches it, and its
// set of lacking capabilities steers the gates, so a test can tell a refused call from one that
// was passed on. Tests check the answer together with the output variable, the last error text and
// the log lines, because the calls differ in which of these a refusal touches. The slot outlives a
// test, so the fixture fills it before each one and empties it afterwards.
void *const kHandle = reinterpret_cast<void *>(uintptr_t{0x6400});
constexpr uint32_t kErr = KAVRIN_ERROR;
// Planted as the last error before a call; finding it again afterwards shows that the call stored
// no error text of its own.
constexpr const char *kUntouched = "untouched";

class GainCurve : public ::testing::Test {
 protected:
  void SetUp() override {
    spy = std::make_shared<LowLevelSpy>();
    PlaceSpy(8, spy, kHandle);
  }
  void TearDown() override {
    // The slot is global state: the camera and handle are taken out, and the IDs that the
    // sensor-name test writes are zeroed, so the next test does not inherit them.
    CyDev &slot = PlaceSpy(8, nullptr, nullptr, false);
    slot.vid = slot.pid = 0;
  }
  // Declared before the spy, so it is set up first and torn down last; members are destroyed in
  // reverse order.
  kavtest::UseClock<kavtest::ManualClock> clock_;
  std::shared_ptr<LowLevelSpy> spy;
};

// These traces have a space on both sides of each bar, and the tail must match including its inner
// spacing.
std::string Line(const char *call, const std::string &tail) {
  return std::string("KAVRIN | kavgaincurve.cpp | ") + call + " | " + tail;
}

TEST_F(GainCurve, ConversionsAnswerNarrowedAndWriteTheirOutput) {
  double gain = 0;
  LogCapture log;
  // The conversions pass on only the low 16 bits of the camera's answer, while the output value
  // arrives whole.
  EXPECT_EQ(KAVRIN_DbGainToGainValue(kHandle, 12.0, &gain), LowLevelSpy::kNarrowed);
  EXPECT_EQ(gain, LowLevelSpy::kOut);
  EXPECT_EQ(spy->Ops(), "DbGainToGainValue 12");
  EXPECT_TRUE(kavtest::InOrder(log.lines(), {Line("KAVRIN_DbGainToGainValue", "START | dB = 12.000000"),
                                             Line("KAVRIN_DbGainToGainValue", "dB = 12.000000 gain = 7.250000"),
                                             Line("KAVRIN_DbGainToGainValue", "END")}));
  double db = 0;
  EXPECT_EQ(KAVRIN_GainValueToDbGain(kHandle, 300, &db), LowLevelSpy::kNarrowed);
  EXPECT_EQ(db, LowLevelSpy::kOut);
  // A camera with the capability but without the operation: the failure cut to 65535.
  PlaceSpy(8, std::make_shared<kavtest::CapableBareCamera>(), kHandle);
  // KAVRIN_ERROR is 0xFFFFFFFF, and its low 16 bits are 0xFFFF, so the failure does not compare
  // equal to kErr here.
  EXPECT_EQ(KAVRIN_DbGainToGainValue(kHandle, 12.0, &gain), 0xFFFFu);
  EXPECT_STREQ(GetLastErrorInfo(), "function not implemented");
  EXPECT_EQ(KAVRIN_curveFullWell(kHandle, 1.0, &db), kErr);  // the curves pass the full failure
}

// A lost camera: 0, the output stays as it was, and the lines still end.
TEST_F(GainCurve, ConversionOnALostCameraWritesNothing) {
  // The last two arguments mark the slot as open and as lost; here both are set.
  PlaceSpy(8, spy, kHandle, true, true);
  // Neither 0 nor the spy's output value, so both a cleared and a written output would show up.
  double gain = -3.5;
  LogCapture log;
  EXPECT_EQ(KAVRIN_DbGainToGainValue(kHandle, 6.0, &gain), 0u);
  EXPECT_EQ(gain, -3.5);
  EXPECT_EQ(spy->Ops(), "");
  EXPECT_TRUE(log.contains(Line("KAVRIN_DbGainToGainValue", "END")));
}

// The dB-to-gain conversion only traces a missing capability; its counterpart stores it.
TEST_F(GainCurve, ConversionGateWithoutTheCapability) {
  // The spy reports the ids in this set as unavailable; the call must then stop at its gate.
  spy->lacks = {CAM_GainDBConversion};
  double out = 1.5;
  {
    PutLastErrorInfo(kUntouched);
    LogCapture log;
    EXPECT_EQ(KAVRIN_DbGainToGainValue(kHandle, 6.0, &out), kErr);
    EXPECT_STREQ(GetLastErrorInfo(), kUntouched);
    EXPECT_TRUE(kavtest::InOrder(
        log.lines(), {kavtest::GateLine(CAM_GainDBConversion),
                      "KAVRIN | KAVRIN | KAVRIN_DbGainToGainValue | error: IsKAVRINControlAvailable return Error"}));
    // A refusal at the gate returns before the end line, unlike the call on a lost camera, which
    // still writes it.
    EXPECT_FALSE(log.contains(Line("KAVRIN_DbGainToGainValue", "END")));
  }
  {
    LogCapture log;
    EXPECT_EQ(KAVRIN_GainValueToDbGain(kHandle, 6.0, &out), kErr);
    EXPECT_STREQ(GetLastErrorInfo(), "CAM_GainDBConversion not available");
    EXPECT_TRUE(log.contains(
        "KAVRINERROR | kavgaincurve.cpp | KAVRIN_GainValueToDbGain | CAM_GainDBConversion not available"));
  }
  // Checked once after both calls: neither refusal may have written the shared output or reached
  // the camera.
  EXPECT_EQ(out, 1.5);
  EXPECT_EQ(spy->Ops(), "");
}

// Each curve call runs twice: first with only its own capability missing, which must refuse it,
// then with only the other two missing, which must not.
TEST_F(GainCurve, CurveCallsAreGatedOnTheirOwnCapability) {
  struct Row {
    const char *name;
    uint32_t (*call)(void *, double, double *);
    CONTROL_ID control;
    const char *op;
    const char *missing;
  } rows[] = {
      {"KAVRIN_curveSystemGain", KAVRIN_curveSystemGain, CAM_CurveSystemGain, "GetCurvePointSystemGain 2",
       "CAM_CurveSystemGain not available"},
      {"KAVRIN_curveFullWell", KAVRIN_curveFullWell, CAM_CurveFullWell, "GetCurvePointFullWell 2",
       "CAM_CurveFullWell not available"},
      {"KAVRIN_curveReadoutNoise", KAVRIN_curveReadoutNoise, CAM_CurveReadoutNoise, "GetCurvePointReadoutNoise 2",
       "CAM_CurveReadoutNoise not available"},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    double value = 0;
    // The spy is shared by the rows, so operations noted for the previous row have to go before
    // this one is compared.
    spy->ops.clear();
    spy->lacks = {row.control};
    EXPECT_EQ(row.call(kHandle, 2.0, &value), kErr);
    EXPECT_STREQ(GetLastErrorInfo(), row.missing);
    EXPECT_EQ(spy->Ops(), "");
    // The other curves' capabilities do not matter.
    spy->lacks = {CAM_CurveSystemGain, CAM_CurveFullWell, CAM_CurveReadoutNoise};
    // Leaves the two foreign capabilities missing. A call gated on the wrong id would fail at this
    // point.
    spy->lacks.erase(row.control);
    LogCapture log;
    // The curves hand back the camera's full answer, where the conversions cut theirs to 16 bits.
    EXPECT_EQ(row.call(kHandle, 2.0, &value), LowLevelSpy::kAnswer);
    EXPECT_EQ(value, LowLevelSpy::kOut);
    EXPECT_EQ(spy->Ops(), row.op);
    EXPECT_TRUE(kavtest::InOrder(log.lines(), {Line(row.name, "START | gain = 2.000000"), Line(row.name, "END")}));
  }
}

// The value stored is the one the threshold control reads back.
TEST_F(GainCurve, MeasureValueRoundTrip) {
  LogCapture log;
  EXPECT_EQ(KAVRIN_SetAutoEXPmessureValue(kHandle, 1234.5), 0u);
  double value = 0;
  EXPECT_EQ(KAVRIN_GetAutoEXPmessureValue(kHandle, &value), 0u);
  EXPECT_EQ(value, 1234.5);
  EXPECT_EQ(spy->GetAutoExporsureStatus_Threshold(kHandle), 1234.5);
  EXPECT_TRUE(kavtest::InOrder(log.lines(), {Line("KAVRIN_SetAutoEXPmessureValue", "START | mValue = 1234.500000"),
                                             Line("KAVRIN_SetAutoEXPmessureValue", "END"),
                                             Line("KAVRIN_GetAutoEXPmessureValue", "START"),
                                             Line("KAVRIN_GetAutoEXPmessureValue", "END  mV=1234.500000")}));
}

TEST_F(GainCurve, MeasureValueNeedsAutomaticExposure) {
  // Stores a known value while the capability is still there; without it the check at the end
  // could not tell a kept value from one never set.
  ASSERT_EQ(KAVRIN_SetAutoEXPmessureValue(kHandle, 10.0), 0u);
  spy->lacks = {CONTROL_AUTOEXPOSURE};
  EXPECT_EQ(KAVRIN_SetAutoEXPmessureValue(kHandle, 99.0), kErr);
  EXPECT_STREQ(GetLastErrorInfo(), "CONTROL_AUTOEXPOSURE not available");
  double value = -1;
  EXPECT_EQ(KAVRIN_GetAutoEXPmessureValue(kHandle, &value), kErr);
  EXPECT_EQ(value, -1);
  // Read straight from the slot, because the getter is refused as well. The 99.0 must not have
  // replaced the 10.0.
  EXPECT_EQ(cydev[8].AutoEXPmessureValue, 10.0);  // kept
}

// Only vendor 0x1618 with product 0xC462 has a name; the slot's IDs decide, not the state.
TEST_F(GainCurve, SensorName) {
  struct Row {
    uint16_t vid, pid;
    bool lost;
    uint32_t answer;
    const char *name;
  } rows[] = {
      {0x1618, 0xC462, false, 0, "IMX461"},
      {0x1618, 0xC462, true, 0, "IMX461"},
      {0x1618, 0xC412, false, kErr, "before"},
      {0x19B4, 0xC462, false, kErr, "before"},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.pid);
    // The slot is placed anew for each row, either open or lost, and the IDs are set afterwards on
    // the slot it returns.
    CyDev &slot = PlaceSpy(8, spy, kHandle, !row.lost, row.lost);
    slot.vid = row.vid;
    slot.pid = row.pid;
    char name[16];
    // Fills the whole buffer with a marker byte first, so that a write behind the name can be
    // seen; "before" then serves as the text a refused call must leave alone.
    memset(name, 0x7F, sizeof name);
    strcpy(name, "before");
    PutLastErrorInfo(kUntouched);
    LogCapture log;
    EXPECT_EQ(GetKAVRINSensorName(kHandle, name), row.answer);
    EXPECT_STREQ(name, row.name);
    EXPECT_EQ(name[KAVRIN_SENSOR_NAME_MAX], 0x7F);  // nothing past the documented size
    EXPECT_STREQ(GetLastErrorInfo(), kUntouched);
    char expected[80];
    // The trace is expected for refused IDs too. %x prints lower-case digits, so 0xC462 appears as
    // 0xc462.
    snprintf(expected, sizeof expected, "KAVRIN | KAVRIN | GetKAVRINSensorName | vid = 0x%x pid = 0x%x", row.vid,
             row.pid);
    EXPECT_TRUE(log.contains(expected));
  }
}

}  // namespace
