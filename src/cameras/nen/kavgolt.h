// KAVGOLT: a cooled camera with the large-format family's 9600 x 6422 sensor over USB 3 in one
// read mode (type code 4132). Its geometry, exposure start, low-dark-current thread and frame
// read are the family's core (KAVNENCORE); it has none of the family base's set-up, triggers,
// burst mode or auxiliary commands, which answer "function not implemented" (KAVRIN_ERROR)
// with nothing sent, as do gain (its Form has no gain block) and the focus frame. GPS is only
// recorded; the white balance does nothing.
#pragma once

#include "cameras/nen/kavnenbase.h"

class KAVGOLT : public KAVNENCORE {
 public:
  KAVGOLT();
  // The stream mode's depth (16 bits single frame, 8 live) and no frame dropped after a
  // change; nothing sent. 0.
  uint32_t InitChipRegs(void *handle) override;
  // GPS is recorded only (the family's GPS registers are not this camera's). 0.
  uint32_t SetGPSOn(void *handle, uint8_t on) override { return KAVBASE::SetGPSOn(handle, on); }

 protected:
  // Live frames with GPS on: the first 11 rows of the realigned frame kept as sent and put
  // back over the image's start (the rows of gpsheaderlines, never beyond the image).
  size_t KeepLiveGps() override;
  void PutLiveGps(uint8_t *image, size_t kept) override;
};
