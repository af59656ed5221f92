// KAVBOSK (type code 3008): the 1280 x 960 colour camera of the family, 3.75 um pixels,
// Bayer pattern 2, 8-bit or 12-bit-in-16 transfer.
//
// Its sensor is brought up by a power-up register set and one of three PLL settings with
// every window. Gain is searched over eight analogue stages (a 1.25 factor on or off over
// four coarse steps) with a fine digital gain, the digital gain scaled per colour for white
// balance. Exposure is the sensor's integration in rows up to 65000 rows, the controller's
// long-exposure timer beyond. In live mode the sensor reads the smallest of five fixed
// windows that holds the request; in single-frame mode always the whole sensor, and the
// region is cut on the host.
#pragma once

#include <cstdint>

#include "usb2/kavdorbase.h"

class KAVBOSK : public KAVDORBASE {
 public:
  KAVBOSK();
  ~KAVBOSK() override;

  // The sensor's power-up register set.
  void InitCmos(void *handle) override;
  // Exposure in us: rows of the sensor up to 65000 rows, beyond that 65000 rows plus whole
  // milliseconds of the controller. KAVRIN_ERROR when a request failed or the line length is
  // not known (the sensor never answered it with a value other than 0).
  uint32_t SetChipExposeTime(void *handle, double exposure_us) override;
  // Gain 1 .. 100 (limited to it): the analogue stage and fine gain closest to the target,
  // red and blue scaled by their white balance.
  uint32_t SetChipGain(void *handle, double gain) override;
  // The window in binned pixels; refused beyond the 1280 x 960 sensor or empty. A request
  // repeating the last applied one is skipped.
  uint32_t SetChipResolution(void *handle, uint32_t x, uint32_t y, uint32_t xsize, uint32_t ysize) override;
  // The line length, written between a short exposure and the caller's exposure again.
  uint32_t SetChipUSBTraffic(void *handle, double traffic) override;
  uint32_t SetChipSpeed(void *handle, uint32_t speed) override;
  // 8 or 16 bits (16 in single-frame guide mode: 8-bit data widened); the caller's region is
  // applied again at the new depth.
  uint32_t SetChipBitsMode(void *handle, uint32_t bits) override;

  // PLL setting 0, 1 or 2: writes the set and answers 1, the factor of the pixel clock;
  // any other setting writes nothing and answers 0.
  uint32_t SetPll(void *handle, uint8_t setting);

  uint32_t pllfactor = 1;     // factor of the pixel clock in the row time
  uint32_t longexposure = 0;  // the last exposure needed the controller's timer

 private:
  // The power-up set: the OR of its writes' answers.
  uint32_t PowerUp(void *handle);
  // SetPll, with the OR of its writes' answers added to `ret`.
  uint32_t WritePll(void *handle, uint8_t setting, uint32_t &ret);

  uint16_t linelength_ = 0;  // the last line length the sensor answered other than 0
};
