// KAVVI: a cooled 4144 x 4128 CCD camera of 12 um pixels that reads its full height from
// the region's top row, with an external trigger input.
#pragma once

#include "cameras/kavold/kavoldnewreg.h"

class KAVVI : public KAVOLDNEWREG {
 public:
  KAVVI();
  ~KAVVI() override;
  // Two bytes 0xFE, on on the interrupt OUT endpoint; the transfer's result.
  uint32_t SetTrigerFunction(void *handle, bool on) override;
};
