// KAVGRIVSLEEPBASE: the sleep-frame scheme shared by the NAP and FEM sensor bases.
#include "cameras/nap/kavgrivsleepbase.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <system_error>

#include "camera/kavbase_detail.h"
#include "camera/kavimage.h"
#include "camera/kavimage_tone.h"
#include "core/kavdevice.h"
#include "core/kavlog.h"
#include "usb3/kavsensortable.h"

namespace {

constexpr uint8_t kSensorWriteRequest = 0xB8;
constexpr uint8_t kFpgaReadRequest = 0xBC;
// Index of the three-byte DDR fill count that ThreadCountExposureTime reads; the count arrives
// most significant byte first.
constexpr uint16_t kDdrCountAddress = 4;

constexpr uint16_t kSensorStandby = 0;  // sensor register 0: written before the shutter line
// The sleep entries' mode write (entries 1, 2 and 19).
constexpr uint16_t kSleepModeReg = 1;
constexpr uint8_t kSleepModeValue = 2;
constexpr uint8_t kSleepTailEntry = 19;
constexpr uint32_t kSleepEnd = 58;
// Floor for the sleep path: an exposure just over one frame long truncates to 1 sleep frame and is
// raised to 2.
constexpr uint32_t kMinSleepFrames = 2;
constexpr uint8_t kIgnoreFrames = 2;
// HMAX counts added to every line for each step of USB traffic. In live mode, a traffic of 3
// lengthens the line by 768 counts on USB3 and by 2304 plus the scheme's extra on USB2.
constexpr uint32_t kUsb3TrafficStep = 256, kUsb2TrafficStep = 768;
constexpr uint32_t kSettlePauseMs = 10;
constexpr uint32_t kPollPeriodMs = 30;

// Single frames: one frame from the DDR memory in 2 KiB units, no frame-end flag.
constexpr uint32_t kDDRFrames = 1;
constexpr int kKP2 = 1;
constexpr uint32_t kDDRUnit = 2048;
constexpr uint32_t kFrameEndFlag = 0;
constexpr uint32_t kDemosaicChannels = 3;
constexpr uint64_t kWideSampleBytes = 2;

// The sensor's row window gets an even start: 101 becomes 102, 100 stays 100.
uint32_t RoundUpEven(uint32_t v) { return v + (v & 1); }

// One setter of the initialisation; kAlways runs without asking for its control.
struct InitStep {
  // RunInitSetters tests for this value before it casts `control` to CONTROL_ID, so it is never
  // looked up as a control.
  static constexpr int kAlways = -1;
  int control;
  const char *line;  // logged when the setter fails
  uint32_t (*run)(KAVGRIVSLEEPBASE &cam, void *handle);
};

// The order matters: the region step computes vmax_ref, which the traffic and exposure steps turn
// into timing. The calls go through the camera interface, so a derived sensor's override runs in
// place of the method here.
constexpr InitStep kInitSteps[] = {
    {CONTROL_SPEED, "InitChipRegs SetChipSpeed error", [](KAVGRIVSLEEPBASE &c, void *h) { return c.SetChipSpeed(h, c.usbspeed); }},
    {InitStep::kAlways, "InitChipRegs SetChipResolution error",
     [](KAVGRIVSLEEPBASE &c, void *h) { return c.SetChipResolution(h, 0, 0, c.camx, c.camy); }},
    {CONTROL_USBTRAFFIC, "InitChipRegs SetChipUSBTraffic error",
     [](KAVGRIVSLEEPBASE &c, void *h) { return c.SetChipUSBTraffic(h, c.usbtraffic); }},
    {CONTROL_GAIN, "InitChipRegs SetChipGain error", [](KAVGRIVSLEEPBASE &c, void *h) { return c.InitGain(h); }},
    {CONTROL_OFFSET, "InitChipRegs SetChipOffset error",
     [](KAVGRIVSLEEPBASE &c, void *h) { return c.SetChipOffset(h, c.camoffset); }},
    {CONTROL_TRANSFERBIT, "InitChipRegs SetChipBitsMode error",
     [](KAVGRIVSLEEPBASE &c, void *h) { return c.SetChipBitsMode(h, c.cambits); }},
    {CONTROL_EXPOSURE, "InitChipRegs SetChipExposeTime error",
     [](KAVGRIVSLEEPBASE &c, void *h) { return c.SetChipExposeTime(h, c.camtime); }},
    {CONTROL_WBR, "InitChipRegs SetChipWBRed error", [](KAVGRIVSLEEPBASE &c, void *h) { return c.SetChipWBRed(h, c.camred2green); }},
    {CONTROL_WBG, "InitChipRegs SetChipWBGreen error", [](KAVGRIVSLEEPBASE &c, void *h) { return c.SetChipWBGreen(h, c.camgreen); }},
    {CONTROL_WBB, "InitChipRegs SetChipWBBlue error",
     [](KAVGRIVSLEEPBASE &c, void *h) { return c.SetChipWBBlue(h, c.camblue2green); }},
    {CONTROL_COOLER, "SetChipCoolPWM error", [](KAVGRIVSLEEPBASE &c, void *h) { return c.SetChipCoolPWM(h, 0); }},
};

}  // namespace

