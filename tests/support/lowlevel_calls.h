// The low-level, burst, GPS, storage and gain-curve calls of the API as one table, and a
// camera that records which operations they reach.
#pragma once

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "api/kavslotaccess.h"
#include "camera/kavbase.h"
#include "kavrin.h"
#include "support/op_text.h"

namespace kavtest {

// Records every operation it receives as "Name arg arg ..." and answers `answer`.
class LowLevelSpy : public KAVBASE {
 public:
  // The two 16-bit halves differ and neither is zero, so an answer that lost its upper half cannot
  // pass for the full one.
  static constexpr uint32_t kAnswer = 0x12345678;
  // 0x12345678 & 0xFFFF is 0x5678: a call that cuts the operation's answer to 16 bits gives 22136
  // instead of 305419896.
  static constexpr uint32_t kNarrowed = kAnswer & 0xFFFF;
  // 7.25 has an exact binary form, so a test can compare the output with == and needs no
  // tolerance.
  static constexpr double kOut = 7.25;  // what the operations with a double output write

  std::vector<std::string> ops;     // in order
  // Set by Rec after its throw, so an operation that throws leaves the previous handle here.
  void *seen_handle = nullptr;      // the handle of the last operation
  // The fallback for operations without an entry in answer_of; it can be changed between calls.
  uint32_t answer = kAnswer;
  // The key is the bare name given to Rec, such as "BurstModeStart", without the arguments that
  // follow it in ops.
  std::map<std::string, uint32_t> answer_of;  // answers of single operations, by name
  // Only the address is kept, so compare it with the caller's pointer rather than reading through
  // it once that buffer may be gone.
  const void *seen_data = nullptr;  // the data pointer WriteEMMC received
  // The exception leaves Rec before anything is recorded, but outputs and `inside` come earlier in
  // the operations and have already taken effect. Capability queries do not go through Rec and
  // still answer.
  bool throws = false;              // every recorded operation throws
  std::set<CONTROL_ID> lacks;       // capabilities it does not have (it has every other one)
  // Counts queries for missing capabilities too. They do not appear in ops, so this is the way to
  // see that a call asked.
  size_t capability_queries = 0;
  std::string reply = "OK 42";      // what RedirectCommand writes (up to 64 bytes, no NUL added)
  std::function<void()> inside;     // run inside RedirectCommand and the GPS operations

  // Joins the records in call order with "; ", the form LowLevelCall::ops uses: two operations
  // give "BurstModeStart 5; BurstModeEnd 9". With nothing recorded the result is an empty string.
  std::string Ops() const {
    std::string all;
    for (const std::string &op : ops) all += (all.empty() ? "" : "; ") + op;
    return all;
  }

