// The test's surroundings: clocks that keep the SDK's waits but cost far less real time, a
// working directory of the test's own, and bounded waits for what another thread does.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>

#include "api/kavpnp.h"
#include "core/kavtime.h"

namespace kavtest {

// ---- Clocks ----
// Runs `factor` times faster than real time: a sleep of N ms sleeps N/factor ms
// for real and moves the clock forward by N ms. Time still passes between sleeps,
// so waits on other threads behave as they would for real, only shorter.
class ScaledClock final : public kavtime::Clock {
 public:
  explicit ScaledClock(uint64_t factor = 1000);
  uint64_t steady_us() override;
  timespec wall() override;
  void sleep_us(uint64_t us) override;
  // See AwaitWithRealGrace.
  bool await_us(uint64_t us, uint64_t poll_us, const std::function<bool()> &done) override;

 private:
  uint64_t factor_;
  std::atomic<uint64_t> skipped_us_{0};
};

// The waits for another thread on a clock that runs ahead of real time: the bound passes on the
// clock, but the thread waited for runs in real time, so it gets up to a second of that as well
// (a thread starved of CPU on a loaded machine ends late, not never). A wait that gives up
// takes that second.
bool AwaitWithRealGrace(kavtime::Clock &clock, uint64_t us, uint64_t poll_us, const std::function<bool()> &done);

// Moves only when told to, or by the sleeps of the code under test (which return at once).
class ManualClock final : public kavtime::Clock {
 public:
  explicit ManualClock(uint64_t start_us = 1'000'000'000ull, time_t wall_start = 1'700'000'000);
  uint64_t steady_us() override { return now_us_.load(); }
  timespec wall() override;
  void sleep_us(uint64_t us) override;
  void advance_ms(uint64_t ms);
  uint64_t slept_us() const { return slept_us_.load(); }
  // See AwaitWithRealGrace.
  bool await_us(uint64_t us, uint64_t poll_us, const std::function<bool()> &done) override;
  // Runs `action` once, on the thread whose sleep (or advance) first takes the clock to `ms`
  // or past it: what a device does at a moment of this clock, without racing the code that
  // sleeps towards that moment (which reaches it at the speed of the CPU). One at a time.
  void at_ms(uint64_t ms, std::function<void()> action);

 private:
  void Moved();

  std::atomic<uint64_t> now_us_;
  uint64_t start_us_;
  time_t wall_start_;
  std::atomic<uint64_t> slept_us_{0};
  std::mutex at_mutex_;
  uint64_t at_us_ = 0;
  std::function<void()> at_action_;
};

// Moves only when the test advances it, for tests of the SDK's periodic threads. Plain
// sleeps move it, as ManualClock's do; the pauses of the periodic threads
// (kavtime::wait_ms) instead block until the test has advanced the clock past their end or
// their wakeup ends them. A test thus steps its threads one period at a time:
//
//   cam->GetSensorWorkingStatus(handle);
//   ASSERT_TRUE(clock->settle(1));   // the thread did its first round and waits again
//   clock->advance_ms(1000);
//   ASSERT_TRUE(clock->settle(1));   // ... its second round
class StepClock final : public kavtime::Clock {
 public:
  explicit StepClock(uint64_t start_us = 1'000'000'000ull, time_t wall_start = 1'700'000'000);
  uint64_t steady_us() override { return now_us_.load(); }
  timespec wall() override;
  void sleep_us(uint64_t us) override;
  bool wait_us(uint64_t us, kavtime::Wakeup &wakeup) override;
  void advance_ms(uint64_t ms);
  // Waits in real time, at most `limit_ms`, until exactly `n` pauses are blocked and none of
  // them is due: the threads have done all they had to before their next pause.
  bool settle(size_t n, int limit_ms = 10000);

