// KAVGRIVSLEEPBASE: the sleep-frame cameras' sequences, shared by the NAP and FEM sensor bases.
#include "usb3/kavgrivsleepbase.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <system_error>

#include "camera/kavbase_detail.h"
#include "camera/kavimage.h"
#include "camera/kavimage_tone.h"
#include "camera/kavregion.h"
#include "core/kavdevice.h"
#include "core/kavlog.h"
#include "usb3/kavsensortable.h"

namespace {

constexpr uint8_t kFpgaReadRequest = 0xBC;
constexpr uint16_t kDdrCountAddress = 4;

constexpr uint16_t kSensorStandby = 0;  // sensor register 0: the table's first entry
// The sleep entries' mode write (entries 1, 2 and 19).
constexpr uint16_t kSleepModeReg = 1;
constexpr uint8_t kSleepModeValue = 2;
constexpr uint8_t kSleepTailEntry = 19;
constexpr uint32_t kSleepEnd = 58;
constexpr uint32_t kUsb3TrafficStep = 256;
constexpr uint32_t kSettlePauseMs = 10;
constexpr uint32_t kPollPeriodMs = 30;

constexpr uint32_t kDemosaicChannels = 3;
constexpr uint64_t kWideSampleBytes = 2;

// The row window's start goes through this: 101 becomes 102 and 102 stays as it is.
uint32_t RoundUpEven(uint32_t v) { return v + (v & 1); }

}  // namespace

// `sleep` is a reference reached through the row, so row.sleep must not be null and what it leads
// to must outlive the camera object.
KAVGRIVSLEEPBASE::KAVGRIVSLEEPBASE(const kavscheme::Row &row) : KAVGRIVCOOLBASE(row), sleep(*row.sleep) {}

// The poll thread runs a member function on this object and pauses on `pollstop_`, so it has to
// end before the members go. Destroying a std::thread that is still joinable would also terminate
// the process.
KAVGRIVSLEEPBASE::~KAVGRIVSLEEPBASE() {
  flagquit = 1;
  EndPollThread();
}

// ---------------------------------------------------------------------------
// Sensor access and the sensor-write table
// ---------------------------------------------------------------------------

void KAVGRIVSLEEPBASE::WriteColourGains(void *handle, double gain, uint32_t pause_ms) {
  const uint16_t v = BalanceValue(gain);
  for (Colour c : {Colour::Red, Colour::Green, Colour::Blue}) {
    WriteBalance(handle, c, v);
    if (pause_ms != 0) QSleep(pause_ms);
  }
}

void KAVGRIVSLEEPBASE::InitSPISleep(void *handle) {
  // Entries 1, 2 and 19 carry the same register write; only the standby value of entry 0 comes
  // from the family's row.
  const kavsensortable::Entry entries[] = {{0, kSensorStandby, sleep.sleep_value},
                                           {1, kSleepModeReg, kSleepModeValue},
                                           {2, kSleepModeReg, kSleepModeValue},
                                           {kSleepTailEntry, kSleepModeReg, kSleepModeValue}};
  kavsensortable::Fill(*this, handle, entries);
}

void KAVGRIVSLEEPBASE::FPGASPIMode(void *handle) {
  WriteShutterLine(handle, 1);
  InitSPISleep(handle);
  kavsensortable::HandToFPGA(*this, handle, static_cast<uint16_t>(vmax_ref - sleep.sleep_start_back), kSleepEnd);
}

void KAVGRIVSLEEPBASE::SetImageGeometry() {
  // With a read-out 1000 wide and margins of 20 left and 30 right, the image is 950 wide. Live
  // mode then sets ccdimagew to 950; single-frame mode sets it to 1000 and notes the image area as
  // start 20, size 950. SetChipResolution checks regions against these sizes, so they must match
  // the stream mode before it runs.
  const uint32_t image_w = sleep.readout_w - static_cast<uint32_t>(sleep.left + sleep.right);
  const uint32_t image_h = sleep.readout_h - static_cast<uint32_t>(sleep.top + sleep.bottom);
  if (streammode == 1) {
    ccdimagew = image_w;
    ccdimageh = image_h;
  } else {
    ccdimagew = sleep.readout_w;
    ccdimageh = sleep.readout_h;
    onlyStartX = static_cast<uint32_t>(sleep.left);
    onlyStartY = static_cast<uint32_t>(sleep.top);
    onlySizeX = image_w;
    onlySizeY = image_h;
  }
  camx = ccdimagew;
  camy = ccdimageh;
}

