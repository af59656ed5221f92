/*
 * Keeps the family's settings in the register set and on the host, and talks to the cooler and
 * wheel in single transfers. Two marks steer the cooler calls: flagtempauto tells host regulation
 * from manual power, and isReadoutData keeps temperature reads and manual power off the link
 * during a read-out. lastPWM links both modes, as each leaves there the power the next manual call
 * is compared with.
 */
#include "cameras/kavold/kavoldbase.h"

#include <algorithm>
#include <cmath>

#include "core/kavlog.h"
#include "camera/kavbase_detail.h"
#include "camera/kavccdregs.h"

namespace {

constexpr uint8_t kFilterWheelRequest = 0xC1;
constexpr uint8_t kCancelExposure = 0x00;
constexpr uint8_t kCancelReadout = 0xFF;
constexpr double kMvPerStep = 1.024;   // the bridge reading counts in steps of 1.024 mV
constexpr double kMaxPwm = 255;
constexpr uint8_t kFanOn = 255;
constexpr uint32_t kWheelSettleMs = 20;   // the wheel's time to take an order
constexpr uint32_t kWheelStatusMs = 100;  // the pause of a status query
constexpr uint32_t kWheelSlots = 9;
constexpr size_t kStatusBlock = 64;

}  // namespace

KAVOLDBASE::KAVOLDBASE() {
  OutputDebugPrintf(4, "KAVRIN|KAVOLDBASE.CPP|KAVOLDBASE|KAVOLDBASE()");
  // The character, not the number 0, since GetCFWStatus hands it out unchanged even before a first
  // order.
  curfilterWheelOrder = '0';
}

KAVOLDBASE::~KAVOLDBASE() = default;

// Clears the whole set first, so a model's own values must be stored after this call, as KAVOLDCCD
// does with RegWord19.
void KAVOLDBASE::SetFamilyRegisterDefaults() {
  ccdreg = {};
  ccdreg.RegWord19 = 1;
  ccdreg.RegByte32 = 1;
  ccdreg.RegByte46 = 30;
  ccdreg.RegByte58 = 100;
}

// ---------------------------------------------------------------------------
// Settings
// ---------------------------------------------------------------------------

uint32_t KAVOLDBASE::SetChipOffset(void *, double offset) { return kavccdregs::StoreOffset(*this, offset); }

uint32_t KAVOLDBASE::SetChipGain(void *, double gain) { return kavccdregs::StoreGain(*this, gain); }

uint32_t KAVOLDBASE::SetChipSpeed(void *, uint32_t speed) {
  if (speed > 1) return KAVRIN_ERROR;
  usbspeed = speed;
  ccdreg.Speed = static_cast<uint8_t>(speed);
  return KAVRIN_SUCCESS;
}

// ---------------------------------------------------------------------------
// Cooler
// ---------------------------------------------------------------------------

bool KAVOLDBASE::ReadCoolerMv(void *handle, double *mv) {
  // The mutex is not recursive, so a caller must not already hold it.
  std::lock_guard<std::mutex> lock(statusreplymutex);
  uint8_t reply[kStatusBlock] = {};
  // The length is capped at the buffer, and below three bytes there is no reading to take. The two
  // bytes form a signed number, high byte first: 0x03 0xE8 is 1000 steps or 1024 mV, 0xFF 0x9C is
  // -100 steps or -102.4 mV.
  const auto length = static_cast<uint8_t>(std::min<uint32_t>(intreadlength, kStatusBlock));
  // The reading is bytes 1 and 2 of the reply.
  if (length < 3 || getFromInterrupt(handle, length, reply) != KAVRIN_SUCCESS) return false;
  *mv = static_cast<int16_t>(reply[1] << 8 | reply[2]) * kMvPerStep;
  return true;
}

double KAVOLDBASE::GetChipCoolTemp(void *handle) {
  double mv = 0;
  // The read stands last in the condition, so while either mark is set neither the mutex nor the
  // endpoint is touched.
  if (flagtempauto != 1 && isReadoutData != 1 && ReadCoolerMv(handle, &mv)) {
    nowVoltage = mv;
    currentTEMP = mVToDegree(mv);
  }
  OutputDebugPrintf(4, "KAVRIN|KAVOLDBASE.CPP|GetChipCoolTemp|currentTemp = %f\n", currentTEMP);
  return currentTEMP;
}

double KAVOLDBASE::GetChipCoolPWM() {
  if (flagtempauto != 1) currentPWM = lastPWM;
  OutputDebugPrintf(4, "KAVRIN|KAVOLDBASE.CPP|GetChipCoolPWM|currentPWM = %f lastPWM = %f", currentPWM, lastPWM);
  return currentPWM;
}

