// The simulated camera of the ODRA-board large-format family (KAVFUPCODRA, KAVFUPMODRA): the
// cooled command-block camera of nivc_model.h in the shape of the 14304 x 10840 sensor, its
// frames behind the Odra board's fill counter. Whole rows of 14304 columns (4768 under the
// on-chip 3 x 3 work code 4), all 10840 rows until a row window is set, so tests set small
// windows first; samples most significant byte first; a live frame fills its whole period.
// The frame number (byte 0) and the GPS header (byte 4, while FPGA register 56 is 1) come as
// the FPGA writes them.
#pragma once

#include "sim/usb3/nivc_model.h"

namespace sim {

inline constexpr NivcShape kFupodraShape{.width = 14304,
                                         .wide_width = 4768,
                                         .wide_submode = 4,
                                         .single_rows = 10840,
                                         .live_rows = 10840,
                                         .stream_lead = 0};

struct FupodraModel : NivcModel {
  FupodraModel() : NivcModel(kFupodraShape) {}
};

}  // namespace sim
