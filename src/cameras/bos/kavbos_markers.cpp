#include "cameras/bos/kavbos_markers.h"

#include <cmath>
#include <iterator>

namespace kavbos {

namespace {

// `v` truncated toward zero and taken as the camera's 32-bit count (a negative position
// wraps as the camera's register does). Positions that far out only matter for exposures
// beyond the window, which take the fixed marker instead.
uint32_t Count(double v) {
  if (!std::isfinite(v)) return 0;
  const double whole = std::trunc(v);
  if (whole >= 9.2e18 || whole <= -9.2e18) return 0;
  return static_cast<uint32_t>(static_cast<int64_t>(whole));
}

}  // namespace

std::optional<uint32_t> MarkerB(const BRule &rule, uint32_t bits, double t, uint32_t pos, double c) {
  if (bits != 8 && bits != 16) return std::nullopt;
  if (t > 1000000.0 * c) return rule.beyond;
  const uint32_t above = bits == 8 ? rule.above_8 : rule.above_16;
  const uint32_t period = bits == 8 ? rule.period_8 : rule.period_16;
  return pos > above ? pos - period : pos;
}

MarkerPlan BosMarkers(uint32_t speed, uint32_t bits, double t) {
  MarkerPlan plan;
  plan.a.push_back(kBosMarkerA);
  if (speed >= std::size(kBosLines)) return plan;
  const BosLine &l = bits == 8 ? kBosLines[speed].eight : kBosLines[speed].other;
  plan.b = MarkerB(kBosB, bits, t, Count(l.C - l.K * t / 1000.0), l.c);
  return plan;
}

MarkerPlan TimingMarkers(uint32_t speed, uint32_t bits, double t, bool anti_exposure_line) {
  MarkerPlan plan;
  if (anti_exposure_line) {
    if (speed >= std::size(kAntiRows)) return plan;
    const AntiRow &r = kAntiRows[speed];
    if (bits == 8) {
      plan.a.push_back(r.a_8);
    } else {
      plan.a.push_back(r.a_other);
      if (r.a_other_2 != 0) plan.a.push_back(r.a_other_2);
    }
    const uint32_t p = t < 64 ? r.p_below_64 : t < r.t2 ? r.p_below_t2 : r.p_else;
    plan.b = MarkerB(kTimingB, bits, t, p, r.c);
    return plan;
  }
  plan.a.push_back(kPlainMarkerA);
  if (speed < std::size(kPlainRows)) {
    const PlainRow &r = kPlainRows[speed];
    const uint32_t p = t < r.t1 ? r.p_below_t1 : t < r.t2 ? r.p_below_t2 : Count(r.D - r.K * t / 1000.0);
    plan.b = MarkerB(kTimingB, bits, t, p, r.c);
  }
  plan.led_mode_0 = true;
  return plan;
}

}  // namespace kavbos
