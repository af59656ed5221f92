// Crop, binning, flip, resize and the fixed colour binnings of the frame path.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "camera/kavimage.h"
#include "core/kavlog.h"
#include "sim/device/pixels.h"

namespace {

using ::testing::HasSubstr;
using Bytes = std::vector<unsigned char>;
using Values = std::vector<uint32_t>;

// Samples of `bits` bits (8, 16 or 32) laid out as the frame buffer holds them.
Bytes Pack(unsigned bits, const Values &values) {
  Bytes out(values.size() * bits / 8);
  for (size_t i = 0; i < values.size(); ++i) {
    if (bits == 8) out[i] = static_cast<uint8_t>(values[i]);
    if (bits == 16) {
      const uint16_t v = static_cast<uint16_t>(values[i]);
      std::memcpy(&out[2 * i], &v, 2);
    }
    if (bits == 32) std::memcpy(&out[4 * i], &values[i], 4);
  }
  return out;
}

Values Unpack(unsigned bits, const Bytes &bytes) {
  Values out(bytes.size() * 8 / bits);
  for (size_t i = 0; i < out.size(); ++i) {
    if (bits == 8) out[i] = bytes[i];
    if (bits == 16) {
      uint16_t v;
      std::memcpy(&v, &bytes[2 * i], 2);
      out[i] = v;
    }
    if (bits == 32) std::memcpy(&out[i], &bytes[4 * i], 4);
  }
  return out;
}

// 0, 1, 2, ... as a width x height frame.
Values Ramp(size_t count) {
  Values v(count);
  for (size_t i = 0; i < count; ++i) v[i] = static_cast<uint32_t>(i);
  return v;
}

// ---------------------------------------------------------------------------
// Crop
// ---------------------------------------------------------------------------

TEST(ImageRoi, WholeFrameIsCopiedUnchanged) {
  for (unsigned bits : {8u, 16u, 32u}) {
    const Bytes src = Pack(bits, Ramp(12));
    Bytes dst(src.size(), 0xAA);
    EXPECT_EQ(kavimage::KAVRINImageROI((void *)src.data(), 4, 3, bits, dst.data(), 0, 0, 4, 3), KAVRIN_SUCCESS);
    EXPECT_EQ(dst, src) << bits;
  }
}

TEST(ImageRoi, RegionIsCutIntoPackedRows) {
  // 5 x 4 frame of 0..19; region x 1..3, y 2..3 -> rows 11 12 13 / 16 17 18.
  for (unsigned bits : {8u, 16u, 32u}) {
    const Bytes src = Pack(bits, Ramp(20));
    Bytes dst(6 * bits / 8 + 4, 0xAA);
    EXPECT_EQ(kavimage::KAVRINImageROI((void *)src.data(), 5, 4, bits, dst.data(), 1, 2, 3, 2), KAVRIN_SUCCESS);
    Bytes expected = Pack(bits, {11, 12, 13, 16, 17, 18});
    expected.insert(expected.end(), 4, 0xAA);  // nothing written past the region
    EXPECT_EQ(dst, expected) << bits;
  }
}

TEST(ImageRoi, CropIntoTheFramesOwnBuffer) {
  // Rows move towards the start of the buffer, overlapping their source.
  for (unsigned bits : {8u, 16u}) {
    Bytes frame = Pack(bits, Ramp(20));
    EXPECT_EQ(kavimage::KAVRINImageROI(frame.data(), 5, 4, bits, frame.data(), 1, 1, 4, 3), KAVRIN_SUCCESS);
    frame.resize(12 * bits / 8);
    EXPECT_EQ(Unpack(bits, frame), (Values{6, 7, 8, 9, 11, 12, 13, 14, 16, 17, 18, 19})) << bits;
  }
}

// Catches a large crop (written past the caches) that loses the unaligned start or the tail
// of a row, or writes beyond the region.
TEST(ImageRoi, LargeCropsKeepEveryByte) {
  const unsigned width = 1531, height = 1500, x = 3, y = 5, w = 1519, h = 1490;  // 4.5 MB at 16 bits
  Bytes src(size_t{width} * height * 2);
  for (size_t i = 0; i < src.size(); ++i) src[i] = static_cast<uint8_t>(i * 131 + (i >> 11));
  Bytes dst(size_t{w} * h * 2 + 5, 0xAA);
  uint8_t *out = dst.data() + 1;  // an odd destination
  EXPECT_EQ(kavimage::KAVRINImageROI(src.data(), width, height, 16, out, x, y, w, h), KAVRIN_SUCCESS);
  bool same = true;
  for (unsigned r = 0; r < h && same; ++r)
    same = std::memcmp(out + size_t{r} * w * 2, src.data() + ((size_t{y} + r) * width + x) * 2, size_t{w} * 2) == 0;
  EXPECT_TRUE(same);
  EXPECT_EQ(dst[0], 0xAA);
  EXPECT_EQ(Bytes(dst.end() - 4, dst.end()), Bytes(4, 0xAA));
}

// Catches a crop with byte exchange that leaves a sample unswapped (a row's start before the
// vector stores, its tail after them), writes past the region, or breaks a crop into the
// frame's own buffer.
TEST(ImageRoi, CropWithByteExchange) {
  const struct {
    unsigned width, height, x, y, w, h;
    size_t offset;  // of the destination
  } cases[] = {{5, 4, 1, 2, 3, 2, 0}, {100, 3, 1, 0, 97, 3, 2}, {1531, 1500, 3, 5, 1519, 1490, 2},
               {1531, 1500, 0, 0, 1531, 1500, 0}};
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << " x " << c.height << " at " << c.offset);
    Bytes src(size_t{c.width} * c.height * 2);
    for (size_t i = 0; i < src.size(); ++i) src[i] = static_cast<uint8_t>(i * 131 + (i >> 11));
    Bytes dst(size_t{c.w} * c.h * 2 + c.offset + 4, 0xAA);
    EXPECT_EQ(kavimage::KAVRINImageROISwap16(src.data(), c.width, c.height, dst.data() + c.offset, c.x, c.y, c.w,
                                             c.h),
              KAVRIN_SUCCESS);
    size_t wrong = 0;
    for (unsigned r = 0; r < c.h; ++r) {
      for (unsigned k = 0; k < c.w; ++k) {
        const uint8_t *in = src.data() + ((size_t{c.y} + r) * c.width + c.x + k) * 2;
        const uint8_t *out = dst.data() + c.offset + (size_t{r} * c.w + k) * 2;
        wrong += out[0] != in[1] || out[1] != in[0];
      }
    }
    EXPECT_EQ(wrong, 0u);
    EXPECT_EQ(Bytes(dst.begin(), dst.begin() + c.offset), Bytes(c.offset, 0xAA));
    EXPECT_EQ(Bytes(dst.end() - 4, dst.end()), Bytes(4, 0xAA));
  }
  // Into the frame's own buffer.
  Bytes frame = Pack(16, Ramp(20));
  EXPECT_EQ(kavimage::KAVRINImageROISwap16(frame.data(), 5, 4, frame.data(), 1, 1, 4, 3), KAVRIN_SUCCESS);
  frame.resize(24);
  for (size_t i = 0; i + 1 < frame.size(); i += 2) std::swap(frame[i], frame[i + 1]);  // back to host order
  EXPECT_EQ(Unpack(16, frame), (Values{6, 7, 8, 9, 11, 12, 13, 14, 16, 17, 18, 19}));
  Bytes small(4);
  EXPECT_EQ(kavimage::KAVRINImageROISwap16(small.data(), 2, 1, small.data(), 1, 0, 2, 1), KAVRIN_ERROR);
}

