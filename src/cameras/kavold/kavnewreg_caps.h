// The capability lists and range tables of the new-register-block cameras.
#pragma once

#include <span>

#include "cameras/kavold/kavoldccd.h"
#include "kavrin.h"

// What every one of them has; a model's list adds its own.
#define KAVRIN_NEWREG_COMMON_CAPABILITIES                                                                \
  CONTROL_GAIN, CONTROL_OFFSET, CONTROL_EXPOSURE, CONTROL_SPEED, CONTROL_TRANSFERBIT, CONTROL_CURTEMP,    \
      CONTROL_CURPWM, CONTROL_MANULPWM, CONTROL_CFWPORT, CONTROL_COOLER, CAM_BIN1X1MODE, CAM_BIN2X2MODE, \
      CAM_BIN4X4MODE, CAM_8BITS, CAM_16BITS, CONTROL_CFWSLOTSNUM, CAM_SINGLEFRAMEMODE, CONTROL_ImgProc

// The family's ranges; the trigger mode, last, only for a camera with a trigger input.
static_assert(std::size(kOldCcdRanges) == 9 && kOldCcdRanges[8].id == CAM_TRIGER_MODE);
inline constexpr std::span<const OldCcdRange> kNewRegRanges{kOldCcdRanges, 8};
inline constexpr std::span<const OldCcdRange> kNewRegTriggerRanges{kOldCcdRanges};
