// The settings a camera cannot take (see kavsettings.h).
#include "api/kavsettings.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iterator>

#include "camera/kavbase.h"
#include "core/kavlog.h"

namespace {

// The controls whose value the camera holds against an announced range.
constexpr CONTROL_ID kRangedControls[] = {
    CONTROL_BRIGHTNESS, CONTROL_CONTRAST, CONTROL_WBR,    CONTROL_WBB,   CONTROL_WBG,        CONTROL_GAMMA,
    CONTROL_GAIN,       CONTROL_OFFSET,   CONTROL_EXPOSURE, CONTROL_SPEED, CONTROL_USBTRAFFIC, CONTROL_COOLER,
};

struct Capability {
  uint32_t value;
  CONTROL_ID id;
};
constexpr Capability kBinModes[] = {
    {1, CAM_BIN1X1MODE}, {2, CAM_BIN2X2MODE}, {3, CAM_BIN3X3MODE},
    {4, CAM_BIN4X4MODE}, {6, CAM_BIN6X6MODE}, {8, CAM_BIN8X8MODE},
};
constexpr Capability kDepths[] = {{8, CAM_8BITS}, {16, CAM_16BITS}, {32, CAM_32BITS}};

bool Refuse(const char *file, const char *func, const char *text) {
  LogLastError(file, func, text);
  return false;
}

// Whether the camera announces the capability of `value` among `table`.
template <size_t N>
bool Offered(KAVBASE &cam, const Capability (&table)[N], uint32_t value) {
  for (const Capability &c : table)
    if (c.value == value) return cam.IsChipHasFunction(c.id) == 0;
  return false;
}

}  // namespace

bool kavrin_value_acceptable(KAVBASE &cam, CONTROL_ID id, double value, const char *file, const char *func) {
  char text[160];
  if (!std::isfinite(value)) {
    snprintf(text, sizeof text, "value of control %d is not a finite number", static_cast<int>(id));
    return Refuse(file, func, text);
  }
  if (std::find(std::begin(kRangedControls), std::end(kRangedControls), id) == std::end(kRangedControls)) return true;
  double min = 0, max = 0, step = 0;
  if (cam.GetControlMinMaxStepValue(id, &min, &max, &step) != 0) return true;
  if (!std::isfinite(min) || !std::isfinite(max) || min > max) return true;  // no usable range announced
  if (value >= min && value <= max) return true;
  snprintf(text, sizeof text, "value %f of control %d is outside the camera's range %f to %f", value,
           static_cast<int>(id), min, max);
  return Refuse(file, func, text);
}

bool kavrin_binning_acceptable(KAVBASE &cam, uint32_t wbin, uint32_t hbin, const char *file, const char *func) {
  if (wbin == hbin && Offered(cam, kBinModes, wbin)) return true;
  char text[96];
  snprintf(text, sizeof text, "binning %ux%u is not offered by the camera", wbin, hbin);
  return Refuse(file, func, text);
}

bool kavrin_bits_acceptable(KAVBASE &cam, uint32_t bits, const char *file, const char *func) {
  if (Offered(cam, kDepths, bits)) return true;
  char text[96];
  snprintf(text, sizeof text, "bit depth %u is not offered by the camera", bits);
  return Refuse(file, func, text);
}
