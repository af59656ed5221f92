// KAVG: an uncooled 800 x 596 CCD camera of 6.25 um pixels with a guide port, on the plain
// camera interface (KAVOLDBARE). At 1x1 the camera sends the two interlaced fields one after
// the other, which the host interleaves into rows; at 2x2 it sends plain rows. It has no
// 4x4 mode, no focus strip and no live mode. Its initialisation is KAVBASE's, after the 1x1
// bin mode.
#pragma once

#include <cstdint>

#include "cameras/kavold/kavoldbare.h"

class KAVG : public KAVOLDBARE {
 public:
  KAVG();
  ~KAVG() override;

  // A pulse on the guide port by request 0xC9: the direction's code (0..3: 0x20, 0x10,
  // 0x40, 0x80; any other 0) and the duration in units of 10 ms, limited to 255 units.
  // The camera times the pulse; the call returns at once with the transfer's result.
  uint32_t Send2GuiderPort(void *handle, uint32_t direction, uint16_t duration_ms) override;
};
