// A binning request against the bin modes a camera class offers. Every camera family keeps
// the same rules and only its table of modes differs.
#pragma once

#include <cstdint>
#include <span>

#include "kavrin.h"

class KAVBASE;

namespace kavbinmode {

struct Mode {
  uint32_t factor;        // the same in x and y
  CONTROL_ID capability;  // the camera must report it for this mode
  const char *name;       // the capability's name in the refusal line
};

// Applies the binning `wbin` x `hbin` to `cam`. A request for one of `modes` (both factors
// equal to its factor) needs that mode's capability; any other request falls back to 1 x 1,
// which needs CAM_BIN1X1MODE. A refusal leaves the binning as it was and logs
// "<prefix>IsChipHasFunction(<name>) ?", or for the fallback "<prefix>the settings not
// support,using the defaut binmode <w><h>". Answers the capability query: 0 when applied.
uint32_t Apply(KAVBASE &cam, std::span<const Mode> modes, uint32_t wbin, uint32_t hbin, const char *prefix);

}  // namespace kavbinmode
