// KAVPOVBASE: the cooled scientific cameras of the V22 window (KAVPOV, KAVTUB, KAVFUBPRO),
// over USB 3 and the PCIe card.
//
// The camera does its own sensor timing: every setting is a command block (the shared
// KAVGRIVCOMMAND setters with the family's form), the GPS switch and the version are FPGA
// registers. The sensor sends a frame of fixed width (KAVFUBPRO: narrowed to the region)
// whose rows are a hardware window with blank columns and lines beside the image; the host
// cuts the region out of it. The window is the camera base's V22 geometry: each read mode
// hands it its hard window and blank margins, each region request its soft region, and the
// class computes the hardware window (setHardOutPutSizeParam) as its model says.
//
// Single frames are exposed by one block into the camera's DDR memory and read from there
// (the scheme's DDR read; on the card the card's memory, its frame length set at the
// exposure's start). Live frames stream into the asynchronous reader, prepared again at the
// next poll whenever the chip output changed. With GPS stamping on, the time-stamp rows that
// follow the camera's frame number are put over the start of each live image and reported.
#pragma once

#include <cstdint>

#include "cameras/pov/kavpov_models.h"
#include "usb3/kavgrivcommand.h"
#include "usb3/kavgrivcoolbase.h"

class KAVPOVBASE : public KAVGRIVCOMMAND<KAVGRIVCOOLBASE> {
 public:
  ~KAVPOVBASE() override;

  // The read mode's hard window, blank margins and the whole image as the soft region.
  void InitCameraConstructParam() override;
  // The endpoint reset (where the model does it, USB only), the sensors probed, the stream
  // mode's speed and depth, the read mode's pixel size and work mode, the whole image as the
  // region, the depth and the DDR switched on. The first error of the region or depth.
  uint32_t InitChipRegs(void *handle) override;

  // The region in binned pixels. Refused (KAVRIN_ERROR, last error, nothing sent or changed)
  // unless its unbinned window lies on the image. Else the soft region and hardware window
  // computed, the window sent (A2) and the change flagged where the model flags. 0.
  uint32_t SetChipResolution(void *handle, uint32_t x, uint32_t y, uint32_t xsize, uint32_t ysize) override;
  // The class's hardware window (the model's Rows kinds); the camera base's otherwise.
  int32_t setHardOutPutSizeParam(int32_t x, int32_t xsize, int32_t y, int32_t ysize, bool auto_hard_roi,
                                 bool remove_overscan) override;
  // 1 x 1 and 2 x 2 with their effective and overscan areas (nothing sent); any other pair 1 x 1.
  uint32_t SetChipBinMode(void *handle, uint32_t xbin, uint32_t ybin) override;

  // The shared setters (exposure, gain, offset, traffic), each change flagged where the
  // model flags changes; the gain also as a colour-gain change.
  uint32_t SetChipExposeTime(void *handle, double us) override;
  uint32_t SetChipGain(void *handle, double gain) override;
  uint32_t SetChipOffset(void *handle, double offset) override;
  // Without CONTROL_USBTRAFFIC: KAVRIN_ERROR. Else A5 with one byte.
  uint32_t SetChipUSBTraffic(void *handle, double traffic) override;
  // 16: 16 bits (A7 1); any other value 8 bits (A7 0), flagged as the model flags. 0.
  uint32_t SetChipBitsMode(void *handle, uint32_t bits) override;
  // 1: A9 (1, 0), 0. Anything else: the model's last error, KAVRIN_ERROR (the frames go
  // through the DDR memory).
  uint32_t SetDDR(void *handle, double on) override;
  // The sensor's largest frame at 4 bytes a pixel (the read mode's where the model says so,
  // a demosaiced 16-bit frame of it while demosaicing), plus 0xF00000 on the card.
  uint32_t GetChipMemoryLength() override;

  // FPGA registers 142, 39, 56, 35: (1, 1, 1, 1) on, (0, 5, 0, 1) off. 0.
  uint32_t SetGPSOn(void *handle, uint8_t on) override;

  // Read modes 0 and 1 of the model, both answering the image of the mode in force. A mode
  // is stored unchecked and takes effect at once in the geometry (an unknown one keeps it);
  // the buffers follow it where they exist.
  uint32_t GetNumberOfReadModes(void *handle, uint32_t *count) override;
  uint32_t GetReadModeName(void *handle, uint32_t mode, char *name) override;
  uint32_t GetReadModeResolution(void *handle, uint32_t mode, uint32_t *width, uint32_t *height) override;
  uint32_t SetReadMode(void *handle, uint32_t mode) override;
  uint32_t GetReadMode(void *handle, uint32_t *mode) override;

  // A6, then on the card the card's frame length for the DDR read. 0.
  uint32_t BeginSingleExposure(void *handle) override;
  // Live: the reader prepared again when the chip output or depth changed since its start.
  void UpdateParameters(void *handle) override;

  const kavpov::Model &model;

 protected:
  KAVPOVBASE(const kavpov::Model &m, const kavscheme::Row &row, const kavcommand::Form &form);
  bool CameraSwapsBytes() const override;
  // The hidden read mode 7 at 16 bits: the camera packs its 12-bit samples, four into three
  // 16-bit words; the live reader is laid out for them and the frames delivered as sent.
  bool PackedLive() const override;
  // GPS: the rows behind the frame number (chip output width x 11 bytes from byte 4).
  size_t KeepLiveGps() override;
  void PutLiveGps(uint8_t *image, size_t kept) override;

 private:
  // The areas of bin 1 or 2 in the current read mode.
  void TakeAreas(uint32_t bin);
  // The buffers grown to the announced length where they exist.
  void FollowReadMode();
  uint32_t Refuse(const char *op, const char *text);
  // Speed, trigger, raw writes and DDR queries are the command cameras' plain ones (the form).
};
