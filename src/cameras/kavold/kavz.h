// KAVZ: a camera with the 3328 x 2030 CCD and the two-rows-per-line read-out of KAVZPRO, on
// the plain camera interface (KAVOLDBARE). It answers every capability query negatively, so
// the API offers none of its controls; its cooler calls are fixed answers without traffic.
// It has no live mode.
#pragma once

#include "cameras/kavold/kavoldbare.h"

class KAVZ : public KAVOLDBARE {
 public:
  KAVZ();
  ~KAVZ() override;

  double GetChipCoolTemp(void *handle) override;  // -20
  double GetChipCoolPWM() override;               // 255
  // Bookkeeping only: manual or regulated, the power taken as 255.
  uint32_t SetChipCoolPWM(void *handle, double pwm) override;
  uint32_t AutoTempControl(void *handle, double target) override;
};
