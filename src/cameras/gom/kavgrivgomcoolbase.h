// KAVGRIVGOMCOOLBASE: the cooled USB3 colour camera on the GOM sensor (see gomsensor.h).
//
// Cooling, filter wheel and the chamber come from KAVGRIVCOOLBASE; the exposure starts,
// cancels, live start and stop and the disconnect from KAVGRIVDDRCOOLBASE, which hands the
// line and frame lengths computed here (hmax, vmax) to the FPGA at every start. This class
// adds the sensor: the exposure-to-timing computation, which here also drives the FPGA's
// amplifier-glow and long-exposure registers (and in live mode its timing at once), and
// the sensor window, gain and offset registers shared with the uncooled camera.
// Its range table (the uncooled camera's and the speed and DDR rows) and how gain and
// offset are taken come from its scheme row.
#pragma once

#include <cstdint>

#include "usb3/kavgrivddrcoolbase.h"

class KAVGRIVGOMCOOLBASE : public KAVGRIVDDRCOOLBASE {
 public:
  KAVGRIVGOMCOOLBASE();
  ~KAVGRIVGOMCOOLBASE() override;

  // Gain and offset are the row's (stored, then the exposure set re-sent).
  uint32_t SetChipExposeTime(void *handle, double exposure_us) override;
  // The sensor window (kavgom::ApplyWindow); hmax_ref stays as the exposure setter left it.
  uint32_t SetChipResolution(void *handle, uint32_t x, uint32_t y, uint32_t xsize, uint32_t ysize) override;
  uint32_t SetChipBitsMode(void *handle, uint32_t bits) override;
  // The DDR fill count in live mode; 0 without a request in single-frame mode.
  // Never less than the largest frame a region within the sensor's limits gives.
  uint32_t GetChipMemoryLength() override;
};
