// The hold thread of the KEM cameras: its timings on the manual clock, and the cancels and
// the disconnect that end it.
#include <gtest/gtest.h>
#include <libusb.h>

#include <atomic>
#include <span>
#include <thread>
#include <utility>
#include <vector>

#include "cameras/kem/kavkem.h"
#include "kavrin.h"
#include "sim/usb3/kem_model.h"
#include "support/logs.h"
#include "support/test_env.h"
#include "support/usb3_camera.h"

namespace {

using sim::RegWrite;

constexpr uint16_t kS = 0x81;

// A KEM camera that can keep the sensor's release (register 0 = 0) waiting: the transfer
// that carries it stays in the camera until release() (at most 20 s of real time).
class SlowReleaseKem : public sim::KemModel {
 public:
  void hold_release() { holding_ = true; }
  bool release_arrived() const { return kavtest::WaitUntil([this] { return arrived_.load(); }); }
  void release() { gate_.open(); }
  sim::Reply control(const sim::Setup &s, std::span<uint8_t> data) override {
    if (holding_ && !s.is_in() && s.request == 0xB8 && s.value == kS && s.index == 0 && data.size() == 1 &&
        data[0] == 0) {
      holding_ = false;
      arrived_ = true;
      gate_.wait();
    }
    return sim::KemModel::control(s, data);
  }

