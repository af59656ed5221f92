// KAVDEMAS: a 4960 x 3328 single-frame camera driven by single register writes. Two
// read-outs: the full frame at bin 1x1 and a 4960 x 560 frame at bin 4x4, both chosen by
// register 0 after the exposure start. The camera sends 8-bit samples, 1,024 fewer than the
// frame holds; the host widens them to 16 bits (value x 256) and zeroes the pixels the
// camera does not send.
#pragma once

#include <cstdint>

#include "cameras/regwrite/kavregwritebase.h"

class KAVDEMAS : public KAVREGWRITEBASE {
 public:
  KAVDEMAS();
  ~KAVDEMAS() override;

  // A 2 ms exposure is left in the camera, then the device closes.
  uint32_t DisConnectCamera(void *handle) override;
  // The gain as 32 bits to gain registers 4..7, most significant byte first.
  uint32_t SetChipGain(void *handle, double gain) override;
  // The start command, then the read-out mode to register 0.
  uint32_t BeginSingleExposure(void *handle) override;
  // The whole frame of the read-out mode, widened to 16 bits.
  uint32_t GetSingleFrame(void *handle, uint32_t *width, uint32_t *height, uint32_t *bits, uint32_t *channels,
                          uint8_t *image) override;

 protected:
  // The read-out mode's registers, then its geometry on the host.
  uint32_t SetUpMode(void *handle, size_t mode) override;
};
