#include "camera/kavlut.h"

#include <cstring>

#include "camera/kavsample.h"

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define KAVRIN_LUT_VBMI 1
#endif

namespace kavimage {
namespace {

// The scalar loops look up several samples before storing any of them: the look-ups are
// independent, so the processor overlaps them instead of waiting on each in turn.

void MapBytesScalar(const uint8_t table[256], unsigned char *data, size_t count) {
  size_t i = 0;
  for (; i + 8 <= count; i += 8) {
    uint64_t in;
    std::memcpy(&in, data + i, 8);
    uint64_t out = 0;
    for (int k = 0; k < 8; ++k) out |= static_cast<uint64_t>(table[(in >> (8 * k)) & 0xFF]) << (8 * k);
    std::memcpy(data + i, &out, 8);
  }
  for (; i < count; ++i) data[i] = table[data[i]];
}

#if KAVRIN_LUT_VBMI
// 64 bytes per step: two 128-entry permutes cover the table, the top bit of each byte picks one.
__attribute__((target("avx512f,avx512bw,avx512vbmi"))) void MapBytesVbmi(const uint8_t table[256],
                                                                          unsigned char *data, size_t count) {
  const __m512i t0 = _mm512_loadu_si512(table), t1 = _mm512_loadu_si512(table + 64);
  const __m512i t2 = _mm512_loadu_si512(table + 128), t3 = _mm512_loadu_si512(table + 192);
  size_t i = 0;
  for (; i + 64 <= count; i += 64) {
    const __m512i x = _mm512_loadu_si512(data + i);
    const __m512i low = _mm512_permutex2var_epi8(t0, x, t1);
    const __m512i high = _mm512_permutex2var_epi8(t2, x, t3);
    _mm512_storeu_si512(data + i, _mm512_mask_blend_epi8(_mm512_movepi8_mask(x), low, high));
  }
  MapBytesScalar(table, data + i, count - i);
}

bool HasVbmi() {
  static const bool has = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
                          __builtin_cpu_supports("avx512vbmi");
  return has;
}
#endif

}  // namespace

void MapBytes(const uint8_t table[256], unsigned char *data, size_t count) {
#if KAVRIN_LUT_VBMI
  if (HasVbmi()) return MapBytesVbmi(table, data, count);
#endif
  MapBytesScalar(table, data, count);
}

void MapSamples16(const uint16_t table[65536], unsigned char *data, size_t count) {
  size_t i = 0;
  for (; i + 8 <= count; i += 8) {
    uint16_t out[8];
    for (int k = 0; k < 8; ++k) out[k] = table[LoadSample<uint16_t>(data, i + k)];
    std::memcpy(data + 2 * i, out, sizeof out);
  }
  for (; i < count; ++i) StoreSample<uint16_t>(data, i, table[LoadSample<uint16_t>(data, i)]);
}

void MapSamples16To8(const uint8_t table[65536], const unsigned char *input, unsigned char *output, size_t count) {
  // Four samples per step, gathered into one word: the word is stored only after all
  // four are read, which keeps an output that overlays the input correct.
  size_t i = 0;
  for (; i + 4 <= count; i += 4) {
    uint64_t in;
    std::memcpy(&in, input + 2 * i, 8);
    const uint32_t out = uint32_t{table[in & 0xFFFF]} | uint32_t{table[(in >> 16) & 0xFFFF]} << 8 |
                         uint32_t{table[(in >> 32) & 0xFFFF]} << 16 | uint32_t{table[in >> 48]} << 24;
    std::memcpy(output + i, &out, 4);
  }
  for (; i < count; ++i) output[i] = table[LoadSample<uint16_t>(input, i)];
}

}  // namespace kavimage
