// Live capture: start, the frame call, stop, and the frame queue and transfer-ring calls.
//
// Threads. Four parties meet here: the caller's thread that polls GetKAVRINLiveFrame, the
// slot's reader thread that fills the frame queue (single producer, single consumer, no lock;
// core/unlockimagequeue.h), any thread that stops live mode or cancels, and any thread that
// changes the frames' shape (region, binning, depth, a control) meanwhile. None of these calls
// takes the key-operation lock, so none waits for a single-frame read or a parameter call; the
// stop and the frame read hold the camera's use instead while they talk to it, which a close
// or a departure waits out before it disconnects (core/kavlinkuses.h). The
// frame queue has one consumer: the slot's read state turns a second live read that overlaps
// the first into KAVRIN_ERROR. The start holds the frame-shape lock while it sets the reader
// up, so it waits for a change of the shape in progress (or a read attempt of a single frame);
// the stop takes it only to forget the region sent last, once the stream is marked stopped.
//
// Geometry. A camera's live read sizes the frame it takes from the queue, checks it, cuts,
// converts and copies it into the caller's buffer, and reports its width, height, depth and
// channels, all from the camera's geometry fields; the API then turns it and checks it against
// the buffer length GetKAVRINMemLength announces. A change of shape on another thread in the
// middle of that would report one geometry and write another (a frame of the old region
// copied whole, reported with the new one, past the end of a buffer sized for the new one).
// So the whole read, hand-over included, holds the camera's frame-shape lock, which every
// call that changes the shape holds around its change (api/kavslotaccess.h): each frame is taken
// apart and reported with one snapshot of the geometry. The read only tries the lock: while a
// change runs it answers "no frame yet" at once and the frame stays queued for the next poll,
// so the read never waits for a change (nor, through it, for the key-operation lock). A change
// waits for a read in progress, which never waits for a frame, except where a camera's live
// read reads its frame in the caller's thread (DUVOH): there a change waits for that frame.
// Which frames the queue holds after a change is the reader's part: the preparation for a new
// geometry empties the queue, and a camera takes a frame only when the reader laid it out for
// the geometry the camera will take it apart with (ReadAsyVAdeLiveFrame).
//
// Frames are always handed over by the frame call itself. A message callback registered with
// another delivery mode does not change that: no worker exists that would serve posted
// requests, so none are posted (the request fields of the slot stay unused, and the stop
// clears its mark).
#include <atomic>
#include <cstdint>

#include "api/kavcapture.h"
#include "api/kavguard.h"
#include "api/kavslotaccess.h"
#include "camera/kavbase.h"
#include "core/kavlog.h"
#include "core/kavmessage.h"
#include "core/kavtime.h"
#include "kavrin.h"
#include "transport/cmosdll.h"
#include "transport/libusbio.h"

