// KAVTAMU: the cooled CMOS camera of 2048 x 2048 pixels of 6.5 um, the twin of KAVSISE with
// three read modes: "HDR MODE" (a 4096 x 2048 output in eight column groups) and the two
// standard modes "STD MODE LGC" and "STD MODE HGC" (2048 x 2048 in four groups). The read
// mode is chosen before InitChipRegs, which sends it (main FPGA register 96) and takes its
// geometry. It has no trigger and no GPS of its own; the pressure is a fixed answer.
#pragma once

#include <cstdint>

#include "cameras/sise/kavsise.h"

class KAVTAMU : public KAVSISE {
 public:
  KAVTAMU();
  ~KAVTAMU() override;

  // The read mode's geometry, the work mode with its speed and depth (two frames dropped
  // after a change live), register 96, the row-window capability, the humidity sensor. 0;
  // the caller sets the region.
  uint32_t InitChipRegs(void *handle) override;
  // Live: the speed stored and sent; single frames: 1 stored, nothing sent. 0.
  uint32_t SetChipSpeed(void *handle, uint32_t speed) override;
  // 16 bits (A7 1) for 16, 8 bits (A7 0) for any other depth; the reader is not restarted. 0.
  uint32_t SetChipBitsMode(void *handle, uint32_t bits) override;
  // Logged; nothing stored or sent. 0.
  uint32_t SetChipUSBTraffic(void *handle, double traffic) override;
  // The all-camera DDR switch (FPGA register 30).
  uint32_t SetDDR(void *handle, double on) override;
  // Always 1000.5. 0.
  uint32_t GetChipPressure(void *handle, double *value) override;
  // Nothing. KAVRIN_ERROR.
  uint32_t SetWriteCMOS(void *handle, uint8_t chip, uint16_t reg, uint16_t value) override;
  uint32_t GetChipMemoryLength() override;

  uint32_t GetNumberOfReadModes(void *handle, uint32_t *count) override;
  uint32_t GetReadModeResolution(void *handle, uint32_t mode, uint32_t *width, uint32_t *height) override;
  uint32_t GetReadModeName(void *handle, uint32_t mode, char *name) override;
  // 0 .. 2 kept for the next InitChipRegs; nothing sent. Another: KAVRIN_ERROR.
  uint32_t SetReadMode(void *handle, uint32_t mode) override;
  uint32_t GetReadMode(void *handle, uint32_t *mode) override;

  // The frame number kept; the rows re-ordered by the read mode's groups where the row is
  // that wide (a row of another width is left as it is).
  void PixelReAlignment(void *handle, uint8_t *raw, int width, int height, int bits, int readmode) override;
  // Live: the reader started again when the chip output changed since its start.
  void UpdateParameters(void *handle) override;

 protected:
  uint32_t ChipWidth() const override;
  uint32_t ChipHeight() const override;
  void TakeEffectiveArea(uint32_t x, uint32_t y, uint32_t xsize, uint32_t ysize) override;

 private:
  // The read mode InitChipRegs applied (its geometry is the chip output's).
  uint32_t appliedmode = 0;
};