// Keeps a reference, not a copy: the scheme must outlive the camera object.
KAVGRIVSLEEPBASE::KAVGRIVSLEEPBASE(const SleepScheme &s) : scheme(s) {}

// The poll thread runs a method of this object, so it has to be joined before the members go;
// destroying a std::thread that is still joinable would also terminate the program. `flagquit` is
// set first so that the loop does not go on after its pause.
KAVGRIVSLEEPBASE::~KAVGRIVSLEEPBASE() {
  flagquit = 1;
  EndPollThread();
}

// ---------------------------------------------------------------------------
// Sensor access and the sensor-write table
// ---------------------------------------------------------------------------

void KAVGRIVSLEEPBASE::WriteCMOS(void *handle, uint16_t reg, uint16_t value) {
  // The request carries one byte, so a 16-bit setting needs two registers. This write bypasses the
  // sensor-write table; a value the FPGA must replay during a sleep goes through WriteTableSetting
  // instead.
  uint8_t byte = static_cast<uint8_t>(value & 0xFF);
  vendTXD_Ex(handle, kSensorWriteRequest, scheme.sensor_target, reg, &byte, 1);
}

void KAVGRIVSLEEPBASE::WriteTableSetting(void *handle, uint8_t entry, uint16_t reg, uint16_t value) {
  kavsensortable::Write16(*this, handle, scheme.sensor_target, reg, entry, value);
}

// Both greens carry the same value: 0x0345 puts 0x45 in reg and reg2 and 0x03 in the registers
// after them, with the copies in entries 7 to 10. They go out as one setting, so neither pair is
// left behind in the table.
void KAVGRIVSLEEPBASE::WriteGreenPairs(void *handle, uint16_t reg, uint16_t reg2, uint16_t value) {
  const uint8_t lo = value & 0xFF, hi = value >> 8;
  const kavsensortable::Entry entries[] = {{kEntryGreen, reg, lo},
                                           {kEntryGreen + 1, static_cast<uint16_t>(reg + 1), hi},
                                           {kEntryGreen2, reg2, lo},
                                           {kEntryGreen2 + 1, static_cast<uint16_t>(reg2 + 1), hi}};
  kavsensortable::WriteSetting(*this, handle, scheme.sensor_target, entries);
}

// The sleep entries enclose the settings: entries 3 to 18 belong to the offset, the gains, the
// shutter and the row window (two each), and 19 follows the last of them. A new table-backed
// setting must not reuse 0, 1, 2 or 19.
void KAVGRIVSLEEPBASE::InitSPISleep(void *handle) {
  const kavsensortable::Entry entries[] = {{0, kSensorStandby, scheme.sleep_value},
                                           {1, kSleepModeReg, kSleepModeValue},
                                           {2, kSleepModeReg, kSleepModeValue},
                                           {kSleepTailEntry, kSleepModeReg, kSleepModeValue}};
  kavsensortable::Fill(*this, handle, entries);
}

void KAVGRIVSLEEPBASE::FPGASPIMode(void *handle) {
  WriteCMOSSHS(handle, 1);
  InitSPISleep(handle);
  kavsensortable::HandToFPGA(*this, handle, static_cast<uint16_t>(vmax_ref - scheme.sleep_start_back), kSleepEnd);
}

// Depends on `streammode`, so it has to run again after the mode changes. With a 4968 x 3378
// read-out and margins totalling 32 columns and 92 rows, live mode gets an image of 4936 x 3286,
// while single-frame mode keeps 4968 x 3378 and records the smaller area in the only* fields.
void KAVGRIVSLEEPBASE::SetImageGeometry() {
  leftmargin = scheme.left;
  rightmargin = scheme.right;
  topmargin = scheme.top;
  bottommargin = scheme.bottom;
  const uint32_t image_w = scheme.readout_w - static_cast<uint32_t>(scheme.left + scheme.right);
  const uint32_t image_h = scheme.readout_h - static_cast<uint32_t>(scheme.top + scheme.bottom);
  if (streammode == 1) {
    ccdimagew = image_w;
    ccdimageh = image_h;
  } else {
    ccdimagew = scheme.readout_w;
    ccdimageh = scheme.readout_h;
    onlyStartX = static_cast<uint32_t>(scheme.left);
    onlyStartY = static_cast<uint32_t>(scheme.top);
    onlySizeX = image_w;
    onlySizeY = image_h;
  }
  camx = ccdimagew;
  camy = ccdimageh;
}

