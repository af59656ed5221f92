// KAVFUPCODRA: the colour model of the ODRA-board large-format family (type codes 4067,
// 4157 and the colour cameras behind the card), Bayer pattern 4, white balance 10 to 30 in
// the gain block's colour words, gain 0 to 140, the vacuum pump; the cooler of the cooled
// USB3 base.
#pragma once

#include <cstdint>

#include "cameras/fupodra/kavfupodrabase.h"

class KAVFUPCODRA : public KAVFUPODRABASE {
 public:
  KAVFUPCODRA(int32_t type_model, int32_t arrayRole);
  ~KAVFUPCODRA() override;

  // LowLevelAE with `on`; its result.
  uint32_t SetVacuumPump(void *handle, uint8_t on) override;
};
