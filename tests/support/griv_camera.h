// A USB3 camera class for the tests of KAVGRIVBASE: its capabilities are a set the test
// fills, the setters it inherits from KAVBASE answer from a script, and every setter call
// is recorded in one list of events together with the vendor requests the simulated
// camera received, so that a test sees the order of both.
#pragma once

#include <map>
#include <optional>
#include <span>
#include <type_traits>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "sim/usb3/usb3_camera_model.h"
#include "support/usb3_camera.h"
#include "usb3/kavgrivbase.h"

namespace kavtest {

// Calls and requests in the order they happened; shared by the camera and the model.
class Events {
 public:
  void add(std::string e) {
    std::lock_guard<std::mutex> lock(mutex_);
    events_.push_back(std::move(e));
  }
  std::vector<std::string> get() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return events_;
  }
  void clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    events_.clear();
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> events_;
};

// The simulated camera, recording each vendor request into the events.
class RecordingModel : public sim::Usb3CameraModel {
 public:
  Events *events = nullptr;

 protected:
  std::optional<sim::Reply> vendor(const sim::Setup &setup, std::span<uint8_t> data) override {
    if (events && !setup.is_in()) events->add(sim::Usb3Request{0, setup, {data.begin(), data.end()}, 0}.text());
    return std::nullopt;
  }
};

class GrivCamera : public KAVGRIVBASE {
 public:
  GrivCamera() {
    ccdimagew = 640;
    ccdimageh = 480;
    camx = 640;
    camy = 480;
  }

  std::set<CONTROL_ID> has;
  std::map<std::string, uint32_t> answers;  // setter name -> its answer (0 when absent)
  Events events;

  uint32_t IsChipHasFunction(CONTROL_ID id) override { return has.count(id) ? 0 : KAVRIN_ERROR; }

  // Own setters of the base: recorded, then the base runs unless the script answers non-zero.
  uint32_t SetChipSpeed(void *h, uint32_t v) override {
    return Call("SetChipSpeed", Num(v), [&] { return KAVGRIVBASE::SetChipSpeed(h, v); });
  }
  uint32_t SetChipResolution(void *h, uint32_t x, uint32_t y, uint32_t w, uint32_t ht) override {
    return Call("SetChipResolution", Num(x) + "," + Num(y) + "," + Num(w) + "," + Num(ht),
                [&] { return KAVGRIVBASE::SetChipResolution(h, x, y, w, ht); });
  }
  uint32_t SetChipUSBTraffic(void *h, double v) override {
    return Call("SetChipUSBTraffic", Num(v), [&] { return KAVGRIVBASE::SetChipUSBTraffic(h, v); });
  }
  uint32_t SetChipWBRed(void *h, double v) override {
    return Call("SetChipWBRed", Num(v), [&] { return KAVGRIVBASE::SetChipWBRed(h, v); });
  }
  uint32_t SetChipWBGreen(void *h, double v) override {
    return Call("SetChipWBGreen", Num(v), [&] { return KAVGRIVBASE::SetChipWBGreen(h, v); });
  }
  uint32_t SetChipWBBlue(void *h, double v) override {
    return Call("SetChipWBBlue", Num(v), [&] { return KAVGRIVBASE::SetChipWBBlue(h, v); });
  }
  // Setters a camera class brings: recorded and answered from the script.
  uint32_t SetChipGain(void *, double v) override { return Call("SetChipGain", Num(v), nullptr); }
  uint32_t SetChipOffset(void *, double v) override { return Call("SetChipOffset", Num(v), nullptr); }
  uint32_t SetChipBitsMode(void *, uint32_t v) override { return Call("SetChipBitsMode", Num(v), nullptr); }
  uint32_t SetChipExposeTime(void *, double v) override { return Call("SetChipExposeTime", Num(v), nullptr); }
  uint32_t SetChamberCyclePump(void *, uint8_t v) override { return Call("SetChamberCyclePump", Num(v), nullptr); }
  void SpeakerAndLED(void *, bool s, bool r, bool g, bool b) override {
    events.add("SpeakerAndLED " + Num(s) + Num(r) + Num(g) + Num(b));
  }
  void StopAsyVAdeLiveClearLibUsb(void *h) override {
    events.add("reader stop, flagquit " + Num(flagquit.load()));
    KAVGRIVBASE::StopAsyVAdeLiveClearLibUsb(h);
  }

 private:
  static std::string Num(double v) { return std::to_string(static_cast<long long>(v)); }

  template <class F>
  uint32_t Call(const std::string &name, const std::string &args, F base) {
    events.add(name + " " + args);
    auto it = answers.find(name);
    if (it != answers.end() && it->second != 0) return it->second;
    if constexpr (std::is_same_v<F, std::nullptr_t>) {
      return 0;
    } else {
      return base();
    }
  }
};

// The fixture: the camera's events also receive the simulated camera's requests.
class GrivTest : public Usb3CameraTest<GrivCamera, RecordingModel> {
 protected:
  void SetUp() override {
    Usb3CameraTest::SetUp();
    model->events = &cam->events;
  }
  void TearDown() override {
    model->events = nullptr;
    Usb3CameraTest::TearDown();
  }
};

}  // namespace kavtest