TEST(ImageRoi, RegionsOutsideTheFrameAreRefusedAndNothingIsWritten) {
  struct Case {
    const char *what;
    unsigned x_start, y_start, x_size, y_size;
  } cases[] = {
      {"end passes the frame by one column", 1, 0, 5, 2},
      {"end passes the frame by one row", 0, 1, 2, 4},
      // Start + size wraps to 1 in 32 bits: a naive sum test would let it through.
      {"huge x start", 0xFFFFFFFFu, 0, 2, 2},
      {"huge y start", 0, 0xFFFFFFFEu, 2, 3},
      {"size larger than the frame", 0, 0, 6, 4},
      {"huge size", 1, 0, 0xFFFFFFFFu, 1},
  };
  const Bytes src = Pack(8, Ramp(20));  // 5 x 4
  for (const Case &c : cases) {
    Bytes dst(64, 0xAA);
    EXPECT_EQ(kavimage::KAVRINImageROI((void *)src.data(), 5, 4, 8, dst.data(), c.x_start, c.y_start, c.x_size,
                                       c.y_size),
              KAVRIN_ERROR)
        << c.what;
    EXPECT_EQ(dst, Bytes(64, 0xAA)) << c.what;
  }
  Bytes dst(20);
  EXPECT_EQ(kavimage::KAVRINImageROI(nullptr, 5, 4, 8, dst.data(), 0, 0, 1, 1), KAVRIN_ERROR);
  EXPECT_EQ(kavimage::KAVRINImageROI((void *)src.data(), 5, 4, 8, nullptr, 0, 0, 1, 1), KAVRIN_ERROR);
}

