// Open and close of a camera.
//
// For now only the close that the forced release needs: CloseKAVRIN and OpenKAVRIN with
// their full sequences come with the open and close of cameras, which then takes this
// function over.
#include "api/kavdevice.h"
#include "api/kavlog.h"
#include "camera/kavbase.h"

uint32_t kavrin_close_slot(uint32_t index) {
  CameraRef cam = kavrin_index2camera(index);
  if (!cam) return 0;
  CyDev &slot = cam.slot();
  void *handle = slot.handle.load();

  // Stop live mode and cancel exposure and read-out first: they end the camera's reader.
  if (slot.isopen && slot.CameraStatus != CAMERA_LOSE) {
    slot.asyncRequest = 0;
    cam->StopLiveExposure(handle);
    slot.isExposing = 0;
    cam->CancelExposingAndReadout(handle);
  }

  KeyOperationLock lock(cam, "CloseKAVRIN");
  if (!lock || !slot.isopen) return 0;
  // The reader and its transfers must be gone before the device is closed, whatever the
  // camera class's stop did.
  StopAsyVAdeLive(handle);
  uint32_t result = cam->DisConnectCamera(handle);
  slot.isopen = 0;
  slot.isExposing = 0;
  if (cam->usbtype == KAVCAM::LIBUSB && !slot.isArrayCam) slot.handle = nullptr;
  // The camera's status and watchdog threads end once the slot is no longer open.
  slot.cam_conn_status = CAM_CONN_STATUS_TO_PC;
  if (cam->sensorstatusthread.joinable()) cam->sensorstatusthread.join();
  if (cam->watchdogthread.joinable()) {
    cam->watchdogthread.join();
    cam->watchdogthreadon = 0;
  }
  return result;
}
