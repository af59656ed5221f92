// The column-interleaved cooled CMOS cameras (the SISE family): KAVSISE (4096 x 4118 of
// 9 um) and its twin KAVTAMU (2048 x 2048 of 6.5 um with three read modes). Their settings
// are the command blocks of usb3/kavgrivcommand.h; this is what the family's data says: the
// column groups of the raw rows, the gain splits, the rows of the scheme, what each offers.
#pragma once

#include <cstdint>

#include "camera/kavbase.h"
#include "usb3/kavgrivcommand.h"
#include "usb3/kavgrivscheme.h"

namespace kavsise {

// The camera sends a row in groups of this many columns.
inline constexpr uint32_t kGroupWidth = 512;

// Puts the columns of each of the `height` rows of `frame` back in order. The camera sends a
// row of `groups` x 512 pixels as, for j = 0 .. 511, the pixels of columns j, 512 + j, ...
// (groups - 1) x 512 + j one after the other: raw pixel groups x j + k is column 512 x k + j.
// A pixel is `pixel_bytes` bytes, moved together in their order. A row of any other `width`
// is left as it is (false; true when the rows were re-ordered).
bool Deinterleave(uint8_t *frame, uint32_t width, uint32_t height, uint32_t pixel_bytes, uint32_t groups);

// The analogue and digital gain of a caller's gain (the digital 8 is unity): up to `knee`
// the gain truncated and 8; above it `knee` and the gain less `digital_less`, truncated
// (KAVSISE truncates the gain before the subtraction, KAVTAMU after it).
struct GainSplit {
  double analogue, digital;
  bool operator==(const GainSplit &) const = default;
};
GainSplit SiseGain(double gain);  // knee 32: trunc(gain) - 24 above
GainSplit TamuGain(double gain);  // knee 63: trunc(gain - 55) above

// The gain blocks: KAVSISE's (analogue, digital, 0, 0, 0, 0), KAVTAMU's the pair three times.
kavcommand::GainBlock SiseGainBlock(const KAVBASE &cam, double gain);
kavcommand::GainBlock TamuGainBlock(const KAVBASE &cam, double gain);

// KAVSISE's burst registers: the second FPGA's.
inline constexpr const kavcommand::Burst &kSiseBurst = kavcommand::kSecondSetBurst;

// Six-value gain blocks, gain and offset changes flagged; KAVSISE refuses depths other than
// 8 and 16, switches its DDR on with 1 only and keeps the GPS window of single frames;
// KAVTAMU sends its offset twice.
inline constexpr kavcommand::Form kSiseForm{.gain_block = SiseGainBlock,
                                            .other_depth_refused = true,
                                            .six_gains = true,
                                            .flag_changes = true,
                                            .ddr_on_byte = 1,
                                            .gps_window = true,
                                            .burst = &kSiseBurst,
                                            .stream_speed = true,
                                            .timing_block = true,
                                            .osd_kept = true};
inline constexpr kavcommand::Form kTamuForm{.gain_block = TamuGainBlock,
                                            .six_gains = true,
                                            .offset_values = 2,
                                            .flag_changes = true,
                                            .timing_block = true,
                                            .osd_kept = true};

// KAVTAMU's read modes: name, chip output width (the height is 2048), register 96's value
// and the column groups of a raw row.
struct ReadMode {
  const char *name;
  uint32_t width;
  uint16_t reg96;
  uint32_t groups;
};
inline constexpr ReadMode kTamuModes[] = {
    {"HDR MODE", 4096, 0, 8},
    {"STD MODE LGC", 2048, 1, 4},
    {"STD MODE HGC", 2048, 2, 4},
};
inline constexpr uint32_t kTamuHeight = 2048;
// A mode outside the table takes mode 0's geometry and register value, and no re-ordering.
const ReadMode &TamuMode(uint32_t mode);
// The column groups the rows of `mode` are re-ordered by (0: none).
uint32_t TamuGroups(uint32_t mode);

// The rows of the scheme (kavsise_models.cpp).
extern const kavscheme::Row kSiseRow, kTamuRow;

}  // namespace kavsise
