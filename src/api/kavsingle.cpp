// Single-frame capture: the buffer length, the exposure start, the frame read with its wait,
// the remaining time, the cancels and the read-out time-out.
//
// Threads. ExpKAVRINSingleFrame and GetKAVRINSingleFrame hold the camera's key-operation lock
// (the frame read for its whole wait and read-out), so a parameter call or a close of the
// same camera waits for them. Both also hold the frame-shape lock, which the region, binning
// and depth calls change the geometry under: the start for its whole run, the read for each
// read attempt (the frame sized, checked, copied and reported with one geometry), never while
// it waits out the exposure or between attempts. The cancels and GetKAVRINExposureRemaining
// take no lock (they hold the camera's use while they talk to it, which a close waits out
// before it disconnects: core/kavlinkuses.h): a cancel from another thread ends a waiting frame
// read through the camera's abort flag `flagquit`, which the read looks at before every poll
// and every read attempt and which a cancel sets before the camera forgets the region it sent
// last under the frame-shape lock (KAVBASE::ForgetLastRegion), so that a read attempt in
// progress ends and gives it back.
//
// Bounds. The read polls the remaining exposure every 20 ms, then asks the camera for the
// frame again and again until it delivers one (the camera's own read blocks or times out).
// Every pass of both loops ends on a cancel, on a lost camera, on a stream that ended by a
// transfer failure (the camera's frames come from the asynchronous readout, whose image
// endpoint stayed halted, say), and once the exposure plus the read-out time-out of
// SetKAVRINSingleFrameTimeOut have passed since the read began; each of these ends answers
// KAVRIN_ERROR with a last-error text, never a frame. The next exposure start brings an
// ended stream back.
//
// Frames are always handed over by the frame call itself, whatever delivery mode the message
// callback was registered with (see kavlive.cpp).
#include <algorithm>
#include <cstdint>
#include <optional>
#include <stdexcept>

#include "api/kavcapture.h"
#include "api/kavslotaccess.h"
#include "api/kavpnp.h"
#include "camera/kavbase.h"
#include "core/kavlog.h"
#include "core/kavtime.h"
#include "kavrin.h"
#include "transport/cmosdll.h"
#include "transport/kavpciehandle.h"

