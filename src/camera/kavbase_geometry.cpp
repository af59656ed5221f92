// KAVBASE: the hard and soft window model of sensors that send blank columns and
// lines around the image and can read out a narrowed window, and the queries that
// report the sensor's geometry.
//
// Two layers:
// - the hard window (unbinned sensor columns and lines): what the sensor is told to
//   read out, blank margins included and raised to the sensor's alignment steps. Its
//   output size is the raw frame size `chipoutputsizex` x `chipoutputsizey`.
// - the soft region (binned pixels, as the caller asked): the region cut out of the
//   raw frame (`roi*`), the effective image area (`only*`) and the region reported
//   back (`curroi*`).
// A camera class calls setHardResolution and setHardBlankLineSkip when it sets up a
// read mode, and setHardBlankLineSkip then setSoftResolution at each region request.
// The model never talks to the camera.
//
// Requests arrive as signed 32-bit values straight from the caller and are scaled by
// the binning factors, so the model computes in 64 bits: products are held within
// +-2^40, no sum of its few terms can overflow, and a value beyond 32 bits is seen as
// too large instead of wrapping to a small one. The region cut from the raw frame is
// always inside it: a region that does not fit is widened to the whole frame on that
// axis, with a log line.
#include <algorithm>
#include <cstdint>

#include "camera/kavbase.h"
#include "core/kavlog.h"

namespace {

constexpr int64_t kWide = int64_t{1} << 40;

// bin * v within +-2^40 (the exact product of a 32-bit factor and a 32-bit value
// always fits in 64 bits; anything that large lies outside every frame anyway).
int64_t Scale(uint32_t bin, int32_t v) { return std::clamp(static_cast<int64_t>(bin) * v, -kWide, kWide); }

// A value kept in a signed 32-bit member or printed with %d saturates instead of wrapping.
int32_t Narrow(int64_t v) { return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); }

uint32_t NarrowU(int64_t v) { return static_cast<uint32_t>(Narrow(v)); }

// Raises v by one step at a time until it is a multiple of `limit`, calling `step`
// with the value before each step. A limit below 1 asks for no alignment (and would
// divide by zero).
template <class Step>
int64_t Align(int64_t v, int32_t limit, Step step) {
  if (limit < 1) return v;
  while (v % limit != 0) {
    step(v);
    ++v;
  }
  return v;
}

// Whether [start, start + size) lies inside [0, limit). Written so that it cannot wrap.
bool Fits(int64_t start, int64_t size, uint32_t limit) {
  return start >= 0 && size >= 0 && size <= int64_t{limit} && start <= int64_t{limit} - size;
}

struct Span {
  int64_t start, output;
};

// One axis of a narrowed hard window, or the whole sensor on that axis (start 0, output
// `max`) when the window would not lie on it: no line of the image inside (a request past
// the image's end, or of no lines), a start before the sensor's first line or an end past
// its last. Such a window would make a raw frame of a negative size (wrapped to some 4
// billion lines) or one the sensor cannot read out; the whole axis is what a region that
// does not fit the raw frame gets as well. A `max` of 0 describes no sensor yet: then only
// the first two tests apply.
Span OnSensor(Span window, int64_t margins, int64_t max) {
  bool fits = window.output > margins && window.start >= 0;
  if (max > 0) fits = fits && window.output <= max && window.start <= max - window.output;
  return fits ? window : Span{0, max};
}

// One axis of a hard window that keeps the blank margins around the request: it
// starts `before` lines above the request (not above the sensor's first line), and
// holds the requested lines that lie on the image area plus both margins.
// `pos` and `size` are the request in binned units; the part past the image's end is
// measured on the request's own (unscaled) values.
Span KeepMargins(uint32_t bin, int32_t pos, int32_t size, int64_t before, int64_t after, int64_t image) {
  const int64_t first = Scale(bin, pos);
  int64_t length = Scale(bin, size);
  if (before > first) length -= before - first;
  const int64_t end = int64_t{pos} + size;
  if (before + image < end) length -= end - (before + image);
  return {std::max<int64_t>(0, first - before), before + after + length};
}

}  // namespace

// ---------------------------------------------------------------------------
// Hard layer
// ---------------------------------------------------------------------------

