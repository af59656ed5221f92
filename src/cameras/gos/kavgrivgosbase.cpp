// KAVGRIVGOSBASE: the GOS sensor's registers, start-up, timing, gains, region and depth.
#include "cameras/gos/kavgrivgosbase.h"

#include <algorithm>
#include <cmath>

#include "camera/kavbase_detail.h"
#include "cameras/control_table.h"
#include "core/kavlog.h"
#include "usb3/kavsensortable.h"

namespace {

constexpr const char *kErrorFile = "kavgrivgosbase.cpp";

// ---- Requests ----
constexpr uint8_t kSensorWriteRequest = 0xB8;
constexpr uint8_t kSensorBurstRequest = 0xBA;
constexpr uint16_t kSensorTarget = 2;  // wValue of the sensor requests

// ---- Sensor registers ----
constexpr uint8_t kStandby = 0;  // 0 while the host sets the shutter, 4 after a single-frame set-up
constexpr uint8_t kRunMode = 1;  // written 2 at the start and before a crop
constexpr uint16_t kShutterLow = 6;     // and 7: the 16-bit shutter line
constexpr uint16_t kCropStartLow = 8;   // and 9
constexpr uint16_t kCropRowsLow = 10;   // and 11
constexpr uint16_t kOffsetLow = 31;     // and 32
constexpr uint8_t kGainRed = 45, kGainGreen1 = 47, kGainBlue = 49, kGainGreen2 = 51;
constexpr uint16_t kStandbyHold = 4, kStandbyRun = 0, kRunModeValue = 2;

// ---- Entries of the FPGA's sensor-write table each setting owns ----
constexpr uint8_t kEntryOffset = 3;   // and 4: the 16-bit black level
constexpr uint8_t kEntryRed = 5, kEntryGreen1 = 7, kEntryGreen2 = 9, kEntryBlue = 11;
constexpr uint8_t kEntryShutter = 13;    // and 14
constexpr uint8_t kEntryCropStart = 15;  // and 16
constexpr uint8_t kEntryCropRows = 17;   // and 18
// The fill-ins the FPGA replays around them: register 0 = 0 first, then run-mode writes.
constexpr kavsensortable::Entry kSleepTable[] = {
    {0, kStandby, 0},  {1, kRunMode, 2}, {2, kRunMode, 2},  {3, kRunMode, 2},  {4, kRunMode, 2},
    {6, kRunMode, 2},  {8, kRunMode, 2}, {10, kRunMode, 2}, {12, kRunMode, 2}, {19, kRunMode, 2},
};

// ---- The sensor's start-up table: one burst each, 0x02, the first register, the values
// of the registers from it on. ----
struct Burst {
  uint8_t length;
  uint8_t bytes[14];
};
constexpr Burst kStartup[] = {
    {3, {0x02, 0x00, 0x04}},
    {4, {0x02, 0x0C, 0x00, 0x22}},
    {14, {0x02, 0x13, 0x50, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}},
    {4, {0x02, 0x21, 0x00, 0x00}},
    {4, {0x02, 0x2A, 0x05, 0x03}},
    {10, {0x02, 0x2C, 0x30, 0x2B, 0xB2, 0x02, 0xB3, 0x02, 0xB4, 0x02}},
    {3, {0x02, 0x01, 0x02}},
    {4, {0x02, 0x06, 0x01, 0x00}},
    {7, {0x02, 0x0E, 0x0C, 0xA0, 0x00, 0x00, 0x0A}},
    {4, {0x02, 0x1F, 0x58, 0x02}},
    {9, {0x02, 0x23, 0x07, 0x10, 0x40, 0x00, 0x06, 0x03, 0x54}},
    {3, {0x02, 0x3E, 0x33}},
    {5, {0x02, 0x44, 0x6E, 0x32, 0x3E}},
    {3, {0x02, 0x4F, 0x28}},
    {6, {0x02, 0x51, 0x32, 0x00, 0x05, 0x30}},
    {4, {0x02, 0x57, 0x02, 0x00}},
    {5, {0x02, 0x5A, 0x00, 0x00, 0x00}},
    {4, {0x02, 0x67, 0x00, 0x00}},
    {3, {0x02, 0x6A, 0x00}},
    {6, {0x02, 0x6F, 0x48, 0x2A, 0x99, 0xA8}},
    {3, {0x02, 0x76, 0x54}},
    {3, {0x02, 0x7B, 0x30}},
    {3, {0x02, 0x8F, 0x05}},
    {3, {0x02, 0x98, 0x7E}},
    {6, {0x02, 0xA5, 0xE1, 0x65, 0xA0, 0x81}},
    {4, {0x02, 0xAB, 0x40, 0x9C}},
    {6, {0x02, 0xAE, 0x16, 0x42, 0x40, 0x9C}},
    {4, {0x02, 0xB8, 0x70, 0x70}},
    {3, {0x02, 0xC0, 0x41}},
    {3, {0x02, 0xC3, 0x55}},
    {3, {0x02, 0xE4, 0x02}},
    {3, {0x02, 0xF8, 0x80}},
    {3, {0x02, 0xF8, 0x00}},
};
static_assert(std::size(kStartup) == 33);

// ---- Geometry ----
constexpr uint32_t kSensorRowsStartup = 3400;  // FPGA crop rows before any region
constexpr uint32_t kOverscanX = 4974, kOverscanY = 62, kOverscanW = 20, kOverscanH = 3280;
constexpr uint32_t kEffectiveW = 4952, kEffectiveH = 3288;
constexpr uint32_t kMinSingleRows = 300, kRaiseAtOrBelow = 199;
constexpr uint32_t kVmaxLiveExtra = 50, kVmaxSingleExtra = 100;
constexpr uint32_t kSleepStartBeforeFrameEnd = 12, kSleepEnd = 58;

// ---- Timing ----
constexpr uint32_t kHmaxRef = 1518, kVmaxRefStartup = 3456;
constexpr double kPllDiv2 = 0.02, kPllDiv3 = 0.030003000300030006;
constexpr uint8_t kDiv2 = 2, kDiv3 = 3;
constexpr uint16_t kFpgaDivider = 11;
constexpr double kUsb3TrafficStep = 256, kUsb2TrafficStep = 768, kUsb2LineFactor = 6;
constexpr uint32_t kDDRFullSizeValue = 60000;
constexpr uint32_t kStartupSleepStart = 3370;
// Sleep frames go into 16 bits and the lock frames are one more.
constexpr int32_t kMaxSleepFrames = 0xFFFE;
constexpr uint8_t kIgnoredFrames = 2;

// ---- Ranges ----
constexpr double kMaxOffset = 100, kMaxCMOSOffset = 2047;
constexpr uint32_t kMaxAnalogGain = 255;
constexpr double kWBRedScale = 255.0 / 15.0;
constexpr double kMaxSingleGain = 15, kMaxLiveGain = 255;

constexpr kavcontrols::Range kRanges[] = {
    {CONTROL_BRIGHTNESS, -1, 1, 0.1}, {CONTROL_CONTRAST, -1, 1, 0.1},         {CONTROL_WBR, 0, 15, 1},
    {CONTROL_WBB, 0, 15, 1},          {CONTROL_WBG, 0, 15, 1},                {CONTROL_GAMMA, 0, 2, 0.1},
    {CONTROL_OFFSET, 0, kMaxOffset, 1}, {CONTROL_EXPOSURE, 1, 3.6e9, 1},      {CONTROL_TRANSFERBIT, 8, 16, 8},
    {CONTROL_USBTRAFFIC, 0, 60, 1},   {CONTROL_CURTEMP, -50, 50, 0.5},        {CONTROL_COOLER, -50, 50, 0.5},
    {CONTROL_CURPWM, 0, 255, 1},      {CONTROL_MANULPWM, 0, 255, 1},
};

uint8_t Low(uint32_t v) { return static_cast<uint8_t>(v & 0xFF); }
uint32_t Trunc(double v) { return static_cast<uint32_t>(kavbase_detail::TruncClamp(v, 0)); }

// The set-up of InitChipRegs after the sensor start, through the camera interface; each
// step only where its control is offered (the region always).
struct InitStep {
  static constexpr int kAlways = -1;
  int control;
  const char *error;  // the line logged when the step fails
  uint32_t (*run)(KAVGRIVGOSBASE &cam, void *handle);
};
constexpr InitStep kInitSteps[] = {
    {CONTROL_SPEED, "InitChipRegs SetChipSpeed error",
     [](KAVGRIVGOSBASE &c, void *h) { return c.SetChipSpeed(h, c.usbspeed); }},
    {InitStep::kAlways, "InitChipRegs SetChipResolution error",
     [](KAVGRIVGOSBASE &c, void *h) { return c.SetChipResolution(h, 0, 0, c.camx, c.camy); }},
    {CONTROL_USBTRAFFIC, "InitChipRegs SetChipUSBTraffic error",
     [](KAVGRIVGOSBASE &c, void *h) { return c.SetChipUSBTraffic(h, c.usbtraffic); }},
    {CONTROL_GAIN, nullptr,
     [](KAVGRIVGOSBASE &c, void *h) {
       c.WriteFPGADigitalGain(h, Trunc(c.camgain));
       return uint32_t{KAVRIN_SUCCESS};
     }},
    {CONTROL_OFFSET, "InitChipRegs SetChipOffset error",
     [](KAVGRIVGOSBASE &c, void *h) { return c.SetChipOffset(h, c.camoffset); }},
    {CONTROL_TRANSFERBIT, "InitChipRegs SetChipBitsMode error",
     [](KAVGRIVGOSBASE &c, void *h) { return c.SetChipBitsMode(h, c.cambits); }},
    {CONTROL_EXPOSURE, "InitChipRegs SetChipExposeTime error",
     [](KAVGRIVGOSBASE &c, void *h) { return c.SetChipExposeTime(h, c.camtime); }},
    {CONTROL_WBR, "InitChipRegs SetChipWBRed error",
     [](KAVGRIVGOSBASE &c, void *h) { return c.SetChipWBRed(h, c.camred2green); }},
    {CONTROL_WBG, "InitChipRegs SetChipWBGreen error",
     [](KAVGRIVGOSBASE &c, void *h) { return c.SetChipWBGreen(h, c.camgreen); }},
    {CONTROL_WBB, "InitChipRegs SetChipWBBlue error",
     [](KAVGRIVGOSBASE &c, void *h) { return c.SetChipWBBlue(h, c.camblue2green); }},
};

}  // namespace

