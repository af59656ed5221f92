// The guard of the exported camera calls (see kavguard.h).
#include "api/kavguard.h"

#include <cstring>

#include "camera/kavbase.h"
#include "core/kavlog.h"

CameraAccess kavrin_guard(void *handle, const char *file, const char *func, CameraRef &cam) {
  cam = kavrin_find_camera(handle, file, func);
  if (cam.index == KAVRIN_NO_INDEX) return CameraAccess::Unknown;
  // A ready camera's call holds its use until `cam` goes (kavslotaccess.h).
  return kavrin_camera_ready(cam) && kavrin_use_camera(cam, handle) ? CameraAccess::Ready : CameraAccess::Refused;
}

void kavrin_log_refusal(const CameraRef &cam, const char *file, const char *func) {
  const char *reason = "the camera is not open";
  if (!cam)
    reason = "the camera has left";
  else if (cam.slot().CameraStatus == CAMERA_LOSE)
    reason = "the camera is lost";
  LogLastError(file, func, reason);
}

void kavrin_copy_text(char *dst, const char *text, size_t size) {
  if (dst == nullptr || size == 0) return;
  const size_t n = strnlen(text, size - 1);
  memcpy(dst, text, n);
  dst[n] = '\0';
}

GeometryTrace kavrin_geometry_trace(KAVBASE *cam) {
  GeometryTrace t;
  if (cam == nullptr) return t;
  // The setters change these under the frame-shape lock: copied out under it.
  FrameShapeHold hold(*cam);
  t.ov = cam->overScanRemove;
  t.mfe = cam->v22_make_first_line_effective;
  t.sl = cam->streammode ? "L" : "S";
  t.rm = static_cast<int>(cam->currentReadMode);
  return t;
}

void kavrin_log_unexpected(const char *file, const char *func) noexcept {
  try {
    LogLastError(file, func, "unexpected error");
  } catch (...) {
  }
}
