// KAVGRIVLODBASE: state, register access, sensor start-up, timing, gains, offset, depth,
// binning, region and control ranges. The capture paths are in kavgrivlodbase_capture.cpp.
#include "cameras/lod/kavgrivlodbase.h"

#include <algorithm>
#include <cmath>

#include "cameras/lod/kavlod_tables.h"
#include "core/kavlog.h"
#include "usb3/kavsensortable.h"

namespace lod = kavlod;

namespace {

constexpr uint8_t kSensorRequest = 0xB8;
constexpr uint16_t kSensorTarget = 2;
constexpr uint16_t kPixelClockRegister = 11;

// Pixel clock periods (us) by divider.
constexpr double kPeriodDiv3 = 0.04, kPeriodDiv4 = 1 / 18.75, kPeriodOther = 1 / 37.5;
constexpr uint8_t kLiveDivider = 2;

// Live line length: USB traffic adds this many pixel clocks per step; USB2 adds a base.
constexpr double kTrafficStepUsb3 = 256, kTrafficStepUsb2 = 768;
constexpr double kUsb2Extra8 = 12288, kUsb2Extra16 = 24576;

// Reset values.
constexpr double kLiveGain = 10, kLiveOffset = 0, kLiveColourGain = 2014;
constexpr double kSingleGain = 2000, kSingleOffset = 30;
constexpr uint32_t kDebayerFormat = 4;

// The sleep window of a long exposure, in lines.
constexpr uint32_t kSleepStartBefore = 8;
constexpr uint16_t kSleepEnd = 58;
constexpr uint32_t kMinSleepFrames = 2;

// FPGA crop and the start-up window.
constexpr uint32_t kCropFirst = 925;
constexpr uint32_t kSingleCropRows = 4976;
constexpr uint32_t kStartCropFirst = 309, kStartCropRows = 1652;
constexpr uint32_t kDDRFullSize = 60000;
constexpr uint32_t kWakeRegister = 26, kWakeValue = 7;

// Overscan area of the single-frame output, unbinned.
constexpr uint32_t kOverscanX = 348, kOverscanY = 6, kOverscanW = 3000, kOverscanH = 20;

// The focus window.
constexpr uint32_t kFocusWidth = 728, kFocusHeight = 512;

constexpr uint32_t kSleepFramesMax = 0xFFFF;  // FPGA registers 56-57

// A caller's value as a 16-bit register value: truncated, below 0 as 0, above the
// register as its top (never wrapped).
uint16_t Sat16(double v) {
  if (!(v > 0)) return 0;
  return static_cast<uint16_t>(std::min(v, 65535.0));
}

// An analog gain within its announced range, truncated.
uint16_t AnalogGain(double v) { return Sat16(std::min(v, lod::kAnalogGainMax)); }

uint32_t Sat32(double v) {
  if (!(v > 0)) return 0;
  return static_cast<uint32_t>(std::min(v, 4294967295.0));
}

int32_t SatI32(double v) {
  if (std::isnan(v)) return 0;
  return static_cast<int32_t>(std::clamp(v, -2147483648.0, 2147483647.0));
}

}  // namespace

KAVGRIVLODBASE::KAVGRIVLODBASE() {
  OutputDebugPrintf(4, "KAVRIN|KAVGRIVLODBASE.CPP|KAVGRIVLODBASE|KAVGRIVLODBASE");
  ccdimagew = kImageWidth;
  ccdimageh = kImageHeight;
  ccdpixelw = ccdpixelh = kPixelUm;
  ccdchipw = ccdimagew * ccdpixelw / 1000;
  ccdchiph = ccdimageh * ccdpixelh / 1000;
  camx = ccdimagew;
  camy = ccdimageh;
  streammode = 0;
  usbtraffic = 0;
  usbep = 0x81;
  cambits = 16;
  chipoutputbits = 14;
  camchannels = 1;
  usbspeed = 0;
  camtime = 20000;
  hasHumiditySensor_base = 0;
  hasPressureSensor_base = 0;
  flagquit = 1;  // no exposure runs
}

KAVGRIVLODBASE::~KAVGRIVLODBASE() {
  // The thread uses this object: it must have ended before the object goes.
  flagquit = 1;
  countwake.wake();
  if (exposurethread.joinable()) exposurethread.join();
}

// ---------------------------------------------------------------------------
// Register access
// ---------------------------------------------------------------------------

