// KAVPOFA: the cooled GPS camera with the 1920 x 1200 sensor of 12 um pixels, mono or colour,
// with an SMA and a GPIO trigger input (with its filter), a trigger output, a soft trigger,
// burst mode with a numbered range of frames, the sensor's defect-pixel correction, the
// chamber's humidity and pressure, and GPS master and slave.
//
// Every setting is a command block (the shared KAVGRIVCOMMAND setters with the camera's form).
// The camera always sends its whole 1920 x 1200 output behind a 4-byte frame number (with GPS
// stamping on, the GPS header follows it); the region and the binning (1, 2 or 4) are cut on
// the host. Single frames come out of the DDR memory (the Morsk board's fill counter).
//
// Burst mode and its idle: the live reader restarts its frame assembly at the next piece it
// parses and the frame queue is emptied (both safe while the reader runs), never a reset of
// the reader's state from the API thread.
#pragma once

#include <cstdint>

#include "usb3/kavgrivcommand.h"
#include "usb3/kavgrivcoolbase.h"
#include "usb3/kavgrivtriggernames.h"

class KAVPOFA : public KAVGRIVTRIGGERNAMES<KAVGRIVCOMMAND<KAVGRIVCOOLBASE>> {
 public:
  explicit KAVPOFA(bool colour);
  ~KAVPOFA() override;

  // The chamber sensors probed, the image area, the stream mode's depth and work mode, gain,
  // offset and traffic again with the DDR switch (on for single frames, `camddr` live), the
  // defect-pixel correction on, and the FPGA restarted (35 = 0, 1). 0.
  uint32_t InitChipRegs(void *handle) override;

  // The region (binned pixels) cut on the host from the whole output: refused (KAVRIN_ERROR,
  // nothing changed) unless its unbinned window lies on the 1920 x 1200 output, in 64 bits.
  uint32_t SetChipResolution(void *handle, uint32_t x, uint32_t y, uint32_t xsize, uint32_t ysize) override;
  // 2 x 2 and 4 x 4 (3 x 3 refused with the binning kept), any other pair 1 x 1; the
  // effective area follows the binning in every case.
  uint32_t SetChipBinMode(void *handle, uint32_t xbin, uint32_t ybin) override;
  // The colour model's white balance and colour; the mono model refuses them.
  uint32_t IsChipHasFunction(CONTROL_ID id) override;
  // Nothing is written to the sensor this way: KAVRIN_ERROR.
  uint32_t SetWriteCMOS(void *handle, uint8_t chip, uint16_t reg, uint16_t value) override;

  // The FPGA trigger (SMA is interface 0) with the filter, the output and the soft trigger.
  uint32_t SetTrigerFunction(void *handle, bool on) override;
  uint32_t EnableTrigerOut(void *handle) override;
  uint32_t SendSoftTriger2Cam(void *handle) override;
  uint32_t SetTrigerFilterOnOff(void *handle, bool on) override;
  uint32_t SetTrigerFilterTime(void *handle, uint32_t time) override;

  // FPGA 142 = on, 39 = 1, 56 = on, 35 = 1. 0.
  uint32_t SetGPSOn(void *handle, uint8_t on) override;

  // On: 57 = 1, idle, the camera's memory cleared (1 = 1, 0), the reader's frames dropped,
  // `burstmode` 1; off: 57 = 0. The start and end frames kept.
  uint32_t EnableBurstMode(void *handle, bool on) override;
  // Idle (35 = 0) and release (35 = 1), each with the reader's frames dropped.
  uint32_t SetBurstIDLE(void *handle) override;
  uint32_t ReleaseBurstIDLE(void *handle) override;

  // The idle pulses 35 = 0, 1, 100 ms, 0, 1, then A6. 0.
  uint32_t BeginSingleExposure(void *handle) override;
  // The GPS header's checks logged; with GPS stamping on the 512 bytes behind the frame
  // number moved to the frame's start; with the frame counter on, bytes 4-7 copied to 0-3.
  void PixelReAlignment(void *handle, uint8_t *raw, int width, int height, int bits, int readmode) override;

  // The sensor's defect-pixel correction (register 0x5000, bits 1 and 2 of its high byte): read,
  // changed and written back in read mode 0, only read in read mode 1. A failed read writes
  // nothing.
  void setDPC(void *handle, bool enable);

  static constexpr uint32_t kWidth = 1920, kHeight = 1200;
  const bool IsColor;
  uint8_t hasHumiditySensor = 0;
};
