// KAVGRIVNIVCBASE: the cooled CMOS cameras of the FPGA generation, whose FPGA does all sensor
// timing. The host sends the work mode with the read mode's sub-mode (A0), the row window
// (A2: the number of rows and the first), the exposure in microseconds (A3), one gain block
// (A4_EX), the USB traffic (A5), the start of a single exposure (A6), the depth (A7), one
// offset (A8) and the DDR use (A9), through the command-block cameras' shared setters
// (usb3/kavgrivcommand.h) shaped by the model's Form; over the PCIe card the same blocks travel
// as the card's vendor commands, so the settings do not tell the two links apart. Columns are
// cut, binned and demosaiced on the host.
//
// Frames. A single frame is exposed into the camera's DDR memory (A6) and read out after the
// exposure through the scheme's DDR read (the Odra board's counter, 2 KiB units); it holds
// whole rows of the read mode's width, the rows of the region plus the margins above and below
// (at least 400), 16-bit samples most significant byte first. Live frames stream into the
// asynchronous reader and are delivered by the USB3 base's live read. On the PCIe link the
// GPS header of a frame starts 4 bytes in and is moved to the frame's start first.
//
// A model of the family is its scheme row (kavnivc_scheme.h: what it offers, its ranges) and
// its Model (geometry, margins and read modes); the models' classes are leaves of this base.
//
// Locks. Everything runs on the API thread under the camera's key-operation lock; each
// block takes the USB-link lock (or the PCIe transfer lock) inside the transport. The one
// other thread is the model's low-dark-current exposure thread (usb3/kavdarkthread.h),
// started by a single exposure; the cancels, the disconnect and the destructor end it and
// wait for its restore writes.
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "cameras/nivc/kavnivc_scheme.h"
#include "usb3/kavgrivcommand.h"
#include "usb3/kavgrivcoolbase.h"
#include "usb3/kavdarkthread.h"

class KAVGRIVNIVCBASE : public KAVGRIVDARKCAMERA<KAVGRIVCOMMAND<KAVGRIVCOOLBASE>> {
 public:
  KAVGRIVNIVCBASE(const kavscheme::Row &row, const kavnivc::Model &model, bool colour, bool alarmwatchdog);
  ~KAVGRIVNIVCBASE() override;