uint32_t KAVGRIVSLEEPBASE::GetControlMinMaxStepValue(CONTROL_ID id, double *min, double *max, double *step) {
  if (id == CONTROL_GAIN) {
    // Built on each call because the upper limit follows the stream mode; the scheme's fixed
    // ranges therefore leave the gain out.
    const kavcontrols::Range gain[] = {
        {CONTROL_GAIN, 1, streammode == 1 ? scheme.live_gain_max : scheme.single_gain_max, 1}};
    return kavcontrols::Find(gain, id, min, max, step);
  }
  const uint32_t ret = kavcontrols::Find(scheme.ranges, id, min, max, step);
  if (ret != KAVRIN_SUCCESS)
    OutputDebugPrintf(4, "KAVRIN|%s|GetControlMinMaxStepValue|GetControlMinMaxStepValue", scheme.file);
  return ret;
}

// Reaches both the sensor and table entries 13 and 14, so a replay by the FPGA repeats the same
// shutter line. Just 16 bits are kept; the callers here pass 1 or a line no greater than vmax.
void KAVGRIVSLEEPBASE::WriteCMOSSHS(void *handle, uint32_t value) {
  WriteTableSetting(handle, kEntryShr, scheme.shr_reg, static_cast<uint16_t>(value));
}

void KAVGRIVSLEEPBASE::SetCMOSCrop(void *handle, uint32_t start, uint32_t size) {
  WriteTableSetting(handle, kEntryCropStart, scheme.crop_start_reg, static_cast<uint16_t>(start));
  WriteTableSetting(handle, kEntryCropSize, scheme.crop_size_reg, static_cast<uint16_t>(size));
}

uint32_t KAVGRIVSLEEPBASE::InitGain(void *handle) { return SetChipGain(handle, camgain); }

// Stops at the first failure, leaving the later settings unsent; earlier ones stay applied.
uint32_t KAVGRIVSLEEPBASE::RunInitSetters(void *handle) {
  for (const InitStep &step : kInitSteps) {
    // A non-zero answer from IsChipHasFunction means that the control is unavailable; its step is
    // skipped without counting as a failure.
    if (step.control != InitStep::kAlways && IsChipHasFunction(static_cast<CONTROL_ID>(step.control)) != 0) continue;
    if (const uint32_t code = step.run(*this, handle); code != 0) {
      OutputDebugPrintf(4, "KAVRIN|%s|InitChipRegs|%s", scheme.file, step.line);
      return code;
    }
  }
  return KAVRIN_SUCCESS;
}

// ---------------------------------------------------------------------------
// Timing
// ---------------------------------------------------------------------------

uint32_t KAVGRIVSLEEPBASE::SleepFramesFor(double exposure_us) const {
  // One frame lasts vmax * hmax * pllratio microseconds. With vmax 3500, hmax 1000 and pllratio
  // 0.01 that is 35000 us, so 100000 us gives 2.86 and is truncated to 2 sleep frames.
  const double frames = exposure_us / (static_cast<double>(vmax) * hmax * pllratio);
  // The comparison is false for NaN as well as for zero, so a 0 / 0 from unset timing yields 0
  // frames. The limit is applied before the cast because converting a double too large for
  // uint32_t is undefined.
  const uint32_t n = frames > 0 ? static_cast<uint32_t>(std::min<double>(frames, kMaxSleepFrames)) : 0;
  if (frames > kMaxSleepFrames)
    OutputDebugPrintf(4, "KAVRIN|%s|SleepFrames|%f sleep frames exceed the registers, %d sent", scheme.file, frames,
                      n);
  return n;
}

