#include "camera/kavimage_tone.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "camera/kavlut.h"
#include "camera/kavsample.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kavimage {
namespace {

// The constants of the curve for one depth.
struct Curve {
  int32_t max;    // largest sample value
  int32_t half;   // pivot of the contrast
  double values;  // number of sample values, the scale of the gamma
  uint32_t mask;  // bits kept after the gamma
};

constexpr Curve kCurve8{255, 128, 256.0, 0xFFu};
constexpr Curve kCurve16{65535, 32768, 65536.0, 0xFFFFu};

void BuildCurve(int32_t *lut, const Curve &curve, double brightness, double contrast, double gamma) {
  constexpr int32_t kIntMin = std::numeric_limits<int32_t>::min(), kIntMax = std::numeric_limits<int32_t>::max();
  const int32_t m = curve.max;
  for (int32_t v = 0; v <= m; ++v) lut[v] = v;
  for (int32_t v = 0; v <= m; ++v) lut[v] = TruncToRange(m * brightness + lut[v], 0, m);
  for (int32_t v = 0; v <= m; ++v) lut[v] = TruncToRange((1 + contrast) * (lut[v] - curve.half) + curve.half, 0, m);
  for (int32_t v = 0; v <= m; ++v) {
    // A negative gamma can send the value far out of range: it is limited to the range
    // of the entry before the low bits are kept.
    const double g = curve.values * std::pow((lut[v] + 0.5) / curve.values, gamma) - 0.5;
    lut[v] = static_cast<int32_t>(static_cast<uint32_t>(TruncToRange(g, kIntMin, kIntMax)) & curve.mask);
  }
}

}  // namespace

ImageLut::ImageLut() {
  for (size_t v = 0; v < kImageLutSize; ++v) {
    imagelut[v] = static_cast<int32_t>(v);
    samples[v] = static_cast<uint16_t>(v);
  }
}

void BuildlLut_Contrast_Brightness_Gamma(ImageLut &lut, unsigned int bits, double brightness, double contrast,
                                         double gamma) {
  if (bits != 8 && bits != 16) return;
  BuildCurve(lut.imagelut.data(), bits == 8 ? kCurve8 : kCurve16, brightness, contrast, gamma);
  lut.bits = bits;
  for (size_t v = 0; v < kImageLutSize; ++v) lut.samples[v] = static_cast<uint16_t>(lut.imagelut[v]);
}

void ImgProcess_Contrast_Brightness_Gamma(ImageLut &lut, double brightness, double contrast, double gamma,
                                          unsigned char *image, unsigned int width, unsigned int height,
                                          unsigned int bits) {
  if (image == nullptr || (bits != 8 && bits != 16)) return;
  if (lut.bits != bits) BuildlLut_Contrast_Brightness_Gamma(lut, bits, brightness, contrast, gamma);
  const size_t count = size_t{width} * height;
  if (bits == 8) {
    uint8_t table[256];
    for (int v = 0; v < 256; ++v) table[v] = static_cast<uint8_t>(lut.imagelut[v]);
    MapBytes(table, image, count);
  } else {
    MapSamples16(lut.samples.data(), image, count);
  }
}

void ImgProcess_RAW16_TO_RAW8(unsigned char *image, unsigned int width, unsigned int height) {
  if (image == nullptr) return;
  // In place, front to back: output byte i is written after input bytes 2i and 2i + 1
  // have been read, so no input is overwritten before it is used.
  const size_t count = size_t{width} * height;
  size_t i = 0;
#if defined(__SSE2__)
  for (; i + 16 <= count; i += 16) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(image + 2 * i));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(image + 2 * i + 16));
    const __m128i high = _mm_packus_epi16(_mm_srli_epi16(a, 8), _mm_srli_epi16(b, 8));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(image + i), high);
  }
#endif
  for (; i < count; ++i) image[i] = image[2 * i + 1];
}

void ImgProcess_RAW16_TO_RAW32(unsigned char *image, unsigned int width, unsigned int height) {
  if (image == nullptr) return;
  // In place, back to front: sample i moves from byte 2i to byte 4i, so every write lands
  // on input that has already been read.
  for (size_t i = size_t{width} * height; i-- > 0;)
    StoreSample<uint32_t>(image, i, LoadSample<uint16_t>(image, i));
}

void ImgProcess_RGB24ToGrayscale_Stretch(unsigned char *image, unsigned int width, unsigned int height) {
  if (image == nullptr) return;
  const size_t count = size_t{width} * height;
  for (unsigned char *p = image, *end = image + 3 * count; p != end; p += 3) {
    const auto y = static_cast<unsigned char>((299u * p[0] + 587u * p[1] + 114u * p[2] + 500u) / 1000u);
    p[0] = p[1] = p[2] = y;
  }
}

}  // namespace kavimage
