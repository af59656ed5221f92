// KAVNOV's sensor arithmetic without a camera: the rows its FPGA reads for a region, and the
// LED calibration's marker B at every read-out speed and depth.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>

#include "cameras/nivc/kavnov_sensor.h"

namespace {

using kavnov::MarkerB;

struct MarkerCase {
  uint32_t speed, bits;
  double exposure_us;
  std::optional<MarkerB> want;
};

// Catches a line taken for the wrong speed or depth, the position truncated the wrong way,
// the reduction by the depth's limit missing or applied below it, a speed past 3 or a depth
// other than 8 and 16 that still sets marker B, and the fixed place taken at the line's time
// itself (it is for longer exposures only).
TEST(NovMarkers, MarkerBAtEverySpeedAndDepth) {
  const MarkerCase cases[] = {
      // 8-bit output: the 1 us place, 5 ms, at the line's time, just above it.
      {0, 8, 1, MarkerB{571529, 1529, false, 0.09}},
      {0, 8, 5000, MarkerB{540281, 540281, false, 0.09}},
      {0, 8, 90000, MarkerB{8969, 8969, false, 0.09}},
      {0, 8, 90001, MarkerB{0, 20450, true, 0.09}},
      {1, 8, 1, MarkerB{571483, 1483, false, 0.045}},
      {1, 8, 45001, MarkerB{0, 20450, true, 0.045}},
      {2, 8, 5000, MarkerB{446439, 446439, false, 0.022}},
      {2, 8, 22001, MarkerB{0, 20450, true, 0.022}},
      {3, 8, 1, MarkerB{565389, 565389, false, 0.0125}},
      {3, 8, 5000, MarkerB{329523, 329523, false, 0.0125}},
      // A place below zero is handed on unsigned and reduced as one above the limit.
      {3, 8, 12500, MarkerB{4294942951u, 4294372951u, false, 0.0125}},
      {3, 8, 12501, MarkerB{0, 20450, true, 0.0125}},
      // 16-bit output.
      {0, 16, 20000, MarkerB{540054, 540054, false, 0.103}},
      {0, 16, 1, MarkerB{665044, 1444, false, 0.103}},
      {0, 16, 103000, MarkerB{21323, 21323, false, 0.103}},
      {0, 16, 103001, MarkerB{0, 20450, true, 0.103}},
      {1, 16, 1, MarkerB{664881, 1281, false, 0.051}},
      {1, 16, 51001, MarkerB{0, 20450, true, 0.051}},
      {2, 16, 5000, MarkerB{540046, 540046, false, 0.0255}},
      {3, 16, 5000, MarkerB{540066, 540066, false, 0.0255}},
      {3, 16, 25500, MarkerB{27356, 27356, false, 0.0255}},
      // The reduction limit itself is not reduced: 663600 at 16 bits lies on the line of
      // speed 0 at 232 us.
      {0, 16, 231, MarkerB{663606, 6, false, 0.103}},
      {0, 16, 232, MarkerB{663600, 663600, false, 0.103}},
      // Nothing past speed 3 or at another depth; an exposure of an hour stays defined.
      {4, 16, 20000, std::nullopt},
      {0, 12, 20000, std::nullopt},
      {0, 16, 3600000000.0, MarkerB{0, 20450, true, 0.103}},
  };
  for (const MarkerCase &c : cases) {
    SCOPED_TRACE(::testing::Message() << "speed " << c.speed << " bits " << c.bits << " exposure " << c.exposure_us);
    EXPECT_EQ(kavnov::MarkerBFor(c.speed, c.bits, c.exposure_us), c.want);
  }
}

// Catches a row count not rounded up (or rounded past the next step), and the single frame's
// minimum applied to live frames or to counts that already reach it.
TEST(NovRows, RoundedToTheModelsStepWithTheSingleFrameMinimum) {
  const struct {
    uint32_t raw;
    bool live;
    uint32_t eight, four_k_plus_two;
  } cases[] = {
      {100, true, 104, 102},   {100, false, 400, 402}, {1136, false, 1136, 1138}, {4870, true, 4872, 4870},
      {399, false, 400, 402},  {400, false, 400, 402}, {401, false, 408, 402},    {1, true, 8, 2},
      {3, true, 8, 6},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(::testing::Message() << c.raw << (c.live ? " live" : " single"));
    EXPECT_EQ(kavnov::RowsOfEight(c.raw, c.live), c.eight);
    EXPECT_EQ(kavnov::RowsFourKPlusTwo(c.raw, c.live), c.four_k_plus_two);
  }
}

}  // namespace