uint32_t KAVGRIVSLEEPBASE::GetControlMinMaxStepValue(CONTROL_ID id, double *min, double *max, double *step) {
  if (id == CONTROL_GAIN) {
    // The gain range is built on each call because its top follows the current stream mode. A gain
    // entry in the row's own `ranges` would not be reached.
    const kavcontrols::Range gain[] = {
        {CONTROL_GAIN, 1, streammode == 1 ? sleep.live_gain_max : sleep.single_gain_max, 1}};
    return kavcontrols::Find(gain, id, min, max, step);
  }
  const uint32_t ret = kavcontrols::Find(sleep.ranges, id, min, max, step);
  if (ret != KAVRIN_SUCCESS) Trace("GetControlMinMaxStepValue", "GetControlMinMaxStepValue");
  return ret;
}

void KAVGRIVSLEEPBASE::SetCMOSCrop(void *handle, uint32_t start, uint32_t size) { WriteRowWindow(handle, start, size); }

// ---------------------------------------------------------------------------
// Timing
// ---------------------------------------------------------------------------

uint32_t KAVGRIVSLEEPBASE::SetChipExposeTime(void *handle, double exposure_us) {
  // NaN needs its own test: std::max(NaN, 0.0) returns the NaN, which would spread into the
  // shutter line. It becomes 1 us here, and a negative time becomes 0.
  camtime = std::isnan(exposure_us) ? 1.0 : std::max(exposure_us, 0.0);
  hmax = streammode == 1 ? LiveLineLength() : hmax_ref;
  vmax = vmax_ref;
  // The exposure in lines is taken off the frame's end, one line lasting hmax * pllratio
  // microseconds. With hmax 1000, pllratio 0.01 and vmax 3000, a line is 10 us, so 5000 us is 500
  // lines and `shr` is 2500.
  shr = kavbase_detail::TruncClamp(vmax - camtime / hmax / pllratio);
  if (streammode == 1) {
    ShutterOrSleep(handle, camtime, true);
    SetHMAX(handle, hmax);
    SetVMAX(handle, vmax);
    // Only the start is rounded, not the size. A region at row 101 with 1000 rows, margins of 20
    // and 10 and extra_rows 2 gives start 102 and size 1028. The idle is released only after the
    // timing and the window are written.
    SetCMOSCrop(handle, RoundUpEven(unbinningy),
                unbinningysize + static_cast<uint32_t>(sleep.top + sleep.bottom) - sleep.extra_rows);
    ReleaseIDLE(handle);
  }
  OutputDebugPrintf(4, sleep.expose_log, camtime, pllratio, vmax, hmax, shr);
  return KAVRIN_SUCCESS;
}

uint32_t KAVGRIVSLEEPBASE::SetChipUSBTraffic(void *handle, double traffic) {
  // Stored before SetChipExposeTime, which computes the line length anew. A NaN in live mode
  // counts as 0.
  usbtraffic = streammode == 1 ? (std::isnan(traffic) ? 0.0 : traffic) : 0.0;
  SetChipExposeTime(handle, camtime);
  ClearDDRPulse(handle);
  Trace("SetChipUSBTraffic", "SetChipUSBTraffic %f", usbtraffic);
  return KAVRIN_SUCCESS;
}

// ---------------------------------------------------------------------------
// Region
// ---------------------------------------------------------------------------

