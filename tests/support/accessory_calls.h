// The cooling, accessory and status calls of the API as a table, and a camera that records
// which operation each call reaches, for the guard tests and their thread variant.
#pragma once

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "api/kavslotaccess.h"
#include "camera/kavbase.h"
#include "kavrin.h"
#include "support/op_text.h"

namespace kavtest {

// Records the last operation called as "Name arg arg ..." and answers `answer`.
class SpyCamera : public KAVBASE {
 public:
  // In decimal this is 305419896. The two 16-bit halves differ, so an answer cut to 16 bits shows
  // up as 0x5678 (22136), which is what the KAVRINI2C_Read row expects.
  static constexpr uint32_t kAnswer = 0x12345678;
  // 42.5 has an exact binary form, so a test can compare the returned double for equality.
  static constexpr double kProgress = 42.5;

  // Set only after the throw check, so an operation that throws leaves the previous text in place.
  // Nothing in this class clears it: a test that wants to prove a call did not reach the camera
  // has to empty it first.
  std::string last;             // the last operation and its arguments
  // Set together with last. The spy only stores the pointer and does not dereference it, so any
  // distinct value serves as a handle.
  void *seen_handle = nullptr;  // the handle it received
  // The tables' open column is built from kAnswer, not from this member; a test that changes it
  // must expect its own value instead.
  uint32_t answer = kAnswer;
  // The exception text is the operation's name, except for IsCFWPlugged, which has its own.
  // IsChipHasFunction ignores the flag.
  bool throws = false;          // every recorded operation throws std::runtime_error
  bool has_alarm = false;       // answers the speaker-and-LED capability
  // The default differs from the '7' that the GetKAVRINCFWStatus row puts in its buffer, so the
  // camera's byte can be told from the caller's.
  char cfw_position = '3';      // what GetCFWStatus reports
  std::string name_text = "SMA Mode";  // written by the trigger name operations, NUL not included
  std::string rx_text = "reply";       // written by the serial receive, NUL not included

