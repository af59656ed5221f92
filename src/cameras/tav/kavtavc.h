// KAVTAVC: the colour camera of the TAV family (type code 4048). It adds its capability
// table and the two DDR queries to the family base.
#pragma once

#include <cstdint>

#include "cameras/tav/kavgrivtavbase.h"

class KAVTAVC : public KAVGRIVTAVBASE {
 public:
  KAVTAVC();
  ~KAVTAVC() override;

  // 0 for what the camera offers, the Bayer pattern for CAM_COLOR, KAVRIN_ERROR (logged) for
  // anything else.
  uint32_t IsChipHasFunction(CONTROL_ID id) override;
  uint32_t GetDDR(void *handle) override;  // camddr
  // The memory's fill count in live mode; 0 without a transfer in single-frame mode.
  double GetDDRBufferValue(void *handle) override;
};
