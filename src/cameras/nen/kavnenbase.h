// KAVNENBASE: the cooled large-format cameras with the 9600 x 6422 sensor of 3.76 um pixels,
// read out over USB 3 or over the PCIe fibre card. The camera's FPGA does all sensor timing;
// the host sends the work mode with the read mode's work code (A0), the row window (A2: the
// number of rows and the first, always whole rows), the exposure in microseconds (A3), one
// extended gain block (A4_EX), the USB traffic (A5), the start of a single exposure (A6), the
// depth (A7), the offset (A8) and the DDR use (A9), through the command-block cameras' shared
// setters (usb3/kavgrivcommand.h). Columns are cut, binned and demosaiced on the host.
//
// Read modes. Eleven (kavnen_sensor.h, answered by usb3/kavgrivreadmodes.h): a read mode
// chosen with SetReadMode reaches the camera at the next InitChipRegs; the region, the depth
// rule and the gain curve read it at each call.
// Read mode 5 bins 3 x 3 in the camera: a 3200 x 2144 image with margins 8, 0, 20, 0.
//
// Frames. A single frame is exposed into the camera's DDR memory (A6; under external trigger
// the memory is cleared instead and the trigger starts it) and read out through the scheme's
// DDR read (the Odra board's counter, 2 KiB units); it holds whole rows of the mode's width,
// the region's rows and the margins, at least 300 rows, 16-bit samples most significant byte
// first (least significant first on the mono variant 4). With GPS on the camera writes a
// 4-byte frame number, then the GPS block; the block moves to the frame's start and is
// put back, as sent, over the start of the delivered image. Live frames stream into the
// asynchronous reader and are delivered by the USB3 base's live read.
//
// A model of the family is its scheme row (kavnen_scheme.h: what it offers, its ranges, its
// gain block); KAVNENC and KAVNENM are the leaves.
//
// Locks. Everything runs on the API thread under the camera's key-operation lock; each block
// takes the USB-link lock (or the PCIe transfer lock) inside the transport. The one other
// thread is the low-dark-current exposure thread (usb3/kavdarkthread.h), started by a single
// exposure; the cancels, the disconnect and the destructor end it and wait for its restore
// writes.
#pragma once

#include <cstdint>

#include "cameras/nen/kavnen_scheme.h"
#include "usb3/kavdarkthread.h"
#include "usb3/kavgrivcommand.h"
#include "usb3/kavgrivcoolbase.h"
#include "usb3/kavgrivlargeformat.h"
#include "usb3/kavgrivreadmodes.h"

// The family's base: the cooled command-block camera with its read-mode table and the
// low-dark-current thread.
using KAVNENSTEM = KAVGRIVLARGEFORMAT<kavnen::ReadMode>;

class KAVNENBASE : public KAVNENSTEM {
 public:
  ~KAVNENBASE() override;

  // ======== Overrides of the camera interface, in its order ========
  // The work mode with the read mode's work code, the stream mode's depth and drop count, in
  // single-frame mode a preparatory 5 s exposure, the read mode's geometry, the settings
  // again, the GPS register and, where fitted, the speaker/LED greeting. Answers 0.
  uint32_t InitChipRegs(void *handle) override;
  // The region in binned pixels. Refused (KAVRIN_ERROR and a last error, nothing sent or
  // changed) unless its unbinned window lies on the image; else the row window block. 0.
  uint32_t SetChipResolution(void *handle, uint32_t x, uint32_t y, uint32_t xsize, uint32_t ysize) override;
  // The fixed frame memory: 253053600 bytes over USB, 268782240 on the card, more where a
  // demosaiced colour frame needs it.
  uint32_t GetChipMemoryLength() override;
  // 8, 16 or 32 bits (32: 16 on the wire, widened on the host); KAVRIN_ERROR for another.
  // In read mode 7 at 16 bits FPGA register 144 = 1.
  uint32_t SetChipBitsMode(void *handle, uint32_t bits) override;
  // 2, 3 or 4 where offered (any other pair 1 x 1); the areas recomputed.
  uint32_t SetChipBinMode(void *handle, uint32_t xbin, uint32_t ybin) override;
  // The frame out of the DDR memory as the settings ask, the GPS block put back; under
  // external trigger the memory (or the card's) cleared afterwards. 0; KAVRIN_ERROR with a last
  // error when the region does not fit, or the read-out was cancelled, timed out or cut short.
  uint32_t GetSingleFrame(void *handle, uint32_t *width, uint32_t *height, uint32_t *bits, uint32_t *channels,
                          uint8_t *image) override;

  // ======== The family's members ========
  uint32_t marginLeft, marginRight, marginTop, marginBottom;
  uint32_t imageOsdOn = 0;
  int32_t modelTypeCode = 0;
  // 4: 16-bit frames arrive in host byte order; 5: the chamber pump; 3: alarm and watchdog.
  int32_t hardwareVariant = 0;

 protected:
  KAVNENBASE(const kavscheme::Row &row, const kavcommand::Form &form, int32_t type_code, int32_t variant);
  // The mode's row of the read mode in force.
  const kavnen::ReadMode &Mode() const { return kavnen::Mode(currentReadMode); }

 private:
  // The effective and overscan areas at the binning in force, for the read mode's layout.
  void ApplyNenAreas();
  // The read mode's image and margins taken (InitChipRegs).
  void TakeLayout();
};
