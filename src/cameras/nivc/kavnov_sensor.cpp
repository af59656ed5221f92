#include "cameras/nivc/kavnov_sensor.h"

#include <algorithm>
#include <cmath>

namespace kavnov {

namespace {

// By read-out speed: the 8-bit output's lines, then the deeper output's.
constexpr MarkerLine kLines8[] = {{6250.73568, 571535.591126, 0.09},
                                  {12501.78449, 571496.342597, 0.045},
                                  {25000.41621, 571441.72117, 0.022},
                                  {47182.57302, 565436.490799, 0.0125}};
constexpr MarkerLine kLinesDeep[] = {{6249.777691, 665050.414985, 0.103},
                                     {12497.203681, 664894.117172, 0.051},
                                     {25001.434395, 665053.8138, 0.0255},
                                     {25010.272604, 665118.221381, 0.0255}};
constexpr uint32_t kLimit8 = 570000, kLimit16 = 663600;

// The line's place truncated toward zero to a signed 32-bit value (saturated, so that no
// exposure makes the conversion undefined), then taken as unsigned as the GPS unit takes it.
uint32_t Place(const MarkerLine &line, double exposure_us) {
  double v = line.c - exposure_us * line.k / 1000;
  if (std::isnan(v)) v = 0;
  v = std::clamp(std::trunc(v), double{INT32_MIN}, double{INT32_MAX});
  return static_cast<uint32_t>(static_cast<int32_t>(v));
}

}  // namespace

uint32_t RowsOfEight(uint32_t raw, bool live) {
  const uint32_t rows = static_cast<uint32_t>((uint64_t{raw} + 7) / 8 * 8);
  return !live && rows <= 399 ? 400 : rows;
}

uint32_t RowsFourKPlusTwo(uint32_t raw, bool live) {
  uint64_t rows = raw;
  while (rows % 4 != 2) ++rows;
  return !live && rows <= 399 ? 402 : static_cast<uint32_t>(rows);
}

std::optional<MarkerLine> LineFor(uint32_t speed, uint32_t bits) {
  if (speed > 3) return std::nullopt;
  return bits == 8 ? kLines8[speed] : kLinesDeep[speed];
}

std::optional<uint32_t> LimitFor(uint32_t bits) {
  if (bits == 8) return kLimit8;
  if (bits == 16) return kLimit16;
  return std::nullopt;
}

std::optional<MarkerB> MarkerBFor(uint32_t speed, uint32_t bits, double exposure_us) {
  const std::optional<MarkerLine> line = LineFor(speed, bits);
  const std::optional<uint32_t> limit = LimitFor(bits);
  if (!line || !limit) return std::nullopt;
  if (exposure_us > line->t * 1000000) return MarkerB{0, kMarkerBFixed, true, line->t};
  const uint32_t position = Place(*line, exposure_us);
  return MarkerB{position, position > *limit ? position - *limit : position, false, line->t};
}

}  // namespace kavnov
