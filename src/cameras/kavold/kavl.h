// KAVL: a cooled 2112 x 2072 CCD camera of 7.4 um pixels. It follows the register-block
// pattern of KAVOLDCCD with neither trigger input nor wheel query, and departs from it:
// - it keeps the exposure in milliseconds;
// - a bin change reaches the camera at once (the register block is sent);
// - its focus mode reads the whole sensor at 1x1 and cuts a 200-row strip on the host;
// - the speed is taken as given (no range test);
// - the cooler stays silent while a frame is read; it has no live mode and no 8-bit output.
#pragma once

#include <cstdint>

#include "cameras/kavold/kavoldccd.h"

class KAVL : public KAVOLDCCD {
 public:
  KAVL();
  ~KAVL() override;

  // The mode's geometry and the whole image, then the register block; the sender's result.
  uint32_t SetChipBinMode(void *handle, uint32_t xbin, uint32_t ybin) override;
  // usbspeed as given; the register byte limited to 255.
  uint32_t SetChipSpeed(void *handle, uint32_t speed) override;
  // 200 rows of the 1x1 frame around row 4y (y in rows of four), sent at once.
  uint32_t SetFocusSetting(void *handle, uint32_t x, uint32_t y) override;
};
