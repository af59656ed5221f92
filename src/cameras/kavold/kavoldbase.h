// KAVOLDBASE: the family base of the older USB2 CCD cameras. What every camera of the
// family shares, whatever its read-out looks like:
// - gain, offset and speed go into the register set `ccdreg` (no transfer); the whole set
//   reaches the camera as one register block at each exposure start;
// - the two cancel commands on the interrupt endpoint;
// - the filter wheel ordered by vendor request 0xC1, its last order kept on the host;
// - the cooler controller behind the interrupt endpoints, regulated by the host:
//   manual power, or one regulation step per call of AutoTempControl.
//
// Threads. The cooler, cancel and filter-wheel calls come without the key-operation lock
// and may run beside a frame read. Every reply of the camera's controller (cooler status,
// filter-wheel answers) arrives on the one interrupt IN endpoint, so whatever asks for a
// reply holds `statusreplymutex` from its request to its reply; single transfers are kept
// apart by the transport's USB-link lock inside that.
#pragma once

#include <cstdint>
#include <mutex>

#include "camera/kavbase.h"

class KAVOLDBASE : public KAVBASE {
 public:
  KAVOLDBASE();
  ~KAVOLDBASE() override;

  // camoffset / camgain as given; the register keeps the value truncated and limited to
  // 0..255. Nothing is sent.
  uint32_t SetChipOffset(void *handle, double offset) override;
  uint32_t SetChipGain(void *handle, double gain) override;
  // Reads the cooler controller unless the host regulation runs (it measured last) or a
  // frame is being read; a failed read keeps the last values.
  double GetChipCoolTemp(void *handle) override;
  double GetChipCoolPWM() override;
  // Cancel commands: two bytes on the interrupt OUT endpoint, 0x00 (the exposure) and
  // 0xFF (exposure and read-out; the host's read ends too).
  uint32_t CancelExposing(void *handle) override;
  uint32_t CancelExposingAndReadout(void *handle) override;
  // Manual power 0..255, sent once per new value.
  uint32_t SetChipCoolPWM(void *handle, double pwm) override;
  // One regulation step towards `target` degrees.
  uint32_t AutoTempControl(void *handle, double target) override;
  // 0 or 1; anything above is refused.
  uint32_t SetChipSpeed(void *handle, uint32_t speed) override;
  // Filter wheel: an order is one character '0'..'8'; the status is the slot last ordered.
  uint32_t SendOrder2CFW(void *handle, char *order, uint32_t length) override;
  uint32_t GetCFWStatus(void *handle, char *status) override;
  uint32_t GetCFWSlotsNum(void *handle) override;  // 9
  uint32_t IsCFWPlugged(void *handle) override;    // no wheel reported

 protected:
  // The register values every camera of the family starts from (the rest stays 0).
  void SetFamilyRegisterDefaults();
  // Reads the cooler controller's bridge voltage (mV) under `statusreplymutex`; false
  // when the read failed.
  bool ReadCoolerMv(void *handle, double *mv);
  // The order of SendOrder2CFW: records it (and, with `stamp`, its time in
  // lastcfwordertime), sends the slot and gives the wheel 20 ms. The transfer's result.
  uint32_t SendWheelOrder(void *handle, const char *order, uint32_t length, bool stamp);

  // Held from a request on the interrupt endpoint to its reply (see above).
  std::mutex statusreplymutex;
};
