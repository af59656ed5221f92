// KAVZOS: the GPS-timed cooled camera with the 768 x 540 sensor of 5 um pixels, global or
// rolling shutter, over USB 3 and the PCIe card.
//
// Every setting is a command block (the shared KAVGRIVCOMMAND setters with the family's
// form). The sensor output is 768 columns wide with margins around the 752 x 520 image;
// single frames read the whole output out of the camera's DDR memory (the fill counter of
// the board the camera reports) and cut the region on the host, live frames read the region's
// rows from the first. While GPS stamping is on, the GPS unit is told the positions of its two
// LED-calibration markers (kavgpsmarkers.h) whenever the exposure, speed or traffic changes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "usb3/kavgrivcommand.h"
#include "usb3/kavgrivcoolbase.h"

class KAVZOS : public KAVGRIVCOMMAND<KAVGRIVCOOLBASE> {
 public:
  KAVZOS();
  ~KAVZOS() override;

  // Stream mode's depth and speed, the image area, the work mode with the shutter, the
  // hardware code, speed and depth sent, the anti-exposure line, the board, DDR on and LED
  // calibration mode 0. The first error of the speed or depth.
  uint32_t InitChipRegs(void *handle) override;

  // The region in binned image-area pixels; refused (KAVRIN_ERROR, nothing changed or sent)
  // unless its unbinned window, and in live mode the rows the sensor then reads, lie on the
  // image. Live: the rows sent (A2); single frames: the whole output read, cut on the host.
  uint32_t SetChipResolution(void *handle, uint32_t x, uint32_t y, uint32_t xsize, uint32_t ysize) override;
  // 2 x 2 and 1 x 1 (any other pair but 3 x 3 and 4 x 4: 1 x 1); 3 x 3 and 4 x 4 refused with
  // the binning kept. The areas are recomputed in every case.
  uint32_t SetChipBinMode(void *handle, uint32_t xbin, uint32_t ybin) override;

  // The shared setters; while GPS stamping is on the markers follow.
  uint32_t SetChipExposeTime(void *handle, double us) override;
  uint32_t SetChipSpeed(void *handle, uint32_t speed) override;
  // Raised to 2 in rolling-shutter mode.
  uint32_t SetChipUSBTraffic(void *handle, double traffic) override;
  uint32_t SetChipGain(void *handle, double gain) override;
  // Only 1 switches the DDR on (A9 1, 0); every value answers 0.
  uint32_t SetDDR(void *handle, double on) override;
  uint32_t IsChipHasFunction(CONTROL_ID id) override;

  // Global (0) and rolling (1) shutter, both of the image area; the mode takes effect at the
  // next InitChipRegs. An unknown one: mode 0 and KAVRIN_ERROR. (A camera built like this one
  // names its own modes.)
  uint32_t GetNumberOfReadModes(void *handle, uint32_t *count) override;
  uint32_t GetReadModeName(void *handle, uint32_t mode, char *name) override;
  uint32_t GetReadModeResolution(void *handle, uint32_t mode, uint32_t *width, uint32_t *height) override;
  uint32_t SetReadMode(void *handle, uint32_t mode) override;
  uint32_t GetReadMode(void *handle, uint32_t *mode) override;

  // FPGA registers 142, 39, 56, 35 := on, 1, on, on; the markers placed when on. 0.
  uint32_t SetGPSOn(void *handle, uint8_t on) override;

  // A6, then on the card the card's frame length for the DDR read. 0.
  uint32_t BeginSingleExposure(void *handle) override;
  // Live: the reader prepared again when the chip output or depth changed since its start.
  void UpdateParameters(void *handle) override;
  // With GPS stamping on, the GPS block behind the camera's 4-byte frame number moved to the
  // frame's start.
  void PixelReAlignment(void *handle, uint8_t *raw, int width, int height, int bits, int readmode) override;

  // The markers for the read-out timing of now sent (LED mode 2 with marker A, mode 1 with
  // marker B); nothing for a speed without a clock.
  void GPS_MessureParam_update(void *handle);

  static constexpr uint32_t kOutputWidth = 768, kOutputHeight = 540;
  static constexpr uint32_t marginLeft = 4, marginRight = 12, overscanRight = 96, marginTop = 20, marginBottom = 0;
  // Read at InitChipRegs; none offers GPS before it.
  uint8_t hardwareCode = 0;
  uint8_t useOdraBoard = 0;

 protected:
  // A camera built like this one: its row and form, and its sensor output of `width` x
  // `height` (the same margins around the image), the GPS block of `gps_block` bytes behind
  // the frame number, its read modes (the names; each of the image area).
  KAVZOS(const kavscheme::Row &row, const kavcommand::Form &form, uint32_t width, uint32_t height, size_t gps_block,
         std::span<const char *const> read_modes);

  uint32_t SingleReadCounter() const override;
  // The markers after an exposure, speed or traffic change: sent again while GPS stamping is on.
  virtual void MarkersFollow(void *handle);
  // The effective and overscan areas for the binning in force (the overscan unbinned).
  void DefineEffectiveAndOverscanArea();
  // The image area below the margins; the chip size follows.
  void SetImageArea();
  // `hardwareCode` from its status page (0xD5, index 5, one byte); 0 where it cannot be read.
  void ReadHardwareCode(void *handle);
  // The hardware codes 1 and above 3 have the GPS unit.
  bool HardwareHasGps() const { return hardwareCode == 1 || hardwareCode > 3; }

  const uint32_t outputWidth, outputHeight;
  const size_t gpsBlockBytes;
  const std::span<const char *const> readModes;
};
