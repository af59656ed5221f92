// KAVZL: a cooled colour camera with a 3328 x 2030 interlaced CCD of 7.8 um pixels. It
// follows the register-block pattern of KAVOLDCCD with neither filter wheel nor trigger
// input, and departs from it where its sensor does:
// - at 1x1 the camera sends the two fields one after the other, which the host interleaves
//   into rows; at 4x4 it bins 2 x 4 and the host sums (not averages) horizontal pairs;
// - the focus strip is read at 2x2 and goes to the camera at once;
// - the cooler stays silent while a frame is read: the controller and the image share the
//   camera's USB link, and a cooler command during the read disturbs the read-out;
// - the initialisation sets the whole image as region and reads the temperature once.
#pragma once

#include <cstdint>

#include "cameras/kavold/kavoldccd.h"

class KAVZL : public KAVOLDCCD {
 public:
  KAVZL();
  ~KAVZL() override;

  uint32_t SetChipResolution(void *handle, uint32_t x, uint32_t y, uint32_t xsize, uint32_t ysize) override;
  uint32_t BeginSingleExposure(void *handle) override;
  // The colour flag CAM_COLOR answers 1.
  uint32_t IsChipHasFunction(CONTROL_ID id) override;
  uint32_t SetChipBinMode(void *handle, uint32_t xbin, uint32_t ybin) override;
  uint32_t GetSingleFrame(void *handle, uint32_t *width, uint32_t *height, uint32_t *bits, uint32_t *channels,
                          uint8_t *image) override;
};
