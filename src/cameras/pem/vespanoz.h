// KAVVESPANOZ: the cooled KAVGRIVVOP (the same 3856 x 2180 dual-gain sensor of 2.9 um pixels,
// mono or colour, with its read modes, HDR merge and guide port), with the cooler and
// filter-wheel port of the cooled base, the hour-long exposure range and a one-line trigger
// input of two FPGA registers.
//
// Where it differs from KAVGRIVVOP its row says so (kavpem::kVespanozDual): the offset is
// fixed at 100 in Linearity HDR only (test HDR takes the value given); a single frame reads
// at least 400 rows; live regions are whole rows whatever the firmware; test HDR frames are
// delivered as both raw readings side by side. The trigger has the one interface "SMA Mode"
// and the one mode "STD Mode", neither offered as a control.
#pragma once

#include "cameras/pem/kavgrivdualgain.h"

class KAVVESPANOZ : public KAVGRIVDUALGAIN<KAVGRIVCOOLBASE> {
 public:
  explicit KAVVESPANOZ(bool colour);
  ~KAVVESPANOZ() override;

  // Arms (on) or disarms the trigger input: FPGA register 39 = 2, then register 58 = 3 or 0.
  // 0.
  uint32_t SetTrigerFunction(void *handle, bool on) override;
};
