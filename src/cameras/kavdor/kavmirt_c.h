// KAVMIRT_C (type code 3011): the colour 2592 x 1944 camera of the family, 2.2 um pixels,
// Bayer pattern 4, 8-bit or 12-bit-in-16 transfer. The sensor's register set is
// KAVMIRTBASE's; its white balance is a row there (red and blue 50 = as green, 0 .. 150 =
// half to double; green only stores), and this class adds the speed byte and the bit depth.
#pragma once

#include <cstdint>

#include "cameras/kavdor/kavmirtbase.h"

class KAVMIRT_C : public KAVMIRTBASE {
 public:
  KAVMIRT_C();
  ~KAVMIRT_C() override;

  // With 16-bit transfer only speeds 0 and 1 (any other speed counts as 1).
  uint32_t SetChipSpeed(void *handle, uint32_t speed) override;
  // 8 or 16 bits (16 in single-frame guide mode: 8-bit data widened); the caller's region is
  // applied again at the new depth.
  uint32_t SetChipBitsMode(void *handle, uint32_t bits) override;

  using KAVMIRTBASE::SetColorGain;
};