KAVGRIVGOSBASE::KAVGRIVGOSBASE() {
  OutputDebugPrintf(4, "KAVRIN|KAVGRIVGOSBASE.CPP|KAVGRIVGOSBASE|KAVGRIVGOSBASE");
  SetGeometry(kOutputWidth, kOutputHeight);
  onlyStartX = leftmargin;
  onlyStartY = topmargin;
  onlySizeX = kEffectiveW;
  onlySizeY = kEffectiveH;
  usbep = 0x81;
  cambits = 16;
  camchannels = 1;
  usbspeed = 0;
  camtime = 20000;
  camoffset = 0;
  streammode = 0;
  usbtraffic = 0;
  resolutionmode = 0;
  debayerformat = 4;
  flagquit = 1;
  roichanged = 0;
}

KAVGRIVGOSBASE::~KAVGRIVGOSBASE() {
  OutputDebugPrintf(4, "KAVRIN|KAVGRIVGOSBASE.CPP|~KAVGRIVGOSBASE|~KAVGRIVGOSBASE");
}

void KAVGRIVGOSBASE::SetGeometry(uint32_t width, uint32_t height) {
  ccdimagew = width;
  ccdimageh = height;
  ccdpixelw = ccdpixelh = kPixelUm;
  ccdchipw = width * kPixelUm / 1000;
  ccdchiph = height * kPixelUm / 1000;
  camx = width;
  camy = height;
}

