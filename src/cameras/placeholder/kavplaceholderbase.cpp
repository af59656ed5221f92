/*
 * Plays a camera without a device: calls store values in the inherited camera fields or take an
 * answer from the model's constants, and frame reads report that there is none. The flags of the
 * PlaceholderModel choose, call by call, between an answer given here and the KAVBASE behaviour.
 * SetChipBinMode and SetFocusSetting leave the image size in camx and camy, where
 * SetChipResolution reads it, so the region follows a new size only if it is set after them.
 * KAVRIN_ERROR from a setter does not mean that nothing changed, as several store the value first.
 */
#include "cameras/placeholder/kavplaceholderbase.h"

#include <string>

#include "core/kavlog.h"
#include "camera/kavnoframe.h"
#include "camera/kavstartup.h"

namespace {

// The focus strip of the register-record shape: 200 rows of 3584 pixels, read after
// skipping rows above and below it. 4 x y is the strip's first row in sensor lines.
constexpr uint32_t kFocusWidth = 3584, kFocusRows = 200;
constexpr uint32_t kFocusMargin = 100;                             // lines read above the centre
constexpr uint32_t kFocusLastLine = 2274;                          // the largest 4 x y that still leaves a strip
constexpr uint16_t kFocusTopOnly = 2374, kFocusBottomOnly = 2474;  // skips at the two ends
constexpr uint16_t kFocusExtraPixels = 1120;
constexpr uint8_t kFocusSpeed = 1, kFocusRegByte46 = 20;
// Used for the focus strip and also by the smaller shape in SetChipResolution.
constexpr PlaceholderArea kRecordOverscan{7, 480, 874, 4};

struct Range {
  CONTROL_ID id;
  double min, max, step;
};
// Read as the microseconds SetChipExposeTime takes, this runs from 1 ms to one hour.
constexpr Range kExposureRange{CONTROL_EXPOSURE, 1000, 3600000000.0, 1000};
constexpr Range kCoolerRanges[] = {
    {CONTROL_CURTEMP, -50, 50, 0.5},
    {CONTROL_COOLER, -50, 50, 0.5},
    {CONTROL_CURPWM, 0, 255, 1},
    {CONTROL_MANULPWM, 0, 255, 1},
};
constexpr Range kTrigerModeRange{CAM_TRIGER_MODE, 0, 1, 1};

// Writes only through the pointers that are given, so a caller can ask for the maximum alone and
// pass null for the rest.
uint32_t Answer(const Range &r, double *min, double *max, double *step) {
  if (min) *min = r.min;
  if (max) *max = r.max;
  if (step) *step = r.step;
  return KAVRIN_SUCCESS;
}

void SetArea(uint32_t &sx, uint32_t &sy, uint32_t &wx, uint32_t &wy, const PlaceholderArea &a) {
  sx = a.startx;
  sy = a.starty;
  wx = a.sizex;
  wy = a.sizey;
}

}  // namespace

// Keeps a reference and no copy, so the model must outlive the camera.
KAVPLACEHOLDERBASE::KAVPLACEHOLDERBASE(const PlaceholderModel &model) : model_(model) {
  kavstartup::Apply(*this, {.cambits = model.bits, .camchannels = 1, .usbspeed = 1,
                            .chip = kavstartup::Chip{model.width, model.height, model.chipw_mm, model.chiph_mm,
                                                     model.pixel_um},
                            .camtime = 1000.0, .camtime_in_ms = model.exposure_in_ms, .camgain = 0.0,
                            .camoffset = 140.0});
  // The read progress reports a finished read from the start.
  if (model.record_shape) readp = totalp = 100;
}

// Takes the exposure from ExposureUs() and not from camtime, because SetChipExposeTime divides by
// 1000 when camtime is in milliseconds: a raw 1000 would come back as 1.
uint32_t KAVPLACEHOLDERBASE::SendExposureAgain(void *handle) {
  SetChipSpeed(handle, usbspeed);
  return SetChipExposeTime(handle, ExposureUs());
}

