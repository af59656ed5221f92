// The one clock of the SDK. Every sleep, poll, time-out and clock read goes
// through here, so that tests can run the real waits on a faster clock.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <ctime>
#include <functional>
#include <mutex>

namespace kavtime {

// Ends the waits of a thread that sleeps between periodic work (wait_ms below) early, so
// that whoever stops the thread never waits for a period to run out. wake() ends every
// wait on it, the ones in progress and the ones to come, until reset().
class Wakeup {
 public:
  void wake();
  void reset();
  bool woken() const;
  // Waits at most `us` microseconds of real time; false when woken (at once when it already is).
  bool wait_real_us(uint64_t us);

 private:
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  bool woken_ = false;
};

class Clock {
 public:
  virtual ~Clock() = default;
  // Monotonic microseconds since an arbitrary start.
  virtual uint64_t steady_us() = 0;
  // Wall-clock time (local time stamps, alarm due times).
  virtual timespec wall() = 0;
  virtual void sleep_us(uint64_t us) = 0;
  // Sleeps `us` unless `wakeup` is woken first; false when woken. This one sleeps in short
  // slices of sleep_us and looks at `wakeup` between them.
  virtual bool wait_us(uint64_t us, Wakeup &wakeup);
  // Waits for another thread to get somewhere: polls `done` every `poll_us` until it holds
  // or `us` have passed; true when it holds. This one sleeps with sleep_us between polls.
  // A clock that runs ahead of the threads' real time gives them real time as well.
  virtual bool await_us(uint64_t us, uint64_t poll_us, const std::function<bool()> &done);
};

// The real clock, used unless a test installs another.
Clock &real_clock();

// Installs `clock` for the whole process; nullptr goes back to the real clock.
void install(Clock *clock);
Clock &current();

inline uint64_t steady_ms() { return current().steady_us() / 1000; }
inline uint64_t steady_us() { return current().steady_us(); }
inline void sleep_ms(uint64_t ms) { current().sleep_us(ms * 1000); }
inline void sleep_us(uint64_t us) { current().sleep_us(us); }
inline timespec wall() { return current().wall(); }
inline time_t wall_seconds() { return current().wall().tv_sec; }
// Sleeps `ms` unless `wakeup` is woken first: true when the whole time passed.
inline bool wait_ms(uint64_t ms, Wakeup &wakeup) { return current().wait_us(ms * 1000, wakeup); }
// Polls `done` every `poll_ms` until it holds or `ms` have passed: true when it holds.
inline bool await_ms(uint64_t ms, uint64_t poll_ms, const std::function<bool()> &done) {
  return current().await_us(ms * 1000, poll_ms * 1000, done);
}

}  // namespace kavtime
