// The USB3 base's sensor-status and watchdog threads, stepped one period at a time on a
// clock that only the test moves, through the simulated USB3 camera; and the frame-memory
// read-out ended by a cancel from another thread.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/kavconfig.h"
#include "kavrin.h"
#include "sim/usb3/usb3_ddr_model.h"
#include "support/test_env.h"
#include "support/usb3_camera.h"
#include "usb3/kavgrivbase.h"

namespace {

using Strings = std::vector<std::string>;
using Writes = std::vector<sim::RegWrite>;
using Seconds = std::vector<int64_t>;

class StatusCamera : public KAVGRIVBASE {
 public:
  std::set<CONTROL_ID> has;           // set before the threads start
  std::atomic<char> wheel{'0'};       // where the filter wheel stands
  uint32_t IsChipHasFunction(CONTROL_ID id) override { return has.count(id) ? 0 : KAVRIN_ERROR; }
  uint32_t SetChamberCyclePump(void *, uint8_t on) override {
    std::lock_guard<std::mutex> lock(mutex_);
    pump_.push_back("pump " + std::to_string(on) + " at " + std::to_string(kavtime::wall_seconds() - kStart));
    return 0;
  }
  uint32_t GetCFWStatus(void *, char *slot) override {
    *slot = wheel;
    return 0;
  }
  Strings pump() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return pump_;
  }
  static constexpr time_t kStart = 1'700'000'000;  // the clock's wall time at the start

 private:
  mutable std::mutex mutex_;
  Strings pump_;
};

class StatusThreads : public kavtest::Usb3CameraTest<StatusCamera, sim::Usb3CameraModel, kavtest::StepClock> {
 protected:
  void TearDown() override {
    if (cam->sensorstatusthreadon || cam->watchdogthreadon) {
      EXPECT_TRUE(CloseWithin(10000));
    }
    RegisterTransferEventError(nullptr);
    Usb3CameraTest::TearDown();
  }
  // Moves the clock one second at a time; the threads finish each second's round.
  void Step(int n, size_t threads = 1) {
    for (int i = 0; i < n; ++i) {
      clock->advance_ms(1000);
      ASSERT_TRUE(clock->settle(threads));
    }
  }
  // Closes the camera through the API on another thread; false when the close did not end
  // within `limit_ms` of real time while the clock stood still (the clock is then moved
  // on, so that the threads end anyway).
  bool CloseWithin(int limit_ms) {
    std::atomic<bool> done{false};
    std::thread closer([&] {
      CloseKAVRIN(handle);
      done = true;
    });
    const bool in_time = kavtest::WaitUntil([&] { return done.load(); }, limit_ms);
    if (!in_time) clock->advance_ms(60000);
    closer.join();
    return in_time;
  }
  // Seconds since the start at which vendor request `request` (with wIndex `index`) or the
  // register write `w` came.
  Seconds When(uint8_t request, int index) const {
    Seconds at;
    for (const sim::Usb3Request &r : model->journal())
      if (r.setup.request == request && (index < 0 || r.setup.index == index))
        at.push_back(static_cast<int64_t>((r.at_us - kStartUs) / 1'000'000));
    return at;
  }
  Seconds When(const sim::RegWrite &w) const {
    Seconds at;
    for (const sim::Usb3Request &r : model->journal())
      for (const sim::RegWrite &d : sim::DecodeWrites(r.setup, r.data))
        if (d == w) at.push_back(static_cast<int64_t>((r.at_us - kStartUs) / 1'000'000));
    return at;
  }
  static constexpr uint64_t kStartUs = 1'000'000'000ull;
};

