/*
 * Runs a cooled camera whose FPGA times the frames and whose single frames are read from DDR
 * memory. SetChipExposeTime computes hmax, vmax and shs and keeps them in fields; the single and
 * live starts then send the frame timing to the FPGA while it is idle, and releasing the idle
 * state sets it going. A single exposure is preceded by a short flush frame that is read and
 * dropped. The cancels raise flagquit, which both starts clear, and streammode decides which path
 * an exposure change takes.
 */
#include "cameras/rad/kavgrivradcoolbase.h"

#include <algorithm>
#include <cstring>

#include "camera/kavcontrols.h"
#include "cameras/rad/kavradsensor.h"
#include "core/kavlog.h"
#include "usb3/kavgrivcapabilities.h"
#include "usb3/kavgrivfpga.h"

namespace rad = kavradsensor;
namespace fpga = kavgrivfpga;

namespace {

constexpr const char *kFile = "KAVGRIVRADCOOLBASE.CPP";

constexpr uint32_t kTypeMono = 4010, kTypeColour = 4011;

// FPGA register 11: the pixel clock divider the timing below assumes.
constexpr uint16_t kPixelClockRegister = 11;
// Microseconds per count. Period and divider go together: divider 2 doubles the count from 0.02 to
// 0.04 us, and a mismatch would make exposures come out at half or twice their length.
constexpr double kPixelPeriodFast = 0.02, kPixelPeriodSlow = 0.04;
constexpr uint16_t kPixelClockFast = 1, kPixelClockSlow = 2;

constexpr double kTrafficLineCounts = 80;
constexpr double kUsb2LineCounts = 800;
constexpr int64_t kMinShutter = 10;
constexpr int64_t kMaxShutter = 0xFFFFFF;
constexpr uint32_t kAmpvMargin = 10;
constexpr uint32_t kLivePatchPosition = 8000;
constexpr uint32_t kLongFrameLines = 8000;
constexpr uint16_t kLockFramesShort = 3, kLockFramesLong = 2;
constexpr uint8_t kPatchFrame = 2;
constexpr uint32_t kLiveResetPauseMs = 10;
constexpr uint32_t kStreamModePauseMs = 100;
constexpr uint16_t kSingleDigitalGain = 64;
constexpr uint16_t kSingleLockFrames = 2;

constexpr uint32_t kColourTypes[] = {kTypeColour};
// The DDR buffer's controls: the type codes 4010 and 4011 only.
constexpr uint32_t kDDRBufferTypes[] = {kTypeMono, kTypeColour};
constexpr kavcontrols::Only kModelControls[] = {{kavcontrols::kColourModel, kColourTypes},
                                                {kavcontrols::kDdrBuffer, kDDRBufferTypes}};
constexpr kavcontrols::Offer kOffer{
    .every = kavgriv::kCooledGuidedCmos | kavcontrols::ControlSet{CAM_LIGHT_PERFORMANCE_MODE}, .only = kModelControls};

const kavcontrols::Range kRanges[] = {
    {CONTROL_BRIGHTNESS, -1, 1, 0.1},   {CONTROL_CONTRAST, -1, 1, 0.1},     {CONTROL_WBR, 1, 255, 1},
    {CONTROL_WBB, 1, 255, 1},           {CONTROL_WBG, 1, 255, 1},           {CONTROL_GAMMA, 0, 2, 0.1},
    {CONTROL_GAIN, 0, 51, 1},           {CONTROL_OFFSET, 0, 1023, 1},       {CONTROL_EXPOSURE, 1, 3600000000.0, 1},
    {CONTROL_TRANSFERBIT, 8, 16, 8},    {CONTROL_USBTRAFFIC, 0, 60, 1},     {CONTROL_CURTEMP, -50, 100, 0.5},
    {CONTROL_COOLER, -50, 100, 0.5},    {CONTROL_CURPWM, 0, 255, 1},        {CONTROL_MANULPWM, 0, 255, 1},
    {CONTROL_AMPV, 0, 2, 1},            {CONTROL_CFWSLOTSNUM, 0, 9, 1},     {CONTROL_DDR, 0, 1, 1}};

constexpr kavscheme::DdrQueryLogs kDdrQueryLogs{"camddr %d", "%f"};
// Carries no offer of its own; the constructor hands kOffer to SetOffer.
constexpr kavscheme::Controls kAnswers{.ranges = kRanges,
                                       .no_range_log = "no range for %d",
                                       .apply = kavscheme::Apply::Exposure};

// The family's row of the USB3 scheme: the single frame is two frames' worth of the DDR
// memory in 2 KiB units; a region outside the chip output can never be delivered; no line
// once the frame is read.
constexpr kavscheme::Row kRadCoolRow{
    .log = {kFile, kFile},
    .defaults = rad::kDefaults,
    .ddr = {.frames = 2, .kp1 = 1, .kp2 = 1, .unit = 2048, .region_error = false, .done_log = nullptr,
            .single_frame = true, .first_log = "GetSingleFrame"},
    .focus_log = rad::kFocusLog,
    .controls = &kAnswers,
    .ddr_query_logs = &kDdrQueryLogs,
    .ddr_threshold = KAVGRIVRADCOOLBASE::kDDRBufferThreshold,
};

uint32_t Clamp32(int64_t v) { return static_cast<uint32_t>(std::clamp<int64_t>(v, 0, UINT32_MAX)); }

}  // namespace

