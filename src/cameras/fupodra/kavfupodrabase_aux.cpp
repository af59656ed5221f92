// KAVFUPODRABASE: the trigger input and output, burst mode, GPS stamping with the array's
// master and slave registers, the exposure timing block and the rolling-shutter end offset,
// the chamber sensors and pump. The trigger's registers are the stem's FPGA trigger
// (usb3/kavgrivcommand.h) with the family's form.
#include "cameras/fupodra/kavfupodra_sensor.h"
#include "cameras/fupodra/kavfupodrabase.h"
#include "core/kavlog.h"
#include "kavrin.h"

namespace {

using namespace kavfupodra;

// FPGA registers: the GPS/trigger source, the LED, the burst switch, the idle, the stamp.
constexpr uint16_t kSource = 39, kLed = 142, kBurstSwitch = 57, kIdle = 35, kStamp = 56;
// The trigger input's value without and with the filter (the stem's SwitchFpgaTrigger).
constexpr uint8_t kValueIn = 12, kValueFiltered = 13;
constexpr uint32_t kSmaInterface = 1;

struct RegValue {
  uint16_t reg;
  uint8_t value;
};
constexpr RegValue kOutputA[] = {{58, 0}, {45, 0}, {46, 0}, {39, 2}, {142, 1}};
// The GPS master's set: second FPGA, then main FPGA (trigger value 8), then the patch number.
constexpr RegValue kMasterSecond[] = {{158, 1}, {18, 0}, {58, 0xFF}, {1, 1}};
constexpr RegValue kMasterMain[] = {{39, 2}, {58, 8}, {142, 1}, {50, 1}, {51, 0}, {52, 3}, {57, 1}};
constexpr uint32_t kMasterPatch = 3200;
// The slave's exposure word on the second FPGA: always 100000.
constexpr uint32_t kSlaveExposureWord = 100000;
constexpr uint16_t kHumidityPage = 1, kPressurePage = 8;
constexpr uint32_t kBurstSettleMs = 500;
// Over the card: the idle, 200 ms, the card's memory reset, the burst switch, 10 ms.
constexpr kavcommand::CardBurstPauses kCardBurst{.before_reset_ms = 200, .before_switch_ms = 0, .after_ms = 10};

}  // namespace

// ---------------------------------------------------------------------------
// Trigger
// ---------------------------------------------------------------------------

uint32_t KAVFUPODRABASE::SetTrigerFunction(void *handle, bool on) {
  if (on) Trace(__func__, "trigerValue %d", trigerFilterOnOff ? kValueFiltered : kValueIn);
  SwitchFpgaTrigger(handle, on, trigerInterface == kSmaInterface);
  return KAVRIN_SUCCESS;
}

uint32_t KAVFUPODRABASE::EnableTrigerOut(void *handle) {
  EnableFpgaTriggerOut(handle, trigerInterface == kSmaInterface);
  return KAVRIN_SUCCESS;
}

uint32_t KAVFUPODRABASE::SendSoftTriger2Cam(void *handle) {
  PulseSoftTrigger(handle);
  return KAVRIN_SUCCESS;
}

uint32_t KAVFUPODRABASE::EnableTrigerOutA(void *handle) {
  for (const RegValue &r : kOutputA) WriteMorskFPGA(handle, r.reg, r.value);
  return KAVRIN_SUCCESS;
}

uint32_t KAVFUPODRABASE::SetTrigerFilterTime(void *handle, uint32_t time) {
  SendTriggerFilterTime(handle, time);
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
  // The camera takes its slave exposure from its own timing: the word is fixed.
  SendSlaveTiming(handle, target_sec, target_us, kSlaveExposureWord);
  return KAVRIN_SUCCESS;
}

// ---------------------------------------------------------------------------
// Timing, sensors, pump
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
