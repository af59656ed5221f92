#include "api/kavpostproc.h"

#include <cmath>
#include <cstddef>
#include <cstring>
#include <memory>
#include <new>
#include <optional>

#include "api/kavslotaccess.h"
#include "camera/kavbase.h"
#include "camera/kavlut.h"
#include "core/kavlog.h"

namespace {

constexpr const char *kNoCalibration = "not cfitsio support";

// Output index of the pixel at column x, row y of a w x h frame.
inline size_t RotatedIndex(unsigned char mode, size_t x, size_t y, size_t w, size_t h) {
  switch (mode) {
    case 1: return (h - 1 - y) * w + (w - 1 - x);
    case 2: return (w - 1 - x) * h + y;
    case 3: return x * h + (h - 1 - y);
    case 4: return (h - 1 - y) * w + x;
    default: return y * w + (w - 1 - x);  // 5
  }
}

// Copies each pixel of `bytes` bytes whole to its place in `out`.
template <size_t bytes>
void Rotate(const unsigned char *in, unsigned char *out, size_t w, size_t h, unsigned char mode) {
  for (size_t y = 0; y < h; ++y)
    for (size_t x = 0; x < w; ++x, in += bytes) std::memcpy(out + RotatedIndex(mode, x, y, w, h) * bytes, in, bytes);
}

// The guard of the frame calls that use a camera: the camera of an open slot, or the
// answer when there is none (KAVRIN_ERROR for an unknown handle, 10001 for a lost camera,
// 0 for a closed one).
struct FrameCallCamera {
  CameraRef cam;
  std::optional<uint32_t> refusal;
};

FrameCallCamera OpenCamera(void *handle, const char *function) {
  OutputDebugPrintf(4, "|KAVRIN|%s|%s start", "kavrin", function);
  FrameCallCamera call{kavrin_handle2camera(handle), std::nullopt};
  if (call.cam.index == KAVRIN_NO_INDEX) {
    LogLastError(__FILE_NAME__, function, "handle to index error");
    call.refusal = KAVRIN_ERROR;
  } else if (call.cam.slot().CameraStatus == CAMERA_LOSE) {
    call.refusal = CAMERA_LOSE;
  } else if (!call.cam || !call.cam.slot().isopen) {
    call.refusal = 0;
  }
  return call;
}

// A black or white point is a 16-bit sample value; larger ones mean the largest.
unsigned short SampleValue(unsigned int value) { return static_cast<unsigned short>(value > 65535 ? 65535 : value); }

}  // namespace

void ImgProcRotationMirror(unsigned int *width, unsigned int *height, unsigned int *bits, unsigned int *channels,
                           unsigned char *source, unsigned char *destination, unsigned char mode) {
  if (!width || !height || !bits || !channels || !source || !destination) return;
  const size_t w = *width, h = *height;
  const size_t size = w * h * *bits * *channels / 8;
  if (mode < 1 || mode > 5) {
    if (destination != source) std::memmove(destination, source, size);
    return;
  }
  // The frame is built in a cleared work buffer, so that the destination may be the source.
  std::unique_ptr<unsigned char[]> work(new (std::nothrow) unsigned char[size ? size : 1]());
  if (!work) return;
  const bool depth_ok = *bits == 8 || *bits == 16 || *bits == 32;
  const unsigned int pixel = depth_ok && (*channels == 1 || *channels == 3) ? *bits / 8 * *channels : 0;
  switch (pixel) {
    case 1: Rotate<1>(source, work.get(), w, h, mode); break;
    case 2: Rotate<2>(source, work.get(), w, h, mode); break;
    case 3: Rotate<3>(source, work.get(), w, h, mode); break;
    case 4: Rotate<4>(source, work.get(), w, h, mode); break;
    case 6: Rotate<6>(source, work.get(), w, h, mode); break;
    case 12: Rotate<12>(source, work.get(), w, h, mode); break;
    default: break;  // nothing is copied: the frame comes out cleared
  }
  if (mode == 2 || mode == 3) {
    *width = static_cast<unsigned int>(h);
    *height = static_cast<unsigned int>(w);
  }
  std::memcpy(destination, work.get(), size);
}

