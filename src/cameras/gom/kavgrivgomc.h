// KAVGRIVGOMC (type code 4019): the uncooled GOM colour camera; only its capabilities
// differ from KAVGRIVGOMBASE.
#pragma once

#include "cameras/gom/kavgrivgombase.h"

class KAVGRIVGOMC : public KAVGRIVGOMBASE {
 public:
  // 0 for what the camera offers, the Bayer pattern for CAM_COLOR, KAVRIN_ERROR otherwise
  // (CONTROL_SPEED among them: the speed setter and set-up step do nothing here).
  uint32_t IsChipHasFunction(CONTROL_ID id) override;
};
