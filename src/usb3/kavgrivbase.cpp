// KAVGRIVBASE: construction, parameter set-up, speed, traffic, binning,
// region bookkeeping, the guide port, cancel and disconnect.
#include "usb3/kavgrivbase.h"

#include <algorithm>
#include <initializer_list>
#include <iterator>
#include <span>

#include "core/kavdevice.h"
#include "core/kavlog.h"
#include "camera/kavbase_detail.h"
#include "camera/kavbinmode.h"
#include "core/kavtime.h"
#include "usb3/kavgrivfpga.h"

namespace {

namespace steps = kavscheme::steps;

// The generic row: the base's token, white balance by vendor requests, no defaults of a
// family.
constexpr kavscheme::Row kGenericRow{.log = {"KAVGRIVBASE.CPP", "kavgrivbase.cpp"}};

// The digital-gain group gets 0x40 at set-up, value and data byte alike.
constexpr uint8_t kInitDigitalGain = 0x40;

// Only square factors have an entry, so a request such as 2 x 3 matches none of them and falls
// back to 1 x 1.
constexpr kavbinmode::Mode kBinModes[] = {
    {1, CAM_BIN1X1MODE, "CAM_BIN1X1MODE"},
    {2, CAM_BIN2X2MODE, "CAM_BIN2X2MODE"},
    {3, CAM_BIN3X3MODE, "CAM_BIN3X3MODE"},
    {4, CAM_BIN4X4MODE, "CAM_BIN4X4MODE"},
};

// ST4 port: the direction selects the port (sent as wIndex) and the data byte that starts
// the pulse; the same byte with bit 0 set ends it.
constexpr KAVGRIVBASE::GuidePort kGuidePorts[] = {{0x20, 0x80}, {0x40, 0x10}, {0x10, 0x20}, {0x80, 0x40}};
constexpr uint8_t kGuideRequest = 0xC0;
constexpr uint8_t kGuideEnd = 0x01;

}  // namespace

// Binds the generic row without delegating to the constructor below, so `usbep`, `flagquit`, the
// exposure defaults and the timing fields keep what the base class and the member initialisers
// give them.
KAVGRIVBASE::KAVGRIVBASE() : scheme(kGenericRow) {}

// Keeps a reference to `row`, not a copy, so the row must outlive the camera object.
KAVGRIVBASE::KAVGRIVBASE(const kavscheme::Row &row) : scheme(row) {
  usbep = 0x81;  // every USB3 camera sends its frames on endpoint 0x81
  flagquit = 1;  // no stream runs until the first exposure or live start
  camtime = row.defaults.camtime;
  cambits = row.defaults.cambits;
  usbtraffic = row.defaults.usbtraffic;
  // A zero in the row means it names no format, and the base class's value stays.
  if (row.defaults.debayerformat != 0) debayerformat = row.defaults.debayerformat;
  const kavscheme::Defaults &d = row.defaults;
  // An empty optional leaves the value the base class constructed, whereas the exposure, depth and
  // traffic above are taken from the row unconditionally.
  camgain = d.camgain.value_or(camgain);
  camoffset = d.camoffset.value_or(camoffset);
  if (d.balance) camred2green = camgreen = camblue2green = *d.balance;
  chipoutputbits = d.chipoutputbits.value_or(chipoutputbits);
  if (d.drop_after_change) specialdropbychip = 1;
  if (d.ddr) camddr = 1;
  pllratio = row.timing.pllratio;
  hmax_ref = row.timing.hmax_ref;
  vmax_ref = row.timing.vmax_ref;
  hmax = row.timing.hmax;
  vmax = row.timing.vmax;
  sleepframes = row.timing.sleepframes;
  ddrbufferthreshold = row.ddr_threshold;
}

KAVGRIVBASE::~KAVGRIVBASE() = default;

// ---------------------------------------------------------------------------
// Parameter set-up
// ---------------------------------------------------------------------------