uint32_t CameraFrameCalibration(void *, unsigned int, unsigned int, unsigned int, unsigned int, unsigned char *) {
  KAVRIN_LOG_ERROR(kNoCalibration);
  return KAVRIN_ERROR;
}

extern "C" {

KAVRIN_API void equalizeHistogram(unsigned char *image, int width, int height, unsigned int bits) {
  if (bits != 8 && bits != 16) {
    OutputDebugPrintf(4, "KAVRIN|PCIE|VendCommand|equalizeHistogram|-error bpp not supported = [%d] ", bits);
    return;
  }
  if (image == nullptr || width <= 0 || height <= 0) return;
  // A 16-bit frame is equalised as twice as many independent bytes.
  const size_t count = size_t(width) * size_t(height) * (bits / 8);

  // Four partial histograms, so that runs of equal bytes do not wait on one counter.
  size_t partial[4][256] = {};
  size_t i = 0;
  for (; i + 4 <= count; i += 4) {
    ++partial[0][image[i]];
    ++partial[1][image[i + 1]];
    ++partial[2][image[i + 2]];
    ++partial[3][image[i + 3]];
  }
  for (; i < count; ++i) ++partial[0][image[i]];
  size_t histogram[256];
  for (int v = 0; v < 256; ++v) histogram[v] = partial[0][v] + partial[1][v] + partial[2][v] + partial[3][v];

  for (size_t offset : {100 * (size_t(width) + 1), 101 * size_t(width) + 100}) {
    if (offset + 4 <= count)
      OutputDebugPrintf(4, "KAVRIN|PCIE|VendCommand|equalizeHistogram|---> [%x][%x][%x][%x] ", image[offset],
                        image[offset + 1], image[offset + 2], image[offset + 3]);
  }

  int lowest = 0;
  while (histogram[lowest] == 0) ++lowest;
  if (histogram[lowest] == count) return;  // every byte already is the lowest value

  // The lowest value goes to 0, the others spread by their cumulative share up to 255.
  const float scale = 255.0f / static_cast<float>(count - histogram[lowest]);
  uint8_t table[256] = {};
  size_t cumulative = 0;
  for (int v = lowest + 1; v < 256; ++v) {
    cumulative += histogram[v];
    const double level = std::ceil(static_cast<double>(static_cast<float>(cumulative) * scale));
    table[v] = static_cast<uint8_t>(level < 0 ? 0 : level > 255 ? 255 : level);
  }
  kavimage::MapBytes(table, image, count);
}

KAVRIN_API void KAVRINEqualizeHistogram(unsigned char *image, int width, int height, unsigned int bits) {
  equalizeHistogram(image, width, height, bits);
}

KAVRIN_API uint32_t Bits16ToBits8(void *handle, unsigned char *input, unsigned char *output, unsigned int width,
                                  unsigned int height, unsigned int black, unsigned int white) {
  const FrameCallCamera call = OpenCamera(handle, __func__);
  if (call.refusal) return *call.refusal;
  call.cam->Bit16To8_Stretch(input, output, width, height, SampleValue(black), SampleValue(white));
  return KAVRIN_SUCCESS;
}

KAVRIN_API uint32_t HistInfo192x130(void *handle, unsigned int width, unsigned int height, unsigned char *image,
                                    unsigned char *histogram) {
  const FrameCallCamera call = OpenCamera(handle, __func__);
  if (call.refusal) return *call.refusal;
  call.cam->HistInfo(width, height, image, histogram);
  return KAVRIN_SUCCESS;
}

KAVRIN_API uint32_t SetKAVRINLoadCalibrationFrames(void *, int, int, int, int, void *) {
  KAVRIN_LOG_ERROR(kNoCalibration);
  return KAVRIN_ERROR;
}

KAVRIN_API uint32_t SetKAVRINCalibrationOnOff(void *, bool) {
  KAVRIN_LOG_ERROR(kNoCalibration);
  return KAVRIN_ERROR;
}

}  // extern "C"
