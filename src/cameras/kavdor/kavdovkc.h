// KAVDOVK_C (type code 3015): the 2048 x 1536 colour camera of the family, 3.2 um pixels,
// Bayer pattern 4. Its sensor shares the register set of the KAVMIRT sensor (exposure,
// colour gains, USB traffic: KAVMIRTBASE) with its own window: sizes rounded up to
// multiples of 4, and in single-frame mode always the whole sensor with the region cut on
// the host. Its white balance is a row of KAVMIRTBASE: red and blue factors balance / 100
// (50 .. 200 = half to double), green changes nothing. It transfers 8-bit data only; single
// frames are delivered widened to 16 bits.
#pragma once

#include <cstdint>

#include "cameras/kavdor/kavmirtbase.h"

class KAVDOVK_C : public KAVMIRTBASE {
 public:
  KAVDOVK_C();
  ~KAVDOVK_C() override;

  uint32_t SetChipExposeTime(void *handle, double exposure_us) override;
  // The window in binned pixels, its size rounded up to multiples of 4; refused when the
  // rounded window does not fit the 2048 x 1536 sensor, or is empty.
  uint32_t SetChipResolution(void *handle, uint32_t x, uint32_t y, uint32_t xsize, uint32_t ysize) override;
  // USB traffic without an update flag.
  uint32_t SetChipUSBTraffic(void *handle, double traffic) override;
  // The speed byte in live mode; single frames always use the slowest pixel clock (0).
  uint32_t SetChipSpeed(void *handle, uint32_t speed) override;
  // 8-bit transfer whatever is asked: the request's answer.
  uint32_t SetChipBitsMode(void *handle, uint32_t bits) override;
  // A 200-row band of the whole sensor around row `y`, in either mode. 0.
  uint32_t SetFocusSetting(void *handle, uint32_t x, uint32_t y) override;

  using KAVMIRTBASE::SetColorGain;
};
