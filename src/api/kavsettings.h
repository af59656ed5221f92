// The settings a camera cannot take, refused at the API the same way for every camera family.
//
// A camera announces what it takes: its capabilities (IsChipHasFunction: the binning modes,
// the output bit depths) and the ranges of its value controls (GetControlMinMaxStepValue).
// The setters of the API hold every request against those announcements before the camera
// sees it, so a family's own setter never has to guess what a nonsense value means, and a
// refused request leaves the camera as it was. Each refusal answers false after storing its
// reason as the last error (with the error line of `file` and `func`).
#pragma once

#include <cstdint>

#include "kavrin.h"

class KAVBASE;

// A control value: refused when it is not a finite number, and for the value controls
// (exposure, gain, offset, white balance, brightness, contrast, gamma, speed, USB traffic,
// cooler target) when it lies outside the range the camera announces for the control. A
// camera that announces no range for a control takes any finite value there, and the
// controls whose setters bring every value into range themselves (the manual cooler power)
// pass unchecked. The output bit depth goes through kavrin_bits_acceptable.
bool kavrin_value_acceptable(KAVBASE &cam, CONTROL_ID id, double value, const char *file, const char *func);

// A binning request: both factors equal and an n x n mode whose capability the camera
// announces (CAM_BIN1X1MODE .. CAM_BIN4X4MODE, CAM_BIN6X6MODE, CAM_BIN8X8MODE).
bool kavrin_binning_acceptable(KAVBASE &cam, uint32_t wbin, uint32_t hbin, const char *file, const char *func);

// An output bit depth: 8, 16 or 32 where the camera announces CAM_8BITS, CAM_16BITS or
// CAM_32BITS.
bool kavrin_bits_acceptable(KAVBASE &cam, uint32_t bits, const char *file, const char *func);
