// The two KEM cameras: the colour KAVKEMC (type code 4045) and the monochrome KAVKEM
// (4044). They differ in their rows (kavkem_scheme.h: what they offer, the DDR queries'
// log token, the DDR read); the monochrome camera also starts its exposure
// without waiting for the first frame's data and reads two frames out of the memory.
#pragma once

#include "cameras/kem/kavgrivkembase.h"

class KAVKEMC : public KAVGRIVKEMBASE {
 public:
  ~KAVKEMC() override;
};

class KAVKEM : public KAVGRIVKEMBASE {
 public:
  KAVKEM();  // the monochrome row
  ~KAVKEM() override;
  // The common start without the first frame's discard; 0.
  uint32_t BeginSingleExposure(void *handle) override;
  // Both frames of the frame lock read out; the exposure's is the one behind the marker.
  uint32_t GetSingleFrame(void *handle, uint32_t *width, uint32_t *height, uint32_t *bits, uint32_t *channels,
                          uint8_t *image) override;
};
