// Sample access for the image routines: frames are byte buffers of packed samples, a
// multi-byte sample in host (little-endian) order at any byte address. The loads and
// stores go through memcpy, which the compiler turns into single moves, so neither the
// alignment nor the type of the caller's buffer matters.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace kavimage {

static_assert(std::endian::native == std::endian::little, "frame samples are stored low byte first");

template <typename T>
inline T LoadSample(const unsigned char *data, size_t index) {
  T value;
  std::memcpy(&value, data + index * sizeof(T), sizeof(T));
  return value;
}

template <typename T>
inline void StoreSample(unsigned char *data, size_t index, T value) {
  std::memcpy(data + index * sizeof(T), &value, sizeof(T));
}

// `x` truncated toward zero and limited to lo .. hi; NaN gives lo. The limit is applied
// before the conversion, so no caller's value reaches a cast outside its range.
inline int32_t TruncToRange(double x, int32_t lo, int32_t hi) {
  if (!(x > lo)) return lo;
  if (x >= hi) return hi;
  return static_cast<int32_t>(x);
}

// `x` truncated toward zero and limited to 0 .. 2^32 - 1; NaN gives 0.
inline uint32_t TruncToU32(double x) {
  if (!(x > 0)) return 0;
  if (x >= 4294967295.0) return 4294967295u;
  return static_cast<uint32_t>(x);
}

}  // namespace kavimage
