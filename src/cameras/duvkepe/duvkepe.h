// DUVKEPE (type code 1006): a colour USB2 camera of 1280 x 1024 pixels (3.63 um) built
// directly on KAVBASE.
//
// The sensor's 8-bit registers are written one at a time by request 0xB8, the read-out window
// by a 64-byte block on request 0xB5, and white balance and mode parameters go as commands on
// the interrupt endpoint. The sensor has two output modes, 1280 x 1024 and 640 x 480, and
// counts its exposure in whole frame periods plus the line at which the last frame's exposure
// starts. The camera has no frame read-out in this system: the live start only starts its
// video, and every frame read answers a failure.
#pragma once

#include <cstdint>

#include "camera/kavbase.h"

class DUVKEPE : public KAVBASE {
 public:
  DUVKEPE();
  ~DUVKEPE() override;

  // ---- Overrides, in the order of the camera interface ----
  uint32_t DisConnectCamera(void *handle) override;
  // Speed, exposure, gain, then the full window; the first failing step's answer.
  uint32_t InitChipRegs(void *handle) override;
  // Offset 0 .. 65535 into registers 0x1F (low byte) and 0x20 (high byte).
  uint32_t SetChipOffset(void *handle, double offset) override;
  // Exposure in us as whole frame periods (registers 0x06, 0x07) and the start line within
  // the last frame (0x08, 0x09); below one frame period the sensor is re-triggered (0x05).
  uint32_t SetChipExposeTime(void *handle, double exposure_us) override;
  // Gain 1 .. 100 (limited to it) into the two analog gain bands of 0x1C, 0x1D and 0x1E.
  uint32_t SetChipGain(void *handle, double gain) override;
  // White balance 1 .. 100 (limited to it), each sent with the others in one command.
  uint32_t SetChipWBRed(void *handle, double value) override;
  uint32_t SetChipWBGreen(void *handle, double value) override;
  uint32_t SetChipWBBlue(void *handle, double value) override;
  uint32_t GetControlMinMaxStepValue(CONTROL_ID id, double *min, double *max, double *step) override;
  // The window, each value rounded up to a multiple of 4; the 640 x 480 sensor mode when the
  // window fits it, else the 1280 x 1024 mode. Refused beyond the sensor or empty.
  uint32_t SetChipResolution(void *handle, uint32_t x, uint32_t y, uint32_t xsize, uint32_t ysize) override;
  // No single frames: KAVRIN_ERROR, nothing sent.
  uint32_t BeginSingleExposure(void *handle) override;
  uint32_t CancelExposing(void *handle) override;
  uint32_t CancelExposingAndReadout(void *handle) override;
  // Starts the camera's video (request 0xB3): its answer.
  uint32_t BeginLiveExposure(void *handle) override;
  uint32_t StopLiveExposure(void *handle) override;
  uint32_t IsChipHasFunction(CONTROL_ID id) override;
  uint32_t SetChipSpeed(void *handle, uint32_t speed) override;     // stored only
  uint32_t SetChipBitsMode(void *handle, uint32_t bits) override;   // always 8 bits
  uint32_t SetChipBinMode(void *handle, uint32_t wbin, uint32_t hbin) override;
  // 1 when the first width x height bytes of `buffer` are all zero (or there are none), else 0.
  uint32_t ReservedFunction(uint32_t width, uint32_t height, uint32_t, uint32_t, uint8_t *buffer) override;
  // No read-out exists for this camera: "function not implemented", KAVRIN_ERROR.
  uint32_t GetLiveFrame(void *handle, uint32_t *width, uint32_t *height, uint32_t *bits, uint32_t *channels,
                        uint8_t *image) override;
  // No single frames: the sizes 0 and CannotDeliverFrame, which ends the API's read at once.
  uint32_t GetSingleFrame(void *handle, uint32_t *width, uint32_t *height, uint32_t *bits, uint32_t *channels,
                          uint8_t *image) override;

  // One sensor register: request 0xB8 with a 19-byte block [0, register, value, 0 ...].
  uint32_t w_i2c_imx035(void *handle, uint8_t reg, uint8_t value);

 private:
  uint32_t SendWhiteBalance(void *handle, uint8_t red, uint8_t green, uint8_t blue);
};
