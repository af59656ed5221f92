// The API's calls as tables, with what each answers and logs in each state of its camera, for
// the guard tests of the cooling, accessory and status calls and of the low-level, burst, GPS,
// storage and gain-curve calls (and their thread variants): the spies they reach are
// support/spy_cameras.h's SpyCamera and LowLevelSpy.
#pragma once

#include <functional>
#include <vector>

#include "kavrin.h"
#include "support/spy_cameras.h"

namespace kavtest {

// ---- Cooling, accessory and status calls ----
// When a call writes its start line "|KAVRIN|kavaccessory.cpp|<name> start".
enum class StartLine { kAlways, kNever, kThrottled };

// Describes one API call and what a test should see for it. The rows below use positional
// initialization, so the order of these fields is part of the table; the last two may be left out
// and take their defaults.
struct AccessoryCall {
  // Also the name in the call's start line, so it must be spelled exactly like the API function.
  const char *name;
  // Takes just the handle, so a test can run the whole table in a loop against one slot state.
  // Results of different types all arrive as double, which holds a 32-bit integer exactly.
  std::function<double(void *)> call;  // the call with fixed arguments, its answer as a double
  // Operation name and arguments separated by spaces, for example "I2C_Write 1 2 3 4". With
  // nullptr there is no record to compare, only the answer.
  const char *op;                      // what the spy records; nullptr: not a spy operation
  // A test has to treat kThrottled apart from the other two, since such a call may or may not
  // write its line on a given run.
  StartLine start;
  double unknown;      // answer for a handle that maps to no slot
  // False in the three rows that answer 0 here: a 0 comes without an error text, while
  // KAVRIN_ERROR comes with one.
  bool unknown_error;  // ... which stores "handle to index error"
  // One value covers the three refused states, so a call that answered differently for a lost and
  // a closed camera would not fit this table; LowLevelCall keeps them apart.
  double refused;      // answer for a lost, gone or closed camera
  // Usually the spy's own answer passed through. Rows without a spy operation give what the API
  // call itself produces.
  double open;         // answer from an open spy camera
  // Full text of the line, with the row's own arguments formatted in, so changing an argument in
  // call means changing it here and in op too.
  const char *line = nullptr;  // a line the call writes once its handle is known, refused or not
  bool line_unknown = false;   // ... also for an unknown handle
};

// Returns a reference to one table that lives until the program ends, so callers can keep pointers
// to rows. The first call builds it, and concurrent first calls wait for that to finish.
inline const std::vector<AccessoryCall> &AccessoryCalls() {
  // E, A, S and N only shorten the rows. Read a row's tail as start line, unknown answer, error
  // stored, refused answer, open answer: "S, E, true, E, A" is the common case.
  constexpr double E = KAVRIN_ERROR;
  constexpr double A = SpyCamera::kAnswer;
  constexpr auto S = StartLine::kAlways;
  constexpr auto N = StartLine::kNever;
  // Static storage lets the lambdas use these arrays without capturing them. They are shared by
  // the threads that run the table, so a call that wrote to them would disturb the others.
  static char order[] = "3";
  static char text[] = "hello";
  static char l1[] = "a", l2[] = "b", l3[] = "c", l4[] = "d";
  static const std::vector<AccessoryCall> rows = {
      {"ControlKAVRINTemp", [](void *h) { return double(ControlKAVRINTemp(h, -12.5)); }, "AutoTempControl -12.5", S,
       E, true, E, A},
      {"TestKAVRINPIDParas", [](void *h) { return double(TestKAVRINPIDParas(h, 1, 2, 3)); }, nullptr, S, 0, false, 0,
       0},
      {"ControlKAVRINGuide", [](void *h) { return double(ControlKAVRINGuide(h, 2, 500)); }, "Send2GuiderPort 2 500",
       S, E, true, E, A, "KAVRIN|KAVRIN|ControlKAVRINGuide|direction,duration 2 500", true},
      {"SendOrder2KAVRINCFW", [](void *h) { return double(SendOrder2KAVRINCFW(h, order, 1)); }, "SendOrder2CFW 3 1",
       S, E, true, E, A, "KAVRIN|KAVRIN|SendOrder2KAVRINCFW|order [3] length 1"},
      {"GetKAVRINCFWStatus",
       [](void *h) {
         // The local copy gives each run a fresh "7". The expected line shows this value even for
         // a refused camera, so it reflects what the caller passed in.
         char status[4] = "7";
         return double(GetKAVRINCFWStatus(h, status));
       },
       "GetCFWStatus", S, E, true, E, A, "KAVRIN|KAVRIN|GetKAVRINCFWStatus|status[7]"},
      {"IsKAVRINCFWPlugged", [](void *h) { return double(IsKAVRINCFWPlugged(h)); }, "IsCFWPlugged", S, E, true, E,
       A},
      {"GetKAVRINTrigerInterfaceNumber",
       [](void *h) {
         // A fresh variable per run, so threads running the same row do not share an output.
         uint32_t n = 0;
         return double(GetKAVRINTrigerInterfaceNumber(h, &n));
       },
       "GetTrigerInterfaceNumber", N, E, true, E, A},
      {"GetKAVRINTrigerInterfaceName",
       [](void *h) {
         // The zeros guarantee a terminator as long as the camera's text is shorter than the
         // buffer.
         char name[KAVRIN_TRIGER_NAME_MAX] = {};
         return double(GetKAVRINTrigerInterfaceName(h, 1, name));
       },
       "GetTrigerInterfaceName 1", N, E, true, E, A},
      {"SetKAVRINTrigerInterface", [](void *h) { return double(SetKAVRINTrigerInterface(h, 2)); },
       "SetTrigerInterface 2", N, E, true, E, A},
      {"GetKAVRINTrigerModeNumber",
       [](void *h) {
         uint32_t n = 0;
         return double(GetKAVRINTrigerModeNumber(h, &n));
       },
       "GetTrigerModeNumber", N, E, true, E, A},
      {"GetKAVRINTrigerModeName",
       [](void *h) {
         // Index 3 differs from the 1 used for the interface name, so a mix-up of the two calls
         // shows in the arguments as well as in the name.
         char name[KAVRIN_TRIGER_NAME_MAX] = {};
         return double(GetKAVRINTrigerModeName(h, 3, name));
       },
       "GetTrigerModeName 3", N, E, true, E, A},
      {"SetKAVRINTrigerMode", [](void *h) { return double(SetKAVRINTrigerMode(h, 4)); }, "SetTrigerMode 4", N, E,
       true, E, A},
      {"SetKAVRINTrigerFunction", [](void *h) { return double(SetKAVRINTrigerFunction(h, true)); },
       "SetTrigerFunction 1", N, E, true, E, A},
      {"SetKAVRINTrigerInOnly", [](void *h) { return double(SetKAVRINTrigerInOnly(h, true)); }, "SetTrigerInOnly 1",
       N, E, true, E, A},
      {"SetKAVRINTrigerOutOnly", [](void *h) { return double(SetKAVRINTrigerOutOnly(h, false)); },
       "SetTrigerOutOnly 0", N, E, true, E, A},
      {"EnableKAVRINTrigerOut", [](void *h) { return double(EnableKAVRINTrigerOut(h)); }, "EnableTrigerOut", N, E,
       true, E, A},
      {"EnableKAVRINTrigerOutA", [](void *h) { return double(EnableKAVRINTrigerOutA(h)); }, "EnableTrigerOutA", N,
       E, true, E, A},
      {"SendSoftTriger2KAVRINCam", [](void *h) { return double(SendSoftTriger2KAVRINCam(h)); },
       "SendSoftTriger2Cam", N, E, true, E, A},
      {"SetKAVRINTrigerFilterOnOff", [](void *h) { return double(SetKAVRINTrigerFilterOnOff(h, true)); },
       "SetTrigerFilterOnOff 1", N, E, true, E, A},
      {"SetKAVRINTrigerFilterTime", [](void *h) { return double(SetKAVRINTrigerFilterTime(h, 77)); },
       "SetTrigerFilterTime 77", N, E, true, E, A},
      {"SetKAVRINTwoChannelCombineParameter",
       [](void *h) { return double(SetKAVRINTwoChannelCombineParameter(h, 1, 2, 3, 4, 5)); },
       "SetTwoChannelCombineParameter 1 2 3 4 5", S, E, true, E, A,
       "KAVRIN|KAVRIN|SetKAVRINTwoChannelCombineParameter|x ah bh al bl 1.000000 2.000000 3.000000 4.000000 "
       "5.000000"},
      {"SetKAVRINFocusSetting", [](void *h) { return double(SetKAVRINFocusSetting(h, 10, 20)); },
       "SetFocusSetting 10 20", S, E, true, E, A},
      {"SetKAVRINInterCamSerialParam", [](void *h) { return double(SetKAVRINInterCamSerialParam(h, 3)); },
       "SetInterCamSerialParam 3", S, E, true, E, A},
      {"KAVRINInterCamSerialTX", [](void *h) { return double(KAVRINInterCamSerialTX(h, text, 5)); },
       "InterCamSerialTX hello 5", S, E, true, E, A},
      {"KAVRINInterCamSerialRX",
       [](void *h) {
         // Sized by the API's limit for a received message, the most that may be written here.
         char buf[KAVRIN_SERIAL_RX_MAX] = {};
         return double(KAVRINInterCamSerialRX(h, buf));
       },
       "InterCamSerialRX", S, E, true, E, A},
      {"KAVRINInterCamOledOnOff", [](void *h) { return double(KAVRINInterCamOledOnOff(h, 1)); },
       "InterCamOledOnOff 1", S, E, true, E, A},
      {"SetKAVRINInterCamOledBrightness", [](void *h) { return double(SetKAVRINInterCamOledBrightness(h, 200)); },
       "SetInterCamOledBrightness 200", S, E, true, E, A},
      {"SendFourLine2KAVRINInterCamOled",
       [](void *h) { return double(SendFourLine2KAVRINInterCamOled(h, l1, l2, l3, l4)); },
       "SendFourLine2InterCamOled a b c d", S, E, true, E, A},
      {"SendTwoLine2KAVRINInterCamOled", [](void *h) { return double(SendTwoLine2KAVRINInterCamOled(h, l1, l2)); },
       "SendTwoLine2InterCamOled a b", S, E, true, E, A},
      {"SendOneLine2KAVRINInterCamOled", [](void *h) { return double(SendOneLine2KAVRINInterCamOled(h, l1)); },
       "SendOneLine2InterCamOled a", S, E, true, E, A},
      {"GetKAVRINCameraStatus",
       [](void *h) {
         // Only the answer and the record are compared; the block is just a valid place to write
         // to.
         uint8_t status[64] = {};
         return double(GetKAVRINCameraStatus(h, status));
       },
       "GetCameraStatus", S, E, true, E, A},
      {"GetKAVRINShutterStatus", [](void *h) { return double(GetKAVRINShutterStatus(h)); }, "GetShutterStatus", S, E,
       true, E, A},
      {"ControlKAVRINShutter", [](void *h) { return double(ControlKAVRINShutter(h, 1)); }, "ControlShutter 1", S, E,
       true, E, A},
      {"GetKAVRINHumidity",
       [](void *h) {
         // Humidity and pressure return their reading through a pointer; the function result
         // checked here is the status.
         double v = 0;
         return double(GetKAVRINHumidity(h, &v));
       },
       "GetChipHumidity", S, E, true, E, A},
      {"GetKAVRINPressure",
       [](void *h) {
         double v = 0;
         return double(GetKAVRINPressure(h, &v));
       },
       "GetChipPressure", S, E, true, E, A},
      // The spy's connection type reaches no device: the two-wire requests fail.
      {"KAVRINI2CTwoWrite", [](void *h) { return double(KAVRINI2CTwoWrite(h, 0x3000, 0x12)); }, nullptr, S, E, true,
       E, E},
      {"KAVRINI2CTwoRead", [](void *h) { return double(KAVRINI2CTwoRead(h, 0x3000)); }, nullptr, S, 0, false, 0,
       0xFFFF},
      {"KAVRINI2C_Write",
       [](void *h) {
         // Four bytes to match the length argument 4; lower one and the other must follow.
         uint8_t data[4] = {};
         return double(KAVRINI2C_Write(h, 1, 2, 3, data, 4));
       },
       "I2C_Write 1 2 3 4", S, E, true, E, A},
      {"KAVRINI2C_Read",
       [](void *h) {
         uint8_t data[4] = {};
         // The result is the read value itself, so the open answer is the spy's cut to 16 bits. A
         // refused camera gives 0, whereas an unknown handle gives KAVRIN_ERROR.
         return double(KAVRINI2C_Read(h, 1, 2, 3, data, 4));
       },
       "I2C_Read 1 2 3 4", S, E, true, 0, SpyCamera::kAnswer & 0xFFFF},
      {"GetKAVRINReadingProgress", [](void *h) { return GetKAVRINReadingProgress(h); }, "GetReadingProgress",
       StartLine::kThrottled, 0, false, 0, SpyCamera::kProgress},
  };
  return rows;
}

// ---- Low-level, burst, GPS, storage and gain-curve calls ----
// What a call answers in each state of its camera; kNoResult for a call without result.
constexpr double kNoResult = -1.0;

// Needed because in the rows below an answer alone does not tell whether the guard let the call
// through: calls without a result give kNoResult both ways.
struct Reach {
  double answer;
  // When true, the spy should hold the row's ops text; when false, its record should be unchanged.
  bool called;  // the camera's operation ran
};

// Like AccessoryCall, but with separate expectations for a lost and a closed camera, because these
// groups guard differently: GPS calls run in both states, RedirectCommand only in the first, and
// burst calls in neither.
struct LowLevelCall {
  const char *name;
  // Differs per group, whereas the accessory rows share one source file.
  const char *file;                    // source file in its trace and error lines
  std::function<double(void *)> call;  // the call with fixed arguments, its answer as a double
  // A call can reach more than one operation; their records are then joined by "; ", as in
  // "BurstModeStart 5; BurstModeEnd 9".
  const char *ops;                     // what the spy records when it is called; nullptr: nothing visible
  double unknown;                      // answer for a handle that maps to no slot
  // Not tied to the answer: the GPS calls without a result still store the error, while
  // RedirectCommand answers KAVRIN_ERROR without storing it.
  bool unknown_error;                  // ... which stores "handle to index error"
  // The slot still says open here, so a call that tests only the open state gets through.
  Reach lost;                          // lost camera, still marked open
  Reach closed;                        // found, not open
  // A plain value suffices, since ops already says whether an operation should be recorded in this
  // state.
  double open;                         // open camera with every capability
  // Set only for KAVRINLibusbBulkTransfer; in the other rows a refusal is visible in the answer
  // alone.
  bool refused_error = false;          // a lost or closed camera stores "handle to index error" too
};

// Rows are grouped by source file, and within a group mostly share one refusal pattern. As above,
// the table is built once, on first use, and shared.
inline const std::vector<LowLevelCall> &LowLevelCalls() {
  constexpr double E = KAVRIN_ERROR;
  constexpr double A = LowLevelSpy::kAnswer;
  // Expected from the fine-tone call and the two gain conversions, in place of the full answer A.
  constexpr double N = LowLevelSpy::kNarrowed;
  constexpr double V = kNoResult;
  // Shorthand for the lost and closed columns: No or Yes tells whether the operation runs, the
  // suffix what is answered, 0, E, A or V for no result. kNo0 thus means refused with answer 0.
  constexpr Reach kNo0{0, false}, kNoE{E, false}, kNoV{V, false}, kYesA{A, true}, kYesV{V, true};
  // Serves as source for writes and as destination for the transfer rows that read. The lengths
  // passed with it are 8 at most, which is its size.
  static uint8_t bytes[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  // KAVRINWriteEMMC sends it with length 4, the four letters without the terminating NUL.
  static char text[] = "data";
  static const std::vector<LowLevelCall> rows = {
      // ---- low-level access
      {"SetKAVRINFineTone", "kavlowlevel.cpp", [](void *h) { return double(SetKAVRINFineTone(h, 1, 2, 3, 4)); },
       "SetFineTone 1 2 3 4", E, true, kNo0, kNo0, N},
      // The spy's transport reaches no device: the request itself fails (65535 narrowed).
      {"KAVRINVendRequestWrite", "kavlowlevel.cpp",
       [](void *h) { return double(KAVRINVendRequestWrite(h, 0xB9, 1, 2, 2, bytes)); }, nullptr, E, true, kNo0, kNo0,
       0xFFFF},
      {"KAVRINVendRequestRead", "kavlowlevel.cpp",
       [](void *h) { return double(KAVRINVendRequestRead(h, 0xD2, 1, 2, 4, bytes)); }, nullptr, E, true, kNo0, kNo0,
       0xFFFF},
      {"SetKAVRINWriteFPGA", "kavlowlevel.cpp", [](void *h) { return double(SetKAVRINWriteFPGA(h, 1, 2, 3)); },
       "SetWriteFPGA 1 2 3", E, true, kNoE, kNoE, A},
      {"SetKAVRINWriteCMOS", "kavlowlevel.cpp",
       [](void *h) { return double(SetKAVRINWriteCMOS(h, 1, 0x3000, 0x12)); }, "SetWriteCMOS 1 12288 18", E, true,
       kNoE, kNoE, A},
      {"SetKAVRINAdvancedCommand", "kavlowlevel.cpp",
       [](void *h) {
         // Passed by address, so it is set anew on each run; the 4 is what appears at the end of
         // "SetAdvancedCommand 7 4".
         uint32_t length = 4;
         uint8_t out[8] = {};
         return double(SetKAVRINAdvancedCommand(h, 7, bytes, &length, out));
       },
       "SetAdvancedCommand 7 4", E, true, kNoE, kNoE, A},
      // Looks only at the connection state: a lost camera still marked open is called.
      {"RedirectCommand", "kavlowlevel.cpp",
       [](void *h) {
         // Large enough for the longest reply the API may write.
         char reply[KAVRIN_REDIRECT_REPLY_MAX] = {};
         return double(RedirectCommand(h, "PUMP ON", reply));
       },
       "RedirectCommand PUMP ON", E, false, {A, true}, kNoE, A},
      // The spy is no USB camera: nothing is transferred.
      {"KAVRINReadUSB_SYNC", "kavlowlevel.cpp",
       [](void *h) { return double(KAVRINReadUSB_SYNC(h, 0x81, 8, bytes, 100)); }, nullptr, E, true, kNo0, kNo0, 0},
      {"KAVRINLibusbBulkTransfer", "kavlowlevel.cpp",
       [](void *h) {
         // The transferred count comes back here and is not checked; a refused, unknown or non-USB
         // camera shows as KAVRIN_ERROR in the result.
         int32_t moved = 0;
         return double(KAVRINLibusbBulkTransfer(h, 0x81, bytes, 8, &moved, 100));
       },
       nullptr, E, true, kNoE, kNoE, E, true},
      // ---- burst, frame detection, image features
      {"SetKAVRINBurstModeStartEnd", "kavburst.cpp",
       [](void *h) { return double(SetKAVRINBurstModeStartEnd(h, 5, 9)); }, "BurstModeStart 5; BurstModeEnd 9", E,
       true, kNoE, kNoE, A},
      {"EnableKAVRINBurstCountFun", "kavburst.cpp", [](void *h) { return double(EnableKAVRINBurstCountFun(h, true)); },
       "EnableBurstCountFun 1", E, true, kNoE, kNoE, A},
      {"EnableKAVRINBurstMode", "kavburst.cpp", [](void *h) { return double(EnableKAVRINBurstMode(h, true)); },
       "EnableBurstMode 1", E, true, kNoE, kNoE, A},
      {"ResetKAVRINFrameCounter", "kavburst.cpp", [](void *h) { return double(ResetKAVRINFrameCounter(h)); },
       "ResetFrameCounter", E, true, kNoE, kNoE, A},
      {"SetKAVRINBurstIDLE", "kavburst.cpp", [](void *h) { return double(SetKAVRINBurstIDLE(h)); }, "SetBurstIDLE", E,
       true, kNoE, kNoE, A},
      {"ReleaseKAVRINBurstIDLE", "kavburst.cpp", [](void *h) { return double(ReleaseKAVRINBurstIDLE(h)); },
       "ReleaseBurstIDLE", E, true, kNoE, kNoE, A},
      {"RereadKAVRINBurstFrame", "kavburst.cpp", [](void *h) { return double(RereadKAVRINBurstFrame(h)); },
       "RereadBurstFrame", E, true, kNo0, kNo0, 0},
      {"SetKAVRINBurstModePatchNumber", "kavburst.cpp",
       [](void *h) { return double(SetKAVRINBurstModePatchNumber(h, 3)); }, "SetBurstModePatchNumber 3", E, true,
       kNoE, kNoE, A},
      {"SetKAVRINEnableLiveModeAntiRBI", "kavburst.cpp",
       [](void *h) { return double(SetKAVRINEnableLiveModeAntiRBI(h, 1)); }, "SetEnableLiveModeAntiRBI 1", E, true,
       kNoE, kNoE, A},
      {"EnableKAVRINImageOSD", "kavburst.cpp", [](void *h) { return double(EnableKAVRINImageOSD(h, 1)); },
       "EnableImageOSD 1", E, true, kNoE, kNoE, A},
      {"GetKAVRINPreciseExposureInfo", "kavburst.cpp",
       [](void *h) {
         uint32_t v[6] = {};
         uint8_t g = 0;
         return double(GetKAVRINPreciseExposureInfo(h, &v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &g));
       },
       "GetPreciseExposureInfo", E, true, kNoE, kNoE, A},
      {"GetKAVRINRollingShutterEndOffset", "kavburst.cpp",
       [](void *h) {
         // The row number 12 goes in and is recorded; the offset comes back through the pointer
         // and is left out of ops.
         double offset = 0;
         return double(GetKAVRINRollingShutterEndOffset(h, 12, &offset));
       },
       "GetRollingShutterEndOffset 12", E, true, kNoE, kNoE, A},
      {"SetKAVRINFrameDetectPos", "kavburst.cpp", [](void *h) { return double(SetKAVRINFrameDetectPos(h, 100)); },
       "SetFrameDetectPos 100", E, true, kNoE, kNoE, A},
      {"SetKAVRINFrameDetectCode", "kavburst.cpp", [](void *h) { return double(SetKAVRINFrameDetectCode(h, 0x5A)); },
       "SetFrameDetectCode 90", E, true, kNoE, kNoE, A},
      {"SetKAVRINFrameDetectOnOff", "kavburst.cpp",
       [](void *h) { return double(SetKAVRINFrameDetectOnOff(h, true)); }, "SetFrameDetectOnOff 1", E, true, kNoE,
       kNoE, A},
      // The spy has no colour mosaic: the demosaic refuses (65535 narrowed).
      {"SetKAVRINDebayerOnOff", "kavburst.cpp", [](void *h) { return double(SetKAVRINDebayerOnOff(h, true)); },
       nullptr, E, true, kNo0, kNo0, 0xFFFF},
      // ---- GPS: every found camera is called, open or not
      {"SetKAVRINGPSVCOXFreq", "kavgps.cpp", [](void *h) { return double(SetKAVRINGPSVCOXFreq(h, 1000)); },
       "SetGPSVCOXFreq 1000", E, true, kYesA, kYesA, A},
      {"SetKAVRINGPSLedCalMode", "kavgps.cpp", [](void *h) { return double(SetKAVRINGPSLedCalMode(h, 2)); },
       "SetGPSLedCalMode 2", E, true, kYesA, kYesA, A},
      {"SetKAVRINGPSLedCal", "kavgps.cpp",
       [](void *h) {
         SetKAVRINGPSLedCal(h, 300, 4);
         // The call returns nothing, so the lambda supplies kNoResult. An unsigned result
         // converted to double is never negative, so -1 cannot be taken for a real one.
         return V;
       },
       "SetGPSLedCal 300 4", V, true, kYesV, kYesV, V},
      {"SetKAVRINGPSPOSA", "kavgps.cpp",
       [](void *h) {
         // Position A is sent with first argument 1 and position B with 0, and the other numbers
         // differ too, so crossed wiring between the two calls shows in the record.
         SetKAVRINGPSPOSA(h, 1, 400, 5);
         return V;
       },
       "SetGPSPOSA 1 400 5", V, true, kYesV, kYesV, V},
      {"SetKAVRINGPSPOSB", "kavgps.cpp",
       [](void *h) {
         SetKAVRINGPSPOSB(h, 0, 500, 6);
         return V;
       },
       "SetGPSPOSB 0 500 6", V, true, kYesV, kYesV, V},
      {"SetKAVRINGPSMasterSlave", "kavgps.cpp", [](void *h) { return double(SetKAVRINGPSMasterSlave(h, 1)); },
       "SetGPSMasterSlave 1", E, true, kYesA, kYesA, A},
      {"SetKAVRINGPSSlaveModeParameter", "kavgps.cpp",
       [](void *h) { return double(SetKAVRINGPSSlaveModeParameter(h, 1, 2, 3, 4, 5)); },
       "SetGPSSlaveModeParameter 1 2 3 4 5", E, true, kYesA, kYesA, A},
      // ---- sensor phase, configuration flash, debug block: no result, no last error
      {"KAVRINSensorPhaseReTrain", "kavstorage.cpp",
       [](void *h) {
         // With no result and no stored error, the spy's record is the only evidence: present for
         // an open camera, absent in the other states.
         KAVRINSensorPhaseReTrain(h);
         return V;
       },
       "SensorPhaseReTrain", V, false, kNoV, kNoV, V},
      {"KAVRINReadInitConfigFlash", "kavstorage.cpp",
       [](void *h) {
         // A whole page, the amount the API may write. It is local, so nothing read by one run
         // reaches the next.
         char page[KAVRIN_FLASH_PAGE_LEN] = {};
         KAVRINReadInitConfigFlash(h, page);
         return V;
       },
       "ReadInitConfigFlash", V, false, kNoV, kNoV, V},
      {"KAVRINEraseInitConfigFlash", "kavstorage.cpp",
       [](void *h) {
         // Acts only on the spy here; the refused states matter because the operation would erase
         // configuration.
         KAVRINEraseInitConfigFlash(h);
         return V;
       },
       "EraseInitConfigFlash", V, false, kNoV, kNoV, V},
      {"KAVRINResetFlashULVOError", "kavstorage.cpp",
       [](void *h) {
         KAVRINResetFlashULVOError(h);
         return V;
       },
       "ResetFlashULVOError", V, false, kNoV, kNoV, V},
      {"KAVRINTestFlashULVOError", "kavstorage.cpp",
       [](void *h) {
         KAVRINTestFlashULVOError(h);
         return V;
       },
       "TestFlashULVOError", V, false, kNoV, kNoV, V},
      {"KAVRINSetFlashInitPWM", "kavstorage.cpp",
       [](void *h) {
         // The value is recorded in decimal, and a test sees it only for an open camera.
         KAVRINSetFlashInitPWM(h, 128);
         return V;
       },
       "SetFlashInitPWM 128", V, false, kNoV, kNoV, V},
      {"KAVRINGetDebugDataD3", "kavstorage.cpp",
       [](void *h) {
         // Neither a record nor a result is expected in any state, so this row can only show that
         // the call returns and stores no error.
         uint8_t block[KAVRIN_DEBUG_BLOCK_LEN] = {};
         KAVRINGetDebugDataD3(h, block);
         return V;
       },
       nullptr, V, false, kNoV, kNoV, V},
      // ---- EMMC and FPGA temperature: every found camera is called
      {"KAVRINResetEMMC", "kavstorage.cpp",
       [](void *h) {
         // Unlike the flash calls above, this one reaches a lost or closed camera as well, which
         // only the recorded "ResetEMMC 1" reveals.
         KAVRINResetEMMC(h, true);
         return V;
       },
       "ResetEMMC 1", V, false, kYesV, kYesV, V},
      {"KAVRINReadEMMCState", "kavstorage.cpp", [](void *h) { return double(KAVRINReadEMMCState(h)); },
       "ReadEMMCState", E, true, kYesA, kYesA, A},
      {"KAVRINReadEMMCAddress", "kavstorage.cpp", [](void *h) { return double(KAVRINReadEMMCAddress(h)); },
       "ReadEMMCAddress", E, true, kYesA, kYesA, A},
      {"KAVRINReadEMMCFPGAData", "kavstorage.cpp",
       [](void *h) {
         uint32_t data[4] = {};  // the four diagnostic words
         return double(KAVRINReadEMMCFPGAData(h, data));
       },
       "ReadEMMCFPGAData", E, true, kYesA, kYesA, A},
      {"KAVRINOpenEMMCMode", "kavstorage.cpp", [](void *h) { return double(KAVRINOpenEMMCMode(h, true)); },
       "OpenEMMCMode 1", E, true, kYesA, kYesA, A},
      {"KAVRINReadEMMC", "kavstorage.cpp",
       [](void *h) {
         // Matches the length 16 in the call. The address 0x1000 is recorded in decimal as 4096.
         uint8_t buf[16] = {};
         return double(KAVRINReadEMMC(h, 0x1000, 16, buf));
       },
       "ReadEMMC 4096 16", E, true, kYesA, kYesA, A},
      {"KAVRINWriteEMMC", "kavstorage.cpp",
       [](void *h) { return double(KAVRINWriteEMMC(h, 0x2000, 4, reinterpret_cast<uint8_t *>(text))); },
       "WriteEMMC 8192 4 0x11223344 data", E, true, kYesA, kYesA, A},
      {"GetKAVRINFPGATemp", "kavstorage.cpp",
       [](void *h) {
         // The temperature goes to t; the function result is the status, which for a found camera
         // is the spy's answer, open or not.
         double t = 0;
         return double(GetKAVRINFPGATemp(h, &t));
       },
       "GetFPGATemp", E, true, kYesA, kYesA, A},
      // ---- gain conversions, noise curves, measure value, sensor name
      {"KAVRIN_DbGainToGainValue", "kavgaincurve.cpp",
       [](void *h) {
         // 6.5 is exactly representable, so it is recorded without rounding digits. A refused
         // camera gives 0 here, not KAVRIN_ERROR, unlike the curve calls below.
         double g = 0;
         return double(KAVRIN_DbGainToGainValue(h, 6.5, &g));
       },
       "DbGainToGainValue 6.5", E, true, kNo0, kNo0, N},
      {"KAVRIN_GainValueToDbGain", "kavgaincurve.cpp",
       [](void *h) {
         // The reverse conversion, with the same refusal pattern; the gain goes in as 200 and the
         // decibel value comes back through the pointer.
         double db = 0;
         return double(KAVRIN_GainValueToDbGain(h, 200, &db));
       },
       "GainValueToDbGain 200", E, true, kNo0, kNo0, N},
      {"KAVRIN_curveSystemGain", "kavgaincurve.cpp",
       [](void *h) {
         // The three curve calls take 10, 20 and 30, so a wrapper that forwards to the wrong curve
         // shows both a wrong name and an unexpected argument.
         double v = 0;
         return double(KAVRIN_curveSystemGain(h, 10, &v));
       },
       "GetCurvePointSystemGain 10", E, true, kNoE, kNoE, A},
      {"KAVRIN_curveFullWell", "kavgaincurve.cpp",
       [](void *h) {
         double v = 0;
         return double(KAVRIN_curveFullWell(h, 20, &v));
       },
       "GetCurvePointFullWell 20", E, true, kNoE, kNoE, A},
      {"KAVRIN_curveReadoutNoise", "kavgaincurve.cpp",
       [](void *h) {
         double v = 0;
         return double(KAVRIN_curveReadoutNoise(h, 30, &v));
       },
       "GetCurvePointReadoutNoise 30", E, true, kNoE, kNoE, A},
      {"KAVRIN_SetAutoEXPmessureValue", "kavgaincurve.cpp",
       [](void *h) { return double(KAVRIN_SetAutoEXPmessureValue(h, 5.5)); }, nullptr, E, true, kNoE, kNoE, 0},
      {"KAVRIN_GetAutoEXPmessureValue", "kavgaincurve.cpp",
       [](void *h) {
         // Answers 0 for an open camera without a spy operation, so success and refusal are told
         // apart by the result alone.
         double v = 0;
         return double(KAVRIN_GetAutoEXPmessureValue(h, &v));
       },
       nullptr, E, true, kNoE, kNoE, 0},
      // The slot's IDs are not the named sensor's: no name, whatever the state.
      {"GetKAVRINSensorName", "kavgaincurve.cpp",
       [](void *h) {
         // Since the open answer is KAVRIN_ERROR as well, the states differ only in the stored
         // error: set for an unknown handle, not for a refused camera.
         char name[KAVRIN_SENSOR_NAME_MAX] = {};
         return double(GetKAVRINSensorName(h, name));
       },
       nullptr, E, true, kNoE, kNoE, E},
  };
  return rows;
}

}  // namespace kavtest
