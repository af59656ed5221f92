// KAVFUP: the cooled USB3 camera of the 14304 x 10840 sensor (3.76 um), also an array member.
//
// Every setting is a command block (the shared KAVGRIVCOMMAND setters with its form). The
// geometry is the camera base's hard and soft resolution model: the sensor output carries
// blank margins by stream mode (kavfup::Margins) that the delivered image leaves out; a
// region goes through the model (KAVGRIVCOMMAND::SetModelRegion) and the row window asks the
// camera for the hard window's rows.
//
// Single frames are started by FPGA register pulses and read by the DDR-polling reader
// (usb3/kavddrpoller.h) with the camera's own row; live frames go through the base's live
// read. Frames arrive in row order.
#pragma once

#include <cstdint>

#include "cameras/fup/kavfup_sensor.h"
#include "usb3/kavgrivcommand.h"
#include "usb3/kavgrivcoolbase.h"

class KAVFUP : public KAVGRIVCOMMAND<KAVGRIVCOOLBASE> {
 public:
  KAVFUP();
  ~KAVFUP() override;

  // The reader's expected fill and its target of the last read, in 4-byte counts.
  uint32_t approxDDR = 0, approxDDRTarget = 0;

  // Overscan removed; the hard resolution, blank margins and soft region (the whole image) of
  // the stream mode in force.
  void InitCameraConstructParam() override;
  // The work mode of the stream mode (16 bits single frame, sent twice as long to settle; 8
  // live) with its frame drop. 0.
  uint32_t InitChipRegs(void *handle) override;
  // The region in binned pixels through the resolution model (refused, KAVRIN_ERROR and
  // nothing changed, unless its unbinned window lies on the image), the row window of the
  // hard output sent. The region becomes the current one.
  uint32_t SetChipResolution(void *handle, uint32_t x, uint32_t y, uint32_t xsize, uint32_t ysize) override;
  // 8 or 16 bits (A7; any other depth sends nothing), then the current region applied again
  // when one was set (its answer); else 0.
  uint32_t SetChipBitsMode(void *handle, uint32_t bits) override;
  // The colour stored, then the exposure sent again through the camera interface (its answer).
  uint32_t SetChipWBRed(void *handle, double value) override;
  uint32_t SetChipWBGreen(void *handle, double value) override;
  uint32_t SetChipWBBlue(void *handle, double value) override;

  // The beep and the FPGA's start pulses (63 0/1/0, 98 1, 57 1/0 with their pauses). 0.
  uint32_t BeginSingleExposure(void *handle) override;
  // The region checked, the DDR fill awaited for a frame of the depth's bytes per pixel,
  // register 98 released, the packets read (a marker packet restarting the frame), the head
  // looked for in the data when no packet carried it, then the byte swap and the region.
  // KAVRIN_ERROR with a last error for a region outside the chip output, a cancel, a lost
  // camera, failing transfers, an overlong or short frame.
  uint32_t GetSingleFrame(void *handle, uint32_t *width, uint32_t *height, uint32_t *bits, uint32_t *channels,
                          uint8_t *image) override;

 private:
  uint32_t StoreColourAndResendExposure(void *handle, double &colour, double value);
  // Whether a region was applied since construction.
  bool region_set_ = false;
};
