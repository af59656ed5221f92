/*
 * Supplies the process's time source: a real clock over the system clocks, a switch that puts
 * another clock in its place, and waits that a second thread can cut short. Callers reach
 * whichever clock is installed through current(), while a Wakeup carries the stop signal between
 * threads under its own mutex.
 */
#include "core/kavtime.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

namespace kavtime {
namespace {

// The longest step of Clock::wait_us: how late a woken wait may end on a clock that only sleeps.
constexpr uint64_t kWaitSliceUs = 10'000;

class RealClock final : public Clock {
 public:
  uint64_t steady_us() override {
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
  }
  timespec wall() override {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return ts;
  }
  void sleep_us(uint64_t us) override { std::this_thread::sleep_for(std::chrono::microseconds(us)); }
  bool wait_us(uint64_t us, Wakeup &wakeup) override { return wakeup.wait_real_us(us); }
};

std::atomic<Clock *> installed{nullptr};

}  // namespace

void Wakeup::wake() {
  {
    // Setting the flag under the mutex closes the gap between a waiter's test of woken_ and its
    // going to sleep, where the notification would otherwise be lost.
    std::lock_guard<std::mutex> lock(mutex_);
    woken_ = true;
  }
  cv_.notify_all();
}

void Wakeup::reset() {
  std::lock_guard<std::mutex> lock(mutex_);
  woken_ = false;
}

bool Wakeup::woken() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return woken_;
}

bool Wakeup::wait_real_us(uint64_t us) {
  std::unique_lock<std::mutex> lock(mutex_);
  // The predicate form rides out spurious wakeups and returns the flag's final value, so a wake
  // that coincides with the time-out still counts as woken.
  return !cv_.wait_for(lock, std::chrono::microseconds(us), [this] { return woken_; });
}

bool Clock::wait_us(uint64_t us, Wakeup &wakeup) {
  while (us > 0) {
    if (wakeup.woken()) return false;
    // A wait of 25,000 us sleeps 10,000, 10,000 and 5,000, looking at the wakeup before each step
    // and once after the last.
    const uint64_t step = std::min(us, kWaitSliceUs);
    sleep_us(step);
    us -= step;
  }
  return !wakeup.woken();
}

bool Clock::await_us(uint64_t us, uint64_t poll_us, const std::function<bool()> &done) {
  const uint64_t start = steady_us();
  while (!done()) {
    // One last poll at the time-out catches a condition that came true during the final sleep.
    if (steady_us() - start >= us) return done();
    sleep_us(poll_us);
  }
  return true;
}

// Never destroyed: a thread still sleeping at process exit must find it whole.
Clock &real_clock() {
  static RealClock *const real = new RealClock;
  return *real;
}

void install(Clock *clock) { installed.store(clock, std::memory_order_release); }

Clock &current() {
  Clock *c = installed.load(std::memory_order_acquire);
  return c ? *c : real_clock();
}

}  // namespace kavtime
