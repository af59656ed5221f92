// KAVNUSM_C (type code 3012): the 728 x 512 colour camera of the family, 5.6 um pixels,
// Bayer pattern 2, with a black-level (offset) control and 8-bit or 12-bit-in-16 transfer.
//
// Its sensor is set up by a 54-write register list, loaded again with every window. Exposure
// is a row count (register 0xC840, up to 65000 rows) beyond which the controller times the
// rest. Gain is a coarse step and a multiplier shared by the four colour gain registers;
// the red and blue registers keep a fine part of their own, set by white balance. It has
// its own capability and range tables, its own frame-buffer length and its own single
// exposure start, which restarts the stream at the new frame length after a window change.
#pragma once

#include <cstdint>

#include "usb2/kavdorbase.h"

class KAVNUSM_C : public KAVDORBASE {
 public:
  KAVNUSM_C();
  ~KAVNUSM_C() override;

  // The 54-write register list, between a 20 ms exposure and the caller's exposure again.
  void InitCmos(void *handle) override;
  // The black level (register 0x301E, 0 .. 65535). The stored offset is left as it is.
  uint32_t SetChipOffset(void *handle, double offset) override;
  // Exposure in us: rows of the sensor up to 65000 rows, beyond that 65000 rows plus the
  // rest in whole milliseconds for the controller. KAVRIN_ERROR when a request failed or the
  // line length is not known.
  uint32_t SetChipExposeTime(void *handle, double exposure_us) override;
  // Gain 0 .. 100 (limited to it): the coarse step and multiplier of all four registers.
  uint32_t SetChipGain(void *handle, double gain) override;
  // Red and blue (0 .. 40): the fine part of their register, the gain's part kept. Green:
  // the green registers again (their level does not depend on the value).
  uint32_t SetChipWBRed(void *handle, double value) override;
  uint32_t SetChipWBGreen(void *handle, double value) override;
  uint32_t SetChipWBBlue(void *handle, double value) override;
  uint32_t GetControlMinMaxStepValue(CONTROL_ID id, double *min, double *max, double *step) override;
  // The window in binned pixels; refused beyond 728 x 512 or empty. A request repeating the
  // last applied one is skipped.
  uint32_t SetChipResolution(void *handle, uint32_t x, uint32_t y, uint32_t xsize, uint32_t ysize) override;
  // Empties the frame queue. A stopped stream, or one whose window changed since the last
  // frame read, is (re)started at the current frame length with the gain and parameters
  // sent: 0x2001, or the failed step's answer with the stream left stopped.
  uint32_t BeginSingleExposure(void *handle) override;
  uint32_t SetChipUSBTraffic(void *handle, double traffic) override;
  // Also covers three 16-bit channels of the whole sensor (a demosaiced frame).
  uint32_t GetChipMemoryLength() override;
  uint32_t IsChipHasFunction(CONTROL_ID id) override;
  // The speed byte by request 0xC9.
  uint32_t SetChipSpeed(void *handle, uint32_t speed) override;
  // 8 or 16 bits (16 in single-frame guide mode: 8-bit data widened); the caller's region is
  // applied again at the new depth.
  uint32_t SetChipBitsMode(void *handle, uint32_t bits) override;
  // Single-frame mode only: the 728 x 200 focus band around row `y`. 0.
  uint32_t SetFocusSetting(void *handle, uint32_t x, uint32_t y) override;

  uint32_t linelengthbase = 0;  // the line length read back after a window; traffic adds to it
  uint32_t gaincoarse = 0, gainmultiplier = 1;
  uint32_t redfine = 0, bluefine = 0;

 private:
  // The register list with the answer of its writes and exposures.
  uint32_t LoadRegisterList(void *handle);
  // The coarse step and multiplier as the registers carry them.
  uint32_t GainBits() const { return gaincoarse * 64 + gainmultiplier * 4096; }
  // A red or blue fine part from its white balance (0 .. 63).
  static uint32_t FinePart(double balance);

  uint16_t linelength_ = 0;  // the last line length the sensor answered other than 0
};
