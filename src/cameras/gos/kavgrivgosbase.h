// KAVGRIVGOSBASE: the cooled USB3 colour camera on the GOS sensor (5056 x 3358 output
// pixels of 4.8 um, 14-bit samples in 16-bit words or 8-bit samples).
//
// The cooled base gives cooling, the filter wheel, cancelling and the FPGA services; this
// class programs the sensor itself, over two paths:
// - directly, through the USB controller: one register per request 0xB8 (wValue 2), or a
//   run of registers per burst request 0xBA (the start-up table);
// - through the FPGA's table of sensor writes (FPGA registers 160-199), which the FPGA
//   replays while it drives the sensor itself during exposures longer than a frame
//   (sleep frames, SPI path 1). Every setting that must survive such an exposure is written
//   to the sensor first and then into its table entries.
//
// Timing. An exposure becomes a line length (HMAX), a frame length (VMAX), the sensor's
// shutter line (SHR, registers 6-7) and, for exposures of about a frame or longer, sleep
// frames: the scheme's shutter-or-sleep branch (usb3/kavgrivscheme.h) with this sensor's
// row. The timing goes to the camera at once in both stream modes; single frame sends the
// whole set every time (the camera keeps no memory of it that the host could trust).
//
// Single frames are exposed into the camera's DDR memory and read out of it; the first
// exposure after a region change first lets the sensor settle (two dummy exposures and a
// wait until the memory's fill count stands still). Live frames come through the
// asynchronous reader, restarted whenever the chip output or depth changed.
//
// Locks. Everything runs on the API thread under the camera's key-operation lock; the class
// starts no thread of its own. The settling wait and the read-out end on `flagquit` (the
// cancels), a lost camera and their time bounds.
//
// From its scheme row: the exposure's frame out of the DDR memory
// (0; KAVRIN_ERROR with a last error when the region does not fit the chip output or the
// buffers, or the read-out was cut short), and the live stop, which ends the reader.
#pragma once

#include <cstdint>

#include "usb3/kavgrivcoolbase.h"

class KAVGRIVGOSBASE : public KAVGRIVCOOLBASE {
 public:
  // Sensor geometry.
  static constexpr uint32_t kOutputWidth = 5056, kOutputHeight = 3358;
  static constexpr uint32_t kFpgaLineWidth = kOutputWidth / 8;
  static constexpr double kPixelUm = 4.8;
  // Margins of the output around the image.
  static constexpr uint32_t kLeftMargin = 4, kRightMargin = 84, kRightDummy = 16, kTopDummy = 12, kTopMargin = 58;
  static constexpr uint32_t kExtraLines = 50;  // rows a single frame reads beyond the region

  KAVGRIVGOSBASE();
  ~KAVGRIVGOSBASE() override;

  // ======== Overrides of the camera interface ========
  uint32_t InitChipRegs(void *handle) override;
  // Black level 0..100 (sensor registers 31-32); `camoffset` keeps the caller's value.
  uint32_t SetChipOffset(void *handle, double offset) override;
  uint32_t SetChipExposeTime(void *handle, double exposure_us) override;
  // Live: the FPGA's digital gain. Single frame: the sensor's analog colour gains, digital
  // gain 1. Below 1 counts as 1.
  uint32_t SetChipGain(void *handle, double gain) override;
  uint32_t GetControlMinMaxStepValue(CONTROL_ID id, double *min, double *max, double *step) override;
  // The region in binned pixels: the sensor's row crop, the FPGA crop and the frame length.
  // A region whose unbinned extent leaves the image is refused and changes nothing.
  uint32_t SetChipResolution(void *handle, uint32_t x, uint32_t y, uint32_t xsize, uint32_t ysize) override;
  // Live mode only (single frame runs at 0); the timing is sent again.
  uint32_t SetChipUSBTraffic(void *handle, double traffic) override;
  // 8 bits, or 14-bit samples in 16-bit words for any other value.
  uint32_t SetChipBitsMode(void *handle, uint32_t bits) override;
  // The raw writes answer the transfer (the FPGA number and sensor address are not used).
  uint32_t SetWriteFPGA(void *handle, uint8_t fpga, uint8_t reg, uint8_t value) override;
  uint32_t SetWriteCMOS(void *handle, uint8_t address, uint16_t reg, uint16_t value) override;
  // The DDR switch only chooses the pixel clock; the FPGA keeps buffering.
  uint32_t SetDDR(void *handle, double on) override;

  // ---- Capture (kavgrivgosbase_capture.cpp) ----
  // The timing again, the settling sequence after a region change, then the DDR cleared so
  // that the next whole frame is the exposure's. 0; KAVRIN_ERROR with a last error when the
  // settling wait ran out or the camera was lost.
  uint32_t BeginSingleExposure(void *handle) override;
  // The timing and the live reader; KAVRIN_ERROR when the reader cannot start.
  uint32_t BeginLiveExposure(void *handle) override;
  // Live only: restarts the reader when the chip output or depth changed since its start.
  void UpdateParameters(void *handle) override;
  // The scheme's delivery, then the region counts as settled.
  void DeliverSingleFrame(void *handle, uint8_t *image) override;

  // ======== Operations of the class ========
  void ResetParameters();
  // The black level, at most 2047, to the sensor and the table.
  void WriteCMOSOffset(void *handle, uint32_t v);
  // The sensor's row window, traced.
  void SetCMOSCrop(void *handle, uint32_t startrow, uint32_t rows);
  // The table entries that are not settings: the replay's fill-ins.
  void InitSPISleep(void *handle);
  // The sensor's start-up bursts.
  void IMX071_TakePhoto(void *handle);
  void SetFreqDiv(void *handle, uint8_t divider);
  void CalcFreqDiv(void *handle);
  void FPGASPIMode(void *handle);
  void FX3SPIMode(void *handle);
  void SetChipExposeTime_Internal(void *handle, double t);

  // ======== State (the sensor timing is the base's) ========
  uint32_t bitsreinit = 0;
  uint32_t roichanged = 0;

 private:
  void SetGeometry(uint32_t width, uint32_t height);
};
