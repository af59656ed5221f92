// KAVBASE: the host-side cooling loop of the cameras whose cooler is driven over the
// interrupt endpoint. The camera reports the bridge voltage of its sensor thermistor and
// takes a PWM value; the host converts, regulates with an incremental PID step and sends
// the new power.
#include <algorithm>
#include <cmath>

#include "camera/kavbase.h"
#include "core/kavlog.h"

namespace {

constexpr double kMvPerStep = 1.024;     // the bridge reading counts in steps of 1.024 mV
constexpr double kSampling = 4;          // the PID step's sampling factor
constexpr double kBand = 10;             // mV: inside this band the damping term is weakened
constexpr uint8_t kFanOn = 255;          // the loop always runs the fan
constexpr uint32_t kReplyBlock = 72;     // the cooler reply is read into a block this long

}  // namespace

uint32_t KAVBASE::SetPIDParas(void *, double p, double i, double d) {
  Proportion = p;
  Integral = i;
  Derivative = d;
  return KAVRIN_SUCCESS;
}

void KAVBASE::ControlCamTemp(void *handle, double maxPWM) {
  flag_timer = flag_timer ? 0 : 1;
  OutputDebugPrintf(4, "KAVRIN|KAVBASE|ControlCamTemp|ControlCamTemp");
  tempcontrolbusy = 1;
  if (isReadoutData == 1) {
    // A frame is being read: the link is left to the read-out.
  } else if (flag_timer == 1) {
    const int16_t raw = static_cast<int16_t>(getLUMAVFromInterrupt(handle));
    nowVoltage = static_cast<float>(raw) * kMvPerStep;
    currentTEMP = mVToDegree(nowVoltage);
  } else {
    flag_timer_2 = flag_timer_2 ? 0 : 1;
    if (flag_timer_2 == 0) {
      const double e = nowVoltage - DegreeTomV(targetTEMP);
      // The integral coefficient divides; 0 (its value until set) means no integral term.
      const double integral = Integral != 0 ? kSampling / Integral : 0;
      const double k1 = Proportion * (1 + integral + Derivative / kSampling);
      const double damping = 1 + 2 * Derivative / kSampling;
      const double k2 = (e > kBand || e < -kBand) ? Proportion * damping : Proportion / damping;
      const double k3 = Proportion * Derivative / kSampling;
      double pwm = currentPWM + k1 * e - k2 * LastErr0r + k3 * PrevErr0r;
      if (!std::isfinite(pwm)) {
        // Never drive the cooler from a broken computation; the loop keeps its state.
        OutputDebugPrintf(4, "KAVRIN|KAVBASE|ControlCamTemp|PWM not finite, nothing sent");
      } else {
        NowErr0r = e;
        PrevErr0r = LastErr0r;
        LastErr0r = e;
        if (pwm > maxPWM) pwm = maxPWM;
        if (pwm < 0) pwm = 0;
        currentPWM = pwm;
        // Whole steps, modulo 256; the value is finite and not negative here.
        const auto out = static_cast<uint8_t>(std::fmod(std::trunc(pwm), 256.0));
        setLUMAVFromInterrupt(handle, out, kFanOn);
      }
    }
  }
  tempcontrolbusy = 0;
}

uint32_t KAVBASE::GetTempAndPwm(void *handle, double &temperature, double &pwm) {
  uint8_t reply[kReplyBlock] = {};
  const uint32_t length = std::min(intreadlength, kReplyBlock);
  const uint32_t ret = iRXD_Ex(handle, reply, length, static_cast<uint8_t>(intinep));
  if (ret != KAVRIN_SUCCESS) return ret;
  const auto raw = static_cast<int16_t>(reply[1] << 8 | reply[2]);
  pwm = reply[3];
  temperature = mVToDegree(raw * kMvPerStep);
  return ret;
}