TEST(ImageRoi, RefusalIsLoggedNotStoredAsLastError) {
  PutLastErrorInfo("before");
  const Bytes src(20);
  Bytes dst(20);
  testing::internal::CaptureStderr();
  EXPECT_EQ(kavimage::KAVRINImageROI((void *)src.data(), 5, 4, 8, dst.data(), 4, 1, 2, 3), KAVRIN_ERROR);
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_THAT(log, HasSubstr("KAVRIN|KAVBASE|KAVRINImageROI|roixstart = 4 + roixsize = 2 > chipoutputsizex = 5 || "
                             "roiystart = 1 + roiysize = 3 > chipoutputsizey = 4"));
  EXPECT_STREQ(GetLastErrorInfo(), "before");
}

// ---------------------------------------------------------------------------
// Binning by sums
// ---------------------------------------------------------------------------

struct BinCase {
  const char *what;
  unsigned bits, width, height, x_factor, y_factor;
  bool colour;
  Values input, expected;
};

void ExpectBin(const BinCase &c, bool average) {
  const Bytes src = Pack(c.bits, c.input);
  Bytes dst(c.expected.size() * c.bits / 8 + 8, 0xAA);
  const uint32_t result =
      average ? kavimage::PixelsDataSoftBin_AVG((unsigned char *)src.data(), dst.data(), c.width, c.height, c.bits,
                                                c.x_factor, c.y_factor)
              : kavimage::PixelsDataSoftBin((unsigned char *)src.data(), dst.data(), c.width, c.height, c.bits,
                                            c.x_factor, c.y_factor, c.colour, 1);
  EXPECT_EQ(result, KAVRIN_SUCCESS) << c.what;
  Bytes expected = Pack(c.bits, c.expected);
  expected.insert(expected.end(), 8, 0xAA);  // nothing past W x H is written
  EXPECT_EQ(Unpack(c.bits, dst), Unpack(c.bits, expected)) << c.what;

  // The same buffer as source and destination gives the same result.
  Bytes inplace = src;
  inplace.resize(std::max(src.size(), dst.size()), 0xAA);
  const uint32_t again =
      average ? kavimage::PixelsDataSoftBin_AVG(inplace.data(), inplace.data(), c.width, c.height, c.bits,
                                                c.x_factor, c.y_factor)
              : kavimage::PixelsDataSoftBin(inplace.data(), inplace.data(), c.width, c.height, c.bits, c.x_factor,
                                            c.y_factor, c.colour, 1);
  EXPECT_EQ(again, KAVRIN_SUCCESS) << c.what;
  inplace.resize(c.expected.size() * c.bits / 8);
  EXPECT_EQ(Unpack(c.bits, inplace), c.expected) << c.what << " (in place)";
}

// Row r of `rows` rows of `width` samples: value = f(r, c).
template <typename F>
Values Frame(unsigned width, unsigned rows, F f) {
  Values v;
  for (unsigned r = 0; r < rows; ++r)
    for (unsigned c = 0; c < width; ++c) v.push_back(f(r, c));
  return v;
}