void KAVGRIVLODBASE::WriteCMOS(void *handle, uint16_t reg, uint16_t value) {
  uint8_t data = static_cast<uint8_t>(value);
  vendTXD_Ex(handle, kSensorRequest, kSensorTarget, reg, &data, 1);
}

namespace st = kavsensortable;

void KAVGRIVLODBASE::WriteCMOSSHS(void *handle, uint32_t value) {
  st::Write16(*this, handle, kSensorTarget, lod::kRegShutter, lod::kEntryShutter, static_cast<uint16_t>(value));
}

void KAVGRIVLODBASE::WriteCMOSOffset(void *handle, uint32_t) {
  st::Write16(*this, handle, kSensorTarget, lod::kRegOffset, lod::kEntryOffset, OffsetLevel(camoffset));
}

void KAVGRIVLODBASE::WriteCMOSGain(void *, uint32_t) {}

void KAVGRIVLODBASE::WriteCMOSAnalogGainRed(void *handle, uint32_t gain) {
  st::Write16(*this, handle, kSensorTarget, lod::kRegRed, lod::kEntryRed, static_cast<uint16_t>(gain));
}

// The two green channels: both sensor pairs, then their four entries.
void KAVGRIVLODBASE::WriteCMOSAnalogGainGreen(void *handle, uint32_t gain) {
  const uint8_t low = static_cast<uint8_t>(gain), high = static_cast<uint8_t>(gain >> 8);
  const st::Entry entries[] = {{lod::kEntryGreen, lod::kRegGreen, low},
                               {lod::kEntryGreen + 1, lod::kRegGreen + 1, high},
                               {lod::kEntryGreen + 2, lod::kRegGreen2, low},
                               {lod::kEntryGreen + 3, lod::kRegGreen2 + 1, high}};
  st::WriteSetting(*this, handle, kSensorTarget, entries);
}

void KAVGRIVLODBASE::WriteCMOSAnalogGainBlue(void *handle, uint32_t gain) {
  st::Write16(*this, handle, kSensorTarget, lod::kRegBlue, lod::kEntryBlue, static_cast<uint16_t>(gain));
}

void KAVGRIVLODBASE::SetCMOSCrop(void *handle, uint32_t startrow, uint32_t rows) {
  st::Write16(*this, handle, kSensorTarget, lod::kRegCropStart, lod::kEntryCropStart, static_cast<uint16_t>(startrow));
  st::Write16(*this, handle, kSensorTarget, lod::kRegCropRows, lod::kEntryCropRows, static_cast<uint16_t>(rows));
}

void KAVGRIVLODBASE::InitSPISleep(void *handle) {
  // The sensor's wake-up writes the FPGA replays before and after the kept settings.
  const st::Entry entries[] = {{0, 0, 4}, {1, 1, 2}, {2, 1, 2}, {st::kEntries - 1, 1, 2}};
  st::Fill(*this, handle, entries);
}

void KAVGRIVLODBASE::CMOS_TakePhoto(void *handle) {
  for (const lod::Step &s : lod::kStartUp) {
    switch (s.target) {
      case lod::Target::Fpga:
        WriteFPGA(handle, s.reg, static_cast<uint16_t>(s.value));
        break;
      case lod::Target::Sensor:
        WriteCMOS(handle, s.reg, static_cast<uint16_t>(s.value));
        break;
      case lod::Target::Vmax:
        SetVMAX(handle, s.value);
        break;
      case lod::Target::Hmax:
        SetHMAX(handle, s.value);
        break;
    }
  }
}

void KAVGRIVLODBASE::SetFPGAOutputBits(void *handle, uint32_t) { KAVGRIVBASE::SetFPGAOutputBits(handle, 16); }

void KAVGRIVLODBASE::SetFreqDiv(void *handle, uint8_t divider) {
  WriteFPGA(handle, kPixelClockRegister, divider);
  pllratio = divider == 3 ? kPeriodDiv3 : divider == 4 ? kPeriodDiv4 : kPeriodOther;
}

// ---------------------------------------------------------------------------
// SPI modes and initialisation
// ---------------------------------------------------------------------------

void KAVGRIVLODBASE::FPGASPIMode(void *handle) {
  WriteCMOSSHS(handle, 1);
  InitSPISleep(handle);
  st::HandToFPGA(*this, handle, static_cast<uint16_t>(vmax_ref - kSleepStartBefore), kSleepEnd);
}