int32_t KAVBASE::setHardResolution(int32_t x_max, int32_t x_start, int32_t x_size, int32_t y_max, int32_t y_start,
                                   int32_t y_size) {
  OutputDebugPrintf(4, "KAVRIN|KAVBASE|setHardResolution|  -x [%d %d %d ] y[%d %d %d]", x_max, x_start, x_size, y_max,
                    y_start, y_size);
  v22_mode = 1;
  v22_hard_x_max = x_max;
  v22_hard_x_start = x_start;
  v22_hard_x_size = x_size;
  v22_hard_y_max = y_max;
  v22_hard_y_start = y_start;
  v22_hard_y_size = y_size;

  // The margins as they stand: setHardBlankLineSkip follows with the mode's own.
  v22_hard_y_output_size = Narrow(int64_t{y_size} + v22_blank_top + v22_blank_bottom);
  v22_hard_x_output_size = x_max;
  chipoutputsizex = static_cast<uint32_t>(v22_hard_x_output_size);
  chipoutputsizey = static_cast<uint32_t>(v22_hard_y_output_size);

  OutputDebugPrintf(4, "overScan init 2-->> %d   %d", overScanRemove, ccdimagew);
  if (overScanRemove) {
    ccdimagew = static_cast<uint32_t>(x_size);
    ccdimageh = static_cast<uint32_t>(y_size);
    OutputDebugPrintf(4, "overScan init 2a-->> %d   %d", overScanRemove, ccdimagew);
  } else {
    ccdimagew = static_cast<uint32_t>(x_max);
    ccdimageh = static_cast<uint32_t>(y_max);
    if (v22_make_first_line_effective) {
      ccdimageh = NarrowU(int64_t{y_max} - v22_first_line_top);
      OutputDebugPrintf(4, "first_line_effective -->> [%d]  top [%d]", v22_make_first_line_effective,
                        v22_first_line_top);
    }
    OutputDebugPrintf(4, "overScan init 2b-->> %d   %d", overScanRemove, ccdimagew);
  }
  OutputDebugPrintf(4, "KAVRIN|KAVBASE|setHardResolution|  22-x [%d %d %d ] y[%d %d %d]  ccdimagew[%d] ccdimageh[%d]",
                    v22_hard_x_max, v22_hard_x_start, v22_hard_x_size, v22_hard_y_max, v22_hard_y_start,
                    v22_hard_y_size, ccdimagew, ccdimageh);
  return 1;
}

// The raw frame size stays as it is until the next hard window is computed.
int32_t KAVBASE::setHardBlankLineSkip(int32_t left, int32_t right, int32_t top, int32_t bottom, bool) {
  OutputDebugPrintf(4, "KAVRIN|KAVBASE|setHardBlankLineSkip|  -xx [%d %d ] yy[%d %d ]", left, right, top, bottom);
  v22_blank_left = left;
  v22_blank_right = right;
  v22_blank_top = top;
  v22_blank_bottom = bottom;
  v22_hard_y_output_size = Narrow(int64_t{v22_hard_y_size} + top + bottom);
  v22_hard_x_output_size = v22_hard_x_max;
  OutputDebugPrintf(4, "KAVRIN|KAVBASE|setHardBlankLineSkip|  22-xx [%d %d ] yy[%d %d ]  hard_output_size[%d  %d]",
                    left, right, top, bottom, v22_hard_x_output_size, v22_hard_y_output_size);
  return 1;
}

