/*
 * Generates frames in the orders in which the sensor taps deliver them, taking each sample's value
 * from a label callback so the layouts stay independent of the pixel pattern. For one body
 * KutSendOrder first lists the rows, paired or single, and KutTapFrame interleaves their samples;
 * for the other KevTapFrame interleaves the two halves of each row. KutModel::lay_out picks
 * between them and then writes the frame number and stamp over the result.
 */
#include "sim/usb3/kut_model.h"

#include <algorithm>

#include "sim/device/pixels.h"

namespace sim {

namespace {

constexpr uint32_t kMiddle = 4848;

// These cameras send a 16-bit sample least significant byte first.
void Put(std::vector<uint8_t> &out, uint32_t bits, uint16_t v) {
  out.push_back(static_cast<uint8_t>(v));
  if (bits == 16) out.push_back(static_cast<uint8_t>(v >> 8));
}

}  // namespace

// The window's rows are split where the taps meet; the camera pairs what both taps hold and
// sends the rest of the longer part as single rows. Which case a window is follows the
// camera's own bounds around the middle row.
std::vector<KutRows> KutSendOrder(uint32_t width, uint32_t height, uint32_t start, uint32_t rows) {
  // Signed arithmetic lets a count fall below zero, in which case the loops add nothing: a half
  // window of 100 rows asks for -28 singles.
  const int64_t h = height, s = start, r = rows, end = s + r;
  std::vector<KutRows> out;
  auto pairs = [&](int64_t t, int64_t b, int64_t n) {
    for (int64_t i = 0; i < n; ++i) out.push_back({uint32_t(t + i), uint32_t(b + i)});
  };
  auto singles = [&](int64_t t, int64_t n) {
    for (int64_t i = 0; i < n; ++i) out.push_back({uint32_t(t + i), KutRows::kSingle});
  };
  // The lead-in pairs rows 0 to 59 with the 60 rows from h - 64; the lead-out at the end pairs 60
  // to 63 with the last four. The branches between them therefore deal with rows 64 to h - 65.
  pairs(0, h - 64, 60);
  const bool whole = width == 13968 && height == 9696;
  const bool half = !whole && ((s <= 4780 && end <= 4912) || (s > 4783 && r <= 4912));
  const bool above = !whole && !half && s <= 4780 && end > 4915 && r < 9696 - 2 * s;
  const bool below = !whole && !half && s <= 4780 && end > 4915 && r > 9696 - 2 * s;
  if (half) {
    singles(64, r - 128);
  } else if (above) {
    // The lower tap holds end - 4848 rows, 64 of them in the lead-in and lead-out.
    const int64_t lower = end - kMiddle - 64;
    // With start 1000 and 5000 rows, end is 6000 and lower is 1088: rows 64 to 1151 pair with 3848
    // to 4935, then 1152 to 3847 go singly.
    pairs(64, kMiddle - s, lower);
    singles(64 + lower, (kMiddle - s) - (64 + lower));
  } else if (below) {
    // With start 4000 and 3000 rows, upper is 784: rows 64 to 847 pair with 848 to 1631, and 1632
    // to 2935 follow singly.
    const int64_t upper = kMiddle - s - 64;
    pairs(64, kMiddle - s, upper);
    singles(kMiddle - s + upper, (h - 64) - (kMiddle - s + upper));
  } else {
    // Windows that match no other case land here too, among them one centred exactly on the
    // middle, where r equals 9696 - 2 * s.
    pairs(64, h / 2, h / 2 - 64);
  }
  const int64_t last = whole || (!half && !above && !below) ? h : r;
  pairs(60, last - 4, 4);
  return out;
}

std::vector<uint8_t> KutTapFrame(uint32_t width, uint32_t height, uint32_t start, uint32_t bits, const Label &label) {
  std::vector<uint8_t> out;
  out.reserve(size_t{width} * height * bits / 8);
  const uint32_t c = width / 2;
  for (const KutRows &p : KutSendOrder(width, height, start, height)) {
    if (p.b == KutRows::kSingle) {
      // A single row goes out in fours, two columns from each half: 0, c, 1, c + 1. This needs an
      // even c, or the last step would run past the half.
      for (uint32_t k = 0; k < c; k += 2) {
        for (uint32_t col : {k, c + k, k + 1, c + k + 1}) Put(out, bits, label(p.t, col));
      }
      continue;
    }
    for (uint32_t j = 0; j < c; ++j) {
      Put(out, bits, label(p.t, j));
      Put(out, bits, label(p.b, j));
      Put(out, bits, label(p.t, c + j));
      Put(out, bits, label(p.b, c + j));
    }
  }
  // The camera fills what a layout leaves over (an odd centred window's last row).
  out.resize(size_t{width} * height * bits / 8, 0);
  return out;
}

std::vector<uint8_t> KevTapFrame(uint32_t width, uint32_t height, uint32_t bits, const Label &label) {
  std::vector<uint8_t> out;
  out.reserve(size_t{width} * height * bits / 8);
  for (uint32_t r = 0; r < height; ++r) {
    // A row of width 8 is sent as columns 0, 4, 1, 5, 2, 6, 3, 7.
    for (uint32_t j = 0; j < width / 2; ++j) {
      Put(out, bits, label(r, j));
      Put(out, bits, label(r, width / 2 + j));
    }
  }
  return out;
}

std::vector<uint8_t> PlainFrame(uint32_t width, uint32_t height, uint32_t bits, const Label &label) {
  std::vector<uint8_t> out;
  out.reserve(size_t{width} * height * bits / 8);
  for (uint32_t r = 0; r < height; ++r)
    for (uint32_t c = 0; c < width; ++c) Put(out, bits, label(r, c));
  return out;
}

KutModel::KutModel(bool kev)
    : CommandModel({.width = kev ? 19776u : 13968u,
                    .height = kev ? 13120u : 9696u,
                    .counter = DdrCounter::Odra,
                    .binned_width = kev ? 9888u : 0u}),
      kev_(kev) {
  for (uint16_t index : {1, 2, 7, 8}) set_status_page(index, {});
}

uint16_t KutModel::Sample(uint32_t row, uint32_t column, uint32_t bits) {
  return bits == 8 ? Pixel8(row, column) : Pixel16(row, column);
}

std::vector<uint8_t> KutModel::lay_out(const Window &w) const {
  // Layout rows count from the window's top, so w.first is added to label them with chip rows.
  const Label label = [&](uint32_t r, uint32_t c) { return Sample(w.first + r, c, w.bits); };
  std::vector<uint8_t> out =
      kev_ ? KevTapFrame(w.width, w.rows, w.bits, label) : KutTapFrame(w.width, w.rows, w.first, w.bits, label);
  std::copy(std::begin(kFrameNumber), std::end(kFrameNumber), out.begin());
  put_stamp(out, kGpsRegister);
  return out;
}

void KutModel::written(const RegWrite &w) {
  CommandModel::written(w);
  if (w.space == Space::Fpga && w.reg == kGpsRegister) restream();
}

}  // namespace sim