uint32_t KAVGRIVSLEEPBASE::SetChipResolution(void *handle, uint32_t x, uint32_t y, uint32_t xsize, uint32_t ysize) {
  Trace("SetChipResolution", "SetChipResolution x=%d y=%d xsize=%d ysize=%d", x, y, xsize, ysize);
  const UnbinnedWindow w = Unbin(x, y, xsize, ysize);
  // The test stands before TakeUnbinnedWindow stores anything, so a refused region leaves the
  // previous one in force.
  if (!FitsImage(w)) {
    Trace("SetChipResolution",
          " unbinningx %llu + unbinningxsize %llu > ccdimagew %d || "
          "unbinningy %llu + unbinningysize %llu > ccdimageh %d",
          static_cast<unsigned long long>(w.x), static_cast<unsigned long long>(w.xsize), ccdimagew,
          static_cast<unsigned long long>(w.y), static_cast<unsigned long long>(w.ysize), ccdimageh);
    LogLastError(scheme.log.error_file, "SetChipResolution", "invalid resolution parameters setting");
    return KAVRIN_ERROR;
  }
  TakeUnbinnedWindow(w, xsize, ysize);

  chipoutputx = chipoutputy = 0;
  // The output keeps its full width in both modes; columns are cut later through `roixstart`. Only
  // the row count depends on the mode.
  chipoutputsizex = sleep.out_w;
  if (streammode == 1) {
    // The sensor reads only the rows of the region and its margins; the row window itself
    // goes out with the exposure set-up below.
    chipoutputsizey = unbinningysize + static_cast<uint32_t>(sleep.top + sleep.bottom);
    roixstart = unbinningx + static_cast<uint32_t>(sleep.left);
    roiystart = static_cast<uint32_t>(sleep.top);
    // The frame length follows the rows read, so a smaller live region gives a shorter frame. 1000
    // rows with margins of 20 and 10 make 1030 output rows, and a live_vmax_extra of 50 makes
    // vmax_ref 1080.
    vmax_ref = chipoutputsizey + sleep.live_vmax_extra;
    if (sleep.fpga_crop_first != 0) SetFPGACrop(handle, sleep.fpga_crop_first, chipoutputsizey);
  } else {
    // The sensor reads the whole frame; the region is cut on the host.
    Trace("SetChipResolution", "the real resolution is %dx%d", sleep.out_w, sleep.out_h);
    chipoutputsizey = sleep.out_h;
    // With overscan removed the region counts from the image area, otherwise from the edge of the
    // read-out. For unbinningx 100 and a left margin of 24, the cut starts at column 124 or at
    // column 100.
    roixstart = unbinningx + (overScanRemove ? static_cast<uint32_t>(sleep.left) : 0);
    roiystart = unbinningy + (overScanRemove ? static_cast<uint32_t>(sleep.top) : 0);
    vmax_ref = chipoutputsizey + sleep.single_vmax_extra;
    // Written here because SetChipExposeTime sends the row window in live mode only.
    SetCMOSCrop(handle, 0, chipoutputsizey - sleep.extra_rows);
    if (sleep.fpga_crop_first != 0) SetFPGACrop(handle, sleep.fpga_crop_first, chipoutputsizey);
  }
  // The sleep window and the shutter line both count from the frame length, so they are set again
  // once `vmax_ref` has its new value.
  SetSleepStart(handle, static_cast<uint16_t>(vmax_ref - sleep.sleep_start_back));
  SetSleepEnd(handle, kSleepEnd);
  SetChipExposeTime(handle, camtime);
  totalp = 1;
  readp = 1;
  psize = chipoutputsizex * chipoutputsizey * cambits / 8;

  Trace("SetChipResolution", "chipoutputsizex %d chipoutputsizey %d roixstart %d roiystart %d", chipoutputsizex,
        chipoutputsizey, roixstart, roiystart);
  kavregion::FitRegionToOutput(*this, scheme.log.file, x, y, xsize, ysize);
  return KAVRIN_SUCCESS;
}

// ---------------------------------------------------------------------------
// Live mode
// ---------------------------------------------------------------------------

void KAVGRIVSLEEPBASE::UpdateParameters(void *handle) {
  if (!LiveOutputChanged()) return;
  Trace("UpdateParameters",
        "oldchipoutputsizex != chipoutputsizex || oldchipoutputsizey != chipoutputsizey || oldchipoutputbits != "
        "chipoutputbits || islive == 0");
  // A reader that cannot start leaves `liverunning` 0: the next call tries again.
  if (StartReader(handle, scheme.log.error_file, "UpdateParameters") != KAVRIN_SUCCESS) liverunning = 0;
}

uint32_t KAVGRIVSLEEPBASE::StartLive(void *handle) {
  flagquit = 0;
  Trace("BeginLiveExposure", " BeginLiveExposure");
  UpdateParameters(handle);
  // UpdateParameters returns nothing, so `liverunning` tells whether the reader runs. A reader
  // that was already running with an unchanged output also counts as success.
  if (liverunning != 1) {
    flagquit = 1;
    return KAVRIN_ERROR;
  }
  return KAVRIN_SUCCESS;
}

