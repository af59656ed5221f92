// KAVKEMA: the cooled camera of the FPGA-command family (5680 x 3710 read-out of 2.9 um
// pixels, mono or colour), on the cooled USB3 base with the family's command blocks.
//
// Its sensor has dark margins the host crops away (left 106, right 30 columns, top 18 rows;
// the image is 5544 x 3692): in live mode the camera sends the rows of the region plus the
// top margin and the host cuts the image out; in single-frame mode it always sends the
// whole read-out, no row window is sent, and the region is cut from it (counted from the
// image with the overscan removed, from the read-out otherwise). The gain block scales the
// gain by 20 and has no read modes. Burst mode (its registers in the family's form) holds the
// frame drop after a change off; the raw FPGA and sensor writes take only the first FPGA.
#pragma once

#include <cstdint>

#include "cameras/bozc/kavbozc_models.h"
#include "usb3/kavgrivcommand.h"
#include "usb3/kavgrivcoolbase.h"

class KAVKEMA : public KAVGRIVCOMMAND<KAVGRIVCOOLBASE> {
 public:
  explicit KAVKEMA(bool colour);
  ~KAVKEMA() override;

  // The family's set-up with the geometry of the stream mode (the image in live mode, the
  // whole read-out in single-frame mode), then FPGA register 49 = 1. 0.
  uint32_t InitChipRegs(void *handle) override;
  // The region in binned pixels, refused (nothing sent or changed) unless its unbinned
  // window lies on the geometry of the stream mode.
  uint32_t SetChipResolution(void *handle, uint32_t x, uint32_t y, uint32_t xsize, uint32_t ysize) override;
  // The base's factor, then the areas of the stream mode.
  uint32_t SetChipBinMode(void *handle, uint32_t wbin, uint32_t hbin) override;

  // FPGA 0 only (else KAVRIN_ERROR, nothing sent); 0.
  uint32_t SetWriteFPGA(void *handle, uint8_t fpga, uint8_t reg, uint8_t value) override;
  uint32_t SetWriteCMOS(void *handle, uint8_t chip, uint16_t reg, uint16_t value) override;
  // Takes any value; sends nothing. 0.
  uint32_t EnableImageOSD(void *handle, uint32_t on) override;
  // Does nothing at all.
  void PixelReAlignment(void *handle, uint8_t *raw, int width, int height, int bits, int readmode) override;
};
