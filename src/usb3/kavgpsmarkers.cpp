#include "usb3/kavgpsmarkers.h"

#include <cmath>
#include <iterator>
#include <limits>

namespace kavgpsmarker {

namespace {

// The sensor's rows the position is measured from and the unit's counts per row of them;
// the unit's clock per line count and its offset; marker B beyond the end of the frame,
// 16.1 lines and 11400 counts on.
constexpr int64_t kSensorRows = 540, kLateCounts = 11400;
constexpr double kCountsPerRow = 721.432, kClockScale = 0.72725, kLineOffset = 992, kLateLines = 16.1;

// x toward zero, saturated at the ends of 64 bits (NaN: 0).
int64_t Trunc(double x) {
  if (std::isnan(x)) return 0;
  if (x >= 9.2e18) return std::numeric_limits<int64_t>::max();
  if (x <= -9.2e18) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(x);
}

// A count as the unit takes it: 0 .. 2^32 - 1.
uint32_t Count(int64_t v) {
  if (v < 0) return 0;
  return v > int64_t{UINT32_MAX} ? UINT32_MAX : static_cast<uint32_t>(v);
}

// The readout clock of each speed.
std::optional<double> Clock(uint32_t speed) {
  switch (speed) {
    case 0: return 12.5;
    case 1: return 25;
    case 2: return 50;
    default: return std::nullopt;
  }
}

// Without the anti-exposure line: the constant and the counts per ms of exposure by speed,
// for exposures below 1 ms and from 1 ms on.
struct Offset {
  double c0, s;
};
constexpr Offset kShort[] = {{402322, 12735}, {402196, 24948}, {402172, 49712}};
constexpr Offset kLong[] = {{402113, 12507}, {402045, 25000}, {402221, 50020}};

}  // namespace

std::optional<Markers> Place(const Timing &t) {
  const std::optional<double> clock = Clock(t.speed);
  if (!clock) return std::nullopt;
  double k = 0, base = 1072;
  if (t.live && t.superspeed) {
    k = 50;
    base = 972;
  } else if (t.live) {
    k = 500;
    base = t.bits == 8 ? 2154 : 9737.496;
  }
  const double p = (t.traffic * k + base) * kClockScale;
  const double lines = (t.traffic * k + base - kLineOffset) * kClockScale;
  const double line_time = p / *clock;
  const int64_t y = t.rows;
  int64_t upper = Trunc(double(y + 16) * p);
  const double frame_end = double(y + 1) * line_time;
  // Rows beyond the sensor's 540 move the position the other way: signed, never wrapped.
  const double below = double(kSensorRows - y) * kCountsPerRow;
  const double swept = double(Trunc(double(y + 16) * lines));

  Markers m;
  int64_t position = 0;
  if (t.anti_exposure_line) {
    double c = 0;
    if (t.superspeed) {
      m.a = Count(Trunc(0.98 * lines) + 1155);
      c = 401655;
    } else if (t.bits == 8) {
      m.a = Count(Trunc(lines) + 1155);
      c = 402630;
    } else {
      m.a = Count(Trunc(lines) + 1289);
      c = 401110;
      upper = Trunc(double(upper) / 1.0018);
    }
    position = Trunc(swept + c - below);
  } else {
    m.a = Count(Trunc(lines) + 1136);
    const Offset o = (t.exposure_us < 1000 ? kShort : kLong)[t.speed];
    position = Trunc(double(Trunc(swept + o.c0 - o.s * (t.exposure_us / 1000))) - below);
  }
  const uint32_t capped = std::min(Count(position), Count(upper));
  if (t.bits == 8 || t.bits == 16)
    m.b = t.exposure_us > frame_end ? Count(Trunc(kLateLines * lines) + kLateCounts) : capped;
  return m;
}

namespace {

// One speed of the table: marker B below 64 us and below 125 us (kSwept: from the line
// instead), else `base` less `per_ms` counts for each ms of the exposure; the frame time.
constexpr int64_t kSwept = -1;
struct TableRow {
  int64_t below64, below125, base;
  double per_ms, frame_s;
};
constexpr TableRow kTable[] = {{754977, 754080, 755238, 12502, 0.0594},
                               {754080, kSwept, 755324, 25010, 0.0297},
                               {kSwept, kSwept, 755221, 49430, 0.0148}};
// Marker B past the frame's end; positions above the wrap point are taken back by the unit's
// period.
constexpr uint32_t kPastFrameEnd = 11100;
constexpr int64_t kWrapAbove = 755683, kPeriod = 755500;

}  // namespace

Markers PlaceFromTable(uint32_t speed, uint32_t bits, double exposure_us) {
  Markers m;
  m.a = kTableMarkerA;
  if (speed >= std::size(kTable) || (bits != 8 && bits != 16)) return m;
  const TableRow &r = kTable[speed];
  const int64_t fixed = exposure_us < 64 ? r.below64 : exposure_us < 125 ? r.below125 : kSwept;
  int64_t position = fixed != kSwept ? fixed : r.base - Trunc(r.per_ms * exposure_us / 1000);
  if (exposure_us > 1000000 * r.frame_s) {
    m.b = kPastFrameEnd;
    return m;
  }
  if (position > kWrapAbove) position -= kPeriod;
  m.b = Count(position);
  return m;
}

}  // namespace kavgpsmarker
