// KAVFUPODRABASE: the trigger input and output, burst mode, GPS stamping with the array's
// master and slave registers, the exposure timing block and the rolling-shutter end offset,
// the FPGA's temperature, the chamber sensors and pump.
#include <algorithm>
#include <array>
#include <initializer_list>
#include <utility>

#include "cameras/fupodra/kavfupodra_sensor.h"
#include "cameras/fupodra/kavfupodrabase.h"
#include "core/kavlog.h"
#include "kavrin.h"

namespace {

using namespace kavfupodra;

// FPGA registers: the trigger value, the GPS/trigger source, the LED, the burst window and
// switch, the idle strobe, the stamp, the filter count.
constexpr uint16_t kValue = 58, kSource = 39, kLed = 142, kBurstSwitch = 57, kIdle = 35, kStamp = 56;
constexpr uint16_t kCountSwitch = 144, kCountFirst = 145;
constexpr uint8_t kValueIn = 12, kValueFiltered = 13, kValueOut = 4, kValueSma = 0x10;
constexpr uint32_t kFilterMin = 1, kFilterMax = 100000, kCountPerUnit = 1000000 / 40;
constexpr uint32_t kStrobeMs = 200, kStrobeHoldMs = 1000, kSmaPauseMs = 300;

struct RegValue {
  uint16_t reg;
  uint8_t value;
};
// The free-running registers a trigger or the GPS slave leaves behind; the window of the
// trigger (the burst switch last, in live mode only when going off).
constexpr RegValue kTriggerOff[] = {{45, 0}, {46, 0}, {39, 5}, {50, 1}, {51, 0}, {52, 3}};
constexpr RegValue kTriggerWindow[] = {{39, 2}, {142, 1}, {50, 1}, {51, 0}, {52, 3}, {57, 1}};
constexpr RegValue kOutputA[] = {{58, 0}, {45, 0}, {46, 0}, {39, 2}, {142, 1}};
// The GPS master's set: second FPGA, then main FPGA (trigger value 8), then the patch number.
constexpr RegValue kMasterSecond[] = {{158, 1}, {18, 0}, {58, 0xFF}, {1, 1}};
constexpr RegValue kMasterMain[] = {{39, 2}, {58, 8}, {142, 1}, {50, 1}, {51, 0}, {52, 3}, {57, 1}};
constexpr uint32_t kMasterPatch = 3200;
// The slave's parameters on the second FPGA: the exposure word (always 100000), the target
// second and the target microseconds (three bytes).
constexpr uint16_t kSlaveExposure = 14, kSlaveSecond = 19, kSlaveMicro = 23;
constexpr uint32_t kSlaveExposureWord = 100000;
constexpr uint16_t kTriggerOutPage = 53, kTimingPage = 14;
constexpr uint16_t kHumidityPage = 1, kPressurePage = 8, kTempLow = 208, kTempHigh = 209;
constexpr uint32_t kBurstSettleMs = 500;
// Over the card: the idle, 200 ms, the card's memory reset, the burst switch, 10 ms.
constexpr kavcommand::CardBurstPauses kCardBurst{.before_reset_ms = 200, .before_switch_ms = 0, .after_ms = 10};

// FPGA 35 through `steps`: each value, then its pause (ms, none for 0).
using Strobe = std::pair<uint8_t, uint32_t>;
void StrobeIdle(KAVFUPODRABASE &cam, void *handle, std::initializer_list<Strobe> steps) {
  for (const auto &[value, pause] : steps) {
    cam.WriteMorskFPGA(handle, kIdle, value);
    if (pause != 0) KAVCAM::QSleep(pause);
  }
}

// `bytes` bytes of `value`, most significant first, into consecutive registers from `first`.
template <class Write>
void PutWord(Write write, uint16_t first, uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i)
    write(static_cast<uint16_t>(first + i), static_cast<uint8_t>(value >> (8 * (bytes - 1 - i))));
}

}  // namespace

// ---------------------------------------------------------------------------
// Trigger
// ---------------------------------------------------------------------------

void KAVFUPODRABASE::AddSmaInput(void *handle) {
  if (trigerInterface != 1) return;
  QSleep(kSmaPauseMs);
  trigerValue |= kValueSma;
  WriteMorskFPGA(handle, kValue, trigerValue);
}

