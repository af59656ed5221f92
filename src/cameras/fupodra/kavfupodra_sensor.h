// The ODRA-board large-format family's sensor arithmetic as free functions: the read modes of
// both model types, the work-mode code a read mode sends, the gain mapping onto the extended
// gain block's analog word, digital factor, gain group and high-gain bit, and the geometry of
// the sensor output. The camera's FPGA does the sensor timing; the host only sends these
// numbers, so each is tested here without a camera.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

namespace kavfupodra {

// The model types: 1 the eleven-read-mode model, 0 the four-read-mode model.
inline constexpr int32_t kElevenModes = 1, kFourModes = 0;

// The sensor output: 14304 x 10840 pixels of 3.76 um, the first 92 rows blank; read mode 10
// bins 3 x 3 on the chip into 4768 x 3588 rows with 34 blank rows on top.
inline constexpr uint32_t kOutputW = 14304, kOutputH = 10840, kBlankTop = 92;
inline constexpr uint32_t kImageH = kOutputH - kBlankTop;
inline constexpr double kPixelUm = 3.76;
inline constexpr uint32_t kBinnedMode = 10;
inline constexpr uint32_t kBinnedOutputW = 4768, kBinnedOutputH = 3588;

// The names of the read modes of `type_model` (empty for another model).
std::span<const char *const> ReadModeNames(int32_t type_model);

// The work-mode code of the A0 block for `mode`; none for an unknown model.
std::optional<uint8_t> WorkCode(int32_t type_model, uint32_t mode);

// The resolution model's windows of a read mode and stream mode (KAVBASE::setHardResolution
// and setHardBlankLineSkip), and the row the FPGA counts from: the hard window's first row
// plus `row_offset`.
struct Geometry {
  int32_t x_max, x_start, x_size, y_max, y_start, y_size;
  int32_t left, right, top, bottom;
  uint32_t row_offset;
  bool operator==(const Geometry &) const = default;
};
Geometry GeometryFor(uint32_t mode, bool live);

// The four numbers of a gain: the analog word (0..4000), the digital factor (8 is unity),
// the gain group (0..3) and the high-gain bit.
struct GainWords {
  double analog, digital;
  uint16_t group, high;
  bool operator==(const GainWords &) const = default;
};
// The mapping of `gain` in read mode `mode`; none for an unknown model.
std::optional<GainWords> GainFor(int32_t type_model, uint32_t mode, double gain);

// The rolling shutter's end offset after `lines` sensor lines (the region's row x the
// binning) with the timing block's line period `period`: the correlated-double-sampling modes
// (8 of the eleven-mode model, 3 of the four-mode one) period x (lines + 96) / 1000 + 91;
// the on-chip binned mode 10 period x (((3 x lines + 101) >> 1) + 1) / 1000 x 2 + 45.5; any
// other mode the same with lines in place of 3 x lines. The bracketed counts in unsigned 32
// bits, the rest in double. None for an unknown model.
std::optional<double> RollingShutterEnd(int32_t type_model, uint32_t mode, uint32_t period, uint32_t lines);

}  // namespace kavfupodra
