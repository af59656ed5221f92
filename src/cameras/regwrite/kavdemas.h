// KAVDEMAS: a 4960 x 3328 single-frame camera driven by single register writes. Two
// read-outs: the full frame at bin 1x1 and a 4960 x 560 frame at bin 4x4, both chosen by
// register 0 after the exposure start. The camera sends 8-bit samples, 1,024 fewer than the
// frame holds; the host widens them to 16 bits (value x 256) and zeroes the pixels the
// camera does not send.
#pragma once

#include <cstdint>

#include "camera/kavbase.h"

class KAVDEMAS : public KAVBASE {
 public:
  KAVDEMAS();
  ~KAVDEMAS() override;

  // A 2 ms exposure is left in the camera, then the device closes.
  uint32_t DisConnectCamera(void *handle) override;
  uint32_t InitChipRegs(void *handle) override;
  // Whole milliseconds to registers 25 (low) and 24 (high), at most 65,535 ms.
  uint32_t SetChipExposeTime(void *handle, double exposure_us) override;
  // The gain as 32 bits to gain registers 4..7, most significant byte first.
  uint32_t SetChipGain(void *handle, double gain) override;
  uint32_t GetControlMinMaxStepValue(CONTROL_ID id, double *min, double *max, double *step) override;
  // The start command, then the read-out mode to register 0.
  uint32_t BeginSingleExposure(void *handle) override;
  uint32_t BeginLiveExposure(void *handle) override;  // no live mode
  uint32_t StopLiveExposure(void *handle) override;   // no live mode
  uint32_t IsChipHasFunction(CONTROL_ID id) override;
  // (1, 1) the full frame; any other pair the 4x4 read-out.
  uint32_t SetChipBinMode(void *handle, uint32_t xbin, uint32_t ybin) override;
  uint32_t SetFocusSetting(void *handle, uint32_t x, uint32_t y) override;  // refused
  uint32_t GetLiveFrame(void *handle, uint32_t *width, uint32_t *height, uint32_t *bits, uint32_t *channels,
                        uint8_t *image) override;  // no live mode
  // The whole frame of the read-out mode, widened to 16 bits.
  uint32_t GetSingleFrame(void *handle, uint32_t *width, uint32_t *height, uint32_t *bits, uint32_t *channels,
                          uint8_t *image) override;

  // The read-out modes: their registers, then the geometry on the host.
  uint32_t InitBIN11Mode(void *handle);
  uint32_t InitBIN44Mode(void *handle);

 private:
  uint32_t InitMode(void *handle, size_t mode);
};
