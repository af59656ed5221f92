// The FPGA-command family (BOZC): the template camera KAVGRIVBOZC, its uncooled twins
// KAVGRIVZOZ, KAVGRIVTAZ and KAVGRIVZIK, and the cooled KAVKEMA. Their settings are the
// command blocks of usb3/kavgrivcommand.h; what differs between the models is this data:
// the sensor, the row window the FPGA is told, the gain block's scale and what each offers.
#pragma once

#include <cstdint>

#include "camera/kavbase.h"
#include "camera/kavcontrols.h"
#include "usb3/kavgrivcommand.h"
#include "usb3/kavgrivscheme.h"

namespace kavbozc {

// How a model's FPGA counts the rows of its window (RowWindowFor).
enum class Rows : uint8_t { Bozc, Zoz, Taz, Zik };

struct Model {
  uint32_t width, height;  // the sensor, W x H
  double pixel_um;
  uint32_t debayer;        // the Bayer pattern code
  bool gain_modes;         // the two gain read modes; else the one standard mode
  Rows rows;
};

inline constexpr Model kBozc{1932, 1090, 2.9, 1, true, Rows::Bozc};
inline constexpr Model kZoz{2712, 1538, 2.9, 4, true, Rows::Zoz};
inline constexpr Model kTaz{3864, 2180, 2.0, 1, false, Rows::Taz};
inline constexpr Model kZik{3864, 2192, 2.9, 1, false, Rows::Zik};
// KAVKEMA: the whole read-out with its dark margins (left 106, right 30, top 18 rows).
inline constexpr Model kKema{5680, 3710, 2.9, 4, false, Rows::Zik};
inline constexpr uint32_t kKemaLeft = 106, kKemaRight = 30, kKemaTop = 18;
inline constexpr uint32_t kKemaImageW = kKema.width - kKemaLeft - kKemaRight;  // 5544
inline constexpr uint32_t kKemaImageH = kKema.height - kKemaTop;               // 3692

// The row window's shared pieces (usb3/kavgrivcommand.h).
using kavcommand::ChipRows;
using kavcommand::Even;
using kavcommand::kOverscanRows;
using kavcommand::kSingleMinRows;
using kavcommand::RowWindow;
// The window of `rows` chip output rows from unbinned sensor row `y`, as the model's FPGA
// takes it in live or single-frame mode, with or without the overscan removed.
RowWindow RowWindowFor(Rows model, bool live, bool overscan_removed, uint32_t rows, uint32_t y);

// The gain blocks: the template's (2 x gain, the colours, the read-mode flag last) and
// KAVKEMA's (20 x gain, no read-mode flag).
kavcommand::GainBlock GainBlock(const KAVBASE &cam, double gain);
kavcommand::GainBlock KemaGainBlock(const KAVBASE &cam, double gain);

inline constexpr kavcommand::Form kForm{.gain_block = GainBlock};
// KAVKEMA's burst registers, all in the main set: 57 enable, 50 start, 51-52 end, 56 the
// frame count, 41-44 the patch number, 35 the idle and the frame counter reset.
inline constexpr kavcommand::Burst kKemaBurst{.enable = {57},
                                              .start = {50},
                                              .end_high = {51},
                                              .end_low = {52},
                                              .count = {56},
                                              .idle = {35},
                                              .patch = 41,
                                              .run = 35};
inline constexpr kavcommand::Form kKemaForm{.gain_block = KemaGainBlock, .burst = &kKemaBurst};

// The rows of the scheme (kavbozc_models.cpp): one per model and colour.
extern const kavscheme::Row kBozcRow, kZozRow, kTazMonoRow, kTazColourRow, kZikRow, kKemaMonoRow, kKemaColourRow;

// The read modes of the models with the two gain modes.
inline constexpr const char *kGainModeNames[] = {"LOW GAIN MODE", "HIGH GAIN MODE"};

}  // namespace kavbozc
