// The line sensors' gain words, KAVBULIL's exposure block and both tap re-alignments, without
// a camera, on frames whose bytes say where they came from.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

#include "cameras/lifu/kavlifu.h"
#include "cameras/lifu/kavlifu_sensor.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Catches the analogue gain not capped at 31, the digital base lost, or values not truncated.
TEST(LifuSensor, GainWords) {
  KAVLIFU cam;
  const struct {
    double gain;
    double a, d;
  } rows[] = {{0, 0, 8}, {20, 20, 8}, {20.9, 20, 8}, {31, 31, 8}, {31.5, 31, 8}, {40, 31, 17}, {278, 31, 255}};
  for (const auto &r : rows) {
    const kavcommand::GainBlock b = kavlifu::PairGain(cam, r.gain);
    EXPECT_EQ(std::vector<double>(b.v, b.v + 8), (std::vector<double>{r.a, r.d, r.a, r.d, r.a, r.d, 0, 0})) << r.gain;
  }
  const kavcommand::GainBlock b = kavlifu::FixedAnalogueGain(cam, 500.7);
  EXPECT_EQ(std::vector<double>(b.v, b.v + 8), (std::vector<double>{2, 500, 2, 500, 2, 500, 0, 0}));
}

TEST(LifuSensor, ExposureBlockCarriesTheExposureTwiceMostSignificantFirst) {
  const std::array<uint8_t, 16> b = kavlifu::ExposureBlock(100000);
  EXPECT_EQ(Bytes(b.begin(), b.end()),
            (Bytes{0xA3, 0x00, 0x01, 0x86, 0xA0, 0x00, 0x01, 0x86, 0xA0, 0, 0, 0, 0, 0, 0, 0}));
}

// A pair as the camera sends it: group j, tap t, row s (0 first, 1 second) holds the code of
// pixel 528t + j of row s (8 bits: its low byte mixed with the row; 16 bits: 2 bytes).
uint16_t Code(uint32_t pair, uint32_t row, uint32_t pixel) {
  return static_cast<uint16_t>((pair * 2 + row) * 2112 + pixel);
}

// Catches taps or rows swapped, a trailer put in the wrong place or taken from the wrong
// bytes, and the second row's trailer left with stale work-buffer bytes.
TEST(LifuSensor, PairTapsAt8And16BitsWithTheTrailerRecord) {
  constexpr uint32_t kW = 2116, kH = 4;
  for (int bits : {8, 16}) {
    SCOPED_TRACE(bits);
    const size_t n = bits / 8;
    Bytes raw(size_t{kW} * kH * n, 0xEE);
    for (uint32_t k = 0; k < kH / 2; ++k) {
      uint8_t *p = raw.data() + size_t{k} * 2 * kW * n;
      for (uint32_t j = 0; j < 528; ++j)
        for (uint32_t t = 0; t < 4; ++t)
          for (uint32_t s = 0; s < 2; ++s) {
            const uint16_t c = Code(k, s, 528 * t + j);
            if (n == 1) {
              *p++ = static_cast<uint8_t>(c * 7 + s);
            } else {
              *p++ = static_cast<uint8_t>(c >> 8);
              *p++ = static_cast<uint8_t>(c);
            }
          }
      // The trailer: 8 bytes at 8 bits, 16 at 16 (record bytes 0-3, filler, 4-7, filler).
      const uint8_t rec[8] = {0x40, 0x64, 0, 0, 0, uint8_t(k + 1), 0x0D, uint8_t(0x10 + k)};
      if (n == 1) {
        std::copy(rec, rec + 8, p);
      } else {
        std::copy(rec, rec + 4, p);
        std::fill(p + 4, p + 8, 0x77);
        std::copy(rec + 4, rec + 8, p + 8);
        std::fill(p + 12, p + 16, 0x77);
      }
    }
    uint8_t record[8] = {};
    kavlifu::PairTaps(raw.data(), kW, kH, bits, record);
    for (uint32_t k = 0; k < kH / 2; ++k)
      for (uint32_t s = 0; s < 2; ++s) {
        const uint8_t *row = raw.data() + (size_t{k} * 2 + s) * kW * n;
        for (uint32_t p = 0; p < 2112; ++p) {
          const uint16_t c = Code(k, s, p);
          if (n == 1) {
            ASSERT_EQ(row[p], static_cast<uint8_t>(c * 7 + s)) << k << " " << s << " " << p;
          } else {
            ASSERT_EQ(row[2 * p] << 8 | row[2 * p + 1], c) << k << " " << s << " " << p;
          }
        }
        const Bytes trailer(row + 2112 * n, row + kW * n);
        if (s == 1) {
          EXPECT_EQ(trailer, Bytes(4 * n, 0));
        } else if (n == 1) {
          EXPECT_EQ(trailer, (Bytes{0x64, uint8_t(k + 1), 0x0D, uint8_t(0x10 + k)}));
        } else {
          EXPECT_EQ(trailer, (Bytes{0x40, 0x64, 0, 0, 0, uint8_t(k + 1), 0x0D, uint8_t(0x10 + k)}));
        }
      }
    EXPECT_EQ(Bytes(record, record + 8), (Bytes{0x40, 0x64, 0, 0, 0, 2, 0x0D, 0x11}));
    const kavlifu::Trailer t = kavlifu::DecodeTrailer(record);
    EXPECT_EQ(t, (kavlifu::Trailer{0x4064, 2, 0x0D11}));
  }
}

// Catches the four quarters put elsewhere than one per tap, and a trailer moved.
TEST(LifuSensor, RowTapsPutEachTapInItsQuarter) {
  Bytes raw(2 * kavlifu::kRowBlock);
  for (size_t i = 0; i < raw.size(); ++i) raw[i] = static_cast<uint8_t>(i * 5 + i / 2056);
  const Bytes sent = raw;
  uint8_t record[8] = {};
  kavlifu::RowTaps(raw.data(), 2, record);
  for (size_t k = 0; k < 2; ++k) {
    const uint8_t *in = sent.data() + k * 2056;
    const uint8_t *out = raw.data() + k * 2056;
    // The first group's bytes 0-15 at 0-3, 512-515, 1024-1027 and 1536-1539.
    EXPECT_EQ(Bytes(out, out + 4), Bytes(in, in + 4));
    EXPECT_EQ(Bytes(out + 512, out + 516), Bytes(in + 4, in + 8));
    EXPECT_EQ(Bytes(out + 1024, out + 1028), Bytes(in + 8, in + 12));
    EXPECT_EQ(Bytes(out + 1536, out + 1540), Bytes(in + 12, in + 16));
    for (size_t g = 0; g < 128; ++g)
      for (size_t t = 0; t < 4; ++t)
        ASSERT_EQ(Bytes(out + 512 * t + 4 * g, out + 512 * t + 4 * g + 4), Bytes(in + 16 * g + 4 * t, in + 16 * g + 4 * t + 4));
    EXPECT_EQ(Bytes(out + 2048, out + 2056), Bytes(in + 2048, in + 2056));
  }
  EXPECT_EQ(Bytes(record, record + 8), Bytes(sent.begin() + 2056 + 2048, sent.end()));
}

}  // namespace
