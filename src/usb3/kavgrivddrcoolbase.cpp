/*
 * Turns the start, stop and cancel calls of a camera into FPGA writes ordered around the
 * asynchronous reader. A start that launches the reader sets the DDR size first; every start shown
 * here, except the standby path, then holds the idle while it resets the DDR, writes the timing
 * and empties the frame queue, and releases the idle last. The calls share flagquit: stop and
 * cancel raise it, and the next single exposure reads it to decide whether to launch the reader
 * again. WriteLiveRunTiming repeats the idle, reset and timing steps without touching the reader
 * or the queue.
 */
#include "usb3/kavgrivddrcoolbase.h"

#include "core/kavdevice.h"
#include "core/kavlog.h"
#include "transport/cmosdll.h"
#include "usb3/kavgrivfpga.h"

namespace fpga = kavgrivfpga;

namespace {
constexpr uint8_t kImageEndpoint = 0x81;
constexpr uint32_t kStatusReadLength = 64;
constexpr uint16_t kLockFramesValue = 2;
constexpr uint8_t kPatchFrame = 2;
constexpr uint32_t kSingleResetPauseMs = 10;
// A live run's timing sent again after an exposure setting.
constexpr uint32_t kLiveResetPauseMs = 10;
constexpr uint32_t kLivePatchPosition = 8000;
constexpr uint32_t kShortFrameLines = 8000;
constexpr uint16_t kLockFramesShort = 3, kLockFramesLong = 2;
constexpr uint32_t kDDRUnitBytes = 2048;
constexpr uint32_t kDDRBytesPerPixel = 4;
}  // namespace

KAVGRIVDDRCOOLBASE::KAVGRIVDDRCOOLBASE() { SetUp(); }

KAVGRIVDDRCOOLBASE::KAVGRIVDDRCOOLBASE(const kavscheme::Row &row) : KAVGRIVCOOLBASE(row) { SetUp(); }

void KAVGRIVDDRCOOLBASE::SetUp() {
  OutputDebugPrintf(4, "KAVRIN|KAVGRIVDDRCOOLBASE.CPP|KAVGRIVDDRCOOLBASE|KAVGRIVDDRCOOLBASE");
  usbep = kImageEndpoint;
  intreadlength = kStatusReadLength;
  specialdropbychip = 1;
  patchvposition = 8000;
}

KAVGRIVDDRCOOLBASE::~KAVGRIVDDRCOOLBASE() = default;

// Integer division drops a partial unit: 4096 x 2048 pixels make 33554432 bytes, which gives 16384
// units.
uint32_t KAVGRIVDDRCOOLBASE::DDRFullSize() const {
  return static_cast<uint32_t>(ccdimagew * ccdimageh * kDDRBytesPerPixel) / kDDRUnitBytes;
}

void KAVGRIVDDRCOOLBASE::ResetDDR(void *handle, uint32_t pause_ms) {
  WriteFPGA(handle, fpga::kDDRResetPulse, 1);
  // With a pause of 0, as the live start passes, the two writes follow each other directly.
  if (pause_ms > 0) QSleep(pause_ms);
  WriteFPGA(handle, fpga::kDDRResetPulse, 0);
}

// Its three callers hold the idle around it, because the set takes several separate writes and
// should take effect as a whole.
void KAVGRIVDDRCOOLBASE::WriteRunTiming(void *handle, uint32_t patch, uint16_t lock_frames) {
  // Only the low half of the patch position: its registers 41 and 42 stay as they are.
  WriteFPGA(handle, fpga::kPatchVPosition[2], (patch >> 8) & 0xFF);
  // 8000 is 0x1F40, so register 43 gets 0x1F and register 44 gets 0x40; bits above the low 16 are
  // dropped.
  WriteFPGA(handle, fpga::kPatchVPosition[3], patch & 0xFF);
  SetLockFrames(handle, lock_frames);
  DisableLock(handle);
  SetPatchFramePosition(handle, kPatchFrame);
  SetVMAX(handle, vmax);
  SetHMAX(handle, hmax);
}

void KAVGRIVDDRCOOLBASE::WriteLiveRunTiming(void *handle) {
  SetIDLE(handle);
  ResetDDR(handle, kLiveResetPauseMs);
  // The frame after the new timing is dropped by the frame read.
  specialdropbychip = 1;
  // The limit is inclusive: a vmax of 8000 locks 3 frames, 8001 locks 2. The position is the
  // constant here, whereas the starts send patchvposition.
  WriteRunTiming(handle, kLivePatchPosition, vmax <= kShortFrameLines ? kLockFramesShort : kLockFramesLong);
  ReleaseIDLE(handle);
}