uint32_t KAVGRIVBASE::InitChipRegs(void *handle) {
  OutputDebugPrintf(4, "KAVRIN|KAVGRIVBASE.CPP|InitChipRegs|InitChipRegs streammode = %d", streammode);
  readnum = 0;
  // Set before the settings steps run, because they send the bit depth: 8 for stream mode 1, 16
  // for any other mode.
  cambits = streammode == 1 ? 8 : 16;
  uint8_t on = 1;
  vendTXD_Ex(handle, kStreamRequest, 0, 0, &on, 1);  // the camera's answer does not matter here

  kavsetters::Result r = kavsetters::Run<KAVGRIVBASE>(*this, handle, "KAVGRIVBASE.CPP", "InitChipRegs", steps::kInitSettings);
  // `failed` is tested rather than `code`, since a run can end on a non-zero availability answer,
  // such as that of a camera without gain, without having failed. For the same reason the method
  // ends with a plain success instead of the last code.
  if (r.failed) return r.code;
  for (uint16_t reg : {kavgrivfpga::kDigitalGain, kavgrivfpga::kDigitalGainLatch[0], kavgrivfpga::kDigitalGainLatch[1],
                       kavgrivfpga::kDigitalGainLatch[2]}) {
    uint8_t data = kInitDigitalGain;
    // WriteFPGA cannot replace this call: it sends a data byte of 0, while these registers get
    // 0x40 both as wValue and as the byte. The transfer's answer is dropped, so a failure here
    // does not end the set-up.
    vendTXD_Ex(handle, 0xB9, kInitDigitalGain, reg, &data, 1);
  }
  r = kavsetters::Run<KAVGRIVBASE>(*this, handle, "KAVGRIVBASE.CPP", "InitChipRegs", steps::kInitWhiteBalance);
  if (r.failed) return r.code;
  return KAVRIN_SUCCESS;
}

uint32_t KAVGRIVBASE::ReSetParams2cam(void *handle) {
  OutputDebugPrintf(4, "KAVRIN|KAVGRIVBASE.CPP|ReSetParams2cam|ReSetParams2cam");
  // Hands back the run's code without looking at `failed`, so a non-zero answer does not by itself
  // mean that a step failed. Unlike InitChipRegs, this sends no stream request and leaves
  // `cambits` and `readnum` alone.
  return kavsetters::Run<KAVGRIVBASE>(*this, handle, "KAVGRIVBASE.CPP", "ReSetParams2cam", steps::kResendSettings).code;
}

// ---------------------------------------------------------------------------
// Traffic, speed, binning
// ---------------------------------------------------------------------------

uint32_t KAVGRIVBASE::SetChipUSBTraffic(void *handle, double traffic) {
  // IsChipHasFunction answers 0 for an available control, so any non-zero value is the refusal and
  // goes to the caller unchanged.
  const uint32_t available = IsChipHasFunction(CONTROL_USBTRAFFIC);
  if (available != 0) return available;
  // Stored before the exposure is sent again, because the camera class works out its line timing
  // from this field. The new value stays stored even if the exposure setter then fails.
  usbtraffic = traffic;
  OutputDebugPrintf(4, "KAVRIN|KAVGRIVBASE.CPP|SetChipUSBTraffic|SetChipUSBTraffic %f", traffic);
  return SetChipExposeTime(handle, camtime);
}

uint32_t KAVGRIVBASE::SetChipSpeed(void *, uint32_t speed) {
  const uint32_t available = IsChipHasFunction(CONTROL_SPEED);
  if (available != 0) return available;
  usbspeed = speed;
  OutputDebugPrintf(4, "KAVRIN|KAVGRIVBASE.CPP|SetChipSpeed|SetChipSpeed %d", speed);
  return KAVRIN_SUCCESS;
}

uint32_t KAVGRIVBASE::SetChipBinMode(void *, uint32_t wbin, uint32_t hbin) {
  OutputDebugPrintf(4, "KAVRIN|KAVGRIVBASE.CPP|SetChipBinMode|SetChipBinMode BIN%d%d", wbin, hbin);
  const uint32_t ret = kavbinmode::Apply(*this, kBinModes, wbin, hbin, "KAVRIN|KAVGRIVBASE.CPP|SetChipBinMode|");
  // Must follow Apply, since the areas are divided by the binning it has just set. It runs
  // whatever Apply answered, so the areas match the binning in force.
  if (scheme.areas != nullptr) ApplyAreas();
  return ret;
}

// Dereferences the row's areas unchecked: call it only where `scheme.areas` is not null, as
// SetChipBinMode does.
void KAVGRIVBASE::ApplyAreas() { ApplyAreas(*scheme.areas); }