KAVGRIVRADCOOLBASE::KAVGRIVRADCOOLBASE() : KAVGRIVDDRCOOLBASE(kRadCoolRow) {
  Trace("KAVGRIVRADCOOLBASE", "KAVGRIVRADCOOLBASE");
  SetOffer(kOffer, "KAVRADC.CPP");
  rad::SetDefaults(*this);
  // In millimetres, as every camera reports its chip size.
  ccdchipw = ccdimagew * ccdpixelw / 1000;
  ccdchiph = ccdimageh * ccdpixelh / 1000;
  camddr = 1;
  hmax_ref = rad::LineBaseFor(rad::kCooledLineBase, is_superspeed != 0, cambits);
  vmax_ref = rad::kFrameLengthDefault;
  specialdropbychip = 0;
  // Used by BeginLiveExposure. SetChipExposeTime and the single start send positions of their own.
  patchvposition = 2 * vmax_ref;
  skipshortframe = 1;
}

KAVGRIVRADCOOLBASE::~KAVGRIVRADCOOLBASE() = default;

// ---------------------------------------------------------------------------
// Sensor registers
// ---------------------------------------------------------------------------

uint32_t KAVGRIVRADCOOLBASE::WriteCMOS(void *handle, uint16_t reg, uint8_t value) {
  return rad::WriteRegister(*this, handle, reg, value);
}
void KAVGRIVRADCOOLBASE::WriteCMOSSHS(void *handle, uint32_t value) { rad::WriteShutter(*this, handle, value); }
void KAVGRIVRADCOOLBASE::WriteCMOSOffset(void *handle, uint32_t offset) { rad::WriteOffset(*this, handle, offset); }
void KAVGRIVRADCOOLBASE::WriteCMOSGain(void *handle, double gain) { rad::WriteGain(*this, handle, gain); }

// ---------------------------------------------------------------------------
// Settings
// ---------------------------------------------------------------------------

