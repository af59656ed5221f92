// The simulated large-format camera of the KAVMOGBASE family: the command-block camera of the
// cooled CMOS kind (nivc_model.h) with the 11760-column sensor. Whole rows of 11760 columns,
// 8992 rows before any row window (the image, 148 rows above and 2 below); 16-bit samples
// most significant byte first. Live frames begin at their period's first byte. The frame
// number at byte 0 and, while FPGA register 56 is 1, the GPS header from byte 4, as the
// camera's FPGA writes them.
#pragma once

#include "sim/usb3/nivc_model.h"

namespace sim {

class MogModel : public NivcModel {
 public:
  static constexpr uint32_t kMogWidth = 11760, kMogRows = 8992;

  MogModel()
      : NivcModel(Shape{.width = kMogWidth,
                        .wide_width = kMogWidth,
                        .single_rows = kMogRows,
                        .live_rows = kMogRows,
                        .stream_lead = 0}) {}
};

}  // namespace sim
