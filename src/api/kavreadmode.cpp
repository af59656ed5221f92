// Read-mode calls: count the camera's read modes, read their names and sizes, select one and
// read back the current one, by camera handle (an open camera) or by identifier (a camera a
// scan found, open or not, so that an application can check the modes before it opens it).
//
// Results. The calls by handle and the first two by identifier answer the camera's result
// cut to its low 16 bits (a refused mode reads 65535); the calls by handle answer 0 for a
// lost or closed camera without asking it. GetReadModesNumber and GetReadModeName pass the
// camera's full result.
//
// Names. The camera writes a mode name into a buffer of KAVRIN_READMODE_NAME_MAX bytes of
// ours; the caller's buffer gets it from there, cut and NUL-terminated.
//
// None of these calls takes the key-operation or the USB-link lock; the mode change holds the
// frame-shape lock, and the current mode and a mode's size are read under it.
//
// resetDev opens a camera by identifier in a chosen read mode, stream mode and bit depth
// through the exported calls, each of which guards and locks for itself, and starts live mode
// when asked.
#include <cstdint>

#include "api/kavslotaccess.h"
#include "api/kavguard.h"
#include "camera/kavbase.h"
#include "core/kavlog.h"
#include "kavrin.h"

namespace {

constexpr const char *kFile = __FILE_NAME__;
// Characters of a caller's text that a trace prints at most.
constexpr int kNameShown = KAVRIN_READMODE_NAME_MAX - 1;
constexpr int kIdShown = static_cast<int>(KAVRIN_ID_LEN);

uint32_t Narrow(uint32_t v) { return v & 0xFFFFu; }

// The caller's variable as the traces print it; a null pointer prints as 0, a null text as "(null)".
int Shown(const uint32_t *p) { return p ? static_cast<int>(*p) : 0; }
const char *Shown(const char *text) { return text ? text : "(null)"; }

// The handle calls: start line, guard, the operation's result cut to 16 bits, 0 for a lost or
// closed camera. False for an unknown handle (the guard stored its last error): the call then
// answers KAVRIN_ERROR without its end line.
template <class Op>
bool ByHandle(void *handle, const char *func, CameraRef &cam, uint32_t &ret, Op &&op) {
  ret = 0;
  switch (kavrin_guard(handle, kFile, func, cam)) {
    case CameraAccess::Unknown:
      return false;
    case CameraAccess::Refused:
      return true;
    case CameraAccess::Ready:
      break;
  }
  ret = Narrow(kavrin_invoke(kFile, func, op));
  return true;
}

void StartLine(const char *func) { OutputDebugPrintf(4, "KAVRIN | KAVRIN | %s | START", func); }

// The operation's name, written into a buffer of the documented size and handed on bounded.
template <class Op>
uint32_t NameInto(char *name, const char *func, Op &&op) {
  char text[KAVRIN_READMODE_NAME_MAX] = {};
  const uint32_t ret = kavrin_invoke(kFile, func, [&] { return op(text); });
  kavrin_copy_text(name, text, sizeof text);
  return ret;
}

// The identifier calls that trace their start and slot: "START id = ..." (with `mode` when
// given), the slot index (-1 when none). An identifier of no slot stores `error`.
CameraRef ById(const char *id, const char *func, const char *error, const uint32_t *mode = nullptr) {
  if (mode) {
    OutputDebugPrintf(4, "%s | %s | %s | START id = %.*s modeNumber = %d", "KAVRIN", kFile, func, kIdShown, Shown(id),
                      static_cast<int>(*mode));
  } else {
    OutputDebugPrintf(4, "%s | %s | %s | START id = %.*s", "KAVRIN", kFile, func, kIdShown, Shown(id));
  }
  CameraRef cam = kavrin_camID2camera(id);
  OutputDebugPrintf(4, "%s | %s | %s | index = %d", "KAVRIN", kFile, func,
                    cam ? static_cast<int>(cam.index) : -1);
  if (!cam) LogLastError(kFile, func, error);
  return cam;
}

// The slot's stored handle: what the identifier calls pass to the camera.
void *SlotHandle(const CameraRef &cam) { return cam.slot().handle.load(); }

}  // namespace