void KAVGRIVLODBASE::SendColourGains(void *handle) {
  WriteCMOSAnalogGainRed(handle, AnalogGain(camred2green));
  WriteCMOSAnalogGainGreen(handle, AnalogGain(camgreen));
  WriteCMOSAnalogGainBlue(handle, AnalogGain(camblue2green));
}

void KAVGRIVLODBASE::FX3SPIMode(void *handle) {
  SpiPath(handle, 0);
  WriteCMOS(handle, 0, 0);
  SetIDLE(handle);
  EnableDDR(handle);
  SetDDRFullSize(handle, kDDRFullSize);
  SetPatchVPosition(handle, 0xFFFFFFFF);
  SetFreqDiv(handle, kLiveDivider);
  CMOSReset(handle);
  SetHMAX(handle, hmax_ref);
  SetVMAX(handle, vmax_ref);
  SetFPGACrop(handle, kStartCropFirst, kStartCropRows);
  CMOS_TakePhoto(handle);
  WriteCMOSSHS(handle, 1);
  DisableLock(handle);
  AMPVControl(handle, 0);
  InitSPISleep(handle);
  SendColourGains(handle);
  WriteCMOS(handle, 1, 2);
  WriteCMOS(handle, kWakeRegister, kWakeValue);
  SetChipOffset(handle, camoffset);
  WriteFPGADigitalGain(handle, Sat16(camgain));
  ReleaseIDLE(handle);
}

void KAVGRIVLODBASE::ResetParameters() {
  if (Live()) {
    camoffset = kLiveOffset;
    camgain = kLiveGain;
    camred2green = camgreen = camblue2green = kLiveColourGain;
  } else {
    camgain = kSingleGain;
    camoffset = kSingleOffset;
  }
  resolutionmode = 0;
  debayerformat = kDebayerFormat;
  specialdropbychip = 1;
  flagquit = 1;
  oldchipoutputsizex = oldchipoutputsizey = oldchipoutputbits = 0;
  lastshr = -1;
  lastsleepframes = kNoSleepFrames;
  shr = 1;
  pllratio = kPeriodOther;
  liverunning = 0;
  camviewmode = 0;
  camddr = 1;
  camampv = 1;
}

void KAVGRIVLODBASE::SetAreas() {
  const uint32_t xb = std::max<uint32_t>(camxbin, 1), yb = std::max<uint32_t>(camybin, 1);
  overScanStartX = kOverscanX / xb;
  overScanStartY = kOverscanY / yb;
  overScanSizeX = kOverscanW / xb;
  overScanSizeY = kOverscanH / yb;
  onlyStartX = leftmargin / xb;
  onlyStartY = topmargin / yb;
  onlySizeX = kImageWidth / xb;
  onlySizeY = kImageHeight / yb;
}

