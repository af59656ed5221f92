// KAVFUPODRABASE: the large-format scientific cameras of the ODRA board, 14304 x 10840 pixels
// of 3.76 um, that buffer every frame in their DDR memory and are reached over USB 3 or over
// the PCIe fibre card. The camera's FPGA does all sensor timing; the host sends the work mode
// with the read mode's code (A0), the row window (A2), the exposure (A3), one extended gain
// block (A4_EX), the traffic (A5), the exposure start (A6), the depth (A7), the offset (A8)
// and the DDR use (A9) through the command-block cameras' setters (usb3/kavgrivcommand.h).
//
// Models. The leaves KAVFUPCODRA (colour) and KAVFUPMODRA (mono) take a model type (1: eleven
// read modes, 0: four) and an array role (0 stand-alone, 1 master, 2 slave of an array
// camera); the read modes, the work-mode codes and the gain mapping are free functions of
// the model type (kavfupodra_sensor.h).
//
// Geometry. The base's resolution model holds it: the hard window of the read mode and
// stream mode, its blank margins (48 columns each side and 92 rows below in single-frame mode,
// none live; 16, 16, 34, 6 in the on-chip 3 x 3 read mode 10), the first 92 rows blank, and
// the soft region cut from it. A region is checked on the unbinned window the sensor reads;
// the FPGA is told the hard window's rows from its first row + 81 (+ 27 in read mode 10).
// The frame buffers are sized for the largest read mode, whatever mode is in force.
//
// Frames. A single exposure starts with A6 (an array slave then pulses FPGA register 35),
// or under external trigger over USB with a DDR clear; the single frame is the scheme's DDR
// read over USB or the card's read behind its fill count, with the GPS header moved to the
// frame's start; a read cancelled, timed out or cut short answers KAVRIN_ERROR with a last
// error. The low-dark-current thread (usb3/kavdarkthread.h) holds the sensor's state through
// exposures over 10 s, entered 3 s after the start.
//
// Locks. Everything runs on the API thread under the camera's key-operation lock; each block
// takes the USB-link lock (or the PCIe transfer lock) inside the transport. The one other
// thread is the exposure thread, ended by the cancels, the disconnect and the destructor.
#pragma once

#include <cstdint>

#include "cameras/fupodra/kavfupodra_scheme.h"
#include "usb3/kavdarkthread.h"
#include "usb3/kavgrivcommand.h"
#include "usb3/kavgrivcoolbase.h"

using KAVFUPODRASTEM = KAVGRIVDARKCAMERA<KAVGRIVCOMMAND<KAVGRIVCOOLBASE>>;

class KAVFUPODRABASE : public KAVFUPODRASTEM {
 public:
  ~KAVFUPODRABASE() override;

  // ======== Overrides of the camera interface ========
  // The resolution model of the stream mode and read mode in force; sends nothing.
  void InitCameraConstructParam() override;
  // The chamber probes, the work mode with the read mode's code (single frame: 400 ms, live
  // 200 ms), the stream mode's depth and drop count, the settings again, the GPS register,
  // an array member's FPGA register 36 = 1, the sensor probes. 0.
  uint32_t InitChipRegs(void *handle) override;
  // The region in binned pixels: refused (KAVRIN_ERROR with a last error, nothing sent or
  // changed) unless its unbinned window lies on the image; else the soft region and the row
  // window. 0.
  uint32_t SetChipResolution(void *handle, uint32_t x, uint32_t y, uint32_t xsize, uint32_t ysize) override;
  // The model type's gain mapping; an unknown model type sends nothing. 0.
  uint32_t SetChipGain(void *handle, double gain) override;
  // A6 (an array slave under synchronisation then writes FPGA 35 = 0, 1, 0), or under
  // external trigger over USB a DDR clear; the exposure thread. 0.
  uint32_t BeginSingleExposure(void *handle) override;
  // The frame out of the DDR memory (or the card's); FPGA 35 = 0 after it. 0; KAVRIN_ERROR
  // with a last error when the region does not fit or the read was cancelled, timed out or
  // cut short.
  uint32_t GetSingleFrame(void *handle, uint32_t *width, uint32_t *height, uint32_t *bits, uint32_t *channels,
                          uint8_t *image) override;
  // The largest read mode's whole output x 4 bytes (0xF00000 more on the card), more where
  // the image in force needs it.
  uint32_t GetChipMemoryLength() override;
  // With GPS on, the 512 bytes behind the 4-byte frame number move to the frame's start.
  void PixelReAlignment(void *handle, uint8_t *raw, int width, int height, int bits, int readmode) override;
  uint32_t StopLiveExposure(void *handle) override;
  // The raw receive of the card: the 48-byte request, then `words` 32-bit words. The words
  // received.
  uint32_t PcieRecv(void *handle, uint8_t *buf, int32_t words, uint64_t timeout) override;
  // Bytes waiting in the card's DDR memory.
  uint32_t PcieGetDDRNum(void *handle) override;

  // Read modes of the model type (an unknown model type: the error line).
  uint32_t GetNumberOfReadModes(void *handle, uint32_t *count) override;
  uint32_t GetReadModeResolution(void *handle, uint32_t mode, uint32_t *width, uint32_t *height) override;
  uint32_t GetReadModeName(void *handle, uint32_t mode, char *name) override;
  // A mode past the table sets read mode 0 and answers KAVRIN_ERROR; the eleven-mode model
  // takes the mode's geometry at once.
  uint32_t SetReadMode(void *handle, uint32_t mode) override;
  uint32_t GetReadMode(void *handle, uint32_t *mode) override;

  // ======== The family's members ========
  uint32_t marginLeft = 0, marginRight = 0, marginTop = 0, marginBottom = 0;
  uint32_t imageOsdOn = 0;
  uint8_t hasHumiditySensor = 0, hasPressureSensor = 0;
  const int32_t type_model;
  const int32_t arrayRole;

 protected:
  KAVFUPODRABASE(const kavscheme::Row &row, const kavcommand::Form &form, int32_t type_model, int32_t arrayRole);
  // The error line of an unknown model type, naming `function`.
  void WrongModel(const char *function) const;
  // The slot's array position byte (0 for an unknown handle).
  uint8_t EepromMode(void *handle) const;
};
