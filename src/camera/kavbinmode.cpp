/*
 * Looks the request up in the caller's table and lets the camera's capability answer decide
 * whether its binning fields change.
 */
#include "camera/kavbinmode.h"

#include "core/kavlog.h"
#include "camera/kavbase.h"

namespace kavbinmode {

uint32_t Apply(KAVBASE &cam, std::span<const Mode> modes, uint32_t wbin, uint32_t hbin, const char *prefix) {
  for (const Mode &mode : modes) {
    if (wbin != mode.factor || hbin != mode.factor) continue;
    const uint32_t ret = cam.IsChipHasFunction(mode.capability);
    if (ret == 0) {
      cam.camxbin = cam.camybin = mode.factor;
    } else {
      OutputDebugPrintf(4, "%sIsChipHasFunction(%s) ?", prefix, mode.name);
    }
    // The first matching row decides, so a refused mode never falls back to 1 x 1.
    return ret;
  }
  // A 2 x 3 request matches no row; 0 then means 1 x 1 was set.
  const uint32_t ret = cam.IsChipHasFunction(CAM_BIN1X1MODE);
  if (ret == 0) {
    cam.camxbin = cam.camybin = 1;
  } else {
    OutputDebugPrintf(4, "%sthe settings not support,using the defaut binmode %d%d", prefix, wbin, hbin);
  }
  return ret;
}

}  // namespace kavbinmode