uint32_t KAVGRIVSLEEPBASE::SetChipExposeTime(void *handle, double exposure_us) {
  // NaN becomes 1 us and a negative time 0, so the timing below starts from a usable number. The
  // stored value is what later calls reuse when the region or the traffic changes.
  camtime = std::isnan(exposure_us) ? 1.0 : std::max(exposure_us, 0.0);
  const uint32_t traffic = static_cast<uint32_t>(kavbase_detail::TruncClamp(usbtraffic, 0));
  if (streammode == 1) {
    if (is_superspeed == 1)
      hmax = hmax_ref + kUsb3TrafficStep * traffic;
    else
      hmax = hmax_ref + kUsb2TrafficStep * traffic + (cambits == 8 ? scheme.usb2_extra8 : scheme.usb2_extra16);
  } else {
    // In this mode the timing is just computed here; BeginSingleExposure works it out again and
    // sends it.
    hmax = hmax_ref;
  }
  vmax = vmax_ref;
  // The shutter line is the frame length less the exposure in lines. With vmax 3500 and 10 us per
  // line (hmax 1000, pllratio 0.01), 10000 us gives 3500 - 1000 = 2500. An exposure of 40000 us
  // gives -500, which does not fit the frame and selects the sleep path. Zero gives 3500, still a
  // valid line.
  shr = kavbase_detail::TruncClamp(vmax - camtime / hmax / pllratio);

  if (streammode == 1) {
    if (shr <= 0 || shr > static_cast<int32_t>(vmax)) {
      sleepframes = std::max(SleepFramesFor(camtime), kMinSleepFrames);
      shr = 1;
      // The shutter is written before SpiPath 1 hands the sensor bus to the FPGA; afterwards the
      // host's write would no longer have the bus to itself.
      WriteCMOSSHS(handle, 1);
      SetIDLE(handle);
      SetSleepFrames(handle, static_cast<uint16_t>(sleepframes));
      SpiPath(handle, 1);
      AMPVControl(handle, 1);
    } else {
      // The host takes the sensor bus back before it writes the sensor; after a long exposure the
      // FPGA may still own it.
      SpiPath(handle, 0);
      WriteCMOS(handle, kSensorStandby, scheme.wake_value);
      WriteCMOSSHS(handle, static_cast<uint32_t>(shr));
      SetSleepFrames(handle, 1);
      AMPVControl(handle, 0);
      SetIDLE(handle);
    }
    // Both branches arrive here with the FPGA idle, so the line length, the frame length and the
    // row window change together, and frames run again from ReleaseIDLE.
    SetHMAX(handle, hmax);
    SetVMAX(handle, vmax);
    // The window size is the region plus top and bottom margins, less the rows the sensor adds by
    // itself, so the rows sent add up to chipoutputsizey. Region 1000, margins 92 and 10 extra
    // rows give a window of 1082 and an output of 1092.
    SetCMOSCrop(handle, RoundUpEven(unbinningy),
                unbinningysize + static_cast<uint32_t>(topmargin + bottommargin) - scheme.extra_rows);
    ReleaseIDLE(handle);
  }
  OutputDebugPrintf(4, scheme.expose_log, camtime, pllratio, vmax, hmax, shr);
  return KAVRIN_SUCCESS;
}

uint32_t KAVGRIVSLEEPBASE::SetChipUSBTraffic(void *handle, double traffic) {
  // NaN counts as no traffic. The exposure is set again because traffic changes the line length,
  // and with it the shutter line and the sleep frames needed for the same time.
  usbtraffic = streammode == 1 ? (std::isnan(traffic) ? 0.0 : traffic) : 0.0;
  SetChipExposeTime(handle, camtime);
  ClearDDRPulse(handle);
  OutputDebugPrintf(4, "KAVRIN|%s|SetChipUSBTraffic|SetChipUSBTraffic %f", scheme.file, usbtraffic);
  return KAVRIN_SUCCESS;
}

// ---------------------------------------------------------------------------
// Region
// ---------------------------------------------------------------------------