namespace {

constexpr uint32_t kMinTransfers = 512;
constexpr uint32_t kMaxTransfers = 4096;
constexpr uint64_t kStopSettleMs = 100;  // the stop lets a frame read in progress finish
constexpr long kLiveStoppedMessage = 9503;
constexpr uintptr_t kLiveStoppedValue = 10005;  // sent in place of the identifier

// The live start of an open camera whose frame-shape lock the caller holds.
uint32_t StartLive(const CameraRef &cam, void *handle) {
  CyDev &slot = cam.slot();
  slot.isExposing = 1;
  // A PCIe camera's frame memory may still hold frames of an earlier run.
  if (cam->usbtype == KAVCAM::PCIE) PCIEClearDDR(handle);
  slot.imagequeue.Clean();
  if (LiveReadoutError(handle) != 0) {
    // The stream ended by a transfer failure while the camera still counts it as running:
    // it is stopped as a caller's stop would, and the start sets it up afresh.
    OutputDebugPrintf(4, "KAVRIN|KAVRIN|BeginKAVRINLive|the image stream ended, restarting it");
    cam->StopLiveExposure(handle);
  }
  return cam->BeginLiveExposure(handle);
}

// The stop of live mode; `closing`: a close's, which reports the end only of a stream that runs.
uint32_t StopLive(void *handle, bool closing) {
  KAVRIN_LOG_START();
  OutputDebugPrintf(4, "KAVRIN|KAVRIN|StopKAVRINLive|");
  CameraRef cam = kavrin_handle2camera(handle);
  if (cam.index == KAVRIN_NO_INDEX) return 0;
  uint32_t result = 0;
  bool report = false;
  CyDev &slot = cam.slot();
  if (slot.CameraStatus != CAMERA_LOSE) {
    slot.asyncRequest = 0;
    kavtime::sleep_ms(kStopSettleMs);
    // The stop holds the camera's use, not its locks: a close waits for it before it
    // disconnects, and a stop after the close finds the camera closed and leaves it alone.
    if (kavrin_use_camera(cam, handle)) {
      const bool started = slot.liveStarted.exchange(0) != 0;
      result = cam->StopLiveExposure(handle);
      slot.isExposing = 0;
      report = started || !closing;
      cam.use.reset();
    }
  }
  // Sent once the use has ended, on this thread, which holds no lock of the library: the
  // caller's callback may call the camera again, or close it (that close's own stop finds the
  // stream stopped and sends nothing). With no callback registered the message goes nowhere,
  // and the stop, which succeeded, stores no error.
  if (report)
    kavrin_send_message(cydev[0].handle.load(), kLiveStoppedMessage, reinterpret_cast<char *>(kLiveStoppedValue),
                        nullptr);
  OutputDebugPrintf(4, "KAVRIN|KAVRIN|StopKAVRINLive|return value=%d", static_cast<int>(result));
  return result;
}

}  // namespace

uint32_t kavrin_stop_live_for_close(void *handle) { return StopLive(handle, true); }

int GetKAVRINLiveFrameInternal(void *handle, uint32_t *width, uint32_t *height, uint32_t *bpp, uint32_t *channels,
                               uint8_t *data) {
  CameraRef cam = kavrin_handle2camera(handle);
  if (!cam) return static_cast<int>(KAVRIN_ERROR);
  if (!width || !height || !bpp || !channels || !data) {
    LogLastError(__FILE_NAME__, "GetKAVRINLiveFrame", kNullFrameOutput);
    return static_cast<int>(KAVRIN_ERROR);
  }
  CyDev &slot = cam.slot();
  if (!kavrin_claim_read(slot, READ_LIVE)) {
    LogLastError(__FILE_NAME__, "GetKAVRINLiveFrame", "another live read of this camera is running");
    return static_cast<int>(KAVRIN_ERROR);
  }
  FrameShapeTry shape(*cam);
  if (!shape) {  // a change of the frames' shape runs: no frame this time
    slot.readState = READ_IDLE;
    // An answer of the poll: stored without an error line, as "no frame yet" is.
    PutLastErrorInfo("no live frame yet: the frames' shape is being changed");
    return static_cast<int>(KAVRIN_ERROR);
  }

  // The sizes start at 0, so that a camera that answers 0 without reporting a frame (the base
  // class's read, which writes nothing) is not taken for one that delivered.
  *width = *height = *bpp = *channels = 0;
  const FrameSizes sizes{width, height, bpp, channels};
  uint32_t result = cam->GetLiveFrame(handle, width, height, bpp, channels, data);
  if (result == KAVRIN_SUCCESS && (*width == 0 || *height == 0 || *bpp == 0 || *channels == 0)) result = KAVRIN_ERROR;
  if (result == KAVRIN_SUCCESS) {
    result = kavrin_finish_frame(*cam, handle, sizes, data, "GetKAVRINLiveFrame");
    kavrin_clear_update_flags(*cam);
  }
  shape.unlock();
  slot.readState = READ_IDLE;
  return static_cast<int>(result);
}

