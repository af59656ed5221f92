// KAVFUB: the cooled camera of the KAVNOV kind with a 6512 x 4870 sensor of 3.45 um pixels
// (type code 4072): KAVNOV's sequences with its own geometry, a gain range to 701, chip output
// rows of the form 4k + 2 (a single frame at least 402), binning to 4 x 4, and no GPS and no
// LED calibration (its frame reads ignore the GPS flag). Its exposure thread only waits.
#pragma once

#include "cameras/nivc/kavnov.h"

class KAVFUB : public KAVNOV {
 public:
  KAVFUB();
  ~KAVFUB() override;
};
