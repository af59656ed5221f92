/*
 * Steers the cooler, cancel and wheel calls past the overrides of the family base straight to
 * KAVBASE, while exposure and frame read stay with KAVOLDCCD. The class keeps no state of its own;
 * its two extra calls go through ForceStop and a vendor transfer.
 */
#include "cameras/kavold/kavoldbare.h"

#include <algorithm>

#include "core/kavlog.h"

namespace {

constexpr uint8_t kFilterWheelRequest = 0xC1;

}  // namespace

KAVOLDBARE::KAVOLDBARE(const OldCcdModel &m) : KAVOLDCCD(m) {}

KAVOLDBARE::~KAVOLDBARE() = default;

// The qualified name is what makes these forwards work: an unqualified call would find this
// override again and recurse without end.
double KAVOLDBARE::GetChipCoolTemp(void *handle) { return KAVBASE::GetChipCoolTemp(handle); }
double KAVOLDBARE::GetChipCoolPWM() { return KAVBASE::GetChipCoolPWM(); }
uint32_t KAVOLDBARE::CancelExposing(void *handle) { return KAVBASE::CancelExposing(handle); }
uint32_t KAVOLDBARE::CancelExposingAndReadout(void *handle) { return KAVBASE::CancelExposingAndReadout(handle); }
uint32_t KAVOLDBARE::SetChipCoolPWM(void *handle, double pwm) { return KAVBASE::SetChipCoolPWM(handle, pwm); }
uint32_t KAVOLDBARE::AutoTempControl(void *handle, double target) { return KAVBASE::AutoTempControl(handle, target); }
uint32_t KAVOLDBARE::SendOrder2CFW(void *handle, char *order, uint32_t length) {
  return KAVBASE::SendOrder2CFW(handle, order, length);
}
uint32_t KAVOLDBARE::GetCFWStatus(void *handle, char *status) { return KAVBASE::GetCFWStatus(handle, status); }
uint32_t KAVOLDBARE::GetCFWSlotsNum(void *handle) { return KAVBASE::GetCFWSlotsNum(handle); }
uint32_t KAVOLDBARE::IsCFWPlugged(void *handle) { return KAVBASE::IsCFWPlugged(handle); }

uint32_t KAVOLDBARE::StopSingleExposure(void *handle) { return ForceStop(handle); }

uint32_t KAVOLDBARE::Send2CFWPort(void *handle, uint32_t slot) {
  // Limiting comes before the narrowing cast: slot 300 goes out as 255, where a bare cast would
  // wrap it to 44.
  uint8_t byte = static_cast<uint8_t>(std::min<uint32_t>(slot, UINT8_MAX));
  if (vendTXD(handle, kFilterWheelRequest, &byte, 1) == KAVRIN_SUCCESS) return KAVRIN_SUCCESS;
  LogLastError(model.file, "Send2CFWPort", "send CFW position param to cam error");
  return KAVRIN_ERROR;
}
