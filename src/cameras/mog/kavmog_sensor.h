// The KAVMOGBASE family's sensor arithmetic as free functions: the 11760 x 8842 sensor read in
// whole rows, its eight read modes with their work codes and gain groups, and the row window
// the FPGA reads for a region. The camera's FPGA does the sensor timing; the host only sends
// these numbers, so each is tested here without a camera.
#pragma once

#include <cstdint>
#include <optional>

#include "usb3/kavlargegain.h"

namespace kavmog {

using kavlarge::GainGroup;

inline constexpr uint32_t kImageW = 11760, kImageH = 8842;
// The 14-bit modes of a card camera with EEPROM mode 2 report fewer rows.
inline constexpr uint32_t kShortImageH = 8750;
inline constexpr uint32_t kMarginLeft = 48, kMarginRight = 48, kMarginTop = 148, kMarginBottom = 2;
// The rows of the binning areas, and the overscan strip's columns, before binning.
inline constexpr uint32_t kAreaRows = 8748, kOverscanColumns = 10;

struct ReadMode {
  const char *name;
  uint32_t width, height;  // the image this mode reports (modes 4..7: see Resolution)
  uint8_t work_code;       // byte 6 of the work-mode block A0
  GainGroup mono_group;    // the mono model's gain curve
  std::optional<GainGroup> colour_group;  // the colour model's; none: analog 0, digital unity
};

inline constexpr ReadMode kModes[] = {
    {"PhotoGraphic DSO 16BIT", kImageW, kImageH, 0, GainGroup::A, GainGroup::A},
    {"High Gain Mode 16BIT", kImageW, kImageH, 0, GainGroup::B, GainGroup::B},
    {"Extend Fullwell 16BIT", kImageW, kImageH, 0, GainGroup::C, GainGroup::C},
    {"Extend Fullwell 2CMS 16BIT", kImageW, kImageH, 3, GainGroup::C, GainGroup::C},
    {"PhotoGraphic DSO 14BIT", kImageW, kImageH, 1, GainGroup::A, std::nullopt},
    {"High Gain Mode 14BIT", kImageW, kImageH, 1, GainGroup::B, std::nullopt},
    {"Extend Fullwell 14BIT", kImageW, kImageH, 1, GainGroup::C, std::nullopt},
    {"Extend Fullwell 2CMS 14BIT", kImageW, kImageH, 2, GainGroup::C, std::nullopt},
};
inline constexpr uint32_t kModeCount = sizeof kModes / sizeof kModes[0];
// The first of the 14-bit modes; the card camera with EEPROM mode 2 offers them.
inline constexpr uint32_t kFirstFibreMode = 4;

// The mode's row (the first for a mode past the table).
constexpr const ReadMode &Mode(uint32_t mode) { return mode < kModeCount ? kModes[mode] : kModes[0]; }
// Read modes 3 and 7 read the sensor with two correlated samples.
constexpr bool TwoSampleMode(uint32_t mode) { return mode == 3 || mode == 7; }

// The rows the mode reports: the 14-bit modes of an EEPROM mode 2 camera are shorter.
constexpr uint32_t ReportedRows(uint32_t mode, uint8_t eeprom_mode) {
  return mode >= kFirstFibreMode && eeprom_mode == 2 ? kShortImageH : kImageH;
}

// The row window of a region of `rows` unbinned rows from unbinned row `y`.
struct RowWindow {
  uint32_t chip_rows;  // chipoutputsizey: the region and both margins, at least 300 in single frames
  uint32_t roi_y;      // the region's first row in the chip output: the top margin
  uint16_t start;      // the A2 block's first row: 25 rows down, always odd
  bool operator==(const RowWindow &) const = default;
};
RowWindow RowsFor(bool live, uint32_t y, uint32_t rows);

// The rolling shutter's end offset of row `r` (region row plus the region's start) at vertical
// binning `ybin`, from the line period word `period` of the exposure timing block.
double RollingShutterEndOffset(uint32_t mode, uint32_t period, uint32_t r, uint32_t ybin);

// The filter count of a trigger filter time (clamped to 1..100000): t x 1000000 / 40.
uint32_t FilterCount(uint32_t time);
// The filter time kept: above 100000 100000, 0 1.
constexpr uint32_t ClampFilterTime(uint32_t t) { return t > 100000 ? 100000 : (t == 0 ? 1 : t); }

}  // namespace kavmog
