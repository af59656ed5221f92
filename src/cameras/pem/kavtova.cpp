/*
 * Sets the USB speed, screens raw register writes and runs the external trigger of a dual-gain
 * camera. Arming and disarming send fixed register tables in order, along with register 58, whose
 * last armed value stays in trigerValue so that a later output call builds on it. The interface,
 * filter switch and filter time are stored members that arming reads; a changed filter switch has
 * no effect until the next arming. The arming restart and the soft trigger share one idle pulse.
 */
#include "cameras/pem/kavtova.h"

#include <algorithm>
#include <span>

#include "core/kavlog.h"
#include "kavrin.h"

namespace {

struct RegWrite {
  uint16_t reg, value;
};

// The trigger value's register and its bits: the input (12), its filter (1), the output (4),
// the SMA interface (0x10).
constexpr uint16_t kRegTrigger = 58;
// These combine by OR, and 12 already holds bit 4: 12 | 4 stays 12, while 12 | 1 | 0x10 gives 29.
constexpr uint8_t kTriggerInput = 12, kTriggerFilter = 1, kTriggerOutput = 4, kTriggerSma = 0x10;
constexpr uint32_t kSmaInterface = 0;
// The input armed, and disarmed (57 = 0 only in live mode, before the trigger value's 0).
constexpr RegWrite kArm[] = {{39, 2}, {142, 1}, {50, 1}, {51, 0}, {52, 3}, {57, 1}};
constexpr RegWrite kDisarm[] = {{45, 0}, {46, 0}, {39, 5}, {50, 1}, {51, 0}, {52, 3}};
constexpr RegWrite kLiveDisarm = {57, 0};
constexpr RegWrite kOutput[] = {{39, 2}, {142, 1}};
// The filter: its count register's lead, then four bytes, most significant first.
constexpr uint16_t kRegFilterLead = 144, kRegFilterCount = 145;
constexpr uint32_t kFilterTimeMin = 1, kFilterTimeMax = 100000, kFilterCountsPerTime = 25000;
// The FPGA's restart: two idle pulses this far apart.
constexpr uint32_t kPulseMs = 200, kRestartGapMs = 1000;
constexpr uint8_t kAntiRbiOn = 1;
constexpr uint16_t kMainFpga = 0;

}  // namespace

KAVTOVA::KAVTOVA() : KAVGRIVDUALGAIN(kavpem::kTovaRow, kavpem::kTovaForm, kavpem::kTova, kavpem::kTovaDual) {}

KAVTOVA::~KAVTOVA() = default;

uint32_t KAVTOVA::SetChipSpeed(void *handle, uint32_t speed) {
  Trace(__func__, "speed %u stream mode %d", speed, streammode);
  // The speed applies to live frames only; single frames are read at speed 0.
  if (streammode != 1) speed = 0;
  // Tested after the mode override, so 300 in single-frame mode becomes 0 and passes, while in
  // live mode it is refused before usbspeed changes.
  if (speed > 0xFF) {
    LogLastError(scheme.log.error_file, __func__, "the value does not fit the camera's command");
    return KAVRIN_ERROR;
  }
  usbspeed = speed;
  LowLevelA1(handle, static_cast<uint8_t>(speed));
  return KAVRIN_SUCCESS;
}

uint32_t KAVTOVA::SetWriteFPGA(void *handle, uint8_t set, uint8_t reg, uint8_t value) {
  if (set != kMainFpga) return KAVRIN_ERROR;
  WriteRawFPGA(handle, set, reg, value);
  return KAVRIN_SUCCESS;
}

uint32_t KAVTOVA::SetWriteCMOS(void *, uint8_t, uint16_t reg, uint16_t) {
  Trace(__func__, "register 0x%x: not written", reg);
  return KAVRIN_ERROR;
}

uint32_t KAVTOVA::Send2GuiderPort(void *handle, uint32_t direction, uint16_t duration) {
  return KAVGRIVBASE::Send2GuiderPort(handle, direction, duration);
}

