// KAVMOGBASE: the cooled large-format cameras with the 11760 x 8842 sensor of 3.76 um pixels,
// read out through the camera's DDR memory over USB 3 or over the PCIe fibre card. The
// camera's FPGA does all sensor timing; the host sends the work mode with the read mode's
// work code (A0), the row window (A2: the rows and the first, always whole rows of 11760),
// the exposure (A3), one extended gain block (A4_EX), the USB traffic (A5), the start of a
// single exposure (A6), the depth (A7), the offset (A8) and the DDR use (A9), through the
// command-block cameras' shared setters (usb3/kavgrivcommand.h). Columns are cut, binned and
// demosaiced on the host.
//
// Geometry. The read-out holds 48 columns left and right of the image, 148 rows above the
// region and 2 below it; a single frame reads at least 300 rows. The window's first row is
// 25 rows below the region's, always odd. The class's image stays 11760 x 8842 in every read
// mode; the region is refused unless its unbinned window lies on the image.
//
// Read modes. Eight (kavmog_sensor.h): a mode chosen with SetReadMode reaches the camera at
// the next InitChipRegs; the gain curve reads it at each call. The four 14-bit modes are
// offered only by a card camera with EEPROM mode 2.
//
// Triggers. Mode 0 ("STD Mode") is the external trigger through FPGA register 58 (the GPIO or
// the SMA input, the input filter in 144..148); mode 1 ("PERNO TrigOut") drives the burst
// registers and the trigger output. Burst mode clears the camera's memory (and the card's).
//
// Locks. Everything runs on the API thread under the camera's key-operation lock; each block
// takes the USB-link lock (or the PCIe transfer lock) inside the transport. The one other
// thread is the low-dark-current exposure thread (usb3/kavdarkthread.h), started by a single
// exposure; the cancels, the disconnect and the destructor end it and wait for its restore
// writes.
#pragma once

#include <cstdint>

#include "cameras/mog/kavmog_scheme.h"
#include "usb3/kavgrivlargeformat.h"

class KAVMOGBASE : public KAVGRIVLARGEFORMAT<kavmog::ReadMode> {
 public:
  ~KAVMOGBASE() override;

  // ======== Overrides of the camera interface, in its order ========
  // D5 15 where the configuration asks against black glow, the work mode with the read mode's
  // work code, in single-frame mode FPGA 98 = 0 and the 5 s preparatory exposure, the chamber
  // sensors probed, the settings again, the GPS register. 0.
  uint32_t InitChipRegs(void *handle) override;
  // The region in binned pixels. Refused (KAVRIN_ERROR and a last error, nothing sent or
  // changed) unless its unbinned window lies on the image; else the row window block. 0.
  uint32_t SetChipResolution(void *handle, uint32_t x, uint32_t y, uint32_t xsize, uint32_t ysize) override;
  // 2, 3 or 4 where offered (any other pair 1 x 1); the areas recomputed. The capability answer.
  uint32_t SetChipBinMode(void *handle, uint32_t xbin, uint32_t ybin) override;
  // 8 on a card camera with EEPROM mode 2, else 4.
  uint32_t GetNumberOfReadModes(void *handle, uint32_t *count) override;
  // The 14-bit modes of an EEPROM mode 2 camera report 8750 rows.
  uint32_t GetReadModeResolution(void *handle, uint32_t mode, uint32_t *width, uint32_t *height) override;

  // Triggers: GPIO or SMA; mode 0 "STD Mode", mode 1 "PERNO TrigOut".
  uint32_t GetTrigerInterfaceNumber(void *handle, uint32_t *count) override;
  uint32_t GetTrigerInterfaceName(void *handle, uint32_t index, char *name) override;
  uint32_t SetTrigerInterface(void *handle, uint32_t index) override;
  uint32_t GetTrigerModeNumber(void *handle, uint32_t *count) override;
  uint32_t GetTrigerModeName(void *handle, uint32_t index, char *name) override;
  uint32_t SetTrigerMode(void *handle, uint32_t index) override;
  // Mode 0: the trigger register, the filter and the idle pulses; 0. Mode 1: the burst
  // registers on or off, KAVRIN_ERROR after the writes.
  uint32_t SetTrigerFunction(void *handle, bool on) override;
  uint32_t EnableTrigerOut(void *handle) override;
  uint32_t SendSoftTriger2Cam(void *handle) override;
  uint32_t SetTrigerFilterTime(void *handle, uint32_t time) override;

  // Burst mode on: the camera's memory (or the card's) cleared, the frame queue emptied. On
  // the card the receive thread is given the read time-out to leave its frame: KAVRIN_ERROR
  // with a last error when it does not. 0.
  uint32_t EnableBurstMode(void *handle, bool on) override;
  uint32_t ResetFrameCounter(void *handle) override;

  uint32_t SetChamberCyclePump(void *handle, uint8_t on) override;
  uint32_t GetFPGAVersion(void *handle, uint8_t fpga, uint8_t *version) override;
  uint32_t SetWriteFPGA(void *handle, uint8_t fpga, uint8_t reg, uint8_t value) override;
  uint32_t SetWriteCMOS(void *handle, uint8_t a, uint16_t b, uint16_t c) override;
  uint32_t SetAdvancedCommand(void *handle, uint32_t command, uint8_t *in, uint32_t *length, uint8_t *out) override;
  // The exposure timing block (D5 14): six big-endian words and a flag.
  uint32_t GetPreciseExposureInfo(void *handle, uint32_t *a, uint32_t *b, uint32_t *c, uint32_t *d, uint32_t *e,
                                  uint32_t *f, uint8_t *flag) override;
  // The rolling shutter's end offset of a region row; KAVRIN_ERROR below the image.
  uint32_t GetRollingShutterEndOffset(void *handle, uint32_t row, double *offset) override;

  // ======== The family's members ========
  uint32_t marginLeft = kavmog::kMarginLeft, marginRight = kavmog::kMarginRight;
  uint32_t marginTop = kavmog::kMarginTop, marginBottom = kavmog::kMarginBottom;

 protected:
  KAVMOGBASE(const kavscheme::Row &row, const kavcommand::Form &form);

 private:
  // The effective and overscan areas at the binning in force.
  void ApplyMogAreas();
  // The exposure timing block into `reply` (64 bytes); the transfer's answer.
  uint32_t ReadTimingBlock(void *handle, uint8_t *reply);
};