uint32_t KAVPLACEHOLDERBASE::InitChipRegs(void *handle) { return SendExposureAgain(handle); }
uint32_t KAVPLACEHOLDERBASE::ReSetParams2cam(void *handle) { return SendExposureAgain(handle); }

uint32_t KAVPLACEHOLDERBASE::SetChipExposeTime(void *, double exposure_us) {
  camtime = camtime_in_ms ? exposure_us / 1000.0 : exposure_us;
  return KAVRIN_ERROR;
}

uint32_t KAVPLACEHOLDERBASE::SetChipGain(void *, double gain) {
  camgain = gain;
  return KAVRIN_ERROR;
}

// The quiet form hands out the stored field as it is, so the exposure comes in camtime's own unit:
// 2000000 us reads as 2000 on a model that keeps milliseconds.
double KAVPLACEHOLDERBASE::GetChipExposeTime() { return model_.quiet_getters ? camtime : KAVBASE::GetChipExposeTime(); }
double KAVPLACEHOLDERBASE::GetChipGain() { return model_.quiet_getters ? camgain : KAVBASE::GetChipGain(); }
double KAVPLACEHOLDERBASE::GetChipSpeed() { return model_.quiet_getters ? usbspeed : KAVBASE::GetChipSpeed(); }
double KAVPLACEHOLDERBASE::GetChipBitsMode() { return model_.quiet_getters ? cambits : KAVBASE::GetChipBitsMode(); }

double KAVPLACEHOLDERBASE::GetChipCoolTemp(void *handle) {
  return model_.zero_cool_temp ? 0.0 : KAVBASE::GetChipCoolTemp(handle);
}

// The gain row is built at each call because its maximum belongs to the model. An id without a row
// answers KAVRIN_ERROR and leaves the outputs untouched.
uint32_t KAVPLACEHOLDERBASE::GetControlMinMaxStepValue(CONTROL_ID id, double *min, double *max, double *step) {
  if (id == CONTROL_GAIN) return Answer({CONTROL_GAIN, 0, model_.gain_max, 1}, min, max, step);
  if (id == kExposureRange.id) return Answer(kExposureRange, min, max, step);
  if (model_.triger_mode_range && id == kTrigerModeRange.id) return Answer(kTrigerModeRange, min, max, step);
  if (model_.cooler_ranges) {
    for (const Range &r : kCoolerRanges) {
      if (r.id == id) return Answer(r, min, max, step);
    }
  }
  return KAVRIN_ERROR;
}

uint32_t KAVPLACEHOLDERBASE::CorrectWH(uint32_t *width, uint32_t *height) {
  return model_.correct_wh ? KAVRIN_SUCCESS : KAVBASE::CorrectWH(width, height);
}

uint32_t KAVPLACEHOLDERBASE::SetChipResolution(void *, uint32_t x, uint32_t y, uint32_t xsize, uint32_t ysize) {
  SetRoi(0, 0, camx, camy);
  KeepCurrentRegion(x, y, xsize, ysize);
  // The smaller shape has no bin table to set these areas from, so it gets them here.
  if (!model_.record_shape) {
    SetArea(onlyStartX, onlyStartY, onlySizeX, onlySizeY, {0, 0, model_.width, model_.height});
    SetArea(overScanStartX, overScanStartY, overScanSizeX, overScanSizeY, kRecordOverscan);
  }
  return KAVRIN_SUCCESS;
}

uint32_t KAVPLACEHOLDERBASE::BeginSingleExposure(void *) { return KAVRIN_SUCCESS; }

uint32_t KAVPLACEHOLDERBASE::CancelExposing(void *) {
  flagquit = 1;
  return KAVRIN_SUCCESS;
}

uint32_t KAVPLACEHOLDERBASE::CancelExposingAndReadout(void *) {
  flagquit = 1;
  return KAVRIN_SUCCESS;
}

