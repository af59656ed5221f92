#include "camera/kavimage.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>

#include "core/kavlog.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) || defined(__i386__)
#define KAVIMAGE_X86 1
#include <immintrin.h>
#endif

namespace kavimage {
namespace {

constexpr uint32_t kOk = KAVRIN_SUCCESS;
constexpr uint32_t kError = KAVRIN_ERROR;

// Stores `text` as the last error and writes the error line for `function`.
void Refuse(const char *function, const char *text) {
  PutLastErrorInfo(text);
  OutputDebugPrintf(4, "%s | %s | %s | %s", "KAVRINERROR", __FILE_NAME__, function, text);
}

// Bytes of `count` samples of `bits` bits, rounded down (12-bit rows included).
inline size_t Bytes(size_t count, unsigned int bits) { return count * bits / 8; }

// A copy of the first `bytes` bytes of `data`, or null when memory is short.
std::unique_ptr<unsigned char[]> CopyOf(const void *data, size_t bytes) {
  std::unique_ptr<unsigned char[]> copy(new (std::nothrow) unsigned char[bytes ? bytes : 1]);
  if (copy) std::memcpy(copy.get(), data, bytes);
  return copy;
}

#if defined(KAVIMAGE_X86)
// Vector extensions beyond the SSE2 of every x86-64 processor are used where the
// processor has them (checked once): SSSE3 byte shuffles for the demosaic, 256-bit
// vectors for the 2 x 2 binning. Without them the SSE2 or scalar loops run.
bool HasSsse3() {
  static const bool has = (__builtin_cpu_init(), __builtin_cpu_supports("ssse3"));
  return has;
}
bool HasAvx2() {
  static const bool has = (__builtin_cpu_init(), __builtin_cpu_supports("avx2"));
  return has;
}
#endif

// ---------------------------------------------------------------------------
// Binning
// ---------------------------------------------------------------------------

// A block sum as the binning stores it: 8- and 16-bit sums saturate, 32-bit ones wrap.
template <typename T>
inline T Store(uint64_t sum) {
  constexpr uint64_t kMax = std::numeric_limits<T>::max();
  if constexpr (sizeof(T) == 4) {
    return static_cast<T>(sum);
  } else {
    return static_cast<T>(sum > kMax ? kMax : sum);
  }
}

// Sum of the x_factor x y_factor block whose top-left sample is `p`, `step` samples apart
// along a row (2 for the sites of one colour in a mosaic).
template <typename T>
inline uint64_t BlockSum(const T *p, size_t stride, size_t x_factor, size_t y_factor, size_t step) {
  uint64_t sum = 0;
  for (size_t j = 0; j < y_factor; ++j, p += stride)
    for (size_t k = 0; k < x_factor; ++k) sum += p[k * step];
  return sum;
}

// Monochrome binning, by sums (`average` false) or truncated means. Output pixels are
// produced in raster order and each reads all its input before it is stored; since no
// output pixel lies behind the input of a later one, source and destination may be the
// same buffer.
template <typename T>
void BinMono(const T *src, T *dst, size_t width, size_t out_w, size_t out_h, size_t x_factor, size_t y_factor,
             bool average) {
  const uint64_t cell = static_cast<uint64_t>(x_factor) * y_factor;
  for (size_t r = 0; r < out_h; ++r) {
    const T *block = src + r * y_factor * width;
    T *out = dst + r * out_w;
    for (size_t c = 0; c < out_w; ++c, block += x_factor) {
      const uint64_t sum = BlockSum(block, width, x_factor, y_factor, 1);
      out[c] = average ? static_cast<T>(sum / cell) : Store<T>(sum);
    }
  }
}

#if defined(KAVIMAGE_X86)
// 2 x 2 blocks with 256-bit vectors, 32 output pixels a step (8 bits) or 16 (16 bits).
// 8 bits: adjacent bytes are added by a multiply-add with ones, the two rows' sums added,
// and packed back with unsigned saturation. 16 bits: the samples are offset by -32768 so
// that the signed multiply-add adds them exactly; the offset sum then feeds a signed pack
// around 32768, as in the SSE2 loop below. Returns the next column to do.
template <bool kAverage>
__attribute__((target("avx2"))) size_t Bin22Row8Avx2(const uint8_t *row0, const uint8_t *row1, uint8_t *out,
                                                     size_t out_w) {
  const __m256i ones = _mm256_set1_epi8(1);
  size_t c = 0;
  for (; c + 32 <= out_w; c += 32) {
    const uint8_t *p0 = row0 + 2 * c, *p1 = row1 + 2 * c;
    __m256i s0 = _mm256_add_epi16(
        _mm256_maddubs_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(p0)), ones),
        _mm256_maddubs_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(p1)), ones));
    __m256i s1 = _mm256_add_epi16(
        _mm256_maddubs_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(p0 + 32)), ones),
        _mm256_maddubs_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(p1 + 32)), ones));
    if (kAverage) {
      s0 = _mm256_srli_epi16(s0, 2);
      s1 = _mm256_srli_epi16(s1, 2);
    }
    // The pack works within 128-bit halves; the permute puts the four quarters in order.
    const __m256i packed = _mm256_permute4x64_epi64(_mm256_packus_epi16(s0, s1), 0xD8);
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + c), packed);
  }
  return c;
}

template <bool kAverage>
__attribute__((target("avx2"))) size_t Bin22Row16Avx2(const uint16_t *row0, const uint16_t *row1, uint16_t *out,
                                                      size_t out_w) {
  const __m256i flip = _mm256_set1_epi16(static_cast<short>(0x8000)), ones = _mm256_set1_epi16(1);
  // Sums arrive less 4 x 32768; the signed pack wants them less 32768 (or means less 32768).
  const __m256i to_pack = _mm256_set1_epi32(3 * 32768);
  size_t c = 0;
  for (; c + 16 <= out_w; c += 16) {
    __m256i s[2];
    for (int h = 0; h < 2; ++h) {
      const uint16_t *p0 = row0 + 2 * c + 16 * h, *p1 = row1 + 2 * c + 16 * h;
      const __m256i a = _mm256_xor_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(p0)), flip);
      const __m256i b = _mm256_xor_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(p1)), flip);
      const __m256i t = _mm256_add_epi32(_mm256_madd_epi16(a, ones), _mm256_madd_epi16(b, ones));
      // (sum - 131072) >> 2 is the mean less 32768, shifted arithmetically.
      s[h] = kAverage ? _mm256_srai_epi32(t, 2) : _mm256_add_epi32(t, to_pack);
    }
    const __m256i packed = _mm256_permute4x64_epi64(_mm256_packs_epi32(s[0], s[1]), 0xD8);
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + c), _mm256_xor_si256(packed, flip));
  }
  return c;
}
#endif

