// The colour KAVNIVC without the alarm pair, default-constructible for the camera fixtures.
#pragma once

#include "cameras/nivc/kavnivc.h"

namespace kavtest {

class NivcColour : public KAVNIVC {
 public:
  NivcColour() : KAVNIVC(true, false) {}
};

}  // namespace kavtest
