// KAVROMOLAAD: a large-format camera of the register-write kind with a fine-tone command.
// It takes exposure, gain and bin code by register writes and starts and cancels exposures,
// but the system reads no frame from it: a single-frame read fails at once, and there is no
// live mode.
#pragma once

#include <cstdint>

#include "camera/kavbase.h"

class KAVROMOLAAD : public KAVBASE {
 public:
  KAVROMOLAAD();
  ~KAVROMOLAAD() override;

  uint32_t InitChipRegs(void *handle) override;
  uint32_t ReSetParams2cam(void *handle) override;
  // Whole milliseconds to registers 21 (low) and 20 (high), at most 65,535 ms.
  uint32_t SetChipExposeTime(void *handle, double exposure_us) override;
  // Gain registers 7 and 8 = 0, 9 the high and 10 the low byte of the gain (at most 65,535).
  uint32_t SetChipGain(void *handle, double gain) override;
  uint32_t GetControlMinMaxStepValue(CONTROL_ID id, double *min, double *max, double *step) override;
  uint32_t SetChipResolution(void *handle, uint32_t x, uint32_t y, uint32_t xsize, uint32_t ysize) override;
  // Bin code to register 1, the start command, register 0 = 1.
  uint32_t BeginSingleExposure(void *handle) override;
  // Refused in live stream mode with a last error; else a force stop and command 0xFF.
  uint32_t CancelExposing(void *handle) override;
  uint32_t CancelExposingAndReadout(void *handle) override;
  uint32_t BeginLiveExposure(void *handle) override;  // no live mode
  uint32_t StopLiveExposure(void *handle) override;   // no live mode
  uint32_t IsChipHasFunction(CONTROL_ID id) override;
  uint32_t SetChipBitsMode(void *handle, uint32_t bits) override;  // 8 bits only: 0
  // (1, 1) bin code 1; any other pair the 4x4 set-up, bin code 4.
  uint32_t SetChipBinMode(void *handle, uint32_t xbin, uint32_t ybin) override;
  uint32_t SetFocusSetting(void *handle, uint32_t x, uint32_t y) override;  // refused
  // Request 0x14: 0x0F, then b + 64 c + 4096 d as 32 bits, most significant byte first.
  uint32_t SetFineTone(void *handle, uint8_t a, uint8_t b, uint8_t c, uint8_t d) override;
  uint32_t GetLiveFrame(void *handle, uint32_t *width, uint32_t *height, uint32_t *bits, uint32_t *channels,
                        uint8_t *image) override;  // no live mode
  // No frame read-out: KAVRIN_FRAMEDETECT_FAILED with a last error, at once.
  uint32_t GetSingleFrame(void *handle, uint32_t *width, uint32_t *height, uint32_t *bits, uint32_t *channels,
                          uint8_t *image) override;

  // The set-ups of the two bin codes; nothing is sent.
  uint32_t InitBIN11Mode(void *handle);
  uint32_t InitBIN44Mode(void *handle);

 private:
  uint32_t Cancel(void *handle, const char *function);
  uint32_t InitMode(size_t mode);
};
