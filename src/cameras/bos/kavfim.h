// KAVFIM: the GPS-stamped cooled camera of 1408 x 1052 pixels of 5 um with a global-shutter
// (read mode 0) and a rolling-shutter read mode (1), on the Morsk or the Odra controller
// board (they differ in the DDR fill counter), over USB3 or behind the PCIe card. A leaf of
// KAVBOS: what differs is here.
//
// - Set-up reads the GPS module's presence (request 0xD5 index 5), which decides CAM_GPS,
//   and the controller board (index 4), which decides the DDR counter of the single frames;
//   the anti-exposure-line request (index 33) goes only where the configuration turns
//   `anti_exposure_line` off. The DDR stays on (switching it off is refused).
// - The rolling shutter sends 4 more rows in live mode and needs a USB traffic of at least 2.
// - As a GPS slave the camera starts its exposures itself: no A6 is sent.
// - Gains above 511 have no command and are refused.
#pragma once

#include <cstdint>

#include "cameras/bos/kavbos.h"

class KAVFIM : public KAVBOS {
 public:
  // The leaves' set-up with the rolling shutter's byte in the work mode and the DDR on. 0.
  uint32_t InitChipRegs(void *handle) override;
  // The traffic range's minimum is 2 in the rolling-shutter mode.
  uint32_t GetControlMinMaxStepValue(CONTROL_ID id, double *min, double *max, double *step) override;
  // In the rolling-shutter mode a value below 2 is stored and sent as 2.
  uint32_t SetChipUSBTraffic(void *handle, double traffic) override;
  // CAM_GPS where the camera detected its GPS module (code 1 or above 3); the rest from the
  // row's offer.
  uint32_t IsChipHasFunction(CONTROL_ID id) override;
  // 2, 3 or 4 (where offered), anything else 1 x 1 (LeafBin).
  uint32_t SetChipBinMode(void *handle, uint32_t xbin, uint32_t ybin) override;
  // 1.0: A9 on; any other value: KAVRIN_ERROR with "should not turn off DDR", nothing sent.
  uint32_t SetDDR(void *handle, double on) override;

  KAVFIM();
  ~KAVFIM() override;

 protected:
  uint32_t LiveExtraRows() const override;
  const char *NoSuchTriggerMode() const override;
  uint32_t SingleReadCounter() const override;
};