  // Not recorded, so a capability query made on the way to an operation does not overwrite last. 0
  // means the capability is there; ids other than the alarm answer KAVRIN_ERROR whatever has_alarm
  // says.
  uint32_t IsChipHasFunction(CONTROL_ID id) override {
    return has_alarm && id == CAM_SPEAKER_LED_ALARM ? 0 : KAVRIN_ERROR;
  }
  uint32_t AutoTempControl(void *h, double t) override { return Rec(h, "AutoTempControl", t); }
  uint32_t Send2GuiderPort(void *h, uint32_t dir, uint16_t ms) override { return Rec(h, "Send2GuiderPort", dir, ms); }
  // Text and length are recorded side by side: order "3" with length 1 gives "SendOrder2CFW 3 1".
  uint32_t SendOrder2CFW(void *h, char *order, uint32_t length) override {
    return Rec(h, "SendOrder2CFW", order, length);
  }
  uint32_t GetCFWStatus(void *h, char *status) override {
    // Only one byte is written and no NUL follows, so the caller's buffer must already be
    // terminated. The byte is stored before Rec runs and therefore arrives even when throws is
    // set.
    status[0] = cfw_position;
    return Rec(h, "GetCFWStatus");
  }
  // Does by hand what Rec does, in the same order, so that the exception can carry a text other
  // than the operation's name.
  uint32_t IsCFWPlugged(void *h) override {
    if (throws) throw std::runtime_error("wheel gone");
    last = "IsCFWPlugged";
    seen_handle = h;
    return answer;
  }
  // The count pointer is neither written nor recorded; the caller's variable keeps the value it
  // had.
  uint32_t GetTrigerInterfaceNumber(void *h, uint32_t *) override { return Rec(h, "GetTrigerInterfaceNumber"); }
  // The name buffer holds KAVRIN_TRIGER_NAME_MAX bytes.
  uint32_t GetTrigerInterfaceName(void *h, uint32_t i, char *name) override {
    // The smaller of text and buffer size limits the copy. A text of KAVRIN_TRIGER_NAME_MAX bytes
    // or more fills the buffer without a NUL; a shorter one relies on the caller having zeroed the
    // rest.
    memcpy(name, name_text.data(), std::min<size_t>(name_text.size(), KAVRIN_TRIGER_NAME_MAX));
    return Rec(h, "GetTrigerInterfaceName", i);
  }
  uint32_t SetTrigerInterface(void *h, uint32_t i) override { return Rec(h, "SetTrigerInterface", i); }
  uint32_t GetTrigerModeNumber(void *h, uint32_t *) override { return Rec(h, "GetTrigerModeNumber"); }
  // Shares name_text with the interface name, so the two calls return the same text and only last
  // tells them apart.
  uint32_t GetTrigerModeName(void *h, uint32_t i, char *name) override {
    memcpy(name, name_text.data(), std::min<size_t>(name_text.size(), KAVRIN_TRIGER_NAME_MAX));
    return Rec(h, "GetTrigerModeName", i);
  }
  uint32_t SetTrigerMode(void *h, uint32_t i) override { return Rec(h, "SetTrigerMode", i); }
  // Flags are expected in the record as 1 or 0, as in "SetTrigerFunction 1".
  uint32_t SetTrigerFunction(void *h, bool on) override { return Rec(h, "SetTrigerFunction", on); }
  uint32_t SetTrigerInOnly(void *h, bool on) override { return Rec(h, "SetTrigerInOnly", on); }
  uint32_t SetTrigerOutOnly(void *h, bool on) override { return Rec(h, "SetTrigerOutOnly", on); }
  uint32_t EnableTrigerOut(void *h) override { return Rec(h, "EnableTrigerOut"); }
  uint32_t EnableTrigerOutA(void *h) override { return Rec(h, "EnableTrigerOutA"); }
  uint32_t SendSoftTriger2Cam(void *h) override { return Rec(h, "SendSoftTriger2Cam"); }
  uint32_t SetTrigerFilterOnOff(void *h, bool on) override { return Rec(h, "SetTrigerFilterOnOff", on); }
  uint32_t SetTrigerFilterTime(void *h, uint32_t t) override { return Rec(h, "SetTrigerFilterTime", t); }
  // The row expects these doubles without trailing zeros, "1 2 3 4 5", while the API's own log
  // line for the same call prints six decimals.
  uint32_t SetTwoChannelCombineParameter(void *h, double a, double b, double c, double d, double e) override {
    return Rec(h, "SetTwoChannelCombineParameter", a, b, c, d, e);
  }
  uint32_t SetFocusSetting(void *h, uint32_t x, uint32_t y) override { return Rec(h, "SetFocusSetting", x, y); }
  uint32_t SetInterCamSerialParam(void *h, uint32_t p) override { return Rec(h, "SetInterCamSerialParam", p); }
  uint32_t InterCamSerialTX(void *h, char *data, uint32_t length) override {
    return Rec(h, "InterCamSerialTX", data, length);
  }
  // The buffer holds KAVRIN_SERIAL_RX_MAX bytes.
  uint32_t InterCamSerialRX(void *h, char *buf) override {
    // Same rule as for the names: the copy stops at the buffer size and adds no terminator.
    memcpy(buf, rx_text.data(), std::min<size_t>(rx_text.size(), KAVRIN_SERIAL_RX_MAX));
    return Rec(h, "InterCamSerialRX");
  }
  uint32_t InterCamOledOnOff(void *h, uint8_t on) override { return Rec(h, "InterCamOledOnOff", on); }
  uint32_t SetInterCamOledBrightness(void *h, uint8_t b) override { return Rec(h, "SetInterCamOledBrightness", b); }
  // All four lines enter the record in order, so a wrapper that swaps two of them is caught by the
  // text "a b c d".
  uint32_t SendFourLine2InterCamOled(void *h, char *a, char *b, char *c, char *d) override {
    return Rec(h, "SendFourLine2InterCamOled", a, b, c, d);
  }
  uint32_t SendTwoLine2InterCamOled(void *h, char *a, char *b) override {
    return Rec(h, "SendTwoLine2InterCamOled", a, b);
  }
  uint32_t SendOneLine2InterCamOled(void *h, char *a) override { return Rec(h, "SendOneLine2InterCamOled", a); }
  uint32_t GetCameraStatus(void *h, uint8_t *) override { return Rec(h, "GetCameraStatus"); }
  uint32_t GetShutterStatus(void *h) override { return Rec(h, "GetShutterStatus"); }
  uint32_t ControlShutter(void *h, uint8_t s) override { return Rec(h, "ControlShutter", s); }
  uint32_t GetChipHumidity(void *h, double *) override { return Rec(h, "GetChipHumidity"); }
  uint32_t GetChipPressure(void *h, double *) override { return Rec(h, "GetChipPressure"); }
  // The data pointer is left out of the record: in "I2C_Write 1 2 3 4" the last number is the
  // length n, not a data byte.
  uint32_t I2C_Write(void *h, uint8_t a, uint16_t b, uint16_t c, uint8_t *, uint16_t n) override {
    return Rec(h, "I2C_Write", a, b, c, n);
  }
  uint32_t I2C_Read(void *h, uint8_t a, uint16_t b, uint16_t c, uint8_t *, uint16_t n) override {
    return Rec(h, "I2C_Read", a, b, c, n);
  }
  double GetReadingProgress(void *h) override {
    // Called for the record and the possible exception; its answer is dropped because this
    // operation reports a double of its own.
    Rec(h, "GetReadingProgress");
    return kProgress;
  }

