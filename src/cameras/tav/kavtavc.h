// KAVTAVC: the colour camera of the TAV family (type code 4048). It adds its capability
// table to the family base (the DDR queries are the scheme's, under this class's token).
#pragma once

#include <cstdint>

#include "cameras/tav/kavgrivtavbase.h"

class KAVTAVC : public KAVGRIVTAVBASE {
 public:
  KAVTAVC();
  ~KAVTAVC() override;
};
