// KAVKUT: the cooled CMOS camera of 13968 x 9696 pixels of 3.45 um read through four taps,
// on USB3 or behind the PCIe card; the family base of KAVKEV (kavkev.h).
//
// The host never programs the sensor: every setting is a command block (the shared
// KAVGRIVCOMMAND setters with the family's form). The camera always reads whole rows of the
// sensor's width; the window (A2) selects rows only, and the host cuts the columns. Every
// frame arrives in the taps' order and is put into row order first (PixelReAlignment,
// kavkut::ReAlignFourTap); the 16-bit samples are delivered in the order received.
//
// The stream mode is chosen before InitChipRegs: single frames work at 16 bits with the
// sensor in work mode 1 and are exposed by A6 into the camera's DDR memory and read from
// there (the scheme's DDR read, which answers an error for a read that timed out, failed or
// was cancelled); live frames work at 8 bits in work mode 0 and stream into the
// asynchronous reader, one frame dropped after each settings change.
//
// Extras: GPS time stamps (the stamp block behind the frame number; live frames deliver a
// 1024-byte window of it, pair-swapped on the card), the burst counter, the humidity and
// pressure sensors of the chamber.
#pragma once

#include <cstdint>

#include "usb3/kavgrivcommand.h"
#include "usb3/kavgrivcoolbase.h"

class KAVKUT : public KAVGRIVCOMMAND<KAVGRIVCOOLBASE> {
 public:
  KAVKUT();
  ~KAVKUT() override;

  // The chamber sensors probed (D5 2 and 7), the stream mode's depth and work mode (A0, then
  // the FPGA's 200 ms), the frames dropped after a change, then the window of the stored
  // region size from row 0 (the whole sensor when it no longer fits). Always 0.
  uint32_t InitChipRegs(void *handle) override;
  // Logs the stream mode; nothing else.
  void InitCameraConstructParam() override;
  // The region in binned pixels. Refused (KAVRIN_ERROR and a last error, nothing sent or
  // changed) when x + xsize passes the sensor's width, when the unbinned rows pass its height
  // (in 64 bits) or when the window has fewer unbinned rows than the taps' order can hold
  // (KAVKUT's four-tap layouts: 128; any row for two taps). The same region at the
  // same depth and binning is not sent again. Else the chip output is the whole width by the
  // unbinned rows, the columns cut on the host (clamped to the output), and A2 asks for the
  // rows; its answer.
  uint32_t SetChipResolution(void *handle, uint32_t x, uint32_t y, uint32_t xsize, uint32_t ysize) override;
  // The beep (KAVKUT), A6, and on the card the frame length announced to the receiver. 0.
  uint32_t BeginSingleExposure(void *handle) override;
  // The next queued frame: re-ordered, the burst counter and GPS window kept, narrowed to 8
  // bits where asked, hot pixels, the region with tone, demosaic, binning or a copy, then the
  // counter and the window put back. 0; KAVRIN_ERROR when no whole frame is queued or the
  // region or buffers do not fit; the frame's byte count when it was dropped after a change.
  uint32_t GetLiveFrame(void *handle, uint32_t *width, uint32_t *height, uint32_t *bits, uint32_t *channels,
                        uint8_t *image) override;
  // GPS stamping: main registers 142, 39, 56, 35 = 1, 1, 1, 1 for 1; for any other value
  // 0, 1, 0 and the family's run value. 0.
  uint32_t SetGPSOn(void *handle, uint8_t on) override;
  // The four taps into row order (kavkut::ReAlignFourTap) for the window of unbinningy and
  // roiysize; a frame the layouts cannot hold is left as it is (logged).
  void PixelReAlignment(void *handle, uint8_t *raw, int width, int height, int bits, int readmode) override;

  // The chamber sensors found by the last InitChipRegs.
  uint8_t hasHumiditySensor = 0;
  uint8_t hasPressureSensor = 0;

 protected:
  struct Family {
    uint32_t width, height;  // the sensor in read mode 0
    double pixel_um;
    bool beep;               // a single exposure beeps first
    uint16_t gps_off_run;    // register 35 when GPS stamping is switched off
    uint32_t min_rows;       // the fewest unbinned rows a window may have (the taps' layouts)
  };
  KAVKUT(const kavscheme::Row &row, const kavcommand::Form &form, const Family &family);
  // The chip size of the read mode in use into ccdimagew and ccdimageh (and the frame
  // buffers for it); KAVKUT has one size.
  virtual void TakeReadMode();
  // The work mode's sub-mode byte (A0's last): the read mode where the camera has several.
  virtual uint8_t WorkSubMode() const;
  // The single frame: re-ordered, the region cut (no tone), binned or copied, in the order
  // received.
  void DeliverSingleFrame(void *handle, uint8_t *image) override;

  const Family family;

 private:
  bool SameAsLastRegion(uint32_t x, uint32_t y, uint32_t xsize, uint32_t ysize) const;
  // The receiver text of the GPS window, its length checked against what is left of the
  // window; its bytes logged with the non-printable ones escaped.
  void LogReceiverText() const;
};
