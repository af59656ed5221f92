// Open, initialise and close of a camera, and of an array camera's members.
//
// Threads. The hot-plug thread may close and release a camera's slot while a caller's
// thread opens, initialises or closes it. Each of these calls keeps the camera object
// alive with a reference of its own (CameraRef) and does its work under the camera's
// key-operation lock, which the departure's close and release take as well; once it has
// the lock it checks that the slot still holds its camera, and gives up when not. So a
// departure waits for an open or an initialisation in progress and then undoes it, and
// none of them ever works on a camera whose slot was released. (The initialisation takes
// the lock because the camera threads it starts must be joined by the close.)
//
// An array slot's open and close hand over to the open and close of its members
// (OpenKAVRINAllArrayCam, CloseKAVRINAllArrayCam), which open and close each member as any
// camera, through OpenKAVRIN and CloseKAVRIN.
#include "api/kavopen.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "api/kavarrayslot.h"
#include "api/kavcapture.h"
#include "api/kavguard.h"
#include "api/kavslotaccess.h"
#include "camera/kavbase.h"
#include "core/kavconfig.h"
#include "core/kavlog.h"
#include "discovery/kavrin_slotfactory.h"
#include "kavrin.h"
#include "transport/cmosdll.h"
#include "transport/libusbio.h"

