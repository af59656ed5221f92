// The image areas a camera reports and reads by, set in one place for the cameras that set
// them whole: the effective area with no overscan, the region that is the image, and the
// focus strip. Which values they take (a read-out's size, a strip's rows) stays the family's.
#pragma once

#include <cstdint>

#include "camera/kavbase.h"

namespace kavareas {

// The effective area (x, y, width, height) with no overscan area.
inline void SetEffective(KAVBASE &cam, uint32_t x, uint32_t y, uint32_t width, uint32_t height) {
  cam.onlyStartX = x;
  cam.onlyStartY = y;
  cam.onlySizeX = width;
  cam.onlySizeY = height;
  cam.overScanStartX = cam.overScanStartY = cam.overScanSizeX = cam.overScanSizeY = 0;
}

// The region (x, y, width, height) cut as the whole image: the image is width x height.
inline void SetRegionImage(KAVBASE &cam, uint32_t x, uint32_t y, uint32_t width, uint32_t height) {
  cam.roixstart = x;
  cam.roiystart = y;
  cam.camx = cam.roixsize = width;
  cam.camy = cam.roiysize = height;
}

// A focus strip: `rows` whole rows of a width x height image from row `ystart`, unbinned,
// with no overscan area.
inline void SetFocusStrip(KAVBASE &cam, uint32_t ystart, uint32_t rows, uint32_t width, uint32_t height) {
  cam.roixstart = 0;
  cam.roiystart = ystart;
  cam.roixsize = width;
  cam.roiysize = rows;
  cam.camxbin = cam.camybin = 1;
  cam.camx = width;
  cam.camy = height;
  cam.overScanStartX = cam.overScanStartY = cam.overScanSizeX = cam.overScanSizeY = 0;
}

}  // namespace kavareas