  // Zero means the capability is present and KAVRIN_ERROR that it is missing, so an empty `lacks`
  // makes every query succeed.
  uint32_t IsChipHasFunction(CONTROL_ID id) override {
    ++capability_queries;
    return lacks.count(id) ? KAVRIN_ERROR : 0;
  }
  // 1.121
  uint32_t SetFineTone(void *h, uint8_t a, uint8_t b, uint8_t c, uint8_t d) override {
    return Rec(h, "SetFineTone", a, b, c, d);
  }
  uint32_t SetWriteFPGA(void *h, uint8_t a, uint8_t b, uint8_t c) override { return Rec(h, "SetWriteFPGA", a, b, c); }
  uint32_t SetWriteCMOS(void *h, uint8_t a, uint16_t b, uint16_t c) override {
    return Rec(h, "SetWriteCMOS", a, b, c);
  }
  // The two buffers are left out of the record and are neither read nor written. Of `length` the
  // value pointed to is recorded, with 0 for a null pointer, so a command 7 with length 4 reads
  // "SetAdvancedCommand 7 4".
  uint32_t SetAdvancedCommand(void *h, uint32_t cmd, uint8_t *, uint32_t *length, uint8_t *) override {
    return Rec(h, "SetAdvancedCommand", cmd, length ? *length : 0u);
  }
  // The camera's reply buffer holds 64 bytes.
  uint32_t RedirectCommand(void *h, const char *command, char *out) override {
    // Runs before the reply is copied and before Rec, so a hook that changes `reply`, `answer` or
    // `throws` already affects this same call. The test is needed because calling an empty
    // std::function throws std::bad_function_call.
    if (inside) inside();
    // The cap keeps a longer `reply` within the 64 bytes the camera may write. With "OK 42" five
    // bytes are copied and the rest of `out` keeps its content, so a terminator has to come from
    // the caller's side.
    memcpy(out, reply.data(), std::min<size_t>(reply.size(), 64));
    return Rec(h, "RedirectCommand", command);
  }
  // 1.122
  uint32_t BurstModeStart(void *h, uint32_t f) override { return Rec(h, "BurstModeStart", f); }
  uint32_t BurstModeEnd(void *h, uint32_t f) override { return Rec(h, "BurstModeEnd", f); }
  // The flag is recorded as a number: the table expects true to read "EnableBurstCountFun 1".
  uint32_t EnableBurstCountFun(void *h, bool on) override { return Rec(h, "EnableBurstCountFun", on); }
  uint32_t EnableBurstMode(void *h, bool on) override { return Rec(h, "EnableBurstMode", on); }
  uint32_t ResetFrameCounter(void *h) override { return Rec(h, "ResetFrameCounter"); }
  uint32_t SetBurstIDLE(void *h) override { return Rec(h, "SetBurstIDLE"); }
  uint32_t ReleaseBurstIDLE(void *h) override { return Rec(h, "ReleaseBurstIDLE"); }
  uint32_t RereadBurstFrame(void *h) override { return Rec(h, "RereadBurstFrame"); }
  uint32_t SetBurstModePatchNumber(void *h, uint32_t n) override { return Rec(h, "SetBurstModePatchNumber", n); }
  uint32_t SetEnableLiveModeAntiRBI(void *h, uint32_t on) override { return Rec(h, "SetEnableLiveModeAntiRBI", on); }
  uint32_t EnableImageOSD(void *h, uint32_t on) override { return Rec(h, "EnableImageOSD", on); }
  // Writes only the first, sixth and seventh outputs, each with its own value (11, 66, 77), so
  // swapped pointers show up. The four in between are left untouched, and a null pointer is
  // skipped.
  uint32_t GetPreciseExposureInfo(void *h, uint32_t *a, uint32_t *, uint32_t *, uint32_t *, uint32_t *, uint32_t *f,
                                  uint8_t *g) override {
    if (a) *a = 11;
    if (f) *f = 66;
    if (g) *g = 77;
    return Rec(h, "GetPreciseExposureInfo");
  }
  uint32_t GetRollingShutterEndOffset(void *h, uint32_t row, double *offset) override {
    // Written before Rec, so the output is set even when the operation then throws. The other
    // operations with a double output keep the same order.
    if (offset) *offset = kOut;
    return Rec(h, "GetRollingShutterEndOffset", row);
  }
  uint32_t SetFrameDetectPos(void *h, uint32_t p) override { return Rec(h, "SetFrameDetectPos", p); }
  uint32_t SetFrameDetectCode(void *h, uint8_t c) override { return Rec(h, "SetFrameDetectCode", c); }
  uint32_t SetFrameDetectOnOff(void *h, bool on) override { return Rec(h, "SetFrameDetectOnOff", on); }
  // 1.123
  uint32_t SetGPSVCOXFreq(void *h, uint16_t f) override { return Rec(h, "SetGPSVCOXFreq", f); }
  uint32_t SetGPSLedCalMode(void *h, uint8_t m) override { return Rec(h, "SetGPSLedCalMode", m); }
  // An operation without result drops what Rec answers; `answer` and `answer_of` have no effect on
  // it, but it is still recorded and can still throw.
  void SetGPSLedCal(void *h, uint32_t a, uint8_t b) override { Rec(h, "SetGPSLedCal", a, b); }
  void SetGPSPOSA(void *h, uint8_t a, uint32_t b, uint8_t c) override {
    // At this point the operation is not yet in ops, so a hook that looks there sees only the
    // earlier ones.
    if (inside) inside();
    Rec(h, "SetGPSPOSA", a, b, c);
  }
  void SetGPSPOSB(void *h, uint8_t a, uint32_t b, uint8_t c) override { Rec(h, "SetGPSPOSB", a, b, c); }
  uint32_t SetGPSMasterSlave(void *h, uint8_t m) override { return Rec(h, "SetGPSMasterSlave", m); }
  uint32_t SetGPSSlaveModeParameter(void *h, uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t e) override {
    return Rec(h, "SetGPSSlaveModeParameter", a, b, c, d, e);
  }
  // 1.124
  void SensorPhaseReTrain(void *h) override { Rec(h, "SensorPhaseReTrain"); }
  void ReadInitConfigFlash(void *h, uint8_t *page) override {
    // Fills 64 bytes, so `page` must have room for that many. The repeated value lets a test tell
    // the bytes the camera wrote from a zeroed buffer.
    if (page) memset(page, 0x5A, 64);
    Rec(h, "ReadInitConfigFlash");
  }
  void EraseInitConfigFlash(void *h) override { Rec(h, "EraseInitConfigFlash"); }
  void ResetFlashULVOError(void *h) override { Rec(h, "ResetFlashULVOError"); }
  void TestFlashULVOError(void *h) override { Rec(h, "TestFlashULVOError"); }
  void SetFlashInitPWM(void *h, uint8_t pwm) override { Rec(h, "SetFlashInitPWM", pwm); }
  void ResetEMMC(void *h, bool on) override { Rec(h, "ResetEMMC", on); }
  uint32_t ReadEMMCState(void *h) override { return Rec(h, "ReadEMMCState"); }
  uint32_t ReadEMMCAddress(void *h) override { return Rec(h, "ReadEMMCAddress"); }
  // The output pointer is ignored: the caller's word keeps its value and the record holds the name
  // alone.
  uint32_t ReadEMMCFPGAData(void *h, uint32_t *) override { return Rec(h, "ReadEMMCFPGAData"); }
  uint32_t OpenEMMCMode(void *h, bool on) override { return Rec(h, "OpenEMMCMode", on); }
  // Records the two numbers only; the buffer is not filled, so a test cannot expect data from it.
  uint32_t ReadEMMC(void *h, uint32_t a, uint32_t b, uint8_t *) override { return Rec(h, "ReadEMMC", a, b); }
  uint32_t WriteEMMC(void *h, uint32_t a, uint32_t b, uint32_t c, uint8_t *data) override {
    // Stored ahead of Rec, so the pointer is known even when the operation throws.
    seen_data = data;
    std::ostringstream word;
    // The third number is recorded in hexadecimal, unlike the others, which makes its byte order
    // readable: the table expects 0x11223344.
    word << std::hex << "0x" << c;
    // `data` is recorded as text, so it must end in a NUL whatever length is passed; a null
    // pointer gives "null". The temporary string behind c_str() lives until the end of the full
    // expression, which covers the whole call to Rec.
    return Rec(h, "WriteEMMC", a, b, word.str().c_str(), data ? reinterpret_cast<const char *>(data) : "null");
  }
  uint32_t GetFPGATemp(void *h, double *t) override {
    if (t) *t = kOut;
    return Rec(h, "GetFPGATemp");
  }
  // 1.125
  uint32_t DbGainToGainValue(void *h, double db, double *g) override {
    if (g) *g = kOut;
    return Rec(h, "DbGainToGainValue", db);
  }
  uint32_t GainValueToDbGain(void *h, double g, double *db) override {
    if (db) *db = kOut;
    return Rec(h, "GainValueToDbGain", g);
  }
  uint32_t GetCurvePointSystemGain(void *h, double g, double *v) override {
    if (v) *v = kOut;
    return Rec(h, "GetCurvePointSystemGain", g);
  }
  uint32_t GetCurvePointFullWell(void *h, double g, double *v) override {
    if (v) *v = kOut;
    return Rec(h, "GetCurvePointFullWell", g);
  }
  uint32_t GetCurvePointReadoutNoise(void *h, double g, double *v) override {
    if (v) *v = kOut;
    return Rec(h, "GetCurvePointReadoutNoise", g);
  }

