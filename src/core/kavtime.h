// The one clock of the SDK. Every sleep, poll, time-out and clock read goes
// through here, so that tests can run the real waits on a faster clock.
#pragma once

#include <cstdint>
#include <ctime>

namespace kavtime {

class Clock {
 public:
  virtual ~Clock() = default;
  // Monotonic microseconds since an arbitrary start.
  virtual uint64_t steady_us() = 0;
  // Wall-clock time (local time stamps, alarm due times).
  virtual timespec wall() = 0;
  virtual void sleep_us(uint64_t us) = 0;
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

}  // namespace kavtime
