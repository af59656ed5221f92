/*
 * Converts between a gain and decibels for each read mode, and works out which sensor rows to read
 * for a region. Both conversions take the curve from the mode's gain group and split it into
 * segments, so each must stay the inverse of the other: a changed constant has to change in both.
 * The functions keep no state.
 */
#include "cameras/nen/kavnen_sensor.h"

#include <algorithm>
#include <cmath>

namespace kavnen {

namespace {
// The formula has no finite value at code 4095; 4000 gives about 32.69 dB, and above it the curves
// add a logarithm of the gain instead.
constexpr double kAnalogTop = 4000, kAnalogFull = 4095;
// The dB of analog code 4000.
const double kTopDb = -20 * std::log10(1 - kAnalogTop / kAnalogFull);
// Offsets that make each curve continuous, 0 dB at gain 0 in groups A and C.
constexpr double kLowOffset = 7.66168407114673;     // -20 log10(1 - 2400 / 4095)
constexpr double kMidOffsetA = 0.08201388783304;    // group A above gain 25
constexpr double kMidOffsetB = 6.69289383584692;    // group B above gain 55
// Each is kTopDb plus its curve's offset, for example 32.69 + 0.08 for A, and has to follow if an
// offset changes.
constexpr double kTopA = 32.77261990398482, kTopB = 39.38349985199869, kTopC = 25.028921945005045;
// The first dB of the upper segments.
constexpr double kDbMidA = 7.78, kDbTopA = 32.78, kDbMidB = 6.7, kDbTopB = 39.4, kDbTopC = 25.05;

double AnalogDb(double analog) { return -20 * std::log10(1 - analog / kAnalogFull); }
// The fraction of the analog range of `db` above `offset`.
double AnalogFraction(double db) { return 1 - std::pow(10, -db / 20); }

// Read mode 10 is in group B too but is left out here, which is how it ends up without a decibel
// value.
bool HighGainCurve(uint32_t mode) { return mode == 1 || mode == 9; }
}  // namespace

std::optional<double> GainToDb(uint32_t mode, double g) {
  const GainGroup group = Mode(mode).group;
  const double analog = GainFor(group, g).analog;
  if (group == GainGroup::A) {
    if (g <= 25) return AnalogDb(analog) - kLowOffset;
    if (g <= 65) return AnalogDb(analog) + kMidOffsetA;
    // (g - 57) / 8 is 1 at gain 65, so the logarithm starts at 0 and this segment joins the one
    // below.
    return kTopA + std::log10((g - 57) / 8);
  }
  if (HighGainCurve(mode)) {
    if (g <= 55) return AnalogDb(analog);
    if (g <= 100) return AnalogDb(analog) + kMidOffsetB;
    return kTopB + std::log10((g - 92) / 8);
  }
  if (group != GainGroup::C) return std::nullopt;
  if (g <= 100) return AnalogDb(analog) - kLowOffset;
  return kTopC + std::log10((g - 92) / 8);
}

std::optional<double> DbToGain(uint32_t mode, double db, bool colour) {
  const GainGroup group = Mode(mode).group;
  if (group == GainGroup::A) {
    // 0 dB gives code 2400, and 2400 / 40 - 60 is gain 0.
    if (db < kDbMidA) return AnalogFraction(db + kLowOffset) * kAnalogFull / 40 - 60;
    if (db < kDbTopA) return AnalogFraction(db - kMidOffsetA) * kAnalogFull / 40 - 35;
    // One unit above kTopA gives 8 x 10 + 57 = 137, which GainToDb turns back into kTopA + 1.
    return 8 * std::pow(10, db - kMidOffsetA - kTopDb) + 57;
  }
  if (HighGainCurve(mode)) {
    if (db < kDbMidB) return AnalogFraction(db) * kAnalogFull / 40;
    if (db < kDbTopB) return AnalogFraction(db - kMidOffsetB) * kAnalogFull / kAnalogTop * 45 + 55;
    return 8 * std::pow(10, db - kMidOffsetB - kTopDb) + 92;
  }
  if (group != GainGroup::C && !colour) return std::nullopt;
  if (db < kDbTopC) return (AnalogFraction(db + kLowOffset) * kAnalogFull / 40 - 60) / 4 * 10;
  return 8 * std::pow(10, db + kLowOffset - kTopDb) + 92;
}

RowWindow RowsFor(uint32_t mode, bool live, const Margins &m, uint32_t y, uint32_t rows) {
  constexpr uint32_t kSingleMinRows = 300, kStartOffset = 25, kBinnedStartOffset = 20, kLiveRoiY = 34,
                     kBinnedRoiY = 20;
  const bool binned = mode == kHardwareBinMode;
  RowWindow w{};
  // The | 1 lifts an even row to the next odd one: y = 0 gives 25, y = 101 gives 127.
  w.start = static_cast<uint16_t>((y + (binned ? kBinnedStartOffset : kStartOffset)) | 1);
  if (live) {
    w.chip_rows = rows + m.top;
    w.roi_y = binned ? kBinnedRoiY : kLiveRoiY;
  } else {
    // 100 rows with a top margin of 34 make 134, so 300 are read.
    w.chip_rows = std::max(rows + m.top + m.bottom, kSingleMinRows);
    w.roi_y = binned ? y + kBinnedRoiY : m.top;
  }
  return w;
}

}  // namespace kavnen
