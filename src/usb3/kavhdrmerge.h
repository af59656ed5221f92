// The linearity-HDR merge of the dual-gain USB3 cameras.
//
// In the "Linearity HDR" read mode such a camera reads every pixel through a high-gain and a
// low-gain path and sends both readings of a row side by side: a row of W samples holds the
// high-gain readings of sensor columns 0 .. W/2 - 1 and then the low-gain readings of the same
// columns. 16-bit samples arrive most significant byte first with the 12-bit sensor value in
// their upper bits (the code value is the sample shifted right by 4).
//
// The merge keeps the high-gain code value where it is at or below the threshold `hdrX` and
// takes the low-gain code value scaled by high = k x low + b above it; k and b are refitted
// by least squares on every frame (status 1) over pixels valid in both readings, with a
// ten-entry history that supplies a fallback when a frame gives no usable fit. The result
// is written into the high half of each row, the low half is zeroed.
//
// `kavhdr::Variant` holds what the camera classes carrying the merge do differently (their
// read modes, statuses, sampling, accepted ranges, starting values and error texts); each
// class keeps one `kavhdr::Merge` over its row and forwards its HDR operations and its
// PixelReAlignment to it.
#pragma once

#include <array>
#include <cstdint>

#include "camera/kavcontrols.h"

namespace kavhdr {

struct Variant {
  const char *file;      // the class's log token ("KAVGRIVVOP.CPP")
  uint32_t merge_mode;   // the read mode that merges ("Linearity HDR")
  uint32_t test_mode;    // the "test HDR" read mode
  bool test_reduces;     // test HDR at 16 bits: both halves reduced to code values
  bool low_half_status;  // status 2 delivers the low-gain half (else only 0, 1 and the high half)
  bool fixed_start;      // the starting k and b are `start_k`, `start_b`, not the configured ones
  double start_k, start_b;
  uint32_t row_step;      // rows sampled by the fit: index divisible by this
  uint16_t sample_above;  // high code value accepted as a sample: sample_above < v <= sample_top
  uint16_t sample_top;
  uint32_t fit_min;            // samples needed to compute a fit
  uint32_t accept_min;         // samples needed to accept it
  double k_min, k_max;         // accepted slope
  double b_min, b_max;         // accepted intercept
  const char *set_index_text;  // SetHDRParameter with an index above 2
  const char *get_index_text;  // GetHDRParameter with an index above 2
  // A sample's high code value also lies below the threshold hdrX.
  bool below_x = false;
  // The history's mean after a rejected fit starts from the rejected slope and intercept
  // (added to the entries' sum before the division).
  bool mean_from_fit = false;
};

// The variant rows of the three classes that carry the merge.
inline constexpr Variant kVop{
    .file = "KAVGRIVVOP.CPP", .merge_mode = 1, .test_mode = 2, .test_reduces = true, .low_half_status = true,
    .fixed_start = false, .start_k = 0, .start_b = 0, .row_step = 10, .sample_above = 500, .sample_top = 4094,
    .fit_min = 10, .accept_min = 10, .k_min = 16, .k_max = 19, .b_min = -10000, .b_max = -2000,
    .set_index_text = "invalid index,can only 0,1,2", .get_index_text = "invalid index,can only 0,1,2"};
// As the template, without the test-HDR reduction.
inline constexpr Variant kVespanoz{
    .file = "KAVVESPANOZ.CPP", .merge_mode = 1, .test_mode = 2, .test_reduces = false, .low_half_status = true,
    .fixed_start = false, .start_k = 0, .start_b = 0, .row_step = 10, .sample_above = 500, .sample_top = 4094,
    .fit_min = 10, .accept_min = 10, .k_min = 16, .k_max = 19, .b_min = -10000, .b_max = -2000,
    .set_index_text = "Invalid index,can only 0,1,2 under Linearity HDR read mode.",
    .get_index_text = "Invalid index,can only 0,1,2"};
// HDR in read mode 2, test HDR in 3; no low-half status; fixed starting values; every fifth
// row, high code values 1..4093, a fit accepted from 11 samples within its own ranges.
inline constexpr Variant kTova{
    .file = "KAVTOVA.CPP", .merge_mode = 2, .test_mode = 3, .test_reduces = true, .low_half_status = false,
    .fixed_start = true, .start_k = 8.5, .start_b = -1110.0, .row_step = 5, .sample_above = 0, .sample_top = 4093,
    .fit_min = 10, .accept_min = 11, .k_min = 5, .k_max = 12, .b_min = -5000, .b_max = 500,
    .set_index_text = "can only set index 0,1,2", .get_index_text = "can only set index 0,1,2"};

// The cooled KAVVOP: samples of high code value 51 up to below the threshold, a fit from 11
// samples, the history's mean started from the rejected fit; no test-HDR read mode.
inline constexpr Variant kKavVop{
    .file = "KAVVOP.CPP", .merge_mode = 1, .test_mode = 2, .test_reduces = false, .low_half_status = true,
    .fixed_start = false, .start_k = 0, .start_b = 0, .row_step = 10, .sample_above = 50, .sample_top = 4095,
    .fit_min = 11, .accept_min = 11, .k_min = 16, .k_max = 19, .b_min = -10000, .b_max = -2000,
    .set_index_text = "invalid index,can only set 0,1,2", .get_index_text = "invalid index,can only set 0,1,2",
    .below_x = true, .mean_from_fit = true};

// The ranges of the HDR controls a class of the variant reports: the status and showKB
// switches, the accepted slope (step 0.01) and intercept (step 1). The threshold has none.
constexpr std::array<kavcontrols::Range, 4> ControlRanges(const Variant &v) {
  return {{{CONTROL_HDR_correction, 0, 1, 1},
           {CONTROL_HDR_L_k, v.k_min, v.k_max, 0.01},
           {CONTROL_HDR_L_b, v.b_min, v.b_max, 1},
           {CONTROL_HDR_showKB, 0, 1, 1}}};
}
inline constexpr std::array<kavcontrols::Range, 4> kVopRanges = ControlRanges(kVop);
inline constexpr std::array<kavcontrols::Range, 4> kKavVopRanges = ControlRanges(kKavVop);

inline constexpr uint32_t kHistory = 10;
inline constexpr uint32_t kMaxSamples = 84000;  // pixel pairs a fit looks at, at most
inline constexpr uint32_t kRefused = 0xFFFFFFFF;
inline constexpr double kBadIndexValue = 4294967295.0;

// The code value of the big-endian 16-bit sample at p.
inline uint16_t CodeValue(const uint8_t *p) { return static_cast<uint16_t>(((p[0] << 8) | p[1]) >> 4); }

// One row of W 16-bit samples merged with k, b and the threshold x (low half zeroed).
void MergeRow(uint8_t *row, uint32_t w, double x, double k, double b);

class Merge {
 public:
  explicit Merge(const Variant &variant);

