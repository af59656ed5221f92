// KAVNS: a cooled 3584 x 2574 CCD camera of 5.4 um pixels that skips the rows above and
// below the region itself, with a mechanical shutter and a filter wheel of its own order.
#pragma once

#include "cameras/kavold/kavoldnewreg.h"

class KAVNS : public KAVOLDNEWREG {
 public:
  KAVNS();
  ~KAVNS() override;
  // 0 closed, 1 open, anything else the camera's automatic mode (byte 2).
  uint32_t ControlShutter(void *handle, uint8_t state) override;
};
