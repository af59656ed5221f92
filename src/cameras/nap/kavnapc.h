// KAVNAPC: the NAP colour camera (type code 4041): its capability answers and DDR queries.
#pragma once

#include "cameras/nap/kavgrivnapbase.h"

class KAVNAPC : public KAVGRIVNAPBASE {
 public:
  KAVNAPC();
  ~KAVNAPC() override;
  // The DDR switch, traced as this camera does ("camddr"); the fill count is the scheme's.
  uint32_t GetDDR(void *handle) override;
};
