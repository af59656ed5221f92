// KAVOLDBARE: a camera that speaks the register-block protocol of KAVOLDCCD (register set,
// block and start command, packet read, host re-order) on the plain camera interface: the
// cancels, the filter-wheel calls and the cooler calls answer as KAVBASE does, not as the
// family base, whose cooler controller and wheel port these cameras lack. Besides, two calls
// that nothing in the system makes: the force stop and a filter-wheel position sent to the
// camera.
#pragma once

#include <cstdint>

#include "cameras/kavold/kavoldccd.h"

class KAVOLDBARE : public KAVOLDCCD {
 public:
  explicit KAVOLDBARE(const OldCcdModel &model);
  ~KAVOLDBARE() override;

  double GetChipCoolTemp(void *handle) override;
  double GetChipCoolPWM() override;
  uint32_t CancelExposing(void *handle) override;
  uint32_t CancelExposingAndReadout(void *handle) override;
  uint32_t SetChipCoolPWM(void *handle, double pwm) override;
  uint32_t AutoTempControl(void *handle, double target) override;
  uint32_t SendOrder2CFW(void *handle, char *order, uint32_t length) override;
  uint32_t GetCFWStatus(void *handle, char *status) override;
  uint32_t GetCFWSlotsNum(void *handle) override;
  uint32_t IsCFWPlugged(void *handle) override;

  // flagquit, then one zero byte to the camera; the transfer's result.
  uint32_t StopSingleExposure(void *handle);
  // The slot (limited to 255) as the one byte of request 0xC1; on failure the last error
  // "send CFW position param to cam error".
  uint32_t Send2CFWPort(void *handle, uint32_t slot);
};