uint32_t KAVGRIVSLEEPBASE::SetChipResolution(void *handle, uint32_t x, uint32_t y, uint32_t xsize, uint32_t ysize) {
  OutputDebugPrintf(4, "KAVRIN|%s|SetChipResolution|SetChipResolution x=%d y=%d xsize=%d ysize=%d", scheme.file, x, y,
                    xsize, ysize);
  // The window is checked before any member takes it, so a refused region leaves the previous one
  // in force.
  const UnbinnedWindow w = Unbin(x, y, xsize, ysize);
  if (!FitsImage(w)) {
    OutputDebugPrintf(4,
                      "KAVRIN|%s|SetChipResolution| unbinningx %llu + unbinningxsize %llu > ccdimagew %d || "
                      "unbinningy %llu + unbinningysize %llu > ccdimageh %d",
                      scheme.file, static_cast<unsigned long long>(w.x), static_cast<unsigned long long>(w.xsize),
                      ccdimagew, static_cast<unsigned long long>(w.y), static_cast<unsigned long long>(w.ysize),
                      ccdimageh);
    LogLastError(scheme.error_file, "SetChipResolution", "invalid resolution parameters setting");
    return KAVRIN_ERROR;
  }
  TakeUnbinnedWindow(w, xsize, ysize);

  chipoutputx = chipoutputy = 0;
  chipoutputsizex = scheme.out_w;
  if (streammode == 1) {
    // The sensor reads only the rows of the region and its margins; the row window itself
    // goes out with the exposure set-up below.
    chipoutputsizey = unbinningysize + static_cast<uint32_t>(topmargin + bottommargin);
    // The sensor crops rows but not columns: the region's x offset is still cut on the host, while
    // its rows already start right after the top margin.
    roixstart = unbinningx + static_cast<uint32_t>(leftmargin);
    roiystart = static_cast<uint32_t>(topmargin);
    vmax_ref = chipoutputsizey + scheme.live_vmax_extra;
    if (scheme.fpga_crop_first != 0) SetFPGACrop(handle, scheme.fpga_crop_first, chipoutputsizey);
  } else {
    // The sensor reads the whole frame; the region is cut on the host.
    OutputDebugPrintf(4, "KAVRIN|%s|SetChipResolution|the real resolution is %dx%d", scheme.file, scheme.out_w,
                      scheme.out_h);
    chipoutputsizey = scheme.out_h;
    // With overscan removal, x and y count from the image area and are shifted by the margins: a
    // left margin of 20 turns x = 100 into column 120. Without it they count from the corner of
    // the whole read-out.
    roixstart = unbinningx + (overScanRemove ? static_cast<uint32_t>(leftmargin) : 0);
    roiystart = unbinningy + (overScanRemove ? static_cast<uint32_t>(topmargin) : 0);
    vmax_ref = chipoutputsizey + scheme.single_vmax_extra;
    SetCMOSCrop(handle, 0, chipoutputsizey - scheme.extra_rows);
    if (scheme.fpga_crop_first != 0) SetFPGACrop(handle, scheme.fpga_crop_first, chipoutputsizey);
  }
  // Has to follow the branch above, as the sleep window is placed relative to the new vmax_ref.
  // SetChipExposeTime comes after for the same reason, and in live mode it also sends the row
  // window of the new region.
  SetSleepStart(handle, static_cast<uint16_t>(vmax_ref - scheme.sleep_start_back));
  SetSleepEnd(handle, kSleepEnd);
  SetChipExposeTime(handle, camtime);
  totalp = 1;
  readp = 1;
  // Bytes per frame: 5000 x 3000 at 16 bits makes 30,000,000.
  psize = chipoutputsizex * chipoutputsizey * cambits / 8;

  OutputDebugPrintf(4, "KAVRIN|%s|SetChipResolution|chipoutputsizex %d chipoutputsizey %d roixstart %d roiystart %d",
                    scheme.file, chipoutputsizex, chipoutputsizey, roixstart, roiystart);
  // Added in 64 bits so that a huge start cannot wrap round and pass. A region that overruns falls
  // back to the full width: start 4900 with size 200 in a 5000-column output becomes 0 and 5000.
  // Rows are treated likewise below.
  if (roixstart + uint64_t{roixsize} > chipoutputsizex) {
    OutputDebugPrintf(4, "KAVRIN|%s|SetChipResolution|roixstart %d + roixsize %d > chipoutputsizex %d", scheme.file,
                      roixstart, roixsize, chipoutputsizex);
    roixstart = 0;
    roixsize = chipoutputsizex;
  }
  if (roiystart + uint64_t{roiysize} > chipoutputsizey) {
    OutputDebugPrintf(4, "KAVRIN|%s|SetChipResolution|roiystart %d + roiysize %d > chipoutputsizey %d", scheme.file,
                      roiystart, roiysize, chipoutputsizey);
    roiystart = 0;
    roiysize = chipoutputsizey;
  }
  // Keeps the region as the caller gave it, in binned pixels, apart from the unbinned and
  // margin-shifted values used for the read-out.
  curroixstart = x;
  curroiystart = y;
  curroixsize = xsize;
  curroiysize = ysize;
  return KAVRIN_SUCCESS;
}

// ---------------------------------------------------------------------------
// Live mode
// ---------------------------------------------------------------------------

void KAVGRIVSLEEPBASE::UpdateParameters(void *handle) {
  if (streammode != 1) return;
  // A running reader is left alone as long as the frame size and depth it was started for still
  // hold.
  if (chipoutputsizex == oldchipoutputsizex && chipoutputsizey == oldchipoutputsizey &&
      chipoutputbits == oldchipoutputbits && liverunning == 1)
    return;
  OutputDebugPrintf(4,
                    "KAVRIN|%s|UpdateParameters|oldchipoutputsizex != chipoutputsizex || oldchipoutputsizey != "
                    "chipoutputsizey || oldchipoutputbits != chipoutputbits || islive == 0",
                    scheme.file);
  oldchipoutputsizex = chipoutputsizex;
  oldchipoutputsizey = chipoutputsizey;
  oldchipoutputbits = chipoutputbits;
  // A reader that cannot start leaves `liverunning` 0: the next call tries again.
  if (StartReader(handle, scheme.error_file, "UpdateParameters") != KAVRIN_SUCCESS) liverunning = 0;
}

uint32_t KAVGRIVSLEEPBASE::StartLive(void *handle) {
  // Cleared before the reader starts, and set again if it fails, so `flagquit` does not claim a
  // live stream that is not running.
  flagquit = 0;
  OutputDebugPrintf(4, "KAVRIN|%s|BeginLiveExposure| BeginLiveExposure", scheme.file);
  UpdateParameters(handle);
  if (liverunning != 1) {
    flagquit = 1;
    return KAVRIN_ERROR;
  }
  return KAVRIN_SUCCESS;
}

uint32_t KAVGRIVSLEEPBASE::BeginLiveExposure(void *handle) {
  const uint32_t ret = StartLive(handle);
  // Emptied after the reader's restart, so frames queued under earlier settings are not handed out
  // as new ones.
  CleanFrameQueue(handle);
  return ret;
}

