// Camera classes that record what the API hands them, for the tests of the API's calls, the
// device table and the camera interface: each records the operations it receives (name and
// arguments, in order) and answers from a script the test sets. They stand in a device slot
// without a device behind them (PlaceCamera, PlaceSpy), or in front of a simulated device
// (support/bus_camera.h).
#pragma once

#include <libusb.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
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

namespace kavtest {

// ---- The text of a recorded call ----
// "Name arg arg ...", with byte and bool arguments as numbers and null texts as "null".
namespace op_text_detail {
// Every Show puts the separating space in front of its argument, so OpText adds none and the text
// has no trailing space. The null check is needed because streaming a null char pointer is
// undefined. Texts are not quoted: one argument "a b" reads like two.
inline void Show(std::ostringstream &out, const char *s) { out << ' ' << (s ? s : "null"); }
// Without this overload a `char *` argument would match the template exactly, ahead of the
// conversion to `const char *`, and a null would reach the stream unchecked.
inline void Show(std::ostringstream &out, char *s) { Show(out, static_cast<const char *>(s)); }
// Streams treat uint8_t as a character, so the widening to int is what makes 65 read "65" and not
// "A".
inline void Show(std::ostringstream &out, uint8_t v) { out << ' ' << int{v}; }
inline void Show(std::ostringstream &out, bool v) { out << ' ' << int{v}; }
// Takes whatever the overloads above do not. Integers come out in decimal, a plain char as its
// character, and a double with the stream's default six significant digits, so 12.3456789 is
// recorded as "12.3457" and an expected text must be written that way.
template <class T>
void Show(std::ostringstream &out, T v) {
  out << ' ' << v;
}
}  // namespace op_text_detail

// Arguments are taken by value so that arrays and literals decay to pointers and find the text
// overloads. The fold over the comma operator runs left to right, which keeps the argument order:
// OpText("ReadEMMC", 1, 2) gives "ReadEMMC 1 2". The contents of a text argument are copied at the
// call, so its buffer may change afterwards.
template <class... A>
std::string OpText(const char *op, A... args) {
  std::ostringstream out;
  out << op;
  (op_text_detail::Show(out, args), ...);
  return out.str();
}

// ---- Cameras in the device table ----
// A camera object that records what is done to it, and a helper that puts one into a slot the
// way a scan leaves it: for tests of the table, the start and the release.
// What happened to a TestCamera; outlives the camera, so that a test can see its end.
struct CameraRecord {
  // The counters are atomic so that a test can read them while another thread runs the camera's
  // operations.
  std::atomic<int> destroyed{0};
  std::atomic<int> disconnects{0};
  std::atomic<int> live_stops{0};
  std::atomic<int> cancels{0};
  std::atomic<int> exposures{0};
};

// Each override counts its call in the shared record and answers 0 without looking at the handle,
// so any handle value will do. The test keeps its own reference to the record and reads the counts
// from there, since the camera does not expose it.
class TestCamera : public KAVBASE {
 public:
  explicit TestCamera(std::shared_ptr<CameraRecord> record, uint8_t type = KAVCAM::LIBUSB)
      : record_(std::move(record)) {
    // usbtype belongs to the base class, so it can only be assigned in the body. PlaceCamera
    // copies it into the slot later.
    usbtype = type;
  }
  // The destructor body runs before record_ is released, so the record still exists here. The
  // count goes up when the last owner of the camera lets go, which shows whether a slot or a
  // running call still held it.
  ~TestCamera() override { ++record_->destroyed; }

  uint32_t DisConnectCamera(void *) override {
    ++record_->disconnects;
    return 0;
  }
  uint32_t StopLiveExposure(void *) override {
    ++record_->live_stops;
    return 0;
  }
  uint32_t CancelExposingAndReadout(void *) override {
    ++record_->cancels;
    return 0;
  }
  // A camera operation a test can hold up: runs `on_exposure` (when set) first.
  uint32_t SetChipExposeTime(void *, double) override {
    // The hook runs before the count, so `exposures` keeps its old value while a test holds the
    // operation up, and stays there if the hook throws.
    if (on_exposure) on_exposure();
    ++record_->exposures;
    return 0;
  }

  // Not guarded by a lock: set it before another thread can call SetChipExposeTime.
  std::function<void()> on_exposure;