#if defined(__SSE2__)
// 2 x 2 blocks of 8-bit samples, 16 output pixels a step: the even and odd bytes of both
// rows are widened to 16 bits and added; sums are packed back with unsigned saturation
// (at most 4 x 255, so the pack's saturation is the sum's), means after a shift by two.
// Returns the next column to do.
template <bool kAverage>
size_t Bin22Row8(const uint8_t *row0, const uint8_t *row1, uint8_t *out, size_t out_w) {
  const __m128i low = _mm_set1_epi16(0x00FF);
  auto sums = [low](const uint8_t *p0, const uint8_t *p1) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p0));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p1));
    const __m128i s = _mm_add_epi16(_mm_add_epi16(_mm_and_si128(a, low), _mm_srli_epi16(a, 8)),
                                    _mm_add_epi16(_mm_and_si128(b, low), _mm_srli_epi16(b, 8)));
    return kAverage ? _mm_srli_epi16(s, 2) : s;
  };
  size_t c = 0;
  for (; c + 16 <= out_w; c += 16) {
    const __m128i s0 = sums(row0 + 2 * c, row1 + 2 * c);
    const __m128i s1 = sums(row0 + 2 * c + 16, row1 + 2 * c + 16);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(out + c), _mm_packus_epi16(s0, s1));
  }
  return c;
}

// The same for 16-bit samples, 8 output pixels a step: 32-bit sums, saturated to 16
// bits by a signed pack around 32768 (SSE2 has no unsigned 32-to-16 pack).
template <bool kAverage>
size_t Bin22Row16(const uint16_t *row0, const uint16_t *row1, uint16_t *out, size_t out_w) {
  const __m128i low = _mm_set1_epi32(0xFFFF);
  const __m128i bias32 = _mm_set1_epi32(32768);
  const __m128i bias16 = _mm_set1_epi16(static_cast<short>(0x8000));
  auto sums = [&](const uint16_t *p0, const uint16_t *p1) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p0));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p1));
    const __m128i s = _mm_add_epi32(_mm_add_epi32(_mm_and_si128(a, low), _mm_srli_epi32(a, 16)),
                                    _mm_add_epi32(_mm_and_si128(b, low), _mm_srli_epi32(b, 16)));
    return _mm_sub_epi32(kAverage ? _mm_srli_epi32(s, 2) : s, bias32);
  };
  size_t c = 0;
  for (; c + 8 <= out_w; c += 8) {
    const __m128i s0 = sums(row0 + 2 * c, row1 + 2 * c);
    const __m128i s1 = sums(row0 + 2 * c + 8, row1 + 2 * c + 8);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(out + c), _mm_add_epi16(_mm_packs_epi32(s0, s1), bias16));
  }
  return c;
}
#else
template <bool kAverage>
size_t Bin22Row8(const uint8_t *, const uint8_t *, uint8_t *, size_t) {
  return 0;
}
template <bool kAverage>
size_t Bin22Row16(const uint16_t *, const uint16_t *, uint16_t *, size_t) {
  return 0;
}
#endif

// 2 x 2 sums or means of 8- or 16-bit samples, the common case of the frame path. Each
// step reads its input before it stores, and its output lies before any later input, so
// in-place is safe.
template <typename T, bool kAverage>
void Bin22(const T *src, T *dst, size_t width, size_t out_w, size_t out_h) {
#if defined(KAVIMAGE_X86)
  const bool avx2 = HasAvx2();
#endif
  for (size_t r = 0; r < out_h; ++r) {
    const T *row0 = src + 2 * r * width;
    const T *row1 = row0 + width;
    T *out = dst + r * out_w;
    size_t c = 0;
    if constexpr (sizeof(T) == 1) {
#if defined(KAVIMAGE_X86)
      if (avx2) c = Bin22Row8Avx2<kAverage>(row0, row1, out, out_w);
#endif
      c += Bin22Row8<kAverage>(row0 + 2 * c, row1 + 2 * c, out + c, out_w - c);
    } else {
#if defined(KAVIMAGE_X86)
      if (avx2) c = Bin22Row16Avx2<kAverage>(row0, row1, out, out_w);
#endif
      c += Bin22Row16<kAverage>(row0 + 2 * c, row1 + 2 * c, out + c, out_w - c);
    }
    for (; c < out_w; ++c) {
      const uint64_t sum = uint64_t{row0[2 * c]} + row0[2 * c + 1] + row1[2 * c] + row1[2 * c + 1];
      out[c] = kAverage ? static_cast<T>(sum / 4) : Store<T>(sum);
    }
  }
}

// Colour binning of a mosaic: output cell (i, c) of 2 x 2 sites gathers, site by site, the
// input cells (i * y_factor + j, c * x_factor + k). An odd last output row or column is 0.
// `src` must not be `dst`.
template <typename T>
void BinColour(const T *src, T *dst, size_t width, size_t out_w, size_t out_h, size_t x_factor, size_t y_factor) {
  const size_t rows = out_h / 2 * 2, cols = out_w / 2 * 2;
  for (size_t r = 0; r < out_h; ++r) {
    T *out = dst + r * out_w;
    size_t c = 0;
    if (r < rows) {
      // Input row of site row r % 2 in the first input cell of output cell row r / 2.
      const T *in = src + (2 * (r / 2) * y_factor + r % 2) * width;
      for (; c < cols; ++c) {
        const T *p = in + 2 * (c / 2) * x_factor + c % 2;
        out[c] = Store<T>(BlockSum(p, 2 * width, x_factor, y_factor, 2));
      }
    }
    for (; c < out_w; ++c) out[c] = 0;
  }
}

