// KAVLI: a cooled four-output colour CCD camera of 2816 x 3940 pixels of 6.05 um. Its
// pairs run one column late on the upper row; it flags its frame reads to the cooler
// calls and has no live mode.
#pragma once

#include "cameras/kavold/kavoldquad.h"

class KAVLI : public KAVOLDQUAD {
 public:
  KAVLI();
  ~KAVLI() override;
  uint32_t BeginLiveExposure(void *handle) override;  // no live mode: KAVRIN_ERROR
  uint32_t StopLiveExposure(void *handle) override;
  uint32_t GetSingleFrame(void *handle, uint32_t *width, uint32_t *height, uint32_t *bits, uint32_t *channels,
                          uint8_t *image) override;
  // The focus strip's de-interleave over the buffer's first `length` bytes.
  bool ConvertKAVLIDataFocus(uint8_t *raw, uint16_t extra, uint64_t length) {
    return ConvertDataFocus(raw, extra, length);
  }

 protected:
  void Reading(bool on) override;
};
