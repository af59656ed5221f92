// Member cameras of an array, as the array sees them: a camera class of the tests' own behind
// the camera interface, registered through the factory's added types as an array member of
// its kind, so the scan numbers, places and counts it. Its calls are journaled per member
// number, its answers can be scripted per member, and its frames carry member, row and
// column in every pixel. Each member stands on a simulated device that answers its record
// (the mode byte) and its serial and takes every other request; the register writes the
// array makes through a member reach that device's request log.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "array/kavarrayplan.h"
#include "camera/kavbase.h"
#include "core/kavdevice.h"
#include "discovery/kavrin_classes.h"
#include "discovery/kavrin_factory_table.h"
#include "kavrin.h"
#include "support/api_camera.h"

namespace kavtest::array {

using kavarray::Kind;

// Member frames are small: 40 x 30 pixels, 16 bits.
constexpr uint32_t kW = 40;
constexpr uint32_t kH = 30;

// Pixel (row, column) of member n: no value repeats inside a frame or across members.
inline uint16_t Pixel(int n, uint32_t row, uint32_t col) { return static_cast<uint16_t>((n << 12) | (row << 6) | col); }

struct Call {
  int member;  // member number; 0 for a handle of no member (the array's own)
  std::string op;
};

// What a member answers and does, by member number.
struct Script {
  uint32_t result = 0;        // the setters' answer
  uint32_t start = 0;         // BeginSingleExposure's answer
  uint32_t read = 0;          // GetSingleFrame's answer
  uint32_t bits = 16;         // bits of the frames it delivers
  uint32_t width = kW;        // width of the frames it delivers
  uint32_t height = kH;       // height of the frames it delivers
  std::function<void()> on_read;  // runs inside its frame read
};

class Members {
 public:
  static Members &Get() {
    static Members m;
    return m;
  }
  void Add(void *handle, const std::string &op) {
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.push_back({NumberOf(handle), op});
  }
  std::vector<Call> Calls() {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
  }
  // The members that received `op`, in order.
  std::vector<int> Who(const std::string &op) {
    std::vector<int> who;
    for (const Call &c : Calls())
      if (c.op == op) who.push_back(c.member);
    return who;
  }
  void Clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.clear();
  }
  Script &script(int n) { return scripts_[n]; }

  // The member number of the slot that holds `handle` (0 for none or the array's handle).
  static int NumberOf(void *handle) {
    if (handle == nullptr || handle == KAVRIN_ARRAY_HANDLE) return 0;
    for (const CyDev &slot : cydev)
      if (slot.handle.load() == handle && !slot.isArrayCam) return slot.ArrayIndex;
    return 0;
  }

 private:
  std::mutex mutex_;
  std::vector<Call> calls_;
  std::map<int, Script> scripts_;
};

class MemberCamera : public KAVBASE {
 public:
  MemberCamera() {
    ccdimagew = kW;
    ccdimageh = kH;
    onlySizeX = kW - 4;
    onlySizeY = kH - 2;
    ccdpixelw = ccdpixelh = 3.76;
    ccdchipw = 14.0;
    ccdchiph = 10.0;
  }

