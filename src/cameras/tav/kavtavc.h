// KAVTAVC: the colour camera of the TAV family (type code 4048). It adds its capability
// table to the family base (the DDR queries are the scheme's, under this class's token).
#pragma once

#include <cstdint>

#include "cameras/tav/kavgrivtavbase.h"

class KAVTAVC : public KAVGRIVTAVBASE {
 public:
  KAVTAVC();
  ~KAVTAVC() override;

  // 0 for what the camera offers, the Bayer pattern for CAM_COLOR, KAVRIN_ERROR (logged) for
  // anything else.
  uint32_t IsChipHasFunction(CONTROL_ID id) override;
};
