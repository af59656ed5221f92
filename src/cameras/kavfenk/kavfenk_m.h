// KAVFENK_M (type codes 3002 and 4096): the monochrome camera of the KAVFENK sensor; the
// family base's global gain.
#pragma once

#include "usb2/kavfenkbase.h"

class KAVFENK_M : public KAVFENKBASE {
 public:
  KAVFENK_M();
  ~KAVFENK_M() override;
};
