// KAVMOGM: the mono camera of the KAVMOGBASE family (type code 4081; 0x6618C462 on the card
// without the colour flag): GPS, a gain up to 200 and the gain curve of every read mode.
#pragma once

#include "cameras/mog/kavmogbase.h"

class KAVMOGM : public KAVMOGBASE {
 public:
  KAVMOGM();
  ~KAVMOGM() override;
  // No white balance: nothing stored or sent. 0.
  uint32_t SetChipWBRed(void *handle, double value) override;
  uint32_t SetChipWBGreen(void *handle, double value) override;
  uint32_t SetChipWBBlue(void *handle, double value) override;
  uint32_t GetDDR(void *handle) override;
  // The DDR fill counter in live mode; 0 in single-frame mode.
  double GetDDRBufferValue(void *handle) override;
};
