// KAVTOVA: the cooled monochrome 1344 x 1054 camera of 9.76 um pixels whose dual-gain sensor
// is read through its high-gain path ("HIGH GAIN MODE"), its low-gain path ("LOW GAIN MODE")
// or, on an FPGA of 25.8.12 or later, both ("Linearity HDR", merged on the host with the
// class's own fit: usb3/kavhdrmerge.h). "test HDR" is named but never taken. The gain block
// follows the read mode; the camera reads nine rows more than its row window's y size; the
// board answers the 3-byte fill counter. It has the cooler and filter-wheel port of the
// cooled base, the USB3 base's guide port and a trigger group on FPGA registers.
//
// The trigger. The input on the SMA or the GPIO interface, with or without its filter, is
// armed by SetTrigerFunction: the trigger value (register 58) 12, or 13 with the filter,
// plus 0x10 on SMA; the input's registers; the filter count; the FPGA restarted by two idle
// pulses. From then on `ExternalTriggerMode` is 1: a single frame clears the frame memory
// before it is read and leaves the FPGA running (the frame is the trigger's). The trigger
// value accumulates: the output (EnableTrigerOut) adds 4, and disarming writes register 58 =
// 0 but keeps the value.
#pragma once

#include "cameras/pem/kavgrivdualgain.h"

class KAVTOVA : public KAVGRIVDUALGAIN<KAVGRIVCOOLBASE> {
 public:
  KAVTOVA();
  ~KAVTOVA() override;

  // Live mode: the speed stored and sent (A1); a speed beyond a byte is refused, nothing
  // stored or sent. Single-frame mode: 0 stored and sent whatever is asked. 0.
  uint32_t SetChipSpeed(void *handle, uint32_t speed) override;
  // The raw writes: the main FPGA set only (0; KAVRIN_ERROR for another set, nothing sent);
  // sensor registers are the FPGA's alone (KAVRIN_ERROR, nothing sent).
  uint32_t SetWriteFPGA(void *handle, uint8_t set, uint8_t reg, uint8_t value) override;
  uint32_t SetWriteCMOS(void *handle, uint8_t chip, uint16_t reg, uint16_t value) override;
  // The USB3 base's guide ports.
  uint32_t Send2GuiderPort(void *handle, uint32_t direction, uint16_t duration) override;

  // Arms the trigger input (on; see the head of the file) or disarms it: registers 45 = 0,
  // 46 = 0, 39 = 5, 50 = 1, 51 = 0, 52 = 3, in live mode 57 = 0, then 58 = 0. 0.
  uint32_t SetTrigerFunction(void *handle, bool on) override;
  // The trigger output: the value with 4 (and 0x10 on SMA) to register 58 around 39 = 2,
  // 142 = 1 and the live anti-RBI switch on. 0.
  uint32_t EnableTrigerOut(void *handle) override;
  // One idle pulse: register 35 = 0, 200 ms, register 35 = 1. 0.
  uint32_t SendSoftTriger2Cam(void *handle) override;
  // Stored only; the next arming takes it. 0.
  uint32_t SetTrigerFilterOnOff(void *handle, bool on) override;
  // The filter time clamped to 1 .. 100000 and its count (time x 25,000, in 40 ns steps)
  // written: register 144 = 0, then registers 145 to 148 most significant byte first. 0.
  uint32_t SetTrigerFilterTime(void *handle, uint32_t time) override;

 private:
  void IdlePulse(void *handle);
};