extern "C" {

KAVRIN_API uint32_t BeginKAVRINLive(void *handle) {
  KAVRIN_LOG_START();
  CameraRef cam = kavrin_find_camera(handle, __FILE_NAME__, __func__);
  if (cam.index == KAVRIN_NO_INDEX) return KAVRIN_ERROR;
  OutputDebugPrintf(4, "KAVRIN|KAVRIN|BeginKAVRINLive|index=%d", static_cast<int>(cam.index));
  uint32_t result = KAVRIN_ERROR;
  if (kavrin_camera_ready(cam)) {
    // The start sets the camera's reader up for the frames' geometry (their length, depth
    // and layout): no change of their shape runs meanwhile.
    FrameShapeLock shape(cam, __func__);
    if (shape.ready(handle)) result = StartLive(cam, handle);
    if (result == KAVRIN_SUCCESS) cam.slot().liveStarted = 1;
  }
  OutputDebugPrintf(4, "KAVRIN|KAVRIN|BeginKAVRINLive|return value=%d", static_cast<int>(result));
  return result;
}

KAVRIN_API uint32_t GetKAVRINLiveFrame(void *handle, uint32_t *width, uint32_t *height, uint32_t *bpp,
                                       uint32_t *channels, uint8_t *data) {
  CameraRef cam = kavrin_find_camera(handle, __FILE_NAME__, __func__);
  if (cam.index == KAVRIN_NO_INDEX) return KAVRIN_ERROR;
  if (!kavrin_camera_ready(cam)) {
    kavrin_log_refusal(cam, __FILE_NAME__, __func__);
    return KAVRIN_ERROR;
  }
  if (cam->flagquit) {
    KAVRIN_LOG_ERROR("the exposure was cancelled; BeginKAVRINLive starts live mode again");
    return KAVRIN_ERROR;
  }
  if (!kavrin_use_camera(cam, handle)) {  // closed meanwhile
    kavrin_log_refusal(cam, __FILE_NAME__, __func__);
    return KAVRIN_ERROR;
  }
  const uint64_t stores = LastErrorStores();
  const uint32_t result =
      static_cast<uint32_t>(GetKAVRINLiveFrameInternal(handle, width, height, bpp, channels, data));
  // The end of a stream is reported, and the caller's transfer-error callback called, once the
  // use has ended: the callback may close the camera.
  cam.use.reset();
  if (result == KAVRIN_SUCCESS) {
    kavrin_equalize_frame({width, height, bpp, channels}, data);
  } else if (!kavrin_report_stream_end(handle, __func__) && LastErrorStores() == stores) {
    // A stream that ended is not "no frame yet", and a reason the read stored is kept. What is
    // left is the camera's answer that no frame is complete, which a caller polls through:
    // stored without an error line.
    PutLastErrorInfo(cam.slot().liveStarted ? "no live frame yet" : "live mode is not started");
  }
  return result;
}

KAVRIN_API uint32_t StopKAVRINLive(void *handle) { return StopLive(handle, false); }

KAVRIN_API uint32_t ClearKAVRINImageQueue(void *handle) {
  CameraRef cam = kavrin_find_camera(handle, __FILE_NAME__, __func__);
  if (cam.index == KAVRIN_NO_INDEX) return KAVRIN_ERROR;
  // The parser owns the assembly state while the reader runs: it restarts the frame it is
  // assembling at its next piece instead of being reset from this thread.
  RestartFrameAssembly(cam.slot().live);
  cam.slot().imagequeue.Clean();
  return KAVRIN_SUCCESS;
}

KAVRIN_API void SetKAVRINBufferNumber(uint32_t count) {
  KAVRIN_LOG_START();
  OVERLAPS = count < kMinTransfers ? kMinTransfers : count > kMaxTransfers ? kMaxTransfers : count;
}

}  // extern "C"