 private:
  // Must not be null, because the overrides and the destructor use it unchecked.
  std::shared_ptr<CameraRecord> record_;
};

// A TestCamera that reports to `record`.
inline std::shared_ptr<TestCamera> NewCamera(std::shared_ptr<CameraRecord> record = std::make_shared<CameraRecord>()) {
  // The default argument is evaluated at each call, so cameras made without a record do not share
  // counts. Pass a record in when the counts are to be read.
  return std::make_shared<TestCamera>(std::move(record));
}

// A handle value for slots that need one but never reach a device.
inline void *FakeHandle(uintptr_t n) { return reinterpret_cast<void *>(n); }

// Puts `cam` into slot `index` found and closed (state 2) with identifier `id`, or opened
// (state 3, isopen 1) when `open`.
inline CyDev &PlaceCamera(uint32_t index, std::shared_ptr<KAVBASE> cam, const char *id, void *handle = nullptr,
                          bool open = false) {
  // The index is not checked against the table, so it must name an existing slot. The result
  // refers to the slot itself, which lets a caller set further fields on it, as PlaceSpy does.
  CyDev &slot = cydev[index];
  // Has to come before the move on the next line, which leaves `cam` null: the type would then be
  // 0 for every camera. A null `cam` gives 0 here, which is how a slot is emptied.
  slot.usbtype = cam ? cam->usbtype : 0;
  slot.vade = std::move(cam);
  slot.id.set(id);
  slot.handle = handle;
  // The three state fields are derived from `open` together so that they agree. A slot that is not
  // open also gets CAMERA_LOSE; a caller that wants it closed but present must change CameraStatus
  // afterwards. No lock is taken here.
  slot.cam_conn_status = open ? CAM_CONN_STATUS_TO_SDK : CAM_CONN_STATUS_TO_PC;
  slot.CameraStatus = open ? CAMERA_CONNECTED : CAMERA_LOSE;
  slot.isopen = open ? 1 : 0;
  return slot;
}

// Puts `cam` into slot `index` under `handle`: open and present, or in the state a test asks
// for. The slot takes the camera's connection type, as a scan gives it.
inline CyDev &PlaceSpy(uint32_t index, std::shared_ptr<KAVBASE> cam, void *handle, bool open = true,
                       bool lost = false) {
  // The prefix has 7 characters and a 32-bit index at most 10 digits, so with the NUL at most 18
  // of the 32 bytes are used. The index in the text makes the identifiers of different slots
  // differ.
  char id[32];
  snprintf(id, sizeof id, "KAVSPY-%u", index);
  CyDev &slot = PlaceCamera(index, std::move(cam), id, handle, open);
  // Replaces the status PlaceCamera derived from `open`, which makes presence independent of it:
  // open=false with lost=false gives a closed slot whose camera is present, open=true with
  // lost=true an open one whose camera is gone.
  slot.CameraStatus = lost ? CAMERA_LOSE : CAMERA_CONNECTED;
  return slot;
}

// ---- Spies of the API's calls ----
// Records the last operation called as "Name arg arg ..." and answers `answer`.
class SpyCamera : public KAVBASE {
 public:
  // The four bytes all differ, so an answer that was cut or had its bytes reordered on the way
  // does not compare equal.
  static constexpr uint32_t kAnswer = 0x12345678;
  // Exactly representable in binary, so a test can compare the returned double with ==.
  static constexpr double kProgress = 42.5;

  // Holds a single operation: the next recorded one replaces it. It is empty until the first, and
  // an operation that throws leaves it as it was.
  std::string last;             // the last operation and its arguments
  void *seen_handle = nullptr;  // the handle it received
  uint32_t answer = kAnswer;
  bool throws = false;          // every recorded operation throws std::runtime_error
  bool has_alarm = false;       // answers the speaker-and-LED capability
  char cfw_position = '3';      // what GetCFWStatus reports
  std::string name_text = "SMA Mode";  // written by the trigger name operations, NUL not included
  std::string rx_text = "reply";       // written by the serial receive, NUL not included

  uint32_t IsChipHasFunction(CONTROL_ID id) override {
    // The condition groups as (has_alarm && id == ...) ? 0 : KAVRIN_ERROR, where 0 means the
    // camera has the capability. The query is not recorded, so one made ahead of an operation does
    // not disturb `last`.
    return has_alarm && id == CAM_SPEAKER_LED_ALARM ? 0 : KAVRIN_ERROR;
  }
  uint32_t AutoTempControl(void *h, double t) override { return Rec(h, "AutoTempControl", t); }
  uint32_t Send2GuiderPort(void *h, uint32_t dir, uint16_t ms) override { return Rec(h, "Send2GuiderPort", dir, ms); }
  uint32_t SendOrder2CFW(void *h, char *order, uint32_t length) override {
    // `order` is recorded as a C string, up to its NUL and not up to `length`, so the caller must
    // terminate it. An order "3" of length 1 reads "SendOrder2CFW 3 1".
    return Rec(h, "SendOrder2CFW", order, length);
  }
  uint32_t GetCFWStatus(void *h, char *status) override {
    // Only the first byte is written, and before Rec, so the position arrives even when the
    // operation goes on to throw.
    status[0] = cfw_position;
    return Rec(h, "GetCFWStatus");
  }
  uint32_t IsCFWPlugged(void *h) override {
    // Does by hand what Rec does, because its exception carries its own text where Rec uses the
    // operation's name. A change to what Rec records has to be repeated here.
    if (throws) throw std::runtime_error("wheel gone");
    last = "IsCFWPlugged";
    seen_handle = h;
    return answer;
  }
  // The output pointer is neither recorded nor written, so the caller's variable keeps its value.
  // The mode number, camera status, humidity and pressure operations of this class do the same.
  uint32_t GetTrigerInterfaceNumber(void *h, uint32_t *) override { return Rec(h, "GetTrigerInterfaceNumber"); }
  // The name buffer holds KAVRIN_TRIGER_NAME_MAX bytes.
  uint32_t GetTrigerInterfaceName(void *h, uint32_t i, char *name) override {
    // A longer name_text is cut to the buffer's size. It then fills every byte, so a reader must
    // bound or terminate the text itself.
    memcpy(name, name_text.data(), std::min<size_t>(name_text.size(), KAVRIN_TRIGER_NAME_MAX));
    return Rec(h, "GetTrigerInterfaceName", i);
  }
  uint32_t SetTrigerInterface(void *h, uint32_t i) override { return Rec(h, "SetTrigerInterface", i); }
  uint32_t GetTrigerModeNumber(void *h, uint32_t *) override { return Rec(h, "GetTrigerModeNumber"); }
  uint32_t GetTrigerModeName(void *h, uint32_t i, char *name) override {
    memcpy(name, name_text.data(), std::min<size_t>(name_text.size(), KAVRIN_TRIGER_NAME_MAX));
    return Rec(h, "GetTrigerModeName", i);
  }
  uint32_t SetTrigerMode(void *h, uint32_t i) override { return Rec(h, "SetTrigerMode", i); }
  uint32_t SetTrigerFunction(void *h, bool on) override { return Rec(h, "SetTrigerFunction", on); }
  uint32_t SetTrigerInOnly(void *h, bool on) override { return Rec(h, "SetTrigerInOnly", on); }
  uint32_t SetTrigerOutOnly(void *h, bool on) override { return Rec(h, "SetTrigerOutOnly", on); }
  uint32_t EnableTrigerOut(void *h) override { return Rec(h, "EnableTrigerOut"); }
  uint32_t EnableTrigerOutA(void *h) override { return Rec(h, "EnableTrigerOutA"); }
  uint32_t SendSoftTriger2Cam(void *h) override { return Rec(h, "SendSoftTriger2Cam"); }
  uint32_t SetTrigerFilterOnOff(void *h, bool on) override { return Rec(h, "SetTrigerFilterOnOff", on); }
  uint32_t SetTrigerFilterTime(void *h, uint32_t t) override { return Rec(h, "SetTrigerFilterTime", t); }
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
    // The number of bytes copied is not reported: with the defaults 5 bytes are written while the
    // call returns 0x12345678. A test that needs the length as the result sets `answer` to it.
    memcpy(buf, rx_text.data(), std::min<size_t>(rx_text.size(), KAVRIN_SERIAL_RX_MAX));
    return Rec(h, "InterCamSerialRX");
  }
  uint32_t InterCamOledOnOff(void *h, uint8_t on) override { return Rec(h, "InterCamOledOnOff", on); }
  uint32_t SetInterCamOledBrightness(void *h, uint8_t b) override { return Rec(h, "SetInterCamOledBrightness", b); }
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
  uint32_t I2C_Write(void *h, uint8_t a, uint16_t b, uint16_t c, uint8_t *, uint16_t n) override {
    // The data pointer is left out and only the count is recorded: address 16, values 2 and 3 and
    // 4 bytes read "I2C_Write 16 2 3 4".
    return Rec(h, "I2C_Write", a, b, c, n);
  }
  uint32_t I2C_Read(void *h, uint8_t a, uint16_t b, uint16_t c, uint8_t *, uint16_t n) override {
    return Rec(h, "I2C_Read", a, b, c, n);
  }
  double GetReadingProgress(void *h) override {
    // Called for the record and for the exception. Its answer is dropped because this operation
    // returns a double, so `answer` has no effect here.
    Rec(h, "GetReadingProgress");
    return kProgress;
  }

