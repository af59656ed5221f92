// KAVRA: a cooled 3108 x 3086 CCD camera of 12 um pixels that reads its full height from
// the region's top row.
#pragma once

#include "cameras/kavold/kavoldnewreg.h"

class KAVRA : public KAVOLDNEWREG {
 public:
  KAVRA();
  ~KAVRA() override;
};
