// KAVMIRT_M (type code 3014): the monochrome 2592 x 1944 camera of the family, 2.2 um
// pixels, 8-bit or 12-bit-in-16 transfer. The sensor's register set is KAVMIRTBASE's; this
// class adds the global gain through its register table.
#pragma once

#include <cstdint>
#include <limits>

#include "cameras/kavdor/kavmirtbase.h"

class KAVMIRT_M : public KAVMIRTBASE {
 public:
  KAVMIRT_M();
  ~KAVMIRT_M() override;

  // The family's initialisation; the sensor's gain counts as unknown until it is written.
  uint32_t InitChipRegs(void *handle) override;
  // Gain 0 .. 66 (limited to it) through the register table; a gain the sensor holds
  // already is not written again.
  uint32_t SetChipGain(void *handle, double gain) override;

 private:
  // The gain the sensor holds: none until the first gain is written (or after a failed write).
  double sentgain_ = std::numeric_limits<double>::quiet_NaN();
};
