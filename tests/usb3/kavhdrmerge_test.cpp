// The linearity-HDR merge on small synthetic rows: the merge of one row, the statuses, the
// test-HDR reduction, 8-bit rows, the fit with its history and fallbacks, and the setters.
#include "usb3/kavhdrmerge.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <utility>
#include <vector>

#include "core/kavconfig.h"
#include "kavrin.h"

namespace {

using kavhdr::Merge;

// A raw 16-bit sample of code value c: c in the upper 12 bits, the lower 4 bits set from the
// column so that a reduction that keeps them shows.
uint16_t Sample(uint16_t c, size_t col) { return static_cast<uint16_t>((c << 4) | (col & 0xF)); }

// A frame of h rows of w 16-bit samples, big-endian; high(row, col) and low(row, col) give the
// code values of the two halves.
struct Frame {
  uint32_t w, h;
  std::vector<uint8_t> bytes;
  Frame(uint32_t w_, uint32_t h_, const std::function<uint16_t(size_t, size_t)> &high,
        const std::function<uint16_t(size_t, size_t)> &low)
      : w(w_), h(h_), bytes(size_t{w_} * h_ * 2) {
    for (size_t r = 0; r < h; ++r)
      for (size_t c = 0; c < w / 2; ++c) {
        Put(r, c, Sample(high(r, c), c));
        Put(r, w / 2 + c, Sample(low(r, c), c + 7));
      }
  }
  void Put(size_t r, size_t c, uint16_t v) {
    bytes[(r * w + c) * 2] = static_cast<uint8_t>(v >> 8);
    bytes[(r * w + c) * 2 + 1] = static_cast<uint8_t>(v);
  }
  uint16_t At(size_t r, size_t c) const {
    return static_cast<uint16_t>(bytes[(r * w + c) * 2] << 8 | bytes[(r * w + c) * 2 + 1]);
  }
  void LowHalfIsZero() const {
    for (size_t r = 0; r < h; ++r)
      for (size_t c = w / 2; c < w; ++c) ASSERT_EQ(At(r, c), 0u) << r << "," << c;
  }
};

// A frame whose high and low readings lie on high = k x low + b for the fit's samples.
Frame Linear(double k, double b, uint32_t w = 200, uint32_t h = 100) {
  auto low = [](size_t r, size_t c) { return static_cast<uint16_t>(330 + (r * 7 + c * 3) % 180); };
  auto high = [=](size_t r, size_t c) {
    const double v = low(r, c) * k + b + 0.5;
    return static_cast<uint16_t>(v < 0 ? 0 : v > 4095 ? 4095 : v);  // 12-bit code values
  };
  return Frame(w, h, high, low);
}

Frame Dark(uint32_t w = 200, uint32_t h = 100) {
  return Frame(
      w, h, [](size_t r, size_t c) { return uint16_t((r + c) % 500); },
      [](size_t r, size_t c) { return uint16_t((r * 3 + c) % 40); });
}

constexpr uint32_t kHdr = 1, kTest = 2, kFull = 0;

TEST(HdrMerge, RowKeepsHighUpToTheThresholdAndScalesLowAboveItClampedAndTruncated) {
  struct Case {
    uint16_t high, low;
    double x, k, b;
    uint16_t out;
  } cases[] = {
      {3500, 4000, 3500, 16.9, -6350, 3500},  // at the threshold: the high code value
      {100, 4095, 3500, 16.9, -6350, 100},    // below it
      {0, 4095, 3500, 19.0, 0, 0},           {3501, 1000, 3500, 17.0, -7000, 10000},  // just above it: scaled low value
      {4000, 700, 3500, 17.0, -6350, 5550},  {4000, 4095, 3500, 16.9, -6350, 62855},  // 62855.5 truncated
      {4000, 700, 3500, 16.9, -6350, 5479},                                           // 5479.999.. in double, truncated
      {4000, 4095, 3500, 19.0, 0, 65535},                                             // 77805 clamped at the top
      {4000, 100, 3500, 16.0, -10000, 0},                                             // -8400 clamped at the bottom
      {4095, 4095, 4095, 16.9, -6350, 4095},  // threshold at the top: never scaled
  };
  for (const Case &c : cases) {
    Frame f(
        4, 1, [&](size_t, size_t) { return c.high; }, [&](size_t, size_t) { return c.low; });
    kavhdr::MergeRow(f.bytes.data(), 4, c.x, c.k, c.b);
    EXPECT_EQ(f.At(0, 0), c.out) << c.high << " " << c.low << " " << c.k << " " << c.b;
    EXPECT_EQ(f.At(0, 1), c.out);
    f.LowHalfIsZero();
  }
}

TEST(HdrMerge, StatusesOfTheHdrReadModeAt16Bits) {
  auto high = [](size_t r, size_t c) { return uint16_t(r * 100 + c); };  // all at or below 3500
  auto low = [](size_t r, size_t c) { return uint16_t(2000 + r * 10 + c); };
  const Frame in(16, 4, high, low);
  struct Case {
    uint8_t status;
    std::function<uint16_t(const Frame &, size_t, size_t)> expect;
  } cases[] = {
      {0, [&](const Frame &, size_t r, size_t c) { return high(r, c); }},
      {1, [&](const Frame &, size_t r, size_t c) { return high(r, c); }},
      {2, [&](const Frame &, size_t r, size_t c) { return in.At(r, 8 + c); }},  // raw low sample
      {3, [&](const Frame &, size_t r, size_t c) { return in.At(r, c); }},      // raw high sample
      {200, [&](const Frame &, size_t r, size_t c) { return in.At(r, c); }},
  };
  for (const Case &c : cases) {
    Merge m(kavhdr::kVop);
    m.hdrStatus = c.status;
    Frame f = in;
    m.Realign(f.bytes.data(), f.w, f.h, 16, kHdr);
    for (size_t r = 0; r < f.h; ++r)
      for (size_t col = 0; col < 8; ++col) ASSERT_EQ(f.At(r, col), c.expect(in, r, col)) << int(c.status);
    f.LowHalfIsZero();
  }
  // The third class knows no low-half status: 2 delivers the high half.
  Merge tova(kavhdr::kTova);
  tova.hdrStatus = 2;
  Frame f = in;
  tova.Realign(f.bytes.data(), f.w, f.h, 16, 2);
  for (size_t col = 0; col < 8; ++col) EXPECT_EQ(f.At(1, col), in.At(1, col));
  f.LowHalfIsZero();
}

TEST(HdrMerge, TestHdrReducesBothHalvesToCodeValues) {
  auto high = [](size_t r, size_t c) { return uint16_t(4000 + r + c); };
  auto low = [](size_t r, size_t c) { return uint16_t(300 + r * 5 + c); };
  const Frame in(12, 3, high, low);
  for (const auto *variant : {&kavhdr::kVop, &kavhdr::kTova}) {
    Merge m(*variant);
    Frame f = in;
    m.Realign(f.bytes.data(), f.w, f.h, 16, variant->test_mode);
    for (size_t r = 0; r < f.h; ++r)
      for (size_t c = 0; c < 6; ++c) {
        EXPECT_EQ(f.At(r, c), high(r, c));
        EXPECT_EQ(f.At(r, 6 + c), low(r, c));
      }
  }
  Merge vespanoz(kavhdr::kVespanoz);
  Frame f = in;
  vespanoz.Realign(f.bytes.data(), f.w, f.h, 16, kTest);
  EXPECT_EQ(f.bytes, in.bytes);
}

TEST(HdrMerge, EightBitHdrRowsKeepTheHighHalfAndOtherModesAreUntouched) {
  std::vector<uint8_t> in(10 * 3);
  for (size_t i = 0; i < in.size(); ++i) in[i] = static_cast<uint8_t>(i + 1);
  Merge m(kavhdr::kVop);
  std::vector<uint8_t> f = in;
  m.Realign(f.data(), 10, 3, 8, kHdr);
  for (size_t r = 0; r < 3; ++r)
    for (size_t c = 0; c < 10; ++c) EXPECT_EQ(f[r * 10 + c], c < 5 ? in[r * 10 + c] : 0) << r << "," << c;
  EXPECT_EQ(m.hdrKbIndex, 0) << "no fit on 8-bit rows";

  const Frame frame = Linear(17.0, -5000.0, 20, 10);
  struct Case {
    uint32_t bits, mode;
  } untouched[] = {{16, kFull}, {8, kFull}, {8, kTest}, {16, 3}};
  for (const Case &c : untouched) {
    Frame g = frame;
    m.Realign(g.bytes.data(), g.w, g.h, c.bits, c.mode);
    EXPECT_EQ(g.bytes, frame.bytes) << c.bits << " " << c.mode;
  }
  EXPECT_EQ(m.hdrKbIndex, 0);
}

TEST(HdrMerge, FitRecoversSlopeAndInterceptFromSyntheticPairs) {
  struct Case {
    const kavhdr::Variant *variant;
    double k, b;
  } cases[] = {
      {&kavhdr::kVop, 17.25, -4321.0},     {&kavhdr::kVop, 16.05, -2100.0}, {&kavhdr::kVop, 18.9, -5900.0},
      {&kavhdr::kVespanoz, 17.5, -5000.0}, {&kavhdr::kTova, 8.0, -2000.0},  {&kavhdr::kTova, 6.0, 400.0},
  };
  for (const Case &c : cases) {
    Merge m(*c.variant);
    Frame f = Linear(c.k, c.b);
    m.Fit(f.bytes.data(), f.w, f.h);
    EXPECT_NEAR(m.hdrLk, c.k, 0.01) << c.k;
    EXPECT_NEAR(m.hdrLb, c.b, 5.0) << c.b;
    EXPECT_EQ(m.hdrLkHistory[0], m.hdrLk);
    EXPECT_EQ(m.hdrLbHistory[0], m.hdrLb);
  }
}

TEST(HdrMerge, FitSamplesEveryTenthRowAndFifthColumnWithinTheAcceptedCodeValues) {
  // Pairs off the line everywhere but on the sampled rows and columns: the fit sees the line.
  const double k = 17.0, b = -5000.0;
  auto low = [](size_t r, size_t c) { return static_cast<uint16_t>(330 + (r * 7 + c * 3) % 180); };
  auto high = [&](size_t r, size_t c) {
    if (r % 10 || c % 5) return uint16_t(r % 2 ? 4095 : 2000);
    return static_cast<uint16_t>(low(r, c) * k + b);
  };
  Merge m(kavhdr::kVop);
  Frame f(200, 100, high, low);
  m.Fit(f.bytes.data(), f.w, f.h);
  EXPECT_NEAR(m.hdrLk, k, 0.01);
  EXPECT_NEAR(m.hdrLb, b, 5.0);
}

TEST(HdrMerge, RejectedFitFallsBackOnTheHistoryMeanOrTheConfiguredValues) {
  HDR_lk_ini = 16.9;
  HDR_lb_ini = -6350.0;
  const Frame dark = Dark();
  const Frame steep = Linear(25.0, -5000.0);  // slope out of range
  const Frame tiny = Frame(
      8, 10, [](size_t, size_t) { return uint16_t(2000); },
      [](size_t, size_t) { return uint16_t(400); });  // one sample only

  // Right after a reset: the mean of entry 0 alone, the configured values.
  for (const Frame *f : {&dark, &steep, &tiny}) {
    Merge m(kavhdr::kVop);
    m.SetStatus(kHdr, 1);
    Frame g = *f;
    m.Realign(g.bytes.data(), g.w, g.h, 16, kHdr);
    EXPECT_EQ(m.hdrKbIndex, 1);
    EXPECT_DOUBLE_EQ(m.hdrLk, 16.9);
    EXPECT_DOUBLE_EQ(m.hdrLb, -6350.0);
    EXPECT_DOUBLE_EQ(m.hdrLkHistory[1], 16.9);
  }

  // With two accepted fits behind it: the mean of the three entries before the current one.
  Merge m(kavhdr::kVop);
  for (double k : {17.0, 18.0}) {
    Frame g = Linear(k, -5000.0);
    m.Realign(g.bytes.data(), g.w, g.h, 16, kHdr);
  }
  Frame g = dark;
  m.Realign(g.bytes.data(), g.w, g.h, 16, kHdr);
  EXPECT_EQ(m.hdrKbIndex, 3);
  EXPECT_NEAR(m.hdrLk, (16.9 + 17.0 + 18.0) / 3, 0.01);
  EXPECT_NEAR(m.hdrLb, (-6350.0 - 5000.0 - 5000.0) / 3, 5.0);

  // A history mean outside the accepted ranges gives the configured values.
  Merge odd(kavhdr::kVop);
  odd.hdrLkHistory[0] = 30.0;
  g = dark;
  odd.Realign(g.bytes.data(), g.w, g.h, 16, kHdr);
  EXPECT_DOUBLE_EQ(odd.hdrLk, 16.9);
  EXPECT_DOUBLE_EQ(odd.hdrLb, -6350.0);

  // The third class falls back on its fixed values.
  Merge tova(kavhdr::kTova);
  g = Frame(
      200, 100, [](size_t, size_t) { return uint16_t(0); }, [](size_t, size_t) { return uint16_t(0); });
  tova.Realign(g.bytes.data(), g.w, g.h, 16, 2);
  EXPECT_DOUBLE_EQ(tova.hdrLk, 8.5);
  EXPECT_DOUBLE_EQ(tova.hdrLb, -1110.0);
}

// The cooled KAVVOP's variant. Catches samples at or above the threshold taken into the fit,
// the history's mean not started from the rejected fit, and a flat low-gain field (the
// determinant 0) putting a value that is no number into the slope, the history or the image.
TEST(HdrMerge, KavVopSamplesBelowTheThresholdAndStartsItsMeanFromTheRejectedFit) {
  HDR_lk_ini = 16.9;
  HDR_lb_ini = -6350.0;
  auto low = [](size_t r, size_t c) { return static_cast<uint16_t>(330 + (r * 7 + c * 3) % 140); };
  // Every other sampled column off the line, its high value above the threshold.
  const Frame split(
      200, 100, [&](size_t r, size_t c) { return static_cast<uint16_t>(c % 10 == 5 ? 3500 : low(r, c) * 17 - 5000); },
      low);
  Merge m(kavhdr::kKavVop);
  m.hdrX = 3000;
  m.Fit(split.bytes.data(), split.w, split.h);
  EXPECT_NEAR(m.hdrLk, 17.0, 1e-6);
  EXPECT_NEAR(m.hdrLb, -5000.0, 1e-3);

  // A fit of slope 2 is rejected; with entries 17 and 18 (-5000, -6000) before index 2 the
  // mean is (2 + 17 + 18) / 2 and (-3000 - 5000 - 6000) / 2.
  const Frame shallow(
      200, 100, [](size_t r, size_t c) { return static_cast<uint16_t>((1700 + (r * 7 + c * 3) % 180) * 2 - 3000); },
      [](size_t r, size_t c) { return static_cast<uint16_t>(1700 + (r * 7 + c * 3) % 180); });
  Merge mean(kavhdr::kKavVop);
  mean.hdrLkHistory[0] = 17.0, mean.hdrLbHistory[0] = -5000.0;
  mean.hdrLkHistory[1] = 18.0, mean.hdrLbHistory[1] = -6000.0;
  mean.hdrKbIndex = 2;
  mean.Fit(shallow.bytes.data(), shallow.w, shallow.h);
  EXPECT_NEAR(mean.hdrLk, 18.5, 1e-6);
  EXPECT_NEAR(mean.hdrLb, -7000.0, 1e-3);
  EXPECT_EQ(mean.hdrLkHistory[2], mean.hdrLk);

  // A flat low-gain field: the fit is rejected, the configured values used, all finite.
  Merge flat(kavhdr::kKavVop);
  ASSERT_EQ(flat.SetStatus(kHdr, 1), 0u);
  for (int frame = 0; frame < 3; ++frame) {
    Frame g(
        200, 100, [](size_t r, size_t c) { return uint16_t(60 + (r * 200 + c) % 4000); },
        [](size_t, size_t) { return uint16_t(400); });
    flat.Realign(g.bytes.data(), g.w, g.h, 16, kHdr);
    EXPECT_DOUBLE_EQ(flat.hdrLk, 16.9) << frame;
    EXPECT_DOUBLE_EQ(flat.hdrLb, -6350.0) << frame;
    for (size_t e = 0; e < kavhdr::kHistory; ++e) ASSERT_TRUE(std::isfinite(flat.hdrLkHistory[e])) << e;
    EXPECT_EQ(g.At(17, 90), uint16_t(400 * 16.9 - 6350));  // high 3550: above the threshold
  }
}

// Catches the KAVVOP variant's fit taken from 10 samples (it needs more than 10) or refused
// at 11: one row, every fifth column sampled, the pairs on high = 17 x low - 5000.
TEST(HdrMerge, KavVopFitNeedsMoreThanTenSamples) {
  HDR_lk_ini = 16.9;
  HDR_lb_ini = -6350.0;
  auto low = [](size_t, size_t c) { return static_cast<uint16_t>(330 + c * 2); };
  auto high = [&](size_t r, size_t c) { return static_cast<uint16_t>(low(r, c) * 17 - 5000); };
  for (uint32_t half : {50u, 55u}) {  // 10 and 11 sampled columns
    Merge m(kavhdr::kKavVop);
    const Frame f(2 * half, 1, high, low);
    m.Fit(f.bytes.data(), f.w, f.h);
    EXPECT_NEAR(m.hdrLk, half == 55 ? 17.0 : 16.9, 1e-6) << half;
    EXPECT_NEAR(m.hdrLb, half == 55 ? -5000.0 : -6350.0, 1e-3) << half;
  }
}

// One row whose sampled columns (every fifth) hold the given pairs of high and low code values;
// the columns between them hold 0, which no variant samples.
Frame Pairs(const std::vector<std::pair<uint16_t, uint16_t>> &pairs) {
  const uint32_t half = static_cast<uint32_t>(pairs.size()) * 5;
  auto at = [&](size_t c, bool high) -> uint16_t {
    if (c % 5 != 0) return 0;
    return high ? pairs[c / 5].first : pairs[c / 5].second;
  };
  return Frame(
      2 * half, 1, [&](size_t, size_t c) { return at(c, true); }, [&](size_t, size_t c) { return at(c, false); });
}

// n pairs exactly on high = k x low + b (integer k and b: the fit gives them exactly), lows
// from `low` on in steps of 13.
std::vector<std::pair<uint16_t, uint16_t>> OnLine(size_t n, int k, int b, int low) {
  std::vector<std::pair<uint16_t, uint16_t>> pairs;
  for (size_t i = 0; i < n; ++i) {
    const int l = low + 13 * static_cast<int>(i);
    pairs.push_back({static_cast<uint16_t>(k * l + b), static_cast<uint16_t>(l)});
  }
  return pairs;
}

// `pairs` with `extra` more pairs of high code value `high` far off the line (low 4000).
std::vector<std::pair<uint16_t, uint16_t>> With(std::vector<std::pair<uint16_t, uint16_t>> pairs, size_t extra,
                                                uint16_t high) {
  for (size_t i = 0; i < extra; ++i) pairs.push_back({high, static_cast<uint16_t>(4000 - i)});
  return pairs;
}

// Catches the bounds of a fit moved by one: the samples a variant needs to compute and to
// accept a fit (KAVTOVA computes one from 10 but accepts it only from 11), the high code
// values it samples (above 500 up to 4094; above 0 up to 4093), and the accepted slope's ends
// (16.0 and 19.0 themselves accepted). A rejected fit of a fresh merge falls back on the
// starting values.
TEST(HdrMerge, FitBoundsOfTheVariants) {
  HDR_lk_ini = 16.9;
  HDR_lb_ini = -6350.0;
  struct Case {
    const char *what;
    const kavhdr::Variant *variant;
    std::vector<std::pair<uint16_t, uint16_t>> pairs;
    bool accepted;
    double k, b;  // the fit when accepted
  } cases[] = {
      {"template: 10 samples accepted", &kavhdr::kVop, OnLine(10, 17, -5000, 330), true, 17, -5000},
      {"template: 9 samples too few", &kavhdr::kVop, OnLine(9, 17, -5000, 330), false, 0, 0},
      {"third class: 10 samples computed but not accepted", &kavhdr::kTova, OnLine(10, 8, -2000, 300), false, 0, 0},
      {"third class: 11 samples accepted", &kavhdr::kTova, OnLine(11, 8, -2000, 300), true, 8, -2000},
      {"template: slope exactly 16 accepted", &kavhdr::kVop, OnLine(12, 16, -3000, 220), true, 16, -3000},
      {"template: slope exactly 19 accepted", &kavhdr::kVop, OnLine(12, 19, -3000, 200), true, 19, -3000},
      {"template: slope 15 refused", &kavhdr::kVop, OnLine(12, 15, -3000, 240), false, 0, 0},
      {"template: high code 500 is no sample", &kavhdr::kVop, With(OnLine(10, 17, -5000, 330), 5, 500), true, 17,
       -5000},
      {"template: high code 501 is a sample", &kavhdr::kVop, With(OnLine(10, 17, -5000, 330), 5, 501), false, 0, 0},
      {"template: high code 4095 is no sample", &kavhdr::kVop, With(OnLine(10, 17, -5000, 330), 5, 4095), true, 17,
       -5000},
      {"template: high code 4094 is a sample", &kavhdr::kVop, With(OnLine(10, 17, -5000, 330), 5, 4094), false, 0, 0},
      {"third class: high code 4094 is no sample", &kavhdr::kTova, With(OnLine(11, 8, -2000, 300), 5, 4094), true, 8,
       -2000},
      {"third class: high code 4093 is a sample", &kavhdr::kTova, With(OnLine(11, 8, -2000, 300), 5, 4093), false, 0,
       0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Merge m(*c.variant);
    const Frame f = Pairs(c.pairs);
    m.Fit(f.bytes.data(), f.w, f.h);
    EXPECT_NEAR(m.hdrLk, c.accepted ? c.k : m.StartK(), 1e-9);
    EXPECT_NEAR(m.hdrLb, c.accepted ? c.b : m.StartB(), 1e-6);
  }
}

TEST(HdrMerge, FallbackWithNoEntryBeforeTheCurrentOneTakesTheConfiguredValues) {
  // Configured values of 0.0 leave entry 0 empty: at index 0 there is nothing to average.
  HDR_lk_ini = 0.0;
  HDR_lb_ini = 0.0;
  Merge m(kavhdr::kVop);
  const Frame dark = Dark();
  m.Fit(dark.bytes.data(), dark.w, dark.h);
  EXPECT_EQ(m.hdrLk, 0.0);
  EXPECT_EQ(m.hdrLb, 0.0);
  Frame g = dark;
  m.Realign(g.bytes.data(), g.w, g.h, 16, kHdr);  // merged with 0, 0: nothing above the threshold
  EXPECT_EQ(m.hdrLk, 0.0);
  for (size_t c = 0; c < g.w / 2; ++c) EXPECT_EQ(g.At(3, c), (3 + c) % 500);
}

TEST(HdrMerge, HistoryWrapsAfterTenFramesAndThenAveragesAllTen) {
  HDR_lk_ini = 16.9;
  HDR_lb_ini = -6350.0;
  Merge m(kavhdr::kVop);
  const double ks[] = {16.2, 16.5, 17.0, 17.5, 18.0, 18.5, 18.8, 16.4, 17.7};
  for (size_t i = 0; i < 9; ++i) {
    Frame g = Linear(ks[i], -4000.0);
    m.Realign(g.bytes.data(), g.w, g.h, 16, kHdr);
    EXPECT_EQ(m.hdrKbIndex, static_cast<int32_t>(i + 1));
  }
  Frame g = Linear(17.1, -4000.0);
  m.Realign(g.bytes.data(), g.w, g.h, 16, kHdr);
  EXPECT_EQ(m.hdrKbIndex, 0) << "the tenth frame wraps to entry 0";
  EXPECT_NEAR(m.hdrLkHistory[0], 17.1, 0.01);
  double sum = 17.1;
  for (double k : ks) sum += k;
  g = Dark();
  m.Realign(g.bytes.data(), g.w, g.h, 16, kHdr);
  EXPECT_EQ(m.hdrKbIndex, 1);
  EXPECT_NEAR(m.hdrLk, sum / 10, 0.01) << "entry 1 was filled: the mean of all ten";
}

TEST(HdrMerge, StatusOneRefitsOverACallerValueStatusZeroKeepsIt) {
  HDR_lk_ini = 16.9;
  HDR_lb_ini = -6350.0;
  Merge m(kavhdr::kVop);
  ASSERT_EQ(m.SetParameter(kHdr, 1, 18.0), 0u);
  EXPECT_EQ(m.GetParameter(1), 18.0);
  Frame g = Linear(17.0, -5000.0);
  m.Realign(g.bytes.data(), g.w, g.h, 16, kHdr);
  EXPECT_NEAR(m.GetParameter(1), 17.0, 0.01);

  ASSERT_EQ(m.SetStatus(kHdr, 0), 0u);
  ASSERT_EQ(m.SetParameter(kHdr, 1, 18.0), 0u);
  ASSERT_EQ(m.SetParameter(kHdr, 2, -7000.0), 0u);
  ASSERT_EQ(m.SetParameter(kHdr, 0, 1000.0), 0u);
  for (int i = 0; i < 2; ++i) {
    g = Linear(17.0, -5000.0);
    Frame in = g;
    m.Realign(g.bytes.data(), g.w, g.h, 16, kHdr);
    EXPECT_EQ(m.hdrLk, 18.0);
    EXPECT_EQ(m.hdrLb, -7000.0);
    const uint16_t h = in.At(0, 0) >> 4, l = in.At(0, g.w / 2) >> 4;
    EXPECT_EQ(g.At(0, 0), h > 1000 ? static_cast<uint16_t>(l * 18.0 - 7000.0) : h);
  }
}

TEST(HdrMerge, SettersActOnlyInTheHdrReadMode) {
  HDR_lk_ini = 16.9;
  HDR_lb_ini = -6350.0;
  Merge m(kavhdr::kVop);
  EXPECT_EQ(m.SetStatus(kFull, 0), 0u);
  EXPECT_EQ(m.SetShowKB(kTest, 1), 0u);
  EXPECT_EQ(m.SetParameter(kFull, 0, 100.0), 0u);
  EXPECT_EQ(m.SetParameter(kFull, 3, 100.0), 0u);
  EXPECT_EQ(m.hdrStatus, 1);
  EXPECT_EQ(m.hdrShowKB, 0);
  EXPECT_EQ(m.GetParameter(0), 3500.0);
  EXPECT_EQ(m.GetParameter(1), 16.9);
  EXPECT_EQ(m.GetParameter(2), -6350.0);

  // Status 1 resets the history but keeps k and b.
  EXPECT_EQ(m.SetParameter(kHdr, 1, 18.5), 0u);
  Frame g = Linear(17.0, -5000.0);
  m.Realign(g.bytes.data(), g.w, g.h, 16, kHdr);
  m.hdrLk = 18.2;
  EXPECT_EQ(m.SetStatus(kHdr, 1), 0u);
  EXPECT_EQ(m.hdrKbIndex, 0);
  EXPECT_EQ(m.hdrLkHistory[1], 0.0);
  EXPECT_EQ(m.hdrLkHistory[0], 16.9);
  EXPECT_EQ(m.hdrLk, 18.2);
  EXPECT_EQ(m.SetShowKB(kHdr, 1), 0u);
  EXPECT_EQ(m.hdrShowKB, 1);
}

TEST(HdrMerge, BadIndexAndValuesThatAreNoNumberAreRefusedWithTheClassText) {
  struct Case {
    const kavhdr::Variant *variant;
    const char *set_text, *get_text;
  } cases[] = {
      {&kavhdr::kVop, "invalid index,can only 0,1,2", "invalid index,can only 0,1,2"},
      {&kavhdr::kVespanoz, "Invalid index,can only 0,1,2 under Linearity HDR read mode.",
       "Invalid index,can only 0,1,2"},
      {&kavhdr::kTova, "can only set index 0,1,2", "can only set index 0,1,2"},
  };
  for (const Case &c : cases) {
    Merge m(*c.variant);
    const uint32_t hdr = c.variant->merge_mode;
    EXPECT_EQ(m.SetParameter(hdr, 3, 1.0), 0xFFFFFFFFu);
    EXPECT_STREQ(GetKAVRINLastError(), c.set_text);
    EXPECT_EQ(m.GetParameter(3), 4294967295.0);
    EXPECT_STREQ(GetKAVRINLastError(), c.get_text);
    EXPECT_EQ(m.GetParameter(255), 4294967295.0);
    for (double bad : {std::nan(""), std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()})
      for (uint8_t index : {0, 1, 2}) {
        const double before = m.GetParameter(index);
        EXPECT_EQ(m.SetParameter(hdr, index, bad), 0xFFFFFFFFu);
        EXPECT_EQ(m.GetParameter(index), before);
      }
  }
}

}  // namespace
