// KAVNT: a cooled 3584 x 2574 CCD camera of 5.4 um pixels that reads the rows down to the
// region's bottom edge, with a filter wheel of its own order.
#pragma once

#include "cameras/kavold/kavoldnewreg.h"

class KAVNT : public KAVOLDNEWREG {
 public:
  KAVNT();
  ~KAVNT() override;
};
