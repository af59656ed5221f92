// KAVNE's filter-wheel queries against a temperature read of another thread: both use the
// camera's one interrupt IN endpoint.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>
#include <utility>

#include "cameras/kavold/kavne.h"
#include "cameras/kavold/old_ccd_fixture.h"
#include "core/kavtime.h"
#include "support/test_env.h"

namespace {

// Real time, except that a sleep runs the test's hook once instead of sleeping.
class HookClock final : public kavtime::Clock {
 public:
  uint64_t steady_us() override { return kavtime::real_clock().steady_us(); }
  timespec wall() override { return kavtime::real_clock().wall(); }
  void sleep_us(uint64_t) override {
    if (auto hook = std::exchange(hook_, nullptr)) hook();
  }
  std::function<void()> hook_;
};

class KavneThreads : public kavtest::OldCcdTest<KAVNE> {
 protected:
  void TearDown() override {
    kavtime::install(nullptr);
    kavtest::OldCcdTest<KAVNE>::TearDown();
  }
  HookClock clock;
};

// Catches (fault of the shared endpoint): a temperature read made while a wheel query waits
// for its reply takes the wheel's reply, so the query reports the cooler's bytes and the
// temperature the wheel's.
TEST_F(KavneThreads, ATemperatureReadWaitsUntilTheWheelQueryHasItsReply) {
  model->set_cooler_reading(300);
  sim::CcdCameraModel::Wheel wheel = model->wheel();
  wheel.slot = 4;
  model->set_wheel(wheel);
  double temperature = 0;
  std::thread reader;
  // In the query's pause between command and reply, another thread reads the temperature;
  // the pause ends once that read reached the camera or had long enough to do so.
  clock.hook_ = [&] {
    reader = std::thread([&] { temperature = cam->GetChipCoolTemp(handle); });
    kavtest::WaitUntil([&] { return !Transfers(0x81).empty(); }, 300);
  };
  kavtime::install(&clock);
  char status = 0;
  EXPECT_EQ(cam->GetCFWStatus(handle, &status), KAVRIN_SUCCESS);
  reader.join();
  EXPECT_EQ(status, '4');
  EXPECT_DOUBLE_EQ(temperature, KAVCAM::mVToDegree(300 * 1.024));
  EXPECT_EQ(model->status_reads(), 1u);
}

}  // namespace
