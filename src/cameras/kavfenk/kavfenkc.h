// KAVFENK_C (type codes 3003 and 4095): the colour camera of the KAVFENK sensor, Bayer
// pattern 2. Its gain goes to the four colour-gain registers, each on top of its white
// balance, instead of the global gain.
#pragma once

#include <cstdint>

#include "usb2/kavfenkbase.h"

class KAVFENK_C : public KAVFENKBASE {
 public:
  KAVFENK_C();
  ~KAVFENK_C() override;

  // The analog steps of the base; the digital part (32 = x1, at most 128) plus the white
  // balance of each colour gives the colour gains.
  uint32_t SetChipGain(void *handle, double gain) override;
};
