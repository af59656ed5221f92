// KAVNENC: the colour camera of the large-format family (type code 4062, and 0x6618C603 on
// the card with the colour flag): its offer, its gain top of 140 and the white balance in
// the gain block.
#pragma once

#include "cameras/nen/kavnenbase.h"

class KAVNENC : public KAVNENBASE {
 public:
  KAVNENC();
  ~KAVNENC() override;
  // The dB of a gain and back, by the read mode's curve (read mode 10: no dB of a gain, the
  // output left as it was; a gain of dB by the C curve). 0.
  uint32_t GainValueToDbGain(void *handle, double gain, double *db) override;
  uint32_t DbGainToGainValue(void *handle, double db, double *gain) override;
};