// A value that did not reach the cooler is not taken as sent: asking for it again
// sends it again.
uint32_t KAVOLDBASE::SetChipCoolPWM(void *handle, double pwm) {
  targetTEMP = -100;
  // NaN is sorted out first because clamp would pass it through, and converting it to a byte is
  // undefined.
  pwm = std::isnan(pwm) ? 0 : std::clamp(pwm, 0.0, kMaxPwm);
  uint32_t ret = KAVRIN_SUCCESS;
  if (isReadoutData != 1 && pwm != lastPWM) {
    // The cast drops the fraction, while lastPWM keeps it: 127.9 is sent as 127 and remembered as
    // 127.9.
    ret = setLUMAVFromInterrupt(handle, static_cast<uint8_t>(pwm), kFanOn);
    if (ret == KAVRIN_SUCCESS) lastPWM = pwm;
  }
  // Regulation ends here even if the transfer failed.
  flagtempauto = 0;
  OutputDebugPrintf(4, "KAVRIN|KAVOLDBASE.CPP|SetChipCoolPWM|pwm = %f ret = %d", pwm, static_cast<int>(ret));
  return ret;
}

uint32_t KAVOLDBASE::AutoTempControl(void *handle, double target) {
  targetTEMP = target;
  {
    // The step reads the status endpoint.
    std::lock_guard<std::mutex> lock(statusreplymutex);
    ControlCamTemp(handle, kMaxPwm);
  }
  // A later manual call compares with the regulated power: if that stands at 120,
  // SetChipCoolPWM(120) sends nothing.
  lastPWM = currentPWM;
  flagtempauto = 1;
  return KAVRIN_SUCCESS;
}

// ---------------------------------------------------------------------------
// Cancel
// ---------------------------------------------------------------------------

uint32_t KAVOLDBASE::CancelExposing(void *handle) {
  // flagquit stays as it is, so a host read under way is not ended by this call.
  uint8_t cmd[2] = {kCancelExposure, 0};
  return iTXD_Ex(handle, cmd, sizeof cmd, intoutep);
}

uint32_t KAVOLDBASE::CancelExposingAndReadout(void *handle) {
  // Set before the transfer, so the packet loop of KAVOLDCCD stops even when the command fails.
  flagquit = 1;
  uint8_t cmd[2] = {kCancelReadout, 0};
  return iTXD_Ex(handle, cmd, sizeof cmd, intoutep);
}

// ---------------------------------------------------------------------------
// Filter wheel
// ---------------------------------------------------------------------------

uint32_t KAVOLDBASE::SendWheelOrder(void *handle, const char *order, uint32_t length, bool stamp) {
  if (order == nullptr) return KAVRIN_ERROR;
  // The order is recorded before it is sent, so GetCFWStatus reports what was asked for, not a
  // position confirmed by the wheel.
  prefilterWheelOrder = curfilterWheelOrder;
  curfilterWheelOrder = order[0];
  if (stamp) lastcfwordertime = QGetTimerMS();
  if (length != 1) return KAVRIN_ERROR;
  // The character becomes a number on the wire: '3' is sent as 3.
  uint8_t slot = static_cast<uint8_t>(order[0] - '0');
  const uint32_t ret = vendTXD(handle, kFilterWheelRequest, &slot, 1);
  OutputDebugPrintf(4, "KAVRIN|KAVOLDBASE.CPP|SendOrder2CFW|slot %c byte %d ret %d", order[0], slot,
                    static_cast<int>(ret));
  // A failed transfer returns at once, without the settling time.
  if (ret != KAVRIN_SUCCESS) return ret;
  QSleep(kWheelSettleMs);
  return KAVRIN_SUCCESS;
}

uint32_t KAVOLDBASE::SendOrder2CFW(void *handle, char *order, uint32_t length) {
  OutputDebugPrintf(4, "KAVRIN|KAVOLDBASE.CPP|SendOrder2CFW|order = %c %d", order ? order[0] : ' ',
                    static_cast<int>(length));
  return SendWheelOrder(handle, order, length, true);
}

uint32_t KAVOLDBASE::GetCFWStatus(void *, char *status) {
  if (status == nullptr) return KAVRIN_ERROR;
  status[0] = curfilterWheelOrder;
  QSleep(kWheelStatusMs);
  return KAVRIN_SUCCESS;
}

uint32_t KAVOLDBASE::GetCFWSlotsNum(void *) { return kWheelSlots; }

// KAVRIN_ERROR is the answer for "no wheel"; KAVOLDCCD falls back to it for models without
// wheel_port.
uint32_t KAVOLDBASE::IsCFWPlugged(void *) { return KAVRIN_ERROR; }
