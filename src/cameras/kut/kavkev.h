// KAVKEV: the cooled CMOS camera of 19776 x 13120 pixels read through two taps (the left and
// right half of each row alternating), on USB3 or behind the PCIe card; a leaf of the KUT
// family (kavkut.h) with its geometry, gain split, read modes, chamber pump and re-ordering.
//
// Read modes: 0 "Normal Mode" (19776 x 13120) and 1 "2x2 FD Binning" (9888 x 6608); any other
// number is kept but works as mode 0. The mode in use decides the chip size at every
// InitChipRegs and region, and the frame buffers are made for it before a frame is read.
#pragma once

#include <cstdint>

#include "cameras/kut/kavkut.h"

class KAVKEV : public KAVKUT {
 public:
  KAVKEV();
  ~KAVKEV() override;

  // Nothing.
  void InitCameraConstructParam() override;
  // 3 and 4 go to the camera (AE); any other mode: "invalid param", KAVRIN_ERROR.
  uint32_t SetChamberCyclePump(void *handle, uint8_t mode) override;
  // The two taps into row order (kavkut::ReAlignTwoTap), whatever the window.
  void PixelReAlignment(void *handle, uint8_t *raw, int width, int height, int bits, int readmode) override;
  // (ccdimagew + 100) x (ccdimageh + 100) x 4 for a colour camera, x 2 otherwise, and never
  // less than the largest frame of the settings.
  uint32_t GetChipMemoryLength() override;

  // The read modes: any number is kept by SetReadMode and takes effect at the next
  // InitChipRegs or region; the others answer for modes 0 and 1 ("NON-EXIST" beyond).
  uint32_t SetReadMode(void *handle, uint32_t mode) override;
  uint32_t GetReadMode(void *handle, uint32_t *mode) override;
  uint32_t GetReadModeName(void *handle, uint32_t mode, char *name) override;
  uint32_t GetNumberOfReadModes(void *handle, uint32_t *count) override;
  uint32_t GetReadModeResolution(void *handle, uint32_t mode, uint32_t *width, uint32_t *height) override;

 protected:
  void TakeReadMode() override;
  uint8_t WorkSubMode() const override;
};