void KAVGRIVGOSBASE::ResetParameters() {
  OutputDebugPrintf(4, "KAVRIN|KAVGRIVGOSBASE.CPP|ResetParameters|");
  oldchipoutputsizex = oldchipoutputsizey = oldchipoutputbits = 0xFFFFFFFF;
  shr = 1;
  liverunning = 0;
  specialdropbychip = 1;
  pllratio = kPllDiv2;
  camviewmode = 0;
  camred2green = camgreen = camblue2green = 7;
  camgain = streammode == 1 ? 30 : 1;
  camddr = 1;
  // Answered for DDR_BUFFER_READ_THRESHOLD: a frame of the image in 2 KiB units.
  ddrbufferthreshold = static_cast<uint32_t>(uint64_t{ccdimagew} * ccdimageh * 4 / 2048);
}

// ---------------------------------------------------------------------------
// Sensor writers
// ---------------------------------------------------------------------------

uint32_t KAVGRIVGOSBASE::WriteCMOS(void *handle, uint16_t reg, uint16_t value) {
  uint8_t data = Low(value);
  return vendTXD_Ex(handle, kSensorWriteRequest, kSensorTarget, reg, &data, 1);
}

void KAVGRIVGOSBASE::WriteCMOSSHS(void *handle, uint32_t v) {
  kavsensortable::Write16(*this, handle, kSensorTarget, kShutterLow, kEntryShutter, static_cast<uint16_t>(v));
}

