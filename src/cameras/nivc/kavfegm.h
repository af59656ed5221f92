// KAVFEGM (type code 4079) and KAVFEGMT (4083): cooled cameras of the KAVNOV kind whose image
// follows the stream mode (single frames the whole output less 8 blank columns, live frames
// also without the 20 blank rows above), with a 5 s exposure held after a single-frame set-up,
// the DDR on in both modes, single frames behind the Odra board's four-byte counter, no
// read-out speed and the low-dark-current thread of sensor register 494 and FPGA register 49.
//
// KAVFEGM: 3016 x 3028 of 3.76 um, colour, two read modes (low and high gain, the gain block's
// mode word), gain law F (the analog gain to 100, digital above, the white balance scaling the
// digital gains), offset x 16, the row window from the region's even row + 15 (+ 1 for a single
// frame with the overscan kept).
// KAVFEGMT: 8432 x 5648, one read mode, gain law T (the white balance does not enter), offset
// as it is, and no row window or traffic block: the camera reads what its FPGA holds.
#pragma once

#include "cameras/nivc/kavnov.h"

namespace kavfegm {

// The row window's first row: the region's even row + 15 live or with the overscan removed,
// + 1 for a single frame with it kept.
constexpr uint32_t Start(uint32_t y, bool live, bool overscan_removed) {
  return ((y & 0xFFFF) & ~1u) + (live || overscan_removed ? 15 : 1);
}

// Gain law T: the analog gain 7.15 x g + 1320 up to 100 (2035), the digital gains 8 and above
// 100 the rest; words A, D, 0, D, 0, D, 0, 0.
kavcommand::GainBlock LawT(const KAVBASE &cam, double gain);

}  // namespace kavfegm

class KAVFEGM : public KAVNOV {
 public:
  KAVFEGM();
  ~KAVFEGM() override;
};

class KAVFEGMT : public KAVNOV {
 public:
  KAVFEGMT();
  ~KAVFEGMT() override;
};