uint32_t KAVGRIVDDRCOOLBASE::BeginLiveExposure(void *handle) {
  // Cleared before the reader starts, unlike in BeginSingleExposure, so the failure path below has
  // to raise it again.
  flagquit = 0;
  SetDDRFullSize(handle, DDRFullSize());
  specialdropbychip = 0;  // live frames are not dropped after parameter changes
  OutputDebugPrintf(4, "KAVRIN|KAVGRIVDDRCOOLBASE.CPP|BeginLiveExposure| BeginLiveExposure");
  ReSetParams2cam(handle);
  if (StartReader(handle, "kavgrivddrcoolbase.cpp", "BeginLiveExposure") != KAVRIN_SUCCESS) {
    flagquit = 1;  // the next start tries again
    return KAVRIN_ERROR;
  }
  SetIDLE(handle);
  ResetDDR(handle, 0);
  WriteRunTiming(handle, patchvposition, kLockFramesValue);
  // Done after the DDR reset and before the idle is released, so frames left from an earlier run
  // are not taken for frames of this one.
  CleanFrameQueue(handle);
  ReleaseIDLE(handle);
  return KAVRIN_SUCCESS;
}

uint32_t KAVGRIVDDRCOOLBASE::BeginSingleExposure(void *handle) {
  if (scheme.standby != nullptr) return StandbySingleFrame(handle);
  // Without an index there is no cydev entry to use: the restart of the frame assembly is skipped
  // and the rest of the start still runs.
  const uint32_t index = kavrin_handle2index(handle);
  OutputDebugPrintf(4, "KAVRIN|KAVGRIVDDRCOOLBASE.CPP|BeginSingleExposure|BeginSingleExposure");
  uint32_t result = KAVRIN_SUCCESS;
  isexposureupdate = 1;
  if (flagquit != 0) {
    OutputDebugPrintf(4, "KAVRIN|KAVGRIVDDRCOOLBASE.CPP|BeginSingleExposure|KAVRIN_READ_INIT");
    SetDDRFullSize(handle, DDRFullSize());
    if (StartReader(handle, "kavgrivddrcoolbase.cpp", "BeginSingleExposure") != KAVRIN_SUCCESS)
      return KAVRIN_ERROR;  // flagquit stays 1: the next exposure tries again
    flagquit = 0;
    liverunning = 1;
    OutputDebugPrintf(4, "KAVRIN|KAVGRIVDDRCOOLBASE.CPP|BeginSingleExposure|BeginSingleExposure and start thread");
    result = KAVRIN_READ_DIRECTLY;
  } else {
    OutputDebugPrintf(4, "KAVRIN|KAVGRIVDDRCOOLBASE.CPP|BeginSingleExposure|KAVRIN_READ_DIRECTLY");
  }
  SetIDLE(handle);
  ResetDDR(handle, kSingleResetPauseMs);
  // The frame of this exposure is the next one assembled; with isexposureupdate the frame
  // read drops the first complete frame after the start and delivers the next.
  if (index != KAVRIN_NO_INDEX) RestartFrameAssembly(cydev[index].live);
  CleanFrameQueue(handle);
  specialdropbychip = 1;
  WriteRunTiming(handle, patchvposition, kLockFramesValue);
  ReleaseIDLE(handle);
  return result;
}

uint32_t KAVGRIVDDRCOOLBASE::StopLiveExposure(void *handle) {
  // A true answer ends the stop here, so flagquit and the last region are not changed by the lines
  // below.
  if (ReaderOnlyStop(handle)) return KAVRIN_SUCCESS;
  OutputDebugPrintf(4, "KAVRIN|KAVGRIVDDRCOOLBASE.CPP|StopLiveExposure|StopLiveExposure");
  flagquit = 1;
  ForgetLastRegion();
  return KAVRIN_SUCCESS;
}

uint32_t KAVGRIVDDRCOOLBASE::CancelExposing(void *handle) {
  if (MarkedCancel(handle, false)) return KAVRIN_SUCCESS;
  OutputDebugPrintf(4, "KAVRIN|KAVGRIVDDRCOOLBASE.CPP|CancelExposing|CancelExposing");
  flagquit = 1;
  ForgetLastRegion();
  return KAVRIN_SUCCESS;
}

uint32_t KAVGRIVDDRCOOLBASE::CancelExposingAndReadout(void *handle) {
  if (MarkedCancel(handle, true)) return KAVRIN_SUCCESS;
  OutputDebugPrintf(4, "KAVRIN|KAVGRIVDDRCOOLBASE.CPP|CancelExposingAndReadout|CancelExposingAndReadout");
  StopStream(handle);
  return KAVRIN_SUCCESS;
}

uint32_t KAVGRIVDDRCOOLBASE::DisConnectCamera(void *handle) {
  OutputDebugPrintf(4, "KAVRIN|KAVGRIVDDRCOOLBASE.CPP|DisConnectCamera|KAVGRIVDDRCOOLBASE DisConnectCamera");
  // The order matters: the exposure thread is waited for and the reader's transfers are cleared
  // while the handle is still open, and the close comes after both.
  flagquit = 1;
  WaitForExposureThread(handle, "DisConnectCamera");
  if (liverunning == 1) StopAsyVAdeLiveClearLibUsb(handle);
  liverunning = 0;
  const uint32_t index = kavrin_handle2index(handle);
  // The array camera closes its members' devices itself; a second close would free the
  // handle twice.
  if (index == KAVRIN_NO_INDEX || cydev[index].isArrayCam != 1) closeCamera(handle);
  ForgetLastRegion();
  OutputDebugPrintf(4, "KAVRIN|KAVGRIVDDRCOOLBASE.CPP|DisConnectCamera|DisConnectCamera");
  return KAVRIN_SUCCESS;
}
