// KAVGRIVPIRC: the colour camera of the PIR family (type code 4013). It adds its
// capability set to the family base.
#pragma once

#include <cstdint>

#include "cameras/pir/kavgrivpirbase.h"

class KAVGRIVPIRC : public KAVGRIVPIRBASE {
 public:
  KAVGRIVPIRC();
  ~KAVGRIVPIRC() override;
};
