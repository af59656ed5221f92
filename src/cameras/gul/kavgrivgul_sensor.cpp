/*
 * Turns depth and region requests into the camera object's output fields. ApplyRegion has to run
 * before ClampRegion, which fits the region to the output frame stored there.
 */
#include "cameras/gul/kavgrivgul_sensor.h"

#include "camera/kavregion.h"
#include "camera/kavstartup.h"
#include "core/kavlog.h"

namespace kavgrivgul {

void SetUpCamera(KAVBASE &cam) { kavstartup::SetSensorDefaults(cam, kWidth, kHeight, kPixelUm, 0); }

bool SelectDepth(KAVBASE &cam, const char *file, uint32_t bits) {
  const bool deep = kavregion::SetDepth(cam, bits, 12);
  if (deep)
    OutputDebugPrintf(4, "KAVRIN|%s|SetChipBitsMode|16bits mode", file);
  else if (bits == 8)
    OutputDebugPrintf(4, "KAVRIN|%s|SetChipBitsMode|8bits mode", file);
  return deep;
}

Geometry ApplyRegion(KAVBASE &cam, const char *file, uint32_t x, uint32_t y, uint32_t xsize, uint32_t ysize) {
  // These 32-bit products can wrap, so the caller checks RegionFits first.
  const uint32_t X = cam.camxbin * x, Y = cam.camybin * y;
  const uint32_t XS = cam.camxbin * xsize, YS = cam.camybin * ysize;
  kavregion::RecordRegion(cam, x, y, xsize, ysize, XS, YS);
  const bool live = cam.streammode == 1;
  cam.resolutionmode = live ? 0 : 1;
  OutputDebugPrintf(4, "KAVRIN|%s|SetChipResolution|real resolution is %dx%d", file, xsize, ysize);
  // With 2x2 binning, x=100, y=50, 400x300 becomes 200, 100, 800x600: live sends 808x632 with the
  // region at (0, 16), single frame 1928x1112 with it at (200, 116).
  const Geometry g = GeometryFor(live, X, Y, XS, YS);
  cam.chipoutputx = cam.chipoutputy = 0;
  cam.chipoutputsizex = g.outx;
  cam.chipoutputsizey = g.outy;
  cam.roixstart = g.roix;
  cam.roiystart = g.roiy;
  return g;
}

void ClampRegion(KAVBASE &cam, const char *file, uint32_t x, uint32_t y, uint32_t xsize, uint32_t ysize) {
  kavregion::FitRegionToOutput(cam, file, x, y, xsize, ysize);
}

}  // namespace kavgrivgul