uint32_t KAVGRIVSLEEPBASE::StopLiveExposure(void *handle) {
  OutputDebugPrintf(4, "KAVRIN|%s|StopLiveExposure|StopLiveExposure", scheme.file);
  // The transfers are stopped before `liverunning` drops to 0; with it at 0, the next
  // UpdateParameters restarts the reader even if size and depth are unchanged.
  StopAsyVAdeLiveClearLibUsb(handle);
  liverunning = 0;
  flagquit = 1;
  EndPollThread();
  return KAVRIN_SUCCESS;
}

// ---------------------------------------------------------------------------
// Single frames
// ---------------------------------------------------------------------------

void KAVGRIVSLEEPBASE::PrepareSingleExposure(void *) {}

uint32_t KAVGRIVSLEEPBASE::BeginSingleExposure(void *handle) {
  flagquit = 0;
  OutputDebugPrintf(4, "KAVRIN|%s|BeginSingleExposure|BeginSingleExposure", scheme.file);
  QBeep(1000, 100);
  // Runs before the timing is computed, so whatever a derived sensor changes here is taken into
  // account below.
  PrepareSingleExposure(handle);
  const uint32_t traffic = static_cast<uint32_t>(kavbase_detail::TruncClamp(usbtraffic, 0));
  hmax = hmax_ref + kUsb3TrafficStep * traffic;
  vmax = vmax_ref;
  shr = kavbase_detail::TruncClamp(vmax - camtime / hmax / pllratio);
  sleepframes = SleepFramesFor(camtime);
  // Repeated exposures of equal length skip the set-up, which the registers still hold. The first
  // exposure never skips it: lastsleepframes starts at 0xFFFFFFFF, and SleepFramesFor returns at
  // most 0xFFFE.
  if (shr != lastshr || sleepframes != lastsleepframes) {
    // Stored as computed, before the sleep path replaces them. A long exposure that gives shr -500
    // gives -500 again next time and matches; storing the corrected 1 would repeat the set-up on
    // every exposure.
    lastshr = shr;
    lastsleepframes = sleepframes;
    if (shr <= 0 || shr > static_cast<int32_t>(vmax)) {
      sleepframes = std::max(sleepframes, kMinSleepFrames);
      shr = 1;
      SetIDLE(handle);
      WriteCMOSSHS(handle, 1);
      SetSleepFrames(handle, static_cast<uint16_t>(sleepframes));
      SpiPath(handle, 1);
      AMPVControl(handle, 1);
    } else {
      // A sub-frame exposure counts 0 sleep frames; raised to 1, it makes the lock below cover 2
      // frames.
      if (sleepframes == 0) sleepframes = 1;
      SpiPath(handle, 0);
      WriteCMOS(handle, kSensorStandby, scheme.wake_value);
      WriteCMOSSHS(handle, static_cast<uint32_t>(shr));
      AMPVControl(handle, 0);
      SetSleepFrames(handle, 1);
    }
    // At the limit of 0xFFFE sleep frames this is 0xFFFF, the largest value the cast keeps. A
    // higher limit would wrap the lock to 0.
    SetLockFrames(handle, static_cast<uint16_t>(sleepframes + 1));
    EnableLock(handle);
    IgnoreFrames(handle, kIgnoreFrames);
  }
  // Runs even when the set-up was skipped. The FPGA is released for 10 ms and then idled again,
  // and the timing is written while it is idle.
  ReleaseIDLE(handle);
  QSleep(kSettlePauseMs);
  SetIDLE(handle);
  SetHMAX(handle, hmax);
  SetVMAX(handle, vmax);
  // Clears the memory before the final release, so that GetSingleFrame finds this exposure's frame
  // there and nothing left from the pause above or an earlier exposure.
  ClearDDRPulse(handle);
  ReleaseIDLE(handle);
  if (scheme.poll_thread) ThreadCountExposureTimeStart(handle);
  readoutstep = 1;
  OutputDebugPrintf(4, "KAVRIN|%s|BeginSingleExposure|BeginSingleExposure   END", scheme.file);
  return KAVRIN_SUCCESS;
}

// The two frame buffers take turns: the region is cut from raw into roi, after which raw is free
// to receive the demosaiced or binned result. Demosaicing takes precedence, and binning is not
// applied to a colour image.
void KAVGRIVSLEEPBASE::DeliverNarrowed(uint8_t *image) {
  uint8_t *raw = rawarray.get();
  uint8_t *roi = roiarray.get();
  KAVRINImageROI(raw, chipoutputsizex, chipoutputsizey, 16, roi, roixstart, roiystart, roixsize, roiysize);
  uint8_t *wide = roi;
  uint64_t samples = uint64_t{roixsize} * roiysize;
  if (debayeronoff) {
    KAVRINDemosaic(roi, roixsize, roiysize, 16, raw, static_cast<uint8_t>(debayerformat));
    wide = raw;
    samples *= kDemosaicChannels;
  } else if (camxbin > 1 || camybin > 1) {
    PixelsDataSoftBin(roi, raw, roixsize, roiysize, 16, camxbin, camybin, false);
    wide = raw;
    // The divisions drop incomplete bins: 1001 x 1000 samples binned 2 x 2 leave 500 x 500 =
    // 250,000.
    samples = uint64_t{roixsize / camxbin} * (roiysize / camybin);
  }
  // Every sample of every channel, not only the first third of a colour image.
  ImgProcess_RAW16_TO_RAW8(wide, static_cast<uint32_t>(samples), 1);
  // The narrowing worked in place, so the 8-bit samples now fill the front of the wide buffer, one
  // byte each.
  std::memcpy(image, wide, static_cast<size_t>(samples));
}