// The hard window for a request. Without the automatic region the sensor reads out
// everything. With it the window is narrowed in y (and in x when v22_auto_hard_roi_x
// is set): to the request plus the margins when the overscan is removed, or to the
// request's part of the image area with the margins kept around it; an axis whose
// narrowed window would not lie on the sensor reads out whole. Only a window of the
// automatic region is raised to the sensor's alignment steps.
int32_t KAVBASE::setHardOutPutSizeParam(int32_t x, int32_t xsize, int32_t y, int32_t ysize, bool autoroi, bool remove) {
  OutputDebugPrintf(
      4, "KAVRIN|KAVBASE|setHardOutPutSizeParam|  -xy x[%d %d ] y[%d %d] auto_hard_roi[%d] remove_overscan[%d]", x,
      xsize, y, ysize, autoroi, remove);
  const int64_t L = v22_blank_left, R = v22_blank_right, T = v22_blank_top, B = v22_blank_bottom;
  const uint32_t bx = camxbin, by = camybin;

  int64_t xstart = 0, xout = v22_hard_x_max, ystart = 0, yout = v22_hard_y_max;
  if (autoroi) {
    Span ys{0, v22_hard_y_max}, xs{0, v22_hard_x_max};
    if (remove) {
      ys = OnSensor({Scale(by, y), Scale(by, ysize) + T + B}, T + B, v22_hard_y_max);
      if (v22_auto_hard_roi_x) xs = OnSensor({Scale(bx, x), Scale(bx, xsize) + L + R}, L + R, v22_hard_x_max);
      OutputDebugPrintf(4,
                        "KAVRIN|KAVBASE|setHardOutPutSizeParam|  hard-xy [%d %d ] hard-y[%d %d] auto_hard_roi[%d] "
                        "remove_overscan[%d]",
                        Narrow(xs.start), Narrow(xs.output), Narrow(ys.start), Narrow(ys.output), autoroi, remove);
    } else {
      ys = OnSensor(KeepMargins(by, y, ysize, T, B, v22_hard_y_size), T + B, v22_hard_y_max);
      if (v22_auto_hard_roi_x) xs = OnSensor(KeepMargins(bx, x, xsize, L, R, v22_hard_x_size), L + R, v22_hard_x_max);
    }
    ystart = ys.start;
    yout = ys.output;
    xstart = xs.start;
    xout = xs.output;
    yout = Align(yout, hardy_limit, [&](int64_t v) {
      OutputDebugPrintf(4, "KAVRIN|kavbase|setHardOutPutSizeParam|info: hardy_limit=[%d] hard y=[%d]", hardy_limit,
                        Narrow(v));
    });
    ystart = Align(ystart, hardy2_limit, [&](int64_t v) {
      OutputDebugPrintf(4, "KAVRIN|kavbase|setHardOutPutSizeParam|warn: hardy2_limit=[%d] hard y=[%d]", hardy2_limit,
                        Narrow(v));
    });
    xout = Align(xout, hardx_limit, [&](int64_t v) {
      OutputDebugPrintf(4, "KAVRIN|kavbase|setHardOutPutSizeParam|info: hardx_limit=[%d] hard x=[%d]", hardx_limit,
                        Narrow(v));
    });
  }
  v22_hard_x_start = Narrow(xstart);
  v22_hard_x_output_size = Narrow(xout);
  v22_hard_y_start = Narrow(ystart);
  v22_hard_y_output_size = Narrow(yout);
  OutputDebugPrintf(
      4, "KAVRIN|KAVBASE|setHardOutPutSizeParam|  hard-x [%d %d ] hard-y[%d %d] auto_hard_roi[%d] remove_overscan[%d]",
      v22_hard_x_start, v22_hard_x_output_size, v22_hard_y_start, v22_hard_y_output_size, autoroi, remove);

  unbinningx = NarrowU(v22_hard_x_start + L);
  unbinningy = NarrowU(v22_hard_y_start + T);
  unbinningxsize = NarrowU(v22_hard_x_size + L + R);
  unbinningysize = NarrowU(v22_hard_y_size + T + B);
  chipoutputsizex = static_cast<uint32_t>(v22_hard_x_output_size);
  chipoutputsizey = static_cast<uint32_t>(v22_hard_y_output_size);
  OutputDebugPrintf(4,
                    "KAVRIN|KAVBASE|setHardOutPutSizeParam|  -xy x[%d %d  outx=%d] y[%d %d  outy=%d] auto_hard_roi[%d]",
                    x, xsize, chipoutputsizex, y, ysize, chipoutputsizey, autoroi);
  return 1;
}

// ---------------------------------------------------------------------------
// Soft layer
// ---------------------------------------------------------------------------

