// KAVGRIVLODBASE: the cooled USB3 cameras on the LOD sensor (7400 x 4956 output pixels,
// 7380 x 4908 of them image, 4.88 um pixels, 14-bit samples in 16-bit words).
//
// The cooled base gives cooling, accessories, the FPGA services and the DDR read-out; this
// class programs the sensor itself, over two paths. The USB controller writes one sensor
// register per request 0xB8 (wValue 2). The FPGA keeps a table of 20 sensor writes
// (registers 160-199) and replays it over the sensor's serial bus while the sensor sleeps
// through whole frames of a long exposure (SPI path 1). Every setting that must survive
// such an exposure (offset, colour gains, shutter line, row window) is therefore written
// twice: to the sensor, then into its entries of the table.
//
// Timing. An exposure becomes a line length (HMAX, pixel clocks), a frame length (VMAX,
// lines), the shutter line SHR (sensor registers 6-7) and, for exposures of a frame or
// more, the frames the sensor sleeps through: the scheme's shutter-or-sleep branch
// (usb3/kavgrivscheme.h) with this sensor's row, as its DDR read and white balance. Single frames: the sensor's whole output is
// exposed into the camera's DDR memory and the region is cut in software; the exposure
// start applies the timing. Live: the sensor is cropped to the region's rows, the timing is
// sent as soon as the exposure changes, and frames stream through the asynchronous reader.
//
// Threads. Each single exposure makes sure one per-exposure thread polls the DDR fill
// count every 300 ms (it feeds DDR_BUFFER_CAPACITY); it runs until `flagquit` is set or a
// count read fails. Its running flag is the slot's `isExpThreadRunning`, claimed before the
// thread starts. The cancels and the disconnect set `flagquit` and wait for it (bounded);
// the disconnect and the destructor join it.
#pragma once

#include <cstdint>

#include "usb3/kavgrivcoolbase.h"

class KAVGRIVLODBASE : public KAVGRIVCOOLBASE {
 public:
  // Sensor geometry.
  static constexpr uint32_t kOutputWidth = 7400, kOutputHeight = 4956;
  static constexpr uint32_t kImageWidth = 7380, kImageHeight = 4908;
  static constexpr double kPixelUm = 4.88;
  static constexpr uint32_t kLineRef = 2250;        // pixel clocks
  static constexpr uint32_t kFrameRefSingle = 5050;  // lines
  static constexpr uint32_t kLiveFrameExtra = 94;   // lines beyond the chip output rows
  static constexpr uint32_t kDDRPollMs = 300;
  static constexpr uint32_t kDDRBufferThreshold = 35781;

  KAVGRIVLODBASE();
  ~KAVGRIVLODBASE() override;

  // ======== Overrides of the camera interface, in its order ========
  // Stops and joins the per-exposure thread before the handle closes.
  uint32_t DisConnectCamera(void *handle) override;
  uint32_t InitChipRegs(void *handle) override;
  // The black level from the offset (0..255 to 0..2047, clamped).
  uint32_t SetChipOffset(void *handle, double offset) override;
  // Timing from the exposure; sent at once in live mode only.
  uint32_t SetChipExposeTime(void *handle, double exposure_us) override;
  // Single frame: the analog gain of all three colours, digital gain 1. Live: the FPGA's
  // digital gain.
  uint32_t SetChipGain(void *handle, double gain) override;
  // A region (binned pixels) whose unbinned window leaves the image is refused with
  // KAVRIN_ERROR.
  uint32_t SetChipResolution(void *handle, uint32_t x, uint32_t y, uint32_t xsize, uint32_t ysize) override;
  // The timing set for the exposure and the exposure started; 0. The frame waits in the DDR.
  uint32_t BeginSingleExposure(void *handle) override;
  uint32_t BeginLiveExposure(void *handle) override;
  uint32_t StopLiveExposure(void *handle) override;
  // Both end the per-exposure thread's pause at once, then cancel as the cooled base does.
  uint32_t CancelExposing(void *handle) override;
  uint32_t CancelExposingAndReadout(void *handle) override;
  uint32_t SetChipUSBTraffic(void *handle, double traffic) override;
  // 8 or 16 bits delivered; the sensor always sends 14-bit samples in 16-bit words.
  uint32_t SetChipBitsMode(void *handle, uint32_t bits) override;
  // Restarts the live reader when the chip output or depth changed (live mode only).
  void UpdateParameters(void *handle) override;
  // The frame of the exposure out of the DDR memory: 0; KAVRIN_FRAMEDETECT_FAILED when the
  // region or buffers can never fit; KAVRIN_ERROR with a last error when the read-out
  // failed, was cut short or cancelled.
  uint32_t GetSingleFrame(void *handle, uint32_t *width, uint32_t *height, uint32_t *bits, uint32_t *channels,
                          uint8_t *image) override;

  // ======== Operations of the class ========
  void ResetParameters();
  // The writers of the settings the FPGA's table keeps: the sensor first, then the table.
  void WriteCMOSSHS(void *handle, uint32_t shr);
  void WriteCMOSOffset(void *handle, uint32_t unused);  // from camoffset
  // Both green gains (sensor registers 36-37 and 40-41, table entries 7-10).
  void WriteCMOSAnalogGainGreen(void *handle, uint32_t gain);
  // The table's fixed entries: the sensor's wake-up writes around the replayed settings.
  void InitSPISleep(void *handle);
  // The sensor start-up table.
  void CMOS_TakePhoto(void *handle);
  void SetFPGAOutputBits(void *handle, uint32_t bits);  // register 2 = 1 whatever `bits`
  // FPGA register 11 and the pixel clock period it gives.
  void SetFreqDiv(void *handle, uint8_t divider);
  void FPGASPIMode(void *handle);
  void FX3SPIMode(void *handle);
  // Makes sure one per-exposure thread polls the DDR fill count.
  void ThreadCountExposureTimeStart(void *handle);

  // The 16-bit black level of an offset 0..255: scaled to 0..2047, clamped before it is
  // narrowed (so that an offset beyond the range gives the top, never a wrapped level).
  static uint16_t OffsetLevel(double offset);

  // ======== State (the sensor timing is the base's) ========
  static constexpr uint32_t kLeftMargin = 4, kTopMargin = 48, kBottomMargin = 0;

 protected:
  // The thread body: polls the fill count until `flagquit` or a failed read.
  void ThreadCountExposureTime(void *handle);
  // Ends the per-exposure thread: flagged, woken, waited for (bounded) and joined.
  void StopExposureThread(void *handle, const char *op);
  // The scheme's DDR read: a region copied as it is goes from the camera's byte order
  // straight into the image; an 8-bit image is made of the samples' high bytes first.
  void DeliverSingleFrame(void *handle, uint8_t *image) override;
  // Ends the thread's pause between two polls early when it is stopped.
  kavtime::Wakeup countwake;

 private:
  // Whether the camera streams live frames.
  bool Live() const { return streammode == 1; }
  // The shutter line of `exposure_us` at the current hmax and vmax.
  int32_t ShutterLine(double exposure_us) const;
  // The three colour gains from the white-balance values.
  void SendColourGains(void *handle);
};