namespace {

// Product IDs whose readout buffer the close reports as freed by "free" (the others by
// "delete"); only the log line differs.
constexpr uint16_t kFreedRawCachePids[] = {0xC412, 0xC414, 0xC462, 0xC601, 0xC603, 0xC605, 0xC607, 0xC609};

bool RawCacheFreedByFree(uint16_t pid) {
  for (uint16_t p : kFreedRawCachePids) {
    if (p == pid) return true;
  }
  return false;
}

// Low-level command `index` of request 0xD5 with a zeroed 64-byte block.
uint32_t LowLevelD5(KAVBASE &cam, void *handle, uint16_t index) {
  uint8_t block[64] = {};
  return cam.LowLevelGetDataD5(handle, index, block);
}

// Fills the availability and range tables of controls 0..93 from the camera.
void FillControlTables(CyDev &slot, KAVBASE &cam) {
  for (size_t c = 0; c < KAVRIN_SLOT_CONTROLS; ++c) {
    // Only -1 counts as absent here, not every non-zero answer.
    if (cam.IsChipHasFunction(static_cast<CONTROL_ID>(c)) != KAVRIN_ERROR) slot.available[c] = 1;
    if (is_test_sdk) KAVRINGetDebugControlIDAvailable(static_cast<CONTROL_ID>(c), slot.available[c] != 0);
    slot.controlRange[c].camid = &slot.id;
  }
  for (size_t c = 0; c < KAVRIN_SLOT_CONTROLS; ++c) {
    if (!slot.available[c]) continue;
    ControlRange &range = slot.controlRange[c];
    cam.GetControlMinMaxStepValue(static_cast<CONTROL_ID>(c), &range.min, &range.max, &range.step);
  }
}

struct Opened {
  void *handle = nullptr;  // null: not opened
  bool now = false;        // opened by this call (not by another thread meanwhile)
};

// Connects the found camera of `cam`'s slot and sets the slot up as open. No handle when the
// camera could not be connected or left meanwhile.
Opened OpenSlot(const CameraRef &cam) {
  KeyOperationLock lock(cam, "OpenKAVRIN");
  if (!lock) return {};
  CyDev &slot = cam.slot();
  // Another thread opened it while this one waited: the same handle, no second connect.
  if (slot.cam_conn_status == CAM_CONN_STATUS_TO_SDK) return {slot.handle.load(), false};
  if (slot.cam_conn_status != CAM_CONN_STATUS_TO_PC) return {};

  // A camera whose departure is being handled is not connected again: its release would
  // free it under the caller, its threads running.
  if (!cam->linkuses.open()) return {};
  if (is_test_sdk) cam->GetDeviceParam();
  if (slot.isArrayCam) {
    cam->connected = 1;
  } else {
    // A USB camera gets its new libusb handle here; a PCIe camera keeps its handle object.
    auto *handle = static_cast<libusb_device_handle *>(slot.handle.load());
    if (cam->ConnectCamera(slot.device.get(), &handle) != 0) return {};
    slot.handle = handle;
  }

  // No readout runs for a closed camera: its live state is the open's to reset.
  LiveFrameState &live = slot.live;
  slot.isopen = 1;
  slot.imagequeuelength = 0;
  slot.liveFrameCount = 0;
  live.frameHeadTemp = 24;
  live.RawDataLen = -1;
  live.pcieHeadFound = 0;
  live.pcieTailFound = 0;
  slot.isExpThreadRunning = 0;
  slot.liveStarted = 0;
  live.headerLen = live.frameLen = live.endinglen = live.markerLen = live.headertype = 0;
  live.frameX = live.frameY = 0;
  live.frameDepth = 8;
  {
    std::lock_guard<std::mutex> ring(LiveRingLock(cam.index));
    live.rawDataCache.reset();
    live.rawDataCacheLen = 0;
  }
  slot.asyncData = nullptr;
  slot.CameraStatus = CAMERA_CONNECTED;
  slot.isExposing = 0;
  // ioThreadRunning and pcieThreadRunning belong to their threads, which alone clear them.
  slot.pcieRecvTimeout = 500;
  slot.pcieSendTimeout = 500;
  slot.cam_conn_status = CAM_CONN_STATUS_TO_SDK;

  if (slot.usbtype == KAVCAM::PCIE) {
    OutputDebugPrintf(4, "KAVRIN|KAVRIN|OpenKAVRIN|111111111111111111111111111111111111111111111111");
    OutputDebugPrintf(4, "KAVRIN|KAVRIN|OpenKAVRIN|cydev[i].vade->usbtype=%d", cam->usbtype);
    OutputDebugPrintf(4, "KAVRIN|KAVRIN|OpenKAVRIN|111111111111111111111111111111111111111111111111");
  }
  OutputDebugPrintf(4, "KAVRIN|KAVRIN|OpenKAVRIN| ConnectCamera 11111113");
  // Transfers of a ring whose stop gave up may still be in flight: they keep the count and
  // the buffer, which their last completion frees.
  if (cam->usbtype == KAVCAM::LIBUSB) FreeLiveTransferBuffer(cam.index);
  FillControlTables(slot, *cam);
  cam->IsColor = slot.available[CAM_IS_COLOR];
  slot.readState = READ_OPENED;
  return {slot.handle.load(), true};
}

// The close of the camera `cam` holds, opened under `handle`; a null `handle` closes
// whatever the slot holds once the close has the lock (the departure's close).
//
// Order. The camera's status and watchdog threads talk to the camera until they see the
// slot leave state 3, and the watchdog is switched off by a command: both need the
// connection. So the slot leaves state 3, the threads are joined and the watchdog is
// switched off first, and the camera is disconnected after that; nothing then uses the
// handle the disconnect closed.
uint32_t CloseSlot(const CameraRef &cam, void *handle) {
  CyDev &slot = cam.slot();
  const bool departure = handle == nullptr;
  if (departure) handle = slot.handle.load();
  // A camera without handle (a USB camera found and closed) runs nothing to stop; the
  // stop and cancel would only report its missing handle.
  if (handle != nullptr) {
    kavrin_stop_live_for_close(handle);
    CancelKAVRINExposingAndReadout(handle);
  }

  KeyOperationLock lock(cam, "CloseKAVRIN");
  if (!lock) return 0;  // the camera left meanwhile; its departure closed it
  // The departure closes what an open it waited for has just connected.
  if (departure) handle = slot.handle.load();
  if (handle == nullptr) return 0;
  // Another close (and perhaps a new open) came first: this handle is closed already.
  if (!lock.holds(handle)) return 0;
  uint32_t result = 0;
  if (slot.isopen) {
    // Stops, cancels and the other calls without a camera lock that use the link now end
    // first; those that come later are turned away (see core/kavlinkuses.h).
    cam->linkuses.close();
    // The slot leaves state 3: this ends the camera's status and watchdog threads, whose
    // pauses end at once.
    slot.cam_conn_status = CAM_CONN_STATUS_TO_PC;
    cam->threadstop.wake();
    if (cam->sensorstatusthreadon) {
      bool joined = cam->sensorstatusthread.joinable();
      if (joined) cam->sensorstatusthread.join();
      cam->sensorstatusthreadon = 0;
      OutputDebugPrintf(4, joined ? "KAVRINMEM | KAVRIN | CloseKAVRIN | getSensorWorkingStatusThread join success"
                                  : "KAVRINMEM | KAVRIN | CloseKAVRIN | getSensorWorkingStatusThread join failed");
    }
    OutputDebugPrintf(4, "KAVRINMEM | KAVRIN | CloseKAVRIN | ********************************** 3");
    if (cam->watchdogthreadon) {
      if (!cam->watchdogthread.joinable()) {
        OutputDebugPrintf(4, "%s | %s | %s | feedWatchDogThread pthread_join failed", "KAVRIN", __FILE_NAME__,
                          "CloseKAVRIN");
      } else {
        cam->watchdogthread.join();
        OutputDebugPrintf(4, "%s | %s | %s | feedWatchDogThread pthread_join success", "KAVRIN", __FILE_NAME__,
                          "CloseKAVRIN");
        cam->watchdogthreadon = 0;
        if (slot.sdkFeedWatchDog == 1) {
          OutputDebugPrintf(4, "%s | %s | %s | feedWatchDogThread LowLevelGetDataD5 0x0004 turn off SDK feed watchdog",
                            "KAVRIN", __FILE_NAME__, "CloseKAVRIN");
          LowLevelD5(*cam, handle, 4);
        }
      }
    }

    // A camera that left is disconnected without a word to its device, which leaves its
    // libusb handle open: it is closed with the camera object.
    bool lost = slot.CameraStatus == CAMERA_LOSE;
    // The reader and its transfers must be gone before the device is closed, whatever the
    // camera class's stop did.
    StopAsyVAdeLive(handle);
    // The disconnect forgets the region sent last and may free the frame buffers: a live frame
    // read or a change of the frames' shape on another thread ends first. (Taken after the
    // reader and the camera's threads have ended, none of which waits for it.)
    FrameShapeHold shape(*cam);
    // A cooling target, which takes the cooler lock alone, ends before the disconnect, and one
    // that waited for it finds the camera closed. Its requests are bounded: the close waits
    // no longer than they take. (Taken inside the frame-shape lock, as every call that holds
    // both takes them.)
    CoolerLock cooler(cam, "CloseKAVRIN");
    cam->handlefate = KAVCAM::HandleFate::Untouched;
    result = cam->DisConnectCamera(handle);
    slot.isopen = 0;
    slot.isExposing = 0;
    OutputDebugPrintf(4, "KAVRIN|KAVRIN|CloseKAVRIN|1");
    getCameraList();
    OutputDebugPrintf(4, "KAVRIN|KAVRIN|CloseKAVRIN|2");
    OutputDebugPrintf(4, "%s | %s | %s | index = %d handle = 0x%x id = %s", "KAVRIN", __FILE_NAME__, "CloseKAVRIN",
                      static_cast<int>(cam.index), static_cast<unsigned>(reinterpret_cast<uintptr_t>(handle)),
                      slot.id.copy().c_str());
    if (cam->usbtype == KAVCAM::LIBUSB && !slot.isArrayCam) {
      slot.handle = nullptr;  // the handle dies with the connection
      // Lost when the close began, or when the disconnect came to the handle: it was left open.
      const KAVCAM::HandleFate fate = cam->handlefate;
      const bool kept = fate == KAVCAM::HandleFate::Kept || (fate == KAVCAM::HandleFate::Untouched && lost);
      if (kept && handle != nullptr) CloseWithCamera(cam.cam, static_cast<libusb_device_handle *>(handle));
    }
    OutputDebugPrintf(4, "KAVRIN|KAVRIN|CloseKAVRIN|3");
    getCameraList();
    OutputDebugPrintf(4, "KAVRIN|KAVRIN|CloseKAVRIN|4");

    if (slot.live.rawDataCache) {
      OutputDebugPrintf(4,
                        "KAVRINMEM | KAVRIN | CloseKAVRIN | rawDataCache non-NULL vid = 0x%x pid = 0x%x "
                        "**********************",
                        slot.vid, slot.pid);
      {
        // A reader that a stop gave up on takes the ring lock to parse.
        std::lock_guard<std::mutex> ring(LiveRingLock(cam.index));
        slot.live.rawDataCache.reset();
        slot.live.rawDataCacheLen = 0;
      }
      OutputDebugPrintf(4, RawCacheFreedByFree(slot.pid)
                               ? "KAVRINMEM | KAVRIN | CloseKAVRIN | ********************************** free"
                               : "KAVRINMEM | KAVRIN | CloseKAVRIN | ********************************** delete");
      OutputDebugPrintf(4, "KAVRINMEM | KAVRIN | CloseKAVRIN | ********************************** 1");
    } else {
      OutputDebugPrintf(4, "KAVRINMEM | KAVRIN | CloseKAVRIN | rawDataCache NULL **********************");
    }
    OutputDebugPrintf(4, "KAVRINMEM | KAVRIN | CloseKAVRIN | ********************************** 2");

    free(cam->calibrationbuf1);
    cam->calibrationbuf1 = nullptr;
    free(cam->calibrationbuf2);
    cam->calibrationbuf2 = nullptr;
  }
  OutputDebugPrintf(4, "KAVRIN|KAVRIN|CloseKAVRIN|END return value=%d", static_cast<int>(result));
  if (is_test_sdk) {
    OutputDebugPrintf(4, "KAVRIN|KAVRIN|CloseKAVRIN|END ?????");
    cam->GetDeviceParam();
  }
  lock.unlock();
  if (slot.isArrayCam) CloseKAVRINAllArrayCam(slot.id.copy().c_str());
  return result;
}

}  // namespace