uint32_t KAVGRIVSLEEPBASE::BeginLiveExposure(void *handle) {
  const uint32_t ret = StartLive(handle);
  // Frames queued before this start are dropped, so the first one fetched belongs to the new run.
  // The queue is emptied even when the start failed.
  CleanFrameQueue(handle);
  return ret;
}

uint32_t KAVGRIVSLEEPBASE::StopLiveExposure(void *handle) {
  Trace("StopLiveExposure", "StopLiveExposure");
  StopAsyVAdeLiveClearLibUsb(handle);
  liverunning = 0;
  // Set before EndPollThread, since the poll loop tests it after its pause.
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
  Trace("BeginSingleExposure", "BeginSingleExposure");
  QBeep(1000, 100);
  // Runs before `hmax_ref` and `vmax_ref` are read below, so a sensor's hook can still change them
  // for this exposure.
  PrepareSingleExposure(handle);
  const uint32_t traffic = static_cast<uint32_t>(kavbase_detail::TruncClamp(usbtraffic, 0));
  // The traffic value is cut to a whole number first, and each unit lengthens the line by 256: a
  // value of 2.9 counts as 2 and adds 512. `shr` must be computed after this, because a longer
  // line means fewer lines for the same exposure.
  hmax = hmax_ref + kUsb3TrafficStep * traffic;
  vmax = vmax_ref;
  shr = kavbase_detail::TruncClamp(vmax - camtime / hmax / pllratio);
  ShutterOrSleep(handle, camtime, false);
  ReleaseIDLE(handle);
  QSleep(kSettlePauseMs);
  SetIDLE(handle);
  SetHMAX(handle, hmax);
  SetVMAX(handle, vmax);
  // The memory is emptied while the idle is still set, so the frame that follows the release below
  // is the only one in it.
  ClearDDRPulse(handle);
  ReleaseIDLE(handle);
  // Started after the release, so creating the thread does not delay the exposure.
  if (sleep.poll_thread) ThreadCountExposureTimeStart(handle);
  readoutstep = 1;
  Trace("BeginSingleExposure", "BeginSingleExposure   END");
  return KAVRIN_SUCCESS;
}

void KAVGRIVSLEEPBASE::DeliverNarrowed(uint8_t *image) {
  // The two frame buffers take turns: the region is cut from `raw` into `roi`, and demosaic or
  // binning writes back into `raw`, whose read-out is no longer needed. `wide` points at whichever
  // holds the result. With demosaic on, the binning branch is not taken.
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
    // Each axis is divided by itself and its remainder dropped: 101 x 51 binned 2 x 2 gives 50 x
    // 25, so 1250 samples.
    samples = uint64_t{roixsize / camxbin} * (roiysize / camybin);
  }
  // Every sample of every channel, not only the first third of a colour image.
  ImgProcess_RAW16_TO_RAW8(wide, static_cast<uint32_t>(samples), 1);
  // The narrowing was done inside the frame buffer, so `image` needs room for one byte per sample
  // only: a 100 x 50 colour image takes 15000 bytes.
  std::memcpy(image, wide, static_cast<size_t>(samples));
}

bool KAVGRIVSLEEPBASE::Narrowed() const { return cambits == 8 && RawBits() == 16; }

uint64_t KAVGRIVSLEEPBASE::SingleReadBytes() const {
  // The wide image of a narrowed read-out is made in the frame buffers first.
  const uint64_t wide = uint64_t{roixsize} * roiysize * kWideSampleBytes * camchannels;
  return Narrowed() ? std::max(RawBufferBytes(), wide) : RawBufferBytes();
}

void KAVGRIVSLEEPBASE::DeliverSingleFrame(void *, uint8_t *image) {
  // Done on the raw buffer first, because both ways of delivery start from it.
  SwapRawOrder(scheme.log.file);
  if (Narrowed())
    DeliverNarrowed(image);
  else
    DeliverRegion(image, {scheme.log.file, false, false, uint64_t{roixsize} * roiysize * cambits / 8});
}

uint32_t KAVGRIVSLEEPBASE::GetSingleFrame(void *handle, uint32_t *width, uint32_t *height, uint32_t *bits,
                                          uint32_t *channels, uint8_t *image) {
  if (width == nullptr || height == nullptr || bits == nullptr || channels == nullptr) return KAVRIN_ERROR;
  Trace("GetSingleFrame", "GetSingleFrame   START");
  // One exposure is one frame in the memory, and the read-out idles the FPGA after it: a
  // frame dropped after a settings change would leave the read waiting for one that never
  // comes (the rows of this kind drop none).
  const uint32_t ret = ReadSingleFromDDR(handle, width, height, bits, channels, image);
  if (ret == KAVRIN_SUCCESS) Trace("GetSingleFrame", "GetSingleFrame   END");
  return ret;
}

