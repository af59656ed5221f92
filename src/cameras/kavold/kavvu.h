// KAVVU: a cooled 3584 x 2728 CCD camera of 3.69 um pixels with a filter-wheel port and a
// trigger input. It follows the register-block pattern of KAVOLDCCD; its frames carry
// about a thousand padding samples ahead of the image, and with the overscan removed its
// regions start at the effective area.
#pragma once

#include "cameras/kavold/kavoldccd.h"

class KAVVU : public KAVOLDCCD {
 public:
  KAVVU();
  ~KAVVU() override;

  uint32_t SetChipExposeTime(void *handle, double exposure_us) override;  // logs the time first
};
