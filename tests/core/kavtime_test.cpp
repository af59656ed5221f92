/*
 * Checks that kavtime's steady time, wall time and sleeps follow the clock a test installs, and
 * that the real clock is current again once that installation's scope ends.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "core/kavtime.h"
#include "support/test_env.h"

namespace {

// A ten-second wait of the SDK must not cost ten seconds in a test.
TEST(KavTime, ScaledClockRunsLongWaitsFast) {
  kavtest::UseClock<kavtest::ScaledClock> clock(1000);
  // Read from std::chrono because kavtime itself runs on the scaled clock here.
  auto real_start = std::chrono::steady_clock::now();
  uint64_t start = kavtime::steady_ms();
  kavtime::sleep_ms(10'000);
  uint64_t elapsed = kavtime::steady_ms() - start;
  auto real = std::chrono::steady_clock::now() - real_start;
  EXPECT_GE(elapsed, 10'000u);
  EXPECT_LT(real, std::chrono::milliseconds(500));
}

TEST(KavTime, ManualClockMovesOnlyBySleepsAndAdvances) {
  kavtest::UseClock<kavtest::ManualClock> clock;
  uint64_t start = kavtime::steady_ms();
  time_t wall = kavtime::wall_seconds();
  kavtime::sleep_ms(2500);
  clock->advance_ms(500);
  EXPECT_EQ(kavtime::steady_ms() - start, 3000u);
  EXPECT_EQ(kavtime::wall_seconds() - wall, 3);
  // The 2500 ms sleep counts, the 500 ms advance does not, though both moved the time by 3000 ms
  // in all.
  EXPECT_EQ(clock->slept_us(), 2'500'000u);
}

TEST(KavTime, RealClockIsBackAfterTheTestClockEnds) {
  { kavtest::UseClock<kavtest::ManualClock> clock; }
  // Compares addresses: the very same clock object must be current.
  EXPECT_EQ(&kavtime::current(), &kavtime::real_clock());
}

}  // namespace
