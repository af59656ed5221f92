// The simulated large-format camera of the KAVNENBASE family: the command-block camera of the
// cooled CMOS kind (nivc_model.h) with the large sensor's frames. Whole rows of 9600 columns
// (3200 in the hardware 3 x 3 work code 4), 6456 rows before any row window; 16-bit samples
// most significant byte first, or least significant first on the mono variant that sends them
// in the host's order. Live frames begin at their period's first byte. The frame number at
// byte 0 and, while FPGA register 56 is 1, the GPS header from byte 4, as the camera's FPGA
// writes them. In the work code 2 of read mode 7 at 16 bits with FPGA register 144 = 1 live
// rows come packed, (9600 / 4) x 3 16-bit words each. KAVGOLT's camera (GoltModel), whose host
// sends no work mode, streams its live frames from power-up until an exposure start takes it
// into single-frame work: from then on each exposure start fills its memory as the family's.
#pragma once

#include "sim/usb3/nivc_model.h"

namespace sim {

class NenModel : public NivcModel {
 public:
  static constexpr uint32_t kNenWidth = 9600, kNenBinnedWidth = 3200, kNenRows = 6456;
  static constexpr uint8_t kBinnedWorkCode = 4, kPackedWorkCode = 2;

  explicit NenModel(bool lsb_first = false, bool live_at_start = false)
      : NivcModel(Shape{.width = kNenWidth,
                        .wide_width = kNenBinnedWidth,
                        .wide_submode = kBinnedWorkCode,
                        .single_rows = kNenRows,
                        .live_rows = kNenRows,
                        .lsb_first = lsb_first,
                        .stream_lead = 0,
                        .packed_submode = kPackedWorkCode,
                        .live_at_start = live_at_start}) {}
};

// KAVGOLT's camera (vendor 0x706D, product 0x807C): the family's frames, streamed live from
// power-up; the first exposure start switches it to single frames (its host sends no work
// mode).
class GoltModel : public NenModel {
 public:
  static constexpr uint16_t kVendor = 0x706D, kProduct = 0x807C;
  GoltModel() : NenModel(false, true) {}
};

}  // namespace sim
