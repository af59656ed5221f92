// KAVGRIVLAZ: the uncooled colour USB3 CMOS camera of the family with a 3864 x 2180 sensor of
// 2.9 um pixels and an ST4 guide port (type code 4084), on the command-block setters over the
// USB3 base: no cooler and no exposure thread. Two read modes (the gain block's mode word), a
// second FPGA register set, a raw sensor-register write and a debug status dump. Single
// frames come out of the DDR memory behind the classic three-byte counter; the rows of a
// single frame are at least 400.
#pragma once

#include <cstdint>

#include "cameras/nivc/kavnivc_scheme.h"
#include "usb3/kavgrivbase.h"
#include "usb3/kavgrivcommand.h"

class KAVGRIVLAZ : public KAVNIVCMODES<KAVGRIVCOMMAND<KAVGRIVBASE>> {
 public:
  KAVGRIVLAZ();
  ~KAVGRIVLAZ() override;

  // The image and the work mode (sent twice), the drop after a change, the settings again. 0.
  uint32_t InitChipRegs(void *handle) override;
  // The region in binned pixels, refused (KAVRIN_ERROR with a last error, nothing sent or
  // changed) unless its unbinned window lies on the image; else the row window. 0.
  uint32_t SetChipResolution(void *handle, uint32_t x, uint32_t y, uint32_t xsize, uint32_t ysize) override;
  // A6 only: no thread, no PCIe. 0.
  uint32_t BeginSingleExposure(void *handle) override;
  // 2 or 3 where offered (any other pair 1 x 1), the effective area of the binned image.
  uint32_t SetChipBinMode(void *handle, uint32_t xbin, uint32_t ybin) override;
  // The 64-byte status block (request 0xD3) logged field by field; nothing stored.
  void ShowFxDebug(void *handle) override;
};
