// KAVMOMU: the cooled scientific camera of 7936 x 6134 pixels of 10 um, as the plain USB
// model (4059) and the Pro models (4124 over USB, 0x66186063 behind the PCIe card), told
// apart by the flag the factory hands the constructor (`isProModel`).
//
// Its settings are the command blocks (KAVGRIVCOMMAND) with the sensor's two-stage gain;
// burst mode lies mostly on the second FPGA register set and its setters (all but the patch
// number's) answer KAVRIN_ERROR once their registers are written. The camera sends whole rows of 7936 pixels, each row
// (plain) or pair of rows (Pro) in the order of its eight read-out channels, put back by
// PixelReAlignment (kavmomu::Reorder). The Pro cameras and a plain camera of hardware version
// 1 read only the rows of the region (the hardware window); an older plain camera sends the
// whole frame and the host cuts the rows. The Pro cameras send 16-bit samples in the host's
// byte order.
//
// The image endpoint is 0x82: the DDR read of single frames and the live stream's transfers
// both read it (`usbep`, `image_endpoint`).
//
// Single frames are exposed into the camera's DDR memory and read from there (a read that
// is short, timed out or cancelled answers KAVRIN_ERROR); live frames stream through the
// reader, started again when the chip output changes, and a frame dropped after a settings
// change answers its byte count.
#pragma once

#include <cstdint>

#include "usb3/kavgrivcommand.h"
#include "usb3/kavgrivcoolbase.h"

class KAVMOMU : public KAVGRIVCOMMAND<KAVGRIVCOOLBASE> {
 public:
  explicit KAVMOMU(bool pro);
  ~KAVMOMU() override;

  // The work mode of the stream mode (live once, single frames twice, 200 ms after each
  // set), its depth (8 live, 16 single) and speed, the DDR cleared for single frames, the
  // hardware version (status page 6: 1, else 0) and the chamber sensors; the whole sensor as
  // the chip output until the next region, which is applied whatever the last one was. 0.
  uint32_t InitChipRegs(void *handle) override;
  // Live: stored and sent (A1). Single frames: the speed 1 stored, nothing sent. 0.
  uint32_t SetChipSpeed(void *handle, uint32_t speed) override;
  // Logged only. 0.
  uint32_t SetChipUSBTraffic(void *handle, double traffic) override;
  // The region in binned pixels: refused (KAVRIN_ERROR) unless its unbinned window lies on
  // the image (64-bit sums). The same region at the same depth and binning is not applied
  // again. With the hardware window the camera is told the unbinned rows (A2) and the chip
  // output is those rows; else the whole frame is read and the rows cut on the host.
  uint32_t SetChipResolution(void *handle, uint32_t x, uint32_t y, uint32_t xsize, uint32_t ysize) override;
  // AE with the value: the transfer's answer.
  uint32_t SetChamberCyclePump(void *handle, uint8_t value) override;
  // FPGA 0: the main FPGA's version; 1: the second FPGA's; another: zeros, KAVRIN_ERROR.
  uint32_t GetFPGAVersion(void *handle, uint8_t which, uint8_t *version) override;
  uint32_t SetGPSOn(void *handle, uint8_t on) override;
  // The all-camera DDR switch (FPGA register 30), not the command block.
  uint32_t SetDDR(void *handle, double on) override;
  // Nothing sent; KAVRIN_ERROR.
  uint32_t SetWriteCMOS(void *handle, uint8_t chip, uint16_t reg, uint16_t value) override;

  // A6 (the camera exposes into its DDR memory); behind the PCIe card, the card told the
  // frame's length. 0.
  uint32_t BeginSingleExposure(void *handle) override;
  // Live: the reader started again when the chip output or its depth changed.
  void UpdateParameters(void *handle) override;
  // With GPS on, the header behind the frame number decoded and logged (with its lock, pulse
  // and exposure checks); the rows (plain) or row pairs (Pro) put back in order; with GPS on
  // the 512 raw bytes behind the frame number over the frame's first 512 bytes.
  void PixelReAlignment(void *handle, uint8_t *raw, int width, int height, int bits, int readmode) override;
  // Pro: the delay of `row` of the region in ms, rows taken in pairs; the timing block's
  // answer. Plain: KAVRIN_ERROR with "only pro camera support this function". A row past
  // the sensor: KAVRIN_ERROR, nothing read.
  uint32_t GetRollingShutterEndOffset(void *handle, uint32_t row, double *offset) override;

  const uint8_t isProModel;
  // The hardware version: 1, or 0 for any other answer.
  uint32_t version = 0;

 protected:
  // Live frames keep the GPS unit's first 11 rows of bytes and put them over the image's
  // start (within the delivered frame), then log the header and the receiver's text block.
  size_t KeepLiveGps() override;
  void PutLiveGps(uint8_t *image, size_t kept) override;
};
