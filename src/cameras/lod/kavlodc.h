// KAVLODC: the LOD colour camera (type codes 4043 and 4068). It adds only its capability
// answers and its own log token on the DDR queries.
#pragma once

#include <cstdint>

#include "cameras/lod/kavgrivlodbase.h"

class KAVLODC : public KAVGRIVLODBASE {
 public:
  KAVLODC();
};