TEST(SoftBin, MonochromeSumsSaturate) {
  // 2 x 2 over two rows of 0, 1, 2, ...: output c = 2c + (2c+1) twice = 8c + 2, capped.
  auto capped = [](unsigned n, uint32_t max, uint32_t step) {
    Values v;
    for (unsigned c = 0; c < n; ++c) v.push_back(std::min<uint32_t>(step * (8 * c + 2), max));
    return v;
  };
  const BinCase cases[] = {
      {"8-bit four 100 give 255", 8, 2, 2, 2, 2, false, {100, 100, 100, 100}, {255}},
      {"8-bit four 60 give 240", 8, 2, 2, 2, 2, false, {60, 60, 60, 60}, {240}},
      {"8-bit 254 + 1 is 255", 8, 2, 2, 2, 2, false, {254, 1, 0, 0}, {255}},
      {"16-bit four 20000 give 65535", 16, 2, 2, 2, 2, false, {20000, 20000, 20000, 20000}, {65535}},
      {"16-bit 65534 + 1 is 65535", 16, 2, 2, 2, 2, false, {65534, 1, 0, 0}, {65535}},
      {"32-bit sums wrap", 32, 2, 2, 2, 2, false, {0x80000000u, 0x80000000u, 1, 2}, {3}},
      // 49 outputs: a 256-bit step of 32, a 128-bit one of 16 and one pixel left over;
      // saturates from c = 32.
      {"8-bit 2 x 2 over a wide row", 8, 98, 2, 2, 2, false,
       Frame(98, 2, [](unsigned, unsigned c) { return c; }), capped(49, 255, 1)},
      // 25 outputs: steps of 16 and 8 and one left over; saturates from c = 8.
      {"16-bit 2 x 2 over a wide row", 16, 50, 2, 2, 2, false,
       Frame(50, 2, [](unsigned, unsigned c) { return 1000 * c; }), capped(25, 65535, 1000)},
      // 7 x 6 by 3: the last column is dropped. Blocks of r*7+c:
      // (0..2, 7..9, 14..16) = 72, (3..5, 10..12, 17..19) = 99, +189 for the lower row of blocks.
      {"8-bit 3 x 3", 8, 7, 6, 3, 3, false, Ramp(42), {72, 99, 255, 255}},
      {"16-bit 3 x 3", 16, 7, 6, 3, 3, false, Ramp(42), {72, 99, 261, 288}},
      // 3 x 1 and 1 x 2 blocks.
      {"8-bit 3 x 1", 8, 6, 1, 3, 1, false, {1, 2, 3, 4, 5, 6}, {6, 15}},
      {"16-bit 1 x 2", 16, 2, 4, 1, 2, false, {1, 2, 3, 4, 5, 6, 7, 8}, {4, 6, 12, 14}},
      {"32-bit 3 x 3", 32, 7, 6, 3, 3, false, Ramp(42), {72, 99, 261, 288}},
  };
  for (const BinCase &c : cases) ExpectBin(c, false);
}

// Sites 1 2 / 3 4 in every 2 x 2 cell, so that sums of one site stay apart.
Values Mosaic(unsigned width, unsigned height) {
  return Frame(width, height, [](unsigned r, unsigned c) { return (r % 2) * 2 + c % 2 + 1; });
}

TEST(SoftBin, ColourSumsOnlyPixelsOfOneSite) {
  // 8 x 8 by 2: each output cell gathers four input cells; the top-left sites of the four
  // cells in the top-left 4 x 4 corner are 100 and saturate to 255.
  Values corner = Mosaic(8, 8);
  for (unsigned r : {0u, 2u})
    for (unsigned c : {0u, 2u}) corner[r * 8 + c] = 100;
  const Values cells = {4, 8, 4, 8, 12, 16, 12, 16, 4, 8, 4, 8, 12, 16, 12, 16};
  Values saturated = cells;
  saturated[0] = 255;
  const BinCase cases[] = {
      {"8-bit 8 x 8 by 2", 8, 8, 8, 2, 2, true, corner, saturated},
      {"16-bit 8 x 8 by 2", 16, 8, 8, 2, 2, true, Mosaic(8, 8), cells},
      {"32-bit 8 x 8 by 2", 32, 8, 8, 2, 2, true, Mosaic(8, 8), cells},
      // 12 x 4 by 3 x 1: each site gathers three input cells across.
      {"8-bit 12 x 4 by 3 x 1", 8, 12, 4, 3, 1, true, Mosaic(12, 4),
       {3, 6, 3, 6, 9, 12, 9, 12, 3, 6, 3, 6, 9, 12, 9, 12}},
      // 6 x 6 by 2 gives 3 x 3: one whole cell, the odd last row and column are 0.
      {"odd output size", 8, 6, 6, 2, 2, true, Mosaic(6, 6), {4, 8, 0, 12, 16, 0, 0, 0, 0}},
  };
  for (const BinCase &c : cases) ExpectBin(c, false);
}

