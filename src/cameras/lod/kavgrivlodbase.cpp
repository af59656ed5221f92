// KAVGRIVLODBASE: state, register access, sensor start-up, timing, gains, offset, depth,
// binning, region and control ranges. The capture paths are in kavgrivlodbase_capture.cpp.
#include "cameras/lod/kavgrivlodbase.h"

#include <algorithm>
#include <cmath>

#include "camera/kavregion.h"
#include "camera/kavstartup.h"
#include "cameras/lod/kavlod_tables.h"
#include "core/kavlog.h"
#include "usb3/kavsensortable.h"

namespace lod = kavlod;

namespace {

constexpr uint16_t kSensorTarget = 2;
constexpr uint16_t kPixelClockRegister = 11;

// Pixel clock periods (us) by divider.
constexpr double kPeriodDiv3 = 0.04, kPeriodDiv4 = 1 / 18.75, kPeriodOther = 1 / 37.5;
constexpr uint8_t kLiveDivider = 2;


// Reset values.
constexpr double kLiveGain = 10, kLiveOffset = 0, kLiveColourGain = 2014;
constexpr double kSingleGain = 2000, kSingleOffset = 30;
constexpr uint32_t kDebayerFormat = 4;

// The sleep window of a long exposure, in lines.
constexpr uint32_t kSleepStartBefore = 8;
constexpr uint16_t kSleepEnd = 58;

// FPGA crop and the start-up window.
constexpr uint32_t kCropFirst = 925;
constexpr uint32_t kSingleCropRows = 4976;
constexpr uint32_t kStartCropFirst = 309, kStartCropRows = 1652;
constexpr uint32_t kDDRFullSize = 60000;
constexpr uint32_t kWakeRegister = 26, kWakeValue = 7;

// Overscan area of the single-frame output, unbinned.
constexpr kavscheme::Areas kAreas{.overscan = {348, 6, 3000, 20},
                                  .effective = {KAVGRIVLODBASE::kLeftMargin, KAVGRIVLODBASE::kTopMargin,
                                                KAVGRIVLODBASE::kImageWidth, KAVGRIVLODBASE::kImageHeight}};

// A caller's value as a 16-bit register value: truncated, below 0 as 0, above the
// register as its top (never wrapped).
uint16_t Sat16(double v) {
  // Written as a negated comparison so that NaN, for which every comparison is false, also ends as
  // 0. On the top side 70000 becomes 65535.
  if (!(v > 0)) return 0;
  return static_cast<uint16_t>(std::min(v, 65535.0));
}


// The clamp must come before the cast, since converting a double outside the int32_t range is
// undefined. -3e9 becomes -2147483648, and NaN, which a clamp would let through, is caught first
// as 0.
int32_t SatI32(double v) {
  if (std::isnan(v)) return 0;
  return static_cast<int32_t>(std::clamp(v, -2147483648.0, 2147483647.0));
}

// The ranges; the gain's top is lower while the camera streams live.
constexpr kavscheme::Controls kAnswers{.ranges = lod::kRanges, .live_gain_max = lod::kLiveGainMax};

// The family's row of the USB3 scheme. Its last errors name the upper-case file; its gain
// step is the FPGA's digital gain; the colour gains stay within their announced range.
constexpr kavscheme::Row kLodRow{
    .log = {"KAVGRIVLODBASE.CPP", "KAVGRIVLODBASE.CPP", "KAVLODC.CPP"},
    .defaults = {.camtime = 20000, .cambits = 16, .usbtraffic = 0},
    .timing = {.pllratio = kPeriodOther,
               .hmax_ref = KAVGRIVLODBASE::kLineRef,
               .vmax_ref = KAVGRIVLODBASE::kFrameRefSingle,
               .hmax = KAVGRIVLODBASE::kLineRef,
               .vmax = KAVGRIVLODBASE::kFrameRefSingle},
    .setup = kavscheme::steps::kCooledSetUpDigitalGain,
    .sensor = {.target = kSensorTarget, .shr_reg = lod::kRegShutter, .crop_start_reg = lod::kRegCropStart,
               .crop_size_reg = lod::kRegCropRows, .standby_reg = 0, .wake_value = 0},
    .line = {.usb2_extra8 = 12288, .usb2_extra16 = 24576},
    // Single frames: no packet kept back in the last cycle.
    .ddr = {.kp1 = 1, .kp2 = 0, .region_error = false},
    .balance = {.kind = kavscheme::BalanceKind::SensorGains, .red = lod::kRegRed, .green = lod::kRegGreen,
                .green2 = lod::kRegGreen2, .blue = lod::kRegBlue, .max = lod::kAnalogGainMax, .traced = false},
    .focus_log = "SetFocusSetting %d %d",
    .ddr_queries = true,
    .areas = &kAreas,
    .controls = &kAnswers,
    .fpga_version = kavscheme::FpgaVersion::Checked,
    .ddr_threshold = KAVGRIVLODBASE::kDDRBufferThreshold,
};

}  // namespace

