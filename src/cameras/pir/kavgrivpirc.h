// KAVGRIVPIRC: the colour camera of the PIR family (type code 4013). It adds its
// capability table to the family base.
#pragma once

#include <cstdint>

#include "cameras/pir/kavgrivpirbase.h"

class KAVGRIVPIRC : public KAVGRIVPIRBASE {
 public:
  KAVGRIVPIRC();
  ~KAVGRIVPIRC() override;

  // 0 for what the camera offers, the Bayer pattern for CAM_COLOR, KAVRIN_ERROR (logged) for
  // anything else.
  uint32_t IsChipHasFunction(CONTROL_ID id) override;
};