TEST(SoftBin, RefusalsStoreTheirTextAndWriteNothing) {
  struct Case {
    unsigned bits, x_factor;
    bool colour;
    unsigned channels;
    const char *text;
  } cases[] = {
      {16, 2, true, 3, "Not support this function in Linux"},
      {8, 2, true, 3, "Not support this function in Linux"},
      {12, 2, false, 1, "unknown color type"},
      {12, 2, true, 3, "unknown color type"},
  };
  for (const Case &c : cases) {
    Bytes src(64, 7), dst(64, 0xAA);
    PutLastErrorInfo("before");
    testing::internal::CaptureStderr();
    EXPECT_EQ(kavimage::PixelsDataSoftBin(src.data(), dst.data(), 4, 4, c.bits, c.x_factor, 2, c.colour, c.channels),
              KAVRIN_ERROR);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_STREQ(GetLastErrorInfo(), c.text);
    EXPECT_THAT(log, HasSubstr(std::string("KAVRINERROR | kavimage.cpp | PixelsDataSoftBin | ") + c.text));
    EXPECT_EQ(dst, Bytes(64, 0xAA)) << c.text;
  }
}

TEST(SoftBin, MissingBuffersAndZeroFactorsAreRefused) {
  // A zero factor would divide by zero; a missing buffer would be written through null.
  Bytes src(64, 7), dst(64, 0xAA);
  struct Case {
    unsigned char *source, *destination;
    unsigned x_factor, y_factor;
    const char *text;
  } cases[] = {
      {src.data(), dst.data(), 0, 2, "invalid binning factor"},
      {src.data(), dst.data(), 2, 0, "invalid binning factor"},
      {nullptr, dst.data(), 2, 2, "No allocated the src or dst memory"},
      {src.data(), nullptr, 2, 2, "No allocated the src or dst memory"},
  };
  for (const Case &c : cases) {
    for (bool colour : {false, true}) {
      PutLastErrorInfo("before");
      EXPECT_EQ(kavimage::PixelsDataSoftBin(c.source, c.destination, 4, 4, 8, c.x_factor, c.y_factor, colour, 1),
                KAVRIN_ERROR);
      EXPECT_STREQ(GetLastErrorInfo(), c.text);
    }
    PutLastErrorInfo("before");
    EXPECT_EQ(kavimage::PixelsDataSoftBin_AVG(c.source, c.destination, 4, 4, 16, c.x_factor, c.y_factor),
              KAVRIN_ERROR);
    EXPECT_STREQ(GetLastErrorInfo(), c.text);
  }
  EXPECT_EQ(dst, Bytes(64, 0xAA));
}

TEST(SoftBin, ThreeChannelColourOf32BitsIsBinned) {
  // Only 8- and 16-bit three-channel images are refused; the one cell gathers four.
  const Values in = Mosaic(4, 4);
  Bytes src = Pack(32, in), dst(16, 0);
  EXPECT_EQ(kavimage::PixelsDataSoftBin(src.data(), dst.data(), 4, 4, 32, 2, 2, true, 3), KAVRIN_SUCCESS);
  EXPECT_EQ(Unpack(32, dst), (Values{4, 8, 12, 16}));
}

TEST(SoftBin, AveragesAreTruncatedMeans) {
  // 2 x 2 over two rows of 0, 1, 2, ...: output c = (8c + 2) / 4.
  auto means = [](unsigned n, uint32_t step) {
    Values v;
    for (unsigned c = 0; c < n; ++c) v.push_back(step * (8 * c + 2) / 4);
    return v;
  };
  const BinCase cases[] = {
      // Steps of each vector width and one pixel left over, as for the sums.
      {"8-bit 2 x 2 over a wide row", 8, 98, 2, 2, 2, false,
       Frame(98, 2, [](unsigned, unsigned c) { return c; }), means(49, 1)},
      {"16-bit 2 x 2 over a wide row", 16, 50, 2, 2, 2, false,
       Frame(50, 2, [](unsigned, unsigned c) { return 1300 * c; }), means(25, 1300)},
      {"8-bit 1 2 3 4", 8, 2, 2, 2, 2, false, {1, 2, 3, 4}, {2}},
      {"16-bit", 16, 2, 2, 2, 2, false, {65535, 65535, 65535, 65534}, {65534}},
      {"32-bit divides the sums", 32, 2, 2, 2, 2, false, {10, 20, 30, 41}, {25}},
      // Sums past 32 bits (32-bit) and past 16 bits (8-bit, 17 x 17 cells) must not wrap
      // into a dark mean.
      {"32-bit bright", 32, 2, 2, 2, 2, false, {0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu}, {0xFFFFFFFFu}},
      {"8-bit 17 x 17 of 255", 8, 17, 17, 17, 17, false, Values(289, 255), {255}},
      // 7 x 6 by 3 over 0..41: block sums 72, 99, 261, 288 over 9.
      {"8-bit 3 x 3", 8, 7, 6, 3, 3, false, Ramp(42), {8, 11, 29, 32}},
      // Blocks 1 2 3 / 7 8 9 = 30 and 4 5 6 / 10 11 12 = 48, over 6.
      {"16-bit 3 x 2", 16, 6, 2, 3, 2, false, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}, {5, 8}},
  };
  for (const BinCase &c : cases) ExpectBin(c, true);
}