 private:
  template <class... A>
  uint32_t Rec(void *h, const char *op, A... args) {
    // Throwing comes first, so `last` and seen_handle still describe the operation before the
    // failed one.
    if (throws) throw std::runtime_error(op);
    last = OpText(op, args...);
    seen_handle = h;
    return answer;
  }
};

// Records every operation it receives as "Name arg arg ..." and answers `answer`.
class LowLevelSpy : public KAVBASE {
 public:
  static constexpr uint32_t kAnswer = 0x12345678;
  // 0x5678, the low half of kAnswer: what is left of it after passing through a 16-bit type.
  static constexpr uint32_t kNarrowed = kAnswer & 0xFFFF;
  static constexpr double kOut = 7.25;  // what the operations with a double output write

  std::vector<std::string> ops;     // in order
  void *seen_handle = nullptr;      // the handle of the last operation
  uint32_t answer = kAnswer;
  // The key is the bare operation name, without arguments, and must match in full: an entry for
  // "ReadEMMC" does not affect "ReadEMMCState".
  std::map<std::string, uint32_t> answer_of;  // answers of single operations, by name
  // Kept only to compare the address. The spy does not own the data, and the pointer may dangle
  // once the call has returned.
  const void *seen_data = nullptr;  // the data pointer WriteEMMC received
  bool throws = false;              // every recorded operation throws
  std::set<CONTROL_ID> lacks;       // capabilities it does not have (it has every other one)
  size_t capability_queries = 0;
  std::string reply = "OK 42";      // what RedirectCommand writes (up to 64 bytes, no NUL added)
  std::function<void()> inside;     // run inside RedirectCommand and the GPS operations

  std::string Ops() const {
    std::string all;
    // The separator goes in front of every entry but the first: no operations give "", two give
    // "SetBurstIDLE; ReleaseBurstIDLE". One comparison thus checks the names, the arguments and
    // the order.
    for (const std::string &op : ops) all += (all.empty() ? "" : "; ") + op;
    return all;
  }

