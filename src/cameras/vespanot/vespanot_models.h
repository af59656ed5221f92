// The monochrome models of the cooled series: VESPANOTS_M (type code 3009, with guide port)
// and VESPANOTF_M (3013, with offset control and no guide port). Their tables are those of
// VESPANOTBASE by type code; they differ only in their constructor defaults.
#pragma once

#include "cameras/vespanot/vespanotbase.h"

class VESPANOTS_M : public VESPANOTBASE {
 public:
  VESPANOTS_M();
  ~VESPANOTS_M() override;
};

class VESPANOTF_M : public VESPANOTBASE {
 public:
  VESPANOTF_M();
  ~VESPANOTF_M() override;
};