TEST(SoftBin, AveragingRefusesOtherDepths) {
  Bytes src(64, 7), dst(64, 0xAA);
  EXPECT_EQ(kavimage::PixelsDataSoftBin_AVG(src.data(), dst.data(), 4, 4, 12, 2, 2), KAVRIN_ERROR);
  EXPECT_STREQ(GetLastErrorInfo(), "not support this bits mode");
  EXPECT_EQ(dst, Bytes(64, 0xAA));
}

TEST(SoftBin, PlaceholdersDoNothing) {
  Bytes src(16, 1), dst(16, 0xAA);
  EXPECT_EQ(kavimage::PixelsDataSoftBinTo32BIT(src.data(), dst.data(), 4, 4, 8, 2, 2), KAVRIN_ERROR);
  EXPECT_EQ(kavimage::RoiTwoChannels2OneImage(1, 2, 3, 4, 5, 6, 7, dst.data()), KAVRIN_SUCCESS);
  EXPECT_EQ(dst, Bytes(16, 0xAA));
}

// ---------------------------------------------------------------------------
// Flip
// ---------------------------------------------------------------------------

TEST(Flip, InPlaceSwapsOuterRowsAndKeepsTheMiddleOne) {
  // Three rows of two 16-bit pixels of three channels: 12 bytes a row.
  const Values rows = Ramp(18);
  Bytes image = Pack(16, rows);
  EXPECT_EQ(kavimage::KAVRINFlip(image.data(), 2, 3, 16, 3, 0), KAVRIN_SUCCESS);
  Values expected(rows.begin() + 12, rows.end());
  expected.insert(expected.end(), rows.begin() + 6, rows.begin() + 12);
  expected.insert(expected.end(), rows.begin(), rows.begin() + 6);
  EXPECT_EQ(Unpack(16, image), expected);
}

TEST(Flip, CopyReversesRowOrder) {
  const Bytes src = Pack(8, Ramp(8));  // four rows of two
  Bytes dst(8, 0);
  EXPECT_EQ(kavimage::KAVRINFlip((void *)src.data(), 2, 4, 8, 1, dst.data(), 0), KAVRIN_SUCCESS);
  EXPECT_EQ(dst, (Bytes{6, 7, 4, 5, 2, 3, 0, 1}));
  // The copying form handed one buffer twice flips it in place instead of smearing rows.
  Bytes same = src;
  EXPECT_EQ(kavimage::KAVRINFlip(same.data(), 2, 4, 8, 1, same.data(), 0), KAVRIN_SUCCESS);
  EXPECT_EQ(same, dst);
}

TEST(Flip, OtherModesAndMissingBuffersAreRefused) {
  Bytes src = Pack(8, Ramp(8)), dst(8, 0xAA);
  EXPECT_EQ(kavimage::KAVRINFlip(src.data(), 2, 4, 8, 1, dst.data(), 1), KAVRIN_ERROR);
  EXPECT_EQ(kavimage::KAVRINFlip(src.data(), 2, 4, 8, 1, 1), KAVRIN_ERROR);
  EXPECT_EQ(src, Pack(8, Ramp(8)));
  EXPECT_EQ(dst, Bytes(8, 0xAA));
  testing::internal::CaptureStderr();
  EXPECT_EQ(kavimage::KAVRINFlip(nullptr, 2, 4, 8, 1, dst.data(), 0), KAVRIN_ERROR);
  EXPECT_EQ(kavimage::KAVRINFlip(nullptr, 2, 4, 8, 1, 0), KAVRIN_ERROR);
  EXPECT_THAT(testing::internal::GetCapturedStderr(),
              HasSubstr("KAVRIN|KAVBASE|KAVRINFlip|No allocated the src or dist memory!!!"));
  // A negative channel count would make a row length of nearly 2^64 bytes.
  EXPECT_EQ(kavimage::KAVRINFlip(src.data(), 2, 4, 8, -1, dst.data(), 0), KAVRIN_ERROR);
  EXPECT_EQ(kavimage::KAVRINFlip(src.data(), 2, 4, 8, -1, 0), KAVRIN_ERROR);
  EXPECT_EQ(dst, Bytes(8, 0xAA));
}