KAVGRIVLODBASE::KAVGRIVLODBASE() : KAVGRIVCOOLBASE(kLodRow) {
  OutputDebugPrintf(4, "KAVRIN|KAVGRIVLODBASE.CPP|KAVGRIVLODBASE|KAVGRIVLODBASE");
  kavstartup::SetChipFromPixels(*this, kImageWidth, kImageHeight, kPixelUm);
  chipoutputbits = 14;
  hasHumiditySensor_base = 0;
  hasPressureSensor_base = 0;
}

KAVGRIVLODBASE::~KAVGRIVLODBASE() {
  // The thread uses this object: it must have ended before the object goes.
  flagquit = 1;
  // The flag is set before the wake, so a thread that was waiting finds it set when it looks. The
  // joinable test covers an object whose exposure thread was not started.
  countwake.wake();
  if (exposurethread.joinable()) exposurethread.join();
}

// ---------------------------------------------------------------------------
// Register access
// ---------------------------------------------------------------------------

namespace st = kavsensortable;

void KAVGRIVLODBASE::WriteCMOSSHS(void *handle, uint32_t value) { WriteShutterLine(handle, value); }

// The level comes from camoffset and the argument is ignored, so a caller has to store the new
// offset before calling this.
void KAVGRIVLODBASE::WriteCMOSOffset(void *handle, uint32_t) {
  WriteSensorSetting(handle, lod::kEntryOffset, lod::kRegOffset, OffsetLevel(camoffset));
}

void KAVGRIVLODBASE::WriteCMOSAnalogGainGreen(void *handle, uint32_t gain) {
  WriteBalance(handle, Colour::Green, static_cast<uint16_t>(gain));
}

void KAVGRIVLODBASE::InitSPISleep(void *handle) {
  // The sensor's wake-up writes the FPGA replays before and after the kept settings.
  const st::Entry entries[] = {{0, 0, 4}, {1, 1, 2}, {2, 1, 2}, {st::kEntries - 1, 1, 2}};
  st::Fill(*this, handle, entries);
}

