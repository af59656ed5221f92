// The GPS camera KAVNOV's sensor arithmetic as free functions: the rows its FPGA reads for a
// region, and its LED timing calibration.
//
// The LED timing calibration: every exposure change puts the GPS
// unit's calibration pulse at two positions, marker A at a fixed place and marker B at a place
// that follows the exposure along a line per read-out speed and output depth. A place past the
// limit of the depth is reduced by it; exposures above the line's time put marker B at a fixed
// place. The camera class hands the positions to its marker operations in that order.
#pragma once

#include <cstdint>
#include <optional>

namespace kavnov {

// The chip output rows for `raw` rows (the region's and the rows cut around it): up to a
// multiple of 8, a single frame at least 400.
uint32_t RowsOfEight(uint32_t raw, bool live);
// The smallest number at or above `raw` that is 2 more than a multiple of 4; a single frame of
// 399 or less reads 402.
uint32_t RowsFourKPlusTwo(uint32_t raw, bool live);

// Marker A: not slave, this position, this pulse width.
inline constexpr uint32_t kMarkerA = 2175;
inline constexpr uint8_t kMarkerWidth = 100;
// Marker B above the line's time.
inline constexpr uint32_t kMarkerBFixed = 20450;

// One speed's line: position = c - exposure x k / 1000; above t seconds marker B is fixed.
struct MarkerLine {
  double k, c, t;
};

// Marker B for one exposure.
struct MarkerB {
  uint32_t position;  // the line's place (handed on unsigned), before any reduction
  uint32_t sent;      // what marker B is set to
  bool fixed;         // above the line's time: the fixed place (position then 0)
  double seconds;     // the line's time
  bool operator==(const MarkerB &) const = default;
};

// The line of `speed` (0 to 3) at output depth `bits` (8, or any other for the deeper lines);
// none past speed 3.
std::optional<MarkerLine> LineFor(uint32_t speed, uint32_t bits);
// The depth's limit: 570000 at 8 bits, 663600 at 16; none at any other depth.
std::optional<uint32_t> LimitFor(uint32_t bits);
// Marker B of an exposure of `exposure_us` at `speed` and `bits`: none where the speed has no
// line or the depth no limit (marker B is then left as it is).
std::optional<MarkerB> MarkerBFor(uint32_t speed, uint32_t bits, double exposure_us);

}  // namespace kavnov
