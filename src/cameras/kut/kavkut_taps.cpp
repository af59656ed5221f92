/*
 * Puts frames received in tap order into row order and splits KAVKEV's gain. For four taps,
 * ChooseLayout picks a layout from the window's place on the sensor, Sections lists its row runs
 * in the order received, and ReAlignFourTap walks that list with one running input position. Two
 * taps need no layout, so ReAlignTwoTap works row by row. Both keep the GPS bytes aside before
 * moving samples and write them to the start of the frame at the end.
 */
#include "cameras/kut/kavkut_taps.h"

#include <algorithm>
#include <cstring>
#include <vector>


namespace kavkut {

namespace {

// Rows of the lead-in pairs and of the lead-out pairs.
constexpr uint32_t kLeadIn = 60, kLeadOut = 4, kLeadRows = 64;
// The bounds of the layouts, in sensor rows around the middle row.
constexpr uint32_t kHalfStartMax = 4780, kHalfEndMax = 4912, kBelowStart = 4783, kCentreEndMax = 4915;
constexpr uint32_t kBodyPairsBelow = 4784, kSingleFromBelow = 9632;

// Copies sample `from` of the received frame to sample `to` of the ordered one.
struct Mover {
  const uint8_t *in;
  uint8_t *out;
  size_t bytes;  // of a sample
  void operator()(size_t to, size_t from) const { std::memcpy(out + to * bytes, in + from * bytes, bytes); }
};

}  // namespace

const char *LayoutName(Layout l) {
  switch (l) {
    case Layout::FullFrame:
      return "full frame";
    case Layout::OneHalf:
      return "one half";
    case Layout::AboveCentre:
      return "above centre";
    case Layout::BelowCentre:
      return "below centre";
    case Layout::Centred:
      return "centred";
  }
  return "?";
}

// Decides by where the window lies around the middle row. From row 1000 the balanced height is
// 9696 - 2000 = 7696 rows: 5000 rows give AboveCentre, 8000 BelowCentre and exactly 7696 Centred.
Layout ChooseLayout(uint32_t width, uint32_t height, uint32_t start, uint32_t rows) {
  const uint64_t s = start, end = uint64_t{start} + rows;
  if (width == kKutWidth && height == kKutHeight) return Layout::FullFrame;
  if ((s <= kHalfStartMax && end <= kHalfEndMax) || (s > kBelowStart && rows <= kHalfEndMax)) return Layout::OneHalf;
  if (s <= kHalfStartMax && end > kCentreEndMax) {
    // Signed, so that the comparison stays valid whatever the start.
    const int64_t balanced = int64_t{kKutHeight} - 2 * int64_t{start};
    if (int64_t{rows} < balanced) return Layout::AboveCentre;
    if (int64_t{rows} > balanced) return Layout::BelowCentre;
  }
  return Layout::Centred;
}

// The order of the entries is the order of reception. A pair section fills two rows at once, a
// single section one.
size_t Sections(Layout layout, uint32_t height, uint32_t start, uint32_t rows, Section (&out)[4]) {
  const uint32_t h = height, s = start, r = rows;
  size_t n = 0;
  out[n++] = {0, h - kLeadRows, kLeadIn, false};
  switch (layout) {
    case Layout::FullFrame:
    case Layout::Centred:
      out[n++] = {kLeadRows, h / 2, h / 2 - kLeadRows, false};
      break;
    case Layout::OneHalf:
      // The 64 lead pairs take 128 rows and the rest come singly, so fewer than 128 rows would
      // wrap this count.
      out[n++] = {kLeadRows, 0, r - 2 * kLeadRows, true};
      break;
    case Layout::AboveCentre:
      // With start 1000 and 5000 rows: 1088 pairs and 2696 single rows, which with the 128 lead
      // rows make 5000.
      out[n++] = {kLeadRows, kKutMiddleRow - s, s + r - kHalfEndMax, false};
      out[n++] = {s + r - kKutMiddleRow, 0, kKutHeight - 2 * s - h, true};
      break;
    case Layout::BelowCentre:
      // With start 1000 and 8000 rows: 3784 pairs and 304 single rows, which with the 128 lead
      // rows make 8000.
      out[n++] = {kLeadRows, kKutMiddleRow - s, kBodyPairsBelow - s, false};
      out[n++] = {kSingleFromBelow - 2 * s, 0, h + 2 * s - kKutHeight, true};
      break;
  }
  // The full frame and the centred layout pair rows 60 .. 63 with the frame's last rows,
  // the others with the window's (the same rows once the window is the frame).
  const uint32_t last = layout == Layout::FullFrame || layout == Layout::Centred ? h : r;
  // Listed last because it is received last, although rows 60 .. 63 lie before the body.
  out[n++] = {kLeadIn, last - kLeadOut, kLeadOut, false};
  return n;
}

bool ReAlignFourTap(uint8_t *frame, uint32_t width, uint32_t height, uint32_t bits, uint32_t start, uint32_t rows,
                    bool gps) {
  // Refuses before a byte is moved. The width must divide by 4 because a single row takes four
  // samples for two columns of each half.
  if (frame == nullptr || width == 0 || width % 4 != 0 || height < kMinWindowRows || rows != height ||
      uint64_t{start} + rows > kKutHeight)
    return false;
  const size_t bytes = bits == 8 ? 1 : 2;
  const size_t total = size_t{width} * height * bytes;
  uint8_t saved[kGpsMoved] = {};
  const size_t keep = gps && total > kGpsFrom ? std::min(kGpsMoved, total - kGpsFrom) : 0;
  std::memcpy(saved, frame + kGpsFrom, keep);

  // A second buffer is needed, as a sample's target may hold one not yet read.
  std::vector<uint8_t> ordered(total, 0);
  const Mover move{frame, ordered.data(), bytes};
  const size_t c = width / 2;
  Section sections[4];
  const size_t n = Sections(ChooseLayout(width, height, start, rows), height, start, rows, sections);
  size_t in = 0;  // the next received sample
  for (size_t k = 0; k < n; ++k) {
    const Section &sec = sections[k];
    for (uint32_t i = 0; i < sec.count; ++i) {
      const size_t t = size_t{sec.first + i} * width;
      if (sec.single) {
        // In a row of 8, the first four samples go to columns 0, 4, 1 and 5.
        for (size_t col = 0; col < c; col += 2, in += 4) {
          move(t + col, in);
          move(t + c + col, in + 1);
          move(t + col + 1, in + 2);
          move(t + c + col + 1, in + 3);
        }
        continue;
      }
      const size_t b = size_t{sec.second + i} * width;
      // In rows of 8, the first four samples go to column 0 of both rows, then column 4 of both.
      for (size_t col = 0; col < c; ++col, in += 4) {
        move(t + col, in);
        move(b + col, in + 1);
        move(t + c + col, in + 2);
        move(b + c + col, in + 3);
      }
    }
  }
  std::memcpy(frame, ordered.data(), total);
  // Goes over the first ordered pixels, so it must follow the copy above.
  std::memcpy(frame, saved, keep);
  return true;
}

// One scratch row is enough, since samples stay within their row.
bool ReAlignTwoTap(uint8_t *frame, uint32_t width, uint32_t height, uint32_t bits, bool gps) {
  if (frame == nullptr || width % 2 != 0) return false;
  const size_t bytes = bits == 8 ? 1 : 2;
  const size_t total = size_t{width} * height * bytes;
  uint8_t saved[kGpsMoved] = {};
  const size_t keep = gps && total > kGpsFrom ? std::min(kGpsMoved, total - kGpsFrom) : 0;
  std::memcpy(saved, frame + kGpsFrom, keep);
  std::vector<uint8_t> row(size_t{width} * bytes);
  const size_t half = width / 2;
  for (uint32_t r = 0; r < height; ++r) {
    uint8_t *line = frame + size_t{r} * width * bytes;
    const Mover move{line, row.data(), bytes};
    // Even samples fill the left half and odd ones the right: in a row of 4, samples 0, 1, 2, 3 go
    // to columns 0, 2, 1, 3.
    for (size_t p = 0; p < width; ++p) move(p % 2 == 0 ? p / 2 : half + p / 2, p);
    std::memcpy(line, row.data(), row.size());
  }
  std::memcpy(frame, saved, keep);
  return true;
}

// Low gain up to 60 (60 gives 2400), then the high-gain switch with the analog part starting
// again: 61 gives 0 and 157 gives 3840.
KevGain KevGainSplit(double gain) {
  constexpr double kStep = 40, kDigitalUnity = 8, kLowTop = 60, kHighFrom = 61, kHighTop = 157, kAnalogTop = 3840;
  if (gain <= kLowTop) return {kStep * gain, kDigitalUnity, 0};
  // The max holds gains between 60 and 61 at 0 instead of a negative value.
  if (gain <= kHighTop) return {std::max(0.0, kStep * (gain - kHighFrom)), kDigitalUnity, 1};
  // The analog part stays at its top and the digital one goes on from 8: a gain of 158 gives 9.
  return {kAnalogTop, gain - kHighFrom - 96 + kDigitalUnity, 1};
}

}  // namespace kavkut
