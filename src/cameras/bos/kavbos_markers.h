// Where the GPS-stamped cameras put the two pulses of their calibration LED for an exposure.
//
// The LED marks two moments of the frame: marker A at a fixed count, and marker B at a
// position derived from the exposure time, the read-out speed and the output depth, so
// that it falls inside the exposure. An exposure too long for that window gets B at a fixed
// count instead. The counts are the camera's; this is pure arithmetic on the settings,
// kept apart from the camera so that every row of the tables is checked on its own.
//
// Two laws: the KAVBOS sensor's (a line per speed and depth) and the one of KAVFIM and
// KAVZON (the `anti_exposure_line` setting picks one of two tables; with it off the LED
// goes back to mode 0 after every exposure change).
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace kavbos {

// Every marker goes as master (is_slave 0) with this width.
inline constexpr uint8_t kMarkerWidth = 100;

// What an exposure change sends, in order: each marker A, then marker B where there is
// one, then the LED calibration mode 0 where `led_mode_0`.
struct MarkerPlan {
  std::vector<uint32_t> a;
  std::optional<uint32_t> b;
  bool led_mode_0 = false;
  bool operator==(const MarkerPlan &) const = default;
};

// Marker B of a position `pos` (worked out for the exposure) with the coefficient `c`: for
// an exposure `t` (us) above 1000000 x c the fixed `beyond`; else `pos` less `period` when
// `pos` (taken unsigned) is above `above`, else `pos`. Nothing at a depth other than 8 or
// 16 bits.
struct BRule {
  uint32_t beyond;
  uint32_t above_8, period_8;    // at 8 bits
  uint32_t above_16, period_16;  // at 16 bits
};
std::optional<uint32_t> MarkerB(const BRule &rule, uint32_t bits, double t, uint32_t pos, double c);

// KAVBOS: marker A at 2175; B from pos = C - K x t / 1000 (truncated to 32 bits) with the
// row of the speed (0 to 3) and depth (8 bits, or any other); no B at any other speed.
MarkerPlan BosMarkers(uint32_t speed, uint32_t bits, double t);

// KAVFIM and KAVZON, by `anti_exposure_line`: speeds 0 to 2 (any other sends nothing with
// the setting on, and only marker A 1110 and the LED mode 0 with it off).
MarkerPlan TimingMarkers(uint32_t speed, uint32_t bits, double t, bool anti_exposure_line);

// The KAVBOS line of one speed: pos = C - K x t / 1000 and the coefficient c, at 8 bits and
// at any other depth.
struct BosLine {
  double C, K, c;
};
struct BosSpeed {
  BosLine eight, other;
};
inline constexpr BosSpeed kBosLines[] = {
    {{571535.591126, 6250.73568, 0.09}, {665050.414985, 6249.777691, 0.103}},
    {{571496.342597, 12501.78449, 0.045}, {664894.117172, 12497.203681, 0.051}},
    {{571441.72117, 25000.41621, 0.022}, {665053.8138, 25001.434395, 0.0255}},
    {{565436.490799, 47182.57302, 0.0125}, {665118.221381, 25010.272604, 0.0255}},
};
inline constexpr uint32_t kBosMarkerA = 2175;
inline constexpr BRule kBosB{20450, 570000, 570000, 663600, 663600};

// The KAVFIM / KAVZON tables. With `anti_exposure_line` on, one row per speed: marker A at
// 8 bits and at other depths (a second A at other depths where `a_other_2` is not 0), the
// position by exposure (below 64 us, below `t2`, else), and c.
struct AntiRow {
  uint32_t a_8, a_other, a_other_2;
  uint32_t p_below_64, p_below_t2, t2, p_else;
  double c;
};
inline constexpr AntiRow kAntiRows[] = {
    {1108, 1150, 0, 756000, 755683, 121, 755500, 0.0595},
    {1055, 1055, 1100, 755683, 755500, 64, 755500, 0.0297},
    {1050, 1095, 0, 755500, 755500, 0, 755500, 0.0148},
};
// With it off: marker A 1110 first, then per speed the position below `t1` us, below `t2`,
// and else D - K x t / 1000 truncated; c.
struct PlainRow {
  uint32_t t1, p_below_t1, t2, p_below_t2;
  double D, K, c;
};
inline constexpr PlainRow kPlainRows[] = {
    {64, 754977, 125, 754080, 755238, 12502, 0.0594},
    {64, 754080, 64, 754080, 755324, 25010, 0.0297},
    {0, 0, 0, 0, 755221, 49430, 0.0148},
};
inline constexpr uint32_t kPlainMarkerA = 1110;
inline constexpr BRule kTimingB{11100, 755683, 755500, 755683, 755500};

}  // namespace kavbos