void KAVTOVA::IdlePulse(void *handle) {
  SetIDLE(handle);
  QSleep(kPulseMs);
  ReleaseIDLE(handle);
}

uint32_t KAVTOVA::SetTrigerFunction(void *handle, bool on) {
  Trace(__func__, "on %d interface %u filter %d", on ? 1 : 0, trigerInterface, trigerFilterOnOff);
  auto write = [&](std::span<const RegWrite> writes) {
    for (const RegWrite &w : writes) WriteFPGA(handle, w.reg, w.value);
  };
  if (!on) {
    write(kDisarm);
    if (streammode == 1) write({&kLiveDisarm, 1});
    WriteFPGA(handle, kRegTrigger, 0);
    ExternalTriggerMode = 0;
    return KAVRIN_SUCCESS;
  }
  // Assigned, not ORed, so bits gathered by earlier calls drop out: 29 from an SMA arming with the
  // filter starts again at 13, or at 12 once the filter is off.
  trigerValue = trigerFilterOnOff != 0 ? kTriggerInput | kTriggerFilter : kTriggerInput;
  WriteFPGA(handle, kRegTrigger, trigerValue);
  LowLevelAB(handle, kAntiRbiOn);
  write(kArm);
  // Passing the stored time back through its setter writes the count as part of each arming; a
  // stored 0 goes out as 1.
  SetTrigerFilterTime(handle, trigerFilterTime);
  // With the gap between them, the two pulses hold the caller for about 1.4 s (200 + 1000 + 200
  // ms).
  IdlePulse(handle);
  QSleep(kRestartGapMs);
  IdlePulse(handle);
  // The SMA bit goes out in a second write, after the restart: 12 becomes 28, 13 becomes 29.
  if (trigerInterface == kSmaInterface) {
    trigerValue |= kTriggerSma;
    WriteFPGA(handle, kRegTrigger, trigerValue);
  }
  ExternalTriggerMode = 1;
  return KAVRIN_SUCCESS;
}

uint32_t KAVTOVA::EnableTrigerOut(void *handle) {
  Trace(__func__, "interface %u value %d", trigerInterface, trigerValue);
  trigerValue |= kTriggerOutput;
  WriteFPGA(handle, kRegTrigger, trigerValue);
  for (const RegWrite &w : kOutput) WriteFPGA(handle, w.reg, w.value);
  LowLevelAB(handle, kAntiRbiOn);
  if (trigerInterface == kSmaInterface) {
    trigerValue |= kTriggerSma;
    WriteFPGA(handle, kRegTrigger, trigerValue);
  }
  return KAVRIN_SUCCESS;
}

uint32_t KAVTOVA::SendSoftTriger2Cam(void *handle) {
  Trace(__func__, "soft trigger");
  IdlePulse(handle);
  return KAVRIN_SUCCESS;
}

uint32_t KAVTOVA::SetTrigerFilterOnOff(void *, bool on) {
  trigerFilterOnOff = on ? 1 : 0;
  return KAVRIN_SUCCESS;
}

uint32_t KAVTOVA::SetTrigerFilterTime(void *handle, uint32_t time) {
  trigerFilterTime = std::clamp(time, kFilterTimeMin, kFilterTimeMax);
  // At most 2,500,000,000: the count fits its 32 bits.
  const uint32_t count = trigerFilterTime * kFilterCountsPerTime;
  WriteFPGA(handle, kRegFilterLead, 0);
  // Time 1 gives 25,000 = 0x61A8, sent as 0, 0, 0x61, 0xA8 to registers 145 to 148.
  for (uint16_t i = 0; i < 4; ++i)
    WriteFPGA(handle, static_cast<uint16_t>(kRegFilterCount + i), (count >> (24 - 8 * i)) & 0xFF);
  return KAVRIN_SUCCESS;
}
