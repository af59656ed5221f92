// KAVGRIVRADBASE: the USB3 cameras on the RAD sensor (kavradsensor.h) without DDR frame
// memory. The sensor generates its own line and frame timing: HMAX, VMAX, the shutter line
// SHS and the frame-skip count SVS are sensor registers here, and every frame, single or
// live, comes through the asynchronous reader of the USB3 base.
//
// Single frames. The camera has no single-frame mode: the reader keeps running between
// exposures, and an exposure start puts the sensor into standby and back (register 0x3000)
// around emptying the frame queue, so that the frames delivered next start after the call;
// the base's frame read then drops one frame and delivers the next. This is the scheme's
// standby single frame (the row's `standby`, restart shape in the order that traces the wake
// first), which the base's exposure start runs.
//
// The cancels only mark the stop (the reader keeps running; the live stop and the disconnect
// end it) and the stream mode is stored as it is: the row's `stream`.
//
// Very long exposures run as several sensor frames of 5 s each (SVS + 1 of them).
//
// One constructor argument makes it the cooled variant: the cooler controls and the FPGA
// watchdog are then offered, and the watchdog is fed after the set-up.
#pragma once

#include <cstdint>

#include "usb3/kavgrivbase.h"

class KAVGRIVRADBASE : public KAVGRIVBASE {
 public:
  static constexpr double kPixelPeriodUs = 1.0 / 55;

  explicit KAVGRIVRADBASE(bool has_cooler);
  ~KAVGRIVRADBASE() override;

  // The base set-up, then (cooled variant) one watchdog feed. Answers 0 whatever the base
  // set-up answered.
  uint32_t InitChipRegs(void *handle) override;
  // Sensor timing from the exposure, written at once with offset and gain. Answers 0.
  uint32_t SetChipExposeTime(void *handle, double exposure_us) override;
  // Temperature and power from request 0xF2 unless an image transfer runs; a failed read
  // keeps the values read before. Answers `currentTEMP`.
  double GetChipCoolTemp(void *handle) override;
  uint32_t SetChipResolution(void *handle, uint32_t x, uint32_t y, uint32_t xsize, uint32_t ysize) override;
  uint32_t SetChipCoolPWM(void *handle, double pwm) override;     // does nothing, 0
  uint32_t AutoTempControl(void *handle, double target) override;  // stores the target, sends nothing
  uint32_t SetChipBitsMode(void *handle, uint32_t bits) override;
  uint32_t SetAMPV(void *handle, double value) override;

  // The sensor timing an exposure gives (also what SetChipExposeTime wrote last).
  struct Timing {
    uint32_t hmax = 0, vmax = 0, shs = 0, svs = 0;
    bool operator==(const Timing &) const = default;
  };
  Timing ComputeTiming(double exposure_us) const;

  uint8_t hascooler = 0;
  double pixelperiod = kPixelPeriodUs;
  // The line and frame length references are the base's sensor timing.
};
