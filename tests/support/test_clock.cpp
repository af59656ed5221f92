/*
 * Supplies test time without the full real wait: one clock adds skipped time to the real clock,
 * the other counts sleeps from a fixed start.
 */
#include "support/test_clock.h"

#include <thread>

namespace kavtest {

ScaledClock::ScaledClock(uint64_t factor) : factor_(factor ? factor : 1) {}

uint64_t ScaledClock::steady_us() { return kavtime::real_clock().steady_us() + skipped_us_.load(); }

timespec ScaledClock::wall() {
  timespec ts = kavtime::real_clock().wall();
  uint64_t skipped = skipped_us_.load();
  ts.tv_sec += static_cast<time_t>(skipped / 1'000'000);
  ts.tv_nsec += static_cast<long>((skipped % 1'000'000) * 1000);
  // Both parts are below one second, so a single carry is enough: 0.7 s + 0.6 s becomes 1 s and
  // 300,000,000 ns.
  if (ts.tv_nsec >= 1'000'000'000) {
    ts.tv_nsec -= 1'000'000'000;
    ts.tv_sec += 1;
  }
  return ts;
}

void ScaledClock::sleep_us(uint64_t us) {
  uint64_t real_us = us / factor_;
  kavtime::real_clock().sleep_us(real_us);
  // Adding the remainder keeps the total exact despite the rounded division: 2,500 us at factor
  // 1000 sleeps 2 and skips 2,498.
  skipped_us_ += us - real_us;
}

ManualClock::ManualClock(uint64_t start_us, time_t wall_start)
    : now_us_(start_us), start_us_(start_us), wall_start_(wall_start) {}

timespec ManualClock::wall() {
  uint64_t since = now_us_.load() - start_us_;
  timespec ts{};
  ts.tv_sec = wall_start_ + static_cast<time_t>(since / 1'000'000);
  ts.tv_nsec = static_cast<long>((since % 1'000'000) * 1000);
  return ts;
}

void ManualClock::sleep_us(uint64_t us) {
  now_us_ += us;
  slept_us_ += us;
  std::this_thread::yield();
}

}  // namespace kavtest
