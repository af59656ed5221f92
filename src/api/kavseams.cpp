// Minimal bodies of calls that neighbouring areas provide (see kavseams.h). Each area
// replaces its part of this file when it lands.
#include "api/kavseams.h"

#include "api/kavdevice.h"
#include "api/kavlog.h"
#include "camera/kavbase.h"

int32_t ScanKAVRINArrayCam() { return -1; }

void OpenKAVRINAllArrayCam(const char *) {}

void CloseKAVRINAllArrayCam(const char *) {}

uint32_t kavrin_set_param(void *handle, CONTROL_ID id, double value) {
  OutputDebugPrintf(4, "KAVRIN | %s | %s | START | controlId = %d value = %f", __FILE_NAME__, "SetKAVRINParam",
                    static_cast<int>(id), value);
  CameraRef cam = kavrin_handle2camera(handle);
  if (cam.index == KAVRIN_NO_INDEX) {
    LogLastError(__FILE_NAME__, "SetKAVRINParam", "handle to index error");
    return KAVRIN_ERROR;
  }
  uint32_t result = KAVRIN_ERROR;
  if (cam && cam.slot().CameraStatus != CAMERA_LOSE && cam.slot().isopen) {
    KeyOperationLock lock(cam, "SetKAVRINParam");
    if (lock) {
      switch (id) {
        case CONTROL_SPEED:
          result = cam->SetChipSpeed(handle, static_cast<uint32_t>(value));
          break;
        case KAVRIN_3A_AUTOEXPOSURE:
          result = cam->SetAutoExposure(handle, value);
          break;
        case CONTROL_DDR:
          result = cam->SetDDR(handle, value);
          break;
        case CONTROL_ImgProc:
          cam->imgprocmode = value >= 0 && value <= 5 ? static_cast<uint8_t>(value) : 0;
          result = KAVRIN_SUCCESS;
          break;
        default:
          OutputDebugPrintf(4, "|KAVRIN|%s|%s Error: command not in the list [%d]", __FILE_NAME__, "SetKAVRINParam",
                            static_cast<int>(id));
          break;
      }
    }
  }
  OutputDebugPrintf(4, "KAVRIN | KAVRIN | SetKAVRINParam | END | ret = %d", static_cast<int>(result));
  return result;
}

uint32_t kavrin_stop_live(void *handle) {
  CameraRef cam = kavrin_handle2camera(handle);
  if (!cam || cam.slot().CameraStatus == CAMERA_LOSE || !cam.slot().isopen) return 0;
  cam.slot().asyncRequest = 0;
  uint32_t result = cam->StopLiveExposure(handle);
  cam.slot().isExposing = 0;
  return result;
}

uint32_t kavrin_cancel_exposure(void *handle) {
  CameraRef cam = kavrin_handle2camera(handle);
  if (!cam || !cam.slot().isopen) return KAVRIN_ERROR;
  cam->CancelExposingAndReadout(handle);
  uint32_t result = cam->StopRemainingTimesCount(handle);
  cam.slot().isExposing = 0;
  return result;
}
