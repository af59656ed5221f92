// A camera for the tests of the parameter and capture calls: it records every operation the
// API hands it (name and arguments, in order) and answers from a script. It sits in a device
// slot as an open camera, in front of a device on the simulated bus that takes every control
// request, so that operations which talk to the device (the low-level commands) work too.
//
//   CaptureTest fixture: cam() is the camera, handle() its handle, slot() its slot.
#pragma once

#include <gtest/gtest.h>
#include <libusb.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "api/kavdevice.h"
#include "camera/kavbase.h"
#include "core/kavlog.h"
#include "sim/bus/bus.h"
#include "sim/device/scripted_model.h"
#include "support/device_slots.h"

namespace kavtest {

// "name" followed by the arguments as printf's %g shows them.
template <class... A>
std::string Call(const char *name, A... args) {
  // Each argument goes through double and %g, so a bool reads 0 or 1, a char reads as its
  // character code, and long numbers keep six significant digits: Call("SetHDRParameter", 1, 2.5)
  // gives "SetHDRParameter 1 2.5", while 1234567 becomes "1.23457e+06". Expected strings in tests
  // are best built with Call too.
  std::string s = name;
  char buf[64];
  ((snprintf(buf, sizeof buf, " %g", static_cast<double>(args)), s += buf), ...);
  return s;
}

// An override writes its journal entry first and then answers from the script fields; operations
// not overridden here run KAVBASE's own code. The mutex covers the journal and the popping of
// scripted answers. The plain script fields are read without it, so set them before another thread
// uses the camera.
class RecordingCamera : public KAVBASE {
 public:
  // The geometry agrees with the default script: 4 x 2 pixels at 8 bits are the 8 bytes of
  // `frame`.
  RecordingCamera() {
    usbtype = KAVCAM::LIBUSB;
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
  // Delivered whole whatever w, h, bpp and ch say, so a test that changes one changes the other: 4
  // * 2 * 8 / 8 * 1 = 8 bytes.
  std::vector<uint8_t> frame = {1, 2, 3, 4, 5, 6, 7, 8};
  // Answers of GetSingleFrame, one per call (single_default when used up), and of
  // GetLiveFrame (KAVRIN_ERROR, no frame, when used up).
  std::deque<uint32_t> single_answers, live_answers;
  uint32_t single_default = 0;
  // Runs inside each GetSingleFrame before it answers (may throw, cancel, change badframenum).
  std::function<void(int call)> on_single;
  // ExposureRemaining: the scripted percentages, one per call (remaining_default when used up).
  std::deque<uint32_t> remaining;
  // Atomic, so a test can change it while another thread is polling ExposureRemaining.
  std::atomic<uint32_t> remaining_default{0};
  std::function<void()> on_remaining;
  char cfw_status = '0';
  double humidity = 55.0;

  // ---- Journal ----
  std::vector<std::string> calls() const {
    // The copy is made under the lock, so the caller can walk the result while other threads go on
    // recording.
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
  }
  // Matches by prefix: "SetChipGain" finds that call with any argument, but "SetChipGain 1" also
  // finds "SetChipGain 10", and "CancelExposing" also counts CancelExposingAndReadout. An empty
  // prefix counts the whole journal.
  size_t count(const std::string &prefix) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return static_cast<size_t>(std::count_if(calls_.begin(), calls_.end(), [&](const std::string &c) {
      return c.compare(0, prefix.size(), prefix) == 0;
    }));
  }
  // Empties the journal alone; scripted answers still queued stay. The call number passed to
  // on_single starts again from 0, as it is counted from the journal.
  void clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.clear();
  }
  // The mutex is not recursive, so this must not be called by code that already holds it.
  void record(const std::string &call) {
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
  // The maximum is the control's own number, so a test can tell from the limits which control was
  // asked for. The three limits are written even when `answer` is an error.
  uint32_t GetControlMinMaxStepValue(CONTROL_ID id, double *min, double *max, double *step) override {
    *min = 1.0;
    *max = id;
    *step = 0.25;
    return Rec(Call("GetControlMinMaxStepValue", static_cast<int>(id)));
  }
  uint32_t SetChipUSBTraffic(void *, double v) override { return Rec(Call("SetChipUSBTraffic", v)); }
  uint32_t SetVacuumPump(void *, uint8_t on) override { return Rec(Call("SetVacuumPump", on)); }
  uint32_t SetChamberCyclePump(void *, uint8_t on) override { return Rec(Call("SetChamberCyclePump", on)); }
  uint32_t DeChipRowNoise(void *, uint32_t on) override { return Rec(Call("DeChipRowNoise", on)); }
  uint32_t GetChipMemoryLength() override { return memory_length; }
  // Ignores `answer`: exposure and gain answer 0, every other control 5.
  uint32_t IsChipHasFunction(CONTROL_ID id) override {
    record(Call("IsChipHasFunction", static_cast<int>(id)));
    return id == CONTROL_EXPOSURE || id == CONTROL_GAIN ? 0 : 5;
  }
  uint32_t SetChipCoolPWM(void *, double v) override { return Rec(Call("SetChipCoolPWM", v)); }
  uint32_t AutoTempControl(void *, double v) override { return Rec(Call("AutoTempControl", v)); }
  uint32_t SetChipSpeed(void *, uint32_t v) override { return Rec(Call("SetChipSpeed", v)); }
  uint32_t SetChipBitsMode(void *, uint32_t v) override { return Rec(Call("SetChipBitsMode", v)); }
  // Recorded and then passed on to the base class, whose result is returned in place of `answer`.
  uint32_t SetRemainingExposeTime(void *h, double v) override {
    record(Call("SetRemainingExposeTime", v));
    return KAVBASE::SetRemainingExposeTime(h, v);
  }
  uint32_t SendOrder2CFW(void *, char *order, uint32_t length) override {
    // Only the first character of the order is journalled, as its code: the order "1" of length 1
    // reads "SendOrder2CFW 49 1". The order must therefore hold at least one character.
    return Rec(Call("SendOrder2CFW", order[0], length));
  }
  // Writes a single character and no terminator after it.
  uint32_t GetCFWStatus(void *, char *status) override {
    status[0] = cfw_status;
    return Rec("GetCFWStatus");
  }
  // The 9 is added to `answer`, so the default script gives 9. GeDDRBufferThreshold, GetHDRStatus
  // and GetHDRShowKB add their own offsets in the same way.
  uint32_t GetCFWSlotsNum(void *) override { return Rec("GetCFWSlotsNum") + 9; }
  uint32_t SetPumpStatus(void *, double v) override { return Rec(Call("SetPumpStatus", v)); }
  uint32_t SetErrorLedStatus(void *, double v) override { return Rec(Call("SetErrorLedStatus", v)); }
  uint32_t GetChipHumidity(void *, double *v) override {
    *v = humidity;
    return Rec("GetChipHumidity");
  }
  // One above the humidity (56 by default), so a mix-up of the two readings shows.
  uint32_t GetChipPressure(void *, double *v) override {
    *v = humidity + 1;
    return Rec("GetChipPressure");
  }
  uint32_t SetGuideModeOnOff(void *, double v) override { return Rec(Call("SetGuideModeOnOff", v)); }
  uint32_t GeDDRBufferThreshold() override { return Rec("GeDDRBufferThreshold") + 3; }
  // The slot is journalled as a character code: '3' reads "SetNextCfwAlarm 51".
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
  uint8_t GetHDRStatus(void *) override { return static_cast<uint8_t>(Rec("GetHDRStatus") + 2); }
  uint8_t GetHDRShowKB(void *) override { return static_cast<uint8_t>(Rec("GetHDRShowKB") + 1); }
  // The temporary string lives until the end of the full expression, so the pointer stays valid
  // while Get records it.
  double GetHDRParameter(void *, uint8_t i) override { return Get(Call("GetHDRParameter", i).c_str()); }
  double GetDDRBufferValue(void *) override { return Get("GetDDRBufferValue"); }
  uint32_t SetAMPV(void *, double v) override { return Rec(Call("SetAMPV", v)); }
  uint32_t SetDDR(void *, double v) override { return Rec(Call("SetDDR", v)); }

  // ---- Exposure and frames ----
  uint32_t BeginSingleExposure(void *) override { return Rec("BeginSingleExposure"); }
  uint32_t BeginLiveExposure(void *) override {
    // Undoes the flag a cancel left at 1. BeginSingleExposure leaves flagquit as it is.
    flagquit = 0;
    return Rec("BeginLiveExposure");
  }
  uint32_t StopLiveExposure(void *) override { return Rec("StopLiveExposure"); }
  uint32_t CancelExposing(void *) override {
    // Set before the call is recorded, so a thread that finds the cancel in the journal finds the
    // flag already raised.
    flagquit = 1;
    return Rec("CancelExposing");
  }
  uint32_t CancelExposingAndReadout(void *) override {
    flagquit = 1;
    return Rec("CancelExposingAndReadout");
  }
  // Answers 0 whatever `answer` holds, as does StopRemainingTimesCount, so a scripted error does
  // not reach these two.
  uint32_t StartRemainingTimesCount(void *) override {
    record("StartRemainingTimesCount");
    return 0;
  }
  uint32_t StopRemainingTimesCount(void *) override {
    record("StopRemainingTimesCount");
    return 0;
  }
  // Leaves no journal entry, so repeated polling does not disturb comparisons of the call list.
  // With `remaining` at {80, 30} the answers are 80, 30 and then remaining_default.
  uint32_t ExposureRemaining(void *) override {
    // Runs before the lock is taken, so the hook may itself use calls(), count() or record()
    // without a deadlock.
    if (on_remaining) on_remaining();
    std::lock_guard<std::mutex> lock(mutex_);
    if (remaining.empty()) return remaining_default;
    uint32_t r = remaining.front();
    remaining.pop_front();
    return r;
  }
  uint32_t GetSingleFrame(void *, uint32_t *width, uint32_t *height, uint32_t *bits, uint32_t *channels,
                          uint8_t *image) override {
    // Taken before this call is recorded, so the first call is number 0.
    const int call = static_cast<int>(count("GetSingleFrame"));
    record("GetSingleFrame");
    // If the hook throws, the call is already in the journal, but no scripted answer is used up
    // and no output is written.
    if (on_single) on_single(call);
    return Deliver(single_answers, single_default, width, height, bits, channels, image);
  }
  // Without a script there is no live frame: each frame to be delivered needs a 0 in live_answers.
  uint32_t GetLiveFrame(void *, uint32_t *width, uint32_t *height, uint32_t *bits, uint32_t *channels,
                        uint8_t *image) override {
    record("GetLiveFrame");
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
  // Takes the next scripted answer, or `otherwise` when none is left. With answers {5, 0} the
  // first call returns 5 and the second delivers the frame.
  uint32_t Deliver(std::deque<uint32_t> &answers, uint32_t otherwise, uint32_t *width, uint32_t *height,
                   uint32_t *bits, uint32_t *channels, uint8_t *image) {
    uint32_t r = otherwise;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (!answers.empty()) {
        r = answers.front();
        answers.pop_front();
      }
    }
    // A nonzero answer leaves the sizes and the image buffer untouched.
    if (r != 0) return r;
    *width = w;
    *height = h;
    *bits = bpp;
    *channels = ch;
    // Copies frame.size() bytes, so the caller's buffer must have room for at least that many.
    std::copy(frame.begin(), frame.end(), image);
    return 0;
  }

  // Mutable so that the const readers calls() and count() can lock it.
  mutable std::mutex mutex_;
  std::vector<std::string> calls_;
};

// One RecordingCamera, open in slot kIndex, in front of a simulated device that takes every
// control request.
class CaptureTest : public ::testing::Test {
 protected:
  static constexpr uint32_t kIndex = 2;