// Catches a status thread that reads the sensor status at other times than every fifth
// second, or does not answer a bad status with the red light, the speaker and the caller's
// transfer-error callback.
TEST_F(StatusThreads, TheSensorStatusIsReadEveryFifthSecondAndABadOneRaisesTheAlarm) {
  static std::atomic<int> errors{0};
  RegisterTransferEventError([] { ++errors; });
  cam->has = {CAM_Sensor_ULVO_Status, CAM_SPEAKER_LED_ALARM};
  // The camera answers the status request with a whole 64-byte page, the status first.
  auto page = [](uint8_t status) {
    std::vector<uint8_t> p(64, 0);
    p[0] = status;
    return p;
  };
  model->reply(0xD5, page(1), 36);
  cam->GetSensorWorkingStatus(handle);
  ASSERT_TRUE(clock->settle(1));
  Step(4);
  EXPECT_EQ(When(0xD5, 36), (Seconds{0}));
  EXPECT_EQ(cam->ulvostatus, 1);
  model->reply(0xD5, page(9), 36);  // power-chip error
  Step(1);
  EXPECT_EQ(When(0xD5, 36), (Seconds{0, 5}));
  EXPECT_EQ(cam->ulvostatus, 9);
  EXPECT_EQ(model->writes(), (Writes{sim::Fpga(61, 0x22)}));
  ASSERT_TRUE(kavtest::WaitForMessages());  // the callback comes on the message thread
  EXPECT_EQ(errors, 1);
  Step(5);
  EXPECT_EQ(When(0xD5, 36), (Seconds{0, 5, 10}));
  ASSERT_TRUE(kavtest::WaitForMessages());
  EXPECT_EQ(errors, 2);
}

// Catches an exposure alarm that sounds before the exposure's end plus its grace, that does
// not repeat, or that goes on once disarmed.
TEST_F(StatusThreads, TheExposureAlarmSoundsEverySecondOnceItsTimeHasPassed) {
  cam->has = {CAM_SPEAKER_LED_ALARM};
  cam->SetNextExpAlarm(2);  // due 7 s from now
  cam->GetSensorWorkingStatus(handle);
  ASSERT_TRUE(clock->settle(1));
  Step(9);
  EXPECT_EQ(When(sim::Fpga(61, 0x22)), (Seconds{8, 9}));
  cam->AbortNextExpAlarm();
  Step(2);
  EXPECT_EQ(When(sim::Fpga(61, 0x22)), (Seconds{8, 9}));
}

// Catches a filter-wheel alarm that sounds for a wheel that has reached its slot, or stays
// silent for one that has not.
TEST_F(StatusThreads, TheFilterWheelAlarmSoundsOnlyWhileTheWheelIsOnItsWay) {
  cam->has = {CAM_SPEAKER_LED_ALARM};
  cam->wheel = '1';
  cam->SetNextCfwAlarm('3');  // due 3 s from now
  cam->GetSensorWorkingStatus(handle);
  ASSERT_TRUE(clock->settle(1));
  Step(5);
  EXPECT_EQ(When(sim::Fpga(61, 0x22)), (Seconds{4, 5}));
  cam->wheel = '3';
  Step(2);
  EXPECT_EQ(When(sim::Fpga(61, 0x22)), (Seconds{4, 5}));
  EXPECT_EQ(cam->cfwalarmon, 0);
}

