// KAVGRIVKEMBASE: the cooled USB3 cameras on the KEM sensor (5544 x 3684 pixels of 2.4 um).
//
// The host programs the sensor itself, one register per vendor request 0xB8 with wValue
// 0x81 (no FPGA sensor-write table, no SPI path switching), and turns an exposure into a
// line length (HMAX), a frame length (VMAX) and a shutter line (SHR). An exposure longer
// than the frame lengthens the frame; above 3 s a per-exposure thread holds the sensor
// (register 0 = 0x10) until 2.6 s before the planned end.
//
// The delta. Setters only record what they want; UpdateParameters compares each register
// group with the value last sent and sends what changed. It runs at every exposure start,
// at the live start, after gain, offset and depth changes, and before every live frame
// (the USB3 base's live read calls it while the reader runs). The last-sent members start
// at values no setting takes, so the first run sends the whole set-up.
//
// Frames. A single frame is the whole chip output (5640 x 3710, the image from column 96
// and row 18), buffered in the camera's DDR memory and read out after the exposure (the
// scheme's DDR read, kavkem_scheme.h); the region is cut on the host. In live mode the sensor reads only the rows of the region
// (plus 18) and frames stream into the asynchronous reader.
//
// Locks. Everything but the hold thread runs on the API thread under the camera's
// key-operation lock. The hold thread writes one sensor register (each transfer takes the
// USB-link lock); `flagquit` and the slot's `isExpThreadRunning` are atomics. Every wait of
// the thread ends at once on a stop, and its transfers have their time-outs, so a stopped
// thread ends within one transfer: the cancels, the disconnect and the destructor wait for
// its end, and the handle never closes under it.
#pragma once

#include <cstdint>

#include "core/kavtime.h"
#include "usb3/kavgrivcoolbase.h"
#include "usb3/kavgrivscheme.h"

class KAVGRIVKEMBASE : public KAVGRIVCOOLBASE {
 public:
  static constexpr uint32_t kImageWidth = 5544, kImageHeight = 3684;
  static constexpr uint32_t kOutputWidth = 5640;       // the image starts at column 96
  static constexpr uint32_t kSingleOutputRows = 3710;  // the image starts at row 18
  static constexpr uint32_t kFirstColumn = 96, kFirstRow = 18;
  // Exposures above this (us) hold the sensor while they run.
  static constexpr double kHoldAboveUs = 3000000.0;

  // The colour camera's row; a model of the family passes its own (kavkem_scheme.h).
  KAVGRIVKEMBASE();
  explicit KAVGRIVKEMBASE(const kavscheme::Row &row);
  ~KAVGRIVKEMBASE() override;

  // ======== Overrides of the camera interface, in its order ========
  // Waits for the hold thread's end, stops the reader, then closes.
  uint32_t DisConnectCamera(void *handle) override;
  uint32_t InitChipRegs(void *handle) override;
  // Computes hmax, vmax, shr and the amplifier window; sends nothing.
  uint32_t SetChipExposeTime(void *handle, double exposure_us) override;
  // The region in binned pixels; its unbinned extent must lie on the image. Sends nothing:
  // the next delta sends the window and the timing.
  uint32_t SetChipResolution(void *handle, uint32_t x, uint32_t y, uint32_t xsize, uint32_t ysize) override;
  // 0, or KAVRIN_ERROR with a last error when the first frame's data never came (cancel,
  // lost camera, or the exposure plus the read time-out passed).
  uint32_t BeginSingleExposure(void *handle) override;
  uint32_t CancelExposing(void *handle) override;
  uint32_t CancelExposingAndReadout(void *handle) override;
  // 0; KAVRIN_ERROR when the reader cannot start.
  uint32_t BeginLiveExposure(void *handle) override;
  uint32_t StopLiveExposure(void *handle) override;
  // The traffic and the exposure computed again; sent at the next delta.
  uint32_t SetChipUSBTraffic(void *handle, double traffic) override;
  // 16: 12-bit samples delivered in 16 bits; any other value 8 bits.
  uint32_t SetChipBitsMode(void *handle, uint32_t bits) override;
  uint32_t SetStreamMode(void *handle, uint8_t mode) override;
  void UpdateParameters(void *handle) override;
  // FPGA 0 only; the transfer's answer.
  uint32_t SetWriteFPGA(void *handle, uint8_t fpga, uint8_t reg, uint8_t value) override;
  // One sensor register (the chip argument is not used); the transfer's answer.
  uint32_t SetWriteCMOS(void *handle, uint8_t chip, uint16_t reg, uint16_t value) override;
  uint32_t SetDDR(void *handle, double on) override;

  // ======== Operations of the class ========
  void ResetParameters();
  // Request 0xB8, wValue 0x81, wIndex `reg`, the low byte of `value`. The transfer's answer.
  uint32_t WriteCMOS(void *handle, uint16_t reg, uint16_t value);
  // Starts the hold thread unless one runs for this camera (its flag is claimed first).
  void ThreadCountExposureTimeStart(void *handle);

  // The sensor's gain code of a gain index (clamped to the table).
  static uint16_t GainCode(double gain);

  // ======== State (values after ResetParameters; the sensor timing is the base's) ========
  // pllratio: the pixel period in us, 0.02 at 8-bit output, 0.04 at 12-bit; vmax: FPGA
  // 22-25; hmax: FPGA 26-29; shr: sensor 11-12.
  double oldpllratio = 0;
  uint16_t cropvstart = 0, lastcropvstart = 0xFFFF;    // sensor 111-112
  uint16_t cropvmargin = 0, lastcropvmargin = 0xFFFF;  // sensor 113-114
  uint8_t lastddr = 0xFF;
  uint32_t lastvmax = 0xFFFFFFFF, lasthmax = 0xFFFFFFFF;
  uint32_t ddrfullsize = 0;  // FPGA 31-33
  uint32_t lastddrfullsize = 0xFFFFFFFF;
  uint32_t patchvposition = 8000;
  uint32_t lastpatchvposition = 0xFFFFFFFF;
  int32_t svr = 0, spl = 0;  // sensor 13-14, 15-16
  int32_t lastsvr = 0, lastspl = -1;
  double lastgain = 4294967295.0;
  uint32_t lastoffset = 0xFFFFFFFF;
  uint8_t lastmode = 0xFF, singleframemode = 0;  // 1 single-frame exposure, 0 live
  uint32_t lastampvstart = 0, ampvstart = 7000;
  uint32_t lastampvend = 0, ampvend = 3950;
  uint8_t lastampvon = 0xFF, ampvon = 0;

 protected:
  // The exposure start's common part: sensor pulse, delta, frame lock and the DDR set up.
  void StartExposure(void *handle, const char *begin_line);
  // The scheme's DDR read: the `turn_on_ISP` setting's whole processing, or the region cut.
  void DeliverSingleFrame(void *handle, uint8_t *image) override;
  // Wakes the hold thread, waits for its end and joins it.
  void StopHoldThread(void *handle, const char *op);

 private:
  // Holds the sensor during an exposure of `exposure_us` above 3 s.
  void ThreadCountExposureTime(void *handle, double exposure_us);
  // Ends the hold thread's polls early (cancel, disconnect); the thread wakes `holddone_`
  // as its last step.
  kavtime::Wakeup holdstop_, holddone_;
};