  void SetUp() override {
    gl_msgEnable = false;
    sim::bus().reset();
    ASSERT_EQ(libusb_init(&libkavrin_context), 0);
    model_ = std::make_shared<sim::ScriptedModel>();
    model_->on_control([](const sim::Setup &s, std::span<uint8_t> data) {
      // A read request gets zeros in its whole buffer; both directions then report the full length
      // as transferred.
      if (s.is_in()) std::fill(data.begin(), data.end(), 0);
      return sim::Reply::ok(data.size());
    });
    sim::DeviceInfo info;
    info.vid = 0x1618;
    info.pid = 0xFE20;
    // The loop below picks the device out of the list by this address.
    info.address = 7;
    device_ = sim::bus().add(info, model_);
    libusb_device **list = nullptr;
    // On an error n is negative, the loop does not run, and the null handle_ is caught by the
    // assertion after it.
    ssize_t n = libusb_get_device_list(libkavrin_context, &list);
    for (ssize_t i = 0; i < n; ++i) {
      if (libusb_get_device_address(list[i]) == info.address) {
        EXPECT_EQ(libusb_open(list[i], &handle_), 0);
      }
    }
    // The 1 drops the list's references to the devices; the open handle keeps its own.
    libusb_free_device_list(list, 1);
    ASSERT_NE(handle_, nullptr);
    cam_ = std::make_shared<RecordingCamera>();
    PlaceCamera(kIndex, cam_, "KAVCAPTURE-0", handle_, true);
    ASSERT_TRUE(slot().imagequeue.Initialize(1 << 16));
  }

  // The slot is emptied before the handle is closed, and the handle is closed before its context
  // goes, as libusb requires. cydev is global, so anything left in the slot would be seen by the
  // next test.
  void TearDown() override {
    ResetDeviceSlot(kIndex);
    cydev[kIndex].vade.reset();
    cydev[kIndex].id[0] = '\0';
    cydev[kIndex].cam_conn_status = 0;
    libusb_close(handle_);
    libusb_exit(libkavrin_context);
    libkavrin_context = nullptr;
  }

  RecordingCamera &cam() { return *cam_; }
  void *handle() { return handle_; }
  CyDev &slot() { return cydev[kIndex]; }
  // The number the simulated bus gave the device, by which its log is asked for.
  int device() const { return device_; }

  // The fixture's own share of the camera, so script and journal stay reachable even after a test
  // empties the slot.
  std::shared_ptr<RecordingCamera> cam_;

 private:
  std::shared_ptr<sim::ScriptedModel> model_;
  libusb_device_handle *handle_ = nullptr;
  int device_ = 0;
};

}  // namespace kavtest