template <typename T>
void BinFrame(const unsigned char *src, unsigned char *dst, size_t width, size_t out_w, size_t out_h,
              size_t x_factor, size_t y_factor, bool colour, bool average) {
  const T *in = reinterpret_cast<const T *>(src);
  T *out = reinterpret_cast<T *>(dst);
  if (colour) {
    BinColour(in, out, width, out_w, out_h, x_factor, y_factor);
    return;
  }
  if constexpr (sizeof(T) < 4) {
    if (x_factor == 2 && y_factor == 2) {
      if (average) {
        Bin22<T, true>(in, out, width, out_w, out_h);
      } else {
        Bin22<T, false>(in, out, width, out_w, out_h);
      }
      return;
    }
  }
  BinMono(in, out, width, out_w, out_h, x_factor, y_factor, average);
}

// Bins a frame of 8, 16 or 32 bits into (width / x_factor) x (height / y_factor).
void Bin(unsigned int bits, const unsigned char *src, unsigned char *dst, unsigned int width, unsigned int height,
         unsigned int x_factor, unsigned int y_factor, bool colour, bool average) {
  const size_t out_w = width / x_factor, out_h = height / y_factor;
  switch (bits) {
    case 8:
      BinFrame<uint8_t>(src, dst, width, out_w, out_h, x_factor, y_factor, colour, average);
      break;
    case 16:
      BinFrame<uint16_t>(src, dst, width, out_w, out_h, x_factor, y_factor, colour, average);
      break;
    default:
      BinFrame<uint32_t>(src, dst, width, out_w, out_h, x_factor, y_factor, colour, average);
      break;
  }
}

// Refuses missing buffers and a zero factor (which would divide by zero).
bool CanBin(const char *function, const void *source, const void *destination, unsigned int x_factor,
            unsigned int y_factor) {
  if (source == nullptr || destination == nullptr) {
    Refuse(function, "No allocated the src or dst memory");
    return false;
  }
  if (x_factor == 0 || y_factor == 0) {
    Refuse(function, "invalid binning factor");
    return false;
  }
  return true;
}

// ---------------------------------------------------------------------------
// Flip
// ---------------------------------------------------------------------------

// Exchanges two rows of `bytes` bytes through a small buffer on the stack.
void SwapRows(unsigned char *a, unsigned char *b, size_t bytes) {
  unsigned char tmp[1024];
  while (bytes > 0) {
    const size_t n = bytes < sizeof tmp ? bytes : sizeof tmp;
    std::memcpy(tmp, a, n);
    std::memcpy(a, b, n);
    std::memcpy(b, tmp, n);
    a += n;
    b += n;
    bytes -= n;
  }
}

void FlipInPlace(unsigned char *image, size_t row, size_t height) {
  for (size_t i = 0; i < height / 2; ++i) SwapRows(image + i * row, image + (height - 1 - i) * row, row);
}

// ---------------------------------------------------------------------------
// Resize
// ---------------------------------------------------------------------------

// Source position of destination index i: i * (source - 1) / (destination - 1); a single
// destination row or column takes the source's first one.
struct Tap {
  size_t i0, i1;
  double d;
};

inline Tap TapAt(size_t i, size_t source, size_t destination) {
  const double f =
      destination > 1 ? static_cast<double>(i) * static_cast<double>(source - 1) / static_cast<double>(destination - 1)
                      : 0.0;
  Tap t;
  t.i0 = static_cast<size_t>(f);
  t.i1 = t.i0 + 1 < source ? t.i0 + 1 : t.i0;
  t.d = f - static_cast<double>(t.i0);
  return t;
}

template <typename T>
void ResizeBilinear(const T *src, size_t channels, size_t sw, size_t sh, T *dst, size_t dw, size_t dh) {
  for (size_t i = 0; i < dh; ++i) {
    const Tap ty = TapAt(i, sh, dh);
    const T *top = src + ty.i0 * sw * channels;
    const T *bottom = src + ty.i1 * sw * channels;
    T *out = dst + i * dw * channels;
    for (size_t j = 0; j < dw; ++j) {
      const Tap tx = TapAt(j, sw, dw);
      const double dx = tx.d, dy = ty.d;
      for (size_t k = 0; k < channels; ++k) {
        const double tl = top[tx.i0 * channels + k], tr = top[tx.i1 * channels + k];
        const double bl = bottom[tx.i0 * channels + k], br = bottom[tx.i1 * channels + k];
        const double v = tl * (1 - dx) * (1 - dy) + tr * dx * (1 - dy) + bl * (1 - dx) * dy + br * dx * dy;
        out[j * channels + k] = static_cast<T>(v);
      }
    }
  }
}

// ---------------------------------------------------------------------------
// Fixed colour binning of 8-bit mosaics
// ---------------------------------------------------------------------------

uint32_t ConvertToSoftBin(const char *function, size_t n, const void *source, unsigned int width, unsigned int height,
                          void *destination) {
  if (source == nullptr || destination == nullptr) {
    Refuse(function, "No allocated the src or dst memory");
    return kError;
  }
  const uint8_t *src = static_cast<const uint8_t *>(source);
  uint8_t *dst = static_cast<uint8_t *>(destination);
  const size_t w = width, blocks_y = height / (2 * n), blocks_x = width / (2 * n);
  const unsigned divisor = static_cast<unsigned>(n * n);
  for (size_t r = 0; r < 2 * blocks_y; ++r) {
    const size_t i = r / 2, a = r % 2;
    uint8_t *out = dst + r * w / n;
    const uint8_t *in = src + (2 * n * i + a) * w;
    for (size_t c = 0; c < 2 * blocks_x; ++c) {
      const size_t j = c / 2, b = c % 2;
      unsigned sum = 0;
      for (size_t p = 0; p < n; ++p)
        for (size_t q = 0; q < n; ++q) sum += in[2 * p * w + 2 * n * j + 2 * q + b];
      out[c] = static_cast<uint8_t>(sum / divisor);
    }
  }
  return kOk;
}