void KAVGRIVBASE::ApplyAreas(const kavscheme::Areas &a) {
  // A binning of 0 counts as 1, which avoids a division by zero. Each call starts from the
  // unbinned areas, so repeated binning changes do not add up rounding; the division truncates,
  // for example a start of 25 at 2 x 2 gives 12.
  const uint32_t bx = std::max<uint32_t>(camxbin, 1), by = std::max<uint32_t>(camybin, 1);
  overScanStartX = a.overscan[0] / bx;
  overScanStartY = a.overscan[1] / by;
  overScanSizeX = a.overscan[2] / bx;
  overScanSizeY = a.overscan[3] / by;
  onlyStartX = a.effective[0] / bx;
  onlyStartY = a.effective[1] / by;
  onlySizeX = a.effective[2] / bx;
  onlySizeY = a.effective[3] / by;
}

// ---------------------------------------------------------------------------
// Region
// ---------------------------------------------------------------------------

// The region is in binned pixels and the chip output is the region times the binning, so
// the region is checked by what it covers of the unbinned chip, in 64 bits so that no
// request wraps past the test.
uint32_t KAVGRIVBASE::SetChipResolution(void *, uint32_t x, uint32_t y, uint32_t xsize, uint32_t ysize) {
  OutputDebugPrintf(4, "KAVRIN|KAVGRIVBASE.CPP|SetChipResolution|SetChipResolution x=%d y=%d xsize=%d ysize=%d bin=%dx%d",
                    x, y, xsize, ysize, camxbin, camybin);
  return ApplyRegion("KAVGRIVBASE.CPP", x, y, xsize, ysize);
}

uint32_t KAVGRIVBASE::ApplyRegion(const char *file, uint32_t x, uint32_t y, uint32_t xsize, uint32_t ysize) {
  // For x = 1 and xsize = 4294967295 the sum is 4294967296 here; in 32 bits it would wrap to 0 and
  // pass the test below.
  const uint64_t right = (uint64_t{x} + xsize) * camxbin;
  const uint64_t bottom = (uint64_t{y} + ysize) * camybin;
  // A region that ends exactly on the chip's edge is accepted. No field has been written yet, so a
  // refusal leaves the previous region in force.
  if (right > ccdimagew || bottom > ccdimageh) {
    OutputDebugPrintf(4, "KAVRIN|%s|SetChipResolution|x + xsize > %d || y + ysize > %d", file, ccdimagew, ccdimageh);
    return KAVRIN_ERROR;
  }
  OutputDebugPrintf(4, "KAVRIN|%s|SetChipResolution|the real resolution is %dx%d", file, xsize, ysize);
  // The output starts at 0, 0 whatever `x` and `y` are; the requested origin is only remembered,
  // in `lastx`, `lasty`, `curroixstart` and `curroiystart`.
  chipoutputx = chipoutputy = 0;
  chipoutputsizex = xsize * camxbin;  // within ccdimagew: checked above
  chipoutputsizey = ysize * camybin;
  roixstart = roiystart = 0;
  roixsize = chipoutputsizex;
  roiysize = chipoutputsizey;
  // Replaces the areas ApplyAreas may have set at the last binning change: the effective area
  // becomes the region itself and the overscan is emptied.
  onlyStartX = onlyStartY = 0;
  onlySizeX = xsize;
  onlySizeY = ysize;
  overScanStartX = overScanStartY = overScanSizeX = overScanSizeY = 0;
  totalp = 1;
  readp = 1;
  camx = chipoutputsizex;
  camy = chipoutputsizey;
  // Bytes of one frame, for example 1920 x 1080 at 16 bits: 2073600 x 16 / 8 = 4147200. The
  // product is formed in 64 bits, and a size beyond 32 bits is stored as UINT32_MAX instead of
  // wrapping to a small one.
  const uint64_t frame = uint64_t{chipoutputsizex} * chipoutputsizey * cambits / 8;
  psize = frame > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(frame);
  lastx = x;
  lasty = y;
  lastxsize = xsize;
  lastysize = ysize;
  lastcambits = cambits;
  OutputDebugPrintf(4, "KAVRIN|%s|SetChipResolution|chipoutput %d %d %d %d", file, chipoutputx, chipoutputy,
                    chipoutputsizex, chipoutputsizey);
  OutputDebugPrintf(4, "KAVRIN|%s|SetChipResolution|roi %d %d %d %d", file, roixstart, roiystart, roixsize, roiysize);
  if (roixstart > chipoutputsizex || roixsize > chipoutputsizex - roixstart) {
    roixstart = 0;
    roixsize = chipoutputsizex;
    OutputDebugPrintf(4, "KAVRIN|%s|SetChipResolution|roi x reset to 0 %d", file, roixsize);
  }
  if (roiystart > chipoutputsizey || roiysize > chipoutputsizey - roiystart) {
    roiystart = 0;
    roiysize = chipoutputsizey;
    OutputDebugPrintf(4, "KAVRIN|%s|SetChipResolution|roi y reset to 0 %d", file, roiysize);
  }
  curroixstart = x;
  curroiystart = y;
  curroixsize = xsize;
  curroiysize = ysize;
  return KAVRIN_SUCCESS;
}

