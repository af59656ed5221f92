// The models of the V22-window family: KAVPOV (5336 x 4672, 2.74 um), KAVTUB (2864 x 2912,
// 2.74 um; its samples in camera order over USB 3 and the card) and KAVFUBPRO (6480 x 4872,
// 3.45 um; the camera crops both axes, the automatic hardware region on for the process).
#pragma once

#include "cameras/pov/kavpovbase.h"

class KAVPOV : public KAVPOVBASE {
 public:
  KAVPOV() : KAVPOVBASE(kavpov::kPovModel, kavpov::kPovRow, kavpov::kPovForm) {}
};

class KAVTUB : public KAVPOVBASE {
 public:
  KAVTUB() : KAVPOVBASE(kavpov::kTubModel, kavpov::kTubRow, kavpov::kTubForm) {}
};

class KAVFUBPRO : public KAVPOVBASE {
 public:
  KAVFUBPRO() : KAVPOVBASE(kavpov::kFubProModel, kavpov::kFubProRow, kavpov::kFubProForm) {}
  // As the family, and CAM_InitConfigFromFlash off the card.
  uint32_t IsChipHasFunction(CONTROL_ID id) override {
    if (id == CAM_InitConfigFromFlash) return usbtype != PCIE ? KAVRIN_SUCCESS : KAVRIN_ERROR;
    return KAVPOVBASE::IsChipHasFunction(id);
  }
};
