// KAVMIRTBASE: the register set of the 2592 x 1944 sensor of KAVMIRT_C and KAVMIRT_M, which
// the 2048 x 1536 sensor of KAVDOVK_C shares.
//
// Exposure is a row count (register 0x09, up to 15000 rows) whose row time the host computes
// from the sensor's horizontal blanking, width and shutter delay; beyond it the controller
// times the whole exposure in milliseconds. USB traffic is the horizontal blanking term.
// The colour models set four colour gain registers from one formula with per-colour
// factors. This class holds those, and what KAVMIRT_C and KAVMIRT_M share besides: the
// window (the requested region, read out as it is), the focus band, the speed byte, the bit
// depth and their defaults.
// KAVDOVK_C replaces window, focus, speed and depth.
#pragma once

#include <cstdint>

#include "usb2/kavdorbase.h"

class KAVMIRTBASE : public KAVDORBASE {
 public:
  // The white balance of a colour model: the red and blue gain factors are
  // (balance + offset) / 100 of the green one.
  struct Balance {
    double offset;      // 50: a balance of 50 is neutral; 0: a balance of 100 is
    bool stores_green;  // the green balance is kept (else it changes nothing)
  };

  // `file` and `word` are the leaf's log tokens ("KAVMIRT_C.CPP", "KAVMIRT_C"); a colour
  // model gives its white balance, a monochrome one none.
  KAVMIRTBASE(const char *file, const char *word, const Balance *balance = nullptr);

  // Exposure in us (the update flag set): rows of the sensor, beyond its longest row-timed
  // exposure 15000 rows and the whole exposure in milliseconds for the controller.
  // KAVRIN_ERROR when a request failed or the row time cannot be computed (the sensor never
  // answered its timing registers).
  uint32_t SetChipExposeTime(void *handle, double exposure_us) override;
  // A colour model: the colour gains of `gain` with its balance factors (the update flag, a
  // short exposure while the gains change, the caller's exposure again). Red and blue store
  // the value and apply the gain again; green as the balance says. A monochrome model: the
  // family's.
  uint32_t SetChipGain(void *handle, double gain) override;
  // The window in binned pixels; refused beyond the 2592 x 1944 sensor or empty. A request
  // repeating the last applied one is skipped.
  uint32_t SetChipResolution(void *handle, uint32_t x, uint32_t y, uint32_t xsize, uint32_t ysize) override;
  // USB traffic (the update flag set), written between a short exposure and the caller's.
  uint32_t SetChipUSBTraffic(void *handle, double traffic) override;
  // The speed byte (the update flag set, usbspeed = speed). The colour model traces it and,
  // with 16-bit transfer, takes speeds 0 and 1 only (any other speed counts as 1).
  uint32_t SetChipSpeed(void *handle, uint32_t speed) override;
  // 8 or 16 bits (16 in single-frame guide mode: 8-bit data widened), the update flag set.
  // The caller's region is applied again at the new depth, except for the monochrome model
  // in single-frame mode, where a running reader follows the new frame length.
  uint32_t SetChipBitsMode(void *handle, uint32_t bits) override;
  // Single-frame mode only: a 200-row band of the whole sensor around row `y`. 0.
  uint32_t SetFocusSetting(void *handle, uint32_t x, uint32_t y) override;

 protected:
  // The exposure's computation and writes: the timing registers read, the row count or the
  // controller's milliseconds sent.
  uint32_t ExposeRows(void *handle, double exposure_us);
  // USB traffic without the update flag: the blanking term between a short exposure and the
  // caller's exposure again.
  uint32_t SendTraffic(void *handle, double traffic);
  // The four colour gain registers for `gain` (0 .. 100) with red and blue factors (1.0 = as
  // green); camgain = gain. Values beyond a register saturate.
  uint32_t SetColorGain(void *handle, double gain, double red, double blue);
  // The colour models' gain: the update flag, a short exposure while the gains change,
  // SetColorGain, the caller's exposure again.
  uint32_t ApplyColourGain(void *handle, double gain, double red, double blue);

  // The colour model is the one with a white balance.
  bool Colour() const { return balance_ != nullptr; }

  const char *const file_, *const word_;
  const Balance *const balance_;
};