// Plays the steps of lod::kStartUp strictly in table order, since the writes to the FPGA and the
// sensor are interleaved with changes of frame and line length. Register values are narrowed to 16
// bits, while the lengths for SetVMAX and SetHMAX are passed on as the table has them.
void KAVGRIVLODBASE::CMOS_TakePhoto(void *handle) {
  for (const lod::Step &s : lod::kStartUp) {
    switch (s.target) {
      case lod::Target::Fpga:
        WriteFPGA(handle, s.reg, static_cast<uint16_t>(s.value));
        break;
      case lod::Target::Sensor:
        WriteSensor(handle, s.reg, static_cast<uint16_t>(s.value));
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

// The requested depth is ignored and 16 is passed on, so a caller asking for 8 still leaves the
// FPGA at 16 bits; an 8-bit choice shows only in cambits.
void KAVGRIVLODBASE::SetFPGAOutputBits(void *handle, uint32_t) { KAVGRIVBASE::SetFPGAOutputBits(handle, 16); }

// Register and pllratio have to change together, because ShutterLine converts microseconds to
// lines with pllratio. Divider 3 gives 0.04 us, 4 gives about 0.0533 us and any other value, 2
// included, about 0.0267 us.
void KAVGRIVLODBASE::SetFreqDiv(void *handle, uint8_t divider) {
  WriteFPGA(handle, kPixelClockRegister, divider);
  pllratio = divider == 3 ? kPeriodDiv3 : divider == 4 ? kPeriodDiv4 : kPeriodOther;
}

// ---------------------------------------------------------------------------
// SPI modes and initialisation
// ---------------------------------------------------------------------------

void KAVGRIVLODBASE::FPGASPIMode(void *handle) {
  WriteShutterLine(handle, 1);
  InitSPISleep(handle);
  st::HandToFPGA(*this, handle, static_cast<uint16_t>(vmax_ref - kSleepStartBefore), kSleepEnd);
}

void KAVGRIVLODBASE::SendColourGains(void *handle) {
  WriteBalance(handle, Colour::Red, BalanceValue(camred2green));
  WriteBalance(handle, Colour::Green, BalanceValue(camgreen));
  WriteBalance(handle, Colour::Blue, BalanceValue(camblue2green));
}

// Brings the sensor up from reset while the camera is held idle. Clock divider, line length and
// frame length are set before the start-up table is played, and the kept colour gains, offset and
// gain are sent after it. Idle is released as the last step, when all of these writes are done.
void KAVGRIVLODBASE::FX3SPIMode(void *handle) {
  SpiPath(handle, 0);
  WriteSensor(handle, 0, 0);
  SetIDLE(handle);
  EnableDDR(handle);
  SetDDRFullSize(handle, kDDRFullSize);
  SetPatchVPosition(handle, 0xFFFFFFFF);
  SetFreqDiv(handle, kLiveDivider);
  CMOSReset(handle);
  SetHMAX(handle, hmax_ref);
  SetVMAX(handle, vmax_ref);
  // This crop serves the start-up only; SetChipResolution puts the crop for the chosen region in
  // its place.
  SetFPGACrop(handle, kStartCropFirst, kStartCropRows);
  CMOS_TakePhoto(handle);
  WriteShutterLine(handle, 1);
  DisableLock(handle);
  AMPVControl(handle, 0);
  InitSPISleep(handle);
  SendColourGains(handle);
  WriteSensor(handle, 1, 2);
  WriteSensor(handle, kWakeRegister, kWakeValue);
  // Passing camoffset back in leaves the kept value unchanged and has the effect of writing it to
  // the sensor.
  SetChipOffset(handle, camoffset);
  WriteFPGADigitalGain(handle, Sat16(camgain));
  ReleaseIDLE(handle);
}

void KAVGRIVLODBASE::ResetParameters() {
  ResetRunStart({.live_gain = kLiveGain,
                 .live_offset = kLiveOffset,
                 .live_colour_gain = kLiveColourGain,
                 .single_gain = kSingleGain,
                 .single_offset = kSingleOffset,
                 .debayerformat = kDebayerFormat,
                 .pllratio = kPeriodOther});
}

uint32_t KAVGRIVLODBASE::InitChipRegs(void *handle) {
  OutputDebugPrintf(4, "KAVRIN|KAVGRIVLODBASE.CPP|InitChipRegs|InitChipRegs");
  readnum = 0;
  // The reset runs before FX3SPIMode, which sends the kept gain, offset and colour gains on to the
  // camera.
  ResetParameters();
  if (Live()) {
    // The image size sets the limit that later regions are held to: live streaming offers the
    // effective area alone, single frames the whole output with its margins.
    ccdimagew = kImageWidth;
    ccdimageh = kImageHeight;
  } else {
    ccdimagew = kOutputWidth;
    ccdimageh = kOutputHeight;
    ApplyAreas();
    // The effective area as the sensor's, unbinned, until the next binning change.
    onlyStartX = kLeftMargin;
    onlyStartY = kTopMargin;
    onlySizeX = kImageWidth;
    onlySizeY = kImageHeight;
  }
  kavstartup::SetChipFromPixels(*this, ccdimagew, ccdimageh, kPixelUm);

  // An earlier live region may have left its own frame length in vmax_ref. Both references are put
  // back before the two mode calls below, which derive the sleep start from them and send them to
  // the camera.
  hmax_ref = kLineRef;
  vmax_ref = kFrameRefSingle;
  FPGASPIMode(handle);
  FX3SPIMode(handle);

  // Each setter runs only where the camera has its control; the first that fails ends the
  // set-up with its answer.
  if (const uint32_t ret = RunSetUp(handle, "InitChipRegs"); ret != KAVRIN_SUCCESS) return ret;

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

int32_t KAVGRIVLODBASE::ShutterLine(double exposure_us) const {
  // The shutter line is the frame length less the exposure in lines. With vmax 5000, hmax 1000 and
  // 1 / 37.5 us per clock, 20010 us is 750.375 lines, and 4249.625 is cut to 4249. An exposure
  // longer than the frame gives a negative line: 200000 us is about 7500 lines, so about -2500. A
  // negative or NaN exposure counts as 0 and gives vmax.
  const double t = exposure_us > 0 ? exposure_us : 0;
  return SatI32(std::trunc(vmax - t / hmax / pllratio));
}

uint32_t KAVGRIVLODBASE::SetChipExposeTime(void *handle, double exposure_us) {
  camtime = exposure_us;
  // Line and frame length are settled before ShutterLine is called, as it reads both. The lower
  // bound of 1 keeps its division by hmax from dividing by zero in single-frame mode.
  hmax = Live() ? LiveLineLength() : std::max<uint32_t>(hmax_ref, 1);
  vmax = vmax_ref;
  shr = ShutterLine(camtime);
  // In single-frame mode the method stops at the arithmetic: camtime, hmax, vmax and shr are
  // updated and no register is written here.
  if (Live()) {
    ShutterOrSleep(handle, camtime, true);
    SetHMAX(handle, hmax);
    SetVMAX(handle, vmax);
    // The first row is rounded up to an even one: 5 becomes 6 and 6 stays 6. The window is longer
    // than the region by the top and bottom margins, matching the rows SetChipResolution counts
    // into the live output.
    WriteRowWindow(handle, (unbinningy + 1) / 2 * 2, unbinningysize + kTopMargin + kBottomMargin);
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
  // camgain keeps the caller's value in full; the limit to 16 bits applies only to what is
  // written. Live gain is therefore purely the FPGA's digital gain, up to 65535.
  camgain = gain;
  if (Live()) {
    WriteFPGADigitalGain(handle, Sat16(gain));
  } else {
    // A single-frame gain goes to the sensor through all three colour channels and overwrites
    // colour gains set earlier. The digital gain is put to 1 so that a factor left over from live
    // mode does not multiply the result.
    camred2green = camgreen = camblue2green = gain;
    SendColourGains(handle);
    WriteFPGADigitalGain(handle, 1);
  }
  OutputDebugPrintf(4, "KAVRIN|KAVGRIVLODBASE.CPP|SetChipGain|camgain %f", camgain);
  return KAVRIN_SUCCESS;
}

// Scales the caller's range of 0 to kOffsetScale linearly onto 0 to kBlackLevelMax, so half the
// scale gives half the level. Larger offsets stop at the top level, while negative ones and NaN
// become 0 in Sat16.
uint16_t KAVGRIVLODBASE::OffsetLevel(double offset) {
  return Sat16(std::min(offset / lod::kOffsetScale * lod::kBlackLevelMax, double{lod::kBlackLevelMax}));
}

uint32_t KAVGRIVLODBASE::SetChipOffset(void *handle, double offset) {
  // Must be stored before WriteCMOSOffset is called, which takes the level from camoffset and not
  // from its argument; the 0 passed there has no effect.
  camoffset = offset;
  OutputDebugPrintf(4, "KAVRIN|KAVGRIVLODBASE.CPP|SetChipOffset|camoffset %f", camoffset);
  WriteCMOSOffset(handle, 0);
  return KAVRIN_SUCCESS;
}

// Traffic has no register write of its own here. The stored value is followed by a new run of
// SetChipExposeTime, which asks LiveLineLength again in live mode and moves the shutter line to
// suit. Single-frame mode stores 0 whatever was asked.
uint32_t KAVGRIVLODBASE::SetChipUSBTraffic(void *handle, double traffic) {
  usbtraffic = Live() ? traffic : 0;
  SetChipExposeTime(handle, camtime);
  ClearDDRPulse(handle);
  return KAVRIN_SUCCESS;
}

uint32_t KAVGRIVLODBASE::SetChipBitsMode(void *handle, uint32_t bits) {
  // In this view mode the requested depth is ignored and all three depth fields become 8, with
  // nothing sent to the camera.
  if (camviewmode == 1) {
    OutputDebugPrintf(4, "KAVRIN|KAVGRIVLODBASE.CPP|SetChipBitsMode|8bits mode");
    chipoutputbits = 8;
    outputdataactualbits = 8.0;
    cambits = 8;
    return KAVRIN_SUCCESS;
  }
  // Samples keep 14 significant bits whichever depth the caller picks; cambits alone tells 8 from
  // 16. psize is not touched here, and SetChipResolution works it out from cambits.
  chipoutputbits = 14;
  outputdataactualbits = 14.0;
  cambits = bits == 8 ? 8 : 16;
  OutputDebugPrintf(4, "KAVRIN|KAVGRIVLODBASE.CPP|SetChipBitsMode|%s", bits == 8 ? "8bits mode" : "16bits mode");
  SetFPGAOutputBits(handle, 16);
  return KAVRIN_SUCCESS;
}

// ---------------------------------------------------------------------------
// Region, focus, ranges
// ---------------------------------------------------------------------------

uint32_t KAVGRIVLODBASE::SetChipResolution(void *handle, uint32_t x, uint32_t y, uint32_t xsize, uint32_t ysize) {
  OutputDebugPrintf(4, "KAVRIN|KAVGRIVLODBASE.CPP|SetChipResolution|SetChipResolution %d %d %d %d", x, y, xsize, ysize);
  const UnbinnedWindow w = Unbin(x, y, xsize, ysize);
  // The test comes before TakeUnbinnedWindow, so a refused region leaves the earlier window and
  // all output sizes in force.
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
  // Rows are put out in full width in both modes, so a narrower region is cut out later by way of
  // roixstart.
  chipoutputsizex = kOutputWidth;
  if (Live()) {
    // Live mode reads only the region's rows plus the margins. SetChipExposeTime starts the
    // sensor's window at the region, so the image begins kTopMargin rows into the output wherever
    // the region lies. The frame length follows the row count, which makes a lower region stream
    // with shorter frames.
    chipoutputsizey = unbinningysize + kTopMargin + kBottomMargin;
    SetFPGACrop(handle, kCropFirst, chipoutputsizey);
    roixstart = unbinningx + kLeftMargin;
    roiystart = kTopMargin;
    vmax_ref = chipoutputsizey + kLiveFrameExtra;
  } else {
    OutputDebugPrintf(4, "KAVRIN|KAVGRIVLODBASE.CPP|SetChipResolution|the real resolution is %dx%d", kOutputWidth,
                      kOutputHeight);
    chipoutputsizey = kOutputHeight;
    // A single frame always has the full output height, so the region is merely a cut from it.
    // With the overscan removed, x and y count from the corner of the effective area and the
    // margins are added; otherwise they count from the corner of the output.
    roixstart = overScanRemove ? unbinningx + kLeftMargin : unbinningx;
    roiystart = overScanRemove ? unbinningy + kTopMargin : unbinningy;
    vmax_ref = kFrameRefSingle;
    WriteRowWindow(handle, 0, kOutputWidth);
    SetFPGACrop(handle, kCropFirst, kSingleCropRows);
  }
  // Has to follow the branch above, since each mode has just given vmax_ref a new value.
  SetSleepStart(handle, static_cast<uint16_t>(vmax_ref - kSleepStartBefore));
  SetSleepEnd(handle, kSleepEnd);
  // The same exposure is set again because its shutter line is counted from the end of the frame,
  // whose length may have changed. In live mode this call also sends the new row window.
  SetChipExposeTime(handle, camtime);

  totalp = 1;
  readp = 1;
  // The product is formed in 64 bits because the count of bits outgrows the count of bytes: 3000 x
  // 2000 samples at 16 bits are 96000000 bits for 12000000 bytes, and 32 bits would wrap from
  // 268435456 samples on.
  psize = static_cast<uint32_t>(uint64_t{chipoutputsizex} * chipoutputsizey * cambits / 8);
  // Comes last, when the output size and the region's start within it are both settled for the
  // current mode.
  kavregion::FitRegionToOutput(*this, "KAVGRIVLODBASE.CPP", x, y, xsize, ysize);
  return KAVRIN_SUCCESS;
}
