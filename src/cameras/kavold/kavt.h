// KAVT: a 1280 x 1024 guide camera of the KAVOLDBASE family with 8-bit samples. It takes
// no register block: a parameter request (0x13) carries the gain code and the read-out
// geometry with the byte count of one frame, two requests (0x14, 0x16) follow it, and the
// exposure request (0x12) makes the camera expose and send one frame, which GetSingleFrame
// reads in one bulk transfer. The camera reads the whole sensor; the region is cut on the
// host from rows of width + 244 bytes.
//
// The exposure request holds whole milliseconds in 16 bits: exposures are limited to
// 65,535 ms (the announced range says so) instead of wrapping round.
#pragma once

#include <cstdint>

#include "cameras/kavold/kavoldbase.h"

class KAVT : public KAVOLDBASE {
 public:
  KAVT();
  ~KAVT() override;

  // A zero byte on the interrupt endpoint, the full sensor, exposure and gain stored.
  uint32_t InitChipRegs(void *handle) override;
  uint32_t ReSetParams2cam(void *handle) override;
  // Stored only; the exposure goes with the exposure request of each frame.
  uint32_t SetChipExposeTime(void *handle, double exposure_us) override;
  uint32_t SetChipGain(void *handle, double gain) override;  // 0..100, stored only
  // A region of the sensor; refused with a last error when it leaves the sensor.
  uint32_t SetChipResolution(void *handle, uint32_t x, uint32_t y, uint32_t xsize, uint32_t ysize) override;
  // Sends the parameters; KAVRIN_READ_DIRECTLY when the camera took them.
  uint32_t BeginSingleExposure(void *handle) override;
  // 1x1 only: the last accepted region comes back and the parameters are sent again.
  uint32_t SetChipBinMode(void *handle, uint32_t xbin, uint32_t ybin) override;
  uint32_t Send2GuiderPort(void *handle, uint32_t direction, uint16_t duration) override;
  // A 200-row region around row `y`, with the parameters sent again.
  uint32_t SetFocusSetting(void *handle, uint32_t x, uint32_t y) override;
  // The exposure request, then the frame: 0 with the region delivered; the failed
  // request's or read's answer (the API may try again); KAVRIN_FRAMEDETECT_FAILED when no
  // frame can come (no parameters sent, a region outside the frame).
  uint32_t GetSingleFrame(void *handle, uint32_t *width, uint32_t *height, uint32_t *bits, uint32_t *channels,
                          uint8_t *image) override;

  // Gain and geometry to the camera (height rounded down to a multiple of 4); the first two
  // numbers are not used. 0 when all three requests went through, else the failed one's
  // answer.
  uint32_t setParameters(void *handle, uint32_t, uint32_t, uint32_t width, uint32_t height, uint32_t gain);
  uint32_t StopSingleExposure(void *handle);  // nothing to stop: 0

  // Bytes of one frame transfer for the geometry the camera last took; 0 before that.
  uint32_t framebytes = 0;

 private:
  uint32_t SendParameters(void *handle);
  uint16_t ExposureMs() const;
};
