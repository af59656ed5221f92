// KAVDA: a cooled 4096 x 2720 CCD camera of 9 um pixels that reads the rows down to the
// region's bottom edge and bins by any pair of factors.
#pragma once

#include "cameras/kavold/kavoldnewreg.h"

class KAVDA : public KAVOLDNEWREG {
 public:
  KAVDA();
  ~KAVDA() override;
};