 private:
  std::atomic<uint64_t> now_us_;
  const uint64_t start_us_;
  const time_t wall_start_;
  std::mutex mutex_;
  std::condition_variable moved_;
  std::multiset<uint64_t> pauses_;  // the end of each blocked pause
};

// Waits, bounded, until no hot-plug callback of the code under test runs: a scan that an
// arrival started may still be sleeping on a test's clock when the test ends.
void WaitForHotplugCallbacks();

// Waits, bounded, until every message the library queued for its message thread has been
// delivered (the lost-camera message, the sensor-status thread's transfer error): a test reads
// what its callbacks recorded after this.
bool WaitForMessages(int limit_ms = 10000);

// Installs a clock for the lifetime of the object; the clock outlives the hot-plug
// callbacks and message deliveries that run when it goes.
template <class C>
class UseClock {
 public:
  template <class... A>
  explicit UseClock(A... args) : clock_(args...) {
    kavtime::install(&clock_);
  }
  ~UseClock() {
    WaitForHotplugCallbacks();
    WaitForMessages();
    kavtime::install(nullptr);
  }
  C &operator*() { return clock_; }
  C *operator->() { return &clock_; }

 private:
  C clock_;
};

// ---- The test's directory ----
// The test cases of one binary share the binary's directory, and the library reads kavrin.ini
// from the current one.
class TestDir {
 public:
  // Enters <current>/<prefix>-<test name>, emptied, and writes `ini` there as kavrin.ini
  // (no file when empty).
  explicit TestDir(const std::string &ini = "", const std::string &prefix = "case") {
    home_ = std::filesystem::current_path();
    std::filesystem::path dir = home_ / (prefix + "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    std::filesystem::current_path(dir);
    if (!ini.empty()) std::ofstream("kavrin.ini") << ini;
  }
  ~TestDir() { std::filesystem::current_path(home_); }
  TestDir(const TestDir &) = delete;
  TestDir &operator=(const TestDir &) = delete;

 private:
  std::filesystem::path home_;
};

// ---- Bounded waits ----
// Polls `done` in real time until it holds or `limit_ms` have passed; answers its last value.
inline bool WaitUntil(const std::function<bool()> &done, int limit_ms = 10000) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms);
  while (!done()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// Runs `call` on another thread; fails, and ends the process (which would hang otherwise), when
// it does not return within `limit_ms` of real time: a deadlock, or a wait without end.
inline void MustReturn(const std::function<void()> &call, int limit_ms = 20000) {
  auto done = std::async(std::launch::async, call);
  if (done.wait_for(std::chrono::milliseconds(limit_ms)) != std::future_status::ready) {
    ADD_FAILURE() << "the call did not return within " << limit_ms << " ms: a deadlock?";
    std::_Exit(1);
  }
  done.get();
}

// A one-shot gate, waited on with a bound so that a broken test fails instead of hanging.
class Gate {
 public:
  void open() {
    std::lock_guard<std::mutex> lock(m_);
    open_ = true;
    cv_.notify_all();
  }
  bool wait() {
    std::unique_lock<std::mutex> lock(m_);
    return cv_.wait_for(lock, std::chrono::seconds(20), [&] { return open_; });
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  bool open_ = false;
};

// Runs `step` again and again on a thread of its own for the object's lifetime: the other
// thread of a test that puts two threads on one camera. The destructor ends and joins it, so
// a failed assertion of the test's own thread leaves no thread behind.
class Beside {
 public:
  explicit Beside(std::function<void()> step)
      : thread_([this, step = std::move(step)] {
          while (!stop_) {
            step();
            ++rounds_;
          }
        }) {}
  ~Beside() {
    stop_ = true;
    thread_.join();
  }
  Beside(const Beside &) = delete;
  Beside &operator=(const Beside &) = delete;
  // Waits until a round has run, so that the test's own loop meets the other thread running.
  bool Running() const {
    return WaitUntil([this] { return rounds_ > 0; });
  }
  // The rounds the other thread has finished so far.
  uint64_t Rounds() const { return rounds_; }

 private:
  std::atomic<bool> stop_{false};
  std::atomic<uint64_t> rounds_{0};
  std::thread thread_;
};

// Waits until the hot-plug listener has registered its callbacks (after InitKAVRINResource).
inline bool WaitForListener() { return WaitUntil([] { return kavrin_pnp_listening(); }); }

}  // namespace kavtest
