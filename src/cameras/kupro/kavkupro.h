// KAVKUPRO: the cooled scientific camera of 11 um pixels with two read modes, "HDR MODE"
// (frames of 4096 x 2048) and "STD MODE" (2048 x 2048).
//
// Its settings are the command blocks (KAVGRIVCOMMAND) with the sensor's gain coding of each
// read mode; burst mode lies mostly on the second FPGA register set. The camera always sends
// the whole frame: the region is cut on the host. Every line arrives as 256 groups of 16
// interleaved samples and is put back in order (PixelReAlignment, kavkupro::Deinterleave);
// in STD mode a line carries two rows.
//
// The read mode and the stream mode take effect together in InitChipRegs (16-bit single
// frames with the DDR on, 8-bit live frames); the chip output and the re-ordering follow the
// read mode InitChipRegs applied, so a read mode chosen later never makes a frame the
// buffers or the camera's frame do not hold. Single frames are exposed into the camera's
// DDR memory and read from there with 30 more 2 KiB packets than the fill count asks for
// (a read that is short, timed out or cancelled answers KAVRIN_ERROR); live frames stream
// through the reader, started again when the chip output changes.
#pragma once

#include <cstdint>

#include "usb3/kavgrivcommand.h"
#include "usb3/kavgrivcoolbase.h"

class KAVKUPRO : public KAVGRIVCOMMAND<KAVGRIVCOOLBASE> {
 public:
  KAVKUPRO();
  ~KAVKUPRO() override;

  // FPGA 39 = 2, the sensors probed, the read mode's and stream mode's work mode, depth and
  // geometry, then speed, depth, gain, offset, traffic and the DDR switch. 0.
  uint32_t InitChipRegs(void *handle) override;
  // 16 bits for 16, 8 bits for any other depth. 0.
  uint32_t SetChipBitsMode(void *handle, uint32_t bits) override;
  // The region in binned pixels, cut on the host from the whole frame. Refused (KAVRIN_ERROR)
  // unless its unbinned window lies on the image; the same region at the same depth and
  // binning is not applied again. Nothing is sent.
  uint32_t SetChipResolution(void *handle, uint32_t x, uint32_t y, uint32_t xsize, uint32_t ysize) override;
  // 1 x 1 or 2 x 2 (the areas halved); any other pair 1 x 1. The capability's answer.
  uint32_t SetChipBinMode(void *handle, uint32_t xbin, uint32_t ybin) override;
  uint32_t GetChipMemoryLength() override;

  uint32_t GetNumberOfReadModes(void *handle, uint32_t *count) override;
  uint32_t GetReadModeResolution(void *handle, uint32_t mode, uint32_t *width, uint32_t *height) override;
  uint32_t GetReadModeName(void *handle, uint32_t mode, char *name) override;
  // 0 or 1 kept for the next InitChipRegs; nothing sent. Another: KAVRIN_ERROR.
  uint32_t SetReadMode(void *handle, uint32_t mode) override;
  uint32_t GetReadMode(void *handle, uint32_t *mode) override;

  uint32_t SetGPSOn(void *handle, uint8_t on) override;
  // FPGA 0: the main FPGA's version; 1: the second FPGA's.
  uint32_t GetFPGAVersion(void *handle, uint8_t which, uint8_t *version) override;
  // FPGA 0: a main register; 1: a register of the second set. Another: KAVRIN_ERROR.
  uint32_t SetWriteFPGA(void *handle, uint8_t fpga, uint8_t reg, uint8_t value) override;
  uint32_t SetWriteCMOS(void *handle, uint8_t chip, uint16_t reg, uint16_t value) override;
  // The delay of `row` of the region in ms: the row period (timing block) times the sensor
  // row; in HDR mode rows are read in pairs.
  uint32_t GetRollingShutterEndOffset(void *handle, uint32_t row, double *offset) override;

  // Register 142 on, then A6 (the camera exposes into its DDR memory). 0.
  uint32_t BeginSingleExposure(void *handle) override;
  // The reader started for the chip output, then register 142 on. 0, or the reader's error.
  uint32_t BeginLiveExposure(void *handle) override;
  // Register 142 off, then the base's stop.
  uint32_t StopLiveExposure(void *handle) override;
  // Live: the reader started again when the chip output or its depth changed.
  void UpdateParameters(void *handle) override;
  // The lines back in order by the applied read mode; with GPS on, the raw bytes 4-515
  // (the header behind the frame number) over the frame's first 512 bytes.
  void PixelReAlignment(void *handle, uint8_t *raw, int width, int height, int bits, int readmode) override;

 private:
  // The read mode InitChipRegs applied: its width is the chip output's.
  uint32_t appliedmode = 0;
  uint32_t ModeWidth() const;
  void TakeAreas(uint32_t bin);
};
