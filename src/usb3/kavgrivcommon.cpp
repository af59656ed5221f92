// KAVGRIVCOMMON: the generic USB3 camera.
#include "usb3/kavgrivcommon.h"

#include <algorithm>
#include <cstdio>
#include <iterator>

#include "camera/kavbase_detail.h"
#include "core/kavlog.h"

namespace {

constexpr const char *kFile = "KAVGRIVCOMMON.CPP";

// What the camera offers; CAM_COLOR answers the Bayer pattern.
constexpr kavcontrols::ControlSet kCapabilities =
    kavcontrols::kCmos | kavcontrols::ControlSet{CONTROL_SPEED, CAM_COLOR};

// A linear search by id finds the row, so the order of the table does not matter; a control
// without a row here is answered with KAVRIN_ERROR.
struct Range {
  CONTROL_ID id;
  double min, max, step;
};
// The white balance has ranges although it is not offered: its setters exist.
constexpr Range kRanges[] = {
    {CONTROL_BRIGHTNESS, -1, 1, 0.1},
    {CONTROL_CONTRAST, -1, 1, 0.1},
    {CONTROL_WBR, 1, 4000, 1},
    {CONTROL_WBB, 1, 4000, 1},
    {CONTROL_WBG, 1, 4000, 1},
    {CONTROL_GAMMA, 0, 2, 0.1},
    {CONTROL_GAIN, 0, 100, 1},
    {CONTROL_OFFSET, 0, 2047, 1},
    {CONTROL_EXPOSURE, 1, 3600000000.0, 1},
    {CONTROL_SPEED, 0, 1, 1},
    {CONTROL_TRANSFERBIT, 8, 16, 8},
    {CONTROL_USBTRAFFIC, 0, 60, 1},
    {CONTROL_CURTEMP, -50, 50, 0.5},
    {CONTROL_COOLER, -50, 50, 0.5},
    {CONTROL_CURPWM, 0, 255, 1},
    {CONTROL_MANULPWM, 0, 255, 1},
};

// The white balance follows the gain: gain / 100 x kBalanceScale.
constexpr double kBalanceScale = 4000.0;
// Header lines of the GPS window: the first rows of the frame, as bytes.
constexpr size_t kGpsLines = 11;

}  // namespace

// Fills in fields only and takes no camera handle, so nothing is sent. camx and camy must be set
// before the chip size, which is worked out from them.
KAVGRIVCOMMON::KAVGRIVCOMMON() {
  SetOffer({.every = kCapabilities}, kFile);
  usbep = 0x81;
  cambits = 16;
  camx = ccdimagew = kMaxWidth;
  camy = ccdimageh = kMaxHeight;
  ccdpixelw = ccdpixelh = kPixelUm;
  // Micrometres to millimetres: 19776 x 3.8 / 1000 = 75.1488 wide, and 13124 x 3.8 / 1000 =
  // 49.8712 high.
  ccdchipw = camx * kPixelUm / 1000;
  ccdchiph = camy * kPixelUm / 1000;
  camchannels = 1;
  usbtraffic = 50;
  usbspeed = 0;
  camtime = 20000;
  camgain = 30;
  camoffset = 255;
  streammode = 0;
  debayerformat = 4;
  specialdropbychip = 1;
  flagquit = 1;  // no reader runs yet: the first exposure starts one
}

KAVGRIVCOMMON::~KAVGRIVCOMMON() = default;

// ---------------------------------------------------------------------------
// Set-up and settings
// ---------------------------------------------------------------------------

uint32_t KAVGRIVCOMMON::InitChipRegs(void *handle) {
  OutputDebugPrintf(4, "KAVRIN|KAVGRIVCOMMON.CPP|InitChipRegs|  InitChipRegs   START");
  readnum = 0;
  // Logs a failing step and answers true for it. The setter's answer is assigned to ret inside the
  // call's argument, so ret already holds the failure when the caller returns it.
  auto failed = [](uint32_t ret, const char *setter) {
    if (ret != KAVRIN_SUCCESS) OutputDebugPrintf(4, "KAVRIN|KAVGRIVCOMMON.CPP|InitChipRegs|InitChipRegs %s error", setter);
    return ret != KAVRIN_SUCCESS;
  };
  uint32_t ret;
  // IsChipHasFunction answers 0 for a control that is offered. The && skips the setter altogether
  // for one that is not, so a missing control does not count as a failed step.
  if (IsChipHasFunction(CONTROL_SPEED) == 0 && failed(ret = SetChipSpeed(handle, usbspeed), "SetChipSpeed")) return ret;
  if (failed(ret = SetChipResolution(handle, 0, 0, camx, camy), "SetChipResolution")) return ret;
  // SetChipBitsMode takes its region from the curroi fields, not from the camx and camy passed one
  // step earlier.
  if (IsChipHasFunction(CONTROL_TRANSFERBIT) == 0 && failed(ret = SetChipBitsMode(handle, cambits), "SetChipBitsMode"))
    return ret;
  OutputDebugPrintf(4, "KAVRIN|KAVGRIVCOMMON.CPP|InitChipRegs|  InitChipRegs   END");
  return KAVRIN_SUCCESS;
}