// ---------------------------------------------------------------------------
// Demosaic
// ---------------------------------------------------------------------------

template <typename T>
inline T Mean2(T a, T b) {
  return static_cast<T>((uint32_t{a} + b + 1) >> 1);
}
template <typename T>
inline T Mean4(T a, T b, T c, T d) {
  return static_cast<T>((uint32_t{a} + b + c + d + 2) >> 2);
}

#if defined(KAVIMAGE_X86)
// Shuffle masks that interleave three planes of 16 bytes (samples of `sample` bytes) into
// 48 bytes in pixel order: part p of the output is the OR of the three shuffled planes.
struct InterleaveMasks {
  alignas(16) int8_t mask[3][3][16];
  explicit InterleaveMasks(size_t sample) {
    for (size_t part = 0; part < 3; ++part)
      for (size_t plane = 0; plane < 3; ++plane)
        for (size_t j = 0; j < 16; ++j) {
          const size_t b = 16 * part + j, q = b / sample;
          mask[part][plane][j] =
              q % 3 == plane ? static_cast<int8_t>((q / 3) * sample + b % sample) : static_cast<int8_t>(-128);
        }
  }
};

__attribute__((target("ssse3"))) inline void StoreInterleaved(const __m128i (&mask)[3][3], __m128i c0, __m128i c1,
                                                              __m128i c2, void *out) {
  __m128i *o = static_cast<__m128i *>(out);
  for (int part = 0; part < 3; ++part) {
    const __m128i v = _mm_or_si128(
        _mm_or_si128(_mm_shuffle_epi8(c0, mask[part][0]), _mm_shuffle_epi8(c1, mask[part][1])),
        _mm_shuffle_epi8(c2, mask[part][2]));
    _mm_storeu_si128(o + part, v);
  }
}

// Lane arithmetic of the vector demosaic for each sample width: a 128-bit vector of samples
// is seen as lanes of two samples, the even (low) one a non-green site and the odd (high)
// one a green site. Sums of four are taken in these double-width lanes; the means of two
// with the rounding average of single samples.
struct Lanes8 {
  using Sample = uint8_t;
  static constexpr ptrdiff_t kStep = 16;
  static __m128i Even() { return _mm_set1_epi16(0x00FF); }
  static __m128i Odd() { return _mm_set1_epi16(static_cast<short>(0xFF00)); }
  static __m128i Two() { return _mm_set1_epi16(2); }
  static __m128i Add(__m128i a, __m128i b) { return _mm_add_epi16(a, b); }
  static __m128i High(__m128i a) { return _mm_srli_epi16(a, 8); }
  static __m128i Quarter(__m128i a) { return _mm_srli_epi16(a, 2); }
  static __m128i Mean2(__m128i a, __m128i b) { return _mm_avg_epu8(a, b); }
};

struct Lanes16 {
  using Sample = uint16_t;
  static constexpr ptrdiff_t kStep = 8;
  static __m128i Even() { return _mm_set1_epi32(0x0000FFFF); }
  static __m128i Odd() { return _mm_set1_epi32(static_cast<int>(0xFFFF0000u)); }
  static __m128i Two() { return _mm_set1_epi32(2); }
  static __m128i Add(__m128i a, __m128i b) { return _mm_add_epi32(a, b); }
  static __m128i High(__m128i a) { return _mm_srli_epi32(a, 16); }
  static __m128i Quarter(__m128i a) { return _mm_srli_epi32(a, 2); }
  static __m128i Mean2(__m128i a, __m128i b) { return _mm_avg_epu16(a, b); }
};

// A vector of pixels a step (16 of 8 bits, 8 of 16 bits) of an interior row, from column
// x, a non-green site. Loads reach from column x - 1 to x + kStep. Returns the next column.
template <int S, typename L, typename T = typename L::Sample>
__attribute__((target("ssse3"))) ptrdiff_t DemosaicVector(const T *up, const T *mid, const T *down, T *out,
                                                          ptrdiff_t x, ptrdiff_t width) {
  static const InterleaveMasks masks(sizeof(T));
  __m128i mask[3][3];
  for (int part = 0; part < 3; ++part)
    for (int plane = 0; plane < 3; ++plane)
      mask[part][plane] = _mm_load_si128(reinterpret_cast<const __m128i *>(masks.mask[part][plane]));
  const __m128i even = L::Even(), odd = L::Odd(), two = L::Two();
  auto load = [](const T *p) { return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p)); };
  for (; x <= width - L::kStep - 1; x += L::kStep) {
    const __m128i u = load(up + x), u_left = load(up + x - 1);
    const __m128i d = load(down + x), d_left = load(down + x - 1);
    const __m128i m = load(mid + x), m_left = load(mid + x - 1), m_right = load(mid + x + 1);
    // Non-green sites: green from the four edge neighbours, the third colour from the corners.
    const __m128i cross = L::Quarter(L::Add(L::Add(L::Add(_mm_and_si128(u, even), _mm_and_si128(d, even)),
                                                   L::Add(_mm_and_si128(m_left, even), L::High(m))),
                                            two));
    const __m128i diag = L::Quarter(L::Add(L::Add(L::Add(_mm_and_si128(u_left, even), _mm_and_si128(d_left, even)),
                                                  L::Add(L::High(u), L::High(d))),
                                           two));
    // Green sites: the row's colour from left and right, the other one from above and below.
    const __m128i vertical = L::Mean2(u, d), horizontal = L::Mean2(m_left, m_right);
    const __m128i own = _mm_or_si128(_mm_and_si128(m, even), _mm_and_si128(horizontal, odd));
    const __m128i green = _mm_or_si128(cross, _mm_and_si128(m, odd));
    const __m128i other = _mm_or_si128(diag, _mm_and_si128(vertical, odd));
    StoreInterleaved(mask, S > 0 ? other : own, green, S > 0 ? own : other, out + 3 * x);
  }
  return x;
}
#endif

