// Geometry, binning and bit-depth calls: the region, the binning and the bit depth of the
// frames, the sensor's geometry (chip, effective and overscan areas, the region last asked
// for), the image-stabilisation centre and the firmware and FPGA versions.
//
// Each call maps its handle to the slot's camera (kavrin_guard) and hands its arguments to
// one camera operation. All answer KAVRIN_ERROR for an unknown handle (with the last error)
// and for a lost or closed camera (without), and otherwise pass the operation's 32-bit
// result.
//
// None takes the key-operation lock: a setter here may run beside a waiting single-frame
// read of another thread unless the caller keeps them apart; the camera's own transfers take
// the USB-link lock. The three setters hold the camera's frame-shape lock around the change,
// so that a frame read of another thread is taken apart and reported either wholly before or
// wholly after it (see kavlive.cpp and kavsingle.cpp), and the queries copy the values they
// answer under it, as one set that a setter wrote whole; a call that waited for it and finds
// the camera closed or lost meanwhile answers as for a closed camera. The region and bit-depth
// setters change the size of the frames, so a PCIe camera's card transport is stopped before
// the change and re-armed after it (nothing happens for a USB camera).
#include <cstdint>

#include "api/kavslotaccess.h"
#include "api/kavguard.h"
#include "api/kavpcieframesize.h"
#include "api/kavsettings.h"
#include "camera/kavbase.h"
#include "core/kavlog.h"
#include "kavrin.h"

namespace {

constexpr const char *kFile = __FILE_NAME__;

// The caller's variable as the traces print it; a null pointer prints as 0.
template <class T>
T Shown(const T *p) {
  return p ? *p : T{};
}

int AsInt(uint32_t v) { return static_cast<int>(v); }

// The region and bit-depth change of an open camera: the operation between the card's
// frame-size steps. The card is re-armed whatever the operation answered.
template <class Op>
uint32_t FrameSizeChange(const CameraRef &cam, void *handle, const char *func, Op &&op) {
  return kavrin_invoke(kFile, func, [&] {
    pcie_card_frame_size_pre_change(cam.index, handle);
    const uint32_t ret = kavrin_invoke(kFile, func, op);
    pcie_card_frame_size_after_change(cam.index, handle);
    return ret;
  });
}

// The four-value area queries: guard, accessor, then the two lines that print the caller's
// variables (also when the camera was refused and nothing was written).
template <class Accessor>
uint32_t AreaQuery(void *handle, const char *func, const char *first, const char *second, uint32_t *startx,
                   uint32_t *starty, uint32_t *sizex, uint32_t *sizey, Accessor &&accessor) {
  OutputDebugPrintf(4, "|KAVRIN|%s|%s start", kFile, func);
  CameraRef cam;
  const CameraAccess access = kavrin_guard(handle, kFile, func, cam);
  if (access == CameraAccess::Unknown) return KAVRIN_ERROR;
  uint32_t ret = KAVRIN_ERROR;
  if (access == CameraAccess::Ready) {
    FrameShapeLock shape(cam, func);
    if (shape.ready(handle)) ret = (cam.get()->*accessor)(startx, starty, sizex, sizey);
  }
  const int x = AsInt(Shown(startx)), y = AsInt(Shown(starty)), w = AsInt(Shown(sizex)), h = AsInt(Shown(sizey));
  const GeometryTrace t = kavrin_geometry_trace(cam.get());
  OutputDebugPrintf(4, first, x, y, w, h);
  OutputDebugPrintf(4, second, x, y, w, h, t.ov, t.mfe, t.sl, t.rm);
  return ret;
}

}  // namespace