 private:
  std::atomic<bool> holding_{false}, arrived_{false};
  kavtest::Gate gate_;
};

template <class Clock, class Model = sim::KemModel>
class KemHold : public kavtest::Usb3CameraTest<KAVKEM, Model, Clock> {
 protected:
  void SetUp() override {
    kavtest::Usb3CameraTest<KAVKEM, Model, Clock>::SetUp();
    sim::bus().set_timeout_scale(0.001);
    sim::bus().set_log_limit(16);
    this->cam->is_superspeed = 1;
    ASSERT_EQ(this->cam->SetChipResolution(this->handle, 0, 0, 16, 16), 0u);
  }
  uint32_t Expose(double us) {
    this->cam->SetChipExposeTime(this->handle, us);
    this->model->clear_journal();
    return this->cam->BeginSingleExposure(this->handle);
  }
  bool ThreadEnded() const {
    return kavtest::WaitUntil([] { return cydev[0].isExpThreadRunning == 0; });
  }
  // The sensor's register 0 writes after the exposure start's last request (its idle
  // release), with their times in ms after it.
  std::vector<std::pair<uint32_t, uint64_t>> Holds() const {
    const std::vector<sim::Usb3Request> j = this->model->journal();
    size_t start = 0;
    for (size_t i = 0; i < j.size(); ++i)
      for (const RegWrite &w : sim::DecodeWrites(j[i].setup, j[i].data))
        if (w == sim::Fpga(35, 1)) start = i;
    std::vector<std::pair<uint32_t, uint64_t>> out;
    for (size_t i = start + 1; i < j.size(); ++i)
      for (const RegWrite &w : sim::DecodeWrites(j[i].setup, j[i].data))
        if (w == sim::Sensor(kS, 0, w.value)) out.push_back({w.value, (j[i].at_us - j[start].at_us) / 1000});
    return out;
  }
};
using KemHoldManual = KemHold<kavtest::ManualClock>;
using KemHoldStep = KemHold<kavtest::StepClock>;
using KemSlowRelease = KemHold<kavtest::StepClock, SlowReleaseKem>;

// Catches a hold for exposures of 3 s or less, a hold set too early or released at the wrong
// time, and a running flag still set when the thread has ended.
TEST_F(KemHoldManual, HoldTimingsAroundThreeSeconds) {
  const struct {
    double us;
    bool holds;
    uint64_t release_after_ms;  // after the hold was set
  } cases[] = {{3000000, false, 0}, {3001000, true, 401}, {10000000, true, 7400}};
  for (const auto &c : cases) {
    ASSERT_EQ(Expose(c.us), 0u);
    ASSERT_TRUE(ThreadEnded()) << c.us;
    const std::vector<std::pair<uint32_t, uint64_t>> holds = Holds();
    if (!c.holds) {
      EXPECT_TRUE(holds.empty()) << c.us;
      continue;
    }
    ASSERT_EQ(holds.size(), 2u) << c.us;
    EXPECT_EQ(holds[0].first, 0x10u);
    EXPECT_EQ(holds[0].second, 100u);
    EXPECT_EQ(holds[1].first, 0u);
    // The poll runs every 5 ms: the release comes at the first poll past the planned time.
    EXPECT_GE(holds[1].second - holds[0].second, c.release_after_ms) << c.us;
    EXPECT_LT(holds[1].second - holds[0].second, c.release_after_ms + 5) << c.us;
  }
}

// Catches a second exposure start that launches a twin of a running hold thread.
TEST_F(KemHoldStep, OneHoldThreadPerCamera) {
  ASSERT_EQ(Expose(60000000), 0u);
  ASSERT_TRUE(clock->settle(1));  // the thread waits for its first 100 ms
  ASSERT_EQ(cydev[0].isExpThreadRunning, 1);
  ASSERT_EQ(cam->BeginSingleExposure(handle), 0u);
  ASSERT_TRUE(clock->settle(1));  // still one thread
  EXPECT_EQ(cam->CancelExposingAndReadout(handle), 0u);
  EXPECT_EQ(cydev[0].isExpThreadRunning, 0);
}

// Catches cancels that leave the sensor held, or that return while the thread still runs.
TEST_F(KemHoldStep, CancelsReleaseTheHold) {
  for (bool readout : {false, true}) {
    ASSERT_EQ(Expose(60000000), 0u);
    ASSERT_TRUE(clock->settle(1));
    clock->advance_ms(100);
    ASSERT_TRUE(clock->settle(1));  // held, polling
    ASSERT_EQ(model->sensor(kS, 0), 0x10u);
    model->clear_journal();
    EXPECT_EQ(readout ? cam->CancelExposingAndReadout(handle) : cam->CancelExposing(handle), 0u);
    EXPECT_EQ(cydev[0].isExpThreadRunning, 0) << readout;
    EXPECT_EQ(model->sensor(kS, 0), 0u) << readout;
    EXPECT_EQ(cam->flagquit, 1);
    if (!readout) {
      // Register 0 cleared at once, the stop flagged 1 s later.
      const std::vector<sim::Usb3Request> j = model->journal();
      ASSERT_FALSE(j.empty());
      EXPECT_EQ(sim::DecodeWrites(j.front().setup, j.front().data), (std::vector<RegWrite>{sim::Sensor(kS, 0, 0)}));
    }
  }
}

// Catches a disconnect that closes the handle while the hold thread still writes through it.
TEST_F(KemHoldStep, DisconnectWaitsForTheHoldThread) {
  ASSERT_EQ(Expose(60000000), 0u);
  ASSERT_TRUE(clock->settle(1));
  clock->advance_ms(100);
  ASSERT_TRUE(clock->settle(1));
  EXPECT_EQ(cam->DisConnectCamera(handle), 0u);
  EXPECT_TRUE(DeviceClosed());
  EXPECT_EQ(cydev[0].isExpThreadRunning, 0);
  EXPECT_EQ(model->sensor(kS, 0), 0u);  // released before the close
}

// Catches a disconnect that gives up on a hold thread still in its last transfer and closes
// the handle under it: the camera keeps the release waiting far beyond the stop's 10 s on
// the clock, and the handle must stay open until the thread is done with it.
TEST_F(KemSlowRelease, TheCloseWaitsForTheHoldThreadsLastWrite) {
  ASSERT_EQ(Expose(60000000), 0u);
  ASSERT_TRUE(clock->settle(1));
  clock->advance_ms(100);
  ASSERT_TRUE(clock->settle(1));  // held, polling
  model->hold_release();
  kavtest::LogCapture log;
  std::atomic<uint32_t> closed{1};
  std::thread close([&] { closed = cam->DisConnectCamera(handle); });
  const bool arrived = model->release_arrived();
  if (arrived) {
    clock->advance_ms(60000);
    EXPECT_TRUE(kavtest::WaitUntil([&] {
      return log.contains(
          "KAVRIN|KAVGRIVKEMBASE.CPP|DisConnectCamera|exposure thread still running after 10000 ms, waiting for its "
          "end");
    }));
    EXPECT_FALSE(DeviceClosed());
    EXPECT_EQ(cydev[0].isExpThreadRunning, 1);
  }
  model->release();
  close.join();
  ASSERT_TRUE(arrived);
  EXPECT_EQ(closed, 0u);
  EXPECT_TRUE(DeviceClosed());
  EXPECT_EQ(cydev[0].isExpThreadRunning, 0);
  EXPECT_EQ(model->sensor(kS, 0), 0u);  // the release went through, before the close
  EXPECT_EQ(sim::bus().misuses(), std::vector<std::string>{});
}

}  // namespace
