// KAVGRIVDIZC: a small USB3 colour camera (type code 4031) that the system drives only in
// part. It keeps its region and the window the sensor sends, switches the camera between 8-
// and 16-bit output (request 0xD1) and prepares the asynchronous reader for that window;
// gain and offset are only stored, the exposure is neither stored nor sent, and no frame is
// ever handed to the caller. Exposure and live start, stop, cancel, binning and stream mode
// are the KAVBASE defaults (request 0xD0 and the asynchronous reader).
#pragma once

#include <cstdint>

#include "camera/kavbase.h"

class KAVGRIVDIZC : public KAVBASE {
 public:
  // Sensor size; every region must lie inside it.
  static constexpr uint32_t kMaxWidth = 1952;
  static constexpr uint32_t kMaxHeight = 1237;

  KAVGRIVDIZC();
  ~KAVGRIVDIZC() override = default;

  // ---- Overrides, in the interface's order ----
  // Only stored; nothing is sent. Answer 0.
  uint32_t SetChipOffset(void *handle, double offset) override;
  // Answers 0 and changes nothing: this camera keeps its exposure.
  uint32_t SetChipExposeTime(void *handle, double exposure_us) override;
  uint32_t SetChipGain(void *handle, double gain) override;
  uint32_t GetControlMinMaxStepValue(CONTROL_ID id, double *min, double *max, double *step) override;
  // Stores the region and chooses the sensor window for it; sends nothing. The reader learns
  // of the window at the next bit-mode call.
  uint32_t SetChipResolution(void *handle, uint32_t x, uint32_t y, uint32_t xsize, uint32_t ysize) override;
  uint32_t IsChipHasFunction(CONTROL_ID id) override;
  // 8 -> 8-bit output, 12 -> 16-bit output, anything else 8-bit. Sends the mode, prepares the
  // reader for the window of the last region at the new depth, then answers what
  // ReSetParams2cam answers (an error: this camera has no USB-traffic setter).
  uint32_t SetChipBitsMode(void *handle, uint32_t bits) override;
  // A strip of 200 rows around `y` of a 728 x 512 frame; sends nothing.
  uint32_t SetFocusSetting(void *handle, uint32_t x, uint32_t y) override;
  // No frame ever reaches the caller: a single-frame read ends at once with
  // KAVRIN_FRAMEDETECT_FAILED, a live read answers KAVRIN_ERROR (sizes 0, a last error).
  uint32_t GetLiveFrame(void *handle, uint32_t *width, uint32_t *height, uint32_t *bits, uint32_t *channels,
                        uint8_t *image) override;
  uint32_t GetSingleFrame(void *handle, uint32_t *width, uint32_t *height, uint32_t *bits, uint32_t *channels,
                          uint8_t *image) override;

 private:
  // Chooses the sensor window for a region of xsize x ysize in the current stream mode.
  void ChooseWindow(uint32_t xsize, uint32_t ysize);
};