uint32_t KAVGRIVSLEEPBASE::GetSingleFrame(void *handle, uint32_t *width, uint32_t *height, uint32_t *bits,
                                          uint32_t *channels, uint8_t *image) {
  if (width == nullptr || height == nullptr || bits == nullptr || channels == nullptr) return KAVRIN_ERROR;
  OutputDebugPrintf(4, "KAVRIN|%s|GetSingleFrame|GetSingleFrame   START", scheme.file);
  if (!RegionInWindow()) {
    OutputDebugPrintf(4,
                      "KAVRIN|%s|GetSingleFrame|((roixstart + roixsize) > chipoutputsizex) || ((roiystart + roiysize) > "
                      "chipoutputsizey) %d %d %d %d %d %d",
                      scheme.file, roixstart, roiystart, roixsize, roiysize, chipoutputsizex, chipoutputsizey);
    // Also ends the DDR poll thread's loop, since no read-out will follow for this exposure.
    flagquit = 1;
    return CannotDeliverFrame(scheme.error_file, "GetSingleFrame", "invalid roi parameters setting");
  }
  camchannels = debayeronoff ? 3 : 1;
  DeliveredSize(*width, *height);
  *bits = cambits;
  *channels = camchannels;
  // One exposure is one frame in the memory, and the read-out idles the FPGA after it: a
  // frame dropped after a settings change would leave the read waiting for one that never
  // comes.
  badframenum = 0;
  // True when the caller wants 8 bits but the frame arrives from the memory with 16-bit samples;
  // these are processed at full depth and narrowed last.
  const bool narrowed = cambits == 8 && RawBits() == 16;
  // The wide image of a narrowed read-out is made in the frame buffers first.
  const uint64_t wide = uint64_t{roixsize} * roiysize * kWideSampleBytes * camchannels;
  // Demosaicing can need more room than the read-out: a 1000 x 1000 region takes 2,000,000 bytes
  // raw but 6,000,000 as three 16-bit channels. The check below therefore gets the larger of the
  // two sizes.
  const uint64_t raw_bytes = narrowed ? std::max(RawBufferBytes(), wide) : RawBufferBytes();
  if (const uint32_t refused = CheckFrameBuffers(scheme.error_file, "GetSingleFrame", raw_bytes, cambits, image);
      refused != KAVRIN_SUCCESS)
    return refused;

  const uint64_t frame = RawFrameBytes();
  std::memset(rawarray.get(), 0, static_cast<size_t>(frame));
  vrreadstatus = 1;
  uint32_t length = 0;
  const uint32_t read = ReadImageInDDR_Morsk(handle, chipoutputsizex, chipoutputsizey, RawBits(), kDDRFrames,
                                             scheme.kp1, kKP2, kDDRUnit, kFrameEndFlag, rawarray.get(),
                                             kDDRCounterMorsk, length);
  vrreadstatus = 0;
  QBeep(2000, 100);
  // Both tests are needed: a read that reports success may still have stored fewer bytes than a
  // frame.
  if (read != KAVRIN_SUCCESS || length < frame) {
    // A frame cut short is no frame: neither the zeros nor the part read are handed out.
    OutputDebugPrintf(4, "KAVRIN|%s|GetSingleFrame|read-out %d stored %u of %llu bytes", scheme.file,
                      static_cast<int>(read), length, static_cast<unsigned long long>(frame));
    flagquit = 1;
    LogLastError(scheme.error_file, "GetSingleFrame", "single frame read-out failed");
    return KAVRIN_ERROR;
  }
  OutputDebugPrintf(4, "KAVRIN|%s|GetSingleFrame|GetSingleFrame ReadAsyVAdeLiveFrame success", scheme.file);

  // Applied to the whole raw frame before either delivery path interprets its samples.
  SwapRawOrder(scheme.file);
  if (narrowed)
    DeliverNarrowed(image);
  else
    DeliverRegion(image, {scheme.file, false, false, uint64_t{roixsize} * roiysize * cambits / 8});
  readoutstep = 5;
  OutputDebugPrintf(4, "KAVRIN|%s|GetSingleFrame|GetSingleFrame   END", scheme.file);
  return KAVRIN_SUCCESS;
}

