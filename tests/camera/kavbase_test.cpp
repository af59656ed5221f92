// The camera interface: the order of its operations, the default answer of each,
// the construction defaults of the shared state, the memory length and buffers,
// and the defaults that only use the interface, the state and the clock.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <new>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "camera/kavbase.h"
#include "core/kavconfig.h"
#include "core/kavlog.h"
#include "support/logs.h"
#include "support/spy_cameras.h"
#include "support/test_env.h"

namespace {

using kavtest::StderrCapture;

// The last-error text that the Kind::NI rows expect. kUntouched is put in before the call instead,
// so finding it afterwards shows that the operation set no error.
constexpr const char *kNotImplemented = "function not implemented";
constexpr const char *kUntouched = "untouched";
// The rows pass this null handle. No slot holds it, so operations that look the camera up take
// their error path, and those that use members alone are not affected.
void *const h = nullptr;

// A camera class that overrides nothing.
struct Bare : KAVBASE {};

using kavtest::SlotOf;

using Result = std::optional<double>;
// Turns an operation's answer into the optional double that the rows compare. A 32-bit unsigned
// value converts exactly, so an answer such as 4294967295 still matches with plain equality.
template <class T>
Result R(T value) {
  return static_cast<double>(value);
}
// An empty optional, returned by the rows whose operation is void. It differs from 0.0, so a row
// cannot confuse "no result" with the answer 0.
const Result kNone;

// NI: the not-implemented answer (last error and error line); Line: the given line
// is logged and the last error is left alone.
enum class Kind { NI, Line };

// Ties one operation to its place in the interface and to its default answer. Two tests walk the
// same rows: one compares the slot with the row's position, the other makes the call and checks
// the result, the last error and the log.
struct DefaultCase {
  const char *name;
  // Position in the virtual function table, taken from the member pointer by SlotOf. The first
  // operation sits at 2, after the two destructor entries.
  long slot;
  std::function<Result(KAVBASE &)> call;  // may set state first and check effects
  Result result;                          // nullopt: the operation has no result
  Kind kind;
  const char *line = nullptr;  // NI: the error line's operation if not `name`; Line: the line
};

// Expands to two initialisers, the text of the name and its slot. Both come from one token, so a
// row cannot carry the name of one operation and the slot of another.
#define OP(name) #name, SlotOf(&KAVBASE::name)

// Runs `stop` on a camera marked streaming; the camera must end marked stopped.
Result StopsTheStream(KAVBASE &c, const std::function<uint32_t()> &stop) {
  // A new camera has both flags at 0, so liverunning is set by hand first. Ending with flagquit 1
  // and liverunning 0 then proves that the stop changed both. The disconnect, the two cancel
  // operations and the live stop share this check.
  c.liverunning = 1;
  Result r = R(stop());
  EXPECT_EQ(c.flagquit, 1);
  EXPECT_EQ(c.liverunning, 0);
  return r;
}

// One row per operation, in the order of the interface. Rows marked "placeholder"
// answer what they do until what they need is built.
const std::vector<DefaultCase> &Defaults() {
  // The position of a row is part of the test: row i must have slot i + 2. An operation added to
  // the interface needs its row at the same place here and a new count in the test that expects
  // 203 rows.
  static const std::vector<DefaultCase> rows = {
      {OP(InitCmos), [](KAVBASE &c) { c.InitCmos(h); return kNone; }, kNone, Kind::Line,
       "KAVRIN|KAVBASE|InitCmos|Not implemented"},
      // A camera whose connection type is neither USB nor PCIe connects to nothing.
      {OP(ConnectCamera),
       [](KAVBASE &c) {
         // The answer 0 means no error, not a connection, so the row also checks that connected is
         // still 0.
         libusb_device_handle *dh = nullptr;
         Result r = R(c.ConnectCamera(nullptr, &dh));
         EXPECT_EQ(c.connected, 0u);
         return r;
       },
       0.0, Kind::Line, "KAVRIN|KAVBASE|ConnectCamera"},
      // A stream that runs at the disconnect is stopped, and marked so.
      {OP(DisConnectCamera),
       [](KAVBASE &c) {
         // Covers the stream flags and the connection mark. The freeing of the buffers at a
         // disconnect has its own test further down.
         Result r = StopsTheStream(c, [&] { return c.DisConnectCamera(h); });
         EXPECT_EQ(c.connected, 0u);
         return r;
       },
       0.0, Kind::Line, "KAVRIN|cmosdll|---------------->libusb error test B"},
      {OP(InitRawRoiArray),
       [](KAVBASE &c) {
         // With no sensor size set, the length is (0 + 100) * (0 + 100) * 4 = 40000 bytes, so the
         // buffers exist even before the geometry is known. One recorded length serves both of
         // them.
         Result r = R(c.InitRawRoiArray(0));
         EXPECT_TRUE(c.rawarray && c.roiarray);
         EXPECT_EQ(c.rawarray_mem_len, 40000u);
         return r;
       },
       0.0, Kind::Line, "KAVRIN|===============> rawarray len =  40000"},
      {OP(InitCameraConstructParam), [](KAVBASE &c) { c.InitCameraConstructParam(); return kNone; }, kNone,
       Kind::Line, "KAVRIN|KAVBASE|InitCameraConstructParam"},
      // The region step runs without asking; its not-implemented answer ends the set-up.
      {OP(InitChipRegs), [](KAVBASE &c) { return R(c.InitChipRegs(h)); }, KAVRIN_ERROR, Kind::NI,
       "SetChipResolution"},
      {OP(ReSetParams2cam), [](KAVBASE &c) { return R(c.ReSetParams2cam(h)); }, KAVRIN_ERROR, Kind::NI,
       "IsChipHasFunction"},
      {OP(SetChipOffset),
       [](KAVBASE &c) {
         // The refused offset of 5 must not be stored: camoffset stays at the 130 of a new camera.
         Result r = R(c.SetChipOffset(h, 5));
         EXPECT_EQ(c.camoffset, 130.0);
         return r;
       },
       KAVRIN_ERROR, Kind::NI},
      {OP(SetChipExposeTime), [](KAVBASE &c) { return R(c.SetChipExposeTime(h, 1000)); }, KAVRIN_ERROR, Kind::NI},
      {OP(SetChipGain),
       [](KAVBASE &c) {
         // As with the offset, the refused gain must leave the member alone, here at 0.
         Result r = R(c.SetChipGain(h, 5));
         EXPECT_EQ(c.camgain, 0.0);
         return r;
       },
       KAVRIN_ERROR, Kind::NI},
      {OP(SetChipGain_dB), [](KAVBASE &c) { return R(c.SetChipGain_dB(h, 1)); }, KAVRIN_ERROR, Kind::NI},
      {OP(DbGainToGainValue), [](KAVBASE &c) { double g; return R(c.DbGainToGainValue(h, 1, &g)); }, KAVRIN_ERROR,
       Kind::NI},
      {OP(GainValueToDbGain), [](KAVBASE &c) { double d; return R(c.GainValueToDbGain(h, 1, &d)); }, KAVRIN_ERROR,
       Kind::NI},
      {OP(GetCurvePointSystemGain), [](KAVBASE &c) { double v; return R(c.GetCurvePointSystemGain(h, 1, &v)); },
       KAVRIN_ERROR, Kind::NI},
      {OP(GetCurvePointFullWell), [](KAVBASE &c) { double v; return R(c.GetCurvePointFullWell(h, 1, &v)); },
       KAVRIN_ERROR, Kind::NI},
      {OP(GetCurvePointReadoutNoise), [](KAVBASE &c) { double v; return R(c.GetCurvePointReadoutNoise(h, 1, &v)); },
       KAVRIN_ERROR, Kind::NI},
      {OP(SetGlobalReset), [](KAVBASE &c) { return R(c.SetGlobalReset(h, true)); }, KAVRIN_ERROR, Kind::NI},
      {OP(SetChipWBRed), [](KAVBASE &c) { return R(c.SetChipWBRed(h, 1)); }, KAVRIN_ERROR, Kind::NI},
      {OP(SetChipWBGreen), [](KAVBASE &c) { return R(c.SetChipWBGreen(h, 1)); }, KAVRIN_ERROR, Kind::NI},
      {OP(SetChipWBBlue), [](KAVBASE &c) { return R(c.SetChipWBBlue(h, 1)); }, KAVRIN_ERROR, Kind::NI},
      {OP(GetChipWBRed), [](KAVBASE &c) { c.camred2green = 1.5; return R(c.GetChipWBRed()); }, 1.5, Kind::Line, ""},
      {OP(GetChipWBBlue), [](KAVBASE &c) { c.camblue2green = 2.5; return R(c.GetChipWBBlue()); }, 2.5, Kind::Line,
       ""},
      {OP(GetChipWBGreen), [](KAVBASE &c) { c.camgreen = 3.5; return R(c.GetChipWBGreen()); }, 3.5, Kind::Line, ""},
      {OP(GetChipExposeTime), [](KAVBASE &c) { c.camtime = 100; return R(c.GetChipExposeTime()); }, 100.0,
       Kind::Line, "KAVRIN|KAVBASE|GetChipExposeTime|GetChipExposeTime 100.000000"},
      {OP(GetChipGain), [](KAVBASE &c) { c.camgain = 7; return R(c.GetChipGain()); }, 7.0, Kind::Line,
       "KAVRIN|KAVBASE|GetChipGain|GetChipGain 7.000000"},
      {OP(GetChipOffset), [](KAVBASE &c) { return R(c.GetChipOffset()); }, 130.0, Kind::Line,
       "KAVRIN|KAVBASE|GetChipOffset|GetChipOffset 130.000000"},
      {OP(GetChipSpeed), [](KAVBASE &c) { c.usbspeed = 2; return R(c.GetChipSpeed()); }, 2.0, Kind::Line,
       "KAVRIN|KAVBASE|GetChipSpeed|GetChipSpeed 2"},
      {OP(GetChipUSBTraffic), [](KAVBASE &c) { return R(c.GetChipUSBTraffic()); }, 30.0, Kind::Line,
       "KAVRIN|KAVBASE|GetChipUSBTraffic|GetChipUSBTraffic 30"},
      {OP(GetVacuumPump), [](KAVBASE &c) { return R(c.GetVacuumPump()); }, 0.0, Kind::Line,
       "KAVRIN|KAVBASE|GetVacuumPump  Not implement!"},
      {OP(GetSensorChamberCyclePump), [](KAVBASE &c) { return R(c.GetSensorChamberCyclePump()); }, 0.0, Kind::Line,
       "KAVRIN|KAVBASE|GetSensorChamberCyclePump  Not implement!"},
      {OP(GetChipBitsMode), [](KAVBASE &c) { return R(c.GetChipBitsMode()); }, 16.0, Kind::Line,
       "KAVRIN|KAVBASE|GetChipBitsMode|GetChipBitsMode 16"},
      {OP(GetChipChannels), [](KAVBASE &c) { c.camchannels = 3; return R(c.GetChipChannels()); }, 1.0, Kind::Line,
       ""},
      {OP(GetChipCoolTemp), [](KAVBASE &c) { c.currentTEMP = -5; return R(c.GetChipCoolTemp(h)); }, -5.0,
       Kind::Line, ""},
      {OP(GetChipCoolPWM), [](KAVBASE &c) { c.currentPWM = 12; return R(c.GetChipCoolPWM()); }, 12.0, Kind::Line,
       ""},
      {OP(GetChipCoolTarpgetTemp), [](KAVBASE &c) { return R(c.GetChipCoolTarpgetTemp()); }, -100.0, Kind::Line,
       ""},
      {OP(GetControlMinMaxStepValue),
       [](KAVBASE &c) {
         // The outputs start unset and are not read afterwards; this row is about the answer
         // alone. What a class with fixed controls writes into them is checked in the last test.
         double a, b, s;
         return R(c.GetControlMinMaxStepValue(CONTROL_GAIN, &a, &b, &s));
       },
       KAVRIN_ERROR, Kind::NI},
      {OP(CorrectWH), [](KAVBASE &c) { uint32_t w = 1, ht = 1; return R(c.CorrectWH(&w, &ht)); }, KAVRIN_ERROR,
       Kind::NI},
      {OP(SetChipResolution), [](KAVBASE &c) { return R(c.SetChipResolution(h, 0, 0, 10, 10)); }, KAVRIN_ERROR,
       Kind::NI},
      // After construction no stream is marked as stopped: the frame is read directly.
      {OP(BeginSingleExposure), [](KAVBASE &c) { return R(c.BeginSingleExposure(h)); }, KAVRIN_READ_DIRECTLY,
       Kind::Line, "KAVRIN|KAVBASE|BeginSingleExposure|KAVRIN_READ_DIRECTLY"},
      {OP(CancelExposing),
       [](KAVBASE &c) { return StopsTheStream(c, [&] { return c.CancelExposing(h); }); },
       0.0, Kind::Line, "KAVRIN|KAVBASE|CancelExposing|CancelExposing"},
      {OP(CancelExposingAndReadout),
       [](KAVBASE &c) { return StopsTheStream(c, [&] { return c.CancelExposingAndReadout(h); }); },
       0.0, Kind::Line, "KAVRIN|KAVBASE|CancelExposingAndReadout|CancelExposingAndReadout"},
      // Without a device slot no reader starts: the stream stays stopped.
      {OP(BeginLiveExposure),
       [](KAVBASE &c) {
         // The start has to leave the marks of a stopped stream when it fails, flagquit 1 and
         // liverunning 0, so that the camera does not claim to stream without a reader.
         Result r = R(c.BeginLiveExposure(h));
         EXPECT_EQ(c.flagquit, 1);
         EXPECT_EQ(c.liverunning, 0);
         return r;
       },
       KAVRIN_ERROR, Kind::Line, "KAVRIN|KAVBASE|BeginLiveExposure|BeginLiveExposure"},
      {OP(StopLiveExposure),
       [](KAVBASE &c) { return StopsTheStream(c, [&] { return c.StopLiveExposure(h); }); },
       0.0, Kind::Line, "KAVRIN|KAVBASE|StopLiveExposure|StopLiveExposure"},
      {OP(PcieRecv), [](KAVBASE &c) { uint8_t b[4]; return R(c.PcieRecv(h, b, 4, 10)); }, KAVRIN_ERROR, Kind::NI},
      {OP(PcieGetDDRNum), [](KAVBASE &c) { return R(c.PcieGetDDRNum(h)); }, KAVRIN_ERROR, Kind::NI},
      {OP(SetChipUSBTraffic), [](KAVBASE &c) { return R(c.SetChipUSBTraffic(h, 10)); }, KAVRIN_ERROR, Kind::NI},
      {OP(SetVacuumPump), [](KAVBASE &c) { return R(c.SetVacuumPump(h, 1)); }, KAVRIN_ERROR, Kind::NI},
      {OP(SetChamberCyclePump), [](KAVBASE &c) { return R(c.SetChamberCyclePump(h, 1)); }, KAVRIN_ERROR, Kind::NI},
      {OP(DeChipRowNoise), [](KAVBASE &c) { return R(c.DeChipRowNoise(h, 1)); }, KAVRIN_ERROR, Kind::NI},
      {OP(GetChipMemoryLength), [](KAVBASE &c) { return R(c.GetChipMemoryLength()); }, 40000.0, Kind::Line,
       "KAVRIN|KAVBASE|GetChipMemoryLength|GetChipMemoryLength ccdIW:0 * ccdIH:0 40000 IsColor 1"},
      {OP(IsSupportHighSpeed), [](KAVBASE &c) { return R(c.IsSupportHighSpeed()); }, 0.0, Kind::NI},
      {OP(IsChipHasFunction), [](KAVBASE &c) { return R(c.IsChipHasFunction(CONTROL_GAIN)); }, KAVRIN_ERROR,
       Kind::NI},
      {OP(SetChipCoolPWM), [](KAVBASE &c) { return R(c.SetChipCoolPWM(h, 10)); }, KAVRIN_ERROR, Kind::NI},
      {OP(AutoTempControl), [](KAVBASE &c) { return R(c.AutoTempControl(h, -10)); }, KAVRIN_ERROR, Kind::NI},
      {OP(SetChipSpeed), [](KAVBASE &c) { return R(c.SetChipSpeed(h, 1)); }, KAVRIN_ERROR, Kind::NI},
      {OP(SetChipBitsMode), [](KAVBASE &c) { return R(c.SetChipBitsMode(h, 8)); }, KAVRIN_ERROR, Kind::NI},
      {OP(SetChipChannels), [](KAVBASE &c) { return R(c.SetChipChannels(h, 3)); }, 0.0, Kind::NI},
      {OP(SetChipBinMode), [](KAVBASE &c) { return R(c.SetChipBinMode(h, 1, 1)); }, KAVRIN_ERROR, Kind::NI,
       "IsChipHasFunction"},
      {OP(ConvertDataBIN11), [](KAVBASE &c) { c.ConvertDataBIN11(nullptr, 0, 0, 0); return kNone; }, kNone,
       Kind::Line, "KAVRIN|KAVBASE|ConvertDataBIN11|Not implemented"},
      {OP(ConvertDataBIN22), [](KAVBASE &c) { c.ConvertDataBIN22(nullptr, 0, 0, 0); return kNone; }, kNone,
       Kind::Line, "KAVRIN|KAVBASE|ConvertDataBIN22|Not implemented"},
      {OP(ConvertDataBIN33), [](KAVBASE &c) { c.ConvertDataBIN33(nullptr, 0, 0, 0); return kNone; }, kNone,
       Kind::Line, "KAVRIN|KAVBASE|ConvertDataBIN33|Not implemented"},
      {OP(ConvertDataBIN44), [](KAVBASE &c) { c.ConvertDataBIN44(nullptr, 0, 0, 0); return kNone; }, kNone,
       Kind::Line, "KAVRIN|KAVBASE|ConvertDataBIN44|Not implemented"},
      {OP(Send2GuiderPort), [](KAVBASE &c) { return R(c.Send2GuiderPort(h, 1, 100)); }, KAVRIN_ERROR, Kind::NI},
      {OP(SetFocusSetting), [](KAVBASE &c) { return R(c.SetFocusSetting(h, 1, 1)); }, KAVRIN_ERROR, Kind::NI},
      {OP(StopRemainingTimesCount),
       [](KAVBASE &c) {
         // Set by hand, because the exposure of a new camera is too short for
         // StartRemainingTimesCount to begin a count.
         c.IsStartExposure = 1;
         Result r = R(c.StopRemainingTimesCount(h));
         EXPECT_EQ(c.IsStartExposure, 0);
         return r;
       },
       0.0, Kind::Line, ""},
      {OP(ExposureRemaining), [](KAVBASE &c) { return R(c.ExposureRemaining(h)); }, 0.0, Kind::Line, ""},
      {OP(SetRemainingExposeTime),
       [](KAVBASE &c) {
         // The argument is in microseconds and the member in milliseconds: 5e6 becomes 5000.
         Result r = R(c.SetRemainingExposeTime(h, 5e6));
         EXPECT_EQ(c.EXPcamtime, 5000.0);
         return r;
       },
       0.0, Kind::Line, ""},
      // The constructor's exposure (-1 ms) is too short to be counted.
      {OP(StartRemainingTimesCount),
       [](KAVBASE &c) {
         Result r = R(c.StartRemainingTimesCount(h));
         EXPECT_EQ(c.IsStartExposure, 0);
         return r;
       },
       0.0, Kind::Line, ""},
      {OP(SetStreamMode),
       [](KAVBASE &c) {
         // Mode 1 is stored as it is, while 2 becomes 0, so an unknown mode falls back to single
         // frames. The row returns the answer of the first call.
         Result r = R(c.SetStreamMode(h, 1));
         EXPECT_EQ(c.streammode, 1);
         c.SetStreamMode(h, 2);
         EXPECT_EQ(c.streammode, 0);
         return r;
       },
       0.0, Kind::Line, "KAVRIN|KAVBASE|SetStreamMode|SetStreamMode 1"},
      {OP(SetInterCamSerialParam), [](KAVBASE &c) { return R(c.SetInterCamSerialParam(h, 9600)); }, KAVRIN_ERROR,
       Kind::NI},
      {OP(InterCamSerialTX), [](KAVBASE &c) { char d[] = "x"; return R(c.InterCamSerialTX(h, d, 1)); },
       KAVRIN_ERROR, Kind::NI},
      {OP(InterCamSerialRX), [](KAVBASE &c) { char b[8]; return R(c.InterCamSerialRX(h, b)); }, KAVRIN_ERROR,
       Kind::NI},
      {OP(Send2OledFast), [](KAVBASE &c) { uint8_t b[8]; return R(c.Send2OledFast(h, b)); }, KAVRIN_ERROR, Kind::NI},
      {OP(InterCamOledOnOff), [](KAVBASE &c) { return R(c.InterCamOledOnOff(h, 1)); }, KAVRIN_ERROR, Kind::NI},
      {OP(SetInterCamOledBrightness), [](KAVBASE &c) { return R(c.SetInterCamOledBrightness(h, 1)); },
       KAVRIN_ERROR, Kind::NI},
      {OP(SendFourLine2InterCamOled),
       [](KAVBASE &c) {
         // One buffer serves as all four lines, since the default answer does not depend on the
         // text.
         char a[] = "a";
         return R(c.SendFourLine2InterCamOled(h, a, a, a, a));
       },
       KAVRIN_ERROR, Kind::NI},
      {OP(SendTwoLine2InterCamOled), [](KAVBASE &c) { char a[] = "a"; return R(c.SendTwoLine2InterCamOled(h, a, a)); },
       KAVRIN_ERROR, Kind::NI},
      {OP(SendOneLine2InterCamOled), [](KAVBASE &c) { char a[] = "a"; return R(c.SendOneLine2InterCamOled(h, a)); },
       KAVRIN_ERROR, Kind::NI},
      {OP(GetCameraStatus), [](KAVBASE &c) { uint8_t b[64]; return R(c.GetCameraStatus(h, b)); }, KAVRIN_ERROR,
       Kind::NI},
      {OP(SendOrder2CFW), [](KAVBASE &c) { char o[] = "1"; return R(c.SendOrder2CFW(h, o, 1)); }, KAVRIN_ERROR,
       Kind::NI},
      {OP(GetCFWStatus), [](KAVBASE &c) { char s[8]; return R(c.GetCFWStatus(h, s)); }, KAVRIN_ERROR, Kind::NI},
      {OP(GetCFWSlotsNum), [](KAVBASE &c) { return R(c.GetCFWSlotsNum(h)); }, 0.0, Kind::Line, ""},
      {OP(IsCFWPlugged), [](KAVBASE &c) { return R(c.IsCFWPlugged(h)); }, KAVRIN_ERROR, Kind::NI},
      {OP(SetPumpStatus), [](KAVBASE &c) { return R(c.SetPumpStatus(h, 1)); }, KAVRIN_ERROR, Kind::NI},
      {OP(RedirectCommand), [](KAVBASE &c) { char r[8]; return R(c.RedirectCommand(h, "cmd", r)); }, KAVRIN_ERROR,
       Kind::NI},
      {OP(SetErrorLedStatus), [](KAVBASE &c) { return R(c.SetErrorLedStatus(h, 1)); }, KAVRIN_ERROR, Kind::NI},
      {OP(ControlShutter), [](KAVBASE &c) { return R(c.ControlShutter(h, 1)); }, KAVRIN_ERROR, Kind::NI},
      {OP(GetShutterStatus), [](KAVBASE &c) { return R(c.GetShutterStatus(h)); }, KAVRIN_ERROR, Kind::NI},
      {OP(InitPressureSensor),
       [](KAVBASE &c) {
         // Set to 1 first so that the clearing shows. A class that keeps this default ends with
         // the flag at 0 even if something had set it before.
         c.hasPressureSensor_base = 1;
         c.InitPressureSensor(h);
         EXPECT_EQ(c.hasPressureSensor_base, 0);
         return kNone;
       },
       kNone, Kind::NI},
      {OP(InitHumiditySensor),
       [](KAVBASE &c) {
         // Same check as for the pressure sensor: the flag has to go from 1 to 0.
         c.hasHumiditySensor_base = 1;
         c.InitHumiditySensor(h);
         EXPECT_EQ(c.hasHumiditySensor_base, 0);
         return kNone;
       },
       kNone, Kind::NI},
      {OP(GetChipHumidity), [](KAVBASE &c) { double v; return R(c.GetChipHumidity(h, &v)); }, KAVRIN_ERROR,
       Kind::NI},
      {OP(GetChipPressure), [](KAVBASE &c) { double v; return R(c.GetChipPressure(h, &v)); }, KAVRIN_ERROR,
       Kind::NI},
      {OP(GetTrigerInterfaceNumber), [](KAVBASE &c) { uint32_t n; return R(c.GetTrigerInterfaceNumber(h, &n)); },
       KAVRIN_ERROR, Kind::NI},
      {OP(GetTrigerInterfaceName), [](KAVBASE &c) { char n[32]; return R(c.GetTrigerInterfaceName(h, 0, n)); },
       KAVRIN_ERROR, Kind::NI},
      {OP(SetTrigerInterface), [](KAVBASE &c) { return R(c.SetTrigerInterface(h, 0)); }, KAVRIN_ERROR, Kind::NI},
      {OP(GetTrigerModeNumber), [](KAVBASE &c) { uint32_t n; return R(c.GetTrigerModeNumber(h, &n)); },
       KAVRIN_ERROR, Kind::NI},
      {OP(GetTrigerModeName), [](KAVBASE &c) { char n[32]; return R(c.GetTrigerModeName(h, 0, n)); }, KAVRIN_ERROR,
       Kind::NI},
      {OP(SetTrigerMode), [](KAVBASE &c) { return R(c.SetTrigerMode(h, 0)); }, KAVRIN_ERROR, Kind::NI},
      {OP(SetTrigerFunction), [](KAVBASE &c) { return R(c.SetTrigerFunction(h, true)); }, KAVRIN_ERROR, Kind::NI},
      {OP(SetTrigerInOnly), [](KAVBASE &c) { return R(c.SetTrigerInOnly(h, true)); }, KAVRIN_ERROR, Kind::NI},
      {OP(SetTrigerOutOnly), [](KAVBASE &c) { return R(c.SetTrigerOutOnly(h, true)); }, KAVRIN_ERROR, Kind::NI},
      {OP(EnableTrigerOut), [](KAVBASE &c) { return R(c.EnableTrigerOut(h)); }, KAVRIN_ERROR, Kind::NI},
      {OP(EnableTrigerOutA), [](KAVBASE &c) { return R(c.EnableTrigerOutA(h)); }, KAVRIN_ERROR, Kind::NI},
      {OP(SendSoftTriger2Cam), [](KAVBASE &c) { return R(c.SendSoftTriger2Cam(h)); }, KAVRIN_ERROR, Kind::NI},
      {OP(SetTrigerFilterOnOff), [](KAVBASE &c) { return R(c.SetTrigerFilterOnOff(h, true)); }, KAVRIN_ERROR,
       Kind::NI},
      {OP(SetTrigerFilterTime), [](KAVBASE &c) { return R(c.SetTrigerFilterTime(h, 5)); }, KAVRIN_ERROR, Kind::NI},
      {OP(I2C_Write), [](KAVBASE &c) { uint8_t d[2] = {}; return R(c.I2C_Write(h, 1, 2, 3, d, 2)); }, KAVRIN_ERROR,
       Kind::NI},
      {OP(I2C_Read), [](KAVBASE &c) { uint8_t d[2] = {}; return R(c.I2C_Read(h, 1, 2, 3, d, 2)); }, KAVRIN_ERROR,
       Kind::NI},
      {OP(SetFineTone), [](KAVBASE &c) { return R(c.SetFineTone(h, 1, 2, 3, 4)); }, KAVRIN_ERROR, Kind::NI},
      {OP(ReservedFunction), [](KAVBASE &c) { return R(c.ReservedFunction(1, 2, 3, 4, nullptr)); }, 0.0, Kind::Line,
       ""},
      {OP(IsExposing), [](KAVBASE &c) { return R(c.IsExposing(h)); }, 0.0, Kind::Line, ""},
      {OP(UpdateParameters), [](KAVBASE &c) { c.UpdateParameters(h); return kNone; }, kNone, Kind::Line, ""},
      // A handle that no slot holds names no camera: nothing is asked or written.
      {OP(GetFWVersion),
       [](KAVBASE &c) {
         // The first two bytes hold 0xAA, and these are the two that are checked. If they change,
         // the operation wrote a version although it had found no camera.
         uint8_t v[10] = {0xAA, 0xAA};
         Result r = R(c.GetFWVersion(h, v));
         EXPECT_EQ(v[0], 0xAA);
         EXPECT_EQ(v[1], 0xAA);
         return r;
       },
       KAVRIN_ERROR, Kind::Line, "KAVRIN|KAVRIN|Error!  Handle to index Error (Null value) "},
      {OP(ClearLibUsbCancelStatus), [](KAVBASE &c) { return R(c.ClearLibUsbCancelStatus(h)); }, 0.0, Kind::Line,
       "KAVRIN|cmosdll|---------------->libusb error test B"},
      {OP(StopAsyVAdeLiveClearLibUsb), [](KAVBASE &c) { c.StopAsyVAdeLiveClearLibUsb(h); return kNone; }, kNone,
       Kind::Line, "KAVRIN|cmosdll|---------------->libusb error test A"},
      {OP(GetFPGAVersion),
       [](KAVBASE &c) {
         // Six marked bytes for an operation that clears four. The first four must become 0 and
         // the last two keep 0xAA, so the caller's buffer needs room for four bytes even when the
         // answer is an error.
         uint8_t v[6] = {0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA};
         Result r = R(c.GetFPGAVersion(h, 0, v));
         const uint8_t want[6] = {0, 0, 0, 0, 0xAA, 0xAA};
         EXPECT_EQ(memcmp(v, want, sizeof v), 0);
         return r;
       },
       KAVRIN_ERROR, Kind::Line, ""},
      {OP(SetGuideModeOnOff), [](KAVBASE &c) { return R(c.SetGuideModeOnOff(h, 1)); }, KAVRIN_ERROR, Kind::NI},
      {OP(GeDDRBufferThreshold), [](KAVBASE &c) { return R(c.GeDDRBufferThreshold()); }, 0.0, Kind::Line, ""},
      {OP(SetDarkGenerateOnOff),
       [](KAVBASE &c) {
         // Two calls on one camera: 1.0 stores 1, then 2.0 brings it back to 0, so a number other
         // than 1 does not merely leave the old state.
         Result r = R(c.SetDarkGenerateOnOff(h, 1.0));
         EXPECT_EQ(c.darkgen_on, 1u);
         c.SetDarkGenerateOnOff(h, 2.0);
         EXPECT_EQ(c.darkgen_on, 0u);
         return r;
       },
       0.0, Kind::Line, ""},
      {OP(GetNumberOfReadModes),
       [](KAVBASE &c) {
         // n starts at 0, so the 1 must come from the operation. It agrees with the read-mode
         // operations that follow, which accept mode 0 and refuse mode 1.
         uint32_t n = 0;
         Result r = R(c.GetNumberOfReadModes(h, &n));
         EXPECT_EQ(n, 1u);
         return r;
       },
       0.0, Kind::Line, "KAVRIN|KAVBASE|GetKAVRINNumberOfReadModes|Total Support Modes 1"},
      {OP(GetReadModeResolution),
       [](KAVBASE &c) {
         // Read mode 0 is the whole image: the operation answers with ccdimagew and ccdimageh, so
         // these must be set before it is asked.
         c.ccdimagew = 640;
         c.ccdimageh = 480;
         uint32_t w = 0, ht = 0;
         Result r = R(c.GetReadModeResolution(h, 0, &w, &ht));
         EXPECT_EQ(w, 640u);
         EXPECT_EQ(ht, 480u);
         return r;
       },
       0.0, Kind::Line, ""},
      {OP(GetReadModeName),
       [](KAVBASE &c) {
         // The buffer is filled with x and not with zeros, so the terminator has to come from the
         // operation. The 14 bytes compared are the 13 characters of the name and that NUL.
         char name[32];
         memset(name, 'x', sizeof name);
         Result r = R(c.GetReadModeName(h, 0, name));
         EXPECT_EQ(memcmp(name, "STANDARD MODE", 14), 0);
         return r;
       },
       0.0, Kind::Line, ""},
      {OP(SetReadMode),
       [](KAVBASE &c) {
         // Mode 0 is accepted, yet the member keeps 5: the default checks the number and does not
         // store it. A class with several modes has to store the mode itself.
         c.currentReadMode = 5;
         Result r = R(c.SetReadMode(h, 0));
         EXPECT_EQ(c.currentReadMode, 5u);
         return r;
       },
       0.0, Kind::Line, ""},
      {OP(GetReadMode),
       [](KAVBASE &c) {
         // Both start values differ from 0. The answer is mode 0 although the member holds 3, so
         // the default does not report currentReadMode.
         uint32_t m = 7;
         c.currentReadMode = 3;
         Result r = R(c.GetReadMode(h, &m));
         EXPECT_EQ(m, 0u);
         return r;
       },
       0.0, Kind::Line, ""},
      {OP(GetDeviceParam), [](KAVBASE &c) { c.GetDeviceParam(); return kNone; }, kNone, Kind::Line, "IsColor=1"},
      {OP(displayImageDataInfo), [](KAVBASE &c) { c.displayImageDataInfo(1, 2, 3, 4, 16); return kNone; }, kNone,
       Kind::Line, ""},
      {OP(getReadModeFullSizeV21),
       [](KAVBASE &c) {
         // The answer is 0 although nothing is written. A caller cannot take 0 as a sign that the
         // sizes are filled in and has to give them start values, as -7 does here.
         int32_t w = -7, ht = -7;
         Result r = R(c.getReadModeFullSizeV21(0, &w, &ht, nullptr));
         EXPECT_EQ(w, -7);
         EXPECT_EQ(ht, -7);
         return r;
       },
       0.0, Kind::Line, "KAVRIN|KAVBASE|getReadModeFullSizeV21|Not implemented"},
      {OP(getHeaderTailLengthV21),
       [](KAVBASE &c) {
         int32_t a = 0, b = 0;
         return R(c.getHeaderTailLengthV21(3, &a, &b, nullptr));
       },
       0.0, Kind::Line, "KAVRIN|KAVBASE|getHeaderTailLengthV21|Not implemented"},
      {OP(getOverScanXYV21),
       [](KAVBASE &c) {
         int32_t x = 0, y = 0;
         return R(c.getOverScanXYV21(&x, &y, 1, 2, 3, 4, nullptr));
       },
       0.0, Kind::Line, "KAVRIN|KAVBASE|getOverScanXYV21|Not implemented"},
      {OP(setHardBin), [](KAVBASE &c) { return R(c.setHardBin(2, 2)); }, 0.0, Kind::Line,
       "KAVRIN|KAVBASE|setHardBin|Not implemented"},
      // The window model; kavbase_geometry_test.cpp checks what each computes.
      {OP(setHardResolution),
       [](KAVBASE &c) {
         // The six numbers come in two groups of three, x then y. In x the first number, 100,
         // becomes the raw width; in y the last one, 70, becomes the raw height, not the 80 that
         // begins the group. The four operations of the window model answer 1 here, where other
         // defaults without an error answer 0.
         Result r = R(c.setHardResolution(100, 0, 90, 80, 0, 70));
         EXPECT_EQ(c.v22_mode, 1);
         EXPECT_EQ(c.chipoutputsizex, 100u);
         EXPECT_EQ(c.chipoutputsizey, 70u);
         return r;
       },
       1.0, Kind::Line, "KAVRIN|KAVBASE|setHardResolution|  -x [100 0 90 ] y[80 0 70]"},
      {OP(setHardBlankLineSkip),
       [](KAVBASE &c) {
         // The height is the sum of the window's rows and the two y numbers: 0 + 3 + 4 = 7, since
         // no window was set on this camera.
         Result r = R(c.setHardBlankLineSkip(1, 2, 3, 4, false));
         EXPECT_EQ(c.v22_hard_y_output_size, 7);
         return r;
       },
       1.0, Kind::Line, "KAVRIN|KAVBASE|setHardBlankLineSkip|  -xx [1 2 ] yy[3 4 ]"},
      // Nothing set up: an empty raw frame, so the region is the (empty) whole frame.
      {OP(setSoftResolution),
       [](KAVBASE &c) {
         // The region asked for, 10 x 10, does not fit a raw frame of 0 x 0. It is replaced by the
         // whole frame and the answer is still 1, so a caller has to read roixsize and roiysize to
         // learn what it got.
         Result r = R(c.setSoftResolution(0, 10, 0, 10, true, false));
         EXPECT_EQ(c.roixsize, 0u);
         EXPECT_EQ(c.roiysize, 0u);
         return r;
       },
       1.0, Kind::Line, "KAVRIN|KAVBASE|setSoftResolution|roixstart 0 + roixsize 10 > chipoutputsizex 0"},
      {OP(setHardOutPutSizeParam),
       [](KAVBASE &c) {
         // The raw height goes from 0 to the 10 rows asked for, while the raw width stays 0, as
         // outx=0 and outy=10 in the expected line show.
         Result r = R(c.setHardOutPutSizeParam(0, 10, 0, 10, true, true));
         EXPECT_EQ(c.chipoutputsizey, 10u);
         return r;
       },
       1.0, Kind::Line,
       "KAVRIN|KAVBASE|setHardOutPutSizeParam|  -xy x[0 10  outx=0] y[0 10  outy=10] auto_hard_roi[1]"},
      // Logged in the error form, yet the last error stays.
      {OP(FeedWatchDog), [](KAVBASE &c) { c.FeedWatchDog(h); return kNone; }, kNone, Kind::Line,
       "KAVRINERROR | kavbase | FeedWatchDog | Not implemented"},
      {OP(GetSensorWorkingStatus), [](KAVBASE &c) { c.GetSensorWorkingStatus(h); return kNone; }, kNone, Kind::Line,
       "KAVRIN|KAVBASE|GetSensorWorkingStatus|Not implemented"},
      {OP(SensorPhaseReTrain), [](KAVBASE &c) { c.SensorPhaseReTrain(h); return kNone; }, kNone, Kind::Line,
       "KAVRIN|KAVBASE|SensorPhaseReTrain|Not implemented"},
      {OP(SpeakerAndLED), [](KAVBASE &c) { c.SpeakerAndLED(h, true, false, true, false); return kNone; }, kNone,
       Kind::Line, "KAVRIN|KAVBASE|SpeakerAndLED|Not implemented"},
      // The alarms ask for the speaker-and-LED capability, which a bare camera does not answer.
      {OP(SetNextExpAlarm),
       [](KAVBASE &c) {
         // Without the capability the alarm is not armed. The refused question leaves its own
         // error, which is why the expected line names IsChipHasFunction and not SetNextExpAlarm.
         c.SetNextExpAlarm(10);
         EXPECT_EQ(c.expalarmon, 0);
         return kNone;
       },
       kNone, Kind::NI, "IsChipHasFunction"},
      {OP(AbortNextExpAlarm), [](KAVBASE &c) { c.AbortNextExpAlarm(); return kNone; }, kNone, Kind::NI,
       "IsChipHasFunction"},
      {OP(SetNextCfwAlarm),
       [](KAVBASE &c) {
         // The expected slot is stored whether or not the capability is there, so targetCFWSlot
         // changes to '4' although the alarm stays off.
         c.SetNextCfwAlarm('4');
         EXPECT_EQ(c.targetCFWSlot, '4');
         EXPECT_EQ(c.cfwalarmon, 0);
         return kNone;
       },
       kNone, Kind::NI, "IsChipHasFunction"},
      {OP(AbortNextCfwAlarm), [](KAVBASE &c) { c.AbortNextCfwAlarm('-'); return kNone; }, kNone, Kind::NI,
       "IsChipHasFunction"},
      {OP(ShowFxDebug), [](KAVBASE &c) { c.ShowFxDebug(h); return kNone; }, kNone, Kind::Line,
       "KAVRIN|KAVBASE|ShowFxDebug|Not implemented"},
      {OP(FeedWatchDogFPGA), [](KAVBASE &c) { c.FeedWatchDogFPGA(h); return kNone; }, kNone, Kind::Line,
       "KAVRIN|KAVBASE|FeedWatchDogFPGA|Not implemented"},
      // A read without a known transfer count reports the transfers read x 100.
      {OP(GetReadingProgress),
       [](KAVBASE &c) {
         // totalp is 0 on a new camera and could not serve as a divisor. The operation sets it to
         // 1, so 3 transfers read give 3 * 100 / 1 = 300, a progress above 100.
         c.readp = 3;
         Result r = R(c.GetReadingProgress(h));
         EXPECT_EQ(c.totalp, 1u);
         return r;
       },
       300.0, Kind::Line, ""},
      {OP(SetGPSOn),
       [](KAVBASE &c) {
         // As with the dark frames, 1 switches on and 2 switches off again. The answer returned is
         // that of the first call.
         Result r = R(c.SetGPSOn(h, 1));
         EXPECT_EQ(c.gpson, 1);
         c.SetGPSOn(h, 2);
         EXPECT_EQ(c.gpson, 0);
         return r;
       },
       0.0, Kind::Line, "KAVRIN|KAVBASE|SetGPSOn|SetGPSOn 1"},
      {OP(GetLiveFrame),
       [](KAVBASE &c) {
         // The outputs start at 9 and the image bytes at 7. The default answers 0 and leaves them
         // as they are, so 0 alone does not say that a frame arrived; a class that delivers frames
         // has to override this operation.
         uint32_t w = 9, ht = 9, b = 9, ch = 9;
         uint8_t img[4] = {7, 7, 7, 7};
         Result r = R(c.GetLiveFrame(h, &w, &ht, &b, &ch, img));
         EXPECT_TRUE(w == 9 && ht == 9 && b == 9 && ch == 9 && img[0] == 7 && img[3] == 7);
         return r;
       },
       0.0, Kind::Line, ""},
      {OP(GetSingleFrame),
       [](KAVBASE &c) {
         // Same rule as for the live frame: the answer is 0, with sizes and image as they were.
         uint32_t w = 9, ht = 9, b = 9, ch = 9;
         uint8_t img[4] = {7, 7, 7, 7};
         Result r = R(c.GetSingleFrame(h, &w, &ht, &b, &ch, img));
         EXPECT_TRUE(w == 9 && ht == 9 && b == 9 && ch == 9 && img[0] == 7 && img[3] == 7);
         return r;
       },
       0.0, Kind::Line, ""},
      {OP(BurstModeStart), [](KAVBASE &c) { return R(c.BurstModeStart(h, 1)); }, KAVRIN_ERROR, Kind::NI},
      {OP(BurstModeEnd), [](KAVBASE &c) { return R(c.BurstModeEnd(h, 2)); }, KAVRIN_ERROR, Kind::NI},
      {OP(EnableBurstCountFun), [](KAVBASE &c) { return R(c.EnableBurstCountFun(h, true)); }, KAVRIN_ERROR, Kind::NI},
      {OP(EnableBurstMode), [](KAVBASE &c) { return R(c.EnableBurstMode(h, true)); }, KAVRIN_ERROR, Kind::NI},
      {OP(ResetFrameCounter), [](KAVBASE &c) { return R(c.ResetFrameCounter(h)); }, KAVRIN_ERROR, Kind::NI},
      {OP(SetBurstIDLE), [](KAVBASE &c) { return R(c.SetBurstIDLE(h)); }, KAVRIN_ERROR, Kind::NI},
      {OP(ReleaseBurstIDLE), [](KAVBASE &c) { return R(c.ReleaseBurstIDLE(h)); }, KAVRIN_ERROR, Kind::NI},
      {OP(RereadBurstFrame), [](KAVBASE &c) { return R(c.RereadBurstFrame(h)); }, KAVRIN_ERROR, Kind::NI},
      {OP(SetBurstModePatchNumber), [](KAVBASE &c) { return R(c.SetBurstModePatchNumber(h, 1)); }, KAVRIN_ERROR,
       Kind::NI},
      {OP(SetEnableLiveModeAntiRBI), [](KAVBASE &c) { return R(c.SetEnableLiveModeAntiRBI(h, 1)); }, KAVRIN_ERROR,
       Kind::NI},
      {OP(SetWriteFPGA), [](KAVBASE &c) { return R(c.SetWriteFPGA(h, 1, 2, 3)); }, KAVRIN_ERROR, Kind::NI},
      {OP(SetWriteCMOS), [](KAVBASE &c) { return R(c.SetWriteCMOS(h, 1, 2, 3)); }, KAVRIN_ERROR, Kind::NI},
      {OP(SetTwoChannelCombineParameter),
       [](KAVBASE &c) { return R(c.SetTwoChannelCombineParameter(h, 1, 2, 3, 4, 5)); }, KAVRIN_ERROR, Kind::NI},
      {OP(SetHDRStatus), [](KAVBASE &c) { return R(c.SetHDRStatus(h, 1)); }, KAVRIN_ERROR, Kind::NI},
      {OP(SetHDRShowKB), [](KAVBASE &c) { return R(c.SetHDRShowKB(h, 1)); }, KAVRIN_ERROR, Kind::NI},
      {OP(SetHDRParameter), [](KAVBASE &c) { return R(c.SetHDRParameter(h, 1, 2.0)); }, KAVRIN_ERROR, Kind::NI},
      {OP(GetHDRStatus), [](KAVBASE &c) { return R(c.GetHDRStatus(h)); }, 255.0, Kind::NI},
      {OP(GetHDRShowKB), [](KAVBASE &c) { return R(c.GetHDRShowKB(h)); }, 255.0, Kind::NI},
      {OP(GetHDRParameter), [](KAVBASE &c) { return R(c.GetHDRParameter(h, 1)); }, 4294967295.0, Kind::NI},
      {OP(SetAdvancedCommand),
       [](KAVBASE &c) {
         uint32_t n = 0;
         return R(c.SetAdvancedCommand(h, 1, nullptr, &n, nullptr));
       },
       KAVRIN_ERROR, Kind::NI},
      {OP(EnableImageOSD), [](KAVBASE &c) { return R(c.EnableImageOSD(h, 1)); }, KAVRIN_ERROR, Kind::NI},
      {OP(GetPreciseExposureInfo),
       [](KAVBASE &c) {
         uint32_t v[6];
         uint8_t d[8];
         return R(c.GetPreciseExposureInfo(h, &v[0], &v[1], &v[2], &v[3], &v[4], &v[5], d));
       },
       KAVRIN_ERROR, Kind::NI},
      {OP(GetRollingShutterEndOffset), [](KAVBASE &c) { double o; return R(c.GetRollingShutterEndOffset(h, 1, &o)); },
       KAVRIN_ERROR, Kind::NI},
      {OP(GetDDR), [](KAVBASE &c) { return R(c.GetDDR(h)); }, 0.0, Kind::Line, "KAVRIN|KAVBASE|GetDDR|GetDDR 0"},
      {OP(GetDDRBufferValue), [](KAVBASE &c) { c.camddr = 1; return R(c.GetDDRBufferValue(h)); }, 0.0, Kind::Line,
       "KAVRIN|KAVBASE|GetDDRBufferValue|GetDDRBufferValue 1"},
      {OP(SetAMPV),
       [](KAVBASE &c) {
         Result r = R(c.SetAMPV(h, 2.5));
         EXPECT_EQ(c.camampv, 2.5);
         return r;
       },
       0.0, Kind::Line, "KAVRIN|KAVBASE|SetAMPV|camampv = 2.500000"},
      // Any non-zero value switches the DDR buffer on and sends value 1 to FPGA
      // register 30; the answer is the request's, an error for a camera that has
      // neither a USB nor a PCIe connection.
      {OP(SetDDR),
       [](KAVBASE &c) {
         // camddr is 1 even though the answer is an error: the member is set however the request
         // ends. A caller that sees the error cannot take it to mean that the setting is
         // unchanged. In the expected line, index 0x1e is the register number 30.
         Result r = R(c.SetDDR(h, 2.0));
         EXPECT_EQ(c.camddr, 1);
         return r;
       },
       KAVRIN_ERROR, Kind::Line, "KAVRIN|KAVCAM|vendTXD_Ex|req 0xb9 index 0x1e value 0x1 length 1"},
      {OP(SetGPSVCOXFreq), [](KAVBASE &c) { return R(c.SetGPSVCOXFreq(h, 1)); }, 0.0, Kind::Line,
       "KAVRIN | KAVBASE | SetKAVRINGPSVCOXFreq | NOT IMPLEMENTED"},
      {OP(SetGPSLedCalMode), [](KAVBASE &c) { return R(c.SetGPSLedCalMode(h, 1)); }, 0.0, Kind::Line,
       "KAVRIN | KAVRIN | SetKAVRINGPSLedCalMode | NOT IMPLEMENTED"},
      {OP(SetGPSLedCal), [](KAVBASE &c) { c.SetGPSLedCal(h, 1, 2); return kNone; }, kNone, Kind::Line,
       "KAVRIN | KAVRIN | SetKAVRINGPSLedCal | NOT IMPLEMENTED"},
      {OP(SetGPSPOSA), [](KAVBASE &c) { c.SetGPSPOSA(h, 1, 2, 3); return kNone; }, kNone, Kind::Line,
       "KAVRIN | KAVRIN | SetKAVRINGPSPOSA | NOT IMPLEMENTED"},
      {OP(SetGPSPOSB), [](KAVBASE &c) { c.SetGPSPOSB(h, 1, 2, 3); return kNone; }, kNone, Kind::Line,
       "KAVRIN | KAVRIN | SetKAVRINGPSPOSB | NOT IMPLEMENTED"},
      {OP(SetGPSMasterSlave), [](KAVBASE &c) { return R(c.SetGPSMasterSlave(h, 1)); }, KAVRIN_ERROR, Kind::NI},
      {OP(SetGPSSlaveModeParameter), [](KAVBASE &c) { return R(c.SetGPSSlaveModeParameter(h, 1, 2, 3, 4, 5)); },
       KAVRIN_ERROR, Kind::NI},
      {OP(SetFrameDetectPos), [](KAVBASE &c) { return R(c.SetFrameDetectPos(h, 1)); }, KAVRIN_ERROR, Kind::NI},
      {OP(SetFrameDetectCode), [](KAVBASE &c) { return R(c.SetFrameDetectCode(h, 1)); }, KAVRIN_ERROR, Kind::NI},
      {OP(SetFrameDetectOnOff), [](KAVBASE &c) { return R(c.SetFrameDetectOnOff(h, true)); }, KAVRIN_ERROR, Kind::NI},
      {OP(ResetEMMC), [](KAVBASE &c) { c.ResetEMMC(h, true); return kNone; }, kNone, Kind::NI},
      {OP(EnableEMMC), [](KAVBASE &c) { c.EnableEMMC(h, true); return kNone; }, kNone, Kind::NI},
      {OP(ReadEMMCState), [](KAVBASE &c) { return R(c.ReadEMMCState(h)); }, KAVRIN_ERROR, Kind::NI},
      {OP(ReadEMMCAddress), [](KAVBASE &c) { return R(c.ReadEMMCAddress(h)); }, KAVRIN_ERROR, Kind::NI},
      {OP(ReadEMMCFPGAData), [](KAVBASE &c) { uint32_t d[4]; return R(c.ReadEMMCFPGAData(h, d)); }, KAVRIN_ERROR,
       Kind::NI},
      {OP(OpenEMMCMode), [](KAVBASE &c) { return R(c.OpenEMMCMode(h, true)); }, KAVRIN_ERROR, Kind::NI},
      {OP(SetEMMCAddress), [](KAVBASE &c) { c.SetEMMCAddress(h, 1); return kNone; }, kNone, Kind::NI},
      {OP(SetEMMCLength), [](KAVBASE &c) { c.SetEMMCLength(h, 1); return kNone; }, kNone, Kind::NI},
      {OP(SetEMMCWrite), [](KAVBASE &c) { c.SetEMMCWrite(h, true); return kNone; }, kNone, Kind::NI},
      {OP(StartEMMCTransfer), [](KAVBASE &c) { c.StartEMMCTransfer(h); return kNone; }, kNone, Kind::NI},
      {OP(ReadEMMC), [](KAVBASE &c) { uint8_t d[4]; return R(c.ReadEMMC(h, 0, 4, d)); }, KAVRIN_ERROR, Kind::NI},
      {OP(WriteEMMC), [](KAVBASE &c) { uint8_t d[4] = {}; return R(c.WriteEMMC(h, 0, 4, 1, d)); }, KAVRIN_ERROR,
       Kind::NI},
      // Without a connection the page reads fail: the caller gets the cleared block, and
      // the changes stop at the tag test.
      {OP(ReadInitConfigFlash),
       [](KAVBASE &c) {
         // Filled with 0xAA so that the clearing shows. The first and the last byte are checked,
         // which catches a block that is left uncleared at either end. The caller's buffer must
         // hold the full 64 bytes.
         uint8_t page[64];
         memset(page, 0xAA, sizeof page);
         c.ReadInitConfigFlash(h, page);
         EXPECT_EQ(page[0], 0);
         EXPECT_EQ(page[63], 0);
         return kNone;
       },
       kNone, Kind::Line, "KAVRIN|KAVCAM|vendRXD_Ex|req 0xe4 index 0x1 value 0x40 length 64"},
      // The erase's register writes fail without a connection; its wait runs on the clock.
      {OP(EraseInitConfigFlash),
       [](KAVBASE &c) {
         // The manual clock adds up the sleeps without waiting, so the erase's half second,
         // 500'000 microseconds, costs the test no time. It must be in place before the call, or
         // the wait would run on the real clock.
         kavtest::UseClock<kavtest::ManualClock> clock;
         c.EraseInitConfigFlash(h);
         EXPECT_EQ(clock->slept_us(), 500'000u);
         return kNone;
       },
       kNone, Kind::Line, "KAVRIN|KAVCAM|WriteMorskFPGA|END"},
      {OP(ResetFlashULVOError), [](KAVBASE &c) { c.ResetFlashULVOError(h); return kNone; }, kNone, Kind::Line,
       "|KAVRIN|KAVRINResetFlashULVOError|error: check config header  Error"},
      {OP(TestFlashULVOError), [](KAVBASE &c) { c.TestFlashULVOError(h); return kNone; }, kNone, Kind::Line,
       "|KAVRIN|KAVRINResetFlashULVOError|error: check config header  Error"},
      {OP(SetFlashInitPWM), [](KAVBASE &c) { c.SetFlashInitPWM(h, 200); return kNone; }, kNone, Kind::Line,
       "|KAVRIN|KAVRINSetFlashInitPWM|error: check config header  Error"},
      {OP(GetFPGATemp), [](KAVBASE &c) { double t; return R(c.GetFPGATemp(h, &t)); }, KAVRIN_ERROR, Kind::NI},
  };
  return rows;
}

// Catches an operation inserted, dropped or moved in the interface: camera classes
// and the USB3 base depend on the slot of every operation.
TEST(KavbaseInterface, OperationsFollowTheDestructorInTheirFixedOrder) {
  const auto &rows = Defaults();
  // ASSERT, since the loop below compares by position: with one row gone, the rows after it would
  // fail too, and the count says more plainly what happened. A row added to the table needs this
  // number raised in the same change.
  ASSERT_EQ(rows.size(), 203u);
  // Slots 0 and 1 hold the two destructor entries of the ABI.
  for (size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(rows[i].slot, static_cast<long>(i + 2)) << rows[i].name;
}

TEST(KavbaseInterface, ClassThatOverridesNothingAnswersEveryDefault) {
  for (const DefaultCase &row : Defaults()) {
    // Failures inside a row's own lambda do not carry the operation's name; the trace adds it.
    SCOPED_TRACE(row.name);
    // One camera per row, because many rows change members. It is held on the heap, since the tone
    // table makes the object large.
    auto cam = std::make_unique<Bare>();
    // Goes in after the construction and before the call, so what is found afterwards comes from
    // the operation.
    PutLastErrorInfo(kUntouched);
    Result got;
    StderrCapture log;
    got = row.call(*cam);
    // Whether there is a result is tested on its own, so a row that returns a value where none is
    // expected, or the other way round, is caught as well.
    if (row.result) {
      ASSERT_TRUE(got.has_value());
      EXPECT_EQ(*got, *row.result);
    } else {
      EXPECT_FALSE(got.has_value());
    }
    if (row.kind == Kind::NI) {
      EXPECT_STREQ(GetLastErrorInfo(), kNotImplemented);
      // An operation may fail in a step that it calls. The row then names that step, as
      // InitChipRegs does with SetChipResolution, because the error line carries the name of the
      // default that refused.
      std::string op = row.line ? row.line : row.name;
      EXPECT_TRUE(log.contains("KAVRINERROR | kavbase | " + op + " | function not implemented"));
    } else {
      // The other kind must leave the last error alone, even where the answer is KAVRIN_ERROR, as
      // for BeginLiveExposure or GetFPGAVersion.
      EXPECT_STREQ(GetLastErrorInfo(), kUntouched);
      // A null or an empty line means that the row makes no claim about the log. This differs from
      // the getter table in kavbase_settings_test.cpp, where an empty line demands silence.
      if (row.line && *row.line) {
        EXPECT_TRUE(log.contains(row.line)) << row.line;
      }
    }
  }
}

// Mode 1 is the first number past the single mode that KAVBASE offers. The three operations refuse
// it differently: the resolution leaves its outputs at 5, the name is written as NON-EXIST in
// spite of the error, and the selection keeps currentReadMode at 0.
TEST(KavbaseInterface, ReadModeDefaultsRefuseEveryModeButTheFirst) {
  Bare cam;
  uint32_t w = 5, ht = 5;
  EXPECT_EQ(cam.GetReadModeResolution(h, 1, &w, &ht), KAVRIN_ERROR);
  EXPECT_EQ(w, 5u);
  EXPECT_EQ(ht, 5u);
  char name[32];
  EXPECT_EQ(cam.GetReadModeName(h, 1, name), KAVRIN_ERROR);
  EXPECT_STREQ(name, "NON-EXIST");
  EXPECT_EQ(cam.SetReadMode(h, 1), KAVRIN_ERROR);
  EXPECT_EQ(cam.currentReadMode, 0u);
}

// ---------------------------------------------------------------------------
// Construction
// ---------------------------------------------------------------------------

// Built over memory full of 0xAB, so that a member without a default shows.
TEST(KavbaseState, ConstructionGivesEveryMemberItsDefault) {
  // The constructor reads the clock for its due times, so the clock must be replaced before the
  // camera is built. With the wall clock at 1'700'000'000 the two alarms are due 5 seconds later
  // and the air pump stops 10 seconds later.
  kavtest::UseClock<kavtest::ManualClock> clock(1'000'000'000ull, 1'700'000'000);
  // Static, so that the large object takes no stack. Bare adds no members to KAVBASE, so the
  // alignment of the base fits it.
  alignas(KAVBASE) static unsigned char storage[sizeof(Bare)];
  memset(storage, 0xAB, sizeof storage);
  // The absence of parentheses matters. Bare has no constructor of its own, so Bare() would first
  // clear the whole object to zero and hide a member without a default; plain Bare runs the
  // constructors over the 0xAB bytes. For the same reason std::make_unique, which uses the form
  // with parentheses, would not serve here.
  Bare *c = new (storage) Bare;
  const struct {
    const char *name;
    // Read right after the construction and converted to double, so one table covers flags,
    // counters, characters and reals. The filter positions are characters, so '0' and '-' compare
    // by their codes.
    double value, expected;
  } rows[] = {
      // Transport state.
      {"usbep", double(c->usbep), 0x82},
      {"intreadlength", double(c->intreadlength), 6},
      {"intoutep", double(c->intoutep), 0x01},
      {"intinep", double(c->intinep), 0x81},
      {"usbtype", double(c->usbtype), 1},
      {"timeOut", double(c->timeOut), 60000},
      {"totalp", double(c->totalp), 0},
      {"readp", double(c->readp), 0},
      {"vrreadstatus", double(c->vrreadstatus), 0},
      {"hardX", double(c->hardX), 0},
      {"HeaderSize", double(c->HeaderSize), 0},
      // Identity, geometry, region.
      {"IsColor", double(c->IsColor), 1},
      {"debayerformat", double(c->debayerformat), 0},
      {"connected", double(c->connected), 0},
      {"ccdimagew", double(c->ccdimagew), 0},
      {"chipoutputbits", double(c->chipoutputbits), 8},
      {"chipoutputsizex", double(c->chipoutputsizex), 0},
      {"hardy_limit", double(c->hardy_limit), 1},
      {"hardy2_limit", double(c->hardy2_limit), 1},
      {"hardx_limit", double(c->hardx_limit), 1},
      {"v22_mode", double(c->v22_mode), 0},
      {"v22_auto_hard_roi_y", double(c->v22_auto_hard_roi_y), 1},
      {"camxbin", double(c->camxbin), 1},
      {"camybin", double(c->camybin), 1},
      {"roixsize", double(c->roixsize), 0},
      {"cambits", double(c->cambits), 16},
      {"camchannels", double(c->camchannels), 1},
      // Exposure, gain, cooling.
      {"camtime", c->camtime, 0},
      {"EXPcamtime", c->EXPcamtime, -1},
      {"camoffset", c->camoffset, 130},
      {"usbtraffic", c->usbtraffic, 30},
      {"usbspeed", double(c->usbspeed), 0},
      {"targetTEMP", c->targetTEMP, -100},
      {"flag_timer", double(c->flag_timer), 1},
      {"flag_timer_2", double(c->flag_timer_2), 1},
      {"Integral", c->Integral, 0},
      // Read-out state.
      {"rawarray_mem_len", double(c->rawarray_mem_len), 0},
      {"flagquit", double(c->flagquit), 0},
      {"liverunning", double(c->liverunning), 0},
      {"streammode", double(c->streammode), 0},
      {"readprogress", c->readprogress, 0},
      {"badframenum", double(c->badframenum), 0},
      // GPS and image processing.
      {"gpson", double(c->gpson), 0},
      {"gpsheaderlines", double(c->gpsheaderlines), 11},
      {"camgamma", c->camgamma, 1},
      {"autoexposuremode", double(c->autoexposuremode), 1},
      {"screenstretchb", double(c->screenstretchb), 0},
      {"screenstretchw", double(c->screenstretchw), 65535},
      {"dpcvalue", double(c->dpcvalue), 40},
      {"cambrightness", c->cambrightness, 0},
      {"camcontrast", c->camcontrast, 0},
      {"autoexposureon", double(c->autoexposureon), 0},
      {"debayeronoff", double(c->debayeronoff), 0},
      // The tone table maps every sample to itself until its first build.
      {"imagelut.bits", double(c->imagelut.bits), 0},
      {"imagelut[255]", double(c->imagelut.imagelut[255]), 255},
      {"imagelut[65535]", double(c->imagelut.imagelut[65535]), 65535},
      {"imagelut.samples[40000]", double(c->imagelut.samples[40000]), 40000},
      {"camddr", double(c->camddr), 0},
      // Alarms and filter wheel: due times from the clock at construction.
      {"expalarmon", double(c->expalarmon), 0},
      {"expalarmtime", double(c->expalarmtime), 1'700'000'005},
      {"targetCFWSlot", double(c->targetCFWSlot), '-'},
      {"cfwalarmtime", double(c->cfwalarmtime), 1'700'000'005},
      {"airpumpstoptime", double(c->airpumpstoptime), 1'700'000'010},
      {"curfilterWheelOrder", double(c->curfilterWheelOrder), '0'},
      {"prefilterWheelOrder", double(c->prefilterWheelOrder), '0'},
      {"lastcfwordertime", double(c->lastcfwordertime), -1},
      // Threads, triggers, burst.
      {"sensorstatusthreadon", double(c->sensorstatusthreadon), 0},
      {"currentReadMode", double(c->currentReadMode), 0},
      {"trigerFilterTime", double(c->trigerFilterTime), 1},
      {"frameDetectOnOff", double(c->frameDetectOnOff), 0},
      {"burstmode", double(c->burstmode), 0},
  };
  for (const auto &row : rows) EXPECT_EQ(row.value, row.expected) << row.name;
  // This buffer and the next stay null until InitRawRoiArray allocates them.
  EXPECT_EQ(c->rawarray, nullptr);
  EXPECT_EQ(c->roiarray, nullptr);
  EXPECT_EQ(c->calibrationbuf1, nullptr);
  // The record is examined as plain bytes. A byte without a default would still be 0xAB and would
  // not be counted, so the number of zero bytes would fall below 44.
  const auto *reg = reinterpret_cast<const unsigned char *>(&c->ccdreg);
  EXPECT_EQ(std::count(reg, reg + sizeof c->ccdreg, 0), 44) << "the CCD register record starts cleared";
  // An object made by placement new must not be passed to delete, so the destructor is called by
  // hand; the static storage itself is not freed.
  c->~Bare();
}

// ---------------------------------------------------------------------------
// Memory length and buffers
// ---------------------------------------------------------------------------

// Catches a buffer length below the largest frame the settings can produce: a
// three-channel 16-bit frame, the 32-bit mode, a raw frame larger than the image.
TEST(KavbaseState, MemoryLengthCoversTheLargestFrameOfTheSettings) {
  // The expected length is the largest of the frames the settings could lead to. One channel
  // counts as (w + 100) * (h + 100) * 4 bytes, three channels as w * h * 6, or * 12 in the 32-bit
  // mode, and the raw frame as rawx * rawy * 2. For 6000 x 4000 the first gives 100,040,000 and
  // the second 144,000,000 bytes, so the colour rows expect the second.
  const struct {
    const char *what;
    // pattern goes into debayerformat, and rawx and rawy into chipoutputsizex and chipoutputsizey.
    // A non-zero pattern makes the length cover three channels even while camchannels is 1.
    uint32_t w, h, bits, channels, pattern, rawx, rawy;
    // These rows use 3 for USB and 5 for PCIe, which adds 0xF00000 bytes to the length for the
    // overshoot of a chunk.
    uint8_t usbtype;
    // 64 bits wide, so that the products in the table do not overflow. The last row would need
    // 70100 * 70100 * 4 = 19,656,040,000 bytes, more than a 32-bit length can hold, and expects
    // the largest 32-bit value instead of a wrapped remainder.
    uint64_t expected;
  } rows[] = {
      {"empty sensor, USB", 0, 0, 16, 1, 0, 0, 0, 3, 40000},
      {"empty sensor, PCIe chunk overshoot", 0, 0, 16, 1, 0, 0, 0, 5, 40000 + 0xF00000},
      {"mono 16-bit", 6000, 4000, 16, 1, 0, 0, 0, 3, 6100ull * 4100 * 4},
      {"mono 8-bit", 6000, 4000, 8, 1, 0, 0, 0, 3, 6100ull * 4100 * 4},
      {"mono 32-bit mode", 6000, 4000, 32, 1, 0, 0, 0, 3, 6100ull * 4100 * 4},
      {"colour sensor: 16-bit three channels", 6000, 4000, 16, 1, 1, 0, 0, 3, 6000ull * 4000 * 6},
      {"colour sensor in 8-bit mode may switch to 16", 6000, 4000, 8, 1, 2, 0, 0, 3, 6000ull * 4000 * 6},
      {"class delivering three channels", 6000, 4000, 16, 3, 0, 0, 0, 3, 6000ull * 4000 * 6},
      {"colour sensor, 32-bit mode", 6000, 4000, 32, 1, 1, 0, 0, 3, 6000ull * 4000 * 12},
      {"colour sensor, 16-bit, PCIe", 6000, 4000, 16, 1, 1, 0, 0, 5, 6000ull * 4000 * 6 + 0xF00000},
      {"raw frame larger than the image", 1000, 1000, 16, 1, 0, 4000, 3000, 3, 4000ull * 3000 * 2},
      {"too large for 32 bits saturates", 70000, 70000, 16, 1, 0, 0, 0, 3, 0xFFFFFFFFull},
  };
  for (const auto &row : rows) {
    // The members are set directly, because KAVBASE's own setters for the resolution and the depth
    // answer not implemented.
    Bare cam;
    cam.ccdimagew = row.w;
    cam.ccdimageh = row.h;
    cam.cambits = row.bits;
    cam.camchannels = row.channels;
    cam.debayerformat = row.pattern;
    cam.chipoutputsizex = row.rawx;
    cam.chipoutputsizey = row.rawy;
    cam.usbtype = row.usbtype;
    EXPECT_EQ(cam.GetChipMemoryLength(), row.expected) << row.what;
  }
}

// A class with its own length rule; the buffers follow whatever it answers.
struct OwnLength : KAVBASE {
  // Changed by the tests between two calls of InitRawRoiArray, which asks for the length through
  // the virtual call and so sees the new value.
  uint32_t length = 1000;
  uint32_t GetChipMemoryLength() override { return length; }
};

// Catches the buffers kept at their old size while the recorded length grows:
// writing the recorded length into them must stay inside (ASan checks).
TEST(KavbaseState, InitRawRoiArrayReallocatesWhenTheLengthGrows) {
  // 1000 bytes first, then 5000, so the second call finds buffers that are too short and has to
  // replace both. The two memset calls write the full recorded length, which would run past the
  // end of a buffer that was not replaced.
  OwnLength cam;
  ASSERT_EQ(cam.InitRawRoiArray(0), KAVRIN_SUCCESS);
  ASSERT_TRUE(cam.rawarray && cam.roiarray);
  EXPECT_EQ(cam.rawarray_mem_len, 1000u);

  cam.length = 5000;
  ASSERT_EQ(cam.InitRawRoiArray(1), KAVRIN_SUCCESS);
  // Must hold before the writes below, so ASSERT ends the test if an allocation is absent.
  ASSERT_TRUE(cam.rawarray && cam.roiarray);
  EXPECT_EQ(cam.rawarray_mem_len, 5000u);
  memset(cam.rawarray.get(), 1, cam.rawarray_mem_len);
  memset(cam.roiarray.get(), 1, cam.rawarray_mem_len);
}

TEST(KavbaseState, InitRawRoiArrayKeepsBuffersThatAreLongEnough) {
  // The same length and a shorter one: neither may cause a new allocation.
  const uint32_t next_lengths[] = {1000, 400};
  for (uint32_t next : next_lengths) {
    OwnLength cam;
    cam.InitRawRoiArray(0);
    // The addresses from the first call are kept for comparison. The log capture starts later, so
    // the line about the skipped allocation belongs to the second call.
    const uint8_t *raw = cam.rawarray.get();
    const uint8_t *roi = cam.roiarray.get();
    cam.length = next;
    StderrCapture log;
    cam.InitRawRoiArray(0);
    EXPECT_TRUE(log.contains("KAVRIN|===============> skip malloc rawarray len =  1000")) << next;
    EXPECT_EQ(cam.rawarray.get(), raw) << next;
    EXPECT_EQ(cam.roiarray.get(), roi) << next;
    // The record describes the allocation, not the latest request. With 400 recorded, a later
    // request for 1000 would replace buffers that are in fact long enough.
    EXPECT_EQ(cam.rawarray_mem_len, 1000u) << "the recorded length is the allocation's, asked " << next;
  }
}

TEST(KavbaseState, DisconnectFreesTheBuffersAndTheNextInitAllocatesThemAgain) {
  Bare cam;
  cam.InitRawRoiArray(0);
  ASSERT_TRUE(cam.rawarray && cam.roiarray);
  EXPECT_EQ(cam.DisConnectCamera(h), KAVRIN_SUCCESS);
  EXPECT_EQ(cam.rawarray, nullptr);
  EXPECT_EQ(cam.roiarray, nullptr);
  // The length has to go back to 0 together with the buffers. InitRawRoiArray skips the allocation
  // when the recorded length is enough, so a leftover 40000 could make the next call keep two null
  // pointers.
  EXPECT_EQ(cam.rawarray_mem_len, 0u);
  cam.InitRawRoiArray(0);
  EXPECT_TRUE(cam.rawarray && cam.roiarray);
  EXPECT_EQ(cam.rawarray_mem_len, 40000u);
}

// ---------------------------------------------------------------------------
// Member dump
// ---------------------------------------------------------------------------

TEST(KavbaseState, DeviceParamDumpsTheMembersInTheirOrder) {
  // Compared with the dump line by line, so a member added to GetDeviceParam needs its name at the
  // same place in this list.
  const std::vector<std::string> order = {
      "IsColor", "IsStartExposure", "isReadoutData", "debayeronoff", "flag_timer", "flag_timer_2",
      "flagtempauto", "flagquit", "humidityvalue", "EXPcamtime", "BeginEXPtime", "camtime", "camgain",
      "camoffset", "camred2green", "camblue2green", "camgreen", "NowErr0r", "PrevErr0r", "LastErr0r",
      "Proportion", "Integral", "Derivative", "readprogress", "targetTEMP", "currentTEMP", "currentPWM",
      "nowVoltage", "ccdchipw", "ccdchiph", "ccdpixelw", "ccdpixelh", "ccdimagew", "ccdimageh", "camtype",
      "camx", "camy", "camxbin", "camybin", "cambits", "camchannels", "usbtraffic", "usbspeed", "rawarray",
      "rawarray_mem_len", "roiarray", "roixstart", "roiystart", "roixsize", "roiysize", "unbinningx",
      "unbinningy", "unbinningxsize", "unbinningysize", "overScanStartX", "overScanStartY", "overScanSizeX",
      "overScanSizeY", "onlyStartX", "onlyStartY", "onlySizeX", "onlySizeY", "lastx", "lasty", "lastxsize",
      "lastysize", "lastcambits", "lastcamxbin", "lastcamybin", "chipoutputx", "chipoutputy",
      "chipoutputsizex", "chipoutputsizey", "chipoutputbits", "debayerformat", "initdone", "connected",
      "resolutionmode", "darkgen_on", "uselessstartx", "uselessstarty", "uselesssizex", "uselesssizey",
      "isbadframe", "badframenum", "isexposureupdate", "isgainupdate", "iscolorgainupdate", "isoffsetupdate",
      "isdepthupdate", "isspeedupdate", "isresolutionupdate", "isusbtrafficupdate", "streammode",
      "curfilterWheelOrder", "prefilterWheelOrder", "frameflag", "targetCFWSlot"};
  const std::string rule(57, '=');
  Bare cam;
  // A fraction, so that the cut to an integer shows: 30.7 is dumped as 30, where the format of the
  // reals would give 30.700000.
  cam.usbtraffic = 30.7;
  StderrCapture log;
  cam.GetDeviceParam();
  const auto &lines = log.lines();
  // The three extra lines are the rule at the top, the empty line after it and the rule at the
  // bottom, so member i stands at line i + 2. ASSERT keeps the loop from reading past the end of a
  // shorter dump.
  ASSERT_EQ(lines.size(), order.size() + 3);
  EXPECT_EQ(lines.front(), rule);
  EXPECT_EQ(lines[1], "");
  EXPECT_EQ(lines.back(), rule);
  std::map<std::string, std::string> values;
  for (size_t i = 0; i < order.size(); ++i) {
    const std::string &line = lines[i + 2];
    // The first equals sign ends the name; the rest of the line is the value.
    const size_t eq = line.find('=');
    ASSERT_NE(eq, std::string::npos) << line;
    EXPECT_EQ(line.substr(0, eq), order[i]);
    // Kept by name for the checks below. A name that is not in the map yields an empty string
    // there, which matches none of the expected values.
    values[line.substr(0, eq)] = line.substr(eq + 1);
  }
  // Integers and flags as numbers, reals with six decimals, the traffic cut to an
  // integer, the filter orders as numbers and the expected slot as a character.
  EXPECT_EQ(values["IsColor"], "1");
  EXPECT_EQ(values["camoffset"], "130.000000");
  EXPECT_EQ(values["usbtraffic"], "30");
  // 48 is the ASCII code of '0', the start value of the filter order. targetCFWSlot holds a
  // character too, but it is dumped as the character itself.
  EXPECT_EQ(values["curfilterWheelOrder"], "48");
  EXPECT_EQ(values["targetCFWSlot"], "-");
}

// Catches the geometry report of the test mode missing, or written outside it: it begins
// with its rule and names the sizes it was given and the geometry the camera holds.
TEST(KavbaseState, ImageDataReportOnlyInTheTestMode) {
  Bare cam;
  // Sets up numbers that can be followed in the report. The raw height is 70 + 8 + 2 = 80 once the
  // line skip is added, the raw width is 110, and the region of 20 x 30 at (10, 5) fits inside, so
  // it is reported unchanged.
  cam.setHardResolution(110, 0, 100, 80, 0, 70);
  cam.setHardBlankLineSkip(6, 4, 8, 2, false);
  cam.setSoftResolution(10, 20, 5, 30, false, false);
  StderrCapture quiet;
  // The test mode is not yet switched on, so the same call that reports below must write nothing
  // here.
  cam.displayImageDataInfo(1000, 1200, 10, 20, 16);
  EXPECT_TRUE(quiet.lines().empty());

  // A global flag, shared with the other tests. It is set back right after the call and before the
  // checks, so a failing check cannot leave it on.
  is_test_sdk = true;
  StderrCapture log;
  cam.displayImageDataInfo(1000, 1200, 10, 20, 16);
  is_test_sdk = false;
  // The base class's size queries say first that they are not implemented; the report
  // follows them.
  const std::string prefix = "|KAVRIN|KAVBASE|displayImageDataInfo| ";
  // Looks for the lines in this order. The last number is the frame size less the transfer size,
  // 1200 - 1000 = 200.
  EXPECT_TRUE(kavtest::InOrder(
      log.lines(),
      {"|===================================================================================",
       prefix + "transfer size 1000  frame size 1200  transfer rows x 10 y 20  bits 16",
       prefix + "region x 10 y 5 xsize 20 ysize 30",
       prefix + "raw size 110 x 80  read mode 0  stream mode single  bin 1 x 1",
       prefix + "full size 110 x 80  bits 16  transfer bits 16  header 0  tail 0  frame 1200  frame - transfer 200"}));
}

// ---------------------------------------------------------------------------
// Defaults that use the interface: a camera class whose capabilities and setters
// are scripted and recorded.
// ---------------------------------------------------------------------------

struct Scripted : KAVBASE {
  // The controls the camera claims to have. Left empty, it refuses whatever it is asked about.
  std::set<CONTROL_ID> has;
  std::map<std::string, uint32_t> answers;  // setter -> answer (0 when absent)
  // The setter calls with their arguments as text, in the order made, so one comparison checks the
  // order, the values and the absence of further calls.
  std::vector<std::string> calls;

  // Refuses with the plain number 1, which ReSetParams2cam hands on as its own result when there
  // is no exposure control.
  uint32_t IsChipHasFunction(CONTROL_ID id) override { return has.count(id) ? 0 : 1; }
  // Records first and looks the answer up afterwards, so a setter that is made to fail still
  // appears in calls. The key is the text before the first space: "SetChipGain 5" is looked up as
  // "SetChipGain". A setter without an entry answers 0.
  uint32_t Answer(const std::string &call) {
    calls.push_back(call);
    auto it = answers.find(call.substr(0, call.find(' ')));
    return it == answers.end() ? 0 : it->second;
  }
  // The setter overrides record and answer but change no camera setting, so what the camera holds
  // comes from its constructor, from ScriptValues and from the method being tested.
  uint32_t SetChipSpeed(void *, uint32_t v) override { return Answer("SetChipSpeed " + std::to_string(v)); }
  uint32_t SetChipResolution(void *, uint32_t x, uint32_t y, uint32_t w, uint32_t ht) override {
    return Answer("SetChipResolution " + std::to_string(x) + "," + std::to_string(y) + "," + std::to_string(w) +
                  "," + std::to_string(ht));
  }
  // The real value is cut to an integer for the text, so 30.0 is recorded as 30.
  uint32_t SetChipUSBTraffic(void *, double v) override {
    return Answer("SetChipUSBTraffic " + std::to_string(static_cast<int>(v)));
  }
  uint32_t SetChipGain(void *, double v) override { return Answer("SetChipGain " + std::to_string(static_cast<int>(v))); }
  uint32_t SetChipOffset(void *, double v) override {
    return Answer("SetChipOffset " + std::to_string(static_cast<int>(v)));
  }
  uint32_t SetChipBitsMode(void *, uint32_t v) override { return Answer("SetChipBitsMode " + std::to_string(v)); }
  uint32_t SetChipExposeTime(void *, double v) override {
    return Answer("SetChipExposeTime " + std::to_string(static_cast<int>(v)));
  }
};

// One control for each setter that is asked about. The region has none here, because InitChipRegs
// sets it without asking.
const std::set<CONTROL_ID> kAllSetters = {CONTROL_SPEED, CONTROL_USBTRAFFIC, CONTROL_GAIN, CONTROL_OFFSET,
                                          CONTROL_TRANSFERBIT, CONTROL_EXPOSURE};

// Gives the members values that are easy to find again in the recorded calls. Offset 130, traffic
// 30 and 16 bits are left as a new camera has them, and camx and camy lead to the region
// 0,0,640,480.
void ScriptValues(Scripted &cam) {
  cam.usbspeed = 2;
  cam.camx = 640;
  cam.camy = 480;
  cam.camgain = 5;
  cam.camtime = 1000;
}

// The rows vary the stream mode, the controls present and the setter that fails. A step whose
// control is absent is skipped, while a step that fails ends the set-up with that setter's answer,
// such as 7 from the gain, and the steps after it are not made.
TEST(KavbaseSetup, InitChipRegsRunsItsStepsInOrderThenTheStartRequests) {
  const struct {
    const char *what;
    uint8_t streammode;
    std::set<CONTROL_ID> has;
    std::map<std::string, uint32_t> answers;
    // The complete list expected, so a step that runs after a failure, or for an absent control,
    // also fails the row.
    std::vector<std::string> calls;
    uint32_t result;
  } rows[] = {
      {"single frame, every control",
       0,
       kAllSetters,
       {},
       {"SetChipSpeed 2", "SetChipResolution 0,0,640,480", "SetChipUSBTraffic 30", "SetChipGain 5",
        "SetChipOffset 130", "SetChipBitsMode 16", "SetChipExposeTime 1000"},
       0},
      // A class without its own set-up starts live streams at 8 bits.
      {"live, every control",
       1,
       kAllSetters,
       {},
       {"SetChipSpeed 2", "SetChipResolution 0,0,640,480", "SetChipUSBTraffic 30", "SetChipGain 5",
        "SetChipOffset 130", "SetChipBitsMode 8", "SetChipExposeTime 1000"},
       0},
      {"only the region is set without asking", 0, {}, {}, {"SetChipResolution 0,0,640,480"}, 0},
      {"a failing gain ends the set-up",
       0,
       kAllSetters,
       {{"SetChipGain", 7}},
       {"SetChipSpeed 2", "SetChipResolution 0,0,640,480", "SetChipUSBTraffic 30", "SetChipGain 5"},
       7},
      {"a failing region ends the set-up", 0, kAllSetters, {{"SetChipResolution", 9}},
       {"SetChipSpeed 2", "SetChipResolution 0,0,640,480"}, 9},
  };
  for (const auto &row : rows) {
    Scripted cam;
    ScriptValues(cam);
    cam.streammode = row.streammode;
    cam.has = row.has;
    cam.answers = row.answers;
    StderrCapture log;
    EXPECT_EQ(cam.InitChipRegs(h), row.result) << row.what;
    EXPECT_EQ(cam.calls, row.calls) << row.what;
    // A live stream brings the depth down from 16 to 8, and the member has to agree with the
    // "SetChipBitsMode 8" that was sent. The failing rows use single frames and stay at 16.
    EXPECT_EQ(cam.cambits, row.streammode ? 8u : 16u) << row.what;
    // The four start-up requests follow a complete set-up, and only that.
    std::vector<std::string> requests;
    // Keeps the lines that begin with the request prefix; rfind with position 0 can match at the
    // start of the line alone.
    for (const std::string &line : log.lines())
      if (line.rfind("KAVRIN|KAVCAM|vendTXD_Ex|req ", 0) == 0) requests.push_back(line);
    // The requests are logged even though the camera has no connection, so their order can be
    // checked without a device. Requests 0xf5 to 0xf8 go out in rising order, each with index and
    // value 0.
    const std::vector<std::string> start = {
        "KAVRIN|KAVCAM|vendTXD_Ex|req 0xf5 index 0x0 value 0x0 length 1",
        "KAVRIN|KAVCAM|vendTXD_Ex|req 0xf6 index 0x0 value 0x0 length 1",
        "KAVRIN|KAVCAM|vendTXD_Ex|req 0xf7 index 0x0 value 0x0 length 1",
        "KAVRIN|KAVCAM|vendTXD_Ex|req 0xf8 index 0x0 value 0x0 length 1"};
    // After a failed step the list must be empty: a camera that is set up in part gets no start-up
    // requests.
    EXPECT_EQ(requests, row.result == 0 ? start : std::vector<std::string>{}) << row.what;
  }
}

// The order differs from InitChipRegs: traffic comes before speed, and neither the region nor the
// depth is sent again. A failing speed ends the call with its own answer, 3, before gain, offset
// and exposure are sent.
TEST(KavbaseSetup, ReSetParams2camResendsInOrderAndAnswersTheExposureStep) {
  const struct {
    const char *what;
    std::set<CONTROL_ID> has;
    std::map<std::string, uint32_t> answers;
    std::vector<std::string> calls;
    uint32_t result;
  } rows[] = {
      {"every control",
       kAllSetters,
       {},
       {"SetChipUSBTraffic 30", "SetChipSpeed 2", "SetChipGain 5", "SetChipOffset 130", "SetChipExposeTime 1000"},
       0},
      {"exposure setter's answer", kAllSetters, {{"SetChipExposeTime", 4}},
       {"SetChipUSBTraffic 30", "SetChipSpeed 2", "SetChipGain 5", "SetChipOffset 130", "SetChipExposeTime 1000"},
       4},
      {"a failing speed ends the call", kAllSetters, {{"SetChipSpeed", 3}}, {"SetChipUSBTraffic 30", "SetChipSpeed 2"},
       3},
      // Without an exposure control the availability answer is the result.
      {"no exposure control", {CONTROL_GAIN}, {}, {"SetChipGain 5"}, 1},
  };
  for (const auto &row : rows) {
    Scripted cam;
    ScriptValues(cam);
    cam.has = row.has;
    cam.answers = row.answers;
    // With the gain control alone, four of the five steps are skipped. The last of them is the
    // exposure, and its refusal, the 1 of IsChipHasFunction, becomes the result, so a non-zero
    // answer here need not mean that a setter failed.
    EXPECT_EQ(cam.ReSetParams2cam(h), row.result) << row.what;
    EXPECT_EQ(cam.calls, row.calls) << row.what;
  }
}

// Pairs other than 1 x 1 and 2 x 2 fall back to 1 x 1 if the camera has it. The answer is then 0,
// so a caller has to read camxbin and camybin to learn what was set. A request for 2 x 2 on a
// camera without that mode is refused and does not fall back.
TEST(KavbaseSetup, SetChipBinModeSetsOneByOneOrTwoByTwoAndFallsBack) {
  const struct {
    uint32_t wbin, hbin;
    std::set<CONTROL_ID> has;
    // One bin number serves both axes, since the method sets them alike. A 4 marks the rows in
    // which neither changed.
    uint32_t result, bin;
    const char *line;
  } rows[] = {
      {1, 1, {CAM_BIN1X1MODE}, 0, 1, nullptr},
      {2, 2, {CAM_BIN2X2MODE}, 0, 2, nullptr},
      {2, 2, {CAM_BIN1X1MODE}, 1, 4, "KAVRIN|KAVBASE|SetChipBinMode|IsChipHasFunction(CAM_BIN2X2MODE) ?"},
      {1, 1, {}, 1, 4, "KAVRIN|KAVBASE|SetChipBinMode|IsChipHasFunction(CAM_BIN1X1MODE) ?"},
      {3, 3, {CAM_BIN1X1MODE}, 0, 1, nullptr},
      {1, 2, {CAM_BIN1X1MODE}, 0, 1, nullptr},
      // Read as one key wbin * 10 + hbin, both would make 22 and select 2 x 2.
      {1, 12, {CAM_BIN1X1MODE, CAM_BIN2X2MODE}, 0, 1, nullptr},
      {0, 22, {CAM_BIN1X1MODE, CAM_BIN2X2MODE}, 0, 1, nullptr},
      {3, 3, {}, 1, 4, "KAVRIN|KAVBASE|SetChipBinMode|the settings not support,using the defaut binmode 33"},
  };
  for (const auto &row : rows) {
    Scripted cam;
    // No row asks for 4 and no fallback selects it, so a refused call that changed a member would
    // show.
    cam.camxbin = cam.camybin = 4;
    cam.has = row.has;
    StderrCapture log;
    EXPECT_EQ(cam.SetChipBinMode(h, row.wbin, row.hbin), row.result) << row.wbin << row.hbin;
    EXPECT_EQ(cam.camxbin, row.bin) << row.wbin << row.hbin;
    EXPECT_EQ(cam.camybin, row.bin) << row.wbin << row.hbin;
    if (row.line) {
      EXPECT_TRUE(log.contains(row.line)) << row.line;
    }
  }
}

// ---------------------------------------------------------------------------
// Remaining-exposure counter and alarms, on the test clock
// ---------------------------------------------------------------------------

TEST(KavbaseCounter, ExposureRemainingCountsDownAndStopsNearTheEnd) {
  // The percentage is the part of the exposure that is left, cut to an integer: after 2500 of
  // 10000 ms, 7500 / 10000 gives 75. After 9799 ms, 201 ms are left and give 2; with 200 ms or
  // less left the count ends and the answer is 0.
  const struct {
    double exposure_ms;
    uint64_t after_ms;
    uint32_t percent;
    bool still_counting;
  } rows[] = {
      {2999, 0, 0, false},  // too short to be counted
      {10000, 0, 100, true},
      {10000, 2500, 75, true},
      {10000, 9799, 2, true},
      {10000, 9800, 0, false},  // 200 ms left: stops
      {10000, 9850, 0, false},
  };
  for (const auto &row : rows) {
    // In place before the count starts, since the start time and the later query must come from
    // the same clock.
    kavtest::UseClock<kavtest::ManualClock> clock;
    Bare cam;
    // The table is in milliseconds and the operation takes microseconds.
    cam.SetRemainingExposeTime(h, row.exposure_ms * 1000);
    cam.StartRemainingTimesCount(h);
    clock->advance_ms(row.after_ms);
    EXPECT_EQ(cam.ExposureRemaining(h), row.percent) << row.exposure_ms << " " << row.after_ms;
    // The query itself ends the count: ExposureRemaining clears IsStartExposure when the end is
    // near. In the first row the flag is 0 from the start, since 2999 ms is too short to be
    // counted.
    EXPECT_EQ(cam.IsStartExposure, row.still_counting ? 1 : 0) << row.exposure_ms << " " << row.after_ms;
  }
}

// Catches a count that jumps when the 32-bit millisecond timer changes sign or
// wraps during the exposure.
TEST(KavbaseCounter, ExposureRemainingSurvivesTheTimerWrap) {
  // At 2^31 the timer value turns negative if it is read as a signed number, and at 2^32 it starts
  // again at 0.
  const uint64_t boundaries[] = {1ull << 31, 1ull << 32};
  for (uint64_t boundary : boundaries) {
    kavtest::UseClock<kavtest::ManualClock> clock;
    const uint32_t now = KAVCAM::QGetTimerMS();
    // Moves the timer to 1000 ms before the boundary, whatever it shows now. The remainder by 2^32
    // also covers a timer already past that point, since the unsigned subtraction wraps. The later
    // step of 2500 ms then crosses the boundary: for 2^32 the timer goes from 4294966296 to 1500,
    // and the elapsed time must still come out as 2500.
    clock->advance_ms((boundary - now - 1000) % (1ull << 32));
    Bare cam;
    cam.SetRemainingExposeTime(h, 10000 * 1000.0);
    cam.StartRemainingTimesCount(h);
    clock->advance_ms(2500);
    EXPECT_EQ(cam.ExposureRemaining(h), 75u) << boundary;
  }
}

// The exposure ends at t + 10 and the alarm is due at t + 15. The first abort comes at t + 3,
// before the end, and leaves the alarm armed. The second comes at t + 12, after the end and before
// the alarm is due, and switches it off.
TEST(KavbaseAlarm, ExposureAlarmIsDueFiveSecondsAfterTheExposureEnds) {
  kavtest::UseClock<kavtest::ManualClock> clock(1'000'000'000ull, 1'700'000'000);
  const time_t t = 1'700'000'000;
  Scripted cam;
  // Without this capability SetNextExpAlarm arms nothing, as the row of the bare camera shows.
  cam.has = {CAM_SPEAKER_LED_ALARM};
  cam.SetNextExpAlarm(10);
  EXPECT_EQ(cam.expalarmtime, t + 15);
  EXPECT_EQ(cam.expalarmon, 1);
  clock->advance_ms(3000);
  cam.AbortNextExpAlarm();
  EXPECT_EQ(cam.expalarmon, 1) << "an abort before the exposure's end leaves the alarm armed";
  clock->advance_ms(9000);
  cam.AbortNextExpAlarm();
  EXPECT_EQ(cam.expalarmon, 0);
}

// The wheel alarm is due 3 seconds after it is set. It is switched off by the slot it waits for:
// '3' leaves it armed, and '2', the expected slot, ends it. Slots are passed as characters, not as
// numbers.
TEST(KavbaseAlarm, FilterWheelAlarmWaitsForTheExpectedSlot) {
  kavtest::UseClock<kavtest::ManualClock> clock(1'000'000'000ull, 1'700'000'000);
  Scripted cam;
  cam.has = {CAM_SPEAKER_LED_ALARM};
  cam.SetNextCfwAlarm('2');
  EXPECT_EQ(cam.targetCFWSlot, '2');
  EXPECT_EQ(cam.cfwalarmon, 1);
  EXPECT_EQ(cam.cfwalarmtime, 1'700'000'003);
  cam.AbortNextCfwAlarm('3');
  EXPECT_EQ(cam.cfwalarmon, 1);
  cam.AbortNextCfwAlarm('2');
  EXPECT_EQ(cam.cfwalarmon, 0);
}

// Catches a class with fixed controls that answers from another list, lets a control it
// lacks pass as present, writes through a missing output, or takes an empty list (a camera
// that offers nothing) for a class that never handed its controls over.
TEST(KavbaseInterface, FixedControlsAnswerFromTheirListAndTable) {
  // The list and the table are separate: the list decides IsChipHasFunction, the table the range.
  // CONTROL_EXPOSURE is in the table alone and CAM_BIN1X1MODE in the list alone, so an answer
  // taken from the wrong one shows.
  static constexpr kavcontrols::ControlSet kList{CONTROL_GAIN, CAM_BIN1X1MODE};
  // Static, because the spans in the rows refer to this array and do not copy it. An entry holds
  // the control, then minimum, maximum and step.
  static constexpr kavcontrols::Range kTable[] = {{CONTROL_GAIN, 0, 63, 1}, {CONTROL_EXPOSURE, 1000, 2e9, 1000}};
  struct Fixed : KAVBASE {
    // Hands the controls over during construction, so the first question already gets a fixed
    // answer. From then on KAVBASE answers both questions itself, without an override in the
    // class.
    Fixed(kavcontrols::ControlSet list, std::span<const kavcontrols::Range> table) { SetFixedControls(list, table); }
  };
  struct Case {
    const char *name;
    kavcontrols::ControlSet list;
    std::span<const kavcontrols::Range> table;
    CONTROL_ID id;
    // False passes null for the maximum alone, while minimum and step are still offered.
    bool outputs;
    // The expected answers to the two questions, where 0 means that the control or its range is
    // there.
    uint32_t has, range;
    double min, max, step;  // written by the range answer; else the untouched -1
  };
  const Case cases[] = {
      {"listed with a range", kList, kTable, CONTROL_GAIN, true, 0, 0, 0, 63, 1},
      {"listed, no range", kList, kTable, CAM_BIN1X1MODE, true, 0, KAVRIN_ERROR, -1, -1, -1},
      {"a range, not listed", kList, kTable, CONTROL_EXPOSURE, true, KAVRIN_ERROR, 0, 1000, 2e9, 1000},
      {"neither", kList, kTable, CONTROL_OFFSET, true, KAVRIN_ERROR, KAVRIN_ERROR, -1, -1, -1},
      {"an output missing", kList, kTable, CONTROL_GAIN, false, 0, KAVRIN_ERROR, -1, -1, -1},
      {"empty list and table", {}, {}, CONTROL_GAIN, true, KAVRIN_ERROR, KAVRIN_ERROR, -1, -1, -1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Fixed cam(c.list, c.table);
    PutLastErrorInfo(kUntouched);
    // The table does not contain -1, so an output that keeps it was not written.
    double min = -1, max = -1, step = -1;
    EXPECT_EQ(cam.IsChipHasFunction(c.id), c.has);
    // With one output absent the call must be refused before it writes the others, so min and step
    // then keep their -1.
    EXPECT_EQ(cam.GetControlMinMaxStepValue(c.id, &min, c.outputs ? &max : nullptr, &step), c.range);
    EXPECT_EQ(min, c.min);
    EXPECT_EQ(max, c.max);
    EXPECT_EQ(step, c.step);
    // A fixed answer is no missing operation.
    EXPECT_STREQ(GetLastErrorInfo(), kUntouched);
  }
}

}  // namespace