// ---------------------------------------------------------------------------
// Resize
// ---------------------------------------------------------------------------

TEST(Resize, HalvingAnOddSizeSamplesEverySecondPixel) {
  // 101 -> 51: fx = fy = 2i exactly, so no interpolation happens.
  for (unsigned bits : {8u, 16u}) {
    const Values in = Frame(101, 101, [bits](unsigned r, unsigned c) { return sim::Pixel(r, c, bits); });
    const Bytes src = Pack(bits, in);
    Bytes dst(51 * 51 * bits / 8, 0);
    EXPECT_EQ(kavimage::KAVImgResize((void *)src.data(), bits, 1, 101, 101, dst.data(), 51, 51), KAVRIN_SUCCESS);
    const Values out = Unpack(bits, dst);
    for (unsigned i = 0; i < 51; ++i)
      for (unsigned j = 0; j < 51; ++j) ASSERT_EQ(out[i * 51 + j], in[2 * i * 101 + 2 * j]) << bits << " " << i << "," << j;
  }
}

TEST(Resize, InterpolatesBetweenNeighbours) {
  struct Case {
    const char *what;
    unsigned bits, channels, sw, sh, dw, dh;
    Values input, expected;
  } cases[] = {
      // fx = 0, 1.5, 3: the middle column is half of 10 and half of 20.
      {"8-bit two rows", 8, 1, 4, 2, 3, 2, {0, 10, 20, 30, 0, 10, 20, 30}, {0, 15, 30, 0, 15, 30}},
      {"16-bit two rows", 16, 1, 4, 2, 3, 2, {0, 1000, 2000, 3001, 0, 1000, 2000, 3001}, {0, 1500, 3001, 0, 1500, 3001}},
      // Vertical: fy = 0, 1.5, 3; half of 9 and half of 18 is 13.5, truncated to 13.
      {"8-bit column", 8, 1, 1, 4, 1, 3, {0, 9, 18, 27}, {0, 13, 27}},
      // Three channels: pixel p channel k holds 10 p + 100 k; a single row takes the first row.
      {"8-bit three channels", 8, 3, 4, 2, 3, 1,
       {0, 100, 200, 10, 110, 210, 20, 120, 220, 30, 130, 230, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1},
       {0, 100, 200, 15, 115, 215, 30, 130, 230}},
      // One destination pixel takes the top-left source pixel.
      {"one pixel", 8, 1, 2, 2, 1, 1, {7, 8, 9, 10}, {7}},
  };
  for (const Case &c : cases) {
    const Bytes src = Pack(c.bits, c.input);
    Bytes dst(c.expected.size() * c.bits / 8 + 4, 0xAA);
    EXPECT_EQ(kavimage::KAVImgResize((void *)src.data(), c.bits, c.channels, c.sw, c.sh, dst.data(), c.dw, c.dh),
              KAVRIN_SUCCESS)
        << c.what;
    Bytes expected = Pack(c.bits, c.expected);
    expected.insert(expected.end(), 4, 0xAA);
    EXPECT_EQ(dst, expected) << c.what;
  }
}

TEST(Resize, EnlargingAndMissingBuffersAreRefused) {
  Bytes src(16, 1), dst(64, 0xAA);
  const char *zoom = "can not zoom out the image,dst width > src width or dst height > src height";
  EXPECT_EQ(kavimage::KAVImgResize(src.data(), 8, 1, 4, 4, dst.data(), 5, 4), KAVRIN_ERROR);
  EXPECT_STREQ(GetLastErrorInfo(), zoom);
  PutLastErrorInfo("before");
  EXPECT_EQ(kavimage::KAVImgResize(src.data(), 8, 1, 4, 4, dst.data(), 4, 5), KAVRIN_ERROR);
  EXPECT_STREQ(GetLastErrorInfo(), zoom);
  EXPECT_EQ(kavimage::KAVImgResize(nullptr, 8, 1, 4, 4, dst.data(), 2, 2), KAVRIN_ERROR);
  EXPECT_STREQ(GetLastErrorInfo(), "No allocated the src or dst memory");
  EXPECT_EQ(dst, Bytes(64, 0xAA));
  // Other depths write nothing but succeed.
  EXPECT_EQ(kavimage::KAVImgResize(src.data(), 12, 1, 4, 4, dst.data(), 2, 2), KAVRIN_SUCCESS);
  EXPECT_EQ(dst, Bytes(64, 0xAA));
}

