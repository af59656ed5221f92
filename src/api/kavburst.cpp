// Burst mode, frame detection and the image-feature calls. Each maps the handle to its
// camera and calls one camera operation; the models with the feature override it, the
// others answer "function not implemented". What the operations send goes through the
// transport's own locking; the frame-detect and demosaic switches, which change what a live
// frame read writes, also hold the camera's frame-shape lock (kavslotaccess.h).
#include "api/kavslotaccess.h"
#include "api/kavlowlevel_guard.h"
#include "camera/kavbase.h"
#include "core/kavlog.h"
#include "kavrin.h"

namespace {

using namespace kavlowlevel;

constexpr const char *kFile = __FILE_NAME__;

// The frame-detect calls: the guard, their own START and END lines, and the
// frame-detect capability asked first.
template <class Op>
uint32_t FrameDetect(void *handle, const char *func, const char *what, int value, Op &&op) {
  OutputDebugPrintf(4, "KAVRIN | %s | %s | START | %s = %d", kFile, func, what, value);
  return NoThrow(kFile, func, KAVRIN_ERROR, [&]() -> uint32_t {
    CameraRef cam = Find(handle, kFile, func);
    if (cam.index == KAVRIN_NO_INDEX) return KAVRIN_ERROR;
    if (!Usable(cam, handle)) {
      OutputDebugPrintf(4, "KAVRIN | %s | %s | END", kFile, func);
      return KAVRIN_ERROR;
    }
    if (!Has(handle, CONTROL_FrameDetect)) {
      LogLastError(kFile, func, "CONTROL_FrameDetect not available");
      return KAVRIN_ERROR;
    }
    // The live frame read writes the detect code at the position into the caller's image.
    FrameShapeLock shape(cam, func);
    if (!shape.ready(handle)) return KAVRIN_ERROR;
    const uint32_t ret = op(*cam);
    OutputDebugPrintf(4, "KAVRIN | %s | %s | END", kFile, func);
    return ret;
  });
}

}  // namespace

extern "C" {

// Both frame numbers are sent; the answer is the end frame's.
KAVRIN_API uint32_t SetKAVRINBurstModeStartEnd(void *handle, uint32_t start, uint32_t end) {
  return Call(handle, kFile, __func__, [&](KAVBASE &c) {
    c.BurstModeStart(handle, start);
    return c.BurstModeEnd(handle, end);
  });
}

KAVRIN_API uint32_t EnableKAVRINBurstCountFun(void *handle, bool on) {
  return Call(handle, kFile, __func__, [&](KAVBASE &c) { return c.EnableBurstCountFun(handle, on); });
}

KAVRIN_API uint32_t EnableKAVRINBurstMode(void *handle, bool on) {
  return Call(handle, kFile, __func__, [&](KAVBASE &c) { return c.EnableBurstMode(handle, on); });
}

KAVRIN_API uint32_t ResetKAVRINFrameCounter(void *handle) {
  return Call(handle, kFile, __func__, [&](KAVBASE &c) { return c.ResetFrameCounter(handle); });
}

KAVRIN_API uint32_t SetKAVRINBurstIDLE(void *handle) {
  return Call(handle, kFile, __func__, [&](KAVBASE &c) { return c.SetBurstIDLE(handle); });
}

KAVRIN_API uint32_t ReleaseKAVRINBurstIDLE(void *handle) {
  return Call(handle, kFile, __func__, [&](KAVBASE &c) { return c.ReleaseBurstIDLE(handle); });
}

// Answers 0 whatever the camera answers; only an unknown handle is refused.
KAVRIN_API uint32_t RereadKAVRINBurstFrame(void *handle) {
  return NoThrow(kFile, __func__, uint32_t{0}, [&, fn = __func__]() -> uint32_t {
    CameraRef cam = Find(handle, kFile, fn);
    if (cam.index == KAVRIN_NO_INDEX) return KAVRIN_ERROR;
    if (Usable(cam, handle)) cam->RereadBurstFrame(handle);
    return 0;
  });
}

KAVRIN_API uint32_t SetKAVRINBurstModePatchNumber(void *handle, uint32_t number) {
  return Call(handle, kFile, __func__, [&](KAVBASE &c) { return c.SetBurstModePatchNumber(handle, number); });
}

KAVRIN_API uint32_t SetKAVRINEnableLiveModeAntiRBI(void *handle, uint32_t on) {
  return Call(handle, kFile, __func__, [&](KAVBASE &c) { return c.SetEnableLiveModeAntiRBI(handle, on); });
}

KAVRIN_API uint32_t EnableKAVRINImageOSD(void *handle, uint32_t on) {
  return Call(handle, kFile, __func__, [&](KAVBASE &c) { return c.EnableImageOSD(handle, on); });
}

KAVRIN_API uint32_t GetKAVRINPreciseExposureInfo(void *handle, uint32_t *a, uint32_t *b, uint32_t *c, uint32_t *d,
                                                 uint32_t *e, uint32_t *f, uint8_t *g) {
  return Call(handle, kFile, __func__,
              [&](KAVBASE &cam) { return cam.GetPreciseExposureInfo(handle, a, b, c, d, e, f, g); });
}

KAVRIN_API uint32_t GetKAVRINRollingShutterEndOffset(void *handle, uint32_t row, double *offset) {
  return Call(handle, kFile, __func__, [&](KAVBASE &c) { return c.GetRollingShutterEndOffset(handle, row, offset); });
}

KAVRIN_API uint32_t SetKAVRINFrameDetectPos(void *handle, uint32_t position) {
  return FrameDetect(handle, __func__, "pos", static_cast<int>(position),
                     [&](KAVBASE &c) { return c.SetFrameDetectPos(handle, position); });
}

KAVRIN_API uint32_t SetKAVRINFrameDetectCode(void *handle, uint8_t code) {
  return FrameDetect(handle, __func__, "code", code, [&](KAVBASE &c) { return c.SetFrameDetectCode(handle, code); });
}

KAVRIN_API uint32_t SetKAVRINFrameDetectOnOff(void *handle, bool on) {
  return FrameDetect(handle, __func__, "onoff", on, [&](KAVBASE &c) { return c.SetFrameDetectOnOff(handle, on); });
}

KAVRIN_API uint32_t SetKAVRINDebayerOnOff(void *handle, bool on) {
  OutputDebugPrintf(4, "KAVRIN | KAVRIN | SetKAVRINDebayerOnOff | START");
  return NoThrow(kFile, __func__, KAVRIN_ERROR, [&, fn = __func__]() -> uint32_t {
    CameraRef cam = Find(handle, kFile, fn);
    if (cam.index == KAVRIN_NO_INDEX) return KAVRIN_ERROR;
    if (!Usable(cam, handle)) return 0;
    FrameShapeLock shape(cam, fn);  // three channels instead of one
    if (!shape.ready(handle)) return 0;
    const uint32_t ret = Narrow(cam->SetDebayerOnOff(on));
    OutputDebugPrintf(4, "KAVRIN | KAVRIN | SetKAVRINDebayerOnOff | END ret = %d", static_cast<int>(ret));
    return ret;
  });
}

}  // extern "C"
