// The large-format family's sensor arithmetic as free functions: its eleven read modes, the
// three gain curves that turn a gain into the extended gain block's analog code, digital
// factor and mode words, the conversions between gains and decibels, and the row window the
// FPGA reads for a region. The camera's FPGA does the sensor timing; the host only sends these
// numbers, so each is tested here without a camera.
#pragma once

#include <cstdint>
#include <optional>

#include "usb3/kavlargegain.h"

namespace kavnen {

// The gain groups and curves, the column cut and the binning factor are the large-format
// cameras' (usb3/kavlargegain.h).
using kavlarge::BinFactor;
using kavlarge::Columns;
using kavlarge::ColumnsFor;
using kavlarge::GainFor;
using kavlarge::GainGroup;
using kavlarge::GainWords;

struct ReadMode {
  const char *name;
  uint32_t width, height;  // the image this mode reports
  uint8_t work_code;       // byte 6 of the work-mode block A0
  GainGroup group;
};

inline constexpr uint32_t kImageW = 9600, kImageH = 6422;
inline constexpr uint32_t kBinnedW = 3200, kBinnedH = 2144;  // the hardware 3 x 3 mode
inline constexpr uint32_t kHardwareBinMode = 5;
// The 12-bit raw mode: at 16 bits its live frames come packed, three bytes per two samples.
inline constexpr uint32_t kPackedMode = 7;
inline constexpr uint32_t kHighGainFibreMode = 10;

inline constexpr ReadMode kModes[] = {
    {"PhotoGraphic DSO 16BIT", kImageW, kImageH, 0, GainGroup::A},
    {"High Gain Mode 16BIT", kImageW, kImageH, 0, GainGroup::B},
    {"Extend Fullwell Mode", kImageW, kImageH, 0, GainGroup::C},
    {"Extend Fullwell 2CMS", kImageW, kImageH, 3, GainGroup::C},
    {"14bit mode (Fiber Only)", kImageW, kImageH, 1, GainGroup::A},
    {"Bin3*3Mode (hardware)", kBinnedW, kBinnedH, 4, GainGroup::A},
    {"12bit mode (Fiber Only)", kImageW, kImageH, 2, GainGroup::A},
    {"12bit raw mode (Fiber Only)", kImageW, kImageH, 2, GainGroup::A},
    {"2CMS-0", kImageW, kImageH, 3, GainGroup::A},
    {"2CMS-1", kImageW, kImageH, 3, GainGroup::B},
    {"14bit mode high gain(Fiber Only)", kImageW, kImageH, 1, GainGroup::B},
};
inline constexpr uint32_t kModeCount = sizeof kModes / sizeof kModes[0];

// The mode's row (the first for a mode past the table).
constexpr const ReadMode &Mode(uint32_t mode) { return mode < kModeCount ? kModes[mode] : kModes[0]; }

// The margins of the read-out around the image, and the image's size, by read mode.
struct Margins {
  uint32_t left, right, top, bottom;
};
struct Layout {
  uint32_t width, height;  // the image
  Margins margins;
  uint32_t overscan_columns;  // the overscan strip's width before binning
};
constexpr Layout LayoutFor(uint32_t mode) {
  if (mode == kHardwareBinMode) return {kBinnedW, kBinnedH, {8, 0, 20, 0}, 6};
  return {kImageW, kImageH, {24, 0, 34, 0}, 10};
}

// The decibels of `gain` in read mode `mode`; none in read mode 10, which has no curve.
std::optional<double> GainToDb(uint32_t mode, double gain);
// The gain of `db` in read mode `mode`. The colour model takes the C curve for every mode
// outside group A and modes 1 and 9 (read mode 10 included); the mono model has none in read
// mode 10.
std::optional<double> DbToGain(uint32_t mode, double db, bool colour);

// The row window of a region of `rows` unbinned rows from unbinned row `y`.
struct RowWindow {
  uint32_t chip_rows;  // chipoutputsizey
  uint32_t roi_y;      // the region's first row in the chip output
  uint16_t start;      // the A2 block's first row: odd
  bool operator==(const RowWindow &) const = default;
};
// Live: the region and the top margin. Single frame: both margins as well, at least 300 rows.
// Read mode 5 starts 20 rows further down, the others 25.
RowWindow RowsFor(uint32_t mode, bool live, const Margins &m, uint32_t y, uint32_t rows);

}  // namespace kavnen