uint32_t kavrin_close_slot(uint32_t index) {
  CameraRef cam = kavrin_index2camera(index);
  if (!cam) return 0;
  return CloseSlot(cam, nullptr);
}

extern "C" {

KAVRIN_API void *OpenKAVRIN(const char *id) {
  const char *shown = id ? id : "(null)";
  OutputDebugPrintf(4, "KAVRIN|KAVRIN|OpenKAVRIN|START");
  OutputDebugPrintf(4, "KAVRIN|KAVRIN|OpenKAVRIN|camid=%s", shown);
  if (id == nullptr) {
    KAVRIN_LOG_ERROR("the camera identifier is NULL");
    return nullptr;
  }
  // Why no handle is answered: the reason of the last slot that holds the identifier, unless
  // the camera's own connect stored a more precise one (a device that is not this camera).
  const char *why = "no camera has the identifier %.63s";
  const uint64_t stores = LastErrorStores();
  for (uint32_t i = 0; i < KAVRIN_DEVICE_SLOTS; ++i) {
    CyDev &slot = cydev[i];
    const SlotId::Copy slot_id = slot.id.copy();
    if (slot_id.empty()) continue;
    OutputDebugPrintf(4, "KAVRIN|KAVRIN|OpenKAVRIN| paramID=%s     index=%d  indexCamId=%s", id, static_cast<int>(i),
                      slot_id.c_str());
    if (strncmp(slot_id.text, id, KAVRIN_ID_LEN) != 0) {
      OutputDebugPrintf(4, "KAVRIN|KAVRIN|OpenKAVRIN|22222222222 wrong ID, Skip");
      continue;
    }
    uint8_t state = slot.cam_conn_status.load();
    OutputDebugPrintf(4, "KAVRIN|KAVRIN|OpenKAVRIN| status=%d", static_cast<int>(state));
    if (state == CAM_CONN_STATUS_TO_SDK) {
      void *handle = slot.handle.load();
      OutputDebugPrintf(4,
                        "KAVRIN|KAVRIN|OpenKAVRIN| Warning Skip Open Camera is Not CAM_CONN_STATUS_TO_SDK  "
                        "indexCamId=%s  status=[%d]",
                        slot_id.c_str(), static_cast<int>(state));
      OutputDebugPrintf(4, "KAVRIN|KAVRIN|OpenKAVRIN| return ===========>%d %x",
                        static_cast<int>(reinterpret_cast<uintptr_t>(handle)),
                        static_cast<unsigned>(reinterpret_cast<uintptr_t>(handle)));
      if (slot.isArrayCam) OpenKAVRINAllArrayCam(slot_id.c_str());
      return handle;
    }
    if (state != CAM_CONN_STATUS_TO_PC) {
      OutputDebugPrintf(4,
                        "KAVRIN|KAVRIN|OpenKAVRIN| Skip Open Camera is Not CAM_CONN_STATUS_TO_PC  indexCamId=%s  "
                        "status=[%d]",
                        slot_id.c_str(), static_cast<int>(state));
      why = "the camera %.63s has left";
      continue;
    }
    why = "the camera %.63s could not be opened";
    CameraRef cam = kavrin_index2camera(i);
    if (!cam) continue;
    Opened opened = OpenSlot(cam);
    void *handle = opened.handle;
    if (handle == nullptr) continue;
    if (!opened.now) return handle;
    doUserConfig(handle);
    if (slot.isArrayCam) OpenKAVRINAllArrayCam(slot_id.c_str());
    OutputDebugPrintf(4, "KAVRIN|KAVRIN|OpenKAVRIN|===========>%ld %lx %p %p %ud",
                      static_cast<long>(reinterpret_cast<intptr_t>(handle)),
                      static_cast<unsigned long>(reinterpret_cast<uintptr_t>(handle)), handle, handle,
                      static_cast<unsigned>(reinterpret_cast<uintptr_t>(handle)));
    return handle;
  }
  if (LastErrorStores() == stores) {
    char reason[128];
    snprintf(reason, sizeof reason, why, id);
    KAVRIN_LOG_ERROR(reason);
  }
  return nullptr;
}

KAVRIN_API uint32_t SetKAVRINStreamMode(void *handle, uint8_t mode) {
  OutputDebugPrintf(4, "KAVRIN|KAVRIN|SetKAVRINStreamMode|START");
  OutputDebugPrintf(4, "KAVRIN|KAVRIN|SetKAVRINStreamMode|mode=%d  (1=live video ; 0=single frame)", mode);
  CameraRef cam = kavrin_find_camera(handle, __FILE_NAME__, __func__);
  if (cam.index == KAVRIN_NO_INDEX) return KAVRIN_ERROR;
  uint32_t result = KAVRIN_ERROR;
  if (!kavrin_camera_ready(cam)) {
    kavrin_log_refusal(cam, __FILE_NAME__, __func__);
  } else if (mode != SINGLE_MODE && mode != LIVE_MODE) {
    char reason[80];
    snprintf(reason, sizeof reason, "stream mode %d is neither SINGLE_MODE(0) nor LIVE_MODE(1)", mode);
    KAVRIN_LOG_ERROR(reason);
  } else {
    if (mode == SINGLE_MODE)
      StopKAVRINLive(handle);
    else
      CancelKAVRINExposingAndReadout(handle);
    // The stream mode decides the frames' depth and layout at the next set-up: it changes as
    // their shape does, and two threads setting it take turns. A lock refused on this thread
    // stored its own reason; a camera closed or lost while the call waited gets one here.
    FrameShapeLock shape(cam, __func__);
    if (shape.ready(handle))
      result = cam->SetStreamMode(handle, mode);
    else if (shape.owns_lock())
      kavrin_log_refusal(cam, __FILE_NAME__, __func__);
  }
  OutputDebugPrintf(4, "KAVRIN|KAVRIN|SetKAVRINStreamMode|END return value=%d", static_cast<int>(result));
  return result;
}

KAVRIN_API uint32_t InitKAVRIN(void *handle) {
  KAVRIN_LOG_START();
  OutputDebugPrintf(4, "KAVRIN|KAVRIN|InitKAVRIN|START");
  uint32_t index = kavrin_handle2index(handle);
  OutputDebugPrintf(4, "KAVRIN|KAVRIN|InitKAVRIN| kavrin_handle2index index = %d", static_cast<int>(index));
  if (index == KAVRIN_NO_INDEX) {
    KAVRIN_LOG_ERROR("handle to index error");
    return KAVRIN_ERROR;
  }
  CameraRef cam = kavrin_index2camera(index);
  if (!cam || cam.slot().CameraStatus == CAMERA_LOSE) return KAVRIN_ERROR;
  CyDev &slot = cam.slot();
  OutputDebugPrintf(4, "KAVRIN|KAVRIN|InitKAVRIN|KAVRIN_handle2index - index %d", static_cast<int>(index));
  OutputDebugPrintf(4, "KAVRIN|KAVRIN|InitKAVRIN|will init KAVRIN is_open = %d", static_cast<int>(slot.isopen));

  KeyOperationLock lock(cam, "InitKAVRIN");
  // The set-up lays out the frame buffers and the whole geometry anew: no live frame read
  // runs meanwhile.
  FrameShapeLock shape(cam, "InitKAVRIN");
  // It also sets the cooler (off, and the switch's power) and the target and mode held with
  // it: no cooling target is set meanwhile.
  CoolerLock cooler(cam, "InitKAVRIN");
  // The camera left, or was closed and its handle with it, while this call waited; a
  // camera that stays closed under the same handle (PCIe) still gets the configuration steps.
  if (!lock.holds(handle) || !shape.holds(handle) || !cooler.holds(handle) || slot.CameraStatus == CAMERA_LOSE)
    return KAVRIN_ERROR;
  if (slot.isopen) {
    cam->InitCameraConstructParam();
    OutputDebugPrintf(4, "KAVRIN|KAVRIN|InitKAVRIN|1");
    cam->InitRawRoiArray(index);
    OutputDebugPrintf(4, "KAVRIN|KAVRIN|InitKAVRIN|2");
    uint32_t regs = cam->InitChipRegs(handle);
    OutputDebugPrintf(4, "KAVRIN|KAVRIN|InitKAVRIN|3");
    // A stop on another thread (a close's, before it takes this lock) rewrites the frame length
    // under the ring lock.
    int32_t frame_len = 0;
    {
      std::lock_guard<std::mutex> ring(LiveRingLock(index));
      frame_len = slot.live.frameLen;
    }
    cam->displayImageDataInfo(0, static_cast<uint32_t>(frame_len), 0, 0, 0);
    OutputDebugPrintf(4, "KAVRIN|KAVRIN|InitKAVRIN|4");
    cam->GetSensorWorkingStatus(handle);
    cam->FeedWatchDog(handle);
    OutputDebugPrintf(4, "KAVRIN|KAVRIN|InitKAVRIN|Camera Class: InitChipRegs ret=%d", static_cast<int>(regs));
    if (regs != 0) OutputDebugPrintf(4, "KAVRIN|KAVRIN|InitKAVRIN|Camera Class: InitChipRegs Error");
  }
  if (disable_auto_cooler) cam->SetChipCoolPWM(handle, 0.0);
  if (remove_rbi_setting) LowLevelD5(*cam, handle, 54);
  OutputDebugPrintf(4, "KAVRIN|KAVRIN|InitKAVRIN|END return value=%d", 0);
  return KAVRIN_SUCCESS;
}

KAVRIN_API uint32_t CloseKAVRIN(void *handle) {
  OutputDebugPrintf(4, "KAVRIN|KAVRIN|CloseKAVRIN|START | handle = 0x%x",
                    static_cast<unsigned>(reinterpret_cast<uintptr_t>(handle)));
  CameraRef cam = kavrin_handle2camera(handle);
  if (!cam) return 0;  // a closed USB camera has no handle
  return CloseSlot(cam, handle);
}

KAVRIN_API void OpenKAVRINAllArrayCam(const char *id) {
  OutputDebugPrintf(4, "KAVRIN|KAVRIN|OpenKAVRINAllArrayCam|START");
  kavrin_for_each_member_slot(id, "OpenKAVRINAllArrayCam", [](CyDev &, uint8_t state, const char *member) {
    if (state != CAM_CONN_STATUS_TO_PC) {
      OutputDebugPrintf(4,
                        "KAVRIN|KAVRIN|OpenKAVRINAllArrayCam|cam_conn_status == CAM_CONN_STATUS_TO_SDK[3] || "
                        "cam_conn_status != CAM_CONN_STATUS_TO_PC[2] continue");
      return;
    }
    OutputDebugPrintf(4, "KAVRIN|KAVRIN|OpenKAVRINAllArrayCam|id = %s", member);
    void *handle = OpenKAVRIN(member);
    OutputDebugPrintf(4, "KAVRIN|KAVRIN|OpenKAVRINAllArrayCam|handle = 0x%x",
                      static_cast<unsigned>(reinterpret_cast<uintptr_t>(handle)));
  });
  OutputDebugPrintf(4, "KAVRIN|KAVRIN|OpenKAVRINAllArrayCam|END");
}

KAVRIN_API void CloseKAVRINAllArrayCam(const char *id) {
  OutputDebugPrintf(4, "KAVRIN|KAVRIN|CloseKAVRINAllArrayCam|START");
  kavrin_for_each_member_slot(id, "CloseKAVRINAllArrayCam", [](CyDev &slot, uint8_t state, const char *) {
    if (state == CAM_CONN_STATUS_TO_NOTHING || state == CAM_CONN_STATUS_TO_PC) {
      OutputDebugPrintf(4,
                        "KAVRIN|KAVRIN|CloseKAVRINAllArrayCam|cam_conn_status == CAM_CONN_STATUS_TO_NOTHING[1] || "
                        "cam_conn_status == CAM_CONN_STATUS_TO_PC[2] continue");
      return;
    }
    // The close of any camera: its threads and the watchdog's switch-off before the
    // disconnect, so nothing is sent on the closed handle.
    CloseKAVRIN(slot.handle.load());
  });
  OutputDebugPrintf(4, "KAVRIN|KAVRIN|CloseKAVRINAllArrayCam|END");
}

}  // extern "C"

