// KAVCAM: thermistor conversions of the cooler loops and the byte-order helpers that
// turn the cameras' most-significant-byte-first pixels into host order.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "transport/kavcam.h"

namespace {

// Thermistor model 1/T = A + B ln R + C ln^3 R (T in kelvin, R in kOhm).
constexpr double kA = 0.002679;
constexpr double kB = 0.000291;
constexpr double kC = 4.28e-7;
constexpr double kKelvin = 273.15;
constexpr double kMinR = 1, kMaxR = 400;
constexpr double kMinDegree = -50, kMaxDegree = 50;

// The bridge: R = 33 / (V + 1.625) - 10 with V in volts, R in kOhm.
constexpr double kBridgeVolts = 33;
constexpr double kBridgeOffset = 1.625;
constexpr double kBridgeR = 10;

size_t Pixels(uint32_t width, uint32_t height) { return static_cast<size_t>(width) * height; }

void SwapPairs(uint8_t *buf, size_t pixels) {
  for (size_t i = 0; i < pixels; ++i) std::swap(buf[2 * i], buf[2 * i + 1]);
}

// (high, low) on the wire -> low byte (low << shift), high byte high: the value
// left-aligned in 16 bits.
void LeftAlign(uint8_t *buf, size_t pixels, int shift) {
  for (size_t i = 0; i < pixels; ++i) {
    const uint8_t high = buf[2 * i];
    buf[2 * i] = static_cast<uint8_t>(buf[2 * i + 1] << shift);
    buf[2 * i + 1] = high;
  }
}

constexpr uint32_t kDeNoiseWidth = 1312;
constexpr uint32_t kDarkLeft = 15;   // dark pixels at the start of a row
constexpr uint32_t kDarkRight = 8;   // and at its end
constexpr int kDarkLift = 10;        // kept above black after the dark level is taken off

}  // namespace

double KAVCAM::RToDegree(double r) {
  r = std::clamp(r, kMinR, kMaxR);
  const double l = std::log(r);
  return 1.0 / (kA + kB * l + kC * l * l * l) - kKelvin;
}

// The inverse of RToDegree: the real root of C L^3 + B L + (A - 1/T) = 0 in closed form.
double KAVCAM::DegreeToR(double degree) {
  degree = std::clamp(degree, kMinDegree, kMaxDegree);
  const double y = (kA - 1.0 / (degree + kKelvin)) / kC;
  const double x = kB / (3 * kC);
  const double s = std::sqrt(y * y / 4 + x * x * x);
  const double l = std::exp(std::log(s - y / 2) / 3) - std::exp(std::log(s + y / 2) / 3);
  return std::exp(l);
}

double KAVCAM::mVToDegree(double mv) { return RToDegree(kBridgeVolts / (mv / 1000 + kBridgeOffset) - kBridgeR); }

double KAVCAM::DegreeTomV(double degree) {
  return kBridgeVolts * 1000 / (kBridgeR + DegreeToR(degree)) - kBridgeOffset * 1000;
}

void KAVCAM::SWIFT_MSBLSB16BITS(uint8_t *buf, uint32_t width, uint32_t height) {
  for (uint32_t row = 0; row < height; ++row) SwapPairs(buf + 2 * Pixels(width, row), width);
}

void KAVCAM::SWIFT_MSBLSB12BITS(uint8_t *buf, uint32_t width, uint32_t height) {
  SwapPairs(buf, Pixels(width, height));
}

void KAVCAM::SWIFT_MSBLSB14BITS(uint8_t *buf, uint32_t width, uint32_t height) {
  SwapPairs(buf, Pixels(width, height));
}

void KAVCAM::KAVDOR_SWIFT_MSBLSB12BITS(uint8_t *buf, uint32_t width, uint32_t height) {
  LeftAlign(buf, Pixels(width, height), 4);
}

void KAVCAM::KAVDOR_SWIFT_MSBLSB14BITS(uint8_t *buf, uint32_t width, uint32_t height) {
  LeftAlign(buf, Pixels(width, height), 2);
}

// Built apart and copied, so that `dst` may overlap `src`.
void KAVCAM::KAVDOR_SWIFT_8BitsTo16Bits(uint8_t *dst, const uint8_t *src, uint32_t width, uint32_t height) {
  const size_t pixels = Pixels(width, height);
  std::vector<uint8_t> work(2 * pixels);
  for (size_t i = 0; i < pixels; ++i) work[2 * i + 1] = src[i];
  if (!work.empty()) memcpy(dst, work.data(), work.size());
}

// The sensor of this width has dark pixels at both ends of every row: their mean is the
// row's dark level, taken off the image pixels (and the right dark pixels). At high gain
// bright pixels saturate earlier.
void KAVCAM::KAVDOR_DeNoise(uint8_t *buf, uint32_t width, uint32_t height, double gain) {
  if (width != kDeNoiseWidth) return;
  const int threshold = gain * 10 > 800 ? 200 : 245;
  for (uint32_t r = 0; r < height; ++r) {
    uint8_t *row = buf + Pixels(width, r);
    int sum = 0;
    for (uint32_t i = 0; i < kDarkLeft; ++i) sum += row[i];
    for (uint32_t i = width - kDarkRight; i < width; ++i) sum += row[i];
    const int level = sum / static_cast<int>(kDarkLeft + kDarkRight);
    for (uint32_t i = kDarkLeft; i < width; ++i) {
      int v = row[i] - level + kDarkLift;
      if (v > threshold) v = 255;
      if (v < 0) v = 0;
      row[i] = static_cast<uint8_t>(v);
    }
  }
}
