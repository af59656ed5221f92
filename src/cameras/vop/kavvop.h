// KAVVOP: the cooled USB3 CMOS camera with the dual-gain 3856 x 2180 sensor of 2.9 um pixels
// (usb3/kavdualgain.h), mono (type code 4163) or colour (4164), on the command-block setters
// over the cooled USB3 base. Two read modes: "Full Resolution" and "Linearity HDR", in which
// the camera sends every row twice (high gain, then low gain: 7712 samples) and the host
// merges the halves into one linear row (usb3/kavhdrmerge.h, the KAVVOP variant).
//
// Single frames are exposed into the camera's DDR memory and read from there behind the Odra
// board's counter; the FPGA idles after the read. Live frames stream from the work mode
// InitChipRegs set (16 bits single frame, 8 live); the stream mode and read mode chosen
// before InitChipRegs decide it.
#pragma once

#include <cstdint>

#include "usb3/kavdualgain.h"
#include "usb3/kavgrivcommand.h"
#include "usb3/kavgrivcoolbase.h"

class KAVVOP : public KAVDUALGAINCAMERA<KAVGRIVCOMMAND<KAVGRIVCOOLBASE>> {
 public:
  explicit KAVVOP(bool colour);
  ~KAVVOP() override;

  // The sensor, the work mode (twice; sub-mode 3 in Linearity HDR), the stream mode's depth,
  // one frame dropped after a change, gain, offset and traffic again; the chip output's rows
  // of the read mode's width. 0.
  uint32_t InitChipRegs(void *handle) override;
  // "Full Resolution" and "Linearity HDR", both 3856 x 2180; beyond: "NON-EXIST", 0 x 0 and
  // KAVRIN_ERROR. SetReadMode takes 0 and 1 (effective at the next InitChipRegs and region).
  uint32_t GetNumberOfReadModes(void *handle, uint32_t *count) override;
  uint32_t SetReadMode(void *handle, uint32_t mode) override;
  // The region in binned pixels, refused (KAVRIN_ERROR, nothing sent or changed) unless its
  // unbinned window lies on the 3856 x 2180 image (worked in 64 bits). Whole rows of the read
  // mode (3856 or 7712 samples): single frames at least 400 rows from the odd row after the
  // even start (15 rows on with the overscan removed), live frames from the even row rounded
  // up to 4 rows. 0.
  uint32_t SetChipResolution(void *handle, uint32_t x, uint32_t y, uint32_t xsize, uint32_t ysize) override;
  uint32_t GetReadMode(void *handle, uint32_t *mode) override;
  uint32_t GetReadModeResolution(void *handle, uint32_t mode, uint32_t *width, uint32_t *height) override;
  // The read mode's whole rows, and a demosaiced 16-bit frame where that is more.
  uint32_t GetChipMemoryLength() override;
  uint32_t GetReadModeName(void *handle, uint32_t mode, char *name) override;

  // The merge (KAVHDRCAMERA); with GPS on, bytes 4..515 of the frame as received are put
  // over its first 512 bytes afterwards.
  void PixelReAlignment(void *handle, uint8_t *raw, int width, int height, int bits, int readmode) override;
  // One ST4 pulse by request 0xC0; a direction outside 0..3 refused, nothing sent.
  uint32_t Send2GuiderPort(void *handle, uint32_t direction, uint16_t duration) override;
  // FPGA registers 142 and 56 = on, 39 = 1; `gpson` follows. 0.
  uint32_t SetGPSOn(void *handle, uint8_t on) override;
  // One trigger interface ("SMA Mode") with one mode ("STD Mode").
  uint32_t GetTrigerInterfaceNumber(void *handle, uint32_t *count) override;
  uint32_t GetTrigerInterfaceName(void *handle, uint32_t index, char *name) override;
  // FPGA register 39 = 2, then 58 = 3 (on) or 0 (off). 0.
  uint32_t SetTrigerFunction(void *handle, bool on) override;
  uint32_t SetTrigerInterface(void *handle, uint32_t index) override;
  uint32_t GetTrigerModeNumber(void *handle, uint32_t *count) override;
  // The 64-byte FX3 status block (request 0xD3) in four lines; a failed read logged alone.
  void ShowFxDebug(void *handle) override;
  uint32_t GetTrigerModeName(void *handle, uint32_t index, char *name) override;
  uint32_t SetTrigerMode(void *handle, uint32_t index) override;
  // Command 0xAE with the value; the block's result.
  uint32_t SetChamberCyclePump(void *handle, uint8_t value) override;

  // The chamber sensors: nothing detects them, so their queries answer KAVRIN_ERROR with 0.
};
