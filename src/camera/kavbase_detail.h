// Helpers shared by the files that define KAVBASE's members: the trace lines of the value
// getters and the conversion of caller values to the integers the camera keeps.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <span>

#include "camera/kavsample.h"
#include "core/kavlog.h"

namespace kavbase_detail {

// "KAVRIN|KAVBASE|<op>|<op> <value>" with the value as a real; answers the value.
inline double LogReal(const char *op, double value) {
  OutputDebugPrintf(4, "KAVRIN|KAVBASE|%s|%s %f", op, op, value);
  return value;
}

// The same with the value as an integer.
inline uint32_t LogInt(const char *op, uint32_t value) {
  OutputDebugPrintf(4, "KAVRIN|KAVBASE|%s|%s %d", op, op, value);
  return value;
}

// A caller's value truncated toward zero and limited to lo .. hi before the conversion,
// so that no value (70000 for a 16-bit member, 1e300, NaN) reaches an out-of-range cast.
// NaN gives 0 when 0 lies in the range, else lo.
inline int32_t TruncClamp(double value, int32_t lo = std::numeric_limits<int32_t>::min(),
                          int32_t hi = std::numeric_limits<int32_t>::max()) {
  if (std::isnan(value)) return lo <= 0 && 0 <= hi ? 0 : lo;
  return kavimage::TruncToRange(value, lo, hi);
}

// `bytes` (at most 4) bytes of a camera's reply as one number, most significant first.
inline uint32_t BigEndian(const uint8_t *p, size_t bytes) {
  uint32_t v = 0;
  for (size_t i = 0; i < bytes; ++i) v = v << 8 | p[i];
  return v;
}

// The name at `index` of a camera's table of names (trigger interfaces, modes), with its
// NUL, or "NON-EXIST" past the table's end: whether there is one. The caller's buffer holds
// the longest name of the interface (10 bytes).
inline bool TableName(std::span<const char *const> names, uint32_t index, char *name) {
  const bool known = index < names.size();
  if (name != nullptr) std::strcpy(name, known ? names[index] : "NON-EXIST");
  return known;
}

}  // namespace kavbase_detail