 private:
  // Common path of the recorded operations: throw if asked, else store text and handle and return
  // answer. The argument types are deduced, so one template serves numbers, flags and strings.
  template <class... A>
  uint32_t Rec(void *h, const char *op, A... args) {
    // Must come before the two stores, so that a throwing operation leaves last and seen_handle as
    // they were.
    if (throws) throw std::runtime_error(op);
    last = OpText(op, args...);
    seen_handle = h;
    return answer;
  }
};

// When a call writes its start line "|KAVRIN|kavaccessory.cpp|<name> start".
enum class StartLine { kAlways, kNever, kThrottled };

// One row per API call, giving the result expected for each state of the handle. Rows are filled
// by position, so a new field belongs at the end with a default; inserted in the middle it would
// shift the values of the rows.
struct AccessoryCall {
  const char *name;
  std::function<double(void *)> call;  // the call with fixed arguments, its answer as a double
  // Compared with SpyCamera::last, so it has to match to the character, arguments included:
  // "Send2GuiderPort 2 500".
  const char *op;                      // what the spy records; nullptr: not a spy operation
  StartLine start;
  // KAVRIN_ERROR in the rows that also store the error text, 0 in the rows that do not.
  double unknown;      // answer for a handle that maps to no slot
  bool unknown_error;  // ... which stores "handle to index error"
  // Can differ from unknown: KAVRINI2C_Read gives KAVRIN_ERROR for an unknown handle but 0 for a
  // refused camera.
  double refused;      // answer for a lost, gone or closed camera
  double open;         // answer from an open spy camera
  const char *line = nullptr;  // a line the call writes once its handle is known, refused or not
  // Set only for ControlKAVRINGuide, whose line holds nothing but the call's own arguments.
  bool line_unknown = false;   // ... also for an unknown handle
};

// Built once on the first call and shared afterwards; C++ makes the initialization of a local
// static safe against several threads arriving together.
inline const std::vector<AccessoryCall> &AccessoryCalls() {
  constexpr double E = KAVRIN_ERROR;
  // Converting the 32-bit answer to double loses nothing, so equality checks on the result are
  // exact.
  constexpr double A = SpyCamera::kAnswer;
  constexpr auto S = StartLine::kAlways;
  constexpr auto N = StartLine::kNever;
  // These texts are static because the lambdas capture nothing and run long after this function
  // has returned. They are arrays, not literals, because the API takes plain char pointers.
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
         // The expected log line quotes "7", the buffer's content on entry, not the '3' the spy
         // writes; that is why it can also appear for a refused camera.
         char status[4] = "7";
         return double(GetKAVRINCFWStatus(h, status));
       },
       "GetCFWStatus", S, E, true, E, A, "KAVRIN|KAVRIN|GetKAVRINCFWStatus|status[7]"},
      {"IsKAVRINCFWPlugged", [](void *h) { return double(IsKAVRINCFWPlugged(h)); }, "IsCFWPlugged", S, E, true, E,
       A},
      {"GetKAVRINTrigerInterfaceNumber",
       [](void *h) {
         uint32_t n = 0;
         return double(GetKAVRINTrigerInterfaceNumber(h, &n));
       },
       "GetTrigerInterfaceNumber", N, E, true, E, A},
      {"GetKAVRINTrigerInterfaceName",
       [](void *h) {
         // Zeroed because the spy copies its text without a NUL.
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
         // Full size, since the spy may write up to KAVRIN_TRIGER_NAME_MAX bytes.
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
         // Zeroed and of full size for the same reasons as the name buffers.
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
         // The spy leaves this block alone; the row checks the answer and the record only.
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
         // The contents do not matter, as the record holds only the length 4.
         uint8_t data[4] = {};
         return double(KAVRINI2C_Write(h, 1, 2, 3, data, 4));
       },
       "I2C_Write 1 2 3 4", S, E, true, E, A},
      {"KAVRINI2C_Read",
       [](void *h) {
         uint8_t data[4] = {};
         // The open answer is the low half of the spy's: 0x12345678 & 0xFFFF = 0x5678.
         return double(KAVRINI2C_Read(h, 1, 2, 3, data, 4));
       },
       "I2C_Read 1 2 3 4", S, E, true, 0, SpyCamera::kAnswer & 0xFFFF},
      {"GetKAVRINReadingProgress", [](void *h) { return GetKAVRINReadingProgress(h); }, "GetReadingProgress",
       StartLine::kThrottled, 0, false, 0, SpyCamera::kProgress},
  };
  return rows;
}