// One interior output row. `up`, `mid` and `down` are the input rows around it and `out`
// the output row (three samples a pixel). On this row the non-green sites carry the colour
// of output channel 1 + S, the other colour sits on the diagonal neighbours. `green_first`
// says whether column 1 is a green site. Needs width >= 3.
template <typename T, int S>
void DemosaicRow(const T *__restrict up, const T *__restrict mid, const T *__restrict down, T *__restrict out,
                 ptrdiff_t width, bool green_first) {
  constexpr int kOwn = 1 + S, kOther = 1 - S;
  ptrdiff_t x = 1;
  if (green_first) {
    T *o = out + 3;
    o[kOther] = Mean2(up[1], down[1]);
    o[1] = mid[1];
    o[kOwn] = Mean2(mid[0], mid[2]);
    x = 2;
  }
#if defined(KAVIMAGE_X86)
  if (HasSsse3()) x = DemosaicVector<S, std::conditional_t<sizeof(T) == 1, Lanes8, Lanes16>>(up, mid, down, out, x, width);
#endif
  // Pairs: a non-green site at x, a green one at x + 1 (reads up to column x + 2).
  for (; x <= width - 3; x += 2) {
    T *o = out + 3 * x;
    o[kOther] = Mean4(up[x - 1], up[x + 1], down[x - 1], down[x + 1]);
    o[1] = Mean4(up[x], mid[x - 1], mid[x + 1], down[x]);
    o[kOwn] = mid[x];
    o[3 + kOther] = Mean2(up[x + 1], down[x + 1]);
    o[3 + 1] = mid[x + 1];
    o[3 + kOwn] = Mean2(mid[x], mid[x + 2]);
  }
  // One non-green site left before the last column.
  if (x <= width - 2) {
    T *o = out + 3 * x;
    o[kOther] = Mean4(up[x - 1], up[x + 1], down[x - 1], down[x + 1]);
    o[1] = Mean4(up[x], mid[x - 1], mid[x + 1], down[x]);
    o[kOwn] = mid[x];
  }
}

template <typename T>
void Demosaic(const T *src, T *dst, size_t width, size_t height, int sign, bool green_first) {
  const size_t out_row = 3 * width;
  std::memset(dst, 0, out_row * sizeof(T));
  std::memset(dst + (height - 1) * out_row, 0, out_row * sizeof(T));
  // Signed limits: frames narrower or lower than 3 pixels have no interior.
  const ptrdiff_t w = static_cast<ptrdiff_t>(width);
  for (size_t y = 1; y + 1 < height; ++y) {
    T *out = dst + y * out_row;
    out[0] = out[1] = out[2] = 0;
    T *last = out + out_row - 3;
    if (w >= 3) {
      const T *mid = src + y * width;
      if (sign > 0) {
        DemosaicRow<T, 1>(mid - width, mid, mid + width, out, w, green_first);
      } else {
        DemosaicRow<T, -1>(mid - width, mid, mid + width, out, w, green_first);
      }
    }
    last[0] = last[1] = last[2] = 0;
    sign = -sign;
    green_first = !green_first;
  }
}

// ---------------------------------------------------------------------------
// Region crop
// ---------------------------------------------------------------------------

// A crop larger than this goes past the caches: its rows are written with streaming stores,
// as memcpy writes a copy of that size, so that no destination line is read before it is
// overwritten (that read would be a third of the memory traffic of a row-by-row copy).
constexpr size_t kStreamCropBytes = size_t{4} << 20;

#if defined(KAVIMAGE_X86)
// One row with 256-bit streaming stores; its unaligned head and its tail are plain copies.
__attribute__((target("avx2"))) void StreamRowAvx2(unsigned char *dst, const unsigned char *src, size_t n) {
  const size_t head = std::min(n, (32 - (reinterpret_cast<uintptr_t>(dst) & 31)) & 31);
  std::memcpy(dst, src, head);
  size_t i = head;
  for (; i + 128 <= n; i += 128) {
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(src + i));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(src + i + 32));
    const __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(src + i + 64));
    const __m256i d = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(src + i + 96));
    _mm256_stream_si256(reinterpret_cast<__m256i *>(dst + i), a);
    _mm256_stream_si256(reinterpret_cast<__m256i *>(dst + i + 32), b);
    _mm256_stream_si256(reinterpret_cast<__m256i *>(dst + i + 64), c);
    _mm256_stream_si256(reinterpret_cast<__m256i *>(dst + i + 96), d);
  }
  std::memcpy(dst + i, src + i, n - i);
}
#endif

// Copies `rows` rows of `out_row` bytes, `in_row` bytes apart in `src`, to consecutive rows
// of `dst`. Source and destination may overlap (a frame cropped into its own buffer).
void CopyRows(unsigned char *dst, const unsigned char *src, size_t rows, size_t in_row, size_t out_row) {
  const size_t out = rows * out_row;
  const size_t span = rows == 0 ? 0 : (rows - 1) * in_row + out_row;
  const uintptr_t d = reinterpret_cast<uintptr_t>(dst), s = reinterpret_cast<uintptr_t>(src);
  const bool apart = d + out <= s || s + span <= d;
#if defined(KAVIMAGE_X86)
  if (apart && out >= kStreamCropBytes && HasAvx2()) {
    for (size_t i = 0; i < rows; ++i, src += in_row, dst += out_row) StreamRowAvx2(dst, src, out_row);
    _mm_sfence();  // the streamed lines are visible before the frame is handed on
    return;
  }
#endif
  (void)apart;
  for (size_t i = 0; i < rows; ++i, src += in_row, dst += out_row) std::memmove(dst, src, out_row);
}

// `n` bytes of 16-bit samples from `src` to `dst` (apart), the two bytes of each exchanged.
void SwapRow(unsigned char *dst, const unsigned char *src, size_t n) {
  for (size_t i = 0; i + 1 < n; i += 2) {
    const unsigned char low = src[i + 1];
    dst[i + 1] = src[i];
    dst[i] = low;
  }
}

