/*
 * Turns the paired high-gain and low-gain readings of a raw frame into one reading per column,
 * working in place. Realign chooses the work from read mode, bit depth and status. Under status 1
 * it moves to the next history slot, lets Fit store a new slope and intercept, and then has
 * MergeFrame apply them to that same frame; under status 0 the values already held are applied.
 * Buffer extents come from w and h alone, so raw must hold h full rows.
 */
#include "usb3/kavhdrmerge.h"

#include <cmath>
#include <cstring>

#include "core/kavconfig.h"
#include "core/kavlog.h"

namespace kavhdr {

namespace {

void PutSample(uint8_t *p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v >> 8);
  p[1] = static_cast<uint8_t>(v);
}

// v clamped to 0..65535 and truncated toward zero; a value that is no number gives 0.
uint16_t ClampToSample(double v) {
  // The negated test also catches NaN, which compares false with everything. Both limits must
  // precede the cast, because converting an out-of-range double to uint16_t is undefined.
  if (!(v > 0.0)) return 0;
  if (v > 65535.0) return 65535;
  return static_cast<uint16_t>(v);
}

}  // namespace

// With x 3500, k 17 and b -6000, a high value of 3600 beside a low value of 600 becomes 600 * 17 -
// 6000 = 4200. The output is not shifted back up by 4, so merged values can exceed 4095. When w is
// odd, the last sample of the row is left as it was.
void MergeRow(uint8_t *row, uint32_t w, double x, double k, double b) {
  const size_t half = w / 2;
  uint8_t *low = row + half * 2;
  for (size_t j = 0; j < half; ++j) {
    uint8_t *hp = row + j * 2, *lp = low + j * 2;
    const uint16_t h = CodeValue(hp);
    const uint16_t out = h > x ? ClampToSample(CodeValue(lp) * k + b) : h;
    PutSample(hp, out);
    PutSample(lp, 0);
  }
}

Merge::Merge(const Variant &variant) : v_(variant) {
  hdrLk = StartK();
  hdrLb = StartB();
  hdrLkHistory[0] = hdrLk;
  hdrLbHistory[0] = hdrLb;
}

double Merge::StartK() const { return v_.fixed_start ? v_.start_k : HDR_lk_ini.load(); }
double Merge::StartB() const { return v_.fixed_start ? v_.start_b : HDR_lb_ini.load(); }

bool Merge::Accepted(double k, double b) const {
  return k >= v_.k_min && k <= v_.k_max && b >= v_.b_min && b <= v_.b_max;
}

// Realign advances hdrKbIndex before it fits, so the first fit lands in slot 1 and the starting
// values in slot 0 count towards fallback means until the index wraps.
void Merge::ResetHistory() {
  hdrLkHistory.fill(0.0);
  hdrLbHistory.fill(0.0);
  hdrKbIndex = 0;
  hdrLkHistory[0] = StartK();
  hdrLbHistory[0] = StartB();
}

void Merge::MergeFrame(uint8_t *raw, uint32_t w, uint32_t h) const {
  const size_t row_bytes = size_t{w} * 2;
  for (size_t i = 0; i < h; ++i) MergeRow(raw + i * row_bytes, w, hdrX, hdrLk, hdrLb);
}

void Merge::Fit(const uint8_t *raw, uint32_t w, uint32_t h) {
  const size_t row_bytes = size_t{w} * 2;
  const size_t half = w / 2;
  double sl = 0, sh = 0, sll = 0, shl = 0;
  uint32_t n = 0;
  for (size_t i = 0; i < h && n < kMaxSamples; i += v_.row_step) {
    const uint8_t *row = raw + i * row_bytes;
    for (size_t j = 0; j < half && n < kMaxSamples; j += 5) {
      const uint16_t hv = CodeValue(row + j * 2);
      if (hv <= v_.sample_above || hv > v_.sample_top || (v_.below_x && !(hv < hdrX))) continue;
      const double l = CodeValue(row + (half + j) * 2);
      sl += l;
      sh += hv;
      sll += l * l;
      shl += hv * l;
      ++n;
    }
  }
  double k = 0, b = 0;
  const double d = n * sll - sl * sl;
  // d is zero when all low readings are equal, which leaves no slope to compute. k then stays 0,
  // below the k_min of the variants in the header, so the fallback takes over. Five pairs each of
  // low 400, high 1800 and low 500, high 3500 give k 17 and b -5000.
  if (n >= v_.fit_min && d != 0.0) {
    k = (n * shl - sl * sh) / d;
    b = (sh * sll - sl * shl) / d;
  }
  if (n < v_.accept_min || !Accepted(k, b)) {
    // The history's mean: of all ten entries once the one about to be replaced was filled,
    // else of those before it; with none before it, the starting values.
    const size_t idx = static_cast<size_t>(hdrKbIndex);
    // An empty slot is recognised by both values being 0.0, which relies on the zero fill in
    // ResetHistory.
    const bool full = hdrLkHistory[idx] != 0.0 || hdrLbHistory[idx] != 0.0;
    const size_t count = full ? kHistory : idx;
    if (count == 0) {
      k = StartK();
      b = StartB();
    } else {
      // A rejected fit that is no number adds nothing.
      const bool from_fit = v_.mean_from_fit && std::isfinite(k) && std::isfinite(b);
      double sk = from_fit ? k : 0, sb = from_fit ? b : 0;
      for (size_t e = 0; e < count; ++e) {
        sk += hdrLkHistory[e];
        sb += hdrLbHistory[e];
      }
      k = sk / static_cast<double>(count);
      b = sb / static_cast<double>(count);
      // Starting values enter the history unchecked, so a mean can miss the ranges: for kVop, a
      // configured slope of 10 averaged with a fitted 17 gives 13.5, below 16.
      if (!Accepted(k, b)) {
        k = StartK();
        b = StartB();
      }
    }
    OutputDebugPrintf(4, "KAVRIN|%s|CalculateHDR_L_kb|%u samples, fit not used, k %f b %f", v_.file, n, k, b);
  }
  hdrLk = k;
  hdrLb = b;
  hdrLkHistory[static_cast<size_t>(hdrKbIndex)] = k;
  hdrLbHistory[static_cast<size_t>(hdrKbIndex)] = b;
}

