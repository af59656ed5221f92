// The control calls through the C API against a camera that records what it receives: the
// rows of the set and get dispatch, the refusals, and the lock the two hold.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "api/kavslotaccess.h"
#include "core/kavconfig.h"
#include "kavrin.h"
#include "sim/bus/bus.h"
#include "support/bus_camera.h"
#include "support/control_numbers.h"
#include "support/logs.h"
#include "support/test_env.h"

namespace {

using kavtest::CaptureTest;
using kavtest::RecordingCamera;
using Calls = std::vector<std::string>;

// A handle that is in no slot, so the calls given it must refuse it with "handle to index error".
void *const kUnknown = kavtest::FakeHandle(0x7777);
// The largest 32-bit unsigned number as a double, which is what a refused get answers since it has
// no separate status. A double holds it exactly, so EXPECT_EQ can compare it.
constexpr double kErr = 4294967295.0;

// Fixture of these tests. The base supplies the open camera: handle() goes to the API, cam() is
// the recorder behind it, slot() its entry in the library's table and device() its number on the
// simulated bus.
class Param : public CaptureTest {
 protected:
  // The switches are globals of the library and outlive the camera, so one left on would change
  // later tests: is_test_fx, for example, adds a ShowFxDebug call after an exposure. They are
  // cleared first and the base's teardown runs last.
  void TearDown() override {
    Use_Average_Binning = false;
    remove_thermal_noise = false;
    turn_on_ISP = false;
    remove_rbi_setting = false;
    is_test_fx = false;
    CaptureTest::TearDown();
  }
  // The low-level commands (0xD5) the device received, by command number.
  std::vector<int> D5Commands() {
    // Keeps the order in which the bus logged the transfers, so a test can compare a sequence. The
    // command number travels in the index field of the setup packet. The log is not cleared here:
    // everything logged for this device counts.
    std::vector<int> out;
    for (const sim::LogEntry &e : sim::bus().log(device()))
      if (e.op == sim::Op::Control && e.setup.request == 0xD5) out.push_back(e.setup.index);
    return out;
  }
};

// One row of the set dispatch: what the camera receives and what the call answers (the
// recorded operations answer 7, so that a pass-through shows), with an optional check of
// the camera's state and a log line that must appear.
struct SetCase {
  // The calls are compared whole and in order, so an empty list claims that the camera received
  // nothing. A null state and an empty line leave those two checks out.
  CONTROL_ID id;
  double value;
  Calls calls;
  uint32_t result;
  std::function<bool(RecordingCamera &)> state = nullptr;
  std::string line = "";
};

// Runs the rows one after another on the same camera. Rows that store a field answer 0 themselves,
// rows that forward to the camera hand back its 7, and refused ones answer KAVRIN_ERROR.
TEST_F(Param, SetRows) {
  // Front part of the log line for an id that has no set. The rows append the id and the bracket,
  // so CONTROL_CHANNELS looks for "...not in the list [11]".
  const std::string unknown = "|KAVRIN|kavparam.cpp|SetKAVRINParam Error: command not in the list [";
  // The values are chosen to show the conversions. Speed 2.9 arrives as 2 and bit depth 16.7 as
  // 16, cut and not rounded. GPS 257 is 0x101, whose low byte is 1. The chamber pump turns 1 into
  // order 3 and 0 into order 4. Image processing keeps 3 from 3.7 but stores 0 for 6 and for -1.
  // Global reset takes 0.5 as on, since it is not zero. Auto exposure 3 is stored as mode 2, one
  // less.
  const SetCase cases[] = {
      {CONTROL_BRIGHTNESS, 10, {}, 0, [](RecordingCamera &c) { return c.cambrightness == 10; }},
      {CONTROL_CONTRAST, 20, {}, 0, [](RecordingCamera &c) { return c.camcontrast == 20; }},
      {CONTROL_WBR, 2.5, {"SetChipWBRed 2.5"}, 7},
      {CONTROL_WBB, 3.5, {"SetChipWBBlue 3.5"}, 7, nullptr, "KAVRIN|KAVRIN|SetKAVRINParam CONTROL_WBB 3.500000"},
      {CONTROL_WBG, 4.5, {"SetChipWBGreen 4.5"}, 7},
      {CONTROL_GAMMA, 1.5, {}, 0, [](RecordingCamera &c) { return c.camgamma == 1.5; }},
      {CONTROL_GAIN, 100.5, {"SetChipGain 100.5"}, 7, nullptr,
       "KAVRIN | KAVRIN | SetKAVRINParam | CONTROL_GAIN value = 100.500000"},
      {CONTROL_OFFSET, 30, {"SetChipOffset 30"}, 7, nullptr,
       "KAVRIN | KAVRIN | SetKAVRINParam | CONTROL_OFFSET value = 30.000000"},
      // Too short is only warned about: 500 us are still applied.
      {CONTROL_EXPOSURE, 500, {"SetRemainingExposeTime 500", "SetChipExposeTime 500"}, 7, nullptr,
       "KAVRIN|KAVRIN|== warn: exp too low ===>  500.000000 "},
      {CONTROL_SPEED, 2.9, {"SetChipSpeed 2"}, 7},
      {CONTROL_TRANSFERBIT, 16.7, {"SetChipBitsMode 16"}, 7},
      {CONTROL_USBTRAFFIC, 40, {"SetChipUSBTraffic 40"}, 7},
      {CONTROL_ROWNOISERE, 1.9, {"DeChipRowNoise 1"}, 7},
      {CONTROL_MANULPWM, 128, {"SetChipCoolPWM 128"}, 7},
      {CONTROL_CFWPORT, 49.0, {"SendOrder2CFW 49 1"}, 7, nullptr,
       "KAVRIN|KAVRIN|CFW Alarm skip because SendOrder2CFW return false "},
      {CONTROL_COOLER, -10, {"AutoTempControl -10"}, 7},
      {CAM_GPS, 257, {"SetGPSOn 1"}, 7},  // u8 of the value
      {CAM_IGNOREOVERSCAN_INTERFACE, 1.7, {}, 0, [](RecordingCamera &c) { return c.overScanRemove == 1; }},
      {KAVRIN_3A_AUTOEXPOSURE, 1, {}, 0, [](RecordingCamera &c) { return c.autoexposureon == 1; }},
      {KAVRIN_3A_AUTOFOCUS, 1, {}, KAVRIN_ERROR},
      {CONTROL_AMPV, 1, {"SetAMPV 1"}, 7},
      {CONTROL_VCAM, 1, {}, KAVRIN_ERROR, [](RecordingCamera &c) { return c.vcamon == 0; }},
      {CAM_VIEW_MODE, 1, {}, 0, [](RecordingCamera &c) { return c.camviewmode == 1.0; }},
      {CONTROL_DDR, 1, {"SetDDR 1"}, 7},
      {CAM_LIGHT_PERFORMANCE_MODE, 1, {}, 0, [](RecordingCamera &c) { return c.lpmode == 1; }},
      {CAM_KAVDOR_GUIDE_MODE, 1, {"SetGuideModeOnOff 1"}, 7},
      {CONTROL_VACUUM_PUMP, 1, {"SetVacuumPump 1"}, 7},
      {CONTROL_SensorChamberCycle_PUMP, 1, {"SetChamberCyclePump 3"}, 7},
      {CONTROL_SensorChamberCycle_PUMP, 0, {"SetChamberCyclePump 4"}, 7},
      {CONTROL_ImgProc, 3.7, {}, 0, [](RecordingCamera &c) { return c.imgprocmode == 3; }},
      {CONTROL_ImgProc, 6, {}, 0, [](RecordingCamera &c) { return c.imgprocmode == 0; }},
      {CONTROL_ImgProc, -1, {}, 0, [](RecordingCamera &c) { return c.imgprocmode == 0; }},
      {CONTROL_GlobalReset, 0.5, {"SetGlobalReset 1"}, 7},
      {CONTROL_GlobalReset, 0, {"SetGlobalReset 0"}, 7},
      {CONTROL_OUTSIDE_PUMP_V2, 3, {"SetPumpStatus 3"}, 7},
      {CONTROL_AUTOEXPOSURE, 3, {}, 0, [](RecordingCamera &c) { return c.autoexposuremode == 2; }},
      {CONTROL_ERROR_LED, 1, {"SetErrorLedStatus 1"}, 7},
      {CONTROL_AUTOWHITEBALANCE, 1, {}, KAVRIN_ERROR},
      {CONTROL_ImageStabilization, 1, {}, 0, [](RecordingCamera &c) { return c.imagestabilizationonoff == 1; }},
      // The camera lacks the DPC control.
      {CONTROL_DPC_value, 50, {"IsChipHasFunction 1027"}, KAVRIN_ERROR, [](RecordingCamera &c) { return c.dpcvalue == 40; }},
      // The HDR rows answer 0 whatever the camera answers.
      {CONTROL_HDR_correction, 1, {"SetHDRStatus 1"}, 0},
      {CONTROL_HDR_L_k, 17.8, {"SetHDRParameter 1 17.8"}, 0},
      {CONTROL_HDR_L_b, -7150, {"SetHDRParameter 2 -7150"}, 0},
      {CONTROL_HDR_x, 3, {"SetHDRParameter 0 3"}, 0},
      {CONTROL_HDR_showKB, 1, {"SetHDRShowKB 1"}, 0},
      // Ids without a set; a number outside the enumeration is no control at all.
      {CONTROL_CHANNELS, 1, {}, KAVRIN_ERROR, nullptr, unknown + "11]"},
      {CONTROL_GainDB, 1, {}, KAVRIN_ERROR, nullptr, unknown + "1026]"},
      {CONTROL_CURTEMP, 1, {}, KAVRIN_ERROR, nullptr, unknown + "14]"},
      {static_cast<CONTROL_ID>(2000), 1, {}, KAVRIN_ERROR, nullptr,
       "KAVRINERROR | kavparam.cpp | SetKAVRINParam | no control has the number 2000"},
  };
  // 7 also counts as a failure where the library acts on the answer: the filter wheel row
  // therefore expects the skipped-alarm line and no SetNextCfwAlarm call.
  cam().answer = 7;
  for (const SetCase &k : cases) {
    // The id alone would not name a failing row, because the chamber pump, image processing and
    // global reset have several rows each.
    SCOPED_TRACE(::testing::Message() << "id " << k.id << " value " << k.value);
    // Empties the record so that the comparison below sees this row's calls alone.
    cam().clear();
    // A new capture for each row, so a line logged by an earlier row cannot satisfy this one.
    kavtest::LogCapture log;
    EXPECT_EQ(SetKAVRINParam(handle(), k.id, k.value), k.result);
    EXPECT_EQ(cam().calls(), k.calls);
    // The state check is what proves the rows with an empty call list: nothing reaches the
    // camera's methods, only a field of the object changes.
    if (k.state) {
      EXPECT_TRUE(k.state(cam()));
    }
    if (!k.line.empty()) {
      EXPECT_TRUE(log.contains(k.line)) << k.line;
    }
  }
}

// 1000 is the lowest value without the warning, against 500 in SetRows, which is warned about and
// still applied. The recorder's answer is left at its default here, so the forwarded result is 0.
TEST_F(Param, ExposureAtOrAbove1000IsNotWarnedAndTheFirmwareDumpFollowsWithItsSwitch) {
  kavtest::LogCapture log;
  // Adds the third call, ShowFxDebug, which has to come after the exposure time is set. TearDown
  // switches it off again.
  is_test_fx = true;
  EXPECT_EQ(SetKAVRINParam(handle(), CONTROL_EXPOSURE, 1000), 0u);
  EXPECT_EQ(cam().calls(), (Calls{"SetRemainingExposeTime 1000", "SetChipExposeTime 1000", "ShowFxDebug"}));
  for (const std::string &l : log.lines()) EXPECT_EQ(l.find("exp too low"), std::string::npos) << l;
}

// The counterpart of the filter wheel row in SetRows: the order is answered with 0 here, so
// SetNextCfwAlarm follows with the same position, 50. With an answer of 7 the alarm is skipped.
TEST_F(Param, AnAcceptedFilterWheelOrderArmsTheAlarmForItsPosition) {
  EXPECT_EQ(SetKAVRINParam(handle(), CONTROL_CFWPORT, 50.0), 0u);
  EXPECT_EQ(cam().calls(), (Calls{"SendOrder2CFW 50 1", "SetNextCfwAlarm 50"}));
}

// A pump value other than on or off is refused with its text, and the lock is given back:
// the next call on the camera goes through.
TEST_F(Param, ABadPumpValueIsRefusedAndReleasesTheLock) {
  // 0.5 is neither 0 nor 1. This control refuses it, while global reset takes it as on and the RBI
  // and DPC switches take it as off, so the rule for fractions belongs to each control.
  EXPECT_EQ(SetKAVRINParam(handle(), CONTROL_SensorChamberCycle_PUMP, 0.5), KAVRIN_ERROR);
  EXPECT_STREQ(GetKAVRINLastError(), "value error,can only be KAVRINParam_On or KAVRINParam_Off");
  EXPECT_EQ(cam().calls(), Calls{});
  // The second call comes from another thread on purpose: if the lock can be taken again by the
  // thread that holds it, a repeat on this thread would pass even with the lock still held. A lock
  // that was not given back would block this thread, and join() would not return.
  std::thread other([&] { EXPECT_EQ(SetKAVRINParam(handle(), CONTROL_GAIN, 1), 0u); });
  other.join();
  // One entry in all: the refused pump call left nothing in the record.
  EXPECT_EQ(cam().calls(), Calls{"SetChipGain 1"});
}

// Any value but 1 sends 53, so 0.5 acts like 0. The order goes out as a control transfer, which is
// why the test reads the bus log instead of the camera's record.
TEST_F(Param, RemoveRbiSendsCommand54OnlyForExactly1) {
  EXPECT_EQ(SetKAVRINParam(handle(), CONTROL_RemoveRBI, 1), 0u);
  EXPECT_EQ(SetKAVRINParam(handle(), CONTROL_RemoveRBI, 0.5), 0u);
  EXPECT_EQ(SetKAVRINParam(handle(), CONTROL_RemoveRBI, 0), 0u);
  EXPECT_EQ(D5Commands(), (std::vector<int>{54, 53, 53}));
}

// These controls live in globals of the library and not in the camera, so the record stays empty
// to the end of the test.
TEST_F(Param, LibrarySwitches) {
  kavtest::LogCapture log;
  const std::string line = "KAVRIN | KAVRIN | SetKAVRINParam CAM_UseAverageBinning | UseAverageBinning = 1";
  EXPECT_EQ(SetKAVRINParam(handle(), CAM_UseAverageBinning, 1), 0u);
  // 2 counts as on as well. The switch is already on from the call before, so nothing changes and
  // no second line is logged; the get then answers 1, not the 2 that was set.
  EXPECT_EQ(SetKAVRINParam(handle(), CAM_UseAverageBinning, 2), 0u);
  EXPECT_TRUE(Use_Average_Binning);
  size_t logged = 0;
  for (const std::string &l : log.lines()) logged += l == line;
  EXPECT_EQ(logged, 1u);  // only a change is logged
  EXPECT_EQ(GetKAVRINParam(handle(), CAM_UseAverageBinning), 1.0);

  // One control drives two switches, and they have to move together: 1 sets both, and 0.5 below
  // clears both because only 1 means on.
  EXPECT_EQ(SetKAVRINParam(handle(), CONTROL_DPC, 1), 0u);
  EXPECT_TRUE(remove_thermal_noise && turn_on_ISP);
  EXPECT_EQ(GetKAVRINParam(handle(), CONTROL_DPC), 1.0);
  EXPECT_EQ(SetKAVRINParam(handle(), CONTROL_DPC, 0.5), 0u);
  EXPECT_FALSE(remove_thermal_noise || turn_on_ISP);
  // Set directly and not through SetKAVRINParam, so the get is tested by itself and no command
  // goes to the device.
  remove_rbi_setting = true;
  EXPECT_EQ(GetKAVRINParam(handle(), CONTROL_RemoveRBI), 1.0);
  EXPECT_EQ(cam().calls(), Calls{});
}

// One row of the get dispatch. The setup receives the slot as well as the camera because some
// values are kept there, such as the measured auto exposure value and its exposure limit.
struct GetCase {
  CONTROL_ID id;
  double value;
  Calls calls;
  std::function<void(RecordingCamera &, CyDev &)> setup = nullptr;
  std::string line = "";
};

// Rows with calls expect what the recorder returns, often 12.5. Rows with an empty list and a
// setup expect the planted value, which the get reads from a field without calling the camera.
TEST_F(Param, GetRows) {
  const std::string unknown = "|KAVRIN|kavparam.cpp|GetKAVRINParam Error: command not in the list [";
  // Some rows mirror the set table. DPC reads 40 without a setup, the same value that the refused
  // set of 50 leaves in place. The V2 outside pump can be set but not read, so it answers kErr and
  // logs its own line, unlike the last three ids, which get the "not in the list" line.
  const GetCase cases[] = {
      {CONTROL_BRIGHTNESS, 3, {}, [](RecordingCamera &c, CyDev &) { c.cambrightness = 3; }},
      {CONTROL_CONTRAST, 4, {}, [](RecordingCamera &c, CyDev &) { c.camcontrast = 4; }},
      {CONTROL_GAMMA, 1.25, {}, [](RecordingCamera &c, CyDev &) { c.camgamma = 1.25; }},
      {CONTROL_WBR, 12.5, {"GetChipWBRed"}},
      {CONTROL_WBB, 12.5, {"GetChipWBBlue"}},
      {CONTROL_WBG, 12.5, {"GetChipWBGreen"}},
      {CONTROL_GAIN, 12.5, {"GetChipGain"}},
      {CONTROL_OFFSET, 12.5, {"GetChipOffset"}},
      {CONTROL_EXPOSURE, 12.5, {"GetChipExposeTime"}},
      {CONTROL_SPEED, 12.5, {"GetChipSpeed"}},
      {CONTROL_TRANSFERBIT, 12.5, {"GetChipBitsMode"}},
      {CONTROL_USBTRAFFIC, 12.5, {"GetChipUSBTraffic"}},
      {CONTROL_CURTEMP, 12.5, {"GetChipCoolTemp"}, nullptr, "KAVRIN|KAVZON|GetChipCoolTemp|b"},
      {CONTROL_CURPWM, 12.5, {"GetChipCoolPWM"}},
      {CONTROL_CFWPORT, 48.0, {"GetCFWStatus", "AbortNextCfwAlarm 48"}},
      {CONTROL_COOLER, 12.5, {"GetChipCoolTarpgetTemp"}},
      {CAM_CHIPTEMPERATURESENSOR_INTERFACE, 12.5, {"GetChipCoolTemp"}},
      {CAM_GPS, 1, {}, [](RecordingCamera &c, CyDev &) { c.gpson = 1; }},
      {CONTROL_AMPV, 2, {}, [](RecordingCamera &c, CyDev &) { c.camampv = 2; }},
      {CONTROL_VCAM, 1, {}, [](RecordingCamera &c, CyDev &) { c.vcamon = 1; }},
      {CAM_VIEW_MODE, 1, {}, [](RecordingCamera &c, CyDev &) { c.camviewmode = 1; }},
      {CONTROL_CFWSLOTSNUM, 16, {"GetCFWSlotsNum"}},
      {CONTROL_DDR, 12.5, {"GetDDRBufferValue"}},
      {CAM_LIGHT_PERFORMANCE_MODE, 1, {}, [](RecordingCamera &c, CyDev &) { c.lpmode = 1; }},
      {CAM_KAVDOR_GUIDE_MODE, 1, {}, [](RecordingCamera &c, CyDev &) { c.guideportonoff = 1; }},
      {DDR_BUFFER_CAPACITY, 77, {}, [](RecordingCamera &c, CyDev &) { c.ddrbuffercap = 77; }},
      {DDR_BUFFER_READ_THRESHOLD, 10, {"GeDDRBufferThreshold"}},
      {OutputDataActualBits, 12, {}, [](RecordingCamera &c, CyDev &) { c.outputdataactualbits = 12; }},
      {OutputDataAlignment, 1, {}, [](RecordingCamera &c, CyDev &) { c.outputdataalignment = 1; }},
      {CAM_HUMIDITY, 55, {"GetChipHumidity"}},
      {CAM_PRESSURE, 56, {"GetChipPressure"}},
      {CONTROL_VACUUM_PUMP, 12.5, {"GetVacuumPump"}},
      {CONTROL_SensorChamberCycle_PUMP, 12.5, {"GetSensorChamberCyclePump"}},
      {CAM_Sensor_ULVO_Status, 3, {}, [](RecordingCamera &c, CyDev &) { c.ulvostatus = 3; }},
      {CONTROL_GlobalReset, 1, {}, [](RecordingCamera &c, CyDev &) { c.GlobalResetEnable = 1; }},
      {CONTROL_OUTSIDE_PUMP_V2, kErr, {}, nullptr, "|KAVRIN|CONTROL_OUTSIDE_PUMP_V2|warn skip [no get yet]"},
      {CONTROL_AUTOEXPOSURE, 3,
       {},
       [](RecordingCamera &c, CyDev &) {
         // Mode 2 reads back as 3, one more than the field, which undoes the step of the set,
         // where 3 is stored as 2.
         c.autoexposureon = 1;
         c.autoexposuremode = 2;
       }},
      {CONTROL_AUTOEXPThreshold, 1234.5, {}, [](RecordingCamera &, CyDev &s) { s.AutoEXPmessureValue = 1234.5; }},
      {CONTROL_AUTOEXPMaskMode, 2, {}, [](RecordingCamera &c, CyDev &) { c.autoexposuremaskmode = 2; }},
      {CONTROL_AUTOEXPexpMax, 3e6, {}, [](RecordingCamera &, CyDev &s) { s.AutoEXPexpMaxValue = 3e6; }},
      {CONTROL_AUTOEXPgainMax, kErr, {"IsChipHasFunction 92"}},  // the camera lacks the control
      {CONTROL_AUTOWHITEBALANCE, 1, {}, [](RecordingCamera &c, CyDev &) { c.autowhitebalanceon = 1; }},
      {CONTROL_ImageStabilization, 1, {}, [](RecordingCamera &c, CyDev &) { c.imagestabilizationonoff = 1; }},
      {CONTROL_DPC_value, 40, {}},
      {CONTROL_HDR_correction, 9, {"GetHDRStatus"}},
      {CONTROL_HDR_L_k, 12.5, {"GetHDRParameter 1"}},
      {CONTROL_HDR_L_b, 12.5, {"GetHDRParameter 2"}},
      {CONTROL_HDR_x, 12.5, {"GetHDRParameter 0"}},
      {CONTROL_HDR_showKB, 8, {"GetHDRShowKB"}},
      // Ids without a get.
      {CONTROL_ROWNOISERE, kErr, {}, nullptr, unknown + "13]"},
      {CONTROL_ImgProc, kErr, {}, nullptr, unknown + "78]"},
      {CONTROL_GainDB, kErr, {}, nullptr, unknown + "1026]"},
  };
  cam().answer = 7;
  for (const GetCase &k : cases) {
    SCOPED_TRACE(::testing::Message() << "id " << k.id);
    cam().clear();
    // Plants the value before the get runs; rows without a setup rely on what the recorder returns
    // or already holds.
    if (k.setup) k.setup(cam(), slot());
    // The filter wheel query needs a success answer to give its position: with 0 it reads 48 and
    // AbortNextCfwAlarm 48 follows. The other rows keep 7, so the recorder's plain answer cannot
    // pass for an expected value.
    cam().answer = k.id == CONTROL_CFWPORT ? 0 : 7;
    kavtest::LogCapture log;
    EXPECT_EQ(GetKAVRINParam(handle(), k.id), k.value);
    EXPECT_EQ(cam().calls(), k.calls);
    if (!k.line.empty()) {
      EXPECT_TRUE(log.contains(k.line)) << k.line;
    }
  }
}

// The same query with a camera answer of 7: the failure turns into kErr, and neither the 7 nor a
// position gets through.
TEST_F(Param, AFailedFilterWheelQueryReadsAsTheErrorValue) {
  cam().answer = 7;
  EXPECT_EQ(GetKAVRINParam(handle(), CONTROL_CFWPORT), kErr);
}

// Takes the refusals one at a time, since they differ in both answer and text. A lost camera reads
// as 0 while a closed one reads as kErr; the set answers KAVRIN_ERROR for both.
TEST_F(Param, LostClosedAndUnknownCameras) {
  EXPECT_EQ(GetKAVRINParam(kUnknown, CONTROL_GAIN), kErr);
  EXPECT_STREQ(GetKAVRINLastError(), "handle to index error");
  // A marker text. If one of the next four refusals wrote an error text, the marker would be gone
  // when it is read below.
  PutLastErrorInfo("before");
  slot().CameraStatus = CAMERA_LOSE;
  EXPECT_EQ(GetKAVRINParam(handle(), CONTROL_GAIN), 0.0);
  EXPECT_EQ(SetKAVRINParam(handle(), CONTROL_GAIN, 1), KAVRIN_ERROR);
  // The status is put back before isopen is cleared, so that the closed state alone causes the
  // next refusals.
  slot().CameraStatus = CAMERA_CONNECTED;
  slot().isopen = 0;
  EXPECT_EQ(GetKAVRINParam(handle(), CONTROL_GAIN), kErr);
  EXPECT_EQ(SetKAVRINParam(handle(), CONTROL_GAIN, 1), KAVRIN_ERROR);
  EXPECT_STREQ(GetKAVRINLastError(), "before");  // refusals without a text of their own
  EXPECT_EQ(cam().calls(), Calls{});
  // Comes after the marker has been checked, because an unknown handle does write a text and would
  // replace it.
  EXPECT_EQ(SetKAVRINParam(kUnknown, CONTROL_GAIN, 1), KAVRIN_ERROR);
  EXPECT_STREQ(GetKAVRINLastError(), "handle to index error");
}

// Covers the three query calls on a working camera first, then on a lost one, then with an unknown
// handle.
TEST_F(Param, AvailabilityNameAndRange) {
  // The recorder answers 0 for gain and 5 for the other controls here; the call hands either on
  // unchanged.
  EXPECT_EQ(IsKAVRINControlAvailable(handle(), CONTROL_GAIN), 0u);
  EXPECT_EQ(IsKAVRINControlAvailable(handle(), CONTROL_WBR), 5u);  // the camera's answer
  EXPECT_EQ(IsKAVRINControlAvailable(handle(), CONTROL_HDR_showKB), 5u);

  char name[20];
  // Filled with a letter so that the comparison also proves the terminating zero was written: the
  // name has 14 characters, and the byte after it would otherwise still be an x.
  memset(name, 'x', sizeof name);
  EXPECT_EQ(GetKAVRINControlName(handle(), CONTROL_HDR_correction, name), 0u);
  EXPECT_STREQ(name, "HDR_correction");
  memset(name, 'x', sizeof name);
  // A control without a name here is refused, and the buffer keeps its first x, so a caller must
  // look at the result before reading the name.
  EXPECT_EQ(GetKAVRINControlName(handle(), CONTROL_EXPOSURE, name), KAVRIN_ERROR);
  EXPECT_EQ(name[0], 'x');

  // -1 is none of the three expected numbers, so an output that was not written shows.
  double lo = -1, hi = -1, step = -1;
  EXPECT_EQ(GetKAVRINParamMinMaxStep(handle(), CONTROL_GAIN, &lo, &hi, &step), 0u);
  EXPECT_EQ(lo, 1.0);
  EXPECT_EQ(hi, 6.0);
  EXPECT_EQ(step, 0.25);

  slot().CameraStatus = CAMERA_LOSE;
  lo = hi = step = -1;
  EXPECT_EQ(IsKAVRINControlAvailable(handle(), CONTROL_GAIN), KAVRIN_ERROR);
  EXPECT_EQ(GetKAVRINControlName(handle(), CONTROL_HDR_correction, name), KAVRIN_ERROR);
  EXPECT_EQ(GetKAVRINParamMinMaxStep(handle(), CONTROL_GAIN, &lo, &hi, &step), KAVRIN_ERROR);
  EXPECT_EQ(lo, -1.0);  // not written
  // The plus sign turns each lambda into a plain function pointer; without it the three would have
  // different types and the list could not be formed. The null outputs mean that the handle must
  // be refused before any result is written.
  for (auto call : {+[] { return IsKAVRINControlAvailable(kUnknown, CONTROL_GAIN); },
                    +[] { return GetKAVRINControlName(kUnknown, CONTROL_GAIN, nullptr); },
                    +[] { return GetKAVRINParamMinMaxStep(kUnknown, CONTROL_GAIN, nullptr, nullptr, nullptr); }}) {
    // Renewed for each call, so the text found afterwards comes from that call and not from the
    // one before.
    PutLastErrorInfo("before");
    EXPECT_EQ(call(), KAVRIN_ERROR);
    EXPECT_STREQ(GetKAVRINLastError(), "handle to index error");
  }
}

// Catches a control number outside the two ranges of CONTROL_ID that reaches the camera or is
// answered as anything but a refusal with its reason (support/control_numbers.h); the numbers at
// the ranges' ends reach the camera.
TEST_F(Param, NumbersOutsideTheControlsAreRefusedBeforeTheCamera) {
  kavtest::ExpectNoControlNumbersRefused(handle());
  EXPECT_EQ(cam().calls(), Calls{});
  // The calls are taken with a plain int in place of the enumeration, so any number can be passed
  // as a C program would pass it.
  const auto available = kavtest::AsC<uint32_t (*)(void *, int)>(&IsKAVRINControlAvailable);
  const auto range = kavtest::AsC<uint32_t (*)(void *, int, double *, double *, double *)>(&GetKAVRINParamMinMaxStep);
  // The first and last numbers of both ranges: 0 to 94 and 1024 to 1033. A bound that is off by
  // one would refuse one of these.
  for (int number : {0, 94, 1024, 1033}) {
    double lo = -1, hi = -1, step = -1;
    EXPECT_EQ(available(handle(), number), 5u) << number;
    EXPECT_EQ(range(handle(), number, &lo, &hi, &step), 0u) << number;
    // The recorder gives the control number back as the maximum, as the 6 for gain above shows, so
    // this proves that the number arrived unchanged.
    EXPECT_EQ(hi, number);
  }
  // One question for each of the four availability calls. The range calls add none, and neither
  // did the refused numbers.
  EXPECT_EQ(cam().count("IsChipHasFunction"), 4u);
}

// In test mode the three calls trace the control they handle, the set before its work and the
// get with the value it answers.
TEST_F(Param, TestModeTracesTheControls) {
  // Turns the trace lines on. TearDown of this fixture does not clear this switch, so the test
  // does so itself before it checks the lines.
  is_test_sdk = true;
  kavtest::LogCapture log;
  SetKAVRINParam(handle(), CONTROL_GAIN, 2);
  const double got = GetKAVRINParam(handle(), CONTROL_GAIN);
  IsKAVRINControlAvailable(handle(), CONTROL_GAIN);
  IsKAVRINControlAvailable(handle(), CONTROL_WBR);
  is_test_sdk = false;
  char get_line[160];
  // The expected line is built from the value the get returned, with the same six decimals that %f
  // prints, so it holds whatever the recorder answers for gain.
  snprintf(get_line, sizeof get_line, "KAVRINGetDebugControlID [6] [CONTROL_GAIN] = [get %f]", got);
  // Availability is traced as a word: the camera's 0 for gain becomes "+ available" and its 5 for
  // white balance red becomes "- not available".
  for (const std::string &wanted : {std::string("KAVRINGetDebugControlID [6] [CONTROL_GAIN] = [set 2.000000]"),
                                    std::string(get_line),
                                    std::string("KAVRINGetDebugControlIDAvailable [6] [CONTROL_GAIN] = [+ available]"),
                                    std::string("KAVRINGetDebugControlIDAvailable [2] [CONTROL_WBR] = [- not available]")}) {
    bool found = false;
    for (const std::string &l : log.lines()) found = found || l.find(wanted) != std::string::npos;
    EXPECT_TRUE(found) << wanted;
  }
}

}  // namespace
