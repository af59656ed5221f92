/*
 * Moves test time forward instead of waiting it out, and bounds the waits for other threads.
 * ManualClock and StepClock derive wall time from the same counter as steady time, so the two
 * advance together. StepClock's pauses and settle() meet through one mutex, one condition variable
 * and the set of pause ends, which lets a test alternate settle() and advance_ms().
 */
#include "support/test_env.h"

#include "core/kavmessage.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "sim/bus/bus.h"

namespace kavtest {

namespace {

// The wall time `now_us` stands for when `start_us` stood for `wall_start`.
timespec WallAt(uint64_t now_us, uint64_t start_us, time_t wall_start) {
  const uint64_t since = now_us - start_us;
  timespec ts{};
  ts.tv_sec = wall_start + static_cast<time_t>(since / 1'000'000);
  ts.tv_nsec = static_cast<long>((since % 1'000'000) * 1000);
  return ts;
}

}  // namespace

bool AwaitWithRealGrace(kavtime::Clock &clock, uint64_t us, uint64_t poll_us, const std::function<bool()> &done) {
  constexpr uint64_t kGraceUs = 1'000'000, kRealPollUs = 200;
  kavtime::Clock &real = kavtime::real_clock();
  // The grace counts from the start of the wait and never exceeds the bound itself: 300 ms asked
  // for gives 300 ms of real time, 5 s gives one second.
  const uint64_t real_end = real.steady_us() + std::min(us, kGraceUs);
  const uint64_t start = clock.steady_us();
  while (!done()) {
    const uint64_t passed = clock.steady_us() - start;
    if (passed < us) {
      clock.sleep_us(std::min(poll_us, us - passed));
    } else {
      // A last look, since the condition may have come true after the loop tested it.
      if (real.steady_us() >= real_end) return done();
      real.sleep_us(kRealPollUs);
    }
  }
  return true;
}

ScaledClock::ScaledClock(uint64_t factor) : factor_(factor ? factor : 1) {}

uint64_t ScaledClock::steady_us() { return kavtime::real_clock().steady_us() + skipped_us_.load(); }

timespec ScaledClock::wall() {
  timespec ts = kavtime::real_clock().wall();
  uint64_t skipped = skipped_us_.load();
  ts.tv_sec += static_cast<time_t>(skipped / 1'000'000);
  ts.tv_nsec += static_cast<long>((skipped % 1'000'000) * 1000);
  if (ts.tv_nsec >= 1'000'000'000) {
    ts.tv_nsec -= 1'000'000'000;
    ts.tv_sec += 1;
  }
  return ts;
}

bool ScaledClock::await_us(uint64_t us, uint64_t poll_us, const std::function<bool()> &done) {
  return AwaitWithRealGrace(*this, us, poll_us, done);
}

void ScaledClock::sleep_us(uint64_t us) {
  uint64_t real_us = us / factor_;
  kavtime::real_clock().sleep_us(real_us);
  skipped_us_ += us - real_us;
}

ManualClock::ManualClock(uint64_t start_us, time_t wall_start)
    : now_us_(start_us), start_us_(start_us), wall_start_(wall_start) {}

timespec ManualClock::wall() { return WallAt(now_us_.load(), start_us_, wall_start_); }

void ManualClock::sleep_us(uint64_t us) {
  now_us_ += us;
  slept_us_ += us;
  Moved();
  std::this_thread::yield();
}

void ManualClock::advance_ms(uint64_t ms) {
  now_us_ += ms * 1000;
  Moved();
}

void ManualClock::at_ms(uint64_t ms, std::function<void()> action) {
  {
    std::lock_guard<std::mutex> lock(at_mutex_);
    at_us_ = ms * 1000;
    at_action_ = std::move(action);
  }
  Moved();  // a moment already passed comes at once
}

void ManualClock::Moved() {
  std::function<void()> due;
  {
    std::lock_guard<std::mutex> lock(at_mutex_);
    if (!at_action_ || now_us_.load() < at_us_) return;
    // Taken out under the lock but run after its release, so the action can itself call at_ms() or
    // move the clock without deadlocking on at_mutex_. Clearing the member makes it run once.
    due = std::move(at_action_);
    at_action_ = nullptr;
  }
  due();
}

bool ManualClock::await_us(uint64_t us, uint64_t poll_us, const std::function<bool()> &done) {
  return AwaitWithRealGrace(*this, us, poll_us, done);
}

StepClock::StepClock(uint64_t start_us, time_t wall_start)
    : now_us_(start_us), start_us_(start_us), wall_start_(wall_start) {}

timespec StepClock::wall() { return WallAt(now_us_.load(), start_us_, wall_start_); }

void StepClock::sleep_us(uint64_t us) {
  {
    // The counter is atomic, yet it changes under the mutex so that a waiter cannot test the old
    // time and then miss the notification.
    std::lock_guard<std::mutex> lock(mutex_);
    now_us_ += us;
  }
  moved_.notify_all();
}

void StepClock::advance_ms(uint64_t ms) { sleep_us(ms * 1000); }

bool StepClock::wait_us(uint64_t us, kavtime::Wakeup &wakeup) {
  std::unique_lock<std::mutex> lock(mutex_);
  const uint64_t end = now_us_.load() + us;
  // Pauses may share an end, so the iterator is kept to erase just this one.
  auto pause = pauses_.insert(end);
  moved_.notify_all();
  bool woken = false;
  // The wakeup has no way to tell this clock: it is looked at every millisecond.
  while (now_us_.load() < end && !(woken = wakeup.woken())) moved_.wait_for(lock, std::chrono::milliseconds(1));
  pauses_.erase(pause);
  moved_.notify_all();
  // True means the time ran out, false that the wakeup ended the pause.
  return !woken;
}

bool StepClock::settle(size_t n, int limit_ms) {
  std::unique_lock<std::mutex> lock(mutex_);
  return moved_.wait_for(lock, std::chrono::milliseconds(limit_ms), [&] {
    // A pause stays in the set until its thread wakes and erases it. After an advance from 0 to
    // 1000 ms, one ending at 1000 still counts but is due, so settle() waits for the thread to
    // move on.
    return pauses_.size() == n && (pauses_.empty() || *pauses_.begin() > now_us_.load());
  });
}

void WaitForHotplugCallbacks() {
  WaitUntil([] { return sim::bus().hotplug_callbacks_running() == 0; });
}

bool WaitForMessages(int limit_ms) { return WaitUntil([] { return kavrin_messages_idle(); }, limit_ms); }

}  // namespace kavtest