uint32_t KAVGRIVLODBASE::InitChipRegs(void *handle) {
  OutputDebugPrintf(4, "KAVRIN|KAVGRIVLODBASE.CPP|InitChipRegs|InitChipRegs");
  readnum = 0;
  ResetParameters();
  if (Live()) {
    ccdimagew = kImageWidth;
    ccdimageh = kImageHeight;
  } else {
    ccdimagew = kOutputWidth;
    ccdimageh = kOutputHeight;
    SetAreas();
    // The effective area as the sensor's, unbinned, until the next binning change.
    onlyStartX = leftmargin;
    onlyStartY = topmargin;
    onlySizeX = kImageWidth;
    onlySizeY = kImageHeight;
  }
  ccdpixelw = ccdpixelh = kPixelUm;
  ccdchipw = ccdimagew * ccdpixelw / 1000;
  ccdchiph = ccdimageh * ccdpixelh / 1000;
  camx = ccdimagew;
  camy = ccdimageh;

  hmax_ref = kLineRef;
  vmax_ref = kFrameRefSingle;
  FPGASPIMode(handle);
  FX3SPIMode(handle);

  // Each setter runs only where the camera has its control; the first that fails ends the
  // set-up with its answer.
  uint32_t ret = KAVRIN_SUCCESS;
  auto failed = [&](uint32_t r, const char *line) {
    if (r == KAVRIN_SUCCESS) return false;
    OutputDebugPrintf(4, "KAVRIN|KAVGRIVLODBASE.CPP|%s", line);
    ret = r;
    return true;
  };
  if (IsChipHasFunction(CONTROL_SPEED) == 0 &&
      failed(SetChipSpeed(handle, usbspeed), "InitChipRegs|InitChipRegs SetChipSpeed error"))
    return ret;
  if (failed(SetChipResolution(handle, 0, 0, camx, camy), "InitChipRegs|InitChipRegs SetChipResolution error"))
    return ret;
  if (IsChipHasFunction(CONTROL_USBTRAFFIC) == 0 &&
      failed(SetChipUSBTraffic(handle, usbtraffic), "InitChipRegs|InitChipRegs SetChipUSBTraffic error"))
    return ret;
  if (IsChipHasFunction(CONTROL_GAIN) == 0) WriteFPGADigitalGain(handle, Sat16(camgain));
  if (IsChipHasFunction(CONTROL_OFFSET) == 0 &&
      failed(SetChipOffset(handle, camoffset), "InitChipRegs|InitChipRegs SetChipOffset error"))
    return ret;
  if (IsChipHasFunction(CONTROL_TRANSFERBIT) == 0 &&
      failed(SetChipBitsMode(handle, cambits), "InitChipRegs|InitChipRegs SetChipBitsMode error"))
    return ret;
  if (IsChipHasFunction(CONTROL_EXPOSURE) == 0 &&
      failed(SetChipExposeTime(handle, camtime), "InitChipRegs|InitChipRegs SetChipExposeTime error"))
    return ret;
  if (IsChipHasFunction(CONTROL_WBR) == 0 &&
      failed(SetChipWBRed(handle, camred2green), "InitChipRegs|InitChipRegs SetChipWBRed error"))
    return ret;
  if (IsChipHasFunction(CONTROL_WBG) == 0 &&
      failed(SetChipWBGreen(handle, camgreen), "InitChipRegs|InitChipRegs SetChipWBGreen error"))
    return ret;
  if (IsChipHasFunction(CONTROL_WBB) == 0 &&
      failed(SetChipWBBlue(handle, camblue2green), "InitChipRegs|InitChipRegs SetChipWBBlue error"))
    return ret;
  if (IsChipHasFunction(CONTROL_COOLER) == 0 && failed(SetChipCoolPWM(handle, 0), "InitChipRegs|SetChipCoolPWM error"))
    return ret;

  // The chamber's humidity and pressure sensors (a failed read counts as absent).
  hasHumiditySensor_base = 0;
  hasPressureSensor_base = 0;
  if (IsChipHasFunction(CAM_HUMIDITY) == 0) {
    InitHumiditySensor(handle);
    InitPressureSensor(handle);
  }
  return KAVRIN_SUCCESS;
}

// ---------------------------------------------------------------------------
// Timing
// ---------------------------------------------------------------------------

uint32_t KAVGRIVLODBASE::LiveLineLength() const {
  if (is_superspeed == 1) return Sat32(hmax_ref + kTrafficStepUsb3 * usbtraffic);
  return Sat32(hmax_ref + kTrafficStepUsb2 * usbtraffic + (cambits == 8 ? kUsb2Extra8 : kUsb2Extra16));
}

int32_t KAVGRIVLODBASE::ShutterLine(double exposure_us) const {
  const double t = exposure_us > 0 ? exposure_us : 0;
  return SatI32(std::trunc(vmax - t / hmax / pllratio));
}

uint32_t KAVGRIVLODBASE::SleepFrames(double exposure_us) const {
  const double t = exposure_us > 0 ? exposure_us : 0;
  return std::min<uint32_t>(Sat32(t / (static_cast<double>(vmax) * hmax * pllratio)), kSleepFramesMax);
}

uint32_t KAVGRIVLODBASE::SetChipExposeTime(void *handle, double exposure_us) {
  camtime = exposure_us;
  hmax = Live() ? std::max<uint32_t>(LiveLineLength(), 1) : std::max<uint32_t>(hmax_ref, 1);
  vmax = vmax_ref;
  shr = ShutterLine(camtime);
  if (Live()) {
    if (shr >= 1 && static_cast<uint32_t>(shr) <= vmax) {
      SpiPath(handle, 0);
      WriteCMOS(handle, 0, 0);
      WriteCMOSSHS(handle, static_cast<uint32_t>(shr));
      SetSleepFrames(handle, 1);
      AMPVControl(handle, 0);
      SetIDLE(handle);
    } else {
      sleepframes = SleepFrames(camtime);
      shr = 1;
      WriteCMOSSHS(handle, 1);
      SetIDLE(handle);
      sleepframes = std::max(sleepframes, kMinSleepFrames);
      SetSleepFrames(handle, static_cast<uint16_t>(sleepframes));
      SpiPath(handle, 1);
      AMPVControl(handle, 1);
    }
    SetHMAX(handle, hmax);
    SetVMAX(handle, vmax);
    SetCMOSCrop(handle, (unbinningy + 1) / 2 * 2, unbinningysize + topmargin + bottommargin);
    ReleaseIDLE(handle);
  }
  OutputDebugPrintf(4, "KAVRIN|KAVGRIVLODBASE.CPP|SetChipExposeTime|SetChipExposeTime %f,pllratio=%f,vmax = %d,hmax=%d,shr=%d",
                    camtime, pllratio, vmax, hmax, shr);
  return KAVRIN_SUCCESS;
}

