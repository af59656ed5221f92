#include "cameras/gul/kavgrivgul_sensor.h"

#include "core/kavlog.h"

namespace kavgrivgul {

void SetUpCamera(KAVBASE &cam) {
  cam.intreadlength = 64;
  cam.camx = cam.ccdimagew = kWidth;
  cam.camy = cam.ccdimageh = kHeight;
  cam.ccdpixelw = cam.ccdpixelh = kPixelUm;
  cam.camchannels = 1;
  cam.usbspeed = 0;
  cam.streammode = 0;
  cam.resolutionmode = 0;
}

bool SelectDepth(KAVBASE &cam, const char *file, uint32_t bits) {
  if (bits == 16) {
    cam.chipoutputbits = 12;
    cam.cambits = 16;
    cam.outputdataactualbits = 12;
    OutputDebugPrintf(4, "KAVRIN|%s|SetChipBitsMode|16bits mode", file);
    return true;
  }
  cam.chipoutputbits = cam.cambits = 8;
  cam.outputdataactualbits = 8;
  if (bits == 8) OutputDebugPrintf(4, "KAVRIN|%s|SetChipBitsMode|8bits mode", file);
  return false;
}

Geometry ApplyRegion(KAVBASE &cam, const char *file, uint32_t x, uint32_t y, uint32_t xsize, uint32_t ysize) {
  const uint32_t X = cam.camxbin * x, Y = cam.camybin * y;
  const uint32_t XS = cam.camxbin * xsize, YS = cam.camybin * ysize;
  cam.lastx = x;
  cam.lasty = y;
  cam.lastxsize = xsize;
  cam.lastysize = ysize;
  cam.lastcambits = cam.cambits;
  cam.roixsize = XS;
  cam.roiysize = YS;
  cam.camx = XS / cam.camxbin;
  cam.camy = YS / cam.camybin;
  cam.overScanStartX = cam.overScanStartY = cam.overScanSizeX = cam.overScanSizeY = 0;
  cam.totalp = 1;
  cam.readp = 1;
  cam.onlyStartX = x;
  cam.onlyStartY = y;
  cam.onlySizeX = xsize;
  cam.onlySizeY = ysize;
  cam.isresolutionupdate = 1;
  const bool live = cam.streammode == 1;
  cam.resolutionmode = live ? 0 : 1;
  OutputDebugPrintf(4, "KAVRIN|%s|SetChipResolution|real resolution is %dx%d", file, xsize, ysize);
  const Geometry g = GeometryFor(live, X, Y, XS, YS);
  cam.chipoutputx = cam.chipoutputy = 0;
  cam.chipoutputsizex = g.outx;
  cam.chipoutputsizey = g.outy;
  cam.roixstart = g.roix;
  cam.roiystart = g.roiy;
  return g;
}

void ClampRegion(KAVBASE &cam, const char *file, uint32_t x, uint32_t y, uint32_t xsize, uint32_t ysize) {
  // Compared without a sum that could wrap.
  if (cam.roixsize > cam.chipoutputsizex || cam.roixstart > cam.chipoutputsizex - cam.roixsize) {
    OutputDebugPrintf(4, "KAVRIN|%s|SetChipResolution|roixstart %d + roixsize %d > chipoutputsizex %d", file,
                      cam.roixstart, cam.roixsize, cam.chipoutputsizex);
    cam.roixstart = 0;
    cam.roixsize = cam.chipoutputsizex;
  }
  if (cam.roiysize > cam.chipoutputsizey || cam.roiystart > cam.chipoutputsizey - cam.roiysize) {
    OutputDebugPrintf(4, "KAVRIN|%s|SetChipResolution|roiystart %d + roiysize %d > chipoutputsizey %d", file,
                      cam.roiystart, cam.roiysize, cam.chipoutputsizey);
    cam.roiystart = 0;
    cam.roiysize = cam.chipoutputsizey;
  }
  cam.curroixstart = x;
  cam.curroiystart = y;
  cam.curroixsize = xsize;
  cam.curroiysize = ysize;
}

}  // namespace kavgrivgul
