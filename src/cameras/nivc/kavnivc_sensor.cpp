/*
 * Turns a gain, a region or a binning request into plain numbers, and answers queries about a
 * model's read modes. GainBlockFor builds on GainFor and LeafBinFactor narrows BinFactor; the rest
 * stand alone. No state is kept between calls, so their order does not matter; the selected mode
 * belongs to the caller, and Select writes it through a reference.
 */
#include "cameras/nivc/kavnivc_sensor.h"

#include <algorithm>
#include <cstring>

#include "kavrin.h"

namespace kavnivc {

namespace {
constexpr double kAnalogTop = 4000;
constexpr double kDigitalBase = 8;
constexpr double kColourTop = 255;
}  // namespace

GainWords GainFor(GainLaw law, double g) {
  switch (law) {
    case GainLaw::A:
      if (g <= 25) return {(g + 60) / 100 * kAnalogTop, kDigitalBase, 0, 0};
      // The analog gain drops as Q becomes 1: 25 gives 3400 with Q 0, 26 gives 2440 with Q 1. It
      // reaches 4000 at 65, and from there each step adds one to the digital base.
      if (g <= 65) return {(g + 35) / 100 * kAnalogTop, kDigitalBase, 0, 1};
      return {kAnalogTop, g - 65 + kDigitalBase, 0, 1};
    case GainLaw::B:
      if (g <= 55) return {g / 100 * kAnalogTop, kDigitalBase, 3, 0};
      if (g <= 99) return {(g - 55) / 45 * kAnalogTop, kDigitalBase, 2, 1};
      if (g == 100) return {kAnalogTop, kDigitalBase, 3, 1};
      return {kAnalogTop, g - 100 + kDigitalBase, 3, 1};
    case GainLaw::C:
      if (g <= 100) return {(g / 100 * 40 + 60) / 100 * kAnalogTop, kDigitalBase, 0, 0};
      return {kAnalogTop, g - 100 + kDigitalBase, 0, 0};
    case GainLaw::Low:
    case GainLaw::High: {
      const uint16_t q = law == GainLaw::High ? 1 : 0;
      if (g <= 100) return {g / 100 * kAnalogTop, kDigitalBase, 0, q};
      return {kAnalogTop, g - 100 + kDigitalBase, 0, q};
    }
    case GainLaw::None: break;
  }
  return {0, kDigitalBase, 0, 0};
}

GainBlock GainBlockFor(GainLaw law, double gain, double red, double green, double blue) {
  const GainWords w = GainFor(law, gain);
  const bool topped = law != GainLaw::Low && law != GainLaw::High;
  auto colour = [&](double balance) {
    // With law C, gain 200 makes the digital base 108, so a balance of 30 gives 324, cut to 255;
    // under Low or High it stays 324.
    const double v = balance / 10 * w.digital;
    return topped ? std::min(v, kColourTop) : v;
  };
  return {w.analog, colour(red), 0, colour(green), 0, colour(blue), double(w.p), double(w.q)};
}

RowWindow RowsFor(const Geometry &g, bool live, uint32_t y, uint32_t rows) {
  RowWindow w{};
  if (live) {
    w.chip_rows = rows + g.cut_top;
  } else {
    w.chip_rows = std::max(rows + g.cut_top + g.cut_bottom, g.min_single_rows);
  }
  // Adds a row only to an odd count: 401 becomes 402, 400 stays.
  w.chip_rows += w.chip_rows & 1;
  w.roi_y = g.cut_top;
  w.start = static_cast<uint16_t>((y + g.start_row_offset) | 1);
  return w;
}

uint32_t ColumnStart(const Geometry &g, bool live, bool overscan_removed, uint32_t x, uint32_t xsize, uint32_t width) {
  // Summed in 64 bits so that a large x cannot wrap and slip past the width check.
  const uint64_t start = uint64_t{x} + (!live && overscan_removed ? g.cut_left : 0);
  // With width 4000 and xsize 1000, x 3500 moves back to 3000; a region wider than the output
  // starts at 0.
  if (start + xsize > width) return xsize <= width ? width - xsize : 0;
  return static_cast<uint32_t>(start);
}

kavscheme::Areas AreasFor(const Geometry &g, uint32_t width) {
  constexpr uint32_t kOverscanColumns = 10;
  const uint32_t rows = g.image_h - g.cut_bottom;
  return {{0, 0, kOverscanColumns, rows}, {g.cut_left, 0, width - g.cut_left - g.cut_right, rows}};
}

uint32_t ReadModes::Count(uint32_t *count) const {
  if (count != nullptr) *count = static_cast<uint32_t>(modes.size());
  return KAVRIN_SUCCESS;
}

uint32_t ReadModes::Size(uint32_t mode, uint32_t *width, uint32_t *height) const {
  const bool known = mode < modes.size();
  if (width != nullptr) *width = known ? image_w : 0;
  if (height != nullptr) *height = known ? image_h : 0;
  return known ? KAVRIN_SUCCESS : KAVRIN_ERROR;
}

uint32_t ReadModes::Name(uint32_t mode, char *name) const {
  const bool known = mode < modes.size();
  // The copy has no length limit, so the caller's buffer must hold the longest mode name and its
  // terminator.
  if (name != nullptr) std::strcpy(name, known ? modes[mode].name : "NON-EXIST");
  return known ? KAVRIN_SUCCESS : KAVRIN_ERROR;
}

uint32_t ReadModes::Select(uint32_t mode, uint32_t &current) const {
  if (mode >= modes.size()) return KAVRIN_ERROR;
  current = mode;
  return KAVRIN_SUCCESS;
}

uint32_t LeafBinFactor(uint32_t xbin, uint32_t ybin) {
  const uint32_t f = BinFactor(xbin, ybin);
  return f <= 4 ? f : 1;
}

CONTROL_ID BinCapability(uint32_t factor) {
  switch (factor) {
    case 2: return CAM_BIN2X2MODE;
    case 3: return CAM_BIN3X3MODE;
    case 4: return CAM_BIN4X4MODE;
    case 6: return CAM_BIN6X6MODE;
    default: return CAM_BIN1X1MODE;
  }
}

uint32_t BinFactor(uint32_t xbin, uint32_t ybin) {
  // In 64 bits a huge xbin cannot wrap round to one of the listed numbers.
  switch (uint64_t{10} * xbin + ybin) {
    case 22: return 2;
    case 33: return 3;
    case 44: return 4;
    case 66: return 6;
    case 88: return 8;
    default: return 1;
  }
}

}  // namespace kavnivc
