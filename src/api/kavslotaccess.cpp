// The exported calls' access to a slot's camera: the per-camera locks, and the status queries
// by identifier.
#include "api/kavslotaccess.h"

#include "camera/kavbase.h"
#include "core/kavconfig.h"
#include "core/kavlog.h"

namespace {
// The unit these calls' error lines name, as the log has always named it.
constexpr const char *kLogUnit = "kavdevice.cpp";
}  // namespace

// ---- Locks ---------------------------------------------------------------------------------

namespace {

void LockLogged(std::mutex &mutex, const char *caller, const char *waiting, const char *held) {
  if (is_test_sdk) OutputDebugPrintf(4, "KAVRIN|KAVRIN|LOCK Warning %s %s", caller, waiting);
  mutex.lock();
  if (is_test_sdk) OutputDebugPrintf(4, "KAVRIN|KAVRIN|LOCK Warning %s %s", caller, held);
}

void UnlockLogged(std::mutex &mutex, const char *caller, const char *released) {
  mutex.unlock();
  if (is_test_sdk) OutputDebugPrintf(4, "KAVRIN|KAVRIN|LOCK Warning %s %s", caller, released);
}

}  // namespace

uint32_t lockKeyOperation(KAVBASE &cam, const char *caller) {
  LockLogged(cam.keyoperationmutex, caller, "key option ?", "Lock key +");
  return 0;
}

uint32_t releaseKeyOperation(KAVBASE &cam, const char *caller) {
  UnlockLogged(cam.keyoperationmutex, caller, "Lock key -");
  return 0;
}

uint32_t lockUsbLink(KAVBASE &cam, const char *caller) {
  LockLogged(cam.usblinkmutex, caller, "usb link ?", "usb link +");
  return 0;
}

uint32_t releaseUsbLink(KAVBASE &cam, const char *caller) {
  UnlockLogged(cam.usblinkmutex, caller, "usb link -");
  return 0;
}

CameraLock::CameraLock(const CameraRef &ref, const char *caller, LockCall lock, LockCall release)
    : ref_(ref), caller_(caller), release_(release) {
  if (!ref) return;
  if (lock(*ref_, caller_) != 0) return;  // not taken: the lock converts to false
  locked_ = true;
  changed_ = !ref.still_in_slot();
}

void CameraLock::unlock() {
  if (!locked_) return;
  locked_ = false;
  release_(*ref_, caller_);
}

KeyOperationLock::KeyOperationLock(const CameraRef &ref, const char *caller)
    : CameraLock(ref, caller, lockKeyOperation, releaseKeyOperation) {}

namespace {

// A thread that holds the lock already for the camera (a callback of the SDK that runs under
// it and calls back into the SDK) does not wait for itself: the call is refused.
uint32_t LockFrameShape(KAVBASE &cam, const char *) {
  if (cam.FrameShapeHeldHere()) return KAVRIN_ERROR;
  cam.LockFrameShape();
  return 0;
}

uint32_t ReleaseFrameShape(KAVBASE &cam, const char *) {
  cam.UnlockFrameShape();
  return 0;
}

}  // namespace

FrameShapeLock::FrameShapeLock(const CameraRef &ref, const char *caller)
    : CameraLock(ref, caller, LockFrameShape, ReleaseFrameShape) {
  if (ref && !owns_lock())
    LogLastError(kLogUnit, caller, "the camera's frames are being read or changed on this thread");
}

FrameShapeTry::FrameShapeTry(KAVBASE &cam) : cam_(cam) {
  held_ = !cam.FrameShapeHeldHere() && cam.TryLockFrameShape();
}

FrameShapeTry::~FrameShapeTry() { unlock(); }

void FrameShapeTry::unlock() {
  if (!held_) return;
  held_ = false;
  cam_.UnlockFrameShape();
}

UsbLinkLock::UsbLinkLock(const CameraRef &ref, const char *caller)
    : CameraLock(ref, caller, lockUsbLink, releaseUsbLink) {}

namespace {

uint32_t LockCooler(KAVBASE &cam, const char *) {
  cam.coolermutex.lock();
  return 0;
}

uint32_t ReleaseCooler(KAVBASE &cam, const char *) {
  cam.coolermutex.unlock();
  return 0;
}

}  // namespace

CoolerLock::CoolerLock(const CameraRef &ref, const char *caller)
    : CameraLock(ref, caller, LockCooler, ReleaseCooler) {}

// ---- C API --------------------------------------------------------------------------------

extern "C" {

KAVRIN_API uint32_t GetCameraStatusFromID(const char *id) {
  const char *shown = id ? id : "(null)";
  OutputDebugPrintf(4, "KAVRIN|KAVRIN|GetCameraStatusFromID|camid=%s", shown);
  uint32_t index = kavrin_camID2index(id);
  if (index == KAVRIN_NO_INDEX) {
    OutputDebugPrintf(4, "KAVRIN|KAVRIN|GetCameraStatusFromID|Error No Index camid=%s", shown);
    return CAM_CONN_STATUS_TO_NOTHING;
  }
  OutputDebugPrintf(4, "KAVRIN|KAVRIN|GetCameraStatusFromID|camid=%s  Index=%d", shown, static_cast<int>(index));
  return cydev[index].cam_conn_status.load();
}

KAVRIN_API uint32_t GetCameraIsSuperSpeedFromID(const char *id) {
  const char *shown = id ? id : "(null)";
  OutputDebugPrintf(4, "KAVRIN|KAVRIN|GetCameraIsSuperSpeedFromID|camid=%s", shown);
  CameraRef cam = kavrin_camID2camera(id);
  if (!cam) {
    OutputDebugPrintf(4, "KAVRIN|KAVRIN|GetCameraIsSuperSpeedFromID|Error No Index camid=%s", shown);
    return 0;
  }
  OutputDebugPrintf(4, "KAVRIN|KAVRIN|GetCameraIsSuperSpeedFromID|camid=%s  index= %d", shown,
                    static_cast<int>(cam.index));
  return cam->is_superspeed;
}

}  // extern "C"

bool kavrin_use_camera(CameraRef &cam, void *handle) {
  if (cam.use) return true;
  if (!cam) return false;
  LinkUses &uses = cam->linkuses;
  if (!uses.enter()) return false;
  // The reference keeps the camera, and so the gate, alive until the use has left.
  cam.use = std::shared_ptr<void>(&uses, [](void *gate) { static_cast<LinkUses *>(gate)->leave(); });
  const CyDev &slot = cam.slot();
  if (cam.still_in_slot() && slot.handle.load() == handle && slot.isopen) return true;
  cam.use.reset();
  return false;
}