uint32_t KAVGRIVRADCOOLBASE::SetChipExposeTime(void *handle, double exposure_us) {
  isexposureupdate = 1;
  camtime = exposure_us;
  Trace("SetChipExposeTime", "SetChipExposeTime %f", exposure_us);
  const bool live = streammode == 1;
  if (live) {
    // Live frames follow camddr, which SetStreamMode clears on entering live mode; single frames
    // go through the DDR memory whatever camddr says.
    if (camddr == 1) {
      EnableDDR(handle);
    } else {
      DisableDDR(handle);
    }
    pixelperiod = kPixelPeriodFast;
    WriteFPGA(handle, kPixelClockRegister, kPixelClockFast);
  } else {
    EnableDDR(handle);
    // Single frames at 16 bits run at the slow clock, so a line of the same hmax lasts twice as
    // long as at 8 bits. Live keeps the fast clock at both depths.
    const bool fast = cambits == 8;
    pixelperiod = fast ? kPixelPeriodFast : kPixelPeriodSlow;
    WriteFPGA(handle, kPixelClockRegister, fast ? kPixelClockFast : kPixelClockSlow);
  }
  double line = hmax_ref + kTrafficLineCounts * usbtraffic;
  if (is_superspeed == 0) line += kUsb2LineCounts;
  hmax = std::max<uint32_t>(1, Clamp32(rad::Trunc(line)));

  // The exposure in lines of hmax counts; the sensor exposes from the shutter line SHS to
  // the end of a frame of vmax lines.
  const double lines = camtime / pixelperiod / hmax;
  vmax = vmax_ref;
  int64_t s = rad::Trunc(vmax - lines);
  // Example with hmax 1000 at the fast clock, 20 us a line, and vmax_ref 1500. 10 ms is 500 lines,
  // so s is 1000 and the frame stays at 1500. 29.9 ms is 1495 lines, which would put s at 5, below
  // the minimum, so s becomes 10 and vmax 1505. In both cases vmax - shs is the exposure in lines.
  if (s < kMinShutter || s > kMaxShutter) {
    // Longer than the shortest frame: the frame grows to hold the exposure.
    s = kMinShutter;
    vmax = Clamp32(rad::Trunc(kMinShutter + lines));
    if (vmax < vmax_ref) {
      vmax = vmax_ref;
      s = std::max(kMinShutter, rad::Trunc(vmax - lines));
    }
  }
  shs = static_cast<int32_t>(std::min(s, kMaxShutter));
  Trace("SetChipExposeTime", "hmax %x vmax %x shs %x", hmax, vmax, shs);

  // A live stream may be running, so the frame timing is replaced here with the FPGA idle and the
  // DDR reset pulsed for 10 ms. For a single frame hmax and vmax just stay in their fields until
  // BeginSingleExposure sends them.
  if (live) {
    SetIDLE(handle);
    WriteFPGA(handle, fpga::kDDRResetPulse, 1);
    QSleep(kLiveResetPauseMs);
    WriteFPGA(handle, fpga::kDDRResetPulse, 0);
    SetPatchVPosition(handle, kLivePatchPosition);
    SetLockFrames(handle, vmax <= kLongFrameLines ? kLockFramesShort : kLockFramesLong);
    DisableLock(handle);
    SetPatchFramePosition(handle, kPatchFrame);
    SetVMAX(handle, vmax);
    SetHMAX(handle, hmax);
    ReleaseIDLE(handle);
  }

  // Amplifier glow: the amplifier is switched off over the long frame's extra lines.
  if (vmax > vmax_ref + kAmpvMargin) {
    SetAMPVStartPosition(handle, vmax_ref);
    SetAMPVEndPosition(handle, vmax - kAmpvMargin);
    Trace("SetChipExposeTime", " ampv position  %d %d", vmax_ref, vmax - kAmpvMargin);
    // A single frame ignores camampv. In live mode 0 and 1 switch the control on and 2 switches it
    // off.
    if (!live) {
      AMPVControl(handle, 1);
    } else if (camampv == 0 || camampv == 1) {
      AMPVControl(handle, 1);
    } else if (camampv == 2) {
      AMPVControl(handle, 0);
    }
    Trace("SetChipExposeTime", "ampv = %f", camampv);
  } else {
    AMPVControl(handle, 0);
    Trace("SetChipExposeTime", " ampv = 000");
  }

  WriteCMOSSHS(handle, static_cast<uint32_t>(shs));
  WriteCMOSOffset(handle, rad::OffsetValue(camoffset));
  WriteCMOSGain(handle, camgain);
  return KAVRIN_SUCCESS;
}

uint32_t KAVGRIVRADCOOLBASE::SetChipResolution(void *handle, uint32_t x, uint32_t y, uint32_t xsize, uint32_t ysize) {
  return rad::ApplyRegion(*this, handle, kFile, rad::kCooledLineBase, x, y, xsize, ysize, hmax_ref, vmax_ref);
}

uint32_t KAVGRIVRADCOOLBASE::SetChipBitsMode(void *handle, uint32_t bits) {
  return rad::ApplyBitsMode(*this, handle, kFile, bits);
}