  uint32_t IsChipHasFunction(CONTROL_ID id) override {
    switch (id) {
      case CONTROL_GAIN:
      case CONTROL_OFFSET:
      case CONTROL_EXPOSURE:
      case CONTROL_COOLER:
      case CONTROL_MANULPWM:
      case CONTROL_CURTEMP:
      case CAM_SINGLEFRAMEMODE:
      case CAM_BIN1X1MODE:
        return 0;
      default:
        return KAVRIN_ERROR;
    }
  }
  uint32_t GetControlMinMaxStepValue(CONTROL_ID, double *min, double *max, double *step) override {
    *min = 0;
    *max = 1000000000;
    *step = 1;
    return 0;
  }
  uint32_t InitChipRegs(void *h) override { return Note(h, "InitChipRegs"); }
  uint32_t SetChipGain(void *h, double g) override { return Note(h, "SetChipGain " + Num(g)); }
  uint32_t SetChipOffset(void *h, double o) override { return Note(h, "SetChipOffset " + Num(o)); }
  uint32_t SetChipExposeTime(void *h, double t) override { return Note(h, "SetChipExposeTime " + Num(t)); }
  uint32_t SetRemainingExposeTime(void *h, double t) override { return Note(h, "SetRemainingExposeTime " + Num(t)); }
  uint32_t SetChipResolution(void *h, uint32_t x, uint32_t y, uint32_t w, uint32_t hh) override {
    return Note(h, "SetChipResolution " + Num(x) + " " + Num(y) + " " + Num(w) + " " + Num(hh));
  }
  uint32_t SetChipCoolPWM(void *h, double p) override { return Note(h, "SetChipCoolPWM " + Num(p)); }
  uint32_t AutoTempControl(void *h, double t) override { return Note(h, "AutoTempControl " + Num(t)); }
  double GetChipCoolTemp(void *h) override {
    Note(h, "GetChipCoolTemp");
    return -10.0 - Members::NumberOf(h);
  }
  uint32_t SetTrigerMode(void *h, uint32_t mode) override { return Note(h, "SetTrigerMode " + Num(mode)); }
  uint32_t SetGPSOn(void *h, uint8_t on) override { return Note(h, "SetGPSOn " + Num(on)); }
  uint32_t SetGPSMasterSlave(void *h, uint8_t mode) override { return Note(h, "SetGPSMasterSlave " + Num(mode)); }
  uint32_t SetWriteFPGA(void *h, uint8_t, uint8_t reg, uint8_t value) override {
    uint8_t byte = 0;
    return vendTXD_Ex(h, 0xB9, value, reg, &byte, 1);
  }
  uint32_t BeginSingleExposure(void *h) override {
    flagquit = 0;
    Members::Get().Add(h, "BeginSingleExposure");
    return Members::Get().script(Members::NumberOf(h)).start;
  }
  uint32_t StartRemainingTimesCount(void *h) override {
    Members::Get().Add(h, "StartRemainingTimesCount");
    return 0;
  }
  uint32_t CancelExposingAndReadout(void *h) override {
    Members::Get().Add(h, "CancelExposingAndReadout");
    flagquit = 1;
    return 0;
  }
  uint32_t GetSingleFrame(void *h, uint32_t *w, uint32_t *hh, uint32_t *bits, uint32_t *channels,
                          uint8_t *data) override {
    const int n = Members::NumberOf(h);
    Members::Get().Add(h, "GetSingleFrame");
    Script &s = Members::Get().script(n);
    if (s.on_read) s.on_read();
    if (s.read != 0) return s.read;
    *w = s.width;
    *hh = s.height;
    *bits = s.bits;
    *channels = 1;
    const uint32_t bytes = s.bits / 8;
    for (uint32_t r = 0; r < s.height; ++r)
      for (uint32_t c = 0; c < s.width; ++c) {
        const uint16_t v = Pixel(n, r, c);
        memcpy(data + (uint64_t{r} * s.width + c) * bytes, &v, bytes);
      }
    return 0;
  }

  // A watchdog thread, as the USB3 cameras run one: it ends once its slot is no longer open.
  void FeedWatchDog(void *h) override {
    Members::Get().Add(h, "FeedWatchDog");
    watchdogthreadon = 1;
    watchdogthread = std::thread([h] {
      for (;;) {
        const uint32_t i = kavrin_handle2index(h);
        if (i == KAVRIN_NO_INDEX || cydev[i].cam_conn_status != CAM_CONN_STATUS_TO_SDK) break;
        kavtime::sleep_ms(10);
      }
    });
  }

  static KAVBASE *Make(const kavdisc::CameraArgs &) { return new MemberCamera(); }

 private:
  static std::string Num(double v) {
    char text[32];
    snprintf(text, sizeof text, "%g", v);
    return text;
  }
  uint32_t Note(void *h, const std::string &op) {
    Members::Get().Add(h, op);
    return Members::Get().script(Members::NumberOf(h)).result;
  }
};

