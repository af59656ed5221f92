// KAVMIRT_C (type code 3011): the colour 2592 x 1944 camera of the family, 2.2 um pixels,
// Bayer pattern 4, 8-bit or 12-bit-in-16 transfer. The sensor's register set is
// KAVMIRTBASE's; its white balance is a row there (red and blue 50 = as green, 0 .. 150 =
// half to double; green only stores), and so are its speed byte and bit depth.
#pragma once

#include <cstdint>

#include "cameras/kavdor/kavmirtbase.h"

class KAVMIRT_C : public KAVMIRTBASE {
 public:
  KAVMIRT_C();
  ~KAVMIRT_C() override;

  using KAVMIRTBASE::SetColorGain;
};