// Offset, gain and white balance setters store their value and end in the exposure setter with the
// unchanged camtime. That call is virtual: a subclass that overrides SetChipExposeTime has its
// version run on each of these changes too.
uint32_t KAVGRIVCOMMON::SetChipOffset(void *handle, double offset) {
  camoffset = offset;
  OutputDebugPrintf(4, "KAVRIN|KAVGRIVCOMMON.CPP|SetChipOffset|camoffset %f", offset);
  return SetChipExposeTime(handle, camtime);
}

// The value is stored without a range check. GetLiveFrame reads camtime later, to choose whether
// to pause after an incomplete frame and as an input to the GPS restore.
uint32_t KAVGRIVCOMMON::SetChipExposeTime(void *, double exposure_us) {
  camtime = exposure_us;
  return KAVRIN_SUCCESS;
}

uint32_t KAVGRIVCOMMON::SetChipGain(void *handle, double gain) {
  camgain = gain;
  OutputDebugPrintf(4, "KAVRIN|KAVGRIVCOMMON.CPP|SetChipGain|camgain %f", gain);
  // Gain 30 gives 30 / 100 x 4000 = 1200 for all three colours, and gain 100 gives 4000, the upper
  // end of the white balance ranges. Colour values set one by one before this call are
  // overwritten, so a caller that wants its own balance sets the gain first.
  camred2green = camgreen = camblue2green = gain / 100 * kBalanceScale;
  return SetChipExposeTime(handle, camtime);
}

// Holds until the next SetChipGain, which replaces all three colour values.
uint32_t KAVGRIVCOMMON::SetChipWBRed(void *handle, double value) {
  camred2green = value;
  OutputDebugPrintf(4, "KAVRIN|KAVGRIVCOMMON.CPP|SetChipWBRed|SetChipWBRed %f", value);
  return SetChipExposeTime(handle, camtime);
}

uint32_t KAVGRIVCOMMON::SetChipWBGreen(void *handle, double value) {
  camgreen = value;
  OutputDebugPrintf(4, "KAVRIN|KAVGRIVCOMMON.CPP|SetChipWBGreen|SetChipWBGreen %f", value);
  return SetChipExposeTime(handle, camtime);
}

uint32_t KAVGRIVCOMMON::SetChipWBBlue(void *handle, double value) {
  camblue2green = value;
  OutputDebugPrintf(4, "KAVRIN|KAVGRIVCOMMON.CPP|SetChipWBBlue|SetChipWBBlue %f", value);
  return SetChipExposeTime(handle, camtime);
}

uint32_t KAVGRIVCOMMON::GetControlMinMaxStepValue(CONTROL_ID id, double *min, double *max, double *step) {
  const Range *r = std::find_if(std::begin(kRanges), std::end(kRanges), [id](const Range &x) { return x.id == id; });
  // All checks come before the first write, so a null pointer among the outputs also leaves the
  // other outputs as they were.
  if (r == std::end(kRanges) || min == nullptr || max == nullptr || step == nullptr) {
    OutputDebugPrintf(4, "KAVRIN|KAVGRIVCOMMON.CPP|GetControlMinMaxStepValue|GetControlMinMaxStepValue");
    return KAVRIN_ERROR;
  }
  *min = r->min;
  *max = r->max;
  *step = r->step;
  return KAVRIN_SUCCESS;
}

uint32_t KAVGRIVCOMMON::SetChipResolution(void *, uint32_t x, uint32_t y, uint32_t xsize, uint32_t ysize) {
  OutputDebugPrintf(4, "KAVRIN|KAVGRIVCOMMON.CPP|SetChipResolution|SetChipResolution x=%d y=%d xsize=%d ysize=%d", x, y,
                    xsize, ysize);
  return ApplyRegion(kFile, x, y, xsize, ysize);
}

// The answer is the camera's: a traffic value it did not take is not reported as set.
uint32_t KAVGRIVCOMMON::SetChipUSBTraffic(void *handle, double traffic) {
  // Stored before the command goes out, so usbtraffic holds the requested value even when the
  // answer is an error.
  usbtraffic = traffic;
  OutputDebugPrintf(4, "KAVRIN|KAVGRIVCOMMON.CPP|SetChipUSBTraffic|SetChipUSBTraffic %f", traffic);
  // The command carries a single byte, hence the reduction from double. This method does not
  // consult the range table.
  return LowLevelA5(handle, static_cast<uint8_t>(kavbase_detail::TruncClamp(traffic)));
}