int32_t KAVBASE::setSoftResolution(int32_t x, int32_t xsize, int32_t y, int32_t ysize, bool autoroi, bool remove) {
  OutputDebugPrintf(4, "KAVRIN|KAVBASE|setSoftResolution|  -xxx [%d %d ] yyy[%d %d]  remove_overscan[%d]", x, xsize, y,
                    ysize, remove);
  const int64_t L = v22_blank_left, R = v22_blank_right, T = v22_blank_top, B = v22_blank_bottom;

  const uint32_t bx = camxbin, by = camybin;
  // The request's first row and column (unbinned) in the rows and columns the hard window
  // counts: with the overscan removed the image starts behind the blank margins.
  int64_t first_row = remove ? T + Scale(by, y) : Scale(by, y);
  const int64_t first_column = remove ? L + Scale(bx, x) : Scale(bx, x);

  // First-line shift: when the blank top lines count as image lines, a single frame
  // with the overscan kept starts below them, and its height stays on the sensor. The
  // shift is the blank rows themselves; the hard window is asked in binned rows, so it is
  // asked that many rows lower rounded up to whole binned rows (from T rows above its
  // start the window then still holds the request).
  if (v22_make_first_line_effective) {
    if (!remove && streammode == 0) {
      first_row += T;
      const int64_t step = std::max<uint32_t>(by, 1);
      y = Narrow(y + (T + step - 1) / step);
      if (ysize > v22_hard_y_max - T) {
        OutputDebugPrintf(4, "KAVRIN|KAVBASE|setSoftResolution|warn  soft_y_size too big! [%d]", ysize);
        ysize = Narrow(v22_hard_y_max - T);
      }
    }
    OutputDebugPrintf(4,
                      "KAVRIN|KAVBASE|setSoftResolution| v22_make_first_line_effective[%d]   remove_overscan[%d] "
                      "soft_y_start[%d]",
                      v22_make_first_line_effective, remove, y);
  }
  soft_x_start = x;
  soft_x_size = xsize;
  soft_y_start = y;
  soft_y_size = ysize;

  setHardOutPutSizeParam(x, xsize, y, ysize, autoroi, remove);

  // Region in the raw frame, in raw pixels (the binning factors applied): the request's
  // unbinned rows and columns where the hard window just computed holds them, whatever
  // margins, alignment or whole-axis fall-back placed that window.
  int64_t rx = first_column - v22_hard_x_start, ry = first_row - v22_hard_y_start;
  int64_t rxsize = Scale(bx, xsize), rysize = Scale(by, ysize);

  // Effective area, from the hard output size just computed.
  const int64_t xout = v22_hard_x_output_size, yout = v22_hard_y_output_size;
  onlyStartX = remove ? 0 : NarrowU(x + L);
  onlyStartY = (remove || v22_make_first_line_effective) ? 0 : NarrowU(T);
  onlySizeX = NarrowU(xout - L - R);
  onlySizeY = NarrowU(yout - T - B);
  OutputDebugPrintf(4, "KAVRIN|KAVBASE|setSoftResolution| only-xy  x [%d=%d-%d-%d %d ] y[%d=%d-%d-%d %d ]", onlySizeX,
                    Narrow(xout), Narrow(L), Narrow(R), onlyStartX, onlySizeY, Narrow(yout), Narrow(T), Narrow(B),
                    onlyStartY);
  OutputDebugPrintf(4, "KAVRIN|KAVBASE|setSoftResolution| roi-xy   x [%d %d ] y[%d %d ]", Narrow(rx), Narrow(rxsize),
                    Narrow(ry), Narrow(rysize));

  // The region read out of the raw frame never leaves it.
  if (!Fits(rx, rxsize, chipoutputsizex)) {
    OutputDebugPrintf(4, "KAVRIN|KAVBASE|setSoftResolution|roixstart %d + roixsize %d > chipoutputsizex %d", Narrow(rx),
                      Narrow(rxsize), chipoutputsizex);
    rx = 0;
    rxsize = chipoutputsizex;
  }
  if (!Fits(ry, rysize, chipoutputsizey)) {
    OutputDebugPrintf(4, "KAVRIN|KAVBASE|setSoftResolution|roiystart %d + roiysize %d > chipoutputsizey %d", Narrow(ry),
                      Narrow(rysize), chipoutputsizey);
    ry = 0;
    rysize = chipoutputsizey;
  }
  roixstart = static_cast<uint32_t>(rx);
  roiystart = static_cast<uint32_t>(ry);
  roixsize = static_cast<uint32_t>(rxsize);
  roiysize = static_cast<uint32_t>(rysize);

  curroixstart = roixstart;
  curroiystart = (!remove && v22_make_first_line_effective) ? 0 : roiystart;
  curroixsize = roixsize;
  curroiysize = roiysize;

  OutputDebugPrintf(4,
                    "KAVRIN|KAVBASE|setSoftResolution|  -----------------------end of SetChipResolution, chipuoutput "
                    "x,y,xsize,ysize %d %d %d %d",
                    chipoutputx, chipoutputy, chipoutputsizex, chipoutputsizey);
  OutputDebugPrintf(4,
                    "KAVRIN|KAVBASE|setSoftResolution|  -----------------------end of SetChipResolution. roi "
                    "x,y,xsize,ysize %d %d %d %d",
                    roixstart, roiystart, roixsize, roiysize);
  return 1;
}

