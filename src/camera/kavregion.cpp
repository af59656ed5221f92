/*
 * Updates the region and depth fields of a KAVBASE that its caller owns. RecordRegion stores the
 * request and derives the unbinned crop size, which FitRegionToOutput then checks together with
 * start values set elsewhere. SetDepth is independent of both, but changes the cambits that
 * RecordRegion copies.
 */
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
  // Sizes arrive in binned pixels: xsize 100 at camxbin 2 spans 200 output pixels. Both bin
  // factors must be nonzero, as the divisions below rely on them.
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

namespace {

// One axis of the region ('x' or 'y'): a crop that leaves the chip output falls back to the
// whole output along that axis. Compared without a sum, so no size can wrap it into range.
void FitAxis(const char *file, char axis, uint32_t &start, uint32_t &size, uint32_t output, FitLog log) {
  // The first test keeps output - size from wrapping. With output 4096 and size 200, start 3896
  // still fits; 3897 resets the axis to 0 and 4096.
  if (size <= output && start <= output - size) return;
  if (log == FitLog::kValues)
    OutputDebugPrintf(4, "KAVRIN|%s|SetChipResolution|roi%cstart %d + roi%csize %d > chipoutputsize%c %d", file,
                      axis, start, axis, size, axis, output);
  else
    OutputDebugPrintf(4, "KAVRIN|%s|SetChipResolution|roi%cstart + roi%csize > chipoutputsize%c", file, axis, axis,
                      axis);
  start = 0;
  size = output;
}

}  // namespace

void FitRegionToOutput(KAVBASE &cam, const char *file, uint32_t x, uint32_t y, uint32_t xsize, uint32_t ysize,
                       FitLog log) {
  FitAxis(file, 'x', cam.roixstart, cam.roixsize, cam.chipoutputsizex, log);
  FitAxis(file, 'y', cam.roiystart, cam.roiysize, cam.chipoutputsizey, log);
  // The requested values are kept here even when an axis fell back.
  cam.curroixstart = x;
  cam.curroiystart = y;
  cam.curroixsize = xsize;
  cam.curroiysize = ysize;
}

bool SetDepth(KAVBASE &cam, uint32_t bits, uint32_t deep_chip_bits) {
  // Any depth other than 16 selects 8 bits.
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
