// The KUT family's data: the rows of the scheme, the forms of the command blocks and what
// each camera offers, for KAVKUT and KAVKEV.
#pragma once

#include "camera/kavbase.h"
#include "usb3/kavgrivcommand.h"
#include "usb3/kavgrivscheme.h"

namespace kavkut {

// KAVKUT's gain block: the gain, capped at 360, and the digital unity three times
// (gain, 8, 0, 8, 0, 8). The stored gain is the caller's.
kavcommand::GainBlock KutGainBlock(const KAVBASE &cam, double gain);
// KAVKEV's: analog, digital, 0, digital, 0, digital, 0, the high-gain switch.
kavcommand::GainBlock KevGainBlock(const KAVBASE &cam, double gain);

extern const kavcommand::Form kKutForm, kKevForm;
extern const kavscheme::Row kKutRow, kKevRow;

}  // namespace kavkut
