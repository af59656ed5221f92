// KAVGOSC (type code 4051): the GOS colour camera. Its sensor, timing and frames are the
// family base's; it adds its capability answers.
#pragma once

#include "cameras/gos/kavgrivgosbase.h"

class KAVGOSC : public KAVGRIVGOSBASE {
 public:
  KAVGOSC();
  ~KAVGOSC() override;
};