uint32_t KAVGRIVSLEEPBASE::GetChipMemoryLength() {
  // Sized from the whole read-out rather than the current region, so a buffer stays large enough
  // when the region grows. At 5000 x 3000 this is 90,000,000 bytes.
  const uint64_t whole = uint64_t{scheme.out_w} * scheme.out_h * kWideSampleBytes * kDemosaicChannels;
  return static_cast<uint32_t>(std::max<uint64_t>(whole, KAVGRIVCOOLBASE::GetChipMemoryLength()));
}

// ---------------------------------------------------------------------------
// The DDR poll thread, cancels and close
// ---------------------------------------------------------------------------

void KAVGRIVSLEEPBASE::ThreadCountExposureTimeStart(void *handle) {
  const uint32_t index = kavrin_handle2index(handle);
  if (index == KAVRIN_NO_INDEX) return;
  uint8_t idle = 0;
  // Claimed here, before the thread exists: a second exposure finds it taken.
  if (!cydev[index].isExpThreadRunning.compare_exchange_strong(idle, 1)) return;
  // A cancel on another thread joins under the same lock.
  std::lock_guard<std::mutex> lock(pollthreadlock_);
  // Assigning a new thread to a std::thread that is still joinable terminates the program, so even
  // a finished one must be joined. Since the running flag was free, its loop is over and the join
  // is short.
  if (exposurethread.joinable()) exposurethread.join();  // the last one has ended
  // Rearmed after the join: a wake from an earlier cancel would otherwise cut short the new
  // thread's first pause.
  pollstop_.reset();
  try {
    exposurethread = std::thread(&KAVGRIVSLEEPBASE::ThreadCountExposureTime, this, handle);
    OutputDebugPrintf(4, "KAVRIN|%s|ThreadCountExposureTimeStart|\n Thread created successfully...\n", scheme.file);
  } catch (const std::system_error &) {
    // Gives the claim back; otherwise no later exposure could start a poll thread.
    cydev[index].isExpThreadRunning = 0;
    OutputDebugPrintf(4, "KAVRIN|%s|ThreadCountExposureTimeStart|\nCan't create thread", scheme.file);
  }
}

void KAVGRIVSLEEPBASE::ThreadCountExposureTime(void *handle) {
  OutputDebugPrintf(4, "KAVRIN|%s|ThreadCountExposureTime|ThreadCancelExposingAndReadout", scheme.file);
  const uint32_t index = kavrin_handle2index(handle);
  while (flagquit == 0 && index != KAVRIN_NO_INDEX && cydev[index].CameraStatus != CAMERA_LOSE) {
    // Pauses before each read and tests `flagquit` again afterwards, so that a cancel during the
    // pause causes no further USB request.
    if (!kavtime::wait_ms(kPollPeriodMs, pollstop_) || flagquit != 0) break;
    uint8_t bytes[3] = {};
    // The bytes 01 02 03 give 0x010203, or 66051. A failed read keeps the previous count and the
    // loop goes on.
    if (vendRXD_Ex(handle, kFpgaReadRequest, 0, kDdrCountAddress, bytes, sizeof bytes) == KAVRIN_SUCCESS)
      ddrbuffercap = uint32_t{bytes[0]} << 16 | uint32_t{bytes[1]} << 8 | bytes[2];
    else
      OutputDebugPrintf(4, "KAVRIN|%s|ThreadCountExposureTime| vendRXD_Ex ERROR", scheme.file);
  }
  // The last step of the thread: until the flag is cleared, ThreadCountExposureTimeStart starts no
  // other.
  if (index != KAVRIN_NO_INDEX) cydev[index].isExpThreadRunning = 0;
}

// Does nothing harmful when no thread was ever started. It must not be called from the poll
// thread, which would then wait for itself.
void KAVGRIVSLEEPBASE::EndPollThread() {
  // Woken, the thread ends at once, or after the count read in progress (bounded by its
  // time-out): joining it waits no longer than that.
  pollstop_.wake();
  // Holding the lock while joining cannot deadlock, because the poll thread never takes it.
  std::lock_guard<std::mutex> lock(pollthreadlock_);
  if (exposurethread.joinable()) exposurethread.join();
}

uint32_t KAVGRIVSLEEPBASE::CancelExposing(void *handle) {
  flagquit = 1;
  // Joined before the base class cancels, so no fill-count read falls between the cancel's own
  // requests.
  EndPollThread();
  return KAVGRIVCOOLBASE::CancelExposing(handle);
}

uint32_t KAVGRIVSLEEPBASE::CancelExposingAndReadout(void *handle) {
  flagquit = 1;
  EndPollThread();
  return KAVGRIVCOOLBASE::CancelExposingAndReadout(handle);
}

uint32_t KAVGRIVSLEEPBASE::DisConnectCamera(void *handle) {
  flagquit = 1;
  // The poll thread uses the handle, so it has to be gone before the base class closes the camera.
  EndPollThread();
  return KAVGRIVCOOLBASE::DisConnectCamera(handle);
}
