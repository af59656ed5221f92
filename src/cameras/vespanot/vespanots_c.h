// VESPANOTS_C (type code 3010): the colour camera of the cooled series, Bayer pattern 2. Its
// gain is split into the analog step and the fine digital gain that together come closest
// to the asked total, and white balance scales the red and blue gains.
#pragma once

#include <cstdint>

#include "cameras/vespanot/vespanotbase.h"

class VESPANOTS_C : public VESPANOTBASE {
 public:
  VESPANOTS_C();
  ~VESPANOTS_C() override;

  // Speed; gain 30 in live mode, 1 for single frames; the sensor's power-up set written at
  // once; the shared set-up steps; one cooler reading.
  uint32_t InitChipRegs(void *handle) override;
  // Gain 1 .. 100 to a total of 1.42 .. 39.8.
  uint32_t SetChipGain(void *handle, double gain) override;
};
