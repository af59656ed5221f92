// KAVVOFC: the cooled colour CMOS camera of the family with a sensor output of 6112 x 4120
// pixels (6072 x 4040 image pixels of 5.96 um), USB3 only (type code 4070).
//
// It keeps its geometry in the base's resolution model (hard window, blank margins, soft
// region): in single-frame mode the image is the whole output with its margins and the
// effective area inside it, in live mode the output less its margins. Two read modes (low and
// high gain, the gain block's mode word); the low-dark-current exposure thread waits 2 s
// before the switch. No PCIe path, burst, trigger, GPS or frame detection.
#pragma once

#include <cstdint>

#include "cameras/nivc/kavnivc_scheme.h"
#include "usb3/kavdarkthread.h"
#include "usb3/kavgrivcommand.h"
#include "usb3/kavgrivcoolbase.h"

class KAVVOFC : public KAVNIVCMODES<KAVGRIVDARKCAMERA<KAVGRIVCOMMAND<KAVGRIVCOOLBASE>>> {
 public:
  KAVVOFC();
  ~KAVVOFC() override;

  // The resolution model for the stream mode: the hard window, the margins and the soft
  // region of the whole image; the pixel size and the chip's millimetres.
  void InitCameraConstructParam() override;
  // The work mode, the stream mode's depth and drop count, the settings again. 0.
  uint32_t InitChipRegs(void *handle) override;
  // The region in binned pixels, refused (KAVRIN_ERROR with a last error, nothing sent or
  // changed) unless its unbinned window lies on the image; else the soft region and the row
  // window of the hard output. 0.
  uint32_t SetChipResolution(void *handle, uint32_t x, uint32_t y, uint32_t xsize, uint32_t ysize) override;
  // A6, then the exposure thread. 0.
  uint32_t BeginSingleExposure(void *handle) override;
  // The traffic recorded and the exposure sent again (no traffic block). Its result.
  uint32_t SetChipUSBTraffic(void *handle, double traffic) override;
  // 2, 3 or 4 where offered (any other pair 1 x 1); the areas are not recomputed.
  uint32_t SetChipBinMode(void *handle, uint32_t xbin, uint32_t ybin) override;

  // The traffic block A5 with `traffic` (where the capability is): the settings' form. 0.
  uint32_t SetChipUSBTraffic(void *handle, uint32_t traffic);
  // Gain, offset, the traffic block, then the DDR: 1 in single-frame mode, `camddr` live.
  void ResetParameters(void *handle);
};