 private:
  // The common end of the recording operations: it throws if asked to, otherwise appends the name
  // and arguments as one text, notes the handle and picks the answer. An operation that skips it
  // leaves no trace in ops.
  template <class... A>
  uint32_t Rec(void *h, const char *op, A... args) {
    // The exception carries the operation's name, so what() tells which one threw.
    if (throws) throw std::runtime_error(op);
    ops.push_back(OpText(op, args...));
    seen_handle = h;
    // A lookup with find adds no entry for an unknown name, so answer_of keeps just what the test
    // put there.
    auto it = answer_of.find(op);
    return it == answer_of.end() ? answer : it->second;
  }
};

// A camera class that overrides nothing: every operation keeps its default answer.
struct BareCamera : KAVBASE {};

// A camera that reports every capability but keeps the default operations.
struct CapableBareCamera : KAVBASE {
  uint32_t IsChipHasFunction(CONTROL_ID) override { return 0; }
};

// What a call answers in each state of its camera; kNoResult for a call without result.
constexpr double kNoResult = -1.0;

// The two parts are separate because the answer alone does not show whether the camera was
// reached: a call without result gives kNoResult either way.
struct Reach {
  double answer;
  bool called;  // the camera's operation ran
};

// One API call and what to expect from it in four situations: unknown handle, lost camera, closed
// camera and open camera. The rows fill the fields by position, so a new field belongs at the end
// with a default, as refused_error has.
struct LowLevelCall {
  const char *name;
  const char *file;                    // source file in its trace and error lines
  // The handle is the only parameter, so one loop can run every row in every state. Calls without
  // result return kNoResult from the lambda.
  std::function<double(void *)> call;  // the call with fixed arguments, its answer as a double
  // Compared in the form Ops() gives, so a call that triggers two operations lists both. A null
  // entry means that the spy records nothing even for an open camera.
  const char *ops;                     // what the spy records when it is called; nullptr: nothing visible
  double unknown;                      // answer for a handle that maps to no slot
  // Not tied to the answer: RedirectCommand answers KAVRIN_ERROR with false here, while the GPS
  // calls without result have true.
  bool unknown_error;                  // ... which stores "handle to index error"
  // Equal to `closed` in every row but RedirectCommand, which still reaches a lost camera and
  // refuses a closed one.
  Reach lost;                          // lost camera, still marked open
  Reach closed;                        // found, not open
  // Need not be what the spy answered: RereadKAVRINBurstFrame reaches its operation yet gives 0,
  // and other rows give the 16-bit kNarrowed.
  double open;                         // open camera with every capability
  bool refused_error = false;          // a lost or closed camera stores "handle to index error" too
};

// The table is a function-local static, built at the first call and shared by reference
// afterwards, so the rows keep their addresses for the whole run.
inline const std::vector<LowLevelCall> &LowLevelCalls() {
  constexpr double E = KAVRIN_ERROR;
  constexpr double A = LowLevelSpy::kAnswer;
  constexpr double N = LowLevelSpy::kNarrowed;
  // As a constexpr value it can be returned from the lambdas below without a capture.
  constexpr double V = kNoResult;
  // The names give the two parts of a Reach: No or Yes for whether the operation runs, then the
  // answer, with 0 for zero, E for KAVRIN_ERROR, A for the spy's full answer and V for no result.
  constexpr Reach kNo0{0, false}, kNoE{E, false}, kNoV{V, false}, kYesA{A, true}, kYesV{V, true};
  // Static, so the lambdas can use it without a capture and it outlives this function, which
  // returns long before they run.
  static uint8_t bytes[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  // Passed to WriteEMMC, where the spy reads it as a string: the literal's NUL ends the recorded
  // text after "data". An array rather than a pointer to the literal, since the call takes a
  // pointer to writable bytes.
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
         // This 4 is the last number of the expected record; the spy reads it through the pointer.
         uint32_t length = 4;
         uint8_t out[8] = {};
         return double(SetKAVRINAdvancedCommand(h, 7, bytes, &length, out));
       },
       "SetAdvancedCommand 7 4", E, true, kNoE, kNoE, A},
      // Looks only at the connection state: a lost camera still marked open is called.
      {"RedirectCommand", "kavlowlevel.cpp",
       [](void *h) {
         char reply[KAVRIN_REDIRECT_REPLY_MAX] = {};
         return double(RedirectCommand(h, "PUMP ON", reply));
       },
       "RedirectCommand PUMP ON", E, false, {A, true}, kNoE, A},
      // The spy is no USB camera: nothing is transferred.
      {"KAVRINReadUSB_SYNC", "kavlowlevel.cpp",
       [](void *h) { return double(KAVRINReadUSB_SYNC(h, 0x81, 8, bytes, 100)); }, nullptr, E, true, kNo0, kNo0, 0},
      {"KAVRINLibusbBulkTransfer", "kavlowlevel.cpp",
       [](void *h) {
         // All four situations answer KAVRIN_ERROR here, so the answer cannot tell them apart. The
         // row is the only one to set refused_error, which marks that a lost or closed camera
         // stores the error as well.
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
         // The outputs only satisfy the signature. The lambda gives back the call's answer and
         // drops the 11, 66 and 77 the spy writes, so their passage needs a test of its own.
         uint32_t v[6] = {};
         uint8_t g = 0;
         return double(GetKAVRINPreciseExposureInfo(h, &v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &g));
       },
       "GetPreciseExposureInfo", E, true, kNoE, kNoE, A},
      {"GetKAVRINRollingShutterEndOffset", "kavburst.cpp",
       [](void *h) {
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
         // The call has no result, so V stands in for one and keeps the lambda's type double.
         // Whether the camera was reached shows only in the record.
         SetKAVRINGPSLedCal(h, 300, 4);
         return V;
       },
       "SetGPSLedCal 300 4", V, true, kYesV, kYesV, V},
      {"SetKAVRINGPSPOSA", "kavgps.cpp",
       [](void *h) {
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
         // Unlike the GPS calls without result, this group does not reach a lost or closed camera
         // and stores no error for an unknown handle.
         KAVRINSensorPhaseReTrain(h);
         return V;
       },
       "SensorPhaseReTrain", V, false, kNoV, kNoV, V},
      {"KAVRINReadInitConfigFlash", "kavstorage.cpp",
       [](void *h) {
         // The spy writes 64 bytes through this pointer, so the page must not be shorter than
         // that.
         char page[KAVRIN_FLASH_PAGE_LEN] = {};
         KAVRINReadInitConfigFlash(h, page);
         return V;
       },
       "ReadInitConfigFlash", V, false, kNoV, kNoV, V},
      {"KAVRINEraseInitConfigFlash", "kavstorage.cpp",
       [](void *h) {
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
         KAVRINSetFlashInitPWM(h, 128);
         return V;
       },
       "SetFlashInitPWM 128", V, false, kNoV, kNoV, V},
      {"KAVRINGetDebugDataD3", "kavstorage.cpp",
       [](void *h) {
         // Nothing is recorded for this call in any state, so the row can only check that it gives
         // no result and stores no error for an unknown handle.
         uint8_t block[KAVRIN_DEBUG_BLOCK_LEN] = {};
         KAVRINGetDebugDataD3(h, block);
         return V;
       },
       nullptr, V, false, kNoV, kNoV, V},
      // ---- EMMC and FPGA temperature: every found camera is called
      {"KAVRINResetEMMC", "kavstorage.cpp",
       [](void *h) {
         // Differs from the calls without result just above: it reaches the camera in the lost and
         // closed states too.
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
         uint32_t data = 0;
         return double(KAVRINReadEMMCFPGAData(h, &data));
       },
       "ReadEMMCFPGAData", E, true, kYesA, kYesA, A},
      {"KAVRINOpenEMMCMode", "kavstorage.cpp", [](void *h) { return double(KAVRINOpenEMMCMode(h, true)); },
       "OpenEMMCMode 1", E, true, kYesA, kYesA, A},
      {"KAVRINReadEMMC", "kavstorage.cpp",
       [](void *h) {
         // The buffer matches the length of 16 passed along. The address 0x1000 appears in decimal
         // in the record, as 4096.
         uint8_t buf[16] = {};
         return double(KAVRINReadEMMC(h, 0x1000, 16, buf));
       },
       "ReadEMMC 4096 16", E, true, kYesA, kYesA, A},
      {"KAVRINWriteEMMC", "kavstorage.cpp",
       [](void *h) { return double(KAVRINWriteEMMC(h, 0x2000, 4, reinterpret_cast<uint8_t *>(text))); },
       "WriteEMMC 8192 4 0x11223344 data", E, true, kYesA, kYesA, A},
      {"GetKAVRINFPGATemp", "kavstorage.cpp",
       [](void *h) {
         double t = 0;
         return double(GetKAVRINFPGATemp(h, &t));
       },
       "GetFPGATemp", E, true, kYesA, kYesA, A},
      // ---- gain conversions, noise curves, measure value, sensor name
      {"KAVRIN_DbGainToGainValue", "kavgaincurve.cpp",
       [](void *h) {
         // The two gain conversions give 16-bit answers, hence N for an open camera, and refuse a
         // lost or closed one with 0. The curve calls after them pass the full answer on and
         // refuse with KAVRIN_ERROR.
         double g = 0;
         return double(KAVRIN_DbGainToGainValue(h, 6.5, &g));
       },
       "DbGainToGainValue 6.5", E, true, kNo0, kNo0, N},
      {"KAVRIN_GainValueToDbGain", "kavgaincurve.cpp",
       [](void *h) {
         double db = 0;
         return double(KAVRIN_GainValueToDbGain(h, 200, &db));
       },
       "GainValueToDbGain 200", E, true, kNo0, kNo0, N},
      {"KAVRIN_curveSystemGain", "kavgaincurve.cpp",
       [](void *h) {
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
         // The open camera answers 0 although the spy would answer kAnswer: no recorded operation
         // takes part in this call.
         double v = 0;
         return double(KAVRIN_GetAutoEXPmessureValue(h, &v));
       },
       nullptr, E, true, kNoE, kNoE, 0},
      // The slot's IDs are not the named sensor's: no name, whatever the state.
      {"GetKAVRINSensorName", "kavgaincurve.cpp",
       [](void *h) {
         char name[KAVRIN_SENSOR_NAME_MAX] = {};
         return double(GetKAVRINSensorName(h, name));
       },
       nullptr, E, true, kNoE, kNoE, E},
  };
  return rows;
}

}  // namespace kavtest