// ---------------------------------------------------------------------------
// Guide port
// ---------------------------------------------------------------------------

uint32_t KAVGRIVBASE::Send2GuiderPort(void *handle, uint32_t direction, uint16_t duration) {
  OutputDebugPrintf(4, "KAVRIN|KAVGRIVBASE.CPP|Send2GuiderPort|direction %d duration %d", direction, duration);
  return GuidePulse(handle, direction, duration, kGuidePorts, __FILE_NAME__);
}

// Blocks the calling thread for the whole pulse. With the table above, direction 0 and 500 ms send
// byte 0x80 to port 0x20, wait 500 ms, then send 0x81 to the same port.
uint32_t KAVGRIVBASE::GuidePulse(void *handle, uint32_t direction, uint16_t duration,
                                 std::span<const GuidePort> ports, const char *error_file) {
  constexpr const char *kOp = "Send2GuiderPort";
  if (IsChipHasFunction(CONTROL_ST4PORT) != 0) {
    LogLastError(error_file, kOp, "Not support,CONTROL_ST4PORT is not available.");
    return KAVRIN_ERROR;
  }
  // Only four directions exist; any other would start a pulse on no port.
  if (direction >= ports.size()) {
    LogLastError(error_file, kOp, "guide direction out of range (0 to 3)");
    return KAVRIN_ERROR;
  }
  const GuidePort &p = ports[direction];
  uint8_t data = p.start;
  uint32_t ret = vendTXD_Ex(handle, kGuideRequest, 0, p.port, &data, 1);
  QSleep(duration);
  data = p.start | kGuideEnd;
  // Sent even when the start request failed, so that a pulse which did begin is not left on. The
  // OR is 0 only if both transfers answered 0; otherwise it may combine two codes and match
  // neither.
  ret |= vendTXD_Ex(handle, kGuideRequest, 0, p.port, &data, 1);
  return ret;
}

// ---------------------------------------------------------------------------
// Cancel and disconnect
// ---------------------------------------------------------------------------

void KAVGRIVBASE::StopStream(void *handle) {
  // Called whether or not `liverunning` is set, unlike in DisConnectCamera, so a cancel also goes
  // through the reader stop when no stream is marked as running.
  StopAsyVAdeLiveClearLibUsb(handle);
  liverunning = 0;
  flagquit = 1;
  ForgetLastRegion();
}

uint32_t KAVGRIVBASE::CancelExposing(void *handle) {
  // When this answers true, the row has only marked the cancel and StopStream is skipped, so the
  // reader keeps streaming.
  if (MarkedCancel(handle, false)) return KAVRIN_SUCCESS;
  OutputDebugPrintf(4, "KAVRIN|KAVGRIVBASE.CPP|CancelExposing|CancelExposing");
  StopStream(handle);
  return KAVRIN_SUCCESS;
}

// Differs from CancelExposing only in its trace and in the `true` that tells MarkedCancel the
// read-out is cancelled too; rows that do not mark their cancels stop the stream in both.
uint32_t KAVGRIVBASE::CancelExposingAndReadout(void *handle) {
  if (MarkedCancel(handle, true)) return KAVRIN_SUCCESS;
  OutputDebugPrintf(4, "KAVRIN|KAVGRIVBASE.CPP|CancelExposingAndReadout|CancelExposingAndReadout");
  StopStream(handle);
  return KAVRIN_SUCCESS;
}