// Catches an air pump that does not start with the camera or is not stopped after its 180 s.
TEST_F(StatusThreads, TheAirPumpRunsForItsFirst180Seconds) {
  cam->has = {CONTROL_SensorChamberCycle_PUMP};
  cam->GetSensorWorkingStatus(handle);
  ASSERT_TRUE(clock->settle(1));
  clock->advance_ms(180'000);
  ASSERT_TRUE(clock->settle(1));
  EXPECT_EQ(cam->pump(), (Strings{"pump 3 at 0"}));
  Step(3);
  EXPECT_EQ(cam->pump(), (Strings{"pump 3 at 0", "pump 4 at 181"}));
}

// Catches a pump run although the configuration says to leave the pump alone.
TEST_F(StatusThreads, TheConfigurationCanKeepThePumpOff) {
  skip_chamber_cycle_pump = true;
  cam->has = {CONTROL_SensorChamberCycle_PUMP};
  cam->GetSensorWorkingStatus(handle);
  ASSERT_TRUE(clock->settle(1));
  clock->advance_ms(181'000);
  ASSERT_TRUE(clock->settle(1));
  EXPECT_EQ(cam->pump(), Strings{});
  skip_chamber_cycle_pump = false;
}

// Catches a watchdog that is not fed at once and every 10 s after, a camera not told that
// the SDK feeds it, a second thread on a second start, and a close that does not tell the
// camera that the SDK stopped feeding it.
TEST_F(StatusThreads, TheWatchdogIsFedAtOnceAndEveryTenSeconds) {
  cam->has = {CAM_WATCH_DOG_FPGA};
  cydev[0].sdkFeedWatchDog = 1;
  cam->FeedWatchDog(handle);
  ASSERT_TRUE(clock->settle(1));
  EXPECT_EQ(When(0xD5, 3), (Seconds{0}));
  Step(9);
  EXPECT_EQ(When(sim::Fpga(104, 1)), (Seconds{0}));
  cam->FeedWatchDog(handle);
  Step(1);
  ASSERT_TRUE(clock->settle(1));
  EXPECT_EQ(When(sim::Fpga(104, 1)), (Seconds{0, 10}));
  EXPECT_EQ(When(0xD5, 3), (Seconds{0}));
  ASSERT_TRUE(CloseWithin(10000));
  EXPECT_EQ(When(0xD5, 4).size(), 1u);
  EXPECT_EQ(cam->watchdogthreadon, 0);
}

// Catches a close that waits for the threads' periods to run out (here they never would, as
// the clock stands still), a status thread started twice, and a status thread that talks to
// a camera without any of its features.
TEST_F(StatusThreads, ACloseEndsBothThreadsAtOnce) {
  cam->has = {CAM_WATCH_DOG_FPGA};
  cam->GetSensorWorkingStatus(handle);
  cam->FeedWatchDog(handle);
  cam->GetSensorWorkingStatus(handle);
  ASSERT_TRUE(clock->settle(2));
  const uint64_t before = kavtime::steady_ms();
  EXPECT_TRUE(CloseWithin(5000));
  EXPECT_LT(kavtime::steady_ms() - before, 1000u);
  EXPECT_EQ(cam->sensorstatusthreadon, 0);
  EXPECT_EQ(cam->watchdogthreadon, 0);
  EXPECT_FALSE(cam->sensorstatusthread.joinable());
  EXPECT_FALSE(cam->watchdogthread.joinable());
}

TEST_F(StatusThreads, WithoutItsFeaturesTheStatusThreadSendsNothing) {
  cam->GetSensorWorkingStatus(handle);
  ASSERT_TRUE(clock->settle(1));
  Step(12);
  EXPECT_TRUE(model->journal().empty());
}

// ---- The frame-memory read-out beside a cancel --------------------------------------------

class DdrCancel : public kavtest::Usb3CameraTest<KAVGRIVBASE, sim::Usb3DdrCameraModel> {};

// Catches a fill wait that only its time-outs end: with the time-out off, a cancel from
// another thread must end it, and the cut read must not answer success.
TEST_F(DdrCancel, ACancelEndsTheFillWait) {
  sim::bus().set_timeout_scale(0.001);
  cam->ccdimagew = 64;
  cam->ccdimageh = 48;
  cam->InitRawRoiArray(0);
  cam->timeOut = 0;
  cam->EXPcamtime = 1e12;  // the read bound lies far beyond the test
  model->set_memory(sim::Usb3DdrCameraModel::Layout(16384, std::vector<uint8_t>(6144, 1)));
  model->set_fill_rate(0);
  cam->ReleaseIDLE(handle);
  std::atomic<uint32_t> result{0};
  std::thread reader([&] {
    uint32_t length = 0;
    result = cam->ReadImageInDDR_Morsk(handle, 64, 48, 16, 1, 0, 0, 2048, 0, cam->rawarray.get(), 0, length);
  });
  ASSERT_TRUE(kavtest::WaitUntil([&] { return model->position(0xBC, 4, 5) != sim::Usb3CameraModel::npos; }));
  CancelKAVRINExposingAndReadout(handle);
  reader.join();
  EXPECT_EQ(result, KAVRIN_ERROR);
  EXPECT_EQ(cam->flagquit, 1);
}

}  // namespace