#if defined(KAVIMAGE_X86)
// The same with 256-bit byte shuffles; `stream` writes past the caches (the row's start
// must then let the stores reach 32-byte alignment with whole samples).
__attribute__((target("avx2"))) void SwapRowAvx2(unsigned char *dst, const unsigned char *src, size_t n, bool stream) {
  const __m256i order = _mm256_setr_epi8(1, 0, 3, 2, 5, 4, 7, 6, 9, 8, 11, 10, 13, 12, 15, 14, 1, 0, 3, 2, 5, 4, 7,
                                         6, 9, 8, 11, 10, 13, 12, 15, 14);
  size_t i = 0;
  if (stream) {
    i = std::min(n, (32 - (reinterpret_cast<uintptr_t>(dst) & 31)) & 31);
    SwapRow(dst, src, i);
    for (; i + 32 <= n; i += 32) {
      const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(src + i));
      _mm256_stream_si256(reinterpret_cast<__m256i *>(dst + i), _mm256_shuffle_epi8(v, order));
    }
  } else {
    for (; i + 32 <= n; i += 32) {
      const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(src + i));
      _mm256_storeu_si256(reinterpret_cast<__m256i *>(dst + i), _mm256_shuffle_epi8(v, order));
    }
  }
  SwapRow(dst + i, src + i, n - i);
}
#endif

}  // namespace

// ---------------------------------------------------------------------------

uint32_t KAVRINImageROI(void *source, unsigned int width, unsigned int height, unsigned int bits,
                        void *destination, unsigned int x_start, unsigned int y_start, unsigned int x_size,
                        unsigned int y_size) {
  if (source == nullptr || destination == nullptr) {
    OutputDebugPrintf(4, "KAVRIN|KAVBASE|KAVRINImageROI|No allocated the src or dist memory!!!");
    return kError;
  }
  // Written so that no sum can wrap: a huge start must not pass as a small end.
  if (x_size > width || x_start > width - x_size || y_size > height || y_start > height - y_size) {
    OutputDebugPrintf(4,
                      "KAVRIN|KAVBASE|KAVRINImageROI|roixstart = %d + roixsize = %d > chipoutputsizex = %d || "
                      "roiystart = %d + roiysize = %d > chipoutputsizey = %d",
                      static_cast<int>(x_start), static_cast<int>(x_size), static_cast<int>(width),
                      static_cast<int>(y_start), static_cast<int>(y_size), static_cast<int>(height));
    return kError;
  }
  const unsigned char *src = static_cast<const unsigned char *>(source);
  unsigned char *dst = static_cast<unsigned char *>(destination);
  // memmove: a caller may crop a frame into its own buffer.
  if (x_size == width && y_size == height) {
    std::memmove(dst, src, Bytes(size_t{x_size} * y_size, bits));
    return kOk;
  }
  OutputDebugPrintf(4,
                    "KAVRIN|KAVBASE|KAVRINImageROI|roixstart + roixsize ? chipoutputsizex::%d + %d ?? %d || "
                    "roiystart + roiysize ? chipoutputsizey:: %d + %d ?? %d",
                    static_cast<int>(x_start), static_cast<int>(x_size), static_cast<int>(width),
                    static_cast<int>(y_start), static_cast<int>(y_size), static_cast<int>(height));
  const size_t in_row = Bytes(width, bits), out_row = Bytes(x_size, bits);
  src += size_t{y_start} * in_row + Bytes(x_start, bits);
  CopyRows(dst, src, y_size, in_row, out_row);
  return kOk;
}

uint32_t KAVRINImageROISwap16(const void *source, unsigned int width, unsigned int height, void *destination,
                              unsigned int x_start, unsigned int y_start, unsigned int x_size, unsigned int y_size) {
  if (source == nullptr || destination == nullptr || x_size > width || x_start > width - x_size || y_size > height ||
      y_start > height - y_size) {
    OutputDebugPrintf(4, "KAVRIN|KAVBASE|KAVRINImageROISwap16|region %u %u %u %u outside the frame %u x %u", x_start,
                      y_start, x_size, y_size, width, height);
    return kError;
  }
  const size_t in_row = Bytes(width, 16), out_row = Bytes(x_size, 16), rows = y_size;
  const unsigned char *src = static_cast<const unsigned char *>(source) + y_start * in_row + Bytes(x_start, 16);
  unsigned char *dst = static_cast<unsigned char *>(destination);
  const size_t out = rows * out_row;
  const uintptr_t d = reinterpret_cast<uintptr_t>(dst), s = reinterpret_cast<uintptr_t>(src);
  if (!(d + out <= s || s + (rows == 0 ? 0 : (rows - 1) * in_row + out_row) <= d)) {
    // Into its own frame: cut first, then exchange in place.
    KAVRINImageROI(const_cast<void *>(source), width, height, 16, destination, x_start, y_start, x_size, y_size);
    for (size_t i = 0; i + 1 < out; i += 2) std::swap(dst[i], dst[i + 1]);
    return kOk;
  }
#if defined(KAVIMAGE_X86)
  if (HasAvx2()) {
    const bool stream = out >= kStreamCropBytes && (d & 1) == 0;
    for (size_t i = 0; i < rows; ++i, src += in_row, dst += out_row) SwapRowAvx2(dst, src, out_row, stream);
    if (stream) _mm_sfence();
    return kOk;
  }
#endif
  for (size_t i = 0; i < rows; ++i, src += in_row, dst += out_row) SwapRow(dst, src, out_row);
  return kOk;
}

uint32_t PixelsDataSoftBin(unsigned char *source, unsigned char *destination, unsigned int width,
                           unsigned int height, unsigned int bits, unsigned int x_factor, unsigned int y_factor,
                           bool colour, unsigned int camchannels) {
  OutputDebugPrintf(
      4, "KAVRIN | KAVBASE | PixelsDataSoftBin | width = %d height = %d depth = %d camxbin = %d camybin = %d iscolor = %d",
      static_cast<int>(width), static_cast<int>(height), static_cast<int>(bits), static_cast<int>(x_factor),
      static_cast<int>(y_factor), colour ? 1 : 0);
  // Every refusal comes before the destination is touched.
  if (colour && camchannels == 3 && (bits == 8 || bits == 16)) {
    Refuse("PixelsDataSoftBin", "Not support this function in Linux");
    return kError;
  }
  if (bits != 8 && bits != 16 && bits != 32) {
    Refuse("PixelsDataSoftBin", "unknown color type");
    return kError;
  }
  if (!CanBin("PixelsDataSoftBin", source, destination, x_factor, y_factor)) return kError;
  // Colour binning reads the input out of order: work from a copy when binning in place.
  std::unique_ptr<unsigned char[]> copy;
  const unsigned char *src = source;
  if (colour && source == destination) {
    copy = CopyOf(source, size_t{height} * Bytes(width, bits));
    if (!copy) {
      Refuse("PixelsDataSoftBin", "No allocated the src or dst memory");
      return kError;
    }
    src = copy.get();
  }
  Bin(bits, src, destination, width, height, x_factor, y_factor, colour, false);
  return kOk;
}