  // The raw W x H frame of `bits` (8 or 16) in the read mode, in place, by the status.
  void Realign(uint8_t *raw, uint32_t w, uint32_t h, uint32_t bits, uint32_t readmode);
  // Refits hdrLk, hdrLb and the history entry at hdrKbIndex from a 16-bit HDR frame.
  void Fit(const uint8_t *raw, uint32_t w, uint32_t h);

  // The setters act only in the merging read mode and answer 0 elsewhere.
  uint32_t SetStatus(uint32_t readmode, uint8_t status);
  uint32_t SetShowKB(uint32_t readmode, uint8_t show);
  uint32_t SetParameter(uint32_t readmode, uint8_t index, double value);
  double GetParameter(uint8_t index) const;

  const Variant &variant() const { return v_; }
  double StartK() const;
  double StartB() const;

  double hdrX = 3500.0;
  double hdrLk;
  double hdrLb;
  uint8_t hdrStatus = 1;
  uint8_t hdrShowKB = 0;
  int32_t hdrKbIndex = 0;
  std::array<double, kHistory> hdrLkHistory{};
  std::array<double, kHistory> hdrLbHistory{};

 private:
  bool Accepted(double k, double b) const;
  void ResetHistory();
  void MergeFrame(uint8_t *raw, uint32_t w, uint32_t h) const;

  const Variant &v_;
};

}  // namespace kavhdr