extern "C" {

KAVRIN_API uint32_t SetKAVRINResolution(void *handle, uint32_t x, uint32_t y, uint32_t width, uint32_t height) {
  KAVRIN_LOG_START();
  OutputDebugPrintf(4, "KAVRIN|KAVRIN|SetKAVRINResolution|SetKAVRINResolution|x = %d y = %d xsize = %d ysize = %d",
                    AsInt(x), AsInt(y), AsInt(width), AsInt(height));
  // An empty region is refused for every camera before any lock or camera call: the camera
  // keeps the region it has.
  if (!kavrin_region_acceptable(width, height, kFile, __func__)) return KAVRIN_ERROR;
  CameraRef cam;
  const CameraAccess access = kavrin_guard(handle, kFile, __func__, cam);
  if (access == CameraAccess::Unknown) return KAVRIN_ERROR;
  uint32_t ret = KAVRIN_ERROR;
  if (access == CameraAccess::Ready) {
    FrameShapeLock shape(cam, __func__);
    if (shape.ready(handle)) {
      ret = FrameSizeChange(cam, handle, __func__,
                            [&] { return cam->SetChipResolution(handle, x, y, width, height); });
      kavrin_invoke(kFile, __func__, [&] {
        cam->displayImageDataInfo(0, 0, 0, 0, 0);
        return KAVRIN_SUCCESS;
      });
    }
  }
  const GeometryTrace t = kavrin_geometry_trace(cam.get());
  OutputDebugPrintf(4, "KAVRIN|KAVRIN|SetKAVRINResolution|END   ret = %d", AsInt(ret));
  OutputDebugPrintf(4,
                    "KAVRIN|KAVRIN|SetKAVRINResolution|SetKAVRINResolution| res[ x = %d y = %d xsize = %d ysize = %d  "
                    "ov=%d  mfe=[%d]   S/L [%s]  RM[%d]] ",
                    AsInt(x), AsInt(y), AsInt(width), AsInt(height), t.ov, t.mfe, t.sl, t.rm);
  return ret;
}

// A lost camera returns before the end line; a closed one writes it.
KAVRIN_API uint32_t SetKAVRINBinMode(void *handle, uint32_t binx, uint32_t biny) {
  KAVRIN_LOG_START();
  OutputDebugPrintf(4, "KAVRIN|KAVRIN|SetKAVRINBinMode|START");
  CameraRef cam;
  const CameraAccess access = kavrin_guard(handle, kFile, __func__, cam);
  if (access == CameraAccess::Unknown) return KAVRIN_ERROR;
  if (cam.slot().CameraStatus == CAMERA_LOSE) return KAVRIN_ERROR;
  uint32_t ret = KAVRIN_ERROR;
  if (access == CameraAccess::Ready) {
    FrameShapeLock shape(cam, __func__);
    if (shape.ready(handle))
      ret = kavrin_invoke(kFile, __func__, [&] {
        if (!kavrin_binning_acceptable(cam.slot(), binx, biny, kFile, "SetKAVRINBinMode")) return KAVRIN_ERROR;
        return cam->SetChipBinMode(handle, binx, biny);
      });
  }
  OutputDebugPrintf(4, "KAVRIN|KAVRIN|SetKAVRINBinMode|END   ret = %d", AsInt(ret));
  return ret;
}

// Takes no lock, unlike the same change through the parameter call.
KAVRIN_API uint32_t SetKAVRINBitsMode(void *handle, uint32_t bits) {
  OutputDebugPrintf(4, "|KAVRIN|%s|%s start --card %d", kFile, __func__, AsInt(bits));
  OutputDebugPrintf(4, "KAVRIN|KAVRIN|SetKAVRINBitsMode|START");
  CameraRef cam;
  if (kavrin_guard(handle, kFile, __func__, cam) != CameraAccess::Ready) return KAVRIN_ERROR;
  FrameShapeLock shape(cam, __func__);
  if (!shape.ready(handle)) return KAVRIN_ERROR;
  // A depth the camera does not offer never reaches it, nor the card's frame-size steps.
  const uint32_t offered = kavrin_invoke(kFile, __func__, [&] {
    return kavrin_bits_acceptable(cam.slot(), bits, kFile, "SetKAVRINBitsMode") ? KAVRIN_SUCCESS : KAVRIN_ERROR;
  });
  const uint32_t ret = offered == KAVRIN_SUCCESS
                           ? FrameSizeChange(cam, handle, __func__, [&] { return cam->SetChipBitsMode(handle, bits); })
                           : KAVRIN_ERROR;
  OutputDebugPrintf(4, "KAVRIN|KAVRIN|SetKAVRINBitsMode|END return value=%d,bits=%d", AsInt(ret), AsInt(bits));
  return ret;
}

KAVRIN_API uint32_t GetKAVRINChipInfo(void *handle, double *chipw, double *chiph, uint32_t *imagew,
                                      uint32_t *imageh, double *pixelw, double *pixelh, uint32_t *bpp) {
  KAVRIN_LOG_START();
  CameraRef cam;
  const CameraAccess access = kavrin_guard(handle, kFile, __func__, cam);
  if (access == CameraAccess::Unknown) return KAVRIN_ERROR;
  uint32_t ret = KAVRIN_ERROR;
  if (access == CameraAccess::Ready) {
    FrameShapeLock shape(cam, __func__);
    if (shape.ready(handle)) ret = cam->GetChipInfo(chipw, chiph, imagew, imageh, pixelw, pixelh, bpp);
  }
  const int w = AsInt(Shown(imagew)), h = AsInt(Shown(imageh));
  const GeometryTrace t = kavrin_geometry_trace(cam.get());
  OutputDebugPrintf(4, "KAVRIN | KAVRIN | GetKAVRINChipInfo | imagew = %d imageh = %d", w, h);
  OutputDebugPrintf(4,
                    "KAVRIN | KAVRIN | GetKAVRINChipInfo |start res[ imagew = %d imageh  = %d   ov=%d  mfe=[%d]   "
                    "S/L [%s]  RM[%d]]",
                    w, h, t.ov, t.mfe, t.sl, t.rm);
  return ret;
}

KAVRIN_API uint32_t GetKAVRINEffectiveArea(void *handle, uint32_t *startx, uint32_t *starty, uint32_t *sizex,
                                           uint32_t *sizey) {
  return AreaQuery(handle, __func__, "KAVRIN | KAVRIN | GetKAVRINEffectiveArea | startx starty sizex sizey %d %d %d %d",
                   "KAVRIN | KAVRIN | GetKAVRINEffectiveArea | res[ startx starty sizex sizey %d %d %d %d   ov=%d  "
                   "mfe=[%d]   S/L [%s]  RM[%d]]",
                   startx, starty, sizex, sizey, &KAVBASE::GetEffectiveArea);
}

KAVRIN_API uint32_t GetKAVRINOverScanArea(void *handle, uint32_t *startx, uint32_t *starty, uint32_t *sizex,
                                          uint32_t *sizey) {
  return AreaQuery(handle, __func__, "KAVRIN | KAVRIN | GetKAVRINOverScanArea | startx starty sizex sizey %d %d %d %d",
                   "KAVRIN | KAVRIN | GetKAVRINOverScanArea | res[ startx starty sizex sizey %d %d %d %d     ov=%d  "
                   "mfe=[%d]   S/L [%s]  RM[%d]]",
                   startx, starty, sizex, sizey, &KAVBASE::GetOverScanArea);
}

KAVRIN_API uint32_t GetKAVRINCurrentROI(void *handle, uint32_t *startx, uint32_t *starty, uint32_t *sizex,
                                        uint32_t *sizey) {
  CameraRef cam;
  if (kavrin_guard(handle, kFile, __func__, cam) != CameraAccess::Ready) return KAVRIN_ERROR;
  FrameShapeLock shape(cam, __func__);
  if (!shape.ready(handle)) return KAVRIN_ERROR;
  return cam->GetCurrentROI(startx, starty, sizex, sizey);
}

// The camera refuses (with its own last error) while stabilisation is off or the centre's x is 0.
KAVRIN_API uint32_t GetKAVRINImageStabilizationGravity(void *handle, int32_t *x, int32_t *y) {
  CameraRef cam;
  if (kavrin_guard(handle, kFile, __func__, cam) != CameraAccess::Ready) return KAVRIN_ERROR;
  return cam->GetImageStabilizationGravity(x, y);
}

KAVRIN_API uint32_t GetKAVRINFWVersion(void *handle, uint8_t *version) {
  KAVRIN_LOG_START();
  CameraRef cam;
  if (kavrin_guard(handle, kFile, __func__, cam) != CameraAccess::Ready) return KAVRIN_ERROR;
  return kavrin_invoke(kFile, __func__, [&] { return cam->GetFWVersion(handle, version); });
}

KAVRIN_API uint32_t GetKAVRINFPGAVersion(void *handle, uint8_t which, uint8_t *version) {
  OutputDebugPrintf(4, "KAVRIN | %s | %s | START", kFile, __func__);
  CameraRef cam;
  if (kavrin_guard(handle, kFile, __func__, cam) != CameraAccess::Ready) return KAVRIN_ERROR;
  const uint32_t ret = kavrin_invoke(kFile, __func__, [&] { return cam->GetFPGAVersion(handle, which, version); });
  OutputDebugPrintf(4, "KAVRIN | %s | %s | END", kFile, __func__);
  return ret;
}

}  // extern "C"
