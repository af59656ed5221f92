// The settings a camera cannot take, refused at the API the same way for every camera family.
//
// A camera announces what it takes when it is opened: its capabilities (the binning modes, the
// output bit depths) and the ranges of its value controls, which the open call records in the
// slot's `available` and `controlRange` tables. The setters of the API hold requests against
// those announcements before the camera sees it, so a family's own setter never has to
// guess what a nonsense value means, and a refused request leaves the camera as it was. What a
// camera does not announce (no range for a control) stays its own setter's decision. Each refusal answers false after storing its reason as the last
// error (with the error line of `file` and `func`).
#pragma once

#include <cstdint>

#include "core/kavdevice.h"
#include "kavrin.h"

// A control value: refused when it is not a finite number, and a negative exposure below the
// minimum the camera announced. Other values outside an announced range stay the families'
// setters' decision (several bring a value into range themselves). The output bit depth goes
// through kavrin_bits_acceptable.
bool kavrin_value_acceptable(const CyDev &slot, CONTROL_ID id, double value, const char *file, const char *func);

// A binning request: each factor from 1 to 8 (no camera offers a mode beyond CAM_BIN8X8MODE).
// Within that, the camera's own rule decides (the cameras whose announcements are
// incomplete still take the modes they have).
bool kavrin_binning_acceptable(const CyDev &slot, uint32_t wbin, uint32_t hbin, const char *file, const char *func);

// A region's size: a width or height of 0 is no region. It needs no camera: the region setter
// refuses such a request before it looks at the handle.
bool kavrin_region_acceptable(uint32_t width, uint32_t height, const char *file, const char *func);

// An output bit depth: from 1 to 32 (no frame is handed out in wider samples); within that the
// camera's own rule decides.
bool kavrin_bits_acceptable(const CyDev &slot, uint32_t bits, const char *file, const char *func);
