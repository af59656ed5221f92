// KAVGRIVGOMC (type code 4019): the uncooled GOM colour camera; only its capabilities
// differ from KAVGRIVGOMBASE.
#pragma once

#include "cameras/gom/kavgrivgombase.h"

class KAVGRIVGOMC : public KAVGRIVGOMBASE {
 public:
  KAVGRIVGOMC();
};
