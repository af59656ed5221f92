// KAVGRIVVOP: the 3856 x 2180 camera of 2.9 um pixels, mono or colour, whose sensor reads every
// pixel through a high-gain and a low-gain path. Besides the full-resolution read mode it has
// "Linearity HDR" (mode 1: rows of both readings, 7712 samples, merged on the host into the
// left 3856 columns; usb3/kavhdrmerge.h) and "test HDR" (mode 2: both readings side by side,
// a 7712-column image). The HDR modes need an FPGA of version 24.12.5 or later; in them the
// gain and offset are fixed (gain block (9, 64, 1, 64, 0, 64, 9, 0), offset 100).
//
// A member of the PEM family: the same command blocks, guide port table, FX status block and
// 4-byte fill counter; in read mode 0 its gain is split at 9 and 75 (the conversion gain).
#pragma once

#include "cameras/pem/kavgrivpembase.h"
#include "usb3/kavdualgain.h"

class KAVGRIVVOP : public KAVDUALGAINCAMERA<KAVGRIVPEMBASE<KAVGRIVBASE>> {
 public:
  explicit KAVGRIVVOP(bool colour);
  ~KAVGRIVVOP() override;

  // The read mode's image width (7712 in test HDR), the work mode with the HDR sub-mode (3)
  // outside read mode 0, gain, offset and traffic again. 0.
  uint32_t InitChipRegs(void *handle) override;
  // Gain, offset and the decibel conversions: the sensor's (KAVDUALGAINCAMERA).
  // The region in binned pixels, refused (KAVRIN_ERROR, nothing sent or changed) unless its
  // unbinned window lies on the image of the read mode. Single frames: whole rows of the read
  // mode, at least 600, from the odd row. Live: from the even row, rounded up to 4 rows; in
  // read mode 0 with firmware of 2025-02-18 or later only the column band (rounded up to 16
  // columns, from an even column), else whole rows.
  uint32_t SetChipResolution(void *handle, uint32_t x, uint32_t y, uint32_t xsize, uint32_t ysize) override;
  // Whether the camera's firmware is of 2025-02-18 or later; a date that cannot be read
  // counts as older.
  bool BandFirmware(void *handle);
  // The buffers cover the read mode's whole rows and a demosaiced 16-bit frame.
  uint32_t GetChipMemoryLength() override;

  // Read modes: 2 counted from FPGA 24.12.5 on, 1 before (or when the version cannot be read).
  uint32_t GetNumberOfReadModes(void *handle, uint32_t *count) override;
  // The read mode now set.
  uint32_t GetReadMode(void *handle, uint32_t *mode) override;
  // 3856 x 2180 in modes 0 and 1, 7712 x 2180 in test HDR; 0 x 0 and KAVRIN_ERROR beyond.
  uint32_t GetReadModeResolution(void *handle, uint32_t mode, uint32_t *width, uint32_t *height) override;
  // "Full Resolution", "Linearity HDR", "test HDR"; "NON-EXIST" and KAVRIN_ERROR beyond.
  uint32_t GetReadModeName(void *handle, uint32_t mode, char *name) override;
  // 0 always; 1 and 2 from FPGA 24.12.5 on; any other mode refused, nothing changed.
  uint32_t SetReadMode(void *handle, uint32_t mode) override;

  // The HDR controls and the merge: KAVHDRCAMERA over the KAVGRIVVOP variant.
  // In Linearity HDR: the threshold x, slope al and intercept bl (ah, bh unused). Else, or with
  // a value that is no number, refused with nothing stored.
  uint32_t SetTwoChannelCombineParameter(void *handle, double x, double ah, double bh, double al, double bl) override;

  // Whether the FPGA is at least 24.12.5; a version that cannot be read counts as older.
  bool HdrFpga(void *handle);
};
