// KAVGRIVGULCOOLBASE: the cooled DDR cameras built on the GUL sensor (1920 x 1080 pixels
// of 2.9 um), colour and monochrome.
//
// Unlike the uncooled GUL cameras this class keeps no shadow registers: every setter sends
// its sensor registers at once. The camera's FPGA generates the frame timing from the line
// length (HMAX) and frame length (VMAX) computed here; the exposure starts of
// KAVGRIVDDRCOOLBASE send them (and, in live mode, SetChipExposeTime itself). The sensor
// receives only the shutter line, its input-clock set, gain, offset and window. Window
// geometry and gain mapping are those of the uncooled cameras (kavgrivgul_sensor.h). The
// focus frame, the DDR queries (the fill counter in live mode, else 0) and the range table
// (the uncooled one and the speed and DDR rows) are the scheme's.
#pragma once

#include <cstdint>

#include "usb3/kavgrivddrcoolbase.h"

class KAVGRIVGULCOOLBASE : public KAVGRIVDDRCOOLBASE {
 public:
  KAVGRIVGULCOOLBASE();
  ~KAVGRIVGULCOOLBASE() override;

  // Store the value (clamped to the announced range) and send its registers. Answer 0.
  uint32_t SetChipOffset(void *handle, double offset) override;  // high byte first
  // The FPGA timing (pixel clock 75 MHz), amplifier glow off, the sensor's input-clock set
  // and shutter line; in live mode also the FPGA's run timing. Answers 0.
  uint32_t SetChipExposeTime(void *handle, double exposure_us) override;
  uint32_t SetChipGain(void *handle, double gain) override;
  // Region in binned pixels; refused (KAVRIN_ERROR, nothing changed or sent) unless its
  // unbinned extent lies in the sensor. The window registers are sent at once; the new
  // shortest frame takes effect with the next SetChipExposeTime.
  uint32_t SetChipResolution(void *handle, uint32_t x, uint32_t y, uint32_t xsize, uint32_t ysize) override;
  // 16: 12-bit output in 16-bit samples; anything else 8-bit. Request 0xD1, then the
  // current region applied again; answers the region's answer.
  uint32_t SetChipBitsMode(void *handle, uint32_t bits) override;

  // One sensor register, request 0xB8 with `wvalue`; no answer.
  void writeCMOS(void *handle, uint16_t reg, uint8_t value, uint16_t wvalue = 0);

  static constexpr double kPixelPeriod = 1.0 / 75;
  static constexpr uint32_t kColourType = 4029;
};