// ---------------------------------------------------------------------------
// Gain, offset, colour, traffic, depth
// ---------------------------------------------------------------------------

uint32_t KAVGRIVLODBASE::SetChipGain(void *handle, double gain) {
  camgain = gain;
  if (Live()) {
    WriteFPGADigitalGain(handle, Sat16(gain));
  } else {
    camred2green = camgreen = camblue2green = gain;
    SendColourGains(handle);
    WriteFPGADigitalGain(handle, 1);
  }
  OutputDebugPrintf(4, "KAVRIN|KAVGRIVLODBASE.CPP|SetChipGain|camgain %f", camgain);
  return KAVRIN_SUCCESS;
}

uint32_t KAVGRIVLODBASE::SetChipWBRed(void *handle, double value) {
  camred2green = value;
  WriteCMOSAnalogGainRed(handle, AnalogGain(value));
  return KAVRIN_SUCCESS;
}

uint32_t KAVGRIVLODBASE::SetChipWBGreen(void *handle, double value) {
  camgreen = value;
  WriteCMOSAnalogGainGreen(handle, AnalogGain(value));
  return KAVRIN_SUCCESS;
}

uint32_t KAVGRIVLODBASE::SetChipWBBlue(void *handle, double value) {
  camblue2green = value;
  WriteCMOSAnalogGainBlue(handle, AnalogGain(value));
  return KAVRIN_SUCCESS;
}

uint16_t KAVGRIVLODBASE::OffsetLevel(double offset) {
  return Sat16(std::min(offset / lod::kOffsetScale * lod::kBlackLevelMax, double{lod::kBlackLevelMax}));
}

uint32_t KAVGRIVLODBASE::SetChipOffset(void *handle, double offset) {
  camoffset = offset;
  OutputDebugPrintf(4, "KAVRIN|KAVGRIVLODBASE.CPP|SetChipOffset|camoffset %f", camoffset);
  WriteCMOSOffset(handle, 0);
  return KAVRIN_SUCCESS;
}

uint32_t KAVGRIVLODBASE::SetChipUSBTraffic(void *handle, double traffic) {
  usbtraffic = Live() ? traffic : 0;
  SetChipExposeTime(handle, camtime);
  ClearDDRPulse(handle);
  return KAVRIN_SUCCESS;
}

uint32_t KAVGRIVLODBASE::SetChipBitsMode(void *handle, uint32_t bits) {
  if (camviewmode == 1) {
    OutputDebugPrintf(4, "KAVRIN|KAVGRIVLODBASE.CPP|SetChipBitsMode|8bits mode");
    chipoutputbits = 8;
    outputdataactualbits = 8.0;
    cambits = 8;
    return KAVRIN_SUCCESS;
  }
  chipoutputbits = 14;
  outputdataactualbits = 14.0;
  cambits = bits == 8 ? 8 : 16;
  OutputDebugPrintf(4, "KAVRIN|KAVGRIVLODBASE.CPP|SetChipBitsMode|%s", bits == 8 ? "8bits mode" : "16bits mode");
  SetFPGAOutputBits(handle, 16);
  return KAVRIN_SUCCESS;
}

uint32_t KAVGRIVLODBASE::SetChipBinMode(void *handle, uint32_t wbin, uint32_t hbin) {
  const uint32_t ret = KAVGRIVCOOLBASE::SetChipBinMode(handle, wbin, hbin);
  SetAreas();
  return ret;
}

// ---------------------------------------------------------------------------
// Region, focus, ranges
// ---------------------------------------------------------------------------