void KAVGRIVGOSBASE::WriteCMOSOffset(void *handle, uint32_t v) {
  const uint32_t n = std::min<uint32_t>(v, static_cast<uint32_t>(kMaxCMOSOffset));
  kavsensortable::Write16(*this, handle, kSensorTarget, kOffsetLow, kEntryOffset, static_cast<uint16_t>(n));
}

// The gain registers take one byte: a larger value saturates there instead of wrapping to
// its low byte, which would turn a high gain into a low one.
void KAVGRIVGOSBASE::WriteCMOSAnalogGainRed(void *handle, uint32_t g) {
  const uint8_t v = static_cast<uint8_t>(std::min(g, kMaxAnalogGain));
  const kavsensortable::Entry e[] = {{kEntryRed, kGainRed, v}};
  kavsensortable::WriteSetting(*this, handle, kSensorTarget, e);
}

void KAVGRIVGOSBASE::WriteCMOSAnalogGainGreen(void *handle, uint32_t g) {
  const uint8_t v = static_cast<uint8_t>(std::min(g, kMaxAnalogGain));
  const kavsensortable::Entry e[] = {{kEntryGreen1, kGainGreen1, v}, {kEntryGreen2, kGainGreen2, v}};
  kavsensortable::WriteSetting(*this, handle, kSensorTarget, e);
}

void KAVGRIVGOSBASE::WriteCMOSAnalogGainBlue(void *handle, uint32_t g) {
  const uint8_t v = static_cast<uint8_t>(std::min(g, kMaxAnalogGain));
  const kavsensortable::Entry e[] = {{kEntryBlue, kGainBlue, v}};
  kavsensortable::WriteSetting(*this, handle, kSensorTarget, e);
}

void KAVGRIVGOSBASE::SetCMOSCrop(void *handle, uint32_t startrow, uint32_t rows) {
  OutputDebugPrintf(4, "KAVRIN|KAVGRIVGOSBASE.CPP|SetCMOSCrop|  SetCMOSCrop %d %d", startrow, rows);
  kavsensortable::Write16(*this, handle, kSensorTarget, kCropStartLow, kEntryCropStart, static_cast<uint16_t>(startrow));
  kavsensortable::Write16(*this, handle, kSensorTarget, kCropRowsLow, kEntryCropRows, static_cast<uint16_t>(rows));
}

void KAVGRIVGOSBASE::InitSPISleep(void *handle) { kavsensortable::Fill(*this, handle, kSleepTable); }

void KAVGRIVGOSBASE::IMX071_TakePhoto(void *handle) {
  for (const Burst &b : kStartup) {
    uint8_t data[sizeof b.bytes];
    std::copy_n(b.bytes, b.length, data);
    vendTXD_Ex(handle, kSensorBurstRequest, kSensorTarget, 0, data, b.length);
  }
}

void KAVGRIVGOSBASE::SetFreqDiv(void *handle, uint8_t divider) {
  WriteFPGA(handle, kFpgaDivider, divider);
  pllratio = divider == kDiv3 ? kPllDiv3 : kPllDiv2;
}

// The slower clock only where the link would not keep up: live 16-bit frames through the
// DDR.
void KAVGRIVGOSBASE::CalcFreqDiv(void *handle) {
  SetFreqDiv(handle, streammode == 1 && cambits == 16 && camddr == 1 ? kDiv3 : kDiv2);
}

void KAVGRIVGOSBASE::FPGASPIMode(void *handle) {
  WriteCMOSSHS(handle, 1);
  InitSPISleep(handle);
  kavsensortable::HandToFPGA(*this, handle, kStartupSleepStart, kSleepEnd);
}

