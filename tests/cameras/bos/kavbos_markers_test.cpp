// The LED calibration markers of the GPS-stamped cameras as a function of speed, depth and
// exposure, without a camera: every row of the KAVBOS law and of both KAVFIM / KAVZON tables,
// at the thresholds where the position changes and where marker B takes its fixed value.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <ostream>
#include <vector>

#include "cameras/bos/kavbos_markers.h"

namespace kavbos {
void PrintTo(const MarkerPlan &p, std::ostream *os) {
  *os << "A{";
  for (uint32_t a : p.a) *os << a << " ";
  *os << "} B " << (p.b ? std::to_string(*p.b) : "none") << (p.led_mode_0 ? " LED 0" : "");
}
}  // namespace kavbos

namespace {

using kavbos::MarkerPlan;
using Plan = MarkerPlan;

struct Case {
  uint32_t speed, bits;
  double t;
  Plan want;
};

// Catches a row of the KAVBOS law taken for another speed or depth (each row's position
// worked out by hand from its C and K), a position above the period not reduced by it (or
// one below reduced), a long exposure not given the fixed 20450 (or one of exactly 10^6 x c
// given it), a depth other than 8 or 16 given a marker B, and a speed past the table given one.
TEST(BosMarkers, EveryRowOfTheLaw) {
  const Case cases[] = {
      // Speed 0, 8 bits: 571535.591126 - 6250.73568 x 1 = 565284 (below 570000, kept).
      {0, 8, 1000, {{2175}, 565284u, false}},
      // 100 ms is beyond 0.09 s: the fixed marker.
      {0, 8, 100000, {{2175}, 20450u, false}},
      // 571535.591126 - 6250.73568 x 89.9 = 9594.7 -> 9594.
      {0, 8, 89900, {{2175}, 9594u, false}},
      // Speed 0, 16 bits: 665050.414985 - 6249.777691 = 658800 (below 663600, kept).
      {0, 16, 1000, {{2175}, 658800u, false}},
      // Exposure 0: 665050 is above 663600, reduced by the period.
      {0, 16, 0, {{2175}, 665050u - 663600u, false}},
      {0, 8, 0, {{2175}, 571535u - 570000u, false}},
      // Speed 1: 571496.342597 - 12501.78449 x 2 = 546492; 664894.117172 - 12497.203681 x 2 = 639899.
      {1, 8, 2000, {{2175}, 546492u, false}},
      {1, 16, 2000, {{2175}, 639899u, false}},
      {1, 8, 45001, {{2175}, 20450u, false}},
      {1, 16, 51001, {{2175}, 20450u, false}},
      // Speed 2: 571441.72117 - 25000.41621 x 3 = 496440; 665053.8138 - 25001.434395 x 3 = 590049.
      {2, 8, 3000, {{2175}, 496440u, false}},
      {2, 16, 3000, {{2175}, 590049u, false}},
      {2, 8, 22001, {{2175}, 20450u, false}},
      // Speed 3: 565436.490799 - 47182.57302 x 4 = 376706; 665118.221381 - 25010.272604 x 4 = 565077.
      {3, 8, 4000, {{2175}, 376706u, false}},
      {3, 16, 4000, {{2175}, 565077u, false}},
      {3, 16, 25501, {{2175}, 20450u, false}},
      {3, 8, 12501, {{2175}, 20450u, false}},
      // An exposure of exactly 10^6 x c is not beyond the window: the position, not 20450.
      // 571535.591126 - 6250.73568 x 90 = 8969.4; 665050.414985 - 6249.777691 x 103 = 21323.3;
      // 571496.342597 - 12501.78449 x 45 = 8916.0; 665053.8138 - 25001.434395 x 25.5 = 27517.2;
      // 665118.221381 - 25010.272604 x 25.5 = 27356.3.
      {0, 8, 90000, {{2175}, 8969u, false}},
      {0, 16, 103000, {{2175}, 21323u, false}},
      {1, 8, 45000, {{2175}, 8916u, false}},
      {2, 16, 25500, {{2175}, 27517u, false}},
      {3, 16, 25500, {{2175}, 27356u, false}},
      // A depth that is neither 8 nor 16 uses the other line but places no marker B.
      {0, 12, 1000, {{2175}, std::nullopt, false}},
      // No line for speed 4: marker A only.
      {4, 8, 1000, {{2175}, std::nullopt, false}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(::testing::Message() << "speed " << c.speed << " bits " << c.bits << " t " << c.t);
    EXPECT_EQ(kavbos::BosMarkers(c.speed, c.bits, c.t), c.want);
  }
}

// Catches a row of the anti-exposure-line table taken for another speed, the 8-bit marker
// A used at 16 bits (or the second marker A of speed 1 left out or sent at 8 bits), the
// exposure thresholds of the position off by one, a position at exactly 755683 reduced, a
// long exposure not given 11100 (or one of exactly 10^6 x c given it), and a marker sent at
// a speed past the table.
TEST(TimingMarkers, EveryRowWithTheAntiExposureLine) {
  const Case cases[] = {
      {0, 8, 63, {{1108}, 756000u - 755500u, false}},
      {0, 8, 64, {{1108}, 755683u, false}},
      {0, 8, 100, {{1108}, 755683u, false}},
      {0, 8, 120.5, {{1108}, 755683u, false}},
      {0, 8, 121, {{1108}, 755500u, false}},
      {0, 16, 63, {{1150}, 500u, false}},
      {0, 16, 59499, {{1150}, 755500u, false}},
      {0, 16, 59501, {{1150}, 11100u, false}},
      {1, 8, 63, {{1055}, 755683u, false}},
      {1, 8, 64, {{1055}, 755500u, false}},
      {1, 16, 63, {{1055, 1100}, 755683u, false}},
      {1, 16, 29701, {{1055, 1100}, 11100u, false}},
      {2, 8, 10, {{1050}, 755500u, false}},
      {2, 16, 14799, {{1095}, 755500u, false}},
      {2, 16, 70000, {{1095}, 11100u, false}},
      // Exactly 10^6 x c: still the position.
      {0, 16, 59500, {{1150}, 755500u, false}},
      {1, 16, 29700, {{1055, 1100}, 755500u, false}},
      {2, 16, 14800, {{1095}, 755500u, false}},
      // Another depth: marker A as at 16 bits, no marker B.
      {0, 12, 100, {{1150}, std::nullopt, false}},
      {1, 12, 100, {{1055, 1100}, std::nullopt, false}},
      // Speed 3: nothing at all.
      {3, 8, 100, {{}, std::nullopt, false}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(::testing::Message() << "speed " << c.speed << " bits " << c.bits << " t " << c.t);
    EXPECT_EQ(kavbos::TimingMarkers(c.speed, c.bits, c.t, true), c.want);
  }
}

// Catches the table without the anti-exposure line read as the other, marker A 1110 not
// first, the LED mode 0 not at the end (or left out at a speed past the table), the
// exposure formulas off (each worked out by hand) and speed 2's formula replaced by a
// constant below 64 us.
TEST(TimingMarkers, EveryRowWithoutTheAntiExposureLine) {
  const Case cases[] = {
      {0, 8, 63, {{1110}, 754977u, true}},
      {0, 8, 64, {{1110}, 754080u, true}},
      {0, 8, 124, {{1110}, 754080u, true}},
      // 755238 - 12502 x 0.125 = 753675.25 -> 753675.
      {0, 8, 125, {{1110}, 753675u, true}},
      // 755238 - 12502 x 10 = 630218.
      {0, 16, 10000, {{1110}, 630218u, true}},
      {0, 16, 59401, {{1110}, 11100u, true}},
      {1, 8, 63, {{1110}, 754080u, true}},
      // 755324 - 25010 x 0.064 = 753723.36 -> 753723.
      {1, 8, 64, {{1110}, 753723u, true}},
      {1, 16, 29701, {{1110}, 11100u, true}},
      // 755221 - 49430 x 0.010 = 754726.7 -> 754726.
      {2, 8, 10, {{1110}, 754726u, true}},
      {2, 16, 0, {{1110}, 755221u, true}},
      {2, 16, 14801, {{1110}, 11100u, true}},
      // Exactly 10^6 x c: still the position. 755238 - 12502 x 59.4 = 12619.2;
      // 755324 - 25010 x 29.7 = 12527; 755221 - 49430 x 14.8 = 23657.
      {0, 16, 59400, {{1110}, 12619u, true}},
      {1, 8, 29700, {{1110}, 12527u, true}},
      {2, 16, 14800, {{1110}, 23657u, true}},
      {0, 12, 100, {{1110}, std::nullopt, true}},
      {3, 8, 100, {{1110}, std::nullopt, true}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(::testing::Message() << "speed " << c.speed << " bits " << c.bits << " t " << c.t);
    EXPECT_EQ(kavbos::TimingMarkers(c.speed, c.bits, c.t, false), c.want);
  }
}

}  // namespace