uint32_t KAVGRIVRADCOOLBASE::SetStreamMode(void *handle, uint8_t mode) {
  Trace("SetStreamMode", "KAVGRIVKEMBASE SetStreamMode %d", mode);
  // Entering live mode sends nothing here; the fields take effect at the next exposure setting or
  // live start.
  if (mode == 1) {
    streammode = 1;
    camddr = 0;
    return KAVRIN_SUCCESS;
  }
  streammode = 0;
  camddr = 1;
  // streammode has to be 0 by now, because SetChipExposeTime picks its clock and DDR path from it.
  // The call also replaces camtime, so an exposure set earlier has to be set again after the
  // switch.
  SetChipExposeTime(handle, kStreamModeExposureUs);
  AMPVControl(handle, 1);
  SetIDLE(handle);
  QSleep(kStreamModePauseMs);
  ReleaseIDLE(handle);
  return KAVRIN_SUCCESS;
}

// ---------------------------------------------------------------------------
// Single frames
// ---------------------------------------------------------------------------

uint64_t KAVGRIVRADCOOLBASE::SingleReadBytes() const {
  return std::max(KAVGRIVDDRCOOLBASE::SingleReadBytes(), RawFrameBytes() * scheme.ddr.frames);
}

uint32_t KAVGRIVRADCOOLBASE::ReadFlushFrame(void *handle) {
  constexpr const char *kOp = "BeginSingleExposure";
  // Checked before the read so that the transfer cannot run past the raw buffer, which may also
  // not exist yet.
  if (!rawarray || SingleReadBytes() > rawarray_mem_len) {
    LogLastError(kFile, kOp, "the frame is larger than the frame buffers");
    return KAVRIN_ERROR;
  }
  if (!ReadDDRFrame(handle)) {
    LogLastError(kFile, kOp,
                 flagquit ? "the frame read-out was cancelled or timed out" : "the frame read-out came back short");
    return KAVRIN_ERROR;
  }
  return KAVRIN_SUCCESS;
}

uint32_t KAVGRIVRADCOOLBASE::BeginSingleExposure(void *handle) {
  Trace("BeginSingleExposure", "BeginSingleExposure");
  QBeep(1000, 100);
  const double kept = camtime;
  // The flush frame is started by this same method. skipshortframe is cleared before the inner
  // call, so that call passes over this block and the recursion ends after one level; set any
  // later, it would never end. The inner call sees camtime as kFlushExposureUs, which is why the
  // requested time is held in kept. On this path the inner call can only answer success, so its
  // result is not read.
  if (skipshortframe == 1) {
    Trace("BeginSingleExposure", "Skip short frame to clear censor Data");
    SetChipExposeTime(handle, kFlushExposureUs);
    skipshortframe = 0;
    BeginSingleExposure(handle);
    // The flush frame is read and dropped as it is: no byte order, region or demosaic, so
    // nothing of it reaches beyond the raw buffer.
    const uint32_t flushed = ReadFlushFrame(handle);
    skipshortframe = 1;
    if (flushed != KAVRIN_SUCCESS) {
      // Puts the requested time back without sending it. skipshortframe is already 1 again, so the
      // next attempt starts with a flush as well.
      camtime = kept;
      return KAVRIN_ERROR;
    }
  }
  SetChipExposeTime(handle, kept);
  skipshortframe = 1;
  if (cambits == 16) {
    for (uint16_t reg : {fpga::kDigitalGain, fpga::kDigitalGainLatch[0], fpga::kDigitalGainLatch[1],
                         fpga::kDigitalGainLatch[2]})
      WriteFPGA(handle, reg, kSingleDigitalGain);
  }
  // Clears an earlier cancel. A cancel that broke off the flush read has already returned above,
  // so it is not wiped out here.
  flagquit = 0;
  SetDDRFullSize(handle, kDDRFullSizeUnits);
  // The FPGA stays idle while lock, DDR, positions and frame timing are set, so the frame begins
  // with a complete set of values. ReleaseIDLE has to remain after them all.
  SetIDLE(handle);
  EnableLock(handle);
  EnableDDR(handle);
  EnableReadFromDDR(handle);
  ClearDDRPulse(handle);
  specialdropbychip = 0;
  SetPatchVPosition(handle, 0xFFFFFFFF);
  SetLockFrames(handle, kSingleLockFrames);
  SetPatchFramePosition(handle, kPatchFrame);
  SetVMAX(handle, vmax);
  SetHMAX(handle, hmax);
  // Overwrites the stored setting, so a later live exposure finds 1 until SetAMPV is called again.
  camampv = 1;
  AMPVControl(handle, 1);
  ClearDDRPulse(handle);
  ReleaseIDLE(handle);
  readoutstep = 1;
  return KAVRIN_SUCCESS;
}