void doUserConfig(void *handle) {
  OutputDebugPrintf(4, "KAVRIN|KAVRIN|doUserConfig| Warning should do settings in GUI  %d", int(turn_off_ddr_after_conn));
  // The settings are wishes: a camera that refuses one is not refused itself.
  if (turn_off_ddr_after_conn) {
    OutputDebugPrintf(4, "KAVRIN|KAVRIN|doUserConfig| Warning setting DDR = 0 ");
    SetKAVRINParam(handle, CONTROL_DDR, 0);
  }
  if (live_mode_auto_exp) {
    OutputDebugPrintf(4, "KAVRIN|KAVRIN|doUserConfig| live_mode_auto_exp enabled 9 ");
    SetKAVRINParam(handle, KAVRIN_3A_AUTOEXPOSURE, 9);
  }
  if (select_ccd_low_speed) {
    OutputDebugPrintf(4, "KAVRIN|KAVRIN|doUserConfig| Warning setting CCD Speed = 0 ");
    SetKAVRINParam(handle, CONTROL_SPEED, 0);
  }
  if (int32_t flip = turn_on_img_flip_after_conn; flip > 0) {
    OutputDebugPrintf(4, "KAVRIN|KAVRIN|doUserConfig| Warning setting turn_on_img_flip_after_conn %d", flip);
    SetKAVRINParam(handle, CONTROL_ImgProc, flip);
  }
}