  uint32_t IsChipHasFunction(CONTROL_ID id) override {
    // Queries are counted apart and stay out of `ops`, so a capability check made before an
    // operation does not change the recorded sequence.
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
  uint32_t SetAdvancedCommand(void *h, uint32_t cmd, uint8_t *, uint32_t *length, uint8_t *) override {
    // A null length is recorded as 0, the same as a length of zero. The two data buffers are
    // neither recorded nor written, and *length is left unchanged.
    return Rec(h, "SetAdvancedCommand", cmd, length ? *length : 0u);
  }
  // The camera's reply buffer holds 64 bytes.
  uint32_t RedirectCommand(void *h, const char *command, char *out) override {
    // The hook runs before the operation is recorded, so while it runs `ops` ends with the
    // previous one. It runs even when `throws` is set, since only Rec throws.
    if (inside) inside();
    memcpy(out, reply.data(), std::min<size_t>(reply.size(), 64));
    return Rec(h, "RedirectCommand", command);
  }
  // 1.122
  uint32_t BurstModeStart(void *h, uint32_t f) override { return Rec(h, "BurstModeStart", f); }
  uint32_t BurstModeEnd(void *h, uint32_t f) override { return Rec(h, "BurstModeEnd", f); }
  uint32_t EnableBurstCountFun(void *h, bool on) override { return Rec(h, "EnableBurstCountFun", on); }
  uint32_t EnableBurstMode(void *h, bool on) override { return Rec(h, "EnableBurstMode", on); }
  uint32_t ResetFrameCounter(void *h) override { return Rec(h, "ResetFrameCounter"); }
  uint32_t SetBurstIDLE(void *h) override { return Rec(h, "SetBurstIDLE"); }
  uint32_t ReleaseBurstIDLE(void *h) override { return Rec(h, "ReleaseBurstIDLE"); }
  uint32_t RereadBurstFrame(void *h) override { return Rec(h, "RereadBurstFrame"); }
  uint32_t SetBurstModePatchNumber(void *h, uint32_t n) override { return Rec(h, "SetBurstModePatchNumber", n); }
  uint32_t SetEnableLiveModeAntiRBI(void *h, uint32_t on) override { return Rec(h, "SetEnableLiveModeAntiRBI", on); }
  uint32_t EnableImageOSD(void *h, uint32_t on) override { return Rec(h, "EnableImageOSD", on); }
  uint32_t GetPreciseExposureInfo(void *h, uint32_t *a, uint32_t *, uint32_t *, uint32_t *, uint32_t *, uint32_t *f,
                                  uint8_t *g) override {
    // Only the first, sixth and seventh outputs are written, each with its own number so that a
    // swap shows. The second to fifth keep what the caller put there, and a null among the written
    // ones is skipped.
    if (a) *a = 11;
    if (f) *f = 66;
    if (g) *g = 77;
    return Rec(h, "GetPreciseExposureInfo");
  }
  uint32_t GetRollingShutterEndOffset(void *h, uint32_t row, double *offset) override {
    if (offset) *offset = kOut;
    return Rec(h, "GetRollingShutterEndOffset", row);
  }
  uint32_t SetFrameDetectPos(void *h, uint32_t p) override { return Rec(h, "SetFrameDetectPos", p); }
  uint32_t SetFrameDetectCode(void *h, uint8_t c) override { return Rec(h, "SetFrameDetectCode", c); }
  uint32_t SetFrameDetectOnOff(void *h, bool on) override { return Rec(h, "SetFrameDetectOnOff", on); }
  // 1.123
  uint32_t SetGPSVCOXFreq(void *h, uint16_t f) override { return Rec(h, "SetGPSVCOXFreq", f); }
  uint32_t SetGPSLedCalMode(void *h, uint8_t m) override { return Rec(h, "SetGPSLedCalMode", m); }
  // An operation without a result drops Rec's answer, so `answer` and answer_of do nothing for it:
  // a test sees the call only in `ops`, or through the exception when `throws` is set.
  void SetGPSLedCal(void *h, uint32_t a, uint8_t b) override { Rec(h, "SetGPSLedCal", a, b); }
  void SetGPSPOSA(void *h, uint8_t a, uint32_t b, uint8_t c) override {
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
    // Writes a full 64 bytes, so a page that is not null must have room for them.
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
  uint32_t ReadEMMCFPGAData(void *h, uint32_t *) override { return Rec(h, "ReadEMMCFPGAData"); }
  uint32_t OpenEMMCMode(void *h, bool on) override { return Rec(h, "OpenEMMCMode", on); }
  uint32_t ReadEMMC(void *h, uint32_t a, uint32_t b, uint8_t *) override { return Rec(h, "ReadEMMC", a, b); }
  uint32_t WriteEMMC(void *h, uint32_t a, uint32_t b, uint32_t c, uint8_t *data) override {
    seen_data = data;
    // The word goes through a stream of its own because `std::hex` would stick to the stream it is
    // applied to, and the two numbers before it are recorded in decimal.
    std::ostringstream word;
    word << std::hex << "0x" << c;
    // The temporary behind c_str() lives until the end of the whole return expression, hence
    // through Rec, which copies the text. `data` is read as a C string and must end in a NUL: 1,
    // 2, 255 and "ab" read "WriteEMMC 1 2 0xff ab".
    return Rec(h, "WriteEMMC", a, b, word.str().c_str(), data ? reinterpret_cast<const char *>(data) : "null");
  }
  uint32_t GetFPGATemp(void *h, double *t) override {
    if (t) *t = kOut;
    return Rec(h, "GetFPGATemp");
  }
  // 1.125
  uint32_t DbGainToGainValue(void *h, double db, double *g) override {
    // The output is written before Rec, so it arrives whatever the answer is and even if Rec
    // throws. The other operations with a double output keep the same order.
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
  template <class... A>
  uint32_t Rec(void *h, const char *op, A... args) {
    if (throws) throw std::runtime_error(op);
    ops.push_back(OpText(op, args...));
    seen_handle = h;
    // An entry for the operation wins over `answer`, also when it is 0, so a single call can
    // succeed or fail among others that answer the default.
    auto it = answer_of.find(op);
    return it == answer_of.end() ? answer : it->second;
  }
};

// A camera class that overrides nothing: every operation keeps its default answer.
struct BareCamera : KAVBASE {};

// A camera that reports every capability but keeps the default operations.
struct CapableBareCamera : KAVBASE {
  // Letting every capability check pass brings a caller to the operation itself, so the base
  // class's default answer is what comes back.
  uint32_t IsChipHasFunction(CONTROL_ID) override { return 0; }
};

// Stands in for a camera during geometry, read-mode, connect and live-start calls. Each recorded
// operation adds one entry to `calls` and one to `handles`, so an index means the same call in
// both; operations that receive no handle add a null to keep them in step.
class GeometrySpy : public KAVBASE {
 public:
  static constexpr uint32_t kAnswer = 0x12345678;
  // The handle a connect gives the camera.
  static inline void *const kOpenedHandle = reinterpret_cast<void *>(uintptr_t{0x6100});

  std::vector<std::string> calls;  // "Operation arg arg ..." in call order
  std::vector<void *> handles;     // the handle each call received
  uint32_t answer = kAnswer;       // what every operation answers unless `answers` names it
  std::map<std::string, uint32_t> answers;
  bool throws = false;             // the recorded operations throw
  uint32_t modes = 3;              // the count the read-mode count writes
  std::string mode_name = "HIGH GAIN MODE";  // the name written (at most KAVRIN_READMODE_NAME_MAX bytes, no NUL)
  // Kept apart from `answer` so that connecting succeeds by default while the other recorded
  // operations return 0x12345678.
  uint32_t connect_answer = 0;     // ConnectCamera's answer

  GeometrySpy() {
    // Width and height differ in every pair, so a caller that swaps them gets a visibly wrong
    // result.
    ccdchipw = 13.2;
    ccdchiph = 8.8;
    ccdimagew = 5496;
    ccdimageh = 3672;
    ccdpixelw = 2.4;
    ccdpixelh = 2.5;
    cambits = 16;
    // Lies inside the 5496 x 3672 image: 12 + 5472 = 5484 and 8 + 3648 = 3656.
    onlyStartX = 12, onlyStartY = 8, onlySizeX = 5472, onlySizeY = 3648;
    // The strip left of the effective area: it ends at 0 + 12 = 12, where onlyStartX begins, and
    // at row 1 + 3670 = 3671, still within the 3672 rows.
    overScanStartX = 0, overScanStartY = 1, overScanSizeX = 12, overScanSizeY = 3670;
    // All four values differ from each other and from the areas above, so a result taken from the
    // wrong rectangle is recognisable.
    curroixstart = 100, curroiystart = 200, curroixsize = 640, curroiysize = 480;
  }

  // ---- What the calls under test reach ----
  uint32_t SetChipResolution(void *h, uint32_t x, uint32_t y, uint32_t w, uint32_t ht) override {
    return Rec(h, "SetChipResolution", x, y, w, ht);
  }
  uint32_t SetChipBinMode(void *h, uint32_t x, uint32_t y) override { return Rec(h, "SetChipBinMode", x, y); }
  uint32_t SetChipBitsMode(void *h, uint32_t bits) override { return Rec(h, "SetChipBitsMode", bits); }
  void displayImageDataInfo(uint32_t a, uint32_t b, int32_t c, int32_t d, int32_t e) override {
    Rec(nullptr, "displayImageDataInfo", a, b, c, d, e);
  }
  uint32_t GetFWVersion(void *h, uint8_t *version) override {
    // Each byte holds its own position, byte 3 being 0x23, so a shifted, missing or reversed byte
    // shows. The buffer must have room for all KAVRIN_FW_VERSION_LEN bytes.
    for (int i = 0; i < KAVRIN_FW_VERSION_LEN; ++i) version[i] = static_cast<uint8_t>(0x20 + i);
    return Rec(h, "GetFWVersion");
  }
  uint32_t GetFPGAVersion(void *h, uint8_t which, uint8_t *version) override {
    // Starts at 0x40 where the firmware version starts at 0x20, so the two cannot be taken for
    // each other at the same position. The bytes do not depend on `which`; only the recorded text
    // tells which one was asked for.
    for (int i = 0; i < KAVRIN_FPGA_VERSION_LEN; ++i) version[i] = static_cast<uint8_t>(0x40 + i);
    return Rec(h, "GetFPGAVersion", int{which});
  }
  uint32_t GetNumberOfReadModes(void *h, uint32_t *count) override {
    *count = modes;
    return Rec(h, "GetNumberOfReadModes");
  }
  uint32_t GetReadModeResolution(void *h, uint32_t mode, uint32_t *w, uint32_t *ht) override {
    *w = 1000 + mode;
    *ht = 2000 + mode;
    // The sizes are derived from the mode, so the result proves which mode was asked for: mode 2
    // gives 1002 by 2002.
    return Rec(h, "GetReadModeResolution", mode);
  }
  // The buffer holds KAVRIN_READMODE_NAME_MAX bytes.
  uint32_t GetReadModeName(void *h, uint32_t mode, char *name) override {
    memcpy(name, mode_name.data(), std::min<size_t>(mode_name.size(), KAVRIN_READMODE_NAME_MAX));
    return Rec(h, "GetReadModeName", mode);
  }
  uint32_t SetReadMode(void *h, uint32_t mode) override { return Rec(h, "SetReadMode", mode); }
  uint32_t GetReadMode(void *h, uint32_t *mode) override {
    *mode = 2;
    // Reports 2 whatever SetReadMode was given; the spy does not keep the mode.
    return Rec(h, "GetReadMode");
  }

  // ---- Open, initialisation, stream mode and live start (no device behind) ----
  uint32_t ConnectCamera(libusb_device *, libusb_device_handle **handle) override {
    Rec(nullptr, "ConnectCamera");
    // The caller's handle is written only on success, so after a failed connect it keeps its
    // earlier value. The value given is a bare number and must not be passed to libusb.
    if (connect_answer == 0) *handle = static_cast<libusb_device_handle *>(kOpenedHandle);
    return connect_answer;
  }
  uint32_t DisConnectCamera(void *h) override { return Rec(h, "DisConnectCamera"); }
  uint32_t SetStreamMode(void *h, uint8_t mode) override {
    // The mode is stored before the call is recorded, so it changes even when the operation
    // answers an error or throws.
    streammode = mode;
    return Rec(h, "SetStreamMode", int{mode});
  }
  void InitCameraConstructParam() override { Rec(nullptr, "InitCameraConstructParam"); }
  uint32_t InitRawRoiArray(uint32_t) override { return Rec(nullptr, "InitRawRoiArray"); }
  uint32_t InitChipRegs(void *h) override { return Rec(h, "InitChipRegs"); }
  // This operation, FeedWatchDog, the capability query and StopRemainingTimesCount leave no entry,
  // so they do not appear between the calls whose order a test compares.
  void GetSensorWorkingStatus(void *) override {}
  void FeedWatchDog(void *) override {}
  uint32_t IsChipHasFunction(CONTROL_ID) override { return KAVRIN_ERROR; }
  uint32_t StopLiveExposure(void *h) override { return Rec(h, "StopLiveExposure"); }
  uint32_t CancelExposingAndReadout(void *h) override { return Rec(h, "CancelExposingAndReadout"); }
  uint32_t StopRemainingTimesCount(void *) override { return 0; }
  uint32_t BeginLiveExposure(void *h) override { return Rec(h, "BeginLiveExposure"); }

  // The calls whose operation name starts with `prefix`, in order.
  std::vector<std::string> Named(const std::string &prefix) const {
    // The comparison is made at position 0 of the whole text, so a name also matches longer names
    // that begin with it: "GetReadMode" finds "GetReadModeName 1" too. A space after the name
    // narrows it to that operation when it has arguments.
    std::vector<std::string> out;
    for (const std::string &c : calls)
      if (c.rfind(prefix, 0) == 0) out.push_back(c);
    return out;
  }
  // Both lists are emptied together so that their indexes keep matching. The scripted answers stay
  // in force.
  void Forget() {
    calls.clear();
    handles.clear();
  }

 private:
  template <class... A>
  uint32_t Rec(void *h, const char *op, A... args) {
    // Recorded before the throw, so an operation that fails with an exception still appears in
    // `calls`. SpyCamera and LowLevelSpy throw first and leave no trace of it.
    calls.push_back(OpText(op, args...));
    handles.push_back(h);
    if (throws) throw std::runtime_error(op);
    auto it = answers.find(op);
    return it == answers.end() ? answer : it->second;
  }
};

// ---- The parameter and capture calls ----
// "name" followed by the arguments as printf's %g shows them.
template <class... A>
std::string Call(const char *name, A... args) {
  // %g keeps six significant digits: 0.25 reads "0.25", 1000000 reads "1e+06" and 1234567 reads
  // "1.23457e+06". Everything goes through double, so a char appears as its code, '3' as 51, and a
  // bool as 0 or 1.
  std::string s = name;
  char buf[64];
  ((snprintf(buf, sizeof buf, " %g", static_cast<double>(args)), s += buf), ...);
  return s;
}

// Set operations journal their arguments and give `answer`, get operations journal their name and
// give `value`, and the frame calls work through queues of answers. The journal and the queue pops
// are guarded by mutex_, so calls may come from several threads. The other script fields are plain
// and belong to the test before those threads start.
class RecordingCamera : public KAVBASE {
 public:
  RecordingCamera() {
    usbtype = KAVCAM::LIBUSB;
    // The image size matches the default frame: 4 x 2 pixels of 8 bits in one channel make its 8
    // bytes. Change these, the delivered sizes and `frame` together.
    ccdimagew = 4;
    ccdimageh = 2;
    cambits = 8;
  }

  // ---- Script ----
  uint32_t answer = 0;        // what the recorded set operations answer
  double value = 12.5;        // what the recorded get operations answer
  uint32_t memory_length = 64;  // GetChipMemoryLength
  // The frame a successful read delivers, with its sizes.
  uint32_t w = 4, h = 2, bpp = 8, ch = 1;
  // Copied whole, whatever the sizes above say, so the reader's buffer needs frame.size() bytes.
  std::vector<uint8_t> frame = {1, 2, 3, 4, 5, 6, 7, 8};
  // Answers of GetSingleFrame, one per call (single_default when used up), and of
  // GetLiveFrame (KAVRIN_ERROR, no frame, when used up).
  std::deque<uint32_t> single_answers, live_answers;
  uint32_t single_default = 0;
  // Runs inside each GetSingleFrame before it answers (may throw, cancel, change badframenum).
  std::function<void(int call)> on_single;
  // ExposureRemaining: the scripted percentages, one per call (remaining_default when used up).
  std::deque<uint32_t> remaining;
  // Atomic because a test may change it while another thread is polling ExposureRemaining, for
  // example to let a wait come to its end.
  std::atomic<uint32_t> remaining_default{0};
  std::function<void()> on_remaining;
  char cfw_status = '0';
  double humidity = 55.0;

  // ---- Journal ----
  std::vector<std::string> calls() const {
    // Returns a copy made under the lock, so the caller can go through it while other threads go
    // on recording.
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
  }
  size_t count(const std::string &prefix) const {
    std::lock_guard<std::mutex> lock(mutex_);
    // Counts by prefix, so "CancelExposing" also counts "CancelExposingAndReadout", and an empty
    // prefix counts everything.
    return static_cast<size_t>(std::count_if(calls_.begin(), calls_.end(), [&](const std::string &c) {
      return c.compare(0, prefix.size(), prefix) == 0;
    }));
  }
  void clear() {
    // Empties the journal only; the script stays. It also restarts the call numbers on_single
    // receives, since those are counted from the journal.
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.clear();
  }
  void record(const std::string &call) {
    // The mutex is not recursive, so nothing may call record() while holding it. For that reason
    // the hooks run outside the lock and may add entries of their own.
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.push_back(call);
  }

  // ---- Recorded operations ----
  uint32_t SetChipOffset(void *, double v) override { return Rec(Call("SetChipOffset", v)); }
  uint32_t SetChipExposeTime(void *, double v) override { return Rec(Call("SetChipExposeTime", v)); }
  uint32_t SetChipGain(void *, double v) override { return Rec(Call("SetChipGain", v)); }
  uint32_t SetGlobalReset(void *, bool on) override { return Rec(Call("SetGlobalReset", on)); }
  uint32_t SetChipWBRed(void *, double v) override { return Rec(Call("SetChipWBRed", v)); }
  uint32_t SetChipWBGreen(void *, double v) override { return Rec(Call("SetChipWBGreen", v)); }
  uint32_t SetChipWBBlue(void *, double v) override { return Rec(Call("SetChipWBBlue", v)); }
  double GetChipWBRed() override { return Get("GetChipWBRed"); }
  double GetChipWBBlue() override { return Get("GetChipWBBlue"); }
  double GetChipWBGreen() override { return Get("GetChipWBGreen"); }
  double GetChipExposeTime() override { return Get("GetChipExposeTime"); }
  double GetChipGain() override { return Get("GetChipGain"); }
  double GetChipOffset() override { return Get("GetChipOffset"); }
  double GetChipSpeed() override { return Get("GetChipSpeed"); }
  double GetChipUSBTraffic() override { return Get("GetChipUSBTraffic"); }
  double GetVacuumPump() override { return Get("GetVacuumPump"); }
  double GetSensorChamberCyclePump() override { return Get("GetSensorChamberCyclePump"); }
  double GetChipBitsMode() override { return Get("GetChipBitsMode"); }
  double GetChipCoolTemp(void *) override { return Get("GetChipCoolTemp"); }
  double GetChipCoolPWM() override { return Get("GetChipCoolPWM"); }
  double GetChipCoolTarpgetTemp() override { return Get("GetChipCoolTarpgetTemp"); }
  uint32_t GetControlMinMaxStepValue(CONTROL_ID id, double *min, double *max, double *step) override {
    *min = 1.0;
    *max = id;
    *step = 0.25;
    // The maximum written is the control's id, so the output shows which control was asked about.
    // The outputs are filled in even when `answer` is an error.
    return Rec(Call("GetControlMinMaxStepValue", static_cast<int>(id)));
  }
  uint32_t SetChipUSBTraffic(void *, double v) override { return Rec(Call("SetChipUSBTraffic", v)); }
  uint32_t SetVacuumPump(void *, uint8_t on) override { return Rec(Call("SetVacuumPump", on)); }
  uint32_t SetChamberCyclePump(void *, uint8_t on) override { return Rec(Call("SetChamberCyclePump", on)); }
  uint32_t DeChipRowNoise(void *, uint32_t on) override { return Rec(Call("DeChipRowNoise", on)); }
  uint32_t GetChipMemoryLength() override { return memory_length; }
  uint32_t IsChipHasFunction(CONTROL_ID id) override {
    record(Call("IsChipHasFunction", static_cast<int>(id)));
    // Only exposure and gain are reported as present; other controls answer 5, which is neither 0
    // nor taken from `answer`.
    return id == CONTROL_EXPOSURE || id == CONTROL_GAIN ? 0 : 5;
  }
  uint32_t SetChipCoolPWM(void *, double v) override { return Rec(Call("SetChipCoolPWM", v)); }
  uint32_t AutoTempControl(void *, double v) override { return Rec(Call("AutoTempControl", v)); }
  uint32_t SetChipSpeed(void *, uint32_t v) override { return Rec(Call("SetChipSpeed", v)); }
  uint32_t SetChipBitsMode(void *, uint32_t v) override { return Rec(Call("SetChipBitsMode", v)); }
  uint32_t SetRemainingExposeTime(void *h, double v) override {
    // Journals the call and then hands it to the base class, so the real remaining time is set.
    // The result is the base's, and `answer` does not apply.
    record(Call("SetRemainingExposeTime", v));
    return KAVBASE::SetRemainingExposeTime(h, v);
  }
  uint32_t SendOrder2CFW(void *, char *order, uint32_t length) override {
    // Only the first byte of the order is recorded, and as a number: '3' with length 1 reads
    // "SendOrder2CFW 51 1". The order must hold at least one byte.
    return Rec(Call("SendOrder2CFW", order[0], length));
  }
  uint32_t GetCFWStatus(void *, char *status) override {
    status[0] = cfw_status;
    return Rec("GetCFWStatus");
  }
  // The 9 is added to `answer`, so with the default 0 the call gives 9, and an `answer` of 1 gives
  // 10. GeDDRBufferThreshold and the two HDR status reads add their own offsets, which tells their
  // results apart.
  uint32_t GetCFWSlotsNum(void *) override { return Rec("GetCFWSlotsNum") + 9; }
  uint32_t SetPumpStatus(void *, double v) override { return Rec(Call("SetPumpStatus", v)); }
  uint32_t SetErrorLedStatus(void *, double v) override { return Rec(Call("SetErrorLedStatus", v)); }
  uint32_t GetChipHumidity(void *, double *v) override {
    *v = humidity;
    return Rec("GetChipHumidity");
  }
  uint32_t GetChipPressure(void *, double *v) override {
    *v = humidity + 1;
    // The pressure is the humidity plus one, 56 by default, so a caller that mixes up the two
    // reads gets a different number.
    return Rec("GetChipPressure");
  }
  uint32_t SetGuideModeOnOff(void *, double v) override { return Rec(Call("SetGuideModeOnOff", v)); }
  uint32_t GeDDRBufferThreshold() override { return Rec("GeDDRBufferThreshold") + 3; }
  void SetNextCfwAlarm(char slot) override { record(Call("SetNextCfwAlarm", slot)); }
  void AbortNextCfwAlarm(char slot) override { record(Call("AbortNextCfwAlarm", slot)); }
  void SetNextExpAlarm(int32_t s) override { record(Call("SetNextExpAlarm", s)); }
  void AbortNextExpAlarm() override { record("AbortNextExpAlarm"); }
  void ShowFxDebug(void *) override { record("ShowFxDebug"); }
  void SpeakerAndLED(void *, bool a, bool b, bool c, bool d) override { record(Call("SpeakerAndLED", a, b, c, d)); }
  uint32_t SetGPSOn(void *, uint8_t on) override { return Rec(Call("SetGPSOn", on)); }
  uint32_t SetHDRStatus(void *, uint8_t s) override { return Rec(Call("SetHDRStatus", s)); }
  uint32_t SetHDRShowKB(void *, uint8_t s) override { return Rec(Call("SetHDRShowKB", s)); }
  uint32_t SetHDRParameter(void *, uint8_t i, double v) override { return Rec(Call("SetHDRParameter", i, v)); }
  // The sum is cut to 8 bits: an `answer` of 255 gives 257, which returns as 1.
  uint8_t GetHDRStatus(void *) override { return static_cast<uint8_t>(Rec("GetHDRStatus") + 2); }
  uint8_t GetHDRShowKB(void *) override { return static_cast<uint8_t>(Rec("GetHDRShowKB") + 1); }
  // The temporary text lives until Get has returned, and Get copies it into the journal.
  double GetHDRParameter(void *, uint8_t i) override { return Get(Call("GetHDRParameter", i).c_str()); }
  double GetDDRBufferValue(void *) override { return Get("GetDDRBufferValue"); }
  uint32_t SetAMPV(void *, double v) override { return Rec(Call("SetAMPV", v)); }
  uint32_t SetDDR(void *, double v) override { return Rec(Call("SetDDR", v)); }

  // ---- Exposure and frames ----
  uint32_t BeginSingleExposure(void *) override { return Rec("BeginSingleExposure"); }
  uint32_t BeginLiveExposure(void *) override {
    // The override replaces the base class's version, so the quit flag has to be kept here: a live
    // start clears it and both cancel operations set it. StopLiveExposure leaves it alone.
    flagquit = 0;
    return Rec("BeginLiveExposure");
  }
  uint32_t StopLiveExposure(void *) override { return Rec("StopLiveExposure"); }
  uint32_t CancelExposing(void *) override {
    flagquit = 1;
    return Rec("CancelExposing");
  }
  uint32_t CancelExposingAndReadout(void *) override {
    flagquit = 1;
    return Rec("CancelExposingAndReadout");
  }
  uint32_t StartRemainingTimesCount(void *) override {
    // Answers 0 directly, so an error in `answer` meant for another operation does not reach the
    // start or stop of the remaining-time count.
    record("StartRemainingTimesCount");
    return 0;
  }
  uint32_t StopRemainingTimesCount(void *) override {
    record("StopRemainingTimesCount");
    return 0;
  }
  uint32_t ExposureRemaining(void *) override {
    // Runs before the lock is taken, so the hook may use record() or count() without a deadlock.
    // The polls themselves are not journaled.
    if (on_remaining) on_remaining();
    std::lock_guard<std::mutex> lock(mutex_);
    // With 80 and 30 queued and the default at 0, successive calls give 80, 30, 0, 0 and so on.
    if (remaining.empty()) return remaining_default;
    uint32_t r = remaining.front();
    remaining.pop_front();
    return r;
  }
  uint32_t GetSingleFrame(void *, uint32_t *width, uint32_t *height, uint32_t *bits, uint32_t *channels,
                          uint8_t *image) override {
    // Counted before this call is recorded, so the first call has number 0. The order of these two
    // lines matters: swapped, the numbers would start at 1.
    const int call = static_cast<int>(count("GetSingleFrame"));
    record("GetSingleFrame");
    // If the hook throws, the call is already in the journal but no answer has been taken from the
    // queue, so the next call gets it.
    if (on_single) on_single(call);
    return Deliver(single_answers, single_default, width, height, bits, channels, image);
  }
  uint32_t GetLiveFrame(void *, uint32_t *width, uint32_t *height, uint32_t *bits, uint32_t *channels,
                        uint8_t *image) override {
    record("GetLiveFrame");
    // With nothing queued no frame arrives: a queue holding a single 0 delivers one frame and then
    // KAVRIN_ERROR from there on.
    return Deliver(live_answers, KAVRIN_ERROR, width, height, bits, channels, image);
  }

 private:
  uint32_t Rec(const std::string &call) {
    record(call);
    return answer;
  }
  double Get(const char *name) {
    record(name);
    return value;
  }
  uint32_t Deliver(std::deque<uint32_t> &answers, uint32_t otherwise, uint32_t *width, uint32_t *height,
                   uint32_t *bits, uint32_t *channels, uint8_t *image) {
    uint32_t r = otherwise;
    {
      // The lock covers only the queue. The sizes and the frame are read after it is released, so
      // they must not be changed while another thread may be reading a frame.
      std::lock_guard<std::mutex> lock(mutex_);
      if (!answers.empty()) {
        r = answers.front();
        answers.pop_front();
      }
    }
    // On any answer but 0 the outputs and the image buffer stay as the caller left them.
    if (r != 0) return r;
    *width = w;
    *height = h;
    *bits = bpp;
    *channels = ch;
    std::copy(frame.begin(), frame.end(), image);
    return 0;
  }

  // Mutable so that the const journal readers can lock it.
  mutable std::mutex mutex_;
  std::vector<std::string> calls_;
};

// ---- The order of the camera interface ----
// The slot index, or -1 for a function that is not virtual.
template <class M>
long SlotOf(M member) {
  // Mirrors how the Itanium C++ ABI stores a pointer to member function: a pointer-sized word and
  // an adjustment of `this`. For a virtual function the word is 1 plus the byte offset in the
  // virtual table. The ARM variant keeps that mark in the adjustment instead, so this reading
  // holds only for the generic form.
  struct {
    uintptr_t ptr;
    ptrdiff_t adj;
  } raw;
  // Stops the build where member pointers have another size, since the copy below would then read
  // the wrong bytes.
  static_assert(sizeof member == sizeof raw);
  // Copied byte by byte because reading the member pointer through a cast to another type would be
  // undefined.
  std::memcpy(&raw, &member, sizeof raw);
  // An odd word marks a virtual function. With 8-byte pointers a word of 17 means offset 16, hence
  // slot 2. An even word is the address of an ordinary function and gives -1.
  return (raw.ptr & 1) ? static_cast<long>((raw.ptr - 1) / sizeof(void *)) : -1;
}

}  // namespace kavtest