void KAVGRIVGOSBASE::FX3SPIMode(void *handle) {
  SpiPath(handle, 0);
  SetIDLE(handle);
  EnableDDR(handle);
  SetDDRFullSize(handle, kDDRFullSizeValue);
  SetPatchVPosition(handle, 0xFFFFFFFF);
  SetFreqDiv(handle, kDiv2);
  CMOSReset(handle);
  SetHMAX(handle, hmax_ref);
  SetVMAX(handle, vmax_ref);
  SetFPGACrop(handle, kFpgaLineWidth, kSensorRowsStartup);
  SetChipBitsMode(handle, 16);
  IMX071_TakePhoto(handle);
  SetChipOffset(handle, camoffset);
  WriteFPGADigitalGain(handle, Trunc(camgain));
  WriteCMOSAnalogGainRed(handle, Trunc(camred2green));
  WriteCMOSAnalogGainGreen(handle, Trunc(camgreen));
  WriteCMOSAnalogGainBlue(handle, Trunc(camblue2green));
  WriteCMOS(handle, kStandby, kStandbyHold);
  WriteCMOS(handle, kStandby, kStandbyRun);
  WriteCMOS(handle, kRunMode, kRunModeValue);
  DisableLock(handle);
  AMPVControl(handle, 0);
  InitSPISleep(handle);
  ReleaseIDLE(handle);
}

// ---------------------------------------------------------------------------
// Initialisation
// ---------------------------------------------------------------------------

uint32_t KAVGRIVGOSBASE::InitChipRegs(void *handle) {
  OutputDebugPrintf(4, "KAVRIN|KAVGRIVGOSBASE.CPP|InitChipRegs|InitChipRegs");
  ResetParameters();
  if (streammode == 1)
    SetGeometry(kOutputWidth - leftmargin - rightmargin - rightdummy, kOutputHeight - topdummy - topmargin);
  else
    SetGeometry(kOutputWidth - rightdummy, kOutputHeight - topdummy);
  hmax_ref = kHmaxRef;
  vmax_ref = kVmaxRefStartup;
  FPGASPIMode(handle);
  FX3SPIMode(handle);
  for (const InitStep &step : kInitSteps) {
    if (step.control != InitStep::kAlways && IsChipHasFunction(static_cast<CONTROL_ID>(step.control)) != 0) continue;
    const uint32_t ret = step.run(*this, handle);
    if (ret != 0 && step.error != nullptr) {
      OutputDebugPrintf(4, "KAVRIN|KAVGRIVGOSBASE.CPP|InitChipRegs|%s", step.error);
      return ret;
    }
  }
  bitsreinit = 1;
  return KAVRIN_SUCCESS;
}

// ---------------------------------------------------------------------------
// Timing
// ---------------------------------------------------------------------------

uint32_t KAVGRIVGOSBASE::SetChipExposeTime(void *handle, double exposure_us) {
  camtime = exposure_us;
  SetChipExposeTime_Internal(handle, exposure_us);
  return KAVRIN_SUCCESS;
}

void KAVGRIVGOSBASE::SetChipExposeTime_Internal(void *handle, double t) {
  OutputDebugPrintf(4,
                    "KAVRIN|KAVGRIVGOSBASE.CPP|SetChipExposeTime_Internal|  "
                    "SetChipExposureTime_Internal------------SetChipExposure------------------- %f",
                    t);
  const bool live = streammode == 1;
  if (!live)
    hmax = hmax_ref;
  else if (is_superspeed == 1)
    hmax = Trunc(hmax_ref + kUsb3TrafficStep * usbtraffic);
  else
    hmax = Trunc(kUsb2LineFactor * hmax_ref + kUsb2TrafficStep * usbtraffic);
  vmax = vmax_ref;
  shr = kavbase_detail::TruncClamp(vmax - t / hmax / pllratio);
  // Whole frames of the exposure; the frame length in lines times the line length is
  // taken in 32 bits as the camera counts it.
  auto frames = [&] {
    const uint32_t frame = vmax * hmax;
    return static_cast<uint32_t>(kavbase_detail::TruncClamp(t / (frame * pllratio), 0, kMaxSleepFrames));
  };
  const int64_t lines = vmax;
  if (live) {
    OutputDebugPrintf(4, "KAVRIN|KAVGRIVGOSBASE.CPP|SetChipExposeTime_Internal|time = %f vmax = %d vmax_ref = %d", t,
                      vmax, vmax_ref);
    OutputDebugPrintf(4, "KAVRIN|KAVGRIVGOSBASE.CPP|SetChipExposeTime_Internal|usbtraffic = %d hmax = %d hmax_ref = %d",
                      static_cast<int>(usbtraffic), hmax, hmax_ref);
    if (shr >= 2 && shr <= lines) {
      OutputDebugPrintf(4, "KAVRIN|KAVGRIVGOSBASE.CPP|SetChipExposeTime_Internal|shr = %d", shr);
      SetIDLE(handle);
      SpiPath(handle, 0);
      WriteCMOS(handle, kStandby, kStandbyRun);
      WriteCMOSSHS(handle, static_cast<uint32_t>(shr));
      SetSleepFrames(handle, 1);
      AMPVControl(handle, 0);
    } else {
      sleepframes = frames();
      shr = 1;
      OutputDebugPrintf(4, "KAVRIN|KAVGRIVGOSBASE.CPP|SetChipExposeTime_Internal|shr = %d frametime = %f sleepframes = %d",
                        shr, double(vmax) * hmax * pllratio, sleepframes);
      WriteCMOSSHS(handle, 1);
      SetIDLE(handle);
      if (sleepframes <= 1) sleepframes = 2;
      SetSleepFrames(handle, static_cast<uint16_t>(sleepframes));
      SpiPath(handle, 1);
      AMPVControl(handle, 1);
    }
    SetHMAX(handle, hmax);
    SetVMAX(handle, vmax);
    ReleaseIDLE(handle);
    return;
  }
  sleepframes = frames();
  if (shr >= 1 && shr <= lines) {
    SetIDLE(handle);
    if (sleepframes == 0) sleepframes = 1;
    SpiPath(handle, 0);
    WriteCMOS(handle, kStandby, kStandbyRun);
    WriteCMOSSHS(handle, static_cast<uint32_t>(shr));
    AMPVControl(handle, 0);
    SetSleepFrames(handle, 1);
  } else {
    if (sleepframes <= 1) sleepframes = 2;
    SetIDLE(handle);
    WriteCMOSSHS(handle, 1);
    SetSleepFrames(handle, static_cast<uint16_t>(sleepframes));
    SpiPath(handle, 1);
    AMPVControl(handle, 1);
  }
  SetLockFrames(handle, static_cast<uint16_t>(sleepframes + 1));
  EnableLock(handle);
  IgnoreFrames(handle, kIgnoredFrames);
  SetIDLE(handle);
  SetHMAX(handle, hmax);
  SetVMAX(handle, vmax);
  ClearDDRPulse(handle);
  ReleaseIDLE(handle);
  WriteCMOS(handle, kStandby, kStandbyHold);
}