// Puts `cam` into slot `index` under `handle`: open and present, or in the state a test asks
// for. The slot takes the camera's connection type, as a scan gives it.
inline CyDev &PlaceSpy(uint32_t index, std::shared_ptr<KAVBASE> cam, void *handle, bool open = true,
                       bool lost = false) {
  // A reference into the shared slot table, so the changes are seen by the API at once. The index
  // must be a valid one for cydev; tests that place two cameras need different indexes.
  CyDev &slot = cydev[index];
  // Has to be read before the next line moves cam away. A null cam gives type 0 and an empty slot
  // pointer, the "gone" state of the tables.
  slot.usbtype = cam ? cam->usbtype : 0;
  // Takes over the caller's reference and drops the slot's hold on the camera that was there
  // before.
  slot.vade = std::move(cam);
  snprintf(slot.id, sizeof slot.id, "KAVSPY-%u", index);
  slot.handle = handle;
  slot.isopen = open ? 1 : 0;
  // Kept in step with isopen, because some calls look at the connection state and not at the flag.
  slot.cam_conn_status = open ? CAM_CONN_STATUS_TO_SDK : CAM_CONN_STATUS_TO_PC;
  // Independent of open: with both defaults changed or only lost set, a slot can be lost and still
  // marked open, a state the guards have to refuse on their own.
  slot.CameraStatus = lost ? CAMERA_LOSE : CAMERA_CONNECTED;
  return slot;
}

}  // namespace kavtest