namespace {

constexpr uint32_t kPollMs = 20;
constexpr uint32_t kLateMs = 10000;   // a frame read later than this after the exposure is logged
constexpr uint64_t kBeepMs = 200;

constexpr const char *kCancelled = "single frame read cancelled";
constexpr const char *kLost = "camera lost during single frame read";
constexpr const char *kTimedOut = "single frame read timed out";

// A non-negative double cut to the 32-bit range.
uint32_t U32(double v) { return v > 0 ? static_cast<uint32_t>(std::min(v, 4294967295.0)) : 0; }

// The exposure in whole milliseconds and whole seconds, whichever unit the camera keeps it
// in (most keep microseconds, a few milliseconds).
uint32_t ExposureMs(const KAVBASE &cam) { return U32(cam.ExposureUs() / 1000); }
int32_t ExposureSeconds(const KAVBASE &cam) {
  return static_cast<int32_t>(std::min<uint32_t>(U32(cam.ExposureUs() / 1e6), INT32_MAX));
}

// Exposure plus read-out time-out, from now, on the steady clock.
uint64_t ReadDeadline(const KAVBASE &cam) {
  const double exposure_us = cam.ExposureUs();
  const double exposure_ms = exposure_us > 0 ? std::min(exposure_us / 1000.0, 1e15) : 0.0;
  return kavtime::steady_ms() + static_cast<uint64_t>(exposure_ms) + cam.timeOut;
}

// One read attempt with its time stamps and lines.
uint32_t ReadAttempt(KAVBASE &cam, void *handle, const FrameSizes &s, uint8_t *data) {
  cam.glTimeStamp_SingleFrameReadStart = KAVCAM::QGetTimerMS();
  OutputDebugPrintf(4, "KAVRIN|KAVRIN|BeginSingleExposure|glTimeStamp_SingleFrameReadStart(ms):%d",
                    cam.glTimeStamp_SingleFrameReadStart);
  const uint32_t ret = cam.GetSingleFrame(handle, s.width, s.height, s.bpp, s.channels, data);
  cam.glTimeStamp_SingleFrameReadEnd = KAVCAM::QGetTimerMS();
  const uint32_t start = cam.glTimeStamp_SingleFrameExposureStart;
  const uint32_t read_start = cam.glTimeStamp_SingleFrameReadStart;
  const uint32_t read_end = cam.glTimeStamp_SingleFrameReadEnd;
  OutputDebugPrintf(4, "KAVRIN|KAVRIN|GetSingleFrame|glTimeStamp_SingleFrameReadEnd(ms):%d", read_end);
  OutputDebugPrintf(4, "KAVRIN|KAVRIN|GetSingleFrame|glTimeStamp ReadEnd-ReadStart(ms):%d ReadStart-ExposureStart(ms):%d",
                    read_end - read_start, read_start - start);
  if (ret == KAVRIN_SUCCESS) {
    // The timer is 32 bits wide: the differences are taken in 32 bits, right across a wrap.
    const uint32_t cost = read_end - start, blank = read_end - read_start, data_time = read_start - start;
    const uint32_t late = cost - ExposureMs(cam);
    OutputDebugPrintf(4,
                      "KAVRIN|KAVRIN|GetSingleFrame Success|glTimeStamp exp_to_data_time_cost:%d blank:%d  "
                      "data_time:%d  all_time_to_exp:%d",
                      cost, blank, data_time, late);
    if (late <= kLateMs)
      ++cam.sdk_single_frame_get_success_counter;
    else
      OutputDebugPrintf(4, "KAVRIN|KAVRIN|GetSingleFrame !!Error!!: read out of time");
  }
  return ret;
}

// Refused: the frame-shape lock is held on this thread already (a callback of the SDK inside a
// change or frame read of the camera reads a frame); the lock stored the last error.
enum class ReadEnd { Done, Cancelled, Lost, TimedOut, StreamEnded, Refused };

// The camera's answer on a frame-read exception: a short beep with the red light, then the
// red light alone.
void SignalReadFailure(KAVBASE &cam, void *handle) {
  try {
    cam.SpeakerAndLED(handle, true, true, false, false);
    kavtime::sleep_ms(kBeepMs);
    cam.SpeakerAndLED(handle, false, true, false, false);
  } catch (...) {
    // The failure is reported anyway.
  }
}

uint32_t Cancel(void *handle, const char *function, uint32_t (KAVBASE::*cancel)(void *)) {
  OutputDebugPrintf(4, "|KAVRIN|%s|%s start", __FILE_NAME__, function);
  CameraRef cam = kavrin_find_camera(handle, __FILE_NAME__, function);
  if (cam.index == KAVRIN_NO_INDEX) return KAVRIN_ERROR;
  uint32_t ret = KAVRIN_ERROR;
  // Held while it cancels: a close waits for it, and a cancel after the close leaves the closed
  // link alone (see core/kavlinkuses.h).
  if (kavrin_use_camera(cam, handle)) {
    try {
      ((*cam).*cancel)(handle);
      ret = cam->StopRemainingTimesCount(handle);
    } catch (...) {
      LogLastError(__FILE_NAME__, function, "unexpected error");
    }
    cam.slot().isExposing = 0;
  }
  OutputDebugPrintf(4, "KAVRIN|KAVRIN|%s|return value=%d", function, static_cast<int>(ret));
  return ret;
}

}  // namespace