// ---------------------------------------------------------------------------
// Gain, offset, colour, traffic, DDR, depth
// ---------------------------------------------------------------------------

uint32_t KAVGRIVGOSBASE::SetChipGain(void *handle, double gain) {
  const double g = std::isnan(gain) || gain < 1 ? 1.0 : gain;
  uint32_t digital = 1;
  camgain = g;
  if (streammode == 1) {
    digital = static_cast<uint32_t>(kavbase_detail::TruncClamp(g, 0, 0xFFFF));
  } else {
    camred2green = g / 15 * 255;
    camgreen = g;
    camblue2green = g;
    WriteCMOSAnalogGainRed(handle, Trunc(g * kWBRedScale));
    WriteCMOSAnalogGainGreen(handle, Trunc(g));
    WriteCMOSAnalogGainBlue(handle, Trunc(g));
  }
  WriteFPGADigitalGain(handle, digital);
  OutputDebugPrintf(4, "KAVRIN|KAVGRIVGOSBASE.CPP|SetChipGain| camgain %f", camgain);
  return KAVRIN_SUCCESS;
}

uint32_t KAVGRIVGOSBASE::SetChipWBRed(void *handle, double value) {
  camred2green = value;
  OutputDebugPrintf(4, "KAVRIN|KAVGRIVGOSBASE.CPP|SetChipWBRed|SetChipWBRed %f", value);
  WriteCMOSAnalogGainRed(handle, Trunc(value * kWBRedScale));
  return KAVRIN_SUCCESS;
}

uint32_t KAVGRIVGOSBASE::SetChipWBGreen(void *handle, double value) {
  camgreen = value;
  OutputDebugPrintf(4, "KAVRIN|KAVGRIVGOSBASE.CPP|SetChipWBGreen|SetChipWBGreen %f", value);
  WriteCMOSAnalogGainGreen(handle, Trunc(value));
  return KAVRIN_SUCCESS;
}

uint32_t KAVGRIVGOSBASE::SetChipWBBlue(void *handle, double value) {
  camblue2green = value;
  OutputDebugPrintf(4, "KAVRIN|KAVGRIVGOSBASE.CPP|SetChipWBBlue|SetChipWBBlue %f", value);
  WriteCMOSAnalogGainBlue(handle, Trunc(value));
  return KAVRIN_SUCCESS;
}

