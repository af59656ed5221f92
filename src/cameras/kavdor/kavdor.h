// KAVDOR (type code 3001): the monochrome 1280 x 1024 guide camera of the family, 5.2 um
// pixels, 8-bit transfer only.
//
// Exposure is split between the sensor's row count (register 0x09, up to 15000 rows) and the
// controller's long-exposure timer; gain goes through a 73-entry register table; USB traffic
// is the row-length term of register 0x05. In row-noise mode the sensor sends 1312-pixel
// rows whose outer columns are the dark reference of a per-row correction on the host.
// Every applied window prepares the reader for the new frame length, starts it when needed
// and restarts the camera's stream: the stream runs from the first window on (already
// during the initialisation).
#pragma once

#include <cstdint>

#include "usb2/kavdorbase.h"

class KAVDOR : public KAVDORBASE {
 public:
  KAVDOR();
  ~KAVDOR() override;

  // Exposure in us: rows of the sensor up to its longest row-timed exposure, beyond that
  // 15000 rows plus whole milliseconds of the controller. KAVRIN_ERROR when a request failed
  // or the row time cannot be computed (the sensor never answered its registers).
  uint32_t SetChipExposeTime(void *handle, double exposure_us) override;
  // Gain 0 .. 100 (limited to it) through the register table.
  uint32_t SetChipGain(void *handle, double gain) override;
  // The window in binned pixels; refused beyond the 1280 x 1024 sensor or empty. A request
  // repeating the last applied one (row-noise mode included) is skipped.
  uint32_t SetChipResolution(void *handle, uint32_t x, uint32_t y, uint32_t xsize, uint32_t ysize) override;
  uint32_t SetChipUSBTraffic(void *handle, double traffic) override;
  // The mode takes effect with the next window.
  uint32_t DeChipRowNoise(void *handle, uint32_t on) override;
  // The speed byte in live mode; single frames always use the slowest pixel clock (0).
  uint32_t SetChipSpeed(void *handle, uint32_t speed) override;
  // 8-bit transfer whatever is asked; the caller's region is applied again and the
  // parameters re-sent.
  uint32_t SetChipBitsMode(void *handle, uint32_t bits) override;
  // Does nothing: the camera has no focus window. 0.
  uint32_t SetFocusSetting(void *handle, uint32_t x, uint32_t y) override;
  // Prepares and starts the reader for the window and restarts the stream.
  void UpdateParameters(void *handle) override;

  uint8_t lastrownoise = 0;  // dechiprownoiseon at the last applied window

 private:
  // UpdateParameters with its answer: 0, or KAVRIN_ERROR when the reader or the stream
  // request failed.
  uint32_t RestartStream(void *handle);
};