int GetKAVRINSingleFrameInternal(void *handle, uint32_t *width, uint32_t *height, uint32_t *bpp,
                                 uint32_t *channels, uint8_t *data) {
  KAVRIN_LOG_START();
  CameraRef cam = kavrin_handle2camera(handle);
  if (!cam) return static_cast<int>(KAVRIN_ERROR);
  if (!width || !height || !bpp || !channels || !data) {
    LogLastError(__FILE_NAME__, "GetKAVRINSingleFrame", kNullFrameOutput);
    return static_cast<int>(KAVRIN_ERROR);
  }
  CyDev &slot = cam.slot();
  if (!kavrin_claim_read(slot, READ_SINGLE)) {
    LogLastError(__FILE_NAME__, "GetKAVRINSingleFrame", "another single-frame read of this camera is running");
    return static_cast<int>(KAVRIN_ERROR);
  }

  KAVBASE &c = *cam;
  const FrameSizes sizes{width, height, bpp, channels};
  const uint64_t deadline = ReadDeadline(c);
  auto expired = [&] { return kavtime::steady_ms() >= deadline; };
  ReadEnd end = ReadEnd::Done;

  // Long exposures are waited out here; shorter ones are not counted, and the camera's read
  // does the waiting.
  while (GetKAVRINExposureRemaining(handle) != 0) {
    if (c.flagquit) {
      OutputDebugPrintf(4, "KAVRIN|KAVRIN|GetKAVRINSingleFrameInternal|In LOOP: flagquit is true,break");
      break;
    }
    if (expired()) {
      end = ReadEnd::TimedOut;
      break;
    }
    if (LiveReadoutError(handle) != 0) {
      end = ReadEnd::StreamEnded;
      break;
    }
    KAVCAM::QSleep(kPollMs);
  }

  OutputDebugPrintf(4, "KAVRIN|KAVRIN|GetKAVRINSingleFrameInternal| #1 readnum,badframenum,ret %d %d %d", 0,
                    c.badframenum, -1);
  OutputDebugPrintf(4, "KAVRIN|KAVRIN|GetKAVRINSingleFrameInternal| #1 flagquit %d", c.flagquit.load());
  uint32_t ret = KAVRIN_ERROR;
  // The finish of the frame the read hands over, made in the hold it was read in.
  std::optional<uint32_t> finished;
  // Wider than the drop count, so that a count of 255 cannot make the loop endless.
  uint32_t readnum = 0;
  // The camera may change its drop count while it reads: it is read before every pass.
  while (end == ReadEnd::Done && c.badframenum >= readnum && !c.flagquit) {
    OutputDebugPrintf(4, "KAVRIN|KAVRIN|GetKAVRINSingleFrameInternal|Enter While Loop");
    for (;;) {
      if (slot.CameraStatus == CAMERA_LOSE) {
        OutputDebugPrintf(4, "KAVRIN|KAVRIN|GetKAVRINSingleFrameInternal|CameraStatus:CAMERA_LOSE|ERROR");
        end = ReadEnd::Lost;
        break;
      }
      // Each attempt holds the frame-shape lock: the camera sizes, checks, copies and reports
      // its frame with one geometry, and the frame that ends the read (none is left to drop) is
      // checked against the buffer length, turned and its change marks cleared in the same
      // hold. A change of the shape waits for one attempt at most: the lock is given back
      // between attempts, and the exposure is waited out above, without it.
      FrameShapeLock shape(cam, "GetKAVRINSingleFrame");
      if (!shape) {
        end = ReadEnd::Refused;
        break;
      }
      ret = ReadAttempt(c, handle, sizes, data);
      if (ret == KAVRIN_SUCCESS && readnum >= c.badframenum) {
        finished = kavrin_finish_frame(c, handle, sizes, data, "GetKAVRINSingleFrame");
        kavrin_clear_update_flags(c);
      }
      if (ret == KAVRIN_SUCCESS || ret == KAVRIN_FRAMEDETECT_FAILED || c.flagquit) break;
      if (LiveReadoutError(handle) != 0) {
        end = ReadEnd::StreamEnded;
        break;
      }
      if (expired()) {
        end = ReadEnd::TimedOut;
        break;
      }
    }
    if (end != ReadEnd::Done) break;
    ++readnum;
    if (ret != KAVRIN_ERROR)
      OutputDebugPrintf(4, "KAVRIN|KAVRIN|GetKAVRINSingleFrameInternal| #2 readnum = %d badframenum = %d flagquit = %d",
                        static_cast<int>(readnum), c.badframenum, c.flagquit.load());
  }
  // A cancel that came before the last of the reads the camera asked for leaves no frame to
  // deliver: what was read so far was to be dropped.
  if (end == ReadEnd::Done && readnum <= c.badframenum) end = ReadEnd::Cancelled;
  // A read that failed as its camera went (the leave not handled yet, or the stream ended by
  // the loss) names that, not nothing.
  if (end == ReadEnd::Done && ret == KAVRIN_ERROR) {
    if (slot.CameraStatus == CAMERA_LOSE)
      end = ReadEnd::Lost;
    else if (LiveReadoutError(handle) != 0)
      end = ReadEnd::StreamEnded;
  }

  switch (end) {
    case ReadEnd::Done:
      if (ret == KAVRIN_SUCCESS) ret = finished.value_or(KAVRIN_ERROR);
      break;
    case ReadEnd::Cancelled:
      ret = KAVRIN_ERROR;
      LogLastError(__FILE_NAME__, "GetKAVRINSingleFrame", kCancelled);
      break;
    case ReadEnd::Lost:
      ret = KAVRIN_ERROR;
      LogLastError(__FILE_NAME__, "GetKAVRINSingleFrame", kLost);
      break;
    case ReadEnd::TimedOut:
      ret = KAVRIN_ERROR;
      LogLastError(__FILE_NAME__, "GetKAVRINSingleFrame", kTimedOut);
      break;
    case ReadEnd::StreamEnded:
      ret = KAVRIN_ERROR;
      kavrin_report_stream_end(handle, "GetKAVRINSingleFrame");
      break;
    case ReadEnd::Refused:
      ret = KAVRIN_ERROR;
      break;
  }

  if (!finished) {
    // The setters mark their changes under the frame-shape lock.
    FrameShapeHold hold(c);
    kavrin_clear_update_flags(c);
  }
  slot.readState = READ_IDLE;
  OutputDebugPrintf(4, "KAVRIN|KAVRIN|GetKAVRINSingleFrameInternal|ret w h bpp channels %d %d %d %d %d %d %d %d %d",
                    static_cast<int>(ret), *width, *height, *bpp, *channels, data[0], data[1], data[2], data[3]);
  OutputDebugPrintf(4, "KAVRIN|KAVRIN|GetKAVRINSingleFrameInternal|END sdk_single_frame_get_success_counter=[%d]",
                    c.sdk_single_frame_get_success_counter);
  return static_cast<int>(ret);
}

