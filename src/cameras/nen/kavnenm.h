// KAVNENM: the mono camera of the large-format family (type code 4063, variant 4 where the
// EEPROM mode byte is 0x4A; 0x6618C603 on the card without the colour flag). Its hardware
// variant adds the speaker/LED alarm and the FPGA watchdog (3) or the chamber pump (5); on
// variant 4 the 16-bit samples arrive in host byte order.
#pragma once

#include "cameras/nen/kavnenbase.h"

class KAVNENM : public KAVNENBASE {
 public:
  KAVNENM(int32_t type_code, int32_t variant);
  ~KAVNENM() override;
  // The row's offer, the alarm pair on variant 3 and the pump on variant 5.
  uint32_t IsChipHasFunction(CONTROL_ID id) override;
  // No white balance: nothing stored or sent. 0.
  uint32_t SetChipWBRed(void *handle, double value) override;
  uint32_t SetChipWBGreen(void *handle, double value) override;
  uint32_t SetChipWBBlue(void *handle, double value) override;
  // The dB of a gain and back by the read mode's curve; read mode 10 has none (logged, the
  // output left as it was). 0.
  uint32_t GainValueToDbGain(void *handle, double gain, double *db) override;
  uint32_t DbGainToGainValue(void *handle, double db, double *gain) override;
  uint32_t GetDDR(void *handle) override;
  // The DDR fill level in live mode (the card's registers 6-9 x 8, or the Odra counter over
  // USB); 0 in single-frame mode; 4294967295 for a handle in no slot.
  double GetDDRBufferValue(void *handle) override;
  // One raw receive from the card after its memory read request: the words received.
  uint32_t PcieRecv(void *handle, uint8_t *buf, int32_t words, uint64_t timeout) override;
  uint32_t PcieGetDDRNum(void *handle) override;
};