// The device IDs, type code and identifier prefix of each kind's test members. The KAVZON
// and KAVFUP members carry the product IDs the synchronisation call recognises.
struct KindType {
  Kind kind;
  kavdisc::ArrayKind factory_kind;
  uint16_t pid;
  int32_t code;
  const char *prefix;
};
inline constexpr KindType kTypes[] = {
    {Kind::kFup, kavdisc::ArrayKind::kFup, 0xC414, 9941, "KAVFUPM_%d-"},
    {Kind::kFupOdra, kavdisc::ArrayKind::kFupOdra, 0xFE45, 9942, "KAVFUPMODRA_%d-"},
    {Kind::kZon, kavdisc::ArrayKind::kZon, 0xC993, 9943, "KAVZON_%d-"},
    {Kind::kMovu, kavdisc::ArrayKind::kMovu, 0xFE46, 9944, "KAVMOVU_%d-"},
};
inline const KindType &TypeOf(Kind kind) {
  for (const KindType &t : kTypes)
    if (t.kind == kind) return t;
  return kTypes[0];
}
inline void AddMemberType(Kind kind) {
  const KindType &t = TypeOf(kind);
  kavdisc::AddCameraType({kTestVid, t.pid, t.code, t.prefix, &MemberCamera::Make, t.factory_kind});
}

// The mode byte a member of number n carries.
inline uint8_t ModeOf(Kind kind, int n) { return static_cast<uint8_t>(n + kavarray::RowOf(kind).number_offset); }

// Plugs a member of `kind` with mode byte `mode` on port `port`; `scan_mode` (>= 0) is the mode
// its first record read answers, the later ones answer `mode`.
inline SimCamera PlugMember(Kind kind, uint8_t port, int mode, int scan_mode = -1) {
  SimCamera cam = PlugCamera(CameraInfo(1, port, static_cast<uint8_t>(port + 10), TypeOf(kind).pid),
                             static_cast<uint8_t>(port));
  auto record = [](int m) {
    std::vector<uint8_t> r(16, 0);
    r[0] = static_cast<uint8_t>(m);
    return sim::Answer::bytes(r);
  };
  if (scan_mode >= 0) cam.model->answer({0xC0, 0xCA, 0, 8}, record(scan_mode), 1);
  cam.model->answer({0xC0, 0xCA, 0, 8}, record(mode), sim::ScriptedModel::kForever);
  return cam;
}

// The array fixture: the members of one kind plugged in `order` of member numbers (slot i
// holds member order[i]), the library started and its slots at hand.
class ArrayTest : public ApiCameraTest {
 protected:
  void Plug(Kind kind, const std::vector<int> &order) {
    FreshBus();
    Members::Get().Clear();
    AddMemberType(kind);
    for (size_t i = 0; i < order.size(); ++i) {
      SimCamera cam = PlugMember(kind, static_cast<uint8_t>(i + 1), ModeOf(kind, order[i]));
      devices.push_back(cam.id);
      numbers.push_back(order[i]);
    }
  }
  // The slot of member n.
  uint32_t SlotOf(int n) const {
    for (uint32_t i = 0; i < KAVRIN_DEVICE_SLOTS; ++i)
      if (!cydev[i].isArrayCam && cydev[i].vade && cydev[i].ArrayIndex == n && !cydev[i].id.empty()) return i;
    return KAVRIN_NO_INDEX;
  }
  int DeviceOf(int n) const {
    for (size_t i = 0; i < numbers.size(); ++i)
      if (numbers[i] == n) return devices[i];
    return -1;
  }
  // The array slot, or KAVRIN_NO_INDEX.
  static uint32_t ArraySlot() {
    for (uint32_t i = 0; i < KAVRIN_DEVICE_SLOTS; ++i)
      if (cydev[i].isArrayCam && cydev[i].vade) return i;
    return KAVRIN_NO_INDEX;
  }
  // Opens the array by its identifier: `handle`, `index`.
  void OpenArray(Kind kind) {
    id = kavarray::ArrayIdentifier(kind).text;
    ASSERT_NO_FATAL_FAILURE(OpenId());
    ASSERT_EQ(handle, KAVRIN_ARRAY_HANDLE);
    Members::Get().Clear();
    sim::bus().clear_log();
  }
  // The member numbers in the order the array's member loop visits them.
  static std::vector<int> PositionOrder(Kind kind) {
    std::vector<int> order;
    for (int n = 1; n <= kavarray::RowOf(kind).members; ++n) order.push_back(n);
    return order;
  }

  std::vector<int> devices;
  std::vector<int> numbers;
};

}  // namespace kavtest::array
