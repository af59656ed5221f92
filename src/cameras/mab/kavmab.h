// The two MAB cameras: the monochrome KAVMABM (type code 4038) and the colour KAVMABC
// (4039). Their sensor, timing and frames are the family base's; the colour answers
// follow the type code the factory gives them.
#pragma once

#include "cameras/mab/kavgrivmabbase.h"

class KAVMABM : public KAVGRIVMABBASE {
 public:
  KAVMABM();
  ~KAVMABM() override;
};

class KAVMABC : public KAVGRIVMABBASE {
 public:
  KAVMABC();
  ~KAVMABC() override;
};