void KAVGRIVRADCOOLBASE::DeliverSingleFrame(void *, uint8_t *image) {
  const RegionOutput out{kFile, camtype == kTypeColour, false, uint64_t{roixsize} * roiysize * cambits / 8};
  // The byte order is changed either during the copy to the image or beforehand in the raw buffer.
  // Doing both would swap the bytes back.
  if (SwapsOnCopy(out)) {
    DeliverRegionSwapped(image, kFile);
  } else {
    SwapRawOrder(kFile);
    DeliverRegion(image, out);
  }
  uint32_t width = 0, height = 0;
  DeliveredSize(width, height);
  Trace("GetSingleFrame", "-------end of GetSingleFrame W,H,Bpp,Channels %d %d %d %d", width, height, cambits,
        camchannels);
}

// ---------------------------------------------------------------------------
// Live, cancel, disconnect
// ---------------------------------------------------------------------------

uint32_t KAVGRIVRADCOOLBASE::BeginLiveExposure(void *handle) {
  flagquit = 0;
  SetDDRFullSize(handle, kDDRFullSizeUnits);
  specialdropbychip = 1;
  Trace("BeginLiveExposure", "BeginLiveExposure");
  ReSetParams2cam(handle);
  if (StartReader(handle, kFile, "BeginLiveExposure") != KAVRIN_SUCCESS) {
    // Nothing after this point has been sent when the reader fails to start.
    flagquit = 1;  // the next start tries again
    return KAVRIN_ERROR;
  }
  SetIDLE(handle);
  ClearDDRPulse(handle);
  SetPatchVPosition(handle, patchvposition);
  SetLockFrames(handle, kSingleLockFrames);
  SetPatchFramePosition(handle, kPatchFrame);
  SetVMAX(handle, vmax);
  SetHMAX(handle, hmax);
  // Emptied while the FPGA is idle, so frames queued before this start are not delivered as new
  // ones.
  CleanFrameQueue(handle);
  ReleaseIDLE(handle);
  return KAVRIN_SUCCESS;
}

uint32_t KAVGRIVRADCOOLBASE::StopLiveExposure(void *handle) {
  Trace("StopLiveExposure", "StopLiveExposure");
  StopStream(handle);
  return KAVRIN_SUCCESS;
}

void KAVGRIVRADCOOLBASE::CancelRun(void *handle, const char *op) {
  OutputDebugPrintf(4, "KAVRIN|KAVGRIVRADCOOLBASE.CPP|%s|%s", op, op);
  // Raised before the wait so that a read-out in progress can end early; waiting first could last
  // as long as the exposure. The stream is stopped once the exposure thread is done with it.
  flagquit = 1;
  WaitForExposureThread(handle, op);
  StopStream(handle);
}

uint32_t KAVGRIVRADCOOLBASE::CancelExposing(void *handle) {
  CancelRun(handle, "CancelExposing");
  return KAVRIN_SUCCESS;
}

uint32_t KAVGRIVRADCOOLBASE::CancelExposingAndReadout(void *handle) {
  CancelRun(handle, "CancelExposingAndReadout");
  return KAVRIN_SUCCESS;
}

uint32_t KAVGRIVRADCOOLBASE::DisConnectCamera(void *handle) {
  Trace("DisConnectCamera", "DisConnectCamera");
  return KAVGRIVDDRCOOLBASE::DisConnectCamera(handle);
}
