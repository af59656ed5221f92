// KAVKA: a cooled four-output colour CCD camera of 3328 x 4640 pixels of 5.12 um.
#pragma once

#include "cameras/kavold/kavoldquad.h"

class KAVKA : public KAVOLDQUAD {
 public:
  KAVKA();
  ~KAVKA() override;
  // The focus strip's de-interleave over the buffer's first `length` bytes.
  bool ConvertKAVKADataFocus(uint8_t *raw, uint16_t extra, uint64_t length) {
    return ConvertDataFocus(raw, extra, length);
  }
};