uint32_t KAVGRIVSLEEPBASE::GetChipMemoryLength() {
  // Multiplied in 64 bits and narrowed at the end. A 6000 x 4000 output gives 144,000,000 bytes;
  // the base's answer is used when it is larger.
  const uint64_t whole = uint64_t{sleep.out_w} * sleep.out_h * kWideSampleBytes * kDemosaicChannels;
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
  // A thread that has finished stays joinable until joined, and assigning a new one over it would
  // terminate the process. The wait is short, because the flag could only be claimed after the old
  // thread had cleared it as its last step.
  if (exposurethread.joinable()) exposurethread.join();  // the last one has ended
  // Clears the wake left by an earlier EndPollThread, which would otherwise cut short the new
  // thread's first pause.
  pollstop_.reset();
  try {
    exposurethread = std::thread(&KAVGRIVSLEEPBASE::ThreadCountExposureTime, this, handle);
    Trace("ThreadCountExposureTimeStart", "\n Thread created successfully...\n");
  } catch (const std::system_error &) {
    // The claim is given back, or no later exposure could start the thread. The exposure itself
    // goes on without the count.
    cydev[index].isExpThreadRunning = 0;
    Trace("ThreadCountExposureTimeStart", "\nCan't create thread");
  }
}

void KAVGRIVSLEEPBASE::ThreadCountExposureTime(void *handle) {
  Trace("ThreadCountExposureTime", "ThreadCancelExposingAndReadout");
  const uint32_t index = kavrin_handle2index(handle);
  while (flagquit == 0 && index != KAVRIN_NO_INDEX && cydev[index].CameraStatus != CAMERA_LOSE) {
    // The pause comes before the read, and `flagquit` is tested again after it, so no new request
    // is sent once a cancel has been seen.
    if (!kavtime::wait_ms(kPollPeriodMs, pollstop_) || flagquit != 0) break;
    uint8_t bytes[3] = {};
    // The count arrives high byte first: bytes 1, 2, 3 give 66051. A failed read keeps the last
    // count, and the loop tries again after the next pause.
    if (vendRXD_Ex(handle, kFpgaReadRequest, 0, kDdrCountAddress, bytes, sizeof bytes) == KAVRIN_SUCCESS)
      ddrbuffercap = uint32_t{bytes[0]} << 16 | uint32_t{bytes[1]} << 8 | bytes[2];
    else
      Trace("ThreadCountExposureTime", " vendRXD_Ex ERROR");
  }
  // The last step of the thread: from here a new exposure may claim the flag and join this thread.
  if (index != KAVRIN_NO_INDEX) cydev[index].isExpThreadRunning = 0;
}

void KAVGRIVSLEEPBASE::EndPollThread() {
  // Woken, the thread ends at once, or after the count read in progress (bounded by its
  // time-out): joining it waits no longer than that.
  pollstop_.wake();
  // Once joined, the thread is no longer joinable, so a second caller passes through. The poll
  // thread itself must not call this, as it would be joining itself.
  std::lock_guard<std::mutex> lock(pollthreadlock_);
  if (exposurethread.joinable()) exposurethread.join();
}

uint32_t KAVGRIVSLEEPBASE::CancelExposing(void *handle) {
  // The poll thread is ended before the base's cancel runs, so its count reads do not mix with
  // what the base does on the camera.
  flagquit = 1;
  EndPollThread();
  return KAVGRIVCOOLBASE::CancelExposing(handle);
}

uint32_t KAVGRIVSLEEPBASE::CancelExposingAndReadout(void *handle) {
  flagquit = 1;
  EndPollThread();
  return KAVGRIVCOOLBASE::CancelExposingAndReadout(handle);
}

uint32_t KAVGRIVSLEEPBASE::DisConnectCamera(void *handle) {
  // The poll thread uses `handle` for its reads, so it must have ended before the base closes the
  // camera.
  flagquit = 1;
  EndPollThread();
  return KAVGRIVCOOLBASE::DisConnectCamera(handle);
}
