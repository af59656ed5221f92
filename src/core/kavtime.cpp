#include "core/kavtime.h"

#include <atomic>
#include <chrono>
#include <thread>

namespace kavtime {
namespace {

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
};

RealClock real;
std::atomic<Clock *> installed{nullptr};

}  // namespace

Clock &real_clock() { return real; }

void install(Clock *clock) { installed.store(clock, std::memory_order_release); }

Clock &current() {
  Clock *c = installed.load(std::memory_order_acquire);
  return c ? *c : real;
}

}  // namespace kavtime