// ---------------------------------------------------------------------------
// Fixed colour binnings of 8-bit mosaics
// ---------------------------------------------------------------------------

using ConvertFn = uint32_t (*)(void *, unsigned int, unsigned int, unsigned int, void *);

TEST(ConvertToSoftBin, CellsAreTruncatedMeansOfOneSite) {
  // BIN44 of 8 x 8: the 16 top-left sites hold 0..15 (mean 7.5 -> 7), the rest 9.
  Values bin44(64, 9);
  for (unsigned p = 0; p < 4; ++p)
    for (unsigned q = 0; q < 4; ++q) bin44[2 * p * 8 + 2 * q] = p * 4 + q;
  // BIN22 of 8 x 4: site (0,0) of the first block 1, 2, 3, 5 -> 11 / 4 = 2; others constant.
  Values bin22 = Mosaic(8, 4);
  bin22[0] = 1, bin22[2] = 2, bin22[16] = 3, bin22[18] = 5;
  struct Case {
    const char *what;
    ConvertFn fn;
    unsigned width, height;
    Values input, expected;
  } cases[] = {
      {"BIN33 of constant 10", kavimage::KAVConvertToSoftBIN33, 6, 6, Values(36, 10), {10, 10, 10, 10}},
      {"BIN22", kavimage::KAVConvertToSoftBIN22, 8, 4, bin22, {2, 2, 1, 2, 3, 4, 3, 4}},
      {"BIN44", kavimage::KAVConvertToSoftBIN44, 8, 8, bin44, {7, 9, 9, 9}},
  };
  for (const Case &c : cases) {
    const Bytes src = Pack(8, c.input);
    Bytes dst(c.expected.size() + 4, 0xAA);
    EXPECT_EQ(c.fn((void *)src.data(), 0, c.width, c.height, dst.data()), KAVRIN_SUCCESS) << c.what;
    Bytes expected = Pack(8, c.expected);
    expected.insert(expected.end(), 4, 0xAA);
    EXPECT_EQ(dst, expected) << c.what;
  }
}

TEST(ConvertToSoftBin, OutputRowsStartAtRowTimesWidthOverN) {
  // Width 9 by 2: two blocks across (4 output bytes a row), rows at 0, 4, 9 and 13.
  const Bytes src(9 * 8, 10);
  Bytes dst(20, 0xEE);
  EXPECT_EQ(kavimage::KAVConvertToSoftBIN22((void *)src.data(), 0, 9, 8, dst.data()), KAVRIN_SUCCESS);
  Bytes expected(20, 10);
  expected[8] = 0xEE;
  expected[17] = expected[18] = expected[19] = 0xEE;
  EXPECT_EQ(dst, expected);
}

TEST(ConvertToSoftBin, MissingBuffersAreRefused) {
  const struct {
    ConvertFn fn;
    const char *name;
  } fns[] = {{kavimage::KAVConvertToSoftBIN22, "KAVConvertToSoftBIN22"},
             {kavimage::KAVConvertToSoftBIN33, "KAVConvertToSoftBIN33"},
             {kavimage::KAVConvertToSoftBIN44, "KAVConvertToSoftBIN44"}};
  for (const auto &f : fns) {
    Bytes buf(64, 0xAA);
    PutLastErrorInfo("before");
    testing::internal::CaptureStderr();
    EXPECT_EQ(f.fn(nullptr, 0, 8, 8, buf.data()), KAVRIN_ERROR);
    EXPECT_EQ(f.fn(buf.data(), 0, 8, 8, nullptr), KAVRIN_ERROR);
    EXPECT_THAT(testing::internal::GetCapturedStderr(),
                HasSubstr(std::string("KAVRINERROR | kavimage.cpp | ") + f.name + " | No allocated the src or dst memory"));
    EXPECT_STREQ(GetLastErrorInfo(), "No allocated the src or dst memory");
    EXPECT_EQ(buf, Bytes(64, 0xAA));
  }
}

}  // namespace
