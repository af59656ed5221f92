// KAVGIDC: the cooled camera of the KAVNOV kind with a 3016 x 3028 sensor of 3.76 um pixels,
// colour (type code 4078) or mono (4120) by its constructor flag.
//
// Unlike the other models of the kind it keeps its geometry in the base's resolution model
// (hard window 3010 x 3010 inside the 3016 x 3028 output, 6 blank columns right and 18 blank
// rows above; the automatic hardware region forced on for the process), sends the row window
// of the hard output 15 rows further down, takes gain law G, keeps the DDR on whatever it is
// asked, bins to 6 x 6, has burst mode with registers of its own, switches sensor register 414
// (and FPGA register 49 while `auto_ampv` is on) through long exposures, and hands single
// frames to the image processing when `turn_on_ISP` is on (else the colour model bins its
// mosaic by colour).
#pragma once

#include "cameras/nivc/kavnov.h"

namespace kavgidc {

// Gain law G: the analog gain climbs to 2200 at 55, drops to 0 above it and climbs again to
// 4000 at 100 (the mode words 3, 0 below and 2, 1 above 55); digital above 100; the white
// balance scales the digital gains without a top.
kavcommand::GainBlock LawG(const KAVBASE &cam, double gain);

}  // namespace kavgidc

class KAVGIDC : public KAVNOV {
 public:
  explicit KAVGIDC(bool colour);
  ~KAVGIDC() override;

  // The resolution model for the stream mode (the automatic hardware region switched on for
  // the process).
  void InitCameraConstructParam() override;
  // The region in binned pixels, refused (KAVRIN_ERROR with a last error, nothing sent or
  // changed) unless its unbinned window lies on the image; else the soft region, the crop kept
  // inside the chip output, and the row window of the hard output. 0.
  uint32_t SetChipResolution(void *handle, uint32_t x, uint32_t y, uint32_t xsize, uint32_t ysize) override;
  // 2, 3, 4 or 6 where offered (any other pair 1 x 1); no area changes.
  uint32_t SetChipBinMode(void *handle, uint32_t xbin, uint32_t ybin) override;
  // The DDR is switched on whatever the value. 0.
  uint32_t SetDDR(void *handle, double on) override;
  // Off: register 57 = 0 and a frame dropped after a change again. On: register 57 = 1, the
  // FPGA held, its memory cleared, what the host gathered dropped (about 700 ms). 0.
  uint32_t EnableBurstMode(void *handle, bool on) override;
  // KAVRIN_ERROR with a last error.
  uint32_t ResetFrameCounter(void *handle) override;
};
