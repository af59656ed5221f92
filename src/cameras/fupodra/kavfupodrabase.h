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
#include "usb3/kavgrivtriggernames.h"

using KAVFUPODRASTEM = KAVGRIVTRIGGERNAMES<KAVGRIVDARKCAMERA<KAVGRIVCOMMAND<KAVGRIVCOOLBASE>>>;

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

  // No sensor register is written from outside: KAVRIN_ERROR, nothing sent.
  uint32_t SetWriteCMOS(void *handle, uint8_t chip, uint16_t reg, uint16_t value) override;
  // Live: the Odra board's DDR fill count; single-frame mode 0.
  double GetDDRBufferValue(void *handle) override;

  // ======== Trigger, burst, GPS, timing and sensors (kavfupodrabase_aux.cpp) ========
  // The trigger interfaces "GPIO Mode" and "SMA Mode" and the one mode "STD Mode" are the
  // trigger tables of the stem. On: FPGA 58 the trigger value (12, 13 with the filter), AB 1,
  // the trigger window, the filter count, the strobes of FPGA 35; on the SMA interface 300 ms
  // later the SMA bit 0x10 into 58. Off: the free-running registers, 57 = 0 in live mode, 58
  // and 35 = 0. 0.
  uint32_t SetTrigerFunction(void *handle, bool on) override;
  // FPGA 58 |= 4, 39 = 2, 142 = 1, AB 1, status page 53; the SMA bit as the switch-on. 0.
  uint32_t EnableTrigerOut(void *handle) override;
  // FPGA 58, 45, 46 = 0, 39 = 2, 142 = 1. 0.
  uint32_t EnableTrigerOutA(void *handle) override;
  // FPGA 35 = 0, 200 ms, 35 = 1. 0.
  uint32_t SendSoftTriger2Cam(void *handle) override;
  // Stored for the next switch-on; nothing sent. 0.
  uint32_t SetTrigerFilterOnOff(void *handle, bool on) override;
  // The time clamped to 1..100000, FPGA 144 = 0 and 145-148 the count time x 25000. 0.
  uint32_t SetTrigerFilterTime(void *handle, uint32_t time) override;
  // Off: FPGA 57 = 0, frames dropped after a change again. On: the camera's frame memory
  // readied (over the card once its receive thread left its frame, bounded by the read
  // time-out: KAVRIN_ERROR with a last error otherwise), cleared, 500 ms; no frame dropped. 0.
  uint32_t EnableBurstMode(void *handle, bool on) override;
  // Mode 1 on, any other off: FPGA 142 and 56, and on a stand-alone camera also 39 (1 on, 5
  // off) and 35 = 1. 0.
  uint32_t SetGPSOn(void *handle, uint8_t on) override;
  // Mode 0 the free-running registers; any other the master set on both FPGAs and the patch
  // number 3200. 0.
  uint32_t SetGPSMasterSlave(void *handle, uint8_t mode) override;
  // The second FPGA's 14-17 = 100000, 19-22 the target second, 23-25 the target us. 0.
  uint32_t SetGPSSlaveModeParameter(void *handle, uint32_t target_sec, uint32_t target_us, uint32_t delta_sec,
                                    uint32_t delta_us, uint32_t exp_time) override;
  // The exposure timing block (status page 14). The read's answer.
  uint32_t GetPreciseExposureInfo(void *handle, uint32_t *w1, uint32_t *w2, uint32_t *w3, uint32_t *w4, uint32_t *w5,
                                  uint32_t *w6, uint8_t *flag) override;
  // The end offset of row `row` of the region by the read mode's formula: KAVRIN_ERROR past
  // the image (nothing written); else the timing block read's answer (the offset written only
  // when the read succeeded).
  uint32_t GetRollingShutterEndOffset(void *handle, uint32_t row, double *offset) override;
  // With the sensor probed by InitChipRegs: the reading (status page 1 / 100, 8 / 10); else
  // the "no sensor" line, 0.0 and KAVRIN_ERROR.
  uint32_t GetChipHumidity(void *handle, double *value) override;
  uint32_t GetChipPressure(void *handle, double *value) override;
  // AE with `mode`; its answer.
  uint32_t SetChamberCyclePump(void *handle, uint8_t mode) override;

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
