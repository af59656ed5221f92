// The live output's depth, set the same way by the USB3 families whose FPGA narrows the
// sensor's samples (GOS, TAV, GKAR): 8-bit frames, or the sensor's deeper samples sent in
// 16 bits.
#pragma once

#include <cstdint>

#include "usb3/kavgrivbase.h"

namespace kavgrivlive {

// chipoutputbits from the caller's depth (cambits 8: 8; else `deep_chip_bits`), the FPGA's
// output set to match, and "KAVRIN|<file>|UpdateParameters|8bits mode" (or "16bits mode").
void SetOutputDepth(KAVGRIVBASE &cam, void *handle, const char *file, uint32_t deep_chip_bits);

}  // namespace kavgrivlive
