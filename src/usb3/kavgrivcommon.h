// KAVGRIVCOMMON: the generic USB3 camera (type code 4046), built for a USB3 camera whose
// identification record matches no known model.
//
// It programs no sensor. The camera is expected to stream frames of the configured chip
// output by itself; the settings are bookkeeping, except the USB traffic, which goes to the
// camera as the low-level traffic command. Single frames use the base's operations (the
// first exposure sends the stream request); live frames use this class's read, which keeps
// the whole GPS header lines (11 rows of the frame) for every model.
//
// The sensor is the largest the family knows (19776 x 13124), so the frame buffers the
// initialisation allocates are large (about 1.5 GB each, for three 16-bit channels): they
// are never cleared as a whole, and a frame touches only its own bytes of them.
#pragma once

#include <cstdint>

#include "usb3/kavgrivbase.h"

class KAVGRIVCOMMON : public KAVGRIVBASE {
 public:
  static constexpr uint32_t kMaxWidth = 19776, kMaxHeight = 13124;
  static constexpr double kPixelUm = 3.8;
  // The window of the focus mode.
  static constexpr uint32_t kFocusWidth = 728, kFocusHeight = 512;

  KAVGRIVCOMMON();
  ~KAVGRIVCOMMON() override;

  // The reduced set-up: speed, the region (0, 0, camx, camy) and the bit depth, each through
  // the camera interface; nothing is sent. The first failing step's answer, logged.
  uint32_t InitChipRegs(void *handle) override;
  // Bookkeeping only; each answers the exposure setter's answer (0).
  uint32_t SetChipOffset(void *handle, double offset) override;
  uint32_t SetChipExposeTime(void *handle, double exposure_us) override;
  // Also sets the three white-balance values to gain / 100 x 4000.
  uint32_t SetChipGain(void *handle, double gain) override;
  uint32_t SetChipWBRed(void *handle, double value) override;
  uint32_t SetChipWBGreen(void *handle, double value) override;
  uint32_t SetChipWBBlue(void *handle, double value) override;
  // The range table; KAVRIN_ERROR, outputs untouched, for any other control.
  uint32_t GetControlMinMaxStepValue(CONTROL_ID id, double *min, double *max, double *step) override;
  // The base's bookkeeping with this class's log lines: the chip output is the region times
  // the binning; the region's start is recorded only (the camera sends the window itself).
  uint32_t SetChipResolution(void *handle, uint32_t x, uint32_t y, uint32_t xsize, uint32_t ysize) override;
  // Start and stop the reader only: the camera streams by itself. Answer 0 (KAVRIN_ERROR
  // when the reader cannot start).
  uint32_t BeginLiveExposure(void *handle) override;
  uint32_t StopLiveExposure(void *handle) override;
  // Stores the value and sends the low-level traffic command; answers what it answered.
  uint32_t SetChipUSBTraffic(void *handle, double traffic) override;
  // 8 or 16 bits for sensor and image alike (other depths are refused, nothing changes), then the
  // current region applied again. The region's answer.
  uint32_t SetChipBitsMode(void *handle, uint32_t bits) override;
  // The focus window: 728 x 512 at 1 x 1, applied by the next region request. Answers 0.
  uint32_t SetFocusSetting(void *handle, uint32_t x, uint32_t y) override;
  // One live frame: byte order, 8-bit narrowing, region, tone, demosaic or plain binning or
  // a copy, with the burst counter and the 11 GPS header lines put back.
  uint32_t GetLiveFrame(void *handle, uint32_t *width, uint32_t *height, uint32_t *bits, uint32_t *channels,
                        uint8_t *image) override;
  // The camera sends its frames in image order: nothing to do.
  void PixelReAlignment(void *handle, uint8_t *raw, int width, int height, int bits, int readmode) override;
};
