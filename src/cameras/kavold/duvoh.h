// DUVOH: a 640 x 480 live guide camera of the KAVOLDBASE family. It takes no CCD register
// set: a Vemkor register block says what frame to send, and short interrupt commands set
// gain, digital gain and the exposure (a coarse count and a fine line count). Once started
// it streams frames of 692 x 504 16-bit samples behind a 320-byte pad; each GetLiveFrame
// reads the next one in the caller's thread and delivers the 640 x 480 window at column 32,
// row 12. There are no single frames: GetSingleFrame refuses at once.
#pragma once

#include <cstdint>

#include "cameras/kavold/kavoldbase.h"

class DUVOH : public KAVOLDBASE {
 public:
  DUVOH();
  ~DUVOH() override;

  // The exposure is set to 0 before the device closes.
  uint32_t DisConnectCamera(void *handle) override;
  // Speed, exposure, gain, then the full window with its register block.
  uint32_t InitChipRegs(void *handle) override;
  // Coarse and fine counts by interrupt commands; 0 whatever the camera answered.
  uint32_t SetChipExposeTime(void *handle, double exposure_us) override;
  // Analog gain 0..63 (16 steps a unit), then 64..67 as digital gain 0..3 on full analog
  // gain. 0 whatever the camera answered.
  uint32_t SetChipGain(void *handle, double gain) override;
  // Stores the region (the live image is always the whole window) and sends the block.
  uint32_t SetChipResolution(void *handle, uint32_t x, uint32_t y, uint32_t xsize, uint32_t ysize) override;
  // Both start the stream: command 0xFF, then the start command, whose answer they give.
  uint32_t BeginSingleExposure(void *handle) override;
  uint32_t BeginLiveExposure(void *handle) override;
  uint32_t StopLiveExposure(void *handle) override;
  uint32_t SetChipSpeed(void *handle, uint32_t speed) override;
  uint32_t SetChipBinMode(void *handle, uint32_t xbin, uint32_t ybin) override;  // 1x1 only: 0
  // Blocks the caller for the pulse, then ends it with an IN request.
  uint32_t Send2GuiderPort(void *handle, uint32_t direction, uint16_t duration) override;
  // Stores a 200-row region around row `y`; the live image does not use it.
  uint32_t SetFocusSetting(void *handle, uint32_t x, uint32_t y) override;
  // The next frame of the stream: 0 with the window delivered, KAVRIN_ERROR when the read
  // failed (nothing is delivered).
  uint32_t GetLiveFrame(void *handle, uint32_t *width, uint32_t *height, uint32_t *bits, uint32_t *channels,
                        uint8_t *image) override;
  // No single frames: KAVRIN_FRAMEDETECT_FAILED with a last error, at once.
  uint32_t GetSingleFrame(void *handle, uint32_t *width, uint32_t *height, uint32_t *bits, uint32_t *channels,
                          uint8_t *image) override;

  // The frame the camera sends and the window delivered from it.
  uint32_t rawwidth = 0, rawheight = 0;
  uint32_t activewidth = 0, activeheight = 0;
  uint32_t activex = 0, activey = 0;

 private:
  // The register block and the frame geometry of the camera's one read-out.
  void SetFrameGeometry();
};
