// The GPS calls: they reach a found camera whether it is open or not, take no lock, pass
// their values in order, and answer with the camera's defaults where it has no GPS unit.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "core/kavlog.h"
#include "support/api_calls.h"
#include "support/logs.h"
#include "support/test_env.h"

namespace {

using kavtest::BareCamera;
using kavtest::LogCapture;
using kavtest::LowLevelSpy;
using kavtest::PlaceSpy;

void *const kHandle = reinterpret_cast<void *>(uintptr_t{0x6200});

class Gps : public ::testing::Test {
 protected:
  void SetUp() override { spy = std::make_shared<LowLevelSpy>(); }
  void TearDown() override { PlaceSpy(6, nullptr, nullptr, false); }
  kavtest::UseClock<kavtest::ManualClock> clock_;
  std::shared_ptr<LowLevelSpy> spy;
};

TEST_F(Gps, MarkerReachesAFoundCameraThatIsNotOpen) {
  PlaceSpy(6, spy, kHandle, false);
  LogCapture log;
  SetKAVRINGPSPOSA(kHandle, 1, 123456, 9);
  EXPECT_EQ(spy->Ops(), "SetGPSPOSA 1 123456 9");
  EXPECT_EQ(spy->seen_handle, kHandle);
  EXPECT_TRUE(log.contains("KAVRIN | KAVRIN | SetKAVRINGPSPOSA | START | is_slave = 1 pos = 123456 width = 9"));
}

// The GPS models set their markers from inside their exposure setting, which holds the
// key-operation lock: the call must not take it (it would wait for itself).
TEST_F(Gps, MarkerCallTakesNoLock) {
  PlaceSpy(6, spy, kHandle);
  bool key_free = false, link_free = false;
  spy->inside = [&] {
    key_free = spy->keyoperationmutex.try_lock();
    if (key_free) spy->keyoperationmutex.unlock();
    link_free = spy->usblinkmutex.try_lock();
    if (link_free) spy->usblinkmutex.unlock();
  };
  SetKAVRINGPSPOSA(kHandle, 0, 1, 2);
  EXPECT_TRUE(key_free);
  EXPECT_TRUE(link_free);
}

TEST_F(Gps, SlaveParametersInArgumentOrder) {
  PlaceSpy(6, spy, kHandle);
  LogCapture log;
  EXPECT_EQ(SetKAVRINGPSSlaveModeParameter(kHandle, 1700000000, 250000, 3, 500, 10000), LowLevelSpy::kAnswer);
  EXPECT_EQ(spy->Ops(), "SetGPSSlaveModeParameter 1700000000 250000 3 500 10000");
  EXPECT_TRUE(log.contains("KAVRIN | kavgps.cpp | SetKAVRINGPSSlaveModeParameter | START "));
}

// A camera without the unit: the frequency and calibration mode only log and answer 0,
// master/slave answers the not-implemented failure.
TEST_F(Gps, CameraWithoutGpsUnit) {
  PlaceSpy(6, std::make_shared<BareCamera>(), kHandle);
  {
    LogCapture log;
    PutLastErrorInfo("untouched");
    EXPECT_EQ(SetKAVRINGPSVCOXFreq(kHandle, 10000), 0u);
    EXPECT_TRUE(kavtest::InOrder(log.lines(), {"KAVRIN | kavgps.cpp | SetKAVRINGPSVCOXFreq | START i = 10000",
                                               "KAVRIN | KAVBASE | SetKAVRINGPSVCOXFreq | NOT IMPLEMENTED"}));
    EXPECT_EQ(SetKAVRINGPSLedCalMode(kHandle, 1), 0u);
    EXPECT_STREQ(GetKAVRINLastError(), "untouched");
  }
  {
    LogCapture log;
    EXPECT_EQ(SetKAVRINGPSMasterSlave(kHandle, 1), KAVRIN_ERROR);
    EXPECT_STREQ(GetKAVRINLastError(), "function not implemented");
    EXPECT_TRUE(kavtest::InOrder(log.lines(), {"KAVRIN | KAVRIN | SetKAVRINGPSMasterSlave | i = 1",
                                               "KAVRIN | KAVRIN | SetKAVRINGPSMasterSlave | index = 6"}));
  }
}

}  // namespace