extern "C" {

KAVRIN_API uint32_t GetKAVRINMemLength(void *handle) {
  KAVRIN_LOG_START();
  OutputDebugPrintf(4, "KAVRIN|KAVRIN|GetKAVRINMemLength|START");
  CameraRef cam = kavrin_find_camera(handle, __FILE_NAME__, __func__);
  if (cam.index == KAVRIN_NO_INDEX) return KAVRIN_ERROR;
  uint32_t length = KAVRIN_ERROR;
  // The length follows the geometry: taken while no change of it runs.
  FrameShapeLock shape(cam, __func__);
  if (kavrin_camera_ready(cam) && shape) {
    try {
      length = cam->GetChipMemoryLength();
    } catch (...) {
      KAVRIN_LOG_ERROR("unexpected error");
    }
  }
  OutputDebugPrintf(4, "KAVRIN|KAVRIN|GetKAVRINMemLengt|length=%d", static_cast<int>(length));
  return length;
}

KAVRIN_API uint32_t ExpKAVRINSingleFrame(void *handle) {
  KAVRIN_LOG_START();
  OutputDebugPrintf(4, "KAVRIN|KAVRIN|ExpKAVRINSingleFrame (BeginSingleExposure) | START");
  CameraRef cam = kavrin_find_camera(handle, __FILE_NAME__, __func__);
  if (cam.index == KAVRIN_NO_INDEX) return KAVRIN_ERROR;
  KeyOperationLock lock(cam, __func__);
  if (!lock.ready(handle)) return KAVRIN_ERROR;
  // The start programs the exposure and sets the camera's reader up for the frames' geometry:
  // no change of their shape runs meanwhile.
  FrameShapeLock shape(cam, __func__);
  if (!shape.ready(handle)) return KAVRIN_ERROR;
  CyDev &slot = cam.slot();
  KAVBASE &c = *cam;
  uint32_t ret = KAVRIN_ERROR;
  try {
    if (slot.isExposing != 1) {
      // The first exposure since the open or a cancel: a PCIe camera's channel starts afresh.
      OutputDebugPrintf(4, "|KAVRIN|%s pcie_ddr sdk_single_frame_counter=[%d]", __func__, c.sdk_single_frame_counter);
      // An array camera's members start their own channels; its handle is no card handle.
      if (slot.usbtype == KAVCAM::PCIE && !slot.isArrayCam && handle != nullptr) {
        auto *pcie = static_cast<KAVPCIEHANDLE *>(handle);
        if (c.sdk_single_frame_counter == 0) {
          pcie->RstCMDCounter();
          OutputDebugPrintf(4, "|KAVRIN|RstCMDCounter pcie_ddr sdk_single_frame_counter=[%d]",
                            c.sdk_single_frame_counter);
        }
        pcie->InitCamera1();
      }
      slot.isExposing = 1;
    }
    // A frame left from an earlier exposure or from live mode is never this exposure's.
    slot.imagequeue.Clean();
    c.glTimeStamp_SingleFrameExposureStart = KAVCAM::QGetTimerMS();
    OutputDebugPrintf(4, "KAVRIN|KAVRIN|BeginSingleExposure|glTimeStamp_SingleFrameExposureStart(ms):%d",
                      c.glTimeStamp_SingleFrameExposureStart);
    if (c.usbtype == KAVCAM::PCIE) PCIEClearDDR(handle);
    if (LiveReadoutError(handle) != 0) {
      // The camera's stream ended by a transfer failure while the camera still counts it as
      // running: it is stopped as a caller's stop would, and the start sets it up afresh.
      OutputDebugPrintf(4, "KAVRIN|KAVRIN|ExpKAVRINSingleFrame|the image stream ended, restarting it");
      c.StopLiveExposure(handle);
    }
    ret = c.BeginSingleExposure(handle);
    if (ret == KAVRIN_SUCCESS || ret == KAVRIN_READ_DIRECTLY) c.StartRemainingTimesCount(handle);
    if (ret == KAVRIN_SUCCESS) {
      c.SetNextExpAlarm(ExposureSeconds(c));
      ++c.sdk_single_frame_counter;
    } else {
      OutputDebugPrintf(4,
                        "KAVRIN|KAVRIN|Exp Alarm skip because BeginSingleExposure return Not Success (may be "
                        "KAVRIN_READ_DIRECTLY ?) ");
    }
  } catch (...) {
    KAVRIN_LOG_ERROR("unexpected error");
    ret = KAVRIN_ERROR;
  }
  OutputDebugPrintf(4,
                    "KAVRIN|KAVRIN|ExpKAVRINSingleFrame (BeginSingleExposure) | return value=%d pcie_ddr  "
                    "sdk_single_frame_counter=[%d]",
                    static_cast<int>(ret), c.sdk_single_frame_counter);
  if (ret == KAVRIN_READ_DIRECTLY)
    OutputDebugPrintf(4,
                      "KAVRIN|KAVRIN| return value 8193d/2001h  This is used by old CCD or A series cameras,means "
                      "success and you should start read data now");
  return ret;
}

KAVRIN_API uint32_t GetKAVRINSingleFrame(void *handle, uint32_t *width, uint32_t *height, uint32_t *bpp,
                                         uint32_t *channels, uint8_t *data) {
  KAVRIN_LOG_START();
  CameraRef cam = kavrin_handle2camera(handle);
  if (!kavrin_camera_ready(cam)) return KAVRIN_ERROR;
  KeyOperationLock lock(cam, __func__);
  // Closed or gone while this call waited for the exposure or read in progress.
  if (!lock.ready(handle)) return KAVRIN_ERROR;
  KAVBASE &c = *cam;
  OutputDebugPrintf(4, "|KAVRIN|%s sdk_single_frame_get_success_counter=[%d]", __func__,
                    c.sdk_single_frame_get_success_counter);
  uint32_t ret;
  try {
    ret = static_cast<uint32_t>(GetKAVRINSingleFrameInternal(handle, width, height, bpp, channels, data));
    if (ret == KAVRIN_SUCCESS) {
      c.AbortNextExpAlarm();
      kavrin_equalize_frame({width, height, bpp, channels}, data);
    }
  } catch (const std::runtime_error &e) {
    // Some cameras' read-out throws deep inside a transfer. The camera signals it while the
    // lock still keeps a close away from its link; the caller's callback comes once the lock is
    // released, and may close the camera.
    OutputDebugPrintf(4, "KAVRIN|KAVRIN|GetKAVRINSingleFrame| ERROR   %s", e.what());
    SignalReadFailure(c, handle);
    cam.slot().readState = READ_IDLE;
    lock.unlock();
    call_transfer_event_error();
    KAVRIN_LOG_ERROR("unexpected error");
    return KAVRIN_ERROR;
  } catch (...) {
    lock.unlock();
    cam.slot().readState = READ_IDLE;
    KAVRIN_LOG_ERROR("unexpected error");
    return KAVRIN_ERROR;
  }
  lock.unlock();
  OutputDebugPrintf(4, "KAVRIN | %s | %s | END ret = %d", __FILE_NAME__, __func__, static_cast<int>(ret));
  return ret;
}

KAVRIN_API uint32_t GetKAVRINExposureRemaining(void *handle) {
  KAVRIN_LOG_START();
  CameraRef cam = kavrin_handle2camera(handle);
  if (cam.index == KAVRIN_NO_INDEX) return KAVRIN_ERROR;
  if (!kavrin_camera_ready(cam) || !kavrin_use_camera(cam, handle)) return 0;
  if (IsKAVRINControlAvailable(handle, CONTROL_EXPOSURE) != 0) return 0;
  try {
    return cam->ExposureRemaining(handle);
  } catch (...) {
    KAVRIN_LOG_ERROR("unexpected error");
    return 0;
  }
}

KAVRIN_API uint32_t CancelKAVRINExposing(void *handle) {
  return Cancel(handle, __func__, &KAVBASE::CancelExposing);
}

KAVRIN_API uint32_t CancelKAVRINExposingAndReadout(void *handle) {
  return Cancel(handle, __func__, &KAVBASE::CancelExposingAndReadout);
}

KAVRIN_API uint32_t SetKAVRINSingleFrameTimeOut(void *handle, int milliseconds) {
  KAVRIN_LOG_START();
  CameraRef cam = kavrin_find_camera(handle, __FILE_NAME__, __func__);
  if (cam.index == KAVRIN_NO_INDEX) return KAVRIN_ERROR;
  if (cam) cam->timeOut = static_cast<uint32_t>(milliseconds);
  return KAVRIN_SUCCESS;
}

}  // extern "C"