// The region applied again is the caller's current one: a stop forgets the last applied
// region (lastx ..), and re-applying that would shrink the chip output to nothing.
uint32_t KAVGRIVCOMMON::SetChipBitsMode(void *handle, uint32_t bits) {
  OutputDebugPrintf(4, "KAVRIN|KAVGRIVCOMMON.CPP|SetChipBitsMode|SetChipBitsMode %d", bits);
  if (bits != 8 && bits != 16) {
    // Not a depth of this camera: refused, nothing changes.
    char text[96];
    snprintf(text, sizeof text, "bit depth %u is not offered by the camera", bits);
    LogLastError(kFile, "SetChipBitsMode", text);
    return KAVRIN_ERROR;
  }
  // Sensor depth and image depth move together and before the region is applied again. With both
  // at 8, the narrowing step of GetLiveFrame, which needs chipoutputbits above cambits, has
  // nothing to do.
  chipoutputbits = cambits = bits;
  return SetChipResolution(handle, curroixstart, curroiystart, curroixsize, curroiysize);
}

uint32_t KAVGRIVCOMMON::SetFocusSetting(void *, uint32_t x, uint32_t y) {
  OutputDebugPrintf(4, "KAVRIN|KAVGRIVCOMMON.CPP|SetFocusSetting|SetFocusSetting focusCenterX=%d focusCenterY=%d", x,
                    y);
  // Only fields change here, and the requested centre goes no further than the log. The overscan
  // area is emptied along with the new size, so no values of the full frame stay behind.
  camxbin = camybin = 1;
  camx = kFocusWidth;
  camy = kFocusHeight;
  overScanStartX = overScanStartY = overScanSizeX = overScanSizeY = 0;
  return KAVRIN_SUCCESS;
}

// ---------------------------------------------------------------------------
// Live streaming
// ---------------------------------------------------------------------------

uint32_t KAVGRIVCOMMON::BeginLiveExposure(void *handle) {
  OutputDebugPrintf(4, "KAVRIN|KAVGRIVCOMMON.CPP|BeginLiveExposure|  BeginLiveExposure   START   cambits = %d", cambits);
  // flagquit at 0 stands for a running reader, so it is cleared before the start. When StartReader
  // fails it goes back to 1, the state the constructor sets for "no reader".
  flagquit = 0;
  // Done before the new reader starts, while it cannot yet have queued anything of its own.
  CleanFrameQueue(handle);
  OutputDebugPrintf(4, "KAVRIN|KAVGRIVCOMMON.CPP|BeginLiveExposure|InitAsyVAdeLive %d x %d bits %d", chipoutputsizex,
                    chipoutputsizey, RawBits());
  if (StartReader(handle, kFile, "BeginLiveExposure") != KAVRIN_SUCCESS) {
    flagquit = 1;
    return KAVRIN_ERROR;
  }
  OutputDebugPrintf(4, "KAVRIN|KAVGRIVCOMMON.CPP|BeginLiveExposure|  BeginLiveExposure   END");
  return KAVRIN_SUCCESS;
}

uint32_t KAVGRIVCOMMON::StopLiveExposure(void *handle) {
  OutputDebugPrintf(4, "KAVRIN|KAVGRIVCOMMON.CPP|StopLiveExposure|KAVGRIVCOMMON StopLiveExposure");
  StopStream(handle);
  return KAVRIN_SUCCESS;
}

