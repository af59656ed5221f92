// KAVMOGC: the colour camera of the KAVMOGBASE family (type code 4082; 0x6618C462 on the card
// with the colour flag): the white balance scales each colour's digital gain, the gain stops at
// 140, and its 14-bit read modes have no gain curve.
#pragma once

#include "cameras/mog/kavmogbase.h"

class KAVMOGC : public KAVMOGBASE {
 public:
  KAVMOGC();
  ~KAVMOGC() override;
};