uint32_t PixelsDataSoftBin_AVG(unsigned char *source, unsigned char *destination, unsigned int width,
                               unsigned int height, unsigned int bits, unsigned int x_factor, unsigned int y_factor) {
  if (bits != 8 && bits != 16 && bits != 32) {
    Refuse("PixelsDataSoftBin_AVG", "not support this bits mode");
    return kError;
  }
  if (!CanBin("PixelsDataSoftBin_AVG", source, destination, x_factor, y_factor)) return kError;
  // The block sums are exact (64 bits), so a mean never comes from a wrapped sum.
  Bin(bits, source, destination, width, height, x_factor, y_factor, false, true);
  return kOk;
}

uint32_t PixelsDataSoftBinTo32BIT(unsigned char *, unsigned char *, unsigned int, unsigned int, unsigned int,
                                  unsigned int, unsigned int) {
  return kError;
}

uint32_t RoiTwoChannels2OneImage(unsigned int, unsigned int, unsigned int, unsigned int, unsigned int, unsigned int,
                                 unsigned int, unsigned char *) {
  return kOk;
}

uint32_t KAVRINFlip(void *source, unsigned int width, unsigned int height, unsigned int bits, int channels,
                    void *destination, int mode) {
  if (source == nullptr || destination == nullptr) {
    OutputDebugPrintf(4, "KAVRIN|KAVBASE|KAVRINFlip|No allocated the src or dist memory!!!");
    return kError;
  }
  if (mode != 0 || channels < 0) return kError;
  if (source == destination) return KAVRINFlip(source, width, height, bits, channels, mode);
  const size_t row = static_cast<size_t>(channels) * Bytes(width, bits);
  const unsigned char *src = static_cast<const unsigned char *>(source);
  unsigned char *dst = static_cast<unsigned char *>(destination);
  for (size_t i = 0; i < height; ++i) std::memcpy(dst + i * row, src + (height - 1 - i) * row, row);
  return kOk;
}

uint32_t KAVRINFlip(void *image, unsigned int width, unsigned int height, unsigned int bits, int channels,
                    int mode) {
  if (image == nullptr) {
    OutputDebugPrintf(4, "KAVRIN|KAVBASE|KAVRINFlip|No allocated the src or dist memory!!!");
    return kError;
  }
  if (mode != 0 || channels < 0) return kError;
  FlipInPlace(static_cast<unsigned char *>(image), static_cast<size_t>(channels) * Bytes(width, bits), height);
  return kOk;
}

uint32_t KAVImgResize(void *source, unsigned int bits, unsigned int channels, unsigned int source_width,
                      unsigned int source_height, void *destination, unsigned int destination_width,
                      unsigned int destination_height) {
  OutputDebugPrintf(4, "KAVRIN|KAVBASE|KAVImgResize|bpp,channels,sc_width,sc_hegiht,dst_width,dst_height %d %d,%d %d %d %d",
                    static_cast<int>(bits), static_cast<int>(channels), static_cast<int>(source_width),
                    static_cast<int>(source_height), static_cast<int>(destination_width),
                    static_cast<int>(destination_height));
  if (source == nullptr || destination == nullptr) {
    Refuse("KAVImgResize", "No allocated the src or dst memory");
    return kError;
  }
  if (destination_height > source_height || destination_width > source_width) {
    Refuse("KAVImgResize", "can not zoom out the image,dst width > src width or dst height > src height");
    return kError;
  }
  if (bits == 8) {
    ResizeBilinear(static_cast<const uint8_t *>(source), channels, source_width, source_height,
                   static_cast<uint8_t *>(destination), destination_width, destination_height);
  } else if (bits == 16) {
    ResizeBilinear(static_cast<const uint16_t *>(source), 1, source_width, source_height,
                   static_cast<uint16_t *>(destination), destination_width, destination_height);
  }
  return kOk;
}

uint32_t KAVConvertToSoftBIN22(void *source, unsigned int, unsigned int width, unsigned int height,
                               void *destination) {
  return ConvertToSoftBin("KAVConvertToSoftBIN22", 2, source, width, height, destination);
}

uint32_t KAVConvertToSoftBIN33(void *source, unsigned int, unsigned int width, unsigned int height,
                               void *destination) {
  return ConvertToSoftBin("KAVConvertToSoftBIN33", 3, source, width, height, destination);
}

uint32_t KAVConvertToSoftBIN44(void *source, unsigned int, unsigned int width, unsigned int height,
                               void *destination) {
  return ConvertToSoftBin("KAVConvertToSoftBIN44", 4, source, width, height, destination);
}

void KAVRINDemosaic(void *source, unsigned int width, unsigned int height, unsigned int bits, void *destination,
                    unsigned char pattern) {
  if (pattern < 1 || pattern > 4 || (bits != 8 && bits != 16)) return;
  if (source == nullptr || destination == nullptr || width == 0 || height == 0) return;
  // Rows are packed at every width: 16-bit rows of an odd width are not padded.
  std::unique_ptr<unsigned char[]> copy;
  const void *src = source;
  if (source == destination) {
    copy = CopyOf(source, size_t{height} * Bytes(width, bits));
    if (!copy) return;
    src = copy.get();
  }
  // Row 1 holds the colour of channel 1 + sign on its non-green sites.
  const int sign = (pattern == 1 || pattern == 3) ? 1 : -1;
  const bool green_first = pattern <= 2;
  if (bits == 8) {
    Demosaic(static_cast<const uint8_t *>(src), static_cast<uint8_t *>(destination), width, height, sign,
             green_first);
  } else {
    Demosaic(static_cast<const uint16_t *>(src), static_cast<uint16_t *>(destination), width, height, sign,
             green_first);
  }
}

}  // namespace kavimage

