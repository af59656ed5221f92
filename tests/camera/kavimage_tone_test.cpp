// The tone curve and the bit-depth conversions.
#include "camera/kavimage_tone.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "camera/kavlut.h"

namespace {

using Bytes = std::vector<unsigned char>;

// The curve as its definition gives it, step by step, for 8 or 16 bits.
int32_t Expected(unsigned bits, int32_t v, double b, double c, double g) {
  // m serves as both the largest sample and the final bit mask; h is the midpoint that contrast
  // turns about.
  const int32_t m = bits == 8 ? 255 : 65535, h = bits == 8 ? 128 : 32768;
  const double s = bits == 8 ? 256.0 : 65536.0;
  // fmax returns the other operand for a NaN, so NaN becomes 0 here. Limiting has to come before
  // the cast, because converting an out-of-range double to int32_t is undefined.
  const auto clamp = [m](double x) { return static_cast<int32_t>(std::trunc(std::fmin(std::fmax(x, 0.0), m))); };
  int32_t l = clamp(std::trunc(m * b + v));
  // Contrast scales the distance from the midpoint: with c = 1, 130 becomes 2 * 2 + 128 = 132, and
  // c = -2 mirrors the range.
  l = clamp(std::trunc((1 + c) * (l - h) + h));
  // The half added before the power and taken off after it makes g = 1 return l exactly. The
  // result is held in 64 bits because a negative g can push it far above m.
  const int64_t gamma = static_cast<int64_t>(std::trunc(s * std::pow((l + 0.5) / s, g) - 0.5));
  // The mask wraps and does not limit: for 8 bits, l = 0 and g = -0.5 the power step gives 5792,
  // of which 160 remains.
  return static_cast<int32_t>(gamma & m);
}

std::unique_ptr<kavimage::ImageLut> Lut() { return std::make_unique<kavimage::ImageLut>(); }

TEST(ToneTable, StartsAsTheIdentity) {
  auto lut = Lut();
  for (int32_t v = 0; v < 65536; ++v) ASSERT_EQ(lut->imagelut[v], v);
  // A depth of 0 marks a table that no build has filled yet.
  EXPECT_EQ(lut->bits, 0u);
}

TEST(ToneTable, NeutralParametersGiveTheIdentity) {
  for (unsigned bits : {8u, 16u}) {
    auto lut = Lut();
    // This first build disturbs the table, so the identity checked below has to come from the
    // neutral build and not from the starting state.
    kavimage::BuildlLut_Contrast_Brightness_Gamma(*lut, bits, 0.1, 0.5, 2.0);
    kavimage::BuildlLut_Contrast_Brightness_Gamma(*lut, bits, 0.0, 0.0, 1.0);
    const int32_t m = bits == 8 ? 255 : 65535;
    for (int32_t v = 0; v <= m; ++v) ASSERT_EQ(lut->imagelut[v], v) << bits;
    EXPECT_EQ(lut->bits, bits);
  }
}

TEST(ToneTable, FollowsTheCurveForBrightnessContrastAndGamma) {
  struct Case {
    double b, c, g;
  };
  // Brightness -1 and 1 drive every entry to 0 and to the maximum; gamma 0 makes the power 1, so
  // every entry is the maximum as well.
  const Case cases[] = {{0.1, 0, 1},  {-0.25, 0, 1}, {-1, 0, 1},   {1, 0, 1},     {0, 1, 1},     {0, -0.5, 1},
                        {0, -2, 1},   {0, 0, 2},     {0, 0, 0.45}, {0, 0, 0},     {0.05, 0.3, 1.8},
                        {0, 0, -0.5}};  // a negative gamma leaves the range: the low bits are kept
  for (unsigned bits : {8u, 16u}) {
    const int32_t m = bits == 8 ? 255 : 65535;
    for (const Case &c : cases) {
      auto lut = Lut();
      kavimage::BuildlLut_Contrast_Brightness_Gamma(*lut, bits, c.b, c.c, c.g);
      for (int32_t v = 0; v <= m; ++v)
        ASSERT_EQ(lut->imagelut[v], Expected(bits, v, c.b, c.c, c.g))
            << "bits " << bits << " v " << v << " b " << c.b << " c " << c.c << " g " << c.g;
    }
  }
}

TEST(ToneTable, KnownEightBitValues) {
  auto lut = Lut();
  kavimage::BuildlLut_Contrast_Brightness_Gamma(*lut, 8, 0.1, 0, 1);
  EXPECT_EQ(lut->imagelut[0], 25);  // trunc(25.5)
  kavimage::BuildlLut_Contrast_Brightness_Gamma(*lut, 8, -1, 0, 1);
  for (int v = 0; v < 256; ++v) EXPECT_EQ(lut->imagelut[v], 0);
  kavimage::BuildlLut_Contrast_Brightness_Gamma(*lut, 8, 0, 1, 1);
  EXPECT_EQ(lut->imagelut[0], 0);  // -128 limited
  // 2 * (200 - 128) + 128 = 272, limited to 255.
  EXPECT_EQ(lut->imagelut[200], 255);
  EXPECT_EQ(lut->imagelut[130], 132);
  kavimage::BuildlLut_Contrast_Brightness_Gamma(*lut, 8, 0, 0, 2);
  // 256 * (128.5 / 256)^2 - 0.5 is just above 64, and truncation drops the rest.
  EXPECT_EQ(lut->imagelut[128], 64);
}

// Values far outside the range (or not numbers) are limited before they become integers.
TEST(ToneTable, ExtremeParametersAreLimitedBeforeTheConversion) {
  // Results are compared with literals here because Expected casts its gamma result without
  // limiting it, which is undefined for infinity or NaN.
  const double huge = 1e300, nan = std::numeric_limits<double>::quiet_NaN();
  auto lut = Lut();
  kavimage::BuildlLut_Contrast_Brightness_Gamma(*lut, 16, huge, 0, 1);
  EXPECT_EQ(lut->imagelut[0], 65535);
  kavimage::BuildlLut_Contrast_Brightness_Gamma(*lut, 16, -huge, 0, 1);
  EXPECT_EQ(lut->imagelut[65535], 0);
  kavimage::BuildlLut_Contrast_Brightness_Gamma(*lut, 8, 0, huge, 1);
  // The midpoint 128 has distance 0 and would stay put; its neighbours 127 and 129 are thrown to
  // opposite ends.
  EXPECT_EQ(lut->imagelut[127], 0);
  EXPECT_EQ(lut->imagelut[129], 255);
  // Gamma -1e6 sends every value past the entry's range: limited to its largest value,
  // of which the low 8 bits are kept.
  kavimage::BuildlLut_Contrast_Brightness_Gamma(*lut, 8, 0, 0, -1e6);
  EXPECT_EQ(lut->imagelut[0], 255);
  kavimage::BuildlLut_Contrast_Brightness_Gamma(*lut, 8, nan, nan, 1);
  for (int v = 0; v < 256; ++v) EXPECT_EQ(lut->imagelut[v], 0);
  // Here the NaN arises in the power step, after brightness and contrast, and must still end as 0.
  kavimage::BuildlLut_Contrast_Brightness_Gamma(*lut, 8, 0, 0, nan);
  for (int v = 0; v < 256; ++v) EXPECT_EQ(lut->imagelut[v], 0);
}

TEST(ToneTable, OtherDepthsLeaveTheTableAlone) {
  auto lut = Lut();
  kavimage::BuildlLut_Contrast_Brightness_Gamma(*lut, 8, 0.3, 0, 1);
  const auto before = lut->imagelut;
  // Brightness -1 would zero the table if one of these depths were accepted, so an unchanged copy
  // proves the call did nothing.
  for (unsigned bits : {0u, 12u, 14u, 32u}) kavimage::BuildlLut_Contrast_Brightness_Gamma(*lut, bits, -1, 0, 1);
  EXPECT_EQ(lut->imagelut, before);
  EXPECT_EQ(lut->bits, 8u);
}

TEST(ToneCurve, MapsEverySampleThroughTheTable) {
  auto lut = Lut();
  kavimage::BuildlLut_Contrast_Brightness_Gamma(*lut, 8, 0.05, 0.3, 1.8);
  // 300 bytes: whole vector steps and a tail.
  Bytes image(300);
  // 37 is odd, so the first 256 products modulo 256 hit every byte value once.
  for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<unsigned char>(i * 37);
  // The expected bytes are worked out first, since the call overwrites the image in place.
  Bytes expected = image;
  for (auto &b : expected) b = static_cast<unsigned char>(lut->imagelut[b]);
  kavimage::ImgProcess_Contrast_Brightness_Gamma(*lut, 0.05, 0.3, 1.8, image.data(), 20, 15, 8);
  EXPECT_EQ(image, expected);

  kavimage::BuildlLut_Contrast_Brightness_Gamma(*lut, 16, 0.05, 0.3, 1.8);
  std::vector<uint16_t> samples(301);
  for (size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<uint16_t>(i * 2179);
  Bytes image16(2 * samples.size());
  // Samples go in and out of the byte buffer by memcpy, in the machine's own byte order, which
  // avoids reading bytes through a uint16_t pointer.
  std::memcpy(image16.data(), samples.data(), image16.size());
  kavimage::ImgProcess_Contrast_Brightness_Gamma(*lut, 0.05, 0.3, 1.8, image16.data(), 301, 1, 16);
  for (size_t i = 0; i < samples.size(); ++i) {
    uint16_t out;
    std::memcpy(&out, &image16[2 * i], 2);
    ASSERT_EQ(out, static_cast<uint16_t>(lut->imagelut[samples[i]])) << i;
  }
}

// A table built for 8-bit frames is not applied to a 16-bit frame (its entries above 255
// were never built): the curve is rebuilt for the frame's depth first.
TEST(ToneCurve, RebuildsTheTableWhenTheDepthChanges) {
  auto lut = Lut();
  kavimage::BuildlLut_Contrast_Brightness_Gamma(*lut, 8, 0.1, 0, 1);
  const uint16_t sample = 1000;
  Bytes image(2);
  std::memcpy(image.data(), &sample, 2);
  kavimage::ImgProcess_Contrast_Brightness_Gamma(*lut, 0.1, 0, 1, image.data(), 1, 1, 16);
  uint16_t out;
  std::memcpy(&out, image.data(), 2);
  EXPECT_EQ(out, Expected(16, 1000, 0.1, 0, 1));  // 1000 + 6553
  EXPECT_EQ(lut->bits, 16u);

  // And back to 8 bits.
  Bytes image8 = {0};
  kavimage::ImgProcess_Contrast_Brightness_Gamma(*lut, 0.1, 0, 1, image8.data(), 1, 1, 8);
  EXPECT_EQ(image8[0], 25);
  EXPECT_EQ(lut->bits, 8u);
}

TEST(ToneCurve, AFreshTableIsBuiltOnFirstUse) {
  auto lut = Lut();
  Bytes image = {0, 100, 255};
  kavimage::ImgProcess_Contrast_Brightness_Gamma(*lut, 0, 0, 1, image.data(), 3, 1, 8);
  EXPECT_EQ(image, (Bytes{0, 100, 255}));
  // Only a change of depth triggers a rebuild. New parameters at the same depth have no effect
  // until the table is built again explicitly.
  kavimage::ImgProcess_Contrast_Brightness_Gamma(*lut, -1, 0, 1, image.data(), 3, 1, 8);
  EXPECT_EQ(image, (Bytes{0, 100, 255}));  // the table was already built for 8 bits
  auto fresh = Lut();
  kavimage::ImgProcess_Contrast_Brightness_Gamma(*fresh, -1, 0, 1, image.data(), 3, 1, 8);
  EXPECT_EQ(image, (Bytes{0, 0, 0}));
}

TEST(ToneCurve, OtherDepthsAreLeftAlone) {
  auto lut = Lut();
  Bytes image = {1, 2, 3, 4};
  // One 32-bit pixel, and below two 12-bit pixels of two bytes each, both span exactly these four
  // bytes.
  kavimage::ImgProcess_Contrast_Brightness_Gamma(*lut, -1, 0, 1, image.data(), 1, 1, 32);
  kavimage::ImgProcess_Contrast_Brightness_Gamma(*lut, -1, 0, 1, image.data(), 2, 1, 12);
  EXPECT_EQ(image, (Bytes{1, 2, 3, 4}));
  EXPECT_EQ(lut->bits, 0u);
}

TEST(MapBytes, EveryCountAndEveryByteValue) {
  uint8_t table[256];
  // The step of 3 is odd, so all 256 entries differ and a lookup at the wrong index cannot pass
  // unnoticed.
  for (int v = 0; v < 256; ++v) table[v] = static_cast<uint8_t>(255 - v * 3);
  for (size_t count : {0u, 1u, 7u, 8u, 63u, 64u, 65u, 256u, 1000u}) {
    // The extra 0xEE byte is a guard that shows a write past the count.
    Bytes data(count + 1, 0xEE);
    for (size_t i = 0; i < count; ++i) data[i] = static_cast<unsigned char>(i * 101);
    kavimage::MapBytes(table, data.data(), count);
    for (size_t i = 0; i < count; ++i) ASSERT_EQ(data[i], table[static_cast<unsigned char>(i * 101)]) << count;
    EXPECT_EQ(data[count], 0xEE) << "byte after the count written, count " << count;
  }
}

TEST(Raw16ToRaw8, KeepsTheHighByteOfEachSample) {
  // 37 samples: vector steps and a tail; the 8-bit frame fills the front of the buffer.
  std::vector<uint16_t> samples(37);
  // High and low bytes always differ by 0x22, so keeping the wrong half would fail.
  for (size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<uint16_t>(0x1234 + i * 0x0101);
  Bytes image(2 * samples.size());
  std::memcpy(image.data(), samples.data(), image.size());
  kavimage::ImgProcess_RAW16_TO_RAW8(image.data(), 37, 1);
  for (size_t i = 0; i < samples.size(); ++i) ASSERT_EQ(image[i], samples[i] >> 8) << i;
  EXPECT_EQ(image[0], 0x12);
}

TEST(Raw16ToRaw32, WidensEverySampleInPlace) {
  const uint16_t samples[] = {0x1234, 0, 0xFFFF, 7, 0x8000};
  // The caller supplies room for the widened frame: five samples fill 10 bytes at first and 20
  // afterwards. The 0xEE filler shows whether the upper halves are really written as zero.
  Bytes image(4 * 5, 0xEE);
  std::memcpy(image.data(), samples, sizeof samples);
  // Output i starts at byte 4i but its source at 2i, so a plain front-to-back pass would overwrite
  // samples not yet read. 0x8000 and 0xFFFF also show that no sign is extended.
  kavimage::ImgProcess_RAW16_TO_RAW32(image.data(), 5, 1);
  for (size_t i = 0; i < 5; ++i) {
    uint32_t out;
    std::memcpy(&out, &image[4 * i], 4);
    EXPECT_EQ(out, samples[i]) << i;
  }
}

TEST(Grayscale, WeightsTheThreeSamples) {
  struct Case {
    unsigned char c0, c1, c2, grey;
  };
  // The single-channel greys 76, 150 and 29 add up to 255, so white stays white. They differ, so
  // swapped channels would show; 10, 20, 30 gives about 18.2, hence 18.
  const Case cases[] = {{255, 0, 0, 76}, {0, 255, 0, 150}, {0, 0, 255, 29}, {255, 255, 255, 255}, {0, 0, 0, 0},
                        {10, 20, 30, 18}};
  Bytes image;
  for (const Case &c : cases) image.insert(image.end(), {c.c0, c.c1, c.c2});
  // The grey is written to all three samples, so the frame keeps three bytes per pixel.
  kavimage::ImgProcess_RGB24ToGrayscale_Stretch(image.data(), 3, 2);
  for (size_t i = 0; i < std::size(cases); ++i)
    EXPECT_EQ(Bytes(image.begin() + 3 * i, image.begin() + 3 * i + 3), Bytes(3, cases[i].grey)) << i;
}

}  // namespace