// Makes one attempt and answers KAVRIN_ERROR when no whole frame is there, when the frame is to be
// dropped, or when the region or buffers do not fit. A caller therefore has to treat the error as
// "ask again" as well as a failure. The frame is worked on in rawarray and reaches the caller's
// image only in the delivery step.
uint32_t KAVGRIVCOMMON::GetLiveFrame(void *handle, uint32_t *width, uint32_t *height, uint32_t *bits,
                                     uint32_t *channels, uint8_t *image) {
  // Must stay ahead of the log line below, which reads through all four pointers.
  if (width == nullptr || height == nullptr || bits == nullptr || channels == nullptr) return KAVRIN_ERROR;
  OutputDebugPrintf(4, "KAVRIN|KAVGRIVCOMMON.CPP|GetLiveFrame|*pW,*pH,*bBpp,*pChannels %d %d %d %d", *width, *height,
                    *bits, *channels);
  if (!BeginFrameRead(handle, width, height, bits, channels)) {
    OutputDebugPrintf(4,
                      "KAVRIN|KAVGRIVCOMMON.CPP|GetLiveFrame|((roixstart %d + roixsize %d) <= chipoutputsizex %d) && "
                      "((roiystart %d + roiysize %d) <= chipoutputsizey %d)",
                      roixstart, roixsize, chipoutputsizex, roiystart, roiysize, chipoutputsizey);
    return KAVRIN_ERROR;
  }
  // Has to pass before the raw buffer is filled or the caller's image is written.
  if (CheckFrameBuffers(kFile, "GetLiveFrame", RawBufferBytes(), cambits, image) != KAVRIN_SUCCESS)
    return KAVRIN_ERROR;
  uint8_t *raw = rawarray.get();
  const int32_t got = TakeQueuedFrame(handle);
  // Runs before the length of the frame is checked. The version in this class is empty, but an
  // override must cope with a buffer that holds no complete frame.
  PixelReAlignment(handle, raw, static_cast<int>(chipoutputsizex), static_cast<int>(chipoutputsizey),
                   static_cast<int>(RawBits()), static_cast<int>(currentReadMode));
  OutputDebugPrintf(4,
                    "KAVRIN|KAVGRIVCOMMON.CPP|GetLiveFrame|GetLiveFrame ret=%d chipoutputsizex * chipoutputsizey * "
                    "chipoutputbits_t / 8=%d",
                    got, static_cast<int>(RawFrameBytes()));
  if (!IsWholeFrame(got)) {
    // With long exposures a polling caller would spin, so it is slowed by 1 ms per attempt. Below
    // kNoWaitExposureUs the method returns at once in order not to lose time between short frames.
    if (camtime >= kNoWaitExposureUs) QSleep(1);
    return KAVRIN_ERROR;
  }
  OutputDebugPrintf(4, "KAVRIN|3A KAVGRIVCOMMON.CPP|GetLiveFrame|readnum,badframenum %d %d", readnum + 1, badframenum);
  if (DropFrame(kFile)) return KAVRIN_ERROR;

  // The burst counter and the GPS lines are saved now, because the swap, narrowing and region
  // steps below would alter those bytes.
  if (burstcountfun) SaveBurstSeq(kFile);
  // Counted in bytes, one per column for each line: at the full width 19776 x 11 = 217536. The
  // size_t operand makes the product as wide as a buffer size.
  const size_t gps_window = size_t{chipoutputsizex} * kGpsLines;
  size_t gps_copied = 0;
  if (gpson == 1) {
    OutputDebugPrintf(4, "KAVRIN|KAVGRIVCOMMON.CPP|GetLiveFrame|copy gps info to gpsarray");
    gps_copied = SaveGpsWindow(gps_window);
  }
  // Bytes of the finished region. The full frame at 16 bits and one channel gives 19776 x 13124 x
  // 16 / 8 = 519080448; the product before the division is 4152643584, close to the 32-bit limit,
  // so the calculation is done in 64 bits.
  const RegionOutput out{kFile, false, false, uint64_t{roixsize} * roiysize * cambits / 8 * camchannels};
  // Either the bytes are swapped while the region is copied, leaving the separate steps out, or
  // the raw frame is first put in order and then delivered. Running both would swap twice.
  if (SwapsOnCopy(out)) {
    DeliverRegionSwapped(image, kFile);
  } else {
    SwapRawOrder(kFile);
    // Needs samples already in the right byte order, so it follows SwapRawOrder. It applies only
    // when the sensor sends more than 8 bits for an 8-bit image.
    if (cambits == 8 && chipoutputbits > 8) ImgProcess_RAW16_TO_RAW8(raw, chipoutputsizex, chipoutputsizey);
    DeliverRegion(image, out);
  }
  // Written into the finished image, after delivery, since the delivery would otherwise overwrite
  // it. The GPS lines follow for the same reason, with the count that was saved.
  if (burstcountfun) RestoreBurstSeq(image);
  if (gpson == 1) {
    OutputDebugPrintf(4, "KAVRIN|KAVGRIVCOMMON.CPP|GetLiveFrame|copy gps info to ImgData");
    RestoreGpsWindow(image, gps_copied, gps_window, {kFile, false, false, true, camtime});
  }
  OutputDebugPrintf(4, "KAVRIN|KAVGRIVCOMMON.CPP|GetLiveFrame|GetLiveFrame pW=%d pH=%d pBpp=%d pChannels=%d", *width,
                    *height, *bits, *channels);
  return KAVRIN_SUCCESS;
}

void KAVGRIVCOMMON::PixelReAlignment(void *, uint8_t *, int, int, int, int) {}
