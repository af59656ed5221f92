// KAVSPRO: a 1440 x 1050 CCD camera of 6.45 um pixels. It follows the register-block
// pattern of KAVOLDCCD with neither filter wheel nor trigger input: every setting waits for
// the exposure start, and the initialisation sends nothing and ends with a pause of one
// second. It keeps the exposure in milliseconds. Its cooler is only given power by hand:
// the host neither measures nor regulates the temperature, it records what was asked.
#pragma once

#include <cstdint>

#include "cameras/kavold/kavoldccd.h"

class KAVSPRO : public KAVOLDCCD {
 public:
  KAVSPRO();
  ~KAVSPRO() override;

  // The temperature last recorded (the camera is not asked); 50 ms pause unless regulated.
  double GetChipCoolTemp(void *handle) override;
  // Records the target and the regulated state, and logs the last values in turn; nothing
  // is computed or sent.
  uint32_t AutoTempControl(void *handle, double target) override;
};
