// The GPS unit's marker positions, without a camera: the single-frame example of the
// 16-bit read-out with and without super speed, a long exposure, a chip output taller than
// the sensor's 540 rows, depths without marker B and speeds without a clock.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>

#include "usb3/kavgpsmarkers.h"

namespace {

using kavgpsmarker::Markers;
using kavgpsmarker::Place;
using kavgpsmarker::Timing;

// Catches a constant or branch of the formula mixed up: the example of the single-frame
// read-out (P = 779.612 counts a line, T = 58.18) gives A 1347 and B at the upper limit
// reduced by 1.0018 (the position beyond it); at super speed A 1212 and B the upper limit.
TEST(GpsMarkers, SingleFrameExampleWithAndWithoutSuperSpeed) {
  Timing t{.live = false, .superspeed = false, .bits = 16, .speed = 0, .traffic = 0, .rows = 540,
           .exposure_us = 20000};
  std::optional<Markers> m = Place(t);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->a, 1347u);
  EXPECT_EQ(m->b, std::optional<uint32_t>(432685u));  // trunc(trunc(556 x 779.612) / 1.0018)
  t.superspeed = true;
  m = Place(t);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->a, 1212u);
  EXPECT_EQ(m->b, std::optional<uint32_t>(433464u));  // trunc(556 x 779.612)
}

// Catches the exposure past the frame's end not moving marker B behind the frame, and the
// exposure-dependent position without the anti-exposure line.
TEST(GpsMarkers, ExposurePastTheFrameAndWithoutTheAntiExposureLine) {
  Timing t{.live = false, .bits = 16, .speed = 0, .rows = 540, .exposure_us = 1e12};
  std::optional<Markers> m = Place(t);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->b, std::optional<uint32_t>(12336u));  // trunc(16.1 x 58.18) + 11400
  // Without the anti-exposure line, 2 ms at speed 0: trunc(556 x 58.18) + 402113 - 12507 x 2.
  t.anti_exposure_line = false;
  t.exposure_us = 2000;
  m = Place(t);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->a, 58u + 1136u);
  EXPECT_EQ(m->b, std::optional<uint32_t>(32348u + 402113u - 25014u));
}

// Catches the rows beyond 540 formed unsigned (a wrapped position far past the unit's
// range) and a very long exposure without the anti-exposure line converted past 32 bits:
// the position stays capped at the frame's upper limit, or at 0.
TEST(GpsMarkers, TallOutputsAndLongExposuresStayInRange) {
  // Live, 8 bits: P = 1566.4965, T = 845.0645; 544 rows: the position 878751 is capped at
  // the upper limit trunc(560 x P).
  Timing t{.live = true, .bits = 8, .speed = 0, .rows = 544, .exposure_us = 20000};
  std::optional<Markers> m = Place(t);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->a, 845u + 1155u);
  EXPECT_EQ(m->b, std::optional<uint32_t>(877238u));
  for (uint32_t rows : {541u, 4096u, 65535u, 0xFFFFFFF0u}) {
    t.rows = rows;
    m = Place(t);
    ASSERT_TRUE(m) << rows;
    ASSERT_TRUE(m->b) << rows;
    EXPECT_GT(*m->b, 0u) << rows;
  }
  // An exposure that ends just within the frame (which lasts 1879827 us) but is so long that
  // the position falls below 0 (-11636): 0, not a wrapped count.
  t = Timing{.live = true, .bits = 8, .speed = 2, .rows = 60000, .exposure_us = 1879800, .anti_exposure_line = false};
  m = Place(t);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->b, std::optional<uint32_t>(0u));
}

// Catches an update for a speed whose clock is not known (a division by an unset clock) and
// a marker B sent for another depth.
TEST(GpsMarkers, UnknownSpeedsAndOtherDepths) {
  for (uint32_t speed : {3u, 7u, 0xFFFFFFFFu}) EXPECT_FALSE(Place({.speed = speed, .rows = 540})) << speed;
  const std::optional<Markers> m = Place({.bits = 12, .rows = 540, .exposure_us = 20000});
  ASSERT_TRUE(m);
  EXPECT_FALSE(m->b);
}

// Catches a row or boundary of the fixed table mixed up (the exposure's 64 and 125 us steps,
// the counts per ms of each speed truncated as a whole), an exposure past the speed's frame
// time not moving marker B behind the frame (or one of exactly the frame time moving it), and
// a marker B for a speed or depth the table has none for (marker A stays).
TEST(GpsMarkers, FixedTable) {
  struct Case {
    uint32_t speed, bits;
    double us;
    std::optional<uint32_t> b;
  };
  const Case cases[] = {
      {0, 16, 63, 754977},         {0, 16, 64, 754080},           {0, 8, 124, 754080},
      {0, 16, 125, 755238 - 1562}, {0, 16, 200, 755238 - 2500},   {0, 16, 59000, 755238 - 737618},
      {0, 16, 60000, 11100},       {1, 16, 63, 754080},           {1, 16, 100, 755324 - 2501},
      {1, 8, 29000, 755324 - 725290}, {1, 16, 30000, 11100},      {2, 16, 10, 755221 - 494},
      {2, 16, 100, 755221 - 4943}, {2, 16, 15000, 11100},          {3, 16, 100, std::nullopt},
      {0xFFFFFFFFu, 8, 100, std::nullopt}, {0, 12, 100, std::nullopt}, {0, 32, 60000, std::nullopt},
      // An exposure of exactly the frame time is not past it: 755238 - 742618 (12502 x 59.4
      // truncated), 755324 - 742797, 755221 - 731564.
      {0, 16, 59400, 755238 - 742618}, {1, 8, 29700, 755324 - 742797}, {2, 16, 14800, 755221 - 731564},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(::testing::Message() << c.speed << " " << c.bits << " " << c.us);
    const Markers m = kavgpsmarker::PlaceFromTable(c.speed, c.bits, c.us);
    EXPECT_EQ(m.a, 1110u);
    EXPECT_EQ(m.b, c.b);
  }
}

}  // namespace