  // ======== Overrides of the camera interface, in its order ========
  // The work mode with the read mode's sub-mode, the stream mode's depth and drop count, in
  // single-frame mode a preparatory 5 s exposure, the geometry, the settings again and the
  // GPS register. Answers 0.
  uint32_t InitChipRegs(void *handle) override;
  // The region in binned pixels. Refused (KAVRIN_ERROR and a last error, nothing sent or
  // changed) unless its unbinned window lies on the image; else the row window block. 0.
  uint32_t SetChipResolution(void *handle, uint32_t x, uint32_t y, uint32_t xsize, uint32_t ysize) override;
  // A6 starts the exposure with the exposure last sent; on the PCIe card the slot's frame is
  // laid out for the read. 0.
  uint32_t BeginSingleExposure(void *handle) override;
  // The reader stopped, the stream marked stopped, the last region forgotten. 0.
  uint32_t StopLiveExposure(void *handle) override;
  // One raw receive from the card (the request and the receive under the transfer lock):
  // the words received.
  uint32_t PcieRecv(void *handle, uint8_t *buf, int32_t words, uint64_t timeout) override;
  // Bytes waiting in the card's memory.
  uint32_t PcieGetDDRNum(void *handle) override;
  // The alarm pair where the constructor asked for it and the chamber sensors found at set-up;
  // the rest from the row's offer.
  uint32_t IsChipHasFunction(CONTROL_ID id) override;
  // 1, 2, 3, 4, 6 or 8 where offered (any other pair 1 x 1); the areas recomputed.
  uint32_t SetChipBinMode(void *handle, uint32_t xbin, uint32_t ybin) override;
  uint32_t GetNumberOfReadModes(void *handle, uint32_t *count) override;
  uint32_t GetReadModeResolution(void *handle, uint32_t mode, uint32_t *width, uint32_t *height) override;
  uint32_t GetReadModeName(void *handle, uint32_t mode, char *name) override;
  // Recorded only: the gain takes it at once, the output width at the next region, the
  // sub-mode at the next set-up.
  uint32_t SetReadMode(void *handle, uint32_t mode) override;
  uint32_t GetReadMode(void *handle, uint32_t *mode) override;
  void FeedWatchDogFPGA(void *handle) override;  // FPGA register 103 = 1, then 0
  uint32_t SetGPSOn(void *handle, uint8_t on) override;
  // The frame out of the DDR memory as the settings ask, with the GPS row and the frame-detect
  // code put back: 0; KAVRIN_FRAMEDETECT_FAILED when frame detection is on and the code does not
  // match (or its position does not lie in the frame and the image); KAVRIN_ERROR with a last
  // error when the region does not fit, or the read-out was cancelled, timed out or cut short.
  uint32_t GetSingleFrame(void *handle, uint32_t *width, uint32_t *height, uint32_t *bits, uint32_t *channels,
                          uint8_t *image) override;
  // FPGA 0 only; 0.
  uint32_t SetWriteFPGA(void *handle, uint8_t fpga, uint8_t reg, uint8_t value) override;
  // Frame detection: the position (a multiple of 4), the code and the switch, each also to
  // the camera's extended registers 256, 258 and 257 as one value byte. 0; a position whose
  // eight code bytes cannot lie inside the largest raw frame of the model, or whose word
  // count (position / 4, one more in live mode) passes the register's byte, is refused
  // (KAVRIN_ERROR with a last error, nothing sent or changed).
  uint32_t SetFrameDetectPos(void *handle, uint32_t position) override;
  uint32_t SetFrameDetectCode(void *handle, uint8_t code) override;
  uint32_t SetFrameDetectOnOff(void *handle, bool on) override;
  // Burst: the FPGA captures a numbered run of frames into its memory; they come out through
  // the live read. The numbers go to the FPGA byte by byte. On the PCIe link the start waits
  // (bounded by the read time-out) for the receive thread to leave its frame: KAVRIN_ERROR
  // with a last error when it does not. Else 0.
  uint32_t EnableBurstMode(void *handle, bool on) override;
  uint32_t BurstModeStart(void *handle, uint32_t frame) override;  // FPGA 50, 48, 86, 87
  uint32_t BurstModeEnd(void *handle, uint32_t frame) override;    // FPGA 85, 99, 51, 52
  // FPGA 41, 42, 43, 44.
  uint32_t SetBurstModePatchNumber(void *handle, uint32_t number) override;
  uint32_t EnableBurstCountFun(void *handle, bool on) override;  // FPGA 56
  // Idle holds the FPGA and drops what the host gathered; release drops it and runs again.
  uint32_t SetBurstIDLE(void *handle) override;
  uint32_t ReleaseBurstIDLE(void *handle) override;
  uint32_t ResetFrameCounter(void *handle) override;  // KAVRIN_ERROR with a last error
  // Trigger: three interfaces (GPIO, SMA, CL) and one mode (STD); names past the tables
  // answer NON-EXIST and KAVRIN_ERROR.
  uint32_t GetTrigerInterfaceNumber(void *handle, uint32_t *count) override;
  uint32_t GetTrigerModeNumber(void *handle, uint32_t *count) override;
  uint32_t GetTrigerInterfaceName(void *handle, uint32_t index, char *name) override;
  uint32_t GetTrigerModeName(void *handle, uint32_t index, char *name) override;
  // An index past the table is refused and changes nothing.
  uint32_t SetTrigerInterface(void *handle, uint32_t index) override;
  uint32_t SetTrigerMode(void *handle, uint32_t index) override;
  // On sends the trigger command (its result); off puts the FPGA back to free running (0).
  uint32_t SetTrigerFunction(void *handle, bool on) override;
  uint32_t SetTrigerFilterOnOff(void *handle, bool on) override;
  uint32_t SetTrigerFilterTime(void *handle, uint32_t time) override;  // at most 65535
  uint32_t EnableTrigerOutA(void *handle) override;    // KAVRIN_ERROR with a last error
  uint32_t SendSoftTriger2Cam(void *handle) override;  // KAVRIN_ERROR with a last error
  uint32_t EnableImageOSD(void *handle, uint32_t on) override;  // recorded only; 0
  // The exposure timing block (D5 index 14): six big-endian words and a flag byte, all 0
  // when the read failed; the transfer's result.
  uint32_t GetPreciseExposureInfo(void *handle, uint32_t *w1, uint32_t *w2, uint32_t *w3, uint32_t *w4,
                                  uint32_t *w5, uint32_t *w6, uint8_t *flag) override;
  // The end of a row's exposure after the frame's start in a rolling shutter, from the row
  // period of the timing block; KAVRIN_ERROR for a row at or beyond the chip height, the
  // transfer's result otherwise (the offset is left as it was when the read failed).
  uint32_t GetRollingShutterEndOffset(void *handle, uint32_t row, double *offset) override;
  // On the PCIe link with GPS on, the frame's first 512 bytes move 4 bytes left.
  void PixelReAlignment(void *handle, uint8_t *raw, int width, int height, int bits, int readmode) override;

  // ======== Operations of the family ========
  // The read mode's row (the first for an unknown mode).
  const kavnivc::ReadMode &Mode() const;

  uint32_t cutleftsize, cutrightsize, cuttopsize, cutbottomsize;
  uint8_t alarmwatchdogenable;
  uint32_t imageosd = 0;

 protected:
  void DeliverSingleFrame(void *handle, uint8_t *image) override;

 private:
  // The chip output and the region's place in it for the region in force (nothing sent).
  void PlaceRegion();
  // The effective and overscan areas at the binning in force.
  void ApplyNivcAreas();
  kavnivc::ReadModes Modes() const;
  // The burst's idle (hold) or run with the gathered frames dropped. 0.
  uint32_t HoldBurst(void *handle, bool hold);
  // The timing block's six words and flag byte (zeros when the read failed); its result.
  uint32_t ReadTimingBlock(void *handle, std::array<uint32_t, 6> &words, uint8_t &flag);

  const kavnivc::Model &model_;
  // The frame-detect verdict of the last frame delivered.
  uint32_t detect_verdict_ = KAVRIN_SUCCESS;
};
