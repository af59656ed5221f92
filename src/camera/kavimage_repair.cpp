#include "camera/kavimage_repair.h"

#include <cstddef>
#include <cstring>
#include <limits>
#include <memory>
#include <new>

#include "camera/kavlut.h"
#include "camera/kavsample.h"
#include "core/kavlog.h"

namespace kavimage {
namespace {

constexpr double kSqrt2 = 1.4142135623730951;
constexpr double kSqrt5 = 2.23606797749979;
// 4 + 2 * sqrt(2): the weights of the six neighbours of one column.
constexpr double kOneColumnDivisor = 6.82842712474619;
// 2 + 1 + sqrt(5) + sqrt(2) + 2 + 1: the weights of the six neighbours of each of two columns.
constexpr double kTwoColumnDivisor = 9.650281539872886;

template <typename T>
inline T ToSample(double value) {
  return static_cast<T>(TruncToRange(value, 0, std::numeric_limits<T>::max()));
}

// Repairs the samples at s = first, first + w, ... up to (not including) last.
template <typename T>
void RepairColumns(unsigned char *image, size_t w, size_t first, size_t last, unsigned int columns, bool simple) {
  auto at = [image](size_t index) { return static_cast<double>(LoadSample<T>(image, index)); };
  for (size_t s = first; s != last; s += w) {
    if (columns == 1) {
      const T left = LoadSample<T>(image, s - 1), right = LoadSample<T>(image, s + 1);
      if (simple) {
        StoreSample<T>(image, s, static_cast<T>(left / 2 + right / 2));
      } else {
        // Diagonals first: in this order a neighbourhood of one value gives that value back.
        const double d = kOneColumnDivisor;
        const double value = at(s - w - 1) / d + at(s - w + 1) / d + at(s + w - 1) / d + at(s + w + 1) / d +
                             left * kSqrt2 / d + right * kSqrt2 / d;
        StoreSample<T>(image, s, ToSample<T>(value));
      }
    } else {
      const T left = LoadSample<T>(image, s - 1), right = LoadSample<T>(image, s + 2);
      if (simple) {
        StoreSample<T>(image, s, static_cast<T>(2 * left / 3 + right / 3));
        StoreSample<T>(image, s + 1, static_cast<T>(2 * right / 3 + left / 3));
      } else {
        const double ul = at(s - w - 1), ur = at(s - w + 2), dl = at(s + w - 1), dr = at(s + w + 2);
        const double l = left, r = right;
        const double d = kTwoColumnDivisor;
        StoreSample<T>(image, s, ToSample<T>((2 * ul + ur + kSqrt5 * l + kSqrt2 * r + 2 * dl + dr) / d));
        StoreSample<T>(image, s + 1, ToSample<T>((ul + 2 * ur + kSqrt2 * l + kSqrt5 * r + dl + 2 * dr) / d));
      }
    }
  }
}

// Replaces the hot pixels of the frame in `image`, comparing the samples of `original`
// (an unchanged copy), `d` pixels apart.
template <typename T>
void RemoveHotPixels(unsigned char *image, const unsigned char *original, size_t w, size_t h, size_t d,
                     int32_t threshold) {
  const size_t up = d * w;
  for (size_t y = d; y + d < h; ++y) {
    for (size_t i = y * w + d, end = y * w + w - d; i < end; ++i) {
      const int32_t v = LoadSample<T>(original, i);
      const int32_t n = LoadSample<T>(original, i - up), s = LoadSample<T>(original, i + up);
      const int32_t l = LoadSample<T>(original, i - d), r = LoadSample<T>(original, i + d);
      if (v - n > threshold && v - s > threshold && v - l > threshold && v - r > threshold)
        StoreSample<T>(image, i, static_cast<T>((n + s + l + r) >> 2));
    }
  }
}

// The 8-bit value of one 16-bit sample; `scale` is never 0.
inline unsigned char Stretch(unsigned int v, unsigned int black, double scale) {
  if (v <= black) return 0;
  const double q = (v - black) / scale;
  if (!(q >= 0) || q > 255) return 255;
  return static_cast<unsigned char>(q);
}

}  // namespace

uint32_t KAVBadLineProc(void *image, unsigned int width, unsigned int height, unsigned int bits,
                        unsigned int column, unsigned int start_row, unsigned int columns, unsigned int end_row,
                        bool simple) {
  const size_t w = width;
  const size_t first = column + w * start_row, last = column + w * end_row;
  OutputDebugPrintf(4, "KAVRIN|KAVBASE|KAVBadLineProc|start=%d,end=%d\n", static_cast<int>(first),
                    static_cast<int>(last));
  if (image == nullptr || (columns != 1 && columns != 2)) return 0;
  // The repaired samples and every neighbour they are made of must lie in the frame.
  if (end_row <= start_row || end_row > height) return 0;
  if (column < 1 || size_t{column} + columns >= w) return 0;
  if (!simple && (start_row < 1 || end_row >= height)) return 0;

  auto *data = static_cast<unsigned char *>(image);
  if (bits == 16)
    RepairColumns<uint16_t>(data, w, first, last, columns, simple);
  else
    RepairColumns<uint8_t>(data, w, first, last, columns, simple);
  return 0;
}

uint32_t RemoveThermalNoise(int32_t dpcvalue, uint32_t debayerformat, unsigned char *image, unsigned int width,
                            unsigned int height, unsigned int bits) {
  OutputDebugPrintf(4, "KAVRIN|KAVBASE|RemoveThermalNoise| start xsize=%d,ysize=%d,bits=%d", width, height, bits);
  if (image != nullptr && (bits == 8 || bits == 16)) {
    const size_t w = width, h = height, d = debayerformat != 0 ? 2 : 1;
    const size_t bytes = w * h * (bits / 8);
    // Hot pixels are found on the unchanged frame: the copy keeps it while `image` is repaired.
    std::unique_ptr<unsigned char[]> original(new (std::nothrow) unsigned char[bytes ? bytes : 1]);
    if (original) {
      std::memcpy(original.get(), image, bytes);
      if (bits == 8) {
        OutputDebugPrintf(4, "KAVRIN|KAVBASE|RemoveThermalNoise| 8bit iscolor=%d", debayerformat);
        RemoveHotPixels<uint8_t>(image, original.get(), w, h, d, dpcvalue);
      } else {
        OutputDebugPrintf(4, "KAVRIN|KAVBASE|RemoveThermalNoise| 16bit  iscolor=%d", debayerformat);
        RemoveHotPixels<uint16_t>(image, original.get(), w, h, d, dpcvalue);
      }
    }
  }
  OutputDebugPrintf(4, "KAVRIN|KAVBASE|RemoveThermalNoise| end");
  return 0;
}

void Bit16To8_Stretch(const unsigned char *input, unsigned char *output, unsigned int width, unsigned int height,
                      unsigned short black, unsigned short white) {
  OutputDebugPrintf(4, "KAVRIN|KAVBASE|Bit16To8_Stretch|Bit16To8_Stretch");
  if (input == nullptr || output == nullptr) return;
  double scale = (static_cast<double>(white) - black) / 256;
  if (scale == 0) scale = 1;
  const size_t n = size_t{width} * height;
  // A large frame maps through a table of every 16-bit value: one division per value
  // instead of one per sample.
  constexpr size_t kValues = 65536;
  std::unique_ptr<uint8_t[]> table(n > kValues ? new (std::nothrow) uint8_t[kValues] : nullptr);
  if (table) {
    for (size_t v = 0; v < kValues; ++v) table[v] = Stretch(static_cast<unsigned int>(v), black, scale);
    MapSamples16To8(table.get(), input, output, n);
  } else {
    // Output byte i is written after input bytes 2i and 2i + 1 are read, so the output
    // may overlay the input.
    for (size_t i = 0; i < n; ++i) output[i] = Stretch(LoadSample<uint16_t>(input, i), black, scale);
  }
}

void HistInfo(unsigned int, unsigned int, unsigned char *, unsigned char *) {}

void calibration_difference(unsigned char *, unsigned char *, unsigned int, unsigned int, unsigned int, unsigned int,
                            unsigned int, unsigned int, unsigned int, unsigned int, unsigned int, unsigned int,
                            unsigned int) {}

void CalibrateOverScan(unsigned char *, unsigned char *, unsigned int, unsigned int, unsigned int, unsigned int,
                       unsigned int, unsigned int) {}

}  // namespace kavimage
