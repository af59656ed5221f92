// KAVGRIVTAVBASE: the cooled USB3 colour camera on the TAV sensor (6088 x 4052 output
// pixels of 3.91 um, 14-bit samples in 16-bit words).
//
// The cooled base gives cooling, the filter wheel, the cancels and the FPGA services; this
// class programs the sensor itself, over two paths:
// - directly through the USB controller: one register per request 0xB8, or a run of
//   consecutive registers per request 0xBA (the start-up table);
// - through the FPGA's sensor-write table (FPGA registers 160-199), which the FPGA replays
//   to the sensor while the camera sleeps through whole frames of a long exposure. Every
//   setting that must survive such an exposure is written both ways, the sensor first.
//
// Timing. An exposure becomes a line length (HMAX), a frame length (VMAX), a shutter line
// (`shr`, sent as shr / 2 - 2) and, for exposures of about a frame or longer, sleep frames
// with the FPGA driving the sensor (SPI path 1): the scheme's shutter-or-sleep branch
// (usb3/kavgrivscheme.h) with this sensor's row. It is sent at once in both stream modes;
// in single-frame mode the shutter, sleep and lock registers go out only when the pair
// (shr, sleep frames) changed.
//
// Single frames are kept in the camera's DDR memory and cut in software; the first
// exposure after a region change first runs two dummy exposures and waits until the memory
// settles, so that the frame read holds the new window. Live frames stream through the
// asynchronous reader, which UpdateParameters restarts whenever the chip output changed.
//
// Locks. Everything runs on the API thread under the camera's key-operation lock; the class
// starts no thread of its own.
//
// From its scheme row: the exposure's frame out of the DDR memory
// (0, or KAVRIN_ERROR with a last error when the region does not fit the chip output or the
// read-out was cut short), and the live stop, which ends the reader.
#pragma once

#include <cstdint>

#include "usb3/kavgrivcoolbase.h"

class KAVGRIVTAVBASE : public KAVGRIVCOOLBASE {
 public:
  // Output of the sensor and the margins around its effective image.
  static constexpr uint32_t kOutputWidth = 6088, kOutputHeight = 4052;
  static constexpr uint32_t kLeftMargin = 56, kRightMargin = 8, kTopMargin = 28, kBottomMargin = 0;
  static constexpr double kPixelSize = 3.91;  // um
  // Rows the sensor reads beyond the region, and the fewest it reads.
  static constexpr uint32_t kExtraRows = 116, kMinRows = 300;

  KAVGRIVTAVBASE();
  ~KAVGRIVTAVBASE() override;

  // ======== Overrides of the camera interface ========
  uint32_t InitChipRegs(void *handle) override;
  // The black level to sensor registers 27-28 and the table; 0.
  uint32_t SetChipOffset(void *handle, double offset) override;
  // Stores the exposure and sends its timing; 0.
  uint32_t SetChipExposeTime(void *handle, double exposure_us) override;
  // The sensor gain (registers 8-9, at most 4095) and the table; `camgain` keeps the value
  // asked. 0.
  uint32_t SetChipGain(void *handle, double gain) override;
  uint32_t GetControlMinMaxStepValue(CONTROL_ID id, double *min, double *max, double *step) override;
  // The region in binned pixels: the sensor's row window (rows + margins + 116, at least
  // 300) and the cut of the 6088-pixel rows. A region whose unbinned extent leaves the
  // image is refused with KAVRIN_ERROR and a last error; nothing changes then.
  uint32_t SetChipResolution(void *handle, uint32_t x, uint32_t y, uint32_t xsize, uint32_t ysize) override;
  // Live mode takes the traffic, single-frame mode runs at 0; the timing is sent again. 0.
  uint32_t SetChipUSBTraffic(void *handle, double traffic) override;
  // 8 bits, or 14-bit samples delivered as 16 bits for any other value. 0.
  uint32_t SetChipBitsMode(void *handle, uint32_t bits) override;
  // Manual amplifier on, the settling sequence after a region change, the DDR cleared:
  // 0, or KAVRIN_ERROR with a last error when the settling did not end (cancel, lost camera
  // or its bound).
  uint32_t BeginSingleExposure(void *handle) override;
  // Amplifier on, the timing sent, the reader started: 0, or KAVRIN_ERROR when the reader
  // cannot start.
  uint32_t BeginLiveExposure(void *handle) override;
  // Live mode: restarts the reader when the chip output changed since it was started.
  void UpdateParameters(void *handle) override;
  // The hooks of the scheme's read: the read-out traced (and, cut short, the manual
  // amplifier off); the frame delivered, then the manual amplifier off.
  void EndDDRRead(void *handle, bool whole) override;
  void DeliverSingleFrame(void *handle, uint8_t *image) override;

  // ======== Operations of the class ========
  void ResetParameters();
  void WriteCMOSGain(void *handle, uint32_t gain);
  void WriteCMOSOffset(void *handle, uint32_t value);
  void SetCMOSCrop(void *handle, uint32_t startrow, uint32_t rows);
  // The table entries that only the FPGA replays (sensor register 0 and the padding).
  void InitSPISleep(void *handle);
  // The sensor's start-up table: 24 burst runs, then registers 0x19 and 0x01.
  void IMX193_TakePhoto(void *handle);
  // FPGA register 11 and the pixel clock period that goes with it.
  void SetFreqDiv(void *handle, uint8_t divider);
  void FPGASPIMode(void *handle);
  void FX3SPIMode(void *handle);
  // The timing of `exposure_us` sent (camtime untouched).
  void SetChipExposeTime_Internal(void *handle, double exposure_us);

  // ======== State (the sensor timing is the base's) ========
  uint32_t roichanged = 0;

 private:
  // One pass of the settling sequence with a dummy exposure of `exposure_us`: 0, or
  // KAVRIN_ERROR when the memory count did not settle within the exposure and the read-out
  // time-out, or the camera was lost.
  uint32_t SettlePass(void *handle, double exposure_us);
};