void Merge::Realign(uint8_t *raw, uint32_t w, uint32_t h, uint32_t bits, uint32_t readmode) {
  const size_t half = w / 2;
  if (readmode == v_.merge_mode && bits == 16) {
    const size_t row_bytes = size_t{w} * 2;
    if (hdrStatus == 0) {
      MergeFrame(raw, w, h);
    } else if (hdrStatus == 1) {
      // The slot runs 0 to 9 and wraps; it must move before Fit, which writes to the current one.
      hdrKbIndex = hdrKbIndex >= static_cast<int32_t>(kHistory) - 1 ? 0 : hdrKbIndex + 1;
      Fit(raw, w, h);
      MergeFrame(raw, w, h);
    } else if (hdrStatus == 2 && v_.low_half_status) {
      for (size_t i = 0; i < h; ++i) {
        uint8_t *row = raw + i * row_bytes;
        // The low readings move unshifted, with the code value still in the upper 12 bits, unlike
        // a merged row.
        std::memcpy(row, row + half * 2, half * 2);
        std::memset(row + half * 2, 0, half * 2);
      }
    } else {
      for (size_t i = 0; i < h; ++i) std::memset(raw + i * row_bytes + half * 2, 0, half * 2);
    }
  } else if (readmode == v_.test_mode && bits == 16 && v_.test_reduces) {
    const size_t samples = size_t{w} / 2 * 2;
    for (size_t i = 0; i < h; ++i) {
      uint8_t *row = raw + i * size_t{w} * 2;
      for (size_t j = 0; j < samples; ++j) PutSample(row + j * 2, CodeValue(row + j * 2));
    }
  } else if (readmode == v_.merge_mode && bits == 8) {
    // One byte per sample here, and the status is not consulted. An odd middle column is cleared
    // too: w 5 keeps 2 bytes and clears 3.
    for (size_t i = 0; i < h; ++i) std::memset(raw + i * size_t{w} + half, 0, w - half);
  } else {
    OutputDebugPrintf(4, "KAVRIN|%s|PixelReAlignment|read mode %u bits %u: nothing to do", v_.file, readmode, bits);
  }
}

uint32_t Merge::SetStatus(uint32_t readmode, uint8_t status) {
  if (readmode != v_.merge_mode) return 0;
  hdrStatus = status;
  if (status == 1) ResetHistory();
  return 0;
}

uint32_t Merge::SetShowKB(uint32_t readmode, uint8_t show) {
  if (readmode == v_.merge_mode) hdrShowKB = show;
  return 0;
}

// Under status 1 a slope or intercept set here lasts only until the next 16-bit merge frame, when
// Fit replaces it; a threshold stays.
uint32_t Merge::SetParameter(uint32_t readmode, uint8_t index, double value) {
  if (readmode != v_.merge_mode) return 0;
  if (index > 2) {
    LogLastError(v_.file, "SetHDRParameter", v_.set_index_text);
    return kRefused;
  }
  if (!std::isfinite(value)) {
    LogLastError(v_.file, "SetHDRParameter", "the value is not a number");
    return kRefused;
  }
  (index == 0 ? hdrX : index == 1 ? hdrLk : hdrLb) = value;
  return 0;
}

double Merge::GetParameter(uint8_t index) const {
  switch (index) {
    case 0:
      return hdrX;
    case 1:
      return hdrLk;
    case 2:
      return hdrLb;
    default:
      LogLastError(v_.file, "GetHDRParameter", v_.get_index_text);
      return kBadIndexValue;
  }
}

}  // namespace kavhdr
