// KAVROMOLAAD: a large-format camera of the register-write kind with a fine-tone command.
// It takes exposure, gain and bin code by register writes and starts and cancels exposures,
// but the system reads no frame from it: a single-frame read fails at once, and there is no
// live mode.
#pragma once

#include <cstdint>

#include "cameras/regwrite/kavregwritebase.h"

class KAVROMOLAAD : public KAVREGWRITEBASE {
 public:
  KAVROMOLAAD();
  ~KAVROMOLAAD() override;

  uint32_t ReSetParams2cam(void *handle) override;
  // Gain registers 7 and 8 = 0, 9 the high and 10 the low byte of the gain (at most 65,535).
  uint32_t SetChipGain(void *handle, double gain) override;
  uint32_t SetChipResolution(void *handle, uint32_t x, uint32_t y, uint32_t xsize, uint32_t ysize) override;
  // Bin code to register 1, the start command, register 0 = 1.
  uint32_t BeginSingleExposure(void *handle) override;
  // Refused in live stream mode with a last error; else a force stop and command 0xFF.
  uint32_t CancelExposing(void *handle) override;
  uint32_t CancelExposingAndReadout(void *handle) override;
  uint32_t SetChipBitsMode(void *handle, uint32_t bits) override;  // 8 bits only: 0
  // Request 0x14: 0x0F, then b + 64 c + 4096 d as 32 bits, most significant byte first.
  uint32_t SetFineTone(void *handle, uint8_t a, uint8_t b, uint8_t c, uint8_t d) override;
  // No frame read-out: KAVRIN_FRAMEDETECT_FAILED with a last error, at once.
  uint32_t GetSingleFrame(void *handle, uint32_t *width, uint32_t *height, uint32_t *bits, uint32_t *channels,
                          uint8_t *image) override;

 protected:
  // The set-up of bin code 1 (1x1) or 4 (4x4); nothing is sent.
  uint32_t SetUpMode(void *handle, size_t mode) override;

 private:
  uint32_t Cancel(void *handle, const char *function);
};