extern "C" {

// ---- By handle ------------------------------------------------------------------------------

KAVRIN_API uint32_t GetKAVRINNumberOfReadModes(void *handle, uint32_t *count) {
  StartLine(__func__);
  CameraRef cam;
  uint32_t ret;
  if (!ByHandle(handle, __func__, cam, ret, [&] { return cam->GetNumberOfReadModes(handle, count); }))
    return KAVRIN_ERROR;
  OutputDebugPrintf(4, "KAVRIN | KAVRIN | %s | END | numModes = %d", __func__, Shown(count));
  return ret;
}

KAVRIN_API uint32_t GetKAVRINReadModeResolution(void *handle, uint32_t mode, uint32_t *width, uint32_t *height) {
  StartLine(__func__);
  CameraRef cam;
  uint32_t ret;
  if (!ByHandle(handle, __func__, cam, ret, [&] {
        FrameShapeLock shape(cam, __func__);
        return shape.ready(handle) ? cam->GetReadModeResolution(handle, mode, width, height) : 0u;
      }))
    return KAVRIN_ERROR;
  const int m = static_cast<int>(mode), w = Shown(width), h = Shown(height);
  const GeometryTrace t = kavrin_geometry_trace(cam.get());
  OutputDebugPrintf(4, "KAVRIN | KAVRIN | %s | END | modeNumber = %d width = %d height = %d", __func__, m, w, h);
  OutputDebugPrintf(4,
                    "KAVRIN | KAVRIN | GetKAVRINReadModeResolution | END | res[ modeNumber = %d width = %d height = %d "
                    "    ov=%d  mfe=[%d]   S/L [%s]  RM[%d]]",
                    m, w, h, t.ov, t.mfe, t.sl, t.rm);
  return ret;
}

KAVRIN_API uint32_t GetKAVRINReadModeName(void *handle, uint32_t mode, char *name) {
  StartLine(__func__);
  CameraRef cam;
  uint32_t ret;
  if (!ByHandle(handle, __func__, cam, ret, [&] {
        return NameInto(name, __func__, [&](char *text) { return cam->GetReadModeName(handle, mode, text); });
      }))
    return KAVRIN_ERROR;
  OutputDebugPrintf(4, "KAVRIN | KAVRIN | %s | END | modeNumber = %d name = %.*s", __func__, static_cast<int>(mode),
                    kNameShown, Shown(name));
  return ret;
}

KAVRIN_API uint32_t SetKAVRINReadMode(void *handle, uint32_t mode) {
  OutputDebugPrintf(4, "KAVRIN | KAVRIN | %s | START | modeNumber = %d", __func__, static_cast<int>(mode));
  CameraRef cam;
  uint32_t ret;
  // A read mode has its own frame size: the change holds the frame-shape lock (kavslotaccess.h).
  if (!ByHandle(handle, __func__, cam, ret, [&] {
        FrameShapeLock shape(cam, __func__);
        return shape.ready(handle) ? cam->SetReadMode(handle, mode) : 0u;
      }))
    return KAVRIN_ERROR;
  OutputDebugPrintf(4, "KAVRIN | KAVRIN | %s | END", __func__);
  return ret;
}

KAVRIN_API uint32_t GetKAVRINReadMode(void *handle, uint32_t *mode) {
  StartLine(__func__);
  CameraRef cam;
  uint32_t ret;
  if (!ByHandle(handle, __func__, cam, ret, [&] {
        FrameShapeLock shape(cam, __func__);
        return shape.ready(handle) ? cam->GetReadMode(handle, mode) : 0u;
      }))
    return KAVRIN_ERROR;
  OutputDebugPrintf(4, "KAVRIN | KAVRIN | %s | END | numModes = %d", __func__, Shown(mode));
  return ret;
}

// ---- By identifier ------------------------------------------------------------------------

KAVRIN_API uint32_t GetKAVRINReadModeNumberFromID(const char *id, uint32_t *count) {
  CameraRef cam = ById(id, __func__, "handle to index error");
  if (!cam) return KAVRIN_ERROR;
  const uint32_t ret =
      Narrow(kavrin_invoke(kFile, __func__, [&] { return cam->GetNumberOfReadModes(SlotHandle(cam), count); }));
  OutputDebugPrintf(4, "%s | %s | %s | END ret = %d numModes = %d", "KAVRIN", kFile, __func__, static_cast<int>(ret),
                    Shown(count));
  return ret;
}

KAVRIN_API uint32_t GetKAVRINReadModeNameFromID(const char *id, uint32_t mode, char *name) {
  CameraRef cam = ById(id, __func__, "cam id to index error", &mode);
  if (!cam) return KAVRIN_ERROR;
  const uint32_t ret = Narrow(
      NameInto(name, __func__, [&](char *text) { return cam->GetReadModeName(SlotHandle(cam), mode, text); }));
  OutputDebugPrintf(4, "%s | %s | %s | END ret = %d name = %.*s", "KAVRIN", kFile, __func__, static_cast<int>(ret),
                    kNameShown, Shown(name));
  return ret;
}

KAVRIN_API uint32_t GetReadModesNumber(const char *id, uint32_t *count) {
  KAVRIN_LOG_START();
  CameraRef cam = kavrin_camID2camera(id);
  if (!cam) {
    KAVRIN_LOG_ERROR("cam id to index error");
    return KAVRIN_ERROR;
  }
  return kavrin_invoke(kFile, __func__, [&] { return cam->GetNumberOfReadModes(SlotHandle(cam), count); });
}

KAVRIN_API uint32_t GetReadModeName(const char *id, uint32_t modeIndex, char *name) {
  KAVRIN_LOG_START();
  if (id == nullptr) {
    KAVRIN_LOG_ERROR("deviceID can not be NULL");
    return KAVRIN_ERROR;
  }
  if (name == nullptr) {
    OutputDebugPrintf(4, "|KAVRIN|%s Param modeName Error", __func__);
    KAVRIN_LOG_ERROR("modeName is unalloced memory");
    return KAVRIN_ERROR;
  }
  CameraRef cam = kavrin_camID2camera(id);
  if (!cam) {
    KAVRIN_LOG_ERROR("cam id to index error");
    return KAVRIN_ERROR;
  }
  uint32_t count = 0;
  if (GetReadModesNumber(id, &count) != KAVRIN_SUCCESS) count = 0;
  if (modeIndex >= count) {
    OutputDebugPrintf(4, "|KAVRIN|%s Param modeIndex Error", __func__);
    KAVRIN_LOG_ERROR("modeIndex error, out of range");
    return KAVRIN_ERROR;
  }
  return NameInto(name, __func__, [&](char *text) { return cam->GetReadModeName(SlotHandle(cam), modeIndex, text); });
}

// The steps after the open report their own failures (last error and log lines); their
// results are not examined. A failed open ends the reset at once: nothing after it could
// reach the camera, and live mode must never start without an open camera. Live mode starts
// through BeginKAVRINLive, so that the slot knows it streams and no stale frame remains.
KAVRIN_API uint32_t resetDev(const char *id, uint32_t readMode, uint8_t streamMode, void * /*not read*/,
                             uint32_t *width, uint32_t *height, uint32_t bitDepth) {
  KAVRIN_LOG_START();
  if (kavrin_camID2index(id) == KAVRIN_NO_INDEX) {
    KAVRIN_LOG_ERROR("cam id to index error");
    return KAVRIN_ERROR;
  }
  KAVRIN_LOG_START();
  uint32_t count = 0;
  if (GetReadModesNumber(id, &count) != KAVRIN_SUCCESS) count = 0;
  if (readMode >= count) {
    KAVRIN_LOG_ERROR("readModeIndex error, out of range");
    return KAVRIN_ERROR;
  }
  OutputDebugPrintf(4, "|KAVRIN|%s param [%.*s]  readMode[%d]  streamMode[%d] bitDepth[%d]", __func__, kIdShown, id,
                    static_cast<int>(readMode), static_cast<int>(streamMode), static_cast<int>(bitDepth));

  void *handle = OpenKAVRIN(id);
  if (handle == nullptr) {
    KAVRIN_LOG_ERROR("open camera error");
    return KAVRIN_ERROR;
  }
  SetKAVRINStreamMode(handle, streamMode);
  SetKAVRINReadMode(handle, readMode);
  InitKAVRIN(handle);
  SetKAVRINBitsMode(handle, bitDepth);
  double chipw = 0, chiph = 0, pixelw = 0, pixelh = 0;
  uint32_t bpp = 0;
  GetKAVRINChipInfo(handle, &chipw, &chiph, width, height, &pixelw, &pixelh, &bpp);

  switch (streamMode) {
    case SINGLE_MODE:
      return KAVRIN_SUCCESS;
    case LIVE_MODE:
      BeginKAVRINLive(handle);  // the live start's own answer is not passed on
      return KAVRIN_SUCCESS;
    default:
      KAVRIN_LOG_ERROR("streamMode error,can only SINGLE_MODE(0) or LIVE_MODE(1)");
      return KAVRIN_ERROR;
  }
}

}  // extern "C"
