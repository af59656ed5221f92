#include "camera/kavregion.h"

#include "core/kavlog.h"

namespace kavregion {

void RecordRegion(KAVBASE &cam, uint32_t x, uint32_t y, uint32_t xsize, uint32_t ysize, uint32_t width,
                  uint32_t height) {
  cam.lastx = x;
  cam.lasty = y;
  cam.lastxsize = xsize;
  cam.lastysize = ysize;
  cam.lastcambits = cam.cambits;
  cam.roixsize = xsize * cam.camxbin;
  cam.roiysize = ysize * cam.camybin;
  cam.camx = width / cam.camxbin;
  cam.camy = height / cam.camybin;
  cam.overScanStartX = cam.overScanStartY = cam.overScanSizeX = cam.overScanSizeY = 0;
  cam.totalp = 1;
  cam.readp = 1;
  cam.onlyStartX = x;
  cam.onlyStartY = y;
  cam.onlySizeX = xsize;
  cam.onlySizeY = ysize;
  cam.isresolutionupdate = 1;
}

void FitRegionToOutput(KAVBASE &cam, const char *file, uint32_t x, uint32_t y, uint32_t xsize, uint32_t ysize,
                       FitLog log) {
  if (cam.roixsize > cam.chipoutputsizex || cam.roixstart > cam.chipoutputsizex - cam.roixsize) {
    if (log == FitLog::kValues)
      OutputDebugPrintf(4, "KAVRIN|%s|SetChipResolution|roixstart %d + roixsize %d > chipoutputsizex %d", file,
                        cam.roixstart, cam.roixsize, cam.chipoutputsizex);
    else
      OutputDebugPrintf(4, "KAVRIN|%s|SetChipResolution|roixstart + roixsize > chipoutputsizex", file);
    cam.roixstart = 0;
    cam.roixsize = cam.chipoutputsizex;
  }
  if (cam.roiysize > cam.chipoutputsizey || cam.roiystart > cam.chipoutputsizey - cam.roiysize) {
    if (log == FitLog::kValues)
      OutputDebugPrintf(4, "KAVRIN|%s|SetChipResolution|roiystart %d + roiysize %d > chipoutputsizey %d", file,
                        cam.roiystart, cam.roiysize, cam.chipoutputsizey);
    else
      OutputDebugPrintf(4, "KAVRIN|%s|SetChipResolution|roiystart + roiysize > chipoutputsizey", file);
    cam.roiystart = 0;
    cam.roiysize = cam.chipoutputsizey;
  }
  cam.curroixstart = x;
  cam.curroiystart = y;
  cam.curroixsize = xsize;
  cam.curroiysize = ysize;
}

bool SetDepth(KAVBASE &cam, uint32_t bits, uint32_t deep_chip_bits) {
  if (bits == 16) {
    cam.chipoutputbits = deep_chip_bits;
    cam.cambits = 16;
    cam.outputdataactualbits = deep_chip_bits;
    return true;
  }
  cam.chipoutputbits = cam.cambits = 8;
  cam.outputdataactualbits = 8;
  return false;
}

}  // namespace kavregion