uint32_t KAVPLACEHOLDERBASE::BeginLiveExposure(void *) { return model_.live_answer; }
uint32_t KAVPLACEHOLDERBASE::StopLiveExposure(void *) { return model_.live_answer; }

// Here 0 means that the model has the function. The common set is checked first, so a table row
// for one of its ids would have no effect.
uint32_t KAVPLACEHOLDERBASE::IsChipHasFunction(CONTROL_ID id) {
  if (kavcontrols::kEveryCamera.has(id)) return 0;  // what every model has
  for (const PlaceholderCapability &c : model_.capabilities) {
    if (c.id == id) return c.answer == kAnswerBayerPattern ? debayerformat : c.answer;
  }
  return KAVRIN_ERROR;
}

uint32_t KAVPLACEHOLDERBASE::SetChipCoolPWM(void *handle, double pwm) {
  if (!model_.cool_pwm) return KAVBASE::SetChipCoolPWM(handle, pwm);
  // The requested power is not kept; the target drops to -100, below the -50 where the cooler
  // range starts.
  targetTEMP = -100.0;
  return KAVRIN_ERROR;
}

uint32_t KAVPLACEHOLDERBASE::AutoTempControl(void *handle, double target) {
  if (!model_.auto_temp) return KAVBASE::AutoTempControl(handle, target);
  targetTEMP = target;
  flagtempauto = 1;
  return KAVRIN_SUCCESS;
}

uint32_t KAVPLACEHOLDERBASE::SetChipSpeed(void *, uint32_t speed) {
  if (!model_.record_shape) return KAVRIN_SUCCESS;
  // Checked before anything is written, so a refused speed changes neither usbspeed nor the
  // register record.
  if (speed > model_.speed_limit) return KAVRIN_ERROR;
  usbspeed = speed;
  ccdreg.Speed = static_cast<uint8_t>(speed);  // at most the limit, 2
  return KAVRIN_SUCCESS;
}

// Both factors must match a row: 2 x 2 finds factor 2, but 2 x 1 gets the last row, so a table
// must end with its largest factor. The table must not be empty, as back() on an empty span is
// undefined; SetChipBinMode checks that first.
const PlaceholderBin &KAVPLACEHOLDERBASE::BinFor(uint32_t wbin, uint32_t hbin) const {
  for (const PlaceholderBin &bin : model_.bins) {
    if (bin.factor == wbin && bin.factor == hbin) return bin;
  }
  return model_.bins.back();  // any other request: the largest factor
}

uint32_t KAVPLACEHOLDERBASE::SetChipBinMode(void *, uint32_t wbin, uint32_t hbin) {
  if (model_.bins.empty()) return KAVRIN_SUCCESS;
  const PlaceholderBin &bin = BinFor(wbin, hbin);
  camxbin = camybin = bin.factor;
  if (bin.psize != 0) psize = bin.psize;
  if (bin.camx != 0) {
    camx = bin.camx;
    camy = bin.camy;
  }
  // Unlike psize and camx, zeros in the areas are not a sign to keep the old value: they are
  // copied too.
  SetArea(onlyStartX, onlyStartY, onlySizeX, onlySizeY, bin.effective);
  SetArea(overScanStartX, overScanStartY, overScanSizeX, overScanSizeY, bin.overscan);
  SetArea(uselessstartx, uselessstarty, uselesssizex, uselesssizey, bin.useless);
  return KAVRIN_ERROR;
}

