// The cooling, accessory and status calls: the guard of every call (unknown handle, lost,
// gone or closed camera), the operation each reaches, the filter-wheel alarm, the bounded
// text copies, the caught exceptions and the throttled progress line.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "core/kavlog.h"
#include "sim/pcie/fpga_sim.h"
#include "support/api_calls.h"
#include "support/bus_camera.h"
#include "support/logs.h"
#include "support/pcie_camera.h"
#include "support/test_env.h"
#include "transport/kavpciedevice.h"
#include "transport/kavpciehandle.h"

namespace {

using kavtest::AccessoryCall;
using kavtest::AccessoryCalls;
using kavtest::LogCapture;
using kavtest::PlaceSpy;
using kavtest::SpyCamera;
using kavtest::StartLine;

void *const kHandle = reinterpret_cast<void *>(uintptr_t{0x5000});
void *const kUnknown = reinterpret_cast<void *>(uintptr_t{0x5999});
constexpr const char *kUntouched = "untouched";

std::string StartOf(const AccessoryCall &row) { return std::string("|KAVRIN|kavaccessory.cpp|") + row.name + " start"; }

class Accessory : public ::testing::Test {
 protected:
  void SetUp() override { spy = std::make_shared<SpyCamera>(); }
  kavtest::UseClock<kavtest::ManualClock> clock_;  // before the camera: it reads the clock
  std::shared_ptr<SpyCamera> spy;
};

TEST_F(Accessory, UnknownHandle) {
  for (const AccessoryCall &row : AccessoryCalls()) {
    SCOPED_TRACE(row.name);
    PutLastErrorInfo(kUntouched);
    LogCapture log;
    EXPECT_EQ(row.call(kUnknown), row.unknown);
    if (row.unknown_error) {
      EXPECT_STREQ(GetLastErrorInfo(), "handle to index error");
      EXPECT_TRUE(log.contains(std::string("KAVRINERROR | kavaccessory.cpp | ") + row.name +
                               " | handle to index error"));
    } else {
      EXPECT_STREQ(GetLastErrorInfo(), kUntouched);
    }
    if (row.start != StartLine::kThrottled) {
      EXPECT_EQ(log.contains(StartOf(row)), row.start == StartLine::kAlways);
    }
    if (row.line) {
      EXPECT_EQ(log.contains(row.line), row.line_unknown) << row.line;
    }
  }
}

// A lost, departed or closed camera is refused without a message and without a call to it.
TEST_F(Accessory, LostGoneOrClosedCameraIsNotCalled) {
  struct State {
    const char *name;
    bool has_camera, open, lost;
  } states[] = {
      {"lost", true, true, true},
      {"gone (slot kept, camera object released)", false, true, false},
      {"closed", true, false, false},
  };
  for (const State &state : states) {
    PlaceSpy(0, state.has_camera ? spy : nullptr, kHandle, state.open, state.lost);
    for (const AccessoryCall &row : AccessoryCalls()) {
      SCOPED_TRACE(std::string(state.name) + " " + row.name);
      spy->last.clear();
      PutLastErrorInfo(kUntouched);
      LogCapture log;
      EXPECT_EQ(row.call(kHandle), row.refused);
      EXPECT_STREQ(GetLastErrorInfo(), kUntouched);
      EXPECT_EQ(spy->last, "");
      if (row.start != StartLine::kThrottled) {
        EXPECT_EQ(log.contains(StartOf(row)), row.start == StartLine::kAlways);
      }
      if (row.line) {
        EXPECT_TRUE(log.contains(row.line)) << row.line;
      }
    }
  }
}

// Each call reaches its one operation with the caller's handle and arguments, and
// answers what the operation answered (cut to 16 bits where the call says so).
TEST_F(Accessory, OpenCameraReachesItsOperation) {
  PlaceSpy(0, spy, kHandle);
  for (const AccessoryCall &row : AccessoryCalls()) {
    SCOPED_TRACE(row.name);
    spy->last.clear();
    spy->seen_handle = nullptr;
    EXPECT_EQ(row.call(kHandle), row.open);
    if (row.op) {
      EXPECT_EQ(spy->last, row.op);
      EXPECT_EQ(spy->seen_handle, kHandle);
    }
  }
}

// No exception crosses the C API: an operation that throws gives the call's refusal and
// the last error "unexpected error".
TEST_F(Accessory, ThrowingOperationIsCaught) {
  PlaceSpy(0, spy, kHandle);
  spy->throws = true;
  for (const AccessoryCall &row : AccessoryCalls()) {
    if (!row.op) continue;
    SCOPED_TRACE(row.name);
    PutLastErrorInfo(kUntouched);
    LogCapture log;
    EXPECT_EQ(row.call(kHandle), row.refused);
    EXPECT_STREQ(GetLastErrorInfo(), "unexpected error");
    EXPECT_TRUE(log.contains(std::string("KAVRINERROR | kavaccessory.cpp | ") + row.name + " | unexpected error"));
  }
}

TEST_F(Accessory, FilterWheelPresenceQueryThatThrows) {
  PlaceSpy(0, spy, kHandle);
  spy->answer = 0;
  {
    LogCapture log;
    EXPECT_EQ(IsKAVRINCFWPlugged(kHandle), 0u);
    EXPECT_TRUE(log.contains("KAVRIN|KAVRIN|IsKAVRINCFWPlugged|ret 0"));
  }
  spy->throws = true;
  LogCapture log;
  EXPECT_EQ(IsKAVRINCFWPlugged(kHandle), KAVRIN_ERROR);
  EXPECT_STREQ(GetLastErrorInfo(), "unexpected error");
  EXPECT_TRUE(log.contains("KAVRIN|KAVRIN|IsKAVRINCFWPlugged| ERROR   wheel gone"));
  EXPECT_TRUE(log.contains("KAVRINERROR | kavaccessory.cpp | IsKAVRINCFWPlugged | unexpected error"));
}

// ---------------------------------------------------------------------------
// Filter-wheel alarm
// ---------------------------------------------------------------------------

TEST_F(Accessory, AcceptedOrderArmsTheAlarmAndItsPositionDisarmsIt) {
  PlaceSpy(0, spy, kHandle);
  spy->has_alarm = true;
  spy->answer = 0;
  char order[] = "3";
  EXPECT_EQ(SendOrder2KAVRINCFW(kHandle, order, 1), 0u);
  EXPECT_EQ(spy->targetCFWSlot, '3');
  EXPECT_EQ(spy->cfwalarmon, 1);
  EXPECT_EQ(spy->cfwalarmtime, 1'700'000'000 + 3);

  char status[2] = {};
  spy->cfw_position = '2';  // the wheel is still on its way
  EXPECT_EQ(GetKAVRINCFWStatus(kHandle, status), 0u);
  EXPECT_EQ(spy->cfwalarmon, 1);
  spy->cfw_position = '3';
  LogCapture log;
  EXPECT_EQ(GetKAVRINCFWStatus(kHandle, status), 0u);
  EXPECT_EQ(spy->cfwalarmon, 0);
  EXPECT_TRUE(log.contains("KAVRIN|KAVRIN|GetKAVRINCFWStatus|status[3]"));
}

TEST_F(Accessory, RefusedOrderOrFailedStatusLeavesTheAlarm) {
  PlaceSpy(0, spy, kHandle);
  spy->has_alarm = true;
  spy->answer = KAVRIN_ERROR;
  char order[] = "5";
  {
    LogCapture log;
    EXPECT_EQ(SendOrder2KAVRINCFW(kHandle, order, 1), KAVRIN_ERROR);
    EXPECT_TRUE(log.contains("KAVRIN|KAVRIN|CFW Alarm skip because SendOrder2CFW return false "));
    EXPECT_TRUE(log.contains("KAVRIN|KAVRIN|SendOrder2KAVRINCFW|order [5] length 1"));
  }
  EXPECT_EQ(spy->cfwalarmon, 0);
  EXPECT_EQ(spy->targetCFWSlot, '-');

  spy->SetNextCfwAlarm('5');
  spy->cfw_position = '5';
  char status[2] = {};
  LogCapture log;
  EXPECT_EQ(GetKAVRINCFWStatus(kHandle, status), KAVRIN_ERROR);
  EXPECT_TRUE(log.contains("KAVRIN|KAVRIN|CFW Alarm skip because GetCFWStatus return false "));
  EXPECT_EQ(spy->cfwalarmon, 1);
}

// ---------------------------------------------------------------------------
// Texts copied into caller buffers
// ---------------------------------------------------------------------------

// A camera's text that fills the whole buffer without a NUL used to reach the caller
// unterminated; the caller now gets at most the documented maximum, NUL-terminated.
TEST_F(Accessory, NamesAndRepliesAreBoundedAndTerminated) {
  PlaceSpy(0, spy, kHandle);
  struct Row {
    const char *name;
    size_t max;
    uint32_t (*call)(char *);
    std::string SpyCamera::*text;
  } rows[] = {
      {"interface name", KAVRIN_TRIGER_NAME_MAX,
       [](char *b) { return GetKAVRINTrigerInterfaceName(kHandle, 0, b); }, &SpyCamera::name_text},
      {"mode name", KAVRIN_TRIGER_NAME_MAX, [](char *b) { return GetKAVRINTrigerModeName(kHandle, 0, b); },
       &SpyCamera::name_text},
      {"serial reply", KAVRIN_SERIAL_RX_MAX, [](char *b) { return KAVRINInterCamSerialRX(kHandle, b); },
       &SpyCamera::rx_text},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    std::vector<char> buf(row.max + 16, '#');
    (*spy).*row.text = "STD Mode";
    EXPECT_EQ(row.call(buf.data()), SpyCamera::kAnswer);
    EXPECT_STREQ(buf.data(), "STD Mode");
    EXPECT_EQ(buf[9], '#') << "a short text writes only itself and its NUL";

    (*spy).*row.text = std::string(row.max, 'N');  // fills the camera's buffer, no NUL
    EXPECT_EQ(row.call(buf.data()), SpyCamera::kAnswer);
    EXPECT_EQ(std::string(buf.data()), std::string(row.max - 1, 'N'));
    EXPECT_EQ(std::count(buf.begin() + row.max, buf.end(), '#'), 16) << "nothing past the maximum";

    EXPECT_EQ(row.call(nullptr), SpyCamera::kAnswer) << "a null buffer receives nothing";
  }
}

// The serial reply may carry NUL bytes; everything up to its last byte reaches the caller.
TEST_F(Accessory, SerialReplyKeepsItsInnerNuls) {
  PlaceSpy(0, spy, kHandle);
  spy->rx_text = std::string("ab\0cd", 5);
  char buf[KAVRIN_SERIAL_RX_MAX];
  memset(buf, '#', sizeof buf);
  KAVRINInterCamSerialRX(kHandle, buf);
  EXPECT_EQ(std::string(buf, 6), std::string("ab\0cd\0", 6));
}

// ---------------------------------------------------------------------------
// Trigger, combine parameters, guide port
// ---------------------------------------------------------------------------

// A PCIe camera's frame memory is reset after a trigger change, also when the camera
// refused the change: frames of the old setting must not be delivered.
TEST_F(Accessory, TriggerChangeResetsThePcieFrameMemory) {
  kavtest::PcieChannel ch(3);
  ASSERT_TRUE(ch.ok());
  KAVPCIEHANDLE &pcie = ch.pcie;
  auto &model = ch.model;
  spy->usbtype = KAVCAM::PCIE;
  spy->answer = KAVRIN_ERROR;
  PlaceSpy(0, spy, &pcie);
  {
    kavtest::LogCapture log;
    EXPECT_EQ(SetKAVRINTrigerFunction(&pcie, true), KAVRIN_ERROR);
    EXPECT_TRUE(log.contains("KAVRIN|kavpciedata.cpp|PCIEClearDDR|PCIE Reset DDR"));  // the card call's lines
  }
  EXPECT_EQ(spy->last, "SetTrigerFunction 1");
  EXPECT_EQ(model->reg1_writes(), (std::vector<std::pair<int, int>>{{10, 1}, {10, 0}}));

  // A USB camera's handle is no PCIe handle: nothing is reset through it.
  auto usb = std::make_shared<SpyCamera>();
  usb->usbtype = KAVCAM::LIBUSB;
  PlaceSpy(1, usb, kHandle);
  EXPECT_EQ(SetKAVRINTrigerFunction(kHandle, false), SpyCamera::kAnswer);
  EXPECT_EQ(usb->last, "SetTrigerFunction 0");
  EXPECT_EQ(model->reg1_writes().size(), 2u);
}

TEST_F(Accessory, PidCoefficientsReachTheCoolingLoop) {
  PlaceSpy(0, spy, kHandle);
  EXPECT_EQ(TestKAVRINPIDParas(kHandle, 1.5, 4, 0.25), 0);
  EXPECT_EQ(spy->Proportion, 1.5);
  EXPECT_EQ(spy->Integral, 4);
  EXPECT_EQ(spy->Derivative, 0.25);
}

// ---------------------------------------------------------------------------
// Read-out progress
// ---------------------------------------------------------------------------

std::vector<std::string> ProgressLines(const LogCapture &log) {
  std::vector<std::string> out;
  for (const std::string &l : log.lines())
    if (l.rfind("|KAVRIN|kavaccessory.cpp|GetKAVRINReadingProgress start", 0) == 0) out.push_back(l);
  return out;
}

TEST_F(Accessory, ProgressLogsOnCallsOneTwoHundredOneFourHundredOne) {
  LogCapture log;
  for (int i = 0; i < 401; ++i) EXPECT_EQ(GetKAVRINReadingProgress(kUnknown), 0.0);
  EXPECT_EQ(ProgressLines(log), (std::vector<std::string>{
                                    "|KAVRIN|kavaccessory.cpp|GetKAVRINReadingProgress start  Count:1",
                                    "|KAVRIN|kavaccessory.cpp|GetKAVRINReadingProgress start  Count:201",
                                    "|KAVRIN|kavaccessory.cpp|GetKAVRINReadingProgress start  Count:401",
                                }));
}

// The count runs from 1 to 60001 and starts again.
TEST_F(Accessory, ProgressCountStartsAgainAfter60001) {
  PlaceSpy(0, spy, kHandle);
  for (int i = 0; i < 60000; ++i) GetKAVRINReadingProgress(kHandle);
  LogCapture log;
  EXPECT_EQ(GetKAVRINReadingProgress(kHandle), SpyCamera::kProgress);
  EXPECT_EQ(GetKAVRINReadingProgress(kHandle), SpyCamera::kProgress);
  EXPECT_EQ(ProgressLines(log), (std::vector<std::string>{
                                    "|KAVRIN|kavaccessory.cpp|GetKAVRINReadingProgress start  Count:60001",
                                    "|KAVRIN|kavaccessory.cpp|GetKAVRINReadingProgress start  Count:1",
                                }));
}

// ---------------------------------------------------------------------------
// Two-wire registers on the simulated bus
// ---------------------------------------------------------------------------

class AccessoryI2C : public kavtest::SimCameraTest {
 protected:
  void OpenInSlot() {
    Open();
    PutInSlot(0);
    Slot().isopen = 1;
  }
};

TEST_F(AccessoryI2C, TwoWireReadAndWriteReachTheSensor) {
  OpenInSlot();
  model->answer({0xC0, 0xB7, 0, 0x3012}, sim::Answer::bytes({0xAB, 0xCD}));
  EXPECT_EQ(KAVRINI2CTwoRead(handle, 0x3012), 0xABCD);
  EXPECT_EQ(KAVRINI2CTwoWrite(handle, 0x3014, 0x1234), KAVRIN_SUCCESS);
  const auto writes = Requests(0xBB);
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(writes[0].setup.index, 0x3014);
  EXPECT_EQ(writes[0].data, kavtest::Bytes({0x12, 0x34}));
}

TEST_F(AccessoryI2C, TwoWireReadOfAClosedCameraIsZeroAndSendsNothing) {
  OpenInSlot();
  Slot().isopen = 0;
  model->answer({0xC0, 0xB7, -1, -1}, sim::Answer::bytes({0xAB, 0xCD}));
  EXPECT_EQ(KAVRINI2CTwoRead(handle, 0x3012), 0);
  EXPECT_TRUE(Requests().empty());
}

}  // namespace
