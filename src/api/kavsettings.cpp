// The settings a camera cannot take (see kavsettings.h).
#include "api/kavsettings.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iterator>

#include "core/kavlog.h"

namespace {

// The largest binning factor any camera offers (CAM_BIN8X8MODE).
constexpr uint32_t kMaxBin = 8;
// The widest sample a frame is handed out in (RAW32); a family may name its modes by the
// sensor's depth below that (12 for its 16-bit mode), so the camera decides within.
constexpr uint32_t kMaxBits = 32;

bool Refuse(const char *file, const char *func, const char *text) {
  LogLastError(file, func, text);
  return false;
}

bool Announced(const CyDev &slot, CONTROL_ID id) {
  return static_cast<uint32_t>(id) < KAVRIN_SLOT_CONTROLS && slot.available[id] != 0;
}

}  // namespace

bool kavrin_value_acceptable(const CyDev &slot, CONTROL_ID id, double value, const char *file, const char *func) {
  char text[160];
  if (!std::isfinite(value)) {
    snprintf(text, sizeof text, "value of control %d is not a finite number", static_cast<int>(id));
    return Refuse(file, func, text);
  }
  // An exposure below what the camera announced can be no exposure at all when it is
  // negative; the families' own setters keep their rules for the rest of the ranges (several
  // bring a value into range themselves).
  if (id != CONTROL_EXPOSURE || value >= 0 || !Announced(slot, id)) return true;
  const ControlRange &r = slot.controlRange[id];
  if (!std::isfinite(r.min) || value >= r.min) return true;
  snprintf(text, sizeof text, "value %f of control %d is outside the camera's range %f to %f", value,
           static_cast<int>(id), r.min, r.max);
  return Refuse(file, func, text);
}

bool kavrin_binning_acceptable(const CyDev &, uint32_t wbin, uint32_t hbin, const char *file, const char *func) {
  if (wbin >= 1 && wbin <= kMaxBin && hbin >= 1 && hbin <= kMaxBin) return true;
  char text[96];
  snprintf(text, sizeof text, "binning %ux%u is not offered by the camera", wbin, hbin);
  return Refuse(file, func, text);
}

bool kavrin_region_acceptable(uint32_t width, uint32_t height, const char *file, const char *func) {
  if (width != 0 && height != 0) return true;
  char text[96];
  snprintf(text, sizeof text, "region of %ux%u pixels is empty", width, height);
  return Refuse(file, func, text);
}

bool kavrin_bits_acceptable(const CyDev &, uint32_t bits, const char *file, const char *func) {
  if (bits >= 1 && bits <= kMaxBits) return true;
  char text[96];
  snprintf(text, sizeof text, "bit depth %u is not offered by the camera", bits);
  return Refuse(file, func, text);
}
