// KAVNAPC: the NAP colour camera (type code 4041): its capability answers and DDR queries.
#pragma once

#include "cameras/nap/kavgrivnapbase.h"

class KAVNAPC : public KAVGRIVNAPBASE {
 public:
  KAVNAPC();
  ~KAVNAPC() override;
  uint32_t IsChipHasFunction(CONTROL_ID id) override;
  uint32_t GetDDR(void *handle) override;
  // Live mode: the DDR fill count; single-frame mode 0 without a transfer.
  double GetDDRBufferValue(void *handle) override;
};
