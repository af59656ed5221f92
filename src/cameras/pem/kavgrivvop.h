// KAVGRIVVOP: the 3856 x 2180 camera of 2.9 um pixels, mono or colour, whose sensor reads every
// pixel through a high-gain and a low-gain path. Besides the full-resolution read mode it has
// "Linearity HDR" (mode 1: rows of both readings, 7712 samples, merged on the host into the
// left 3856 columns; usb3/kavhdrmerge.h) and "test HDR" (mode 2: both readings side by side,
// a 7712-column image). The HDR modes need an FPGA of version 24.12.5 or later; in them the
// gain and offset are fixed (gain block (9, 64, 1, 64, 0, 64, 9, 0), offset 100).
//
// A member of the PEM family: the same command blocks, guide port table, FX status block and
// 4-byte fill counter; in read mode 0 its gain is split at 9 and 75 (the conversion gain).
// The dual-gain sequences are KAVGRIVDUALGAIN's, over the row kavpem::kVopDual.
#pragma once

#include "cameras/pem/kavgrivdualgain.h"

class KAVGRIVVOP : public KAVGRIVDUALGAIN<KAVGRIVBASE> {
 public:
  explicit KAVGRIVVOP(bool colour);
  ~KAVGRIVVOP() override;

  // In Linearity HDR: the threshold x, slope al and intercept bl (ah, bh unused). Else, or with
  // a value that is no number, refused with nothing stored.
  uint32_t SetTwoChannelCombineParameter(void *handle, double x, double ah, double bh, double al, double bl) override;
};
