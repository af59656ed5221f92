// The two models of the line-camera family (kavlifubase.h): KAVLIFU, 2116 x 100 samples whose
// rows come in pairs with the four taps interleaved over both rows (type code 4064), and
// KAVBULIL, 1028 x 50 samples whose rows come one by one in groups of four taps (type code
// 4123), with its own gain words, the traffic sent and an exposure block built by hand.
#pragma once

#include <cstdint>

#include "cameras/lifu/kavlifubase.h"

class KAVLIFU : public KAVLIFUBASE {
 public:
  KAVLIFU();
  ~KAVLIFU() override;
  // Row pairs put in image order (kavlifu::PairTaps); the trailer record kept and logged.
  void PixelReAlignment(void *handle, uint8_t *raw, int width, int height, int bits, int readmode) override;
};

class KAVBULIL : public KAVLIFUBASE {
 public:
  KAVBULIL();
  ~KAVBULIL() override;
  // The exposure stored and flagged, sent as the camera's own block (kavlifu::ExposureBlock)
  // by request 0xD1. 0; a value that is not a 32-bit count of us is refused, nothing sent.
  uint32_t SetChipExposeTime(void *handle, double us) override;
  // Read mode 0: each row's block put in image order (kavlifu::RowTaps), whatever the depth;
  // any other read mode leaves the frame as sent.
  void PixelReAlignment(void *handle, uint8_t *raw, int width, int height, int bits, int readmode) override;
};
