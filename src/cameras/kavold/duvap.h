// DUVAP: a cooled 1436 x 1050 CCD camera of 6.45 um pixels. It follows the register-block
// pattern of KAVOLDCCD with neither filter wheel nor trigger input nor focus strip, and
// departs from it in that gain, offset, exposure and speed reach the camera at once (each
// sends the register block; binning and region wait for the exposure start). It has no
// live mode.
#pragma once

#include <cstdint>

#include "cameras/kavold/kavoldccd.h"

class DUVAP : public KAVOLDCCD {
 public:
  DUVAP();
  ~DUVAP() override;

  // Each stores the value as the family does, then sends the register block; the sender's
  // result (the value stays stored when the send fails and goes with the next block).
  uint32_t SetChipOffset(void *handle, double offset) override;
  uint32_t SetChipExposeTime(void *handle, double exposure_us) override;
  uint32_t SetChipGain(void *handle, double gain) override;
  // 0 or 1; anything above is refused and nothing is sent.
  uint32_t SetChipSpeed(void *handle, uint32_t speed) override;

  // flagquit, then the exposure cancel to the camera; the transfer's result.
  uint32_t StopSingleExposure(void *handle);
};
