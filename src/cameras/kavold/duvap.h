// DUVAP: a cooled 1436 x 1050 CCD camera of 6.45 um pixels. It follows the register-block
// pattern of KAVOLDCCD with neither filter wheel nor trigger input nor focus strip, and
// departs from it in that gain, offset, exposure and speed reach the camera at once (each
// sends the register block; binning and region wait for the exposure start). It has no
// live mode. All of it is its model's row.
#pragma once

#include <cstdint>

#include "cameras/kavold/kavoldccd.h"

class DUVAP : public KAVOLDCCD {
 public:
  DUVAP();
  ~DUVAP() override;

  // flagquit, then the exposure cancel to the camera; the transfer's result.
  uint32_t StopSingleExposure(void *handle);
};