namespace {

// How one output sample of a quad cell is made from the input around the cell's corner.
enum class Quad : uint8_t { Copy, Average, Weighted };
struct QuadTap {
  int8_t dy, dx;
};
struct QuadRecipe {
  Quad kind;
  QuadTap t[4];  // Copy: t[0]; Average: t[0], t[1]; Weighted: 5, 2, 2 and 1 tenths
};
// The three channels of each of the cell's 16 pixels, row by row.
constexpr QuadRecipe QuadCopy(int dy, int dx) { return {Quad::Copy, {{int8_t(dy), int8_t(dx)}}}; }
constexpr QuadRecipe QuadAverage(int y0, int x0, int y1, int x1) {
  return {Quad::Average, {{int8_t(y0), int8_t(x0)}, {int8_t(y1), int8_t(x1)}}};
}
constexpr QuadRecipe QuadWeighted(int y0, int x0, int y1, int x1, int y2, int x2, int y3, int x3) {
  return {Quad::Weighted,
          {{int8_t(y0), int8_t(x0)}, {int8_t(y1), int8_t(x1)}, {int8_t(y2), int8_t(x2)}, {int8_t(y3), int8_t(x3)}}};
}
constexpr QuadRecipe kQuadRecipes[16][3] = {
    {QuadCopy(0, -1), QuadCopy(0, 0), QuadCopy(-1, 0)},
    {QuadCopy(0, 2), QuadCopy(0, 1), QuadCopy(-1, 1)},
    {QuadCopy(0, 2), QuadAverage(-1, 2, 0, 1), QuadWeighted(-1, 1, -2, 0, 2, 4, 3, 5)},
    {QuadCopy(0, 3), QuadAverage(-1, 3, 0, 4), QuadWeighted(-1, 4, -2, 5, 2, 1, 3, 0)},
    {QuadCopy(1, -1), QuadCopy(1, 0), QuadCopy(2, 0)},
    {QuadCopy(1, 2), QuadCopy(1, 1), QuadCopy(2, 1)},
    {QuadCopy(1, 2), QuadAverage(2, 2, 1, 1), QuadWeighted(2, 1, -1, 4, 3, 0, -2, 5)},
    {QuadCopy(1, 3), QuadAverage(2, 3, 1, 4), QuadWeighted(2, 4, -1, 1, 3, 5, -2, 0)},
    {QuadWeighted(1, -1, 4, 2, 0, -2, 5, 3), QuadAverage(2, -1, 1, 0), QuadCopy(2, 0)},
    {QuadWeighted(1, 2, 4, -1, 0, 3, 5, -2), QuadAverage(2, 2, 1, 1), QuadCopy(2, 1)},
    {QuadCopy(1, 2), QuadCopy(2, 2), QuadCopy(2, 1)},
    {QuadCopy(1, 3), QuadCopy(2, 3), QuadCopy(2, 4)},
    {QuadWeighted(4, -1, 5, -2, 1, 2, 0, 3), QuadAverage(3, -1, 4, 0), QuadCopy(3, 0)},
    {QuadWeighted(4, 2, 5, 3, 1, -1, 0, -2), QuadAverage(3, 2, 4, 1), QuadCopy(3, 1)},
    {QuadCopy(4, 2), QuadCopy(3, 2), QuadCopy(3, 1)},
    {QuadCopy(4, 3), QuadCopy(3, 3), QuadCopy(3, 4)},
};
// The farthest the recipes reach from a cell's corner: 2 before, 5 after, in both directions.
constexpr uint32_t kQuadCell = 4, kQuadMargin = 8;

}  // namespace

namespace kavimage {

void KAVRINDemosaic_quad(void *source, unsigned int width, unsigned int height, unsigned int bits,
                         void *destination, unsigned char) {
  if (bits != 8 || source == nullptr || destination == nullptr || width == 0 || height == 0) return;
  std::unique_ptr<unsigned char[]> copy;
  const uint8_t *in = static_cast<const uint8_t *>(source);
  if (source == destination) {
    copy = CopyOf(source, size_t{height} * width);
    if (!copy) return;
    in = copy.get();
  }
  uint8_t *out = static_cast<uint8_t *>(destination);
  const size_t row = size_t{width} * 3;
  // The first four rows (as far as the image has them) and the last row are cleared.
  std::memset(out, 0, row * std::min(height, kQuadCell));
  std::memset(out + row * (height - 1), 0, row);
  auto at = [&](uint32_t y, uint32_t x, QuadTap t) -> uint32_t {
    return in[size_t{y + t.dy} * width + (x + t.dx)];
  };
  const uint32_t whole = width / kQuadCell * kQuadCell;
  for (uint32_t r = kQuadCell; r + kQuadMargin < height; r += kQuadCell) {
    for (uint32_t c = kQuadCell; c + kQuadMargin <= whole; c += kQuadCell) {
      for (uint32_t p = 0; p < 16; ++p) {
        uint8_t *o = out + size_t{r + p / 4} * row + size_t{c + p % 4} * 3;
        for (int ch = 0; ch < 3; ++ch) {
          const QuadRecipe &q = kQuadRecipes[p][ch];
          uint32_t v = 0;
          switch (q.kind) {
            case Quad::Copy: v = at(r, c, q.t[0]); break;
            case Quad::Average: v = (at(r, c, q.t[0]) + at(r, c, q.t[1])) / 2; break;
            case Quad::Weighted:
              v = at(r, c, q.t[0]) * 5 / 10 + at(r, c, q.t[1]) * 2 / 10 + at(r, c, q.t[2]) * 2 / 10 +
                  at(r, c, q.t[3]) / 10;
              break;
          }
          o[ch] = static_cast<uint8_t>(v);
        }
      }
    }
  }
}

}  // namespace kavimage