uint32_t KAVGRIVGOSBASE::SetChipOffset(void *handle, double offset) {
  camoffset = offset;
  const uint32_t n = std::min<uint32_t>(static_cast<uint32_t>(kavbase_detail::TruncClamp(offset, 0, 0xFFFF)),
                                        static_cast<uint32_t>(kMaxOffset));
  WriteCMOSOffset(handle, n);
  OutputDebugPrintf(4, "KAVRIN|KAVGRIVGOSBASE.CPP|SetChipOffset|camoffset %d", n);
  return KAVRIN_SUCCESS;
}

uint32_t KAVGRIVGOSBASE::SetChipUSBTraffic(void *handle, double traffic) {
  // Within the announced range: the line length grows with it and must fit 32 bits.
  usbtraffic = streammode == 1 ? (std::isnan(traffic) ? 0.0 : std::clamp(traffic, 0.0, 60.0)) : 0.0;
  SetChipExposeTime_Internal(handle, camtime);
  ClearDDRPulse(handle);
  OutputDebugPrintf(4, "KAVRIN|KAVGRIVGOSBASE.CPP|SetChipUSBTraffic|SetChipUSBTraffic %f", usbtraffic);
  return KAVRIN_SUCCESS;
}

uint32_t KAVGRIVGOSBASE::SetDDR(void *handle, double on) {
  OutputDebugPrintf(4, "KAVRIN|KAVGRIVGOSBASE.CPP|SetDDR| SetDDR %f", on);
  camddr = on == 0 ? 0 : 1;
  CalcFreqDiv(handle);
  SetChipExposeTime_Internal(handle, camtime);
  return KAVRIN_SUCCESS;
}

uint32_t KAVGRIVGOSBASE::SetChipBitsMode(void *handle, uint32_t bits) {
  OutputDebugPrintf(4,
                    "KAVRIN|KAVGRIVGOSBASE.CPP|SetChipBitsMode|  -----------------------setChipBitMode-------------------"
                    "------");
  if (bits == 8) {
    cambits = 8;
    chipoutputbits = 8;
    outputdataactualbits = 8.0;
    SetFPGAOutputBits(handle, 8);
    OutputDebugPrintf(4, "KAVRIN|KAVGRIVGOSBASE.CPP|SetChipBitsMode|8bits mode");
  } else {
    // 14-bit samples in 16-bit words.
    chipoutputbits = 14;
    cambits = 16;
    outputdataactualbits = 14.0;
    SetFPGAOutputBits(handle, 16);
    OutputDebugPrintf(4, "KAVRIN|KAVGRIVGOSBASE.CPP|SetChipBitsMode|16bits mode");
  }
  CalcFreqDiv(handle);
  SetChipExposeTime_Internal(handle, camtime);
  return KAVRIN_SUCCESS;
}

uint32_t KAVGRIVGOSBASE::SetChipBinMode(void *handle, uint32_t wbin, uint32_t hbin) {
  const uint32_t ret = KAVGRIVBASE::SetChipBinMode(handle, wbin, hbin);
  const uint32_t bx = std::max<uint32_t>(camxbin, 1), by = std::max<uint32_t>(camybin, 1);
  overScanStartX = kOverscanX / bx;
  overScanStartY = kOverscanY / by;
  overScanSizeX = kOverscanW / bx;
  overScanSizeY = kOverscanH / by;
  onlyStartX = leftmargin / bx;
  onlyStartY = topmargin / by;
  onlySizeX = kEffectiveW / bx;
  onlySizeY = kEffectiveH / by;
  return ret;
}

uint32_t KAVGRIVGOSBASE::SetWriteFPGA(void *handle, uint8_t, uint8_t reg, uint8_t value) {
  return WriteRawFPGA(handle, 0, reg, value);
}

uint32_t KAVGRIVGOSBASE::SetWriteCMOS(void *handle, uint8_t, uint16_t reg, uint16_t value) {
  return WriteCMOS(handle, reg, value) == KAVRIN_SUCCESS ? KAVRIN_SUCCESS : KAVRIN_ERROR;
}

uint32_t KAVGRIVGOSBASE::GetControlMinMaxStepValue(CONTROL_ID id, double *min, double *max, double *step) {
  if (id == CONTROL_GAIN) {
    if (min == nullptr || max == nullptr || step == nullptr) return KAVRIN_ERROR;
    *min = 1;
    *max = streammode == 1 ? kMaxLiveGain : kMaxSingleGain;
    *step = 1;
    return KAVRIN_SUCCESS;
  }
  const uint32_t ret = kavcontrols::Find(kRanges, id, min, max, step);
  if (ret != KAVRIN_SUCCESS)
    OutputDebugPrintf(4, "KAVRIN|KAVGRIVGOSBASE.CPP|GetControlMinMaxStepValue|GetControlMinMaxStepValue");
  return ret;
}