uint32_t KAVFUPODRABASE::SetTrigerFunction(void *handle, bool on) {
  const auto put = [&](const RegValue &r) { WriteMorskFPGA(handle, r.reg, r.value); };
  if (!on) {
    std::for_each(std::begin(kTriggerOff), std::end(kTriggerOff), put);
    if (streammode == 1) WriteMorskFPGA(handle, kBurstSwitch, 0);
    WriteMorskFPGA(handle, kValue, 0);
    WriteMorskFPGA(handle, kIdle, 0);
    trigerValue = 0;
    ExternalTriggerMode = 0;
    return KAVRIN_SUCCESS;
  }
  trigerValue = trigerFilterOnOff ? kValueFiltered : kValueIn;
  Trace(__func__, "trigerValue %d", trigerValue);
  WriteMorskFPGA(handle, kValue, trigerValue);
  LowLevelAB(handle, 1);
  std::for_each(std::begin(kTriggerWindow), std::end(kTriggerWindow), put);
  SetTrigerFilterTime(handle, trigerFilterTime);
  // The strobes that arm the trigger input.
  StrobeIdle(*this, handle, {{0, kStrobeMs}, {1, kStrobeHoldMs}, {0, kStrobeMs}, {1, 0}});
  AddSmaInput(handle);
  ExternalTriggerMode = 1;
  return KAVRIN_SUCCESS;
}

uint32_t KAVFUPODRABASE::EnableTrigerOut(void *handle) {
  trigerValue |= kValueOut;
  WriteMorskFPGA(handle, kValue, trigerValue);
  WriteMorskFPGA(handle, kSource, 2);
  WriteMorskFPGA(handle, kLed, 1);
  LowLevelAB(handle, 1);
  std::array<uint8_t, 64> reply{};
  LowLevelGetDataD5(handle, kTriggerOutPage, reply.data());
  AddSmaInput(handle);
  return KAVRIN_SUCCESS;
}

uint32_t KAVFUPODRABASE::SendSoftTriger2Cam(void *handle) {
  StrobeIdle(*this, handle, {{0, kStrobeMs}, {1, 0}});
  return KAVRIN_SUCCESS;
}

uint32_t KAVFUPODRABASE::EnableTrigerOutA(void *handle) {
  for (const RegValue &r : kOutputA) WriteMorskFPGA(handle, r.reg, r.value);
  return KAVRIN_SUCCESS;
}

uint32_t KAVFUPODRABASE::SetTrigerFilterTime(void *handle, uint32_t time) {
  trigerFilterTime = std::clamp(time, kFilterMin, kFilterMax);
  WriteMorskFPGA(handle, kCountSwitch, 0);
  // At most 2.5e9: no wrap in 32 bits.
  PutWord([&](uint16_t reg, uint8_t v) { WriteMorskFPGA(handle, reg, v); }, kCountFirst,
          trigerFilterTime * kCountPerUnit, 4);
  return KAVRIN_SUCCESS;
}

uint32_t KAVFUPODRABASE::SetTrigerFilterOnOff(void *, bool on) {
  trigerFilterOnOff = on ? 1 : 0;
  return KAVRIN_SUCCESS;
}

// ---------------------------------------------------------------------------
// Burst mode
// ---------------------------------------------------------------------------

uint32_t KAVFUPODRABASE::EnableBurstMode(void *handle, bool on) {
  return SwitchBurstMode(handle, on, kBurstSettleMs, kCardBurst);
}

// ---------------------------------------------------------------------------
// GPS
// ---------------------------------------------------------------------------

uint32_t KAVFUPODRABASE::SetGPSOn(void *handle, uint8_t mode) {
  Trace(__func__, "mode %d", mode);
  const uint8_t on = mode == 1 ? 1 : 0;
  WriteMorskFPGA(handle, kLed, on);
  WriteMorskFPGA(handle, kStamp, on);
  // An array member leaves the source and the idle to the array's synchronisation.
  if (EepromMode(handle) < 2) {
    WriteMorskFPGA(handle, kSource, on ? 1 : 5);
    WriteMorskFPGA(handle, kIdle, 1);
  }
  gpson = on;
  return KAVRIN_SUCCESS;
}

