// The tap orders of the KUT family's sensors and the family's frame arithmetic, as pure
// functions of a buffer and its geometry (tested without a camera).
//
// KAVKUT's sensor is read through four taps: an upper and a lower vertical half, each split
// into a left and a right half of the row. The upper tap delivers the window rows above
// sensor row 4848, the lower tap the rows from 4848 on; while both have rows they come as
// pair groups, the rest of the longer part as single-row groups. Let C = W / 2:
//   pair group, column j of the row pair (t, b): (t, j), (b, j), (t, C + j), (b, C + j);
//   single-row group, columns k, k + 1 (k even) of row r: (r, k), (r, C + k), (r, k + 1),
//   (r, C + k + 1).
// A row pair is C pair groups (j ascending), a single row C / 2 single-row groups. Every
// layout sends the window's first 60 rows paired with rows H - 64 .. H - 5 first (lead-in),
// then its body, then rows 60 .. 63 paired with the last four rows (lead-out).
//
// KAVKEV's sensor is read through two taps: every row arrives as alternating samples of its
// left and its right half.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kavkut {

// KAVKUT's sensor: every read-out is the whole width; the taps meet at the middle row.
inline constexpr uint32_t kKutWidth = 13968, kKutHeight = 9696;
inline constexpr uint32_t kKutMiddleRow = kKutHeight / 2;
// A window shorter than this has no room for the lead-in and lead-out rows of the layouts.
inline constexpr uint32_t kMinWindowRows = 128;
// With GPS stamping on, these bytes behind the 4-byte frame number are the stamp block; they
// move to the frame's start unordered.
inline constexpr size_t kGpsFrom = 4, kGpsMoved = 512;

enum class Layout : uint8_t { FullFrame, OneHalf, AboveCentre, BelowCentre, Centred };
const char *LayoutName(Layout l);

// The layout of a frame `width` x `height` read from sensor row `start`, `rows` rows.
Layout ChooseLayout(uint32_t width, uint32_t height, uint32_t start, uint32_t rows);

// One section of a four-tap frame: `count` row pairs (first + i, second + i), or, with
// `single`, `count` single rows first + i.
struct Section {
  uint32_t first, second, count;
  bool single;
};
// The sections of `layout` in the order the camera sends them: lead-in, body (one or two),
// lead-out. Answers how many it wrote into `out` (at most 4).
size_t Sections(Layout layout, uint32_t height, uint32_t start, uint32_t rows, Section (&out)[4]);

// Puts a four-tap frame of `width` x `height` samples of `bits` (8, or 16 with the two bytes
// of a sample kept in the order received) into row order, in place. `start` is the window's
// first sensor row and `rows` its height. With `gps` the 512 bytes from byte 4 of the
// frame as received are written over its first 512 bytes afterwards.
// Refused (false, the frame untouched): a null frame, a width that is not a multiple of 4,
// a window of fewer than 128 rows, `rows` other than `height`, a window beyond the sensor.
// In the centred layout of an odd height the body covers 2 x (height / 2) - 128 rows:
// row height - 65 receives no data and is 0.
bool ReAlignFourTap(uint8_t *frame, uint32_t width, uint32_t height, uint32_t bits, uint32_t start, uint32_t rows,
                    bool gps);

// Puts a two-tap frame into row order in place: sample i of a row goes to column i / 2 when
// i is even and width / 2 + i / 2 when odd. The GPS bytes as for the four taps. Refused
// (false, untouched): a null frame, an odd width.
bool ReAlignTwoTap(uint8_t *frame, uint32_t width, uint32_t height, uint32_t bits, bool gps);

// KAVKEV's gain split: the analog word, the digital gain and the high-gain switch.
// Up to 60: 40 x gain, 8, 0; up to 157: 40 x (gain - 61), 8, 1; above: 3840, gain - 149, 1.
// The analog word never goes below 0 (gains between 60 and 61).
struct KevGain {
  double analog, digital, hgc;
  bool operator==(const KevGain &) const = default;
};
KevGain KevGainSplit(double gain);

}  // namespace kavkut