// ---------------------------------------------------------------------------
// Region
// ---------------------------------------------------------------------------

uint32_t KAVGRIVGOSBASE::SetChipResolution(void *handle, uint32_t x, uint32_t y, uint32_t xsize, uint32_t ysize) {
  OutputDebugPrintf(4, "KAVRIN|KAVGRIVGOSBASE.CPP|SetChipResolution|SetChipResolution x=%d y=%d xsize=%d ysize=%d", x,
                    y, xsize, ysize);
  const UnbinnedWindow w = Unbin(x, y, xsize, ysize);
  if (!FitsImage(w)) {
    OutputDebugPrintf(4, "KAVRIN|KAVGRIVGOSBASE.CPP|SetChipResolution|x + xsize > ccdimagew || y + ysize > ccdimageh");
    LogLastError(kErrorFile, "SetChipResolution", "invalid resolution parameters setting");
    return KAVRIN_ERROR;
  }
  TakeUnbinnedWindow(w, xsize, ysize);
  chipoutputx = chipoutputy = 0;
  chipoutputsizex = kOutputWidth;
  if (streammode == 1) {
    chipoutputsizey = unbinningysize + topdummy + topmargin;
    roixstart = unbinningx + leftmargin;
    roiystart = topdummy + topmargin;
    vmax_ref = vmax = chipoutputsizey + kVmaxLiveExtra;
    SetIDLE(handle);
    WriteCMOS(handle, kRunMode, kRunModeValue);
    SetFPGACrop(handle, kFpgaLineWidth, chipoutputsizey);
    SetCMOSCrop(handle, unbinningy, chipoutputsizey);
    SetVMAX(handle, vmax);
  } else {
    chipoutputsizey = unbinningysize + extralines + (overScanRemove ? topdummy + topmargin : 0);
    // Short windows are read as 300 rows.
    if (chipoutputsizey <= kRaiseAtOrBelow) chipoutputsizey = kMinSingleRows;
    roixstart = unbinningx + (overScanRemove ? leftmargin : 0);
    roiystart = overScanRemove ? topdummy + topmargin : topdummy;
    SetIDLE(handle);
    WriteCMOS(handle, kRunMode, kRunModeValue);
    SetFPGACrop(handle, kFpgaLineWidth, chipoutputsizey);
    vmax_ref = vmax = chipoutputsizey + kVmaxSingleExtra;
    SetVMAX(handle, vmax);
    SetCMOSCrop(handle, unbinningy, chipoutputsizey);
  }
  SetSleepStart(handle, static_cast<uint16_t>(vmax_ref - kSleepStartBeforeFrameEnd));
  SetSleepEnd(handle, kSleepEnd);
  ReleaseIDLE(handle);
  SetChipExposeTime_Internal(handle, camtime);
  SetCMOSCrop(handle, unbinningy, chipoutputsizey);
  totalp = 1;
  readp = 1;
  psize = chipoutputsizex * chipoutputsizey * cambits / 8;
  OutputDebugPrintf(4,
                    "KAVRIN|KAVGRIVGOSBASE.CPP|SetChipResolution|chipoutputx=%d chipoutputy=%d chipoutputsizex=%d "
                    "chipoutputsizey=%d",
                    chipoutputx, chipoutputy, chipoutputsizex, chipoutputsizey);
  OutputDebugPrintf(4, "KAVRIN|KAVGRIVGOSBASE.CPP|SetChipResolution|roixstart=%d roiystart=%d roixsize=%d roiysize=%d",
                    roixstart, roiystart, roixsize, roiysize);
  if (uint64_t{roixstart} + roixsize > chipoutputsizex) {
    OutputDebugPrintf(4, "KAVRIN|KAVGRIVGOSBASE.CPP|SetChipResolution|roixstart %d + roixsize %d > chipoutputsizex %d",
                      roixstart, roixsize, chipoutputsizex);
    roixstart = 0;
    roixsize = chipoutputsizex;
  }
  roichanged = 1;
  curroixstart = x;
  curroiystart = y;
  curroixsize = xsize;
  curroiysize = ysize;
  return KAVRIN_SUCCESS;
}