uint32_t KAVPLACEHOLDERBASE::SetFocusSetting(void *, uint32_t, uint32_t y) {
  if (!model_.record_shape) return KAVRIN_SUCCESS;
  // The first line in 64 bits: a centre far below the sensor clamps to the bottom end
  // instead of wrapping to the top.
  const uint64_t line = uint64_t{y} * 4;
  // For y = 500 the line is 2000, so 1900 lines are skipped above and 274 below; with the 200 rows
  // read that makes 2574. For y = 10 the line is 40, and subtracting the margin would go below
  // zero, hence the branch of its own.
  if (line < kFocusMargin) {
    ccdreg.SKIP_TOP = 0;
    ccdreg.SKIP_BOTTOM = kFocusTopOnly;
  } else if (line > kFocusLastLine) {
    ccdreg.SKIP_TOP = kFocusBottomOnly;
    ccdreg.SKIP_BOTTOM = 0;
  } else {
    ccdreg.SKIP_TOP = static_cast<uint16_t>(line - kFocusMargin);
    ccdreg.SKIP_BOTTOM = static_cast<uint16_t>(kFocusLastLine - line);
  }
  ccdreg.HBIN = ccdreg.VBIN = 1;
  ccdreg.LineSize = kFocusWidth;
  ccdreg.VericalSize = kFocusRows;
  ccdreg.RegByte32 = 0;
  ccdreg.Speed = kFocusSpeed;
  ccdreg.RegByte46 = kFocusRegByte46;
  ccdreg.ExtraPixels = kFocusExtraPixels;
  ccdreg.RegByte36 = 0;
  camxbin = camybin = 1;
  camx = kFocusWidth;
  camy = kFocusRows;
  psize = kFocusWidth * 2;
  SetArea(onlyStartX, onlyStartY, onlySizeX, onlySizeY, {0, 0, kFocusWidth, kFocusRows});
  SetArea(overScanStartX, overScanStartY, overScanSizeX, overScanSizeY, kRecordOverscan);
  return KAVRIN_SUCCESS;
}

uint32_t KAVPLACEHOLDERBASE::SetStreamMode(void *handle, uint8_t mode) {
  if (!model_.record_shape) return KAVBASE::SetStreamMode(handle, mode);
  OutputDebugPrintf(4, "KAVRIN|%s.CPP|SetStreamMode|SetStreamMode %d", model_.name, mode);
  // A mode other than 1 is stored as 0 and still succeeds, so 2 has the same effect as 0.
  streammode = mode == 1 ? 1 : 0;
  return KAVRIN_SUCCESS;
}

uint32_t KAVPLACEHOLDERBASE::SendOrder2CFW(void *handle, char *order, uint32_t length) {
  return model_.cfw_order ? KAVRIN_SUCCESS : KAVBASE::SendOrder2CFW(handle, order, length);
}

uint32_t KAVPLACEHOLDERBASE::SetTrigerFunction(void *handle, bool on) {
  return model_.record_shape ? KAVRIN_ERROR : KAVBASE::SetTrigerFunction(handle, on);
}

uint32_t KAVPLACEHOLDERBASE::GetFWVersion(void *, uint8_t *) { return KAVRIN_ERROR; }

uint32_t KAVPLACEHOLDERBASE::GetLiveFrame(void *, uint32_t *width, uint32_t *height, uint32_t *bits, uint32_t *channels,
                                          uint8_t *) {
  const std::string why = std::string(model_.name) + " delivers no frames";
  return kavnoframe::NoLiveFrame(model_.file, why.c_str(), width, height, bits, channels);
}

uint32_t KAVPLACEHOLDERBASE::GetSingleFrame(void *, uint32_t *width, uint32_t *height, uint32_t *bits,
                                            uint32_t *channels, uint8_t *) {
  if (model_.logs_frame_read) OutputDebugPrintf(4, "KAVRIN|%s.CPP|GetSingleFrame| GetSingleFrame", model_.name);
  const std::string why = std::string(model_.name) + " delivers no frames";
  return kavnoframe::NoSingleFrame(model_.file, why.c_str(), width, height, bits, channels);
}

uint32_t KAVPLACEHOLDERBASE::SetDDR(void *, double on) {
  // Anything but 0.0 counts as on, and the switch is kept although the answer is an error.
  camddr = on == 0.0 ? 0 : 1;
  return KAVRIN_ERROR;
}
