// KAVSISEPRO's sensor without a camera: the two-channel sensor of 4096 x 4118 pixels of 9 um
// per channel, its eight read modes (one channel, the camera's HDR combination, both channels
// side by side, and each of them binned 2 x 2 in the camera), the gain split of each mode,
// the hardware row window, the two-channel combination's DSP words and the column order of
// the parallel read-out.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "usb3/kavcolumngroups.h"

namespace kavsisepro {

inline constexpr uint32_t kWidth = 8192, kHeight = 4118;  // both channels side by side
inline constexpr double kPixelUm = 9.0;

// How a mode splits the caller's gain g (truncated) into the analogue and digital words.
enum class GainRule : uint8_t {
  Channel,      // g <= 32: analogue g, digital 8; else analogue 32, digital g - 24
  Combination,  // analogue 32, digital g + 8
  TwoChannel,   // analogue g, digital g + 8
};

struct ReadMode {
  const char *name;
  uint32_t width, height;  // the image the mode reports
  uint32_t chip_width;     // the camera's output row (two-channel modes: both channels)
  GainRule gain;
  bool binned;             // 2 x 2 in the camera: the row window goes in halved rows
  uint32_t per_group;      // N of the read-out unit (kavcolumngroups.h)
  uint32_t groups;         // G of the read-out unit
  uint32_t unit_rows;      // rows of the chip output in one unit
};

inline constexpr ReadMode kModes[] = {
    {"High Gain Channel 12bit", 4096, 4118, 4096, GainRule::Channel, false, 8, 512, 1},
    {"Low Gain Channel 12bit", 4096, 4118, 4096, GainRule::Channel, false, 8, 512, 1},
    {"HDR Combination 16bit", 4096, 4118, 4096, GainRule::Combination, false, 8, 512, 1},
    {"HDR TwoChannel 12BIT", 8192, 4118, 8192, GainRule::TwoChannel, false, 16, 512, 1},
    {"Hardware2x2 HighGain", 2048, 2058, 2048, GainRule::Channel, true, 16, 256, 2},
    {"Hardware2x2 LowGain", 2048, 2058, 2048, GainRule::Channel, true, 16, 256, 2},
    {"Hardware2x2 Combination", 2048, 2058, 2048, GainRule::Combination, true, 16, 256, 2},
    {"Hardware2x2 TwoChannel", 4096, 2058, 4096, GainRule::TwoChannel, true, 32, 256, 2},
};
inline constexpr uint32_t kModeCount = 8;

// The modes the camera of hardware `version` offers: 4 for version 2, 8 for 3, else 3.
constexpr uint32_t ModesOffered(uint32_t version) { return version == 2 ? 4 : version == 3 ? 8 : 3; }
// The row of `mode`; a mode outside the table has mode 0's geometry.
const ReadMode &Mode(uint32_t mode);

// The analogue and digital gain words of `gain` in `mode` (a mode outside the table: 32, 8).
struct GainWords {
  double analogue, digital;
  bool operator==(const GainWords &) const = default;
};
GainWords Gain(uint32_t mode, double gain);

// The row window a region of unbinned rows [y, y + ysize) asks of the camera of `version`:
// version 0 reads every row of the mode's image (nothing sent, the region cut on the host);
// any other version sends only the region's rows, in the 2 x 2 modes as the row pairs that
// hold them (a region from an odd row starts one row into the chip output).
struct RowWindow {
  uint32_t chip_rows;          // rows of the chip output
  uint32_t roi_y;              // first row of the region in the chip output
  std::optional<uint32_t> ysize, ystart;  // the window sent (16-bit fields), if any
  bool operator==(const RowWindow &) const = default;
};
RowWindow Rows(uint32_t mode, uint32_t version, uint32_t y, uint32_t ysize);

// The two-channel combination's DSP registers 0-4: x; 256 x bh; 256 x ah; 256 x (30000 + bl);
// 256 x (30000 + al), each truncated toward zero to 32 bits. Values that are not finite or
// whose word does not fit 32 bits (signed or unsigned) give nothing.
struct DspWrite {
  uint32_t address, value;
  bool operator==(const DspWrite &) const = default;
};
std::optional<std::array<DspWrite, 5>> DspWords(double x, double ah, double bh, double al, double bl);

// The FPGA register writes of one DSP register: 220-223 the address's bytes, 224-227 the
// value's, most significant first, then the strobe 228 = 1, 228 = 0.
struct RegWrite {
  uint16_t reg, value;
  bool operator==(const RegWrite &) const = default;
};
std::array<RegWrite, 10> DspRegisterWrites(DspWrite w);

// The read-out unit of `mode` at transfer depth `bits` (octets reversed at 16 bits).
kavcolumns::Units UnitOf(uint32_t mode, uint32_t bits);

// Puts the parallel outputs of a raw frame of `height` rows in column order in place, as the
// camera sent it in `mode` at transfer depth `bits` (8 or 16): whole units of the mode's chip
// width; a remainder row of an odd height in the 2 x 2 modes stays as received. A frame whose
// `width` is not the mode's chip output width is left as it is (false).
bool Reorder(uint8_t *frame, uint32_t width, uint32_t height, uint32_t bits, uint32_t mode);

}  // namespace kavsisepro