void KAVGRIVBASE::WaitForExposureThread(void *handle, const char *op) {
  const uint32_t index = kavrin_handle2index(handle);
  // Without a slot there is no thread flag to poll, and the value would not be a valid index into
  // `cydev`.
  if (index == KAVRIN_NO_INDEX) return;
  // A steady clock keeps the bound of 10000 ms true when the system time is changed during the
  // wait.
  const uint64_t start = kavtime::steady_ms();
  while (cydev[index].isExpThreadRunning == 1) {
    if (kavtime::steady_ms() - start >= kExposureThreadWaitMs) {
      OutputDebugPrintf(4, "KAVRIN|KAVGRIVBASE.CPP|%s|exposure thread still running after %d ms, going on", op,
                        kExposureThreadWaitMs);
      // The caller is not told that the wait gave up, so DisConnectCamera goes on to close the
      // device in that case too.
      return;
    }
    QSleep(kExposureThreadPollMs);
  }
}

// The order matters: alarms, watchdog and pump are switched off by requests that need the device
// open, `flagquit` is set before the wait because it is what ends the exposure thread, and the
// reader is stopped before its handle is closed.
uint32_t KAVGRIVBASE::DisConnectCamera(void *handle) {
  OutputDebugPrintf(4, "KAVRIN|KAVGRIVBASE.CPP|DisConnectCamera|DisConnectCamera");
  AbortAllAlarm(handle);
  StopFeedWatchDog(handle);
  StopAirPump(handle);
  flagquit = 1;
  WaitForExposureThread(handle, "DisConnectCamera");
  if (liverunning == 1) StopAsyVAdeLiveClearLibUsb(handle);
  const uint32_t index = kavrin_handle2index(handle);
  // The index is tested first so that `cydev` is not read out of range. A handle without a slot
  // counts as no array member, and closeCamera is still called for it.
  const bool array_member = index != KAVRIN_NO_INDEX && cydev[index].isArrayCam == 1;
  if (!array_member) closeCamera(handle);
  ForgetLastRegion();
  liverunning = 0;
  OutputDebugPrintf(4, "KAVRIN|KAVGRIVBASE.CPP|DisConnectCamera|DisConnectCamera done");
  return KAVRIN_SUCCESS;
}

void KAVGRIVBASE::AbortAllAlarm(void *handle) {
  if (IsChipHasFunction(CAM_SPEAKER_LED_ALARM) != 0) {
    OutputDebugPrintf(4, "KAVRIN|KAVBASE.H|AbortAllAlarm Skip|");
    return;
  }
  cfwalarmon = 0;
  expalarmon = 0;
  SpeakerAndLED(handle, false, false, false, true);
  OutputDebugPrintf(4, "KAVRIN|KAVBASE.H|AbortAllAlarm| Done");
}

void KAVGRIVBASE::StopFeedWatchDog(void *handle) {
  if (IsChipHasFunction(CAM_WATCH_DOG_FPGA) != 0) {
    OutputDebugPrintf(4, "KAVRIN|KAVBASE.H|StopFeedWatchDog Skip|");
    return;
  }
  // The threads that feed the watchdog end with the close, so one left on would go unfed after the
  // disconnect.
  WriteFPGA(handle, kavgrivfpga::kWatchDogOff, 0);
  OutputDebugPrintf(4, "KAVRIN|KAVBASE.H|StopFeedWatchDog| Done");
}

void KAVGRIVBASE::StopAirPump(void *handle) {
  if (IsChipHasFunction(CONTROL_SensorChamberCycle_PUMP) != 0) {
    OutputDebugPrintf(4, "KAVRIN|KAVBASE.H|StopAirPump Skip|");
    return;
  }
  SetChamberCyclePump(handle, 4);
  OutputDebugPrintf(4, "KAVRIN|KAVBASE.H|StopAirPump| Done");
}

// ---------------------------------------------------------------------------
// Added operation
// ---------------------------------------------------------------------------

void KAVGRIVBASE::PixelReAlignment(void *, uint8_t *, int width, int height, int bits, int readmode) {
  // Leaves the raw frame as it is. An override has to reorder in place, since it gets one buffer
  // and returns nothing.
  OutputDebugPrintf(4, "KAVRIN|KAVGRIVBASE.CPP|PixelReAlignment|%d x %d bits %d readmode %d", width, height, bits,
                    readmode);
}