// ---------------------------------------------------------------------------
// Geometry queries
// ---------------------------------------------------------------------------

namespace {

void Copy4(uint32_t *a, uint32_t *b, uint32_t *c, uint32_t *d, uint32_t va, uint32_t vb, uint32_t vc, uint32_t vd) {
  if (a) *a = va;
  if (b) *b = vb;
  if (c) *c = vc;
  if (d) *d = vd;
}

}  // namespace

uint32_t KAVBASE::IgnoreOverscanArea(void *, bool ignore) {
  overScanRemove = ignore ? 1 : 0;
  OutputDebugPrintf(4, "KAVRIN|KAVBASE|IgnoreOverscanArea|IgnoreOverscanArea %d", overScanRemove);
  return 0;
}

uint32_t KAVBASE::GetOverScanArea(uint32_t *startx, uint32_t *starty, uint32_t *sizex, uint32_t *sizey) {
  Copy4(startx, starty, sizex, sizey, overScanStartX, overScanStartY, overScanSizeX, overScanSizeY);
  OutputDebugPrintf(4,
                    "KAVRIN|KAVBASE|GetOverScanArea|GetOverScanArea overScanStartX=%d overScanStartY=%d "
                    "overScanSizeX=%d overScanSizeY=%d",
                    overScanStartX, overScanStartY, overScanSizeX, overScanSizeY);
  return 0;
}

uint32_t KAVBASE::GetEffectiveArea(uint32_t *startx, uint32_t *starty, uint32_t *sizex, uint32_t *sizey) {
  Copy4(startx, starty, sizex, sizey, onlyStartX, onlyStartY, onlySizeX, onlySizeY);
  OutputDebugPrintf(4,
                    "KAVRIN|KAVBASE|GetEffectiveArea|GetEffectiveArea onlyStartX=%d onlyStartY=%d onlySizeX=%d "
                    "onlySizeY=%d",
                    onlyStartX, onlyStartY, onlySizeX, onlySizeY);
  return 0;
}

uint32_t KAVBASE::GetCurrentROI(uint32_t *startx, uint32_t *starty, uint32_t *sizex, uint32_t *sizey) {
  Copy4(startx, starty, sizex, sizey, curroixstart, curroiystart, curroixsize, curroiysize);
  return 0;
}

// Nothing computes the centre yet, so the answer is the error in every state.
uint32_t KAVBASE::GetImageStabilizationGravity(int32_t *x, int32_t *y) {
  if (imagestabilizationonoff == 1 && gravitycenterx != 0) {
    if (x) *x = gravitycenterx;
    if (y) *y = gravitycentery;
    return 0;
  }
  const char *text = "Image Stabilization not open or Gravity CenterX is 0";
  PutLastErrorInfo(text);
  OutputDebugPrintf(4, "%s | %s | %s | %s", "KAVRINERROR", "kavbase", "GetImageStabilizationGravity", text);
  return KAVRIN_ERROR;
}

uint32_t KAVBASE::GetChipInfo(double *chipw, double *chiph, uint32_t *imagew, uint32_t *imageh, double *pixelw,
                              double *pixelh, uint32_t *bits) {
  if (chipw) *chipw = ccdchipw;
  if (chiph) *chiph = ccdchiph;
  if (imagew) *imagew = ccdimagew;
  if (imageh) *imageh = ccdimageh;
  if (pixelw) *pixelw = ccdpixelw;
  if (pixelh) *pixelh = ccdpixelh;
  if (bits) *bits = cambits;
  OutputDebugPrintf(4,
                    "KAVRIN|KAVBASE|GetChipInfo|GetChipInfo ccdchipw=%f ccdchiph=%f ccdimagew=%d ccdimageh=%d "
                    "ccdpixelw=%f ccdpixelh=%f cambits=%d",
                    ccdchipw, ccdchiph, ccdimagew, ccdimageh, ccdpixelw, ccdpixelh, cambits);
  return 0;
}
