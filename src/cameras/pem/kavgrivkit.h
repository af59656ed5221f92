// KAVGRIVKIT: the 2472 x 2064 camera of 2.74 um pixels, mono or colour, with a second read
// mode ("2X2 FD Binning": 1236 x 1032 image columns of a 1240-column read-out, 5.48 um). Its
// geometry is the camera base's resolution model: the camera cuts the row window itself,
// counted in multiples of 8 rows; the overscan (the four blank columns of the binned mode)
// is removed in live mode. The gain is sent whole with the white balance in the digital
// slots; the colour model is a colour camera in the full-resolution mode only.
#pragma once

#include "cameras/pem/kavgrivpembase.h"

class KAVGRIVKIT : public KAVGRIVPEMBASE<KAVGRIVBASE> {
 public:
  explicit KAVGRIVKIT(bool colour);
  ~KAVGRIVKIT() override;

  // The read mode's geometry and the stream mode's overscan; the whole image the region.
  void InitCameraConstructParam() override;
  // The read mode's pixel size and work-mode byte, the work mode once, the settings again. 0.
  uint32_t InitChipRegs(void *handle) override;
  // The colour controls while the colour model is colour (its read mode 0).
  uint32_t IsChipHasFunction(CONTROL_ID id) override;
  // The region (binned pixels) refused (KAVRIN_ERROR, nothing sent or changed) unless its
  // unbinned window lies on the image; else the resolution model's row window sent with the
  // read mode. 0.
  uint32_t SetChipResolution(void *handle, uint32_t x, uint32_t y, uint32_t xsize, uint32_t ysize) override;
  // The gain of `db` decibels (SetChipGain's answer); a value that is no number refused.
  uint32_t SetChipGain_dB(void *handle, double db) override;

  uint32_t GetNumberOfReadModes(void *handle, uint32_t *count) override;
  uint32_t GetReadModeResolution(void *handle, uint32_t mode, uint32_t *width, uint32_t *height) override;
  uint32_t GetReadModeName(void *handle, uint32_t mode, char *name) override;
  // Modes 0 and 1: the new geometry at once (the pixel size and work-mode byte reach the
  // camera with the next InitChipRegs). Any other refused, nothing changed.
  uint32_t SetReadMode(void *handle, uint32_t mode) override;
  uint32_t GetReadMode(void *handle, uint32_t *mode) override;

  const bool colour_model;
};
