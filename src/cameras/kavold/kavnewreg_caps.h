// The capability sets and range tables of the new-register-block cameras.
#pragma once

#include <span>

#include "cameras/kavold/kavoldccd.h"
#include "kavrin.h"

// What every one of them has (a model's set adds its own): kOldCcdWheel (kavoldccd.h).

// The family's ranges; the trigger mode, last, only for a camera with a trigger input.
static_assert(std::size(kOldCcdRanges) == 9 && kOldCcdRanges[8].id == CAM_TRIGER_MODE);
inline constexpr std::span<const OldCcdRange> kNewRegRanges{kOldCcdRanges, 8};
inline constexpr std::span<const OldCcdRange> kNewRegTriggerRanges{kOldCcdRanges};