uint32_t KAVFUPODRABASE::SetGPSMasterSlave(void *handle, uint8_t mode) {
  Trace(__func__, "mode %d", mode);
  if (mode == 0) {
    WriteMorskFPGA(handle, kSource, 0);
    WriteMorskFPGA(handle, kLed, 0);
    WriteMorskFPGA(handle, kBurstSwitch, streammode == 1 ? 0 : 1);
    if (streammode == 1) SetWriteCMOS(handle, 0, 0x3400, 0);
    gpsslavemode = 0;
    return KAVRIN_SUCCESS;
  }
  for (const RegValue &r : kMasterSecond) {
    Trace(__func__, "fpga2 %d = %d", r.reg, r.value);
    WriteFPGA2(handle, r.reg, r.value);
  }
  for (const RegValue &r : kMasterMain) {
    Trace(__func__, "fpga %d = %d", r.reg, r.value);
    WriteMorskFPGA(handle, r.reg, r.value);
  }
  SetBurstModePatchNumber(handle, kMasterPatch);
  gpsslavemode = 1;
  return KAVRIN_SUCCESS;
}

uint32_t KAVFUPODRABASE::SetGPSSlaveModeParameter(void *handle, uint32_t target_sec, uint32_t target_us,
                                                  uint32_t delta_sec, uint32_t delta_us, uint32_t exp_time) {
  Trace(__func__, "target %u s %u us delta %u s %u us exposure %u", target_sec, target_us, delta_sec, delta_us,
        exp_time);
  const auto second = [&](uint16_t reg, uint8_t v) { WriteFPGA2(handle, reg, v); };
  // The camera takes its slave exposure from its own timing: the word is fixed.
  PutWord(second, kSlaveExposure, kSlaveExposureWord, 4);
  PutWord(second, kSlaveSecond, target_sec, 4);
  PutWord(second, kSlaveMicro, target_us, 3);
  return KAVRIN_SUCCESS;
}

// ---------------------------------------------------------------------------
// Timing, temperature, sensors, pump
// ---------------------------------------------------------------------------

uint32_t KAVFUPODRABASE::GetPreciseExposureInfo(void *handle, uint32_t *w1, uint32_t *w2, uint32_t *w3,
                                                uint32_t *w4, uint32_t *w5, uint32_t *w6, uint8_t *flag) {
  const uint32_t answer = ReadTimingBlock(handle, {w1, w2, w3, w4, w5, w6}, flag);
  Trace(__func__, "%u %u %u %u %u %u %d", w1 ? *w1 : 0, w2 ? *w2 : 0, w3 ? *w3 : 0, w4 ? *w4 : 0, w5 ? *w5 : 0,
        w6 ? *w6 : 0, flag ? *flag : 0);
  return answer;
}

uint32_t KAVFUPODRABASE::GetRollingShutterEndOffset(void *handle, uint32_t row, double *offset) {
  if (uint64_t{row} + curroiystart >= ccdimageh) return KAVRIN_ERROR;
  uint32_t period = 0;
  const uint32_t answer = ReadTimingBlock(handle, {nullptr, &period, nullptr, nullptr, nullptr, nullptr}, nullptr);
  // A failed read gives no line period, so no offset.
  if (answer != KAVRIN_SUCCESS) return answer;
  const std::optional<double> end = RollingShutterEnd(type_model, currentReadMode, period, (row + curroiystart) * camybin);
  if (end && offset != nullptr) *offset = *end;
  return answer;
}

uint32_t KAVFUPODRABASE::GetFPGATemp(void *handle, double *temp) {
  const uint32_t low = ReadMorskFPGA(handle, kTempLow), high = ReadMorskFPGA(handle, kTempHigh);
  if (temp != nullptr) *temp = double(high * 256 + low) * 693 / 1024 - 265;
  return KAVRIN_SUCCESS;
}

uint32_t KAVFUPODRABASE::GetChipHumidity(void *handle, double *value) {
  if (hasHumiditySensor == 0) OutputDebugPrintf(4, "KAVRIN|KAVFUPODRABASE.CPP|GetChipHumidity|no sensor");
  return ReadChamber(handle, __func__, hasHumiditySensor != 0 ? 1 : 0, kHumidityPage, 100.0, "humidity", value);
}

uint32_t KAVFUPODRABASE::GetChipPressure(void *handle, double *value) {
  if (hasPressureSensor == 0) OutputDebugPrintf(4, "KAVRIN|KAVFUPODRABASE.CPP|GetChipPressure|no sensor");
  return ReadChamber(handle, __func__, hasPressureSensor != 0 ? 1 : 0, kPressurePage, 10.0, "pressure", value);
}

uint32_t KAVFUPODRABASE::SetChamberCyclePump(void *handle, uint8_t mode) {
  Trace(__func__, "value %d", mode);
  return LowLevelAE(handle, mode);
}
