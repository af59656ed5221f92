// The capability list and the range table of a camera class kept as data: what
// IsChipHasFunction and GetControlMinMaxStepValue answer for a class whose answers are
// fixed.
#pragma once

#include <algorithm>
#include <cstdint>
#include <span>

#include "core/kavlog.h"
#include "kavrin.h"

namespace kavcontrols {

struct Range {
  CONTROL_ID id;
  double min, max, step;
};

// 0 when `id` is in the list, else KAVRIN_ERROR.
inline uint32_t Has(std::span<const CONTROL_ID> list, CONTROL_ID id) {
  return std::find(list.begin(), list.end(), id) != list.end() ? KAVRIN_SUCCESS : KAVRIN_ERROR;
}

// What IsChipHasFunction answers for a class with a fixed list: CAM_COLOR the Bayer pattern
// code `debayerformat`, a listed control 0; any other control is logged
// ("KAVRIN|<file>|IsChipHasFunction|IsChipHasFunction") and answers KAVRIN_ERROR.
inline uint32_t HasOrColour(uint32_t debayerformat, std::span<const CONTROL_ID> list, CONTROL_ID id,
                            const char *file) {
  if (id == CAM_COLOR) return debayerformat;
  if (Has(list, id) == KAVRIN_SUCCESS) return KAVRIN_SUCCESS;
  OutputDebugPrintf(4, "KAVRIN|%s|IsChipHasFunction|IsChipHasFunction", file);
  return KAVRIN_ERROR;
}

// The row of `id` into the outputs and 0; KAVRIN_ERROR with the outputs untouched when the
// table has no row for it or an output is missing.
inline uint32_t Find(std::span<const Range> table, CONTROL_ID id, double *min, double *max, double *step) {
  for (const Range &r : table) {
    if (r.id != id) continue;
    if (min == nullptr || max == nullptr || step == nullptr) return KAVRIN_ERROR;
    *min = r.min;
    *max = r.max;
    *step = r.step;
    return KAVRIN_SUCCESS;
  }
  return KAVRIN_ERROR;
}

}  // namespace kavcontrols