uint32_t KAVGRIVLODBASE::SetChipResolution(void *handle, uint32_t x, uint32_t y, uint32_t xsize, uint32_t ysize) {
  OutputDebugPrintf(4, "KAVRIN|KAVGRIVLODBASE.CPP|SetChipResolution|SetChipResolution %d %d %d %d", x, y, xsize, ysize);
  const UnbinnedWindow w = Unbin(x, y, xsize, ysize);
  if (!FitsImage(w)) {
    OutputDebugPrintf(4,
                      "KAVRIN|KAVGRIVLODBASE.CPP|SetChipResolution|KAVGRIVLODBASE unbinningx %llu + unbinningxsize %llu > "
                      "ccdimagew %d || unbinningy %llu + unbinningysize %llu > ccdimageh %d",
                      static_cast<unsigned long long>(w.x), static_cast<unsigned long long>(w.xsize), ccdimagew,
                      static_cast<unsigned long long>(w.y), static_cast<unsigned long long>(w.ysize), ccdimageh);
    LogLastError("KAVGRIVLODBASE.CPP", "SetChipResolution", "the region leaves the image");
    return KAVRIN_ERROR;
  }
  TakeUnbinnedWindow(w, xsize, ysize);

  chipoutputx = chipoutputy = 0;
  chipoutputsizex = kOutputWidth;
  if (Live()) {
    chipoutputsizey = unbinningysize + topmargin + bottommargin;
    SetFPGACrop(handle, kCropFirst, chipoutputsizey);
    roixstart = unbinningx + leftmargin;
    roiystart = topmargin;
    vmax_ref = chipoutputsizey + kLiveFrameExtra;
  } else {
    OutputDebugPrintf(4, "KAVRIN|KAVGRIVLODBASE.CPP|SetChipResolution|the real resolution is %dx%d", kOutputWidth,
                      kOutputHeight);
    chipoutputsizey = kOutputHeight;
    roixstart = overScanRemove ? unbinningx + leftmargin : unbinningx;
    roiystart = overScanRemove ? unbinningy + topmargin : unbinningy;
    vmax_ref = kFrameRefSingle;
    SetCMOSCrop(handle, 0, kOutputWidth);
    SetFPGACrop(handle, kCropFirst, kSingleCropRows);
  }
  SetSleepStart(handle, static_cast<uint16_t>(vmax_ref - kSleepStartBefore));
  SetSleepEnd(handle, kSleepEnd);
  SetChipExposeTime(handle, camtime);

  totalp = 1;
  readp = 1;
  psize = static_cast<uint32_t>(uint64_t{chipoutputsizex} * chipoutputsizey * cambits / 8);
  if (roixsize > chipoutputsizex || roixstart > chipoutputsizex - roixsize) {
    OutputDebugPrintf(4, "KAVRIN|KAVGRIVLODBASE.CPP|SetChipResolution|roixstart %d + roixsize %d > chipoutputsizex %d",
                      roixstart, roixsize, chipoutputsizex);
    roixstart = 0;
    roixsize = chipoutputsizex;
  }
  if (roiysize > chipoutputsizey || roiystart > chipoutputsizey - roiysize) {
    OutputDebugPrintf(4, "KAVRIN|KAVGRIVLODBASE.CPP|SetChipResolution|roiystart %d + roiysize %d > chipoutputsizey %d",
                      roiystart, roiysize, chipoutputsizey);
    roiystart = 0;
    roiysize = chipoutputsizey;
  }
  curroixstart = x;
  curroiystart = y;
  curroixsize = xsize;
  curroiysize = ysize;
  return KAVRIN_SUCCESS;
}

uint32_t KAVGRIVLODBASE::SetFocusSetting(void *, uint32_t x, uint32_t y) {
  OutputDebugPrintf(4, "KAVRIN|KAVGRIVLODBASE.CPP|SetFocusSetting|SetFocusSetting %d %d", x, y);
  camxbin = camybin = 1;
  camx = kFocusWidth;
  camy = kFocusHeight;
  overScanStartX = overScanStartY = overScanSizeX = overScanSizeY = 0;
  return KAVRIN_SUCCESS;
}

uint32_t KAVGRIVLODBASE::GetControlMinMaxStepValue(CONTROL_ID id, double *min, double *max, double *step) {
  const uint32_t r = kavcontrols::Find(lod::kRanges, id, min, max, step);
  if (r != KAVRIN_SUCCESS) {
    OutputDebugPrintf(4, "KAVRIN|KAVGRIVLODBASE.CPP|GetControlMinMaxStepValue|GetControlMinMaxStepValue");
    return r;
  }
  if (id == CONTROL_GAIN && Live()) *max = lod::kLiveGainMax;
  return KAVRIN_SUCCESS;
}
