// KAVNENBASE: the trigger input and output, raw register access, the timing queries, the
// FPGA's watchdog, and the chamber pump (the temperature is the stem's, by the form).
#include <algorithm>
#include <array>
#include <cstring>

#include "camera/kavbase_detail.h"
#include "cameras/nen/kavnenbase.h"
#include "core/kavlog.h"
#include "kavrin.h"

namespace {

// FPGA registers of the trigger: its value, the GPS/trigger mode (2 trigger, 5 free running),
// the LED, the frame window, the input switch, the strobe and the filter count.
constexpr uint16_t kValue = 58, kMode = 39, kLed = 142, kInput = 57, kStrobe = 35, kCountSwitch = 144;
// Most significant byte first, as both loops over this table rely on.
constexpr uint16_t kCount[] = {145, 146, 147, 148};
// These combine as bits: 12 is 8 + 4 and 13 adds bit 1 for the filter. Both input values already
// contain the output bit 4, so adding kValueOut to them changes nothing.
constexpr uint8_t kValueIn = 12, kValueFiltered = 13, kValueSma = 0x10, kValueOut = 4;
constexpr uint32_t kFilterMax = 100000, kCountPerFilterUnit = 1000000 / 40, kDefaultCount = 10;
// The registers written back when the trigger goes off, with their values (the input switch
// only in live mode, between them and the trigger value).
struct RegValue {
  // kStrobeSteps uses the same pair differently: reg holds the value for FPGA 35 and value the
  // pause in milliseconds.
  uint16_t reg, value;
};
constexpr RegValue kFreeRunning[] = {{45, 0}, {46, 0}, {39, 5}, {50, 1}, {51, 0}, {52, 3}};
// Registers 50 to 52 get the same values as in kFreeRunning; what sets triggered running apart is
// the mode 2, the LED and the input switch.
constexpr RegValue kTriggerWindow[] = {{39, 2}, {142, 1}, {50, 1}, {51, 0}, {52, 3}, {57, 1}};
// The strobe: FPGA 35 values and the pause after each.
constexpr RegValue kStrobeSteps[] = {{0, 200}, {1, 1000}, {0, 200}, {1, 0}};
constexpr uint16_t kTimingBlock = 14, kWatchDog = 103, kPump = 212;
constexpr int32_t kPumpVariant = 5;

}  // namespace

// ---------------------------------------------------------------------------
// Trigger
// ---------------------------------------------------------------------------

void KAVNENBASE::SendFilterCount(void *handle) {
  // The clamped time is stored back, so the field always matches what the camera was sent. A time
  // of 0 becomes 1, whose count 25000 (0x61A8) goes out as 0, 0, 97 and 168.
  trigerFilterTime = std::clamp<uint32_t>(trigerFilterTime, 1, kFilterMax);
  WriteFPGA(handle, kCountSwitch, 0);
  const uint32_t count = trigerFilterTime * kCountPerFilterUnit;  // at most 2.5e9: no wrap
  for (size_t i = 0; i < std::size(kCount); ++i) WriteFPGA(handle, kCount[i], (count >> (24 - 8 * i)) & 0xFF);
}

void KAVNENBASE::TriggerOn(void *handle, bool out_command) {
  // The value is rebuilt from the filter switch on each call rather than added to the old one.
  // With the filter on and trigerInterface 1 it becomes 13 + 16 = 29; with the filter off, 28.
  trigerValue = trigerFilterOnOff ? kValueFiltered : kValueIn;
  if (!trigerFilterOnOff)
    for (size_t i = 0; i < std::size(kCount); ++i)
      WriteFPGA(handle, kCount[i], i + 1 == std::size(kCount) ? kDefaultCount : 0);
  if (trigerInterface == 1) trigerValue |= kValueSma;
  WriteFPGA(handle, kValue, trigerValue);
  if (out_command) LowLevelAB(handle, 1);
  for (const RegValue &r : kTriggerWindow) WriteFPGA(handle, r.reg, r.value);
  SendFilterCount(handle);
  // The strobe is pulsed twice and left at 1. The pauses block the caller for 1.4 s in all; the
  // last step has none.
  for (const RegValue &s : kStrobeSteps) {
    WriteFPGA(handle, kStrobe, s.reg);
    if (s.value != 0) QSleep(s.value);
  }
}

void KAVNENBASE::TriggerOff(void *handle) {
  for (const RegValue &r : kFreeRunning) WriteFPGA(handle, r.reg, r.value);
  // The input switch shares register 57 with burst mode's switch, so clearing it here also writes
  // burst mode's register.
  if (streammode == 1) WriteFPGA(handle, kInput, 0);
  WriteFPGA(handle, kValue, 0);
}

uint32_t KAVNENBASE::SetTrigerFunction(void *handle, bool on) {
  if (on)
    TriggerOn(handle, true);
  else
    TriggerOff(handle);
  // The three flags move together here. SetTrigerInOnly and SetTrigerOutOnly read them later to
  // decide whether the other side is still in use, so they must follow the registers.
  ExternalTriggerMode = trigerInOnly = trigerOutOnly = on ? 1 : 0;
  return KAVRIN_SUCCESS;
}

uint32_t KAVNENBASE::SetTrigerInOnly(void *handle, bool on) {
  Trace(__func__, "in %d out %d", on ? 1 : 0, trigerOutOnly);
  // TriggerOn is told to leave out the output command, so an output already on keeps its state.
  // Only when neither side is in use any longer does the camera go back to free running.
  if (on)
    TriggerOn(handle, false);
  else if (trigerOutOnly)
    WriteFPGA(handle, kValue, kValueOut);  // the output stays
  else
    TriggerOff(handle);
  ExternalTriggerMode = trigerInOnly = on ? 1 : 0;
  return KAVRIN_SUCCESS;
}

uint32_t KAVNENBASE::SetTrigerOutOnly(void *handle, bool on) {
  Trace(__func__, "out %d in %d", on ? 1 : 0, trigerInOnly);
  if (on) {
    // With the input on, TriggerOn has already set the mode and the LED, and its trigger value
    // contains the output bit. Writing kValueOut alone would drop the input bit, so only the
    // output command is sent.
    if (!trigerInOnly) {
      WriteFPGA(handle, kValue, kValueOut);
      WriteFPGA(handle, kMode, 2);
      WriteFPGA(handle, kLed, 1);
    }
    LowLevelAB(handle, 1);
  } else if (trigerInOnly) {
    LowLevelAB(handle, 0);  // the input stays
  } else {
    TriggerOff(handle);
  }
  // ExternalTriggerMode is left alone: it follows the input, and an output by itself does not make
  // exposures wait for a trigger.
  trigerOutOnly = on ? 1 : 0;
  return KAVRIN_SUCCESS;
}

uint32_t KAVNENBASE::EnableTrigerOut(void *handle) {
  // Adding the bit to the stored value keeps the input, filter and interface bits, where
  // SetTrigerOutOnly writes a bare 4.
  trigerValue |= kValueOut;
  OutputDebugPrintf(4, "%s | %s | %s | SetTriger Write FPGA 58 trigerValue = %d", "KAVRIN", scheme.log.file,
                    __func__, trigerValue);
  WriteFPGA(handle, kValue, trigerValue);
  WriteFPGA(handle, kMode, 2);
  WriteFPGA(handle, kLed, 1);
  LowLevelAB(handle, 1);
  return KAVRIN_SUCCESS;
}

uint32_t KAVNENBASE::EnableTrigerOutA(void *handle) {
  // The stored trigerValue is not changed and no output command is sent, unlike in
  // EnableTrigerOut.
  for (const RegValue &r : {RegValue{58, 0}, RegValue{45, 0}, RegValue{46, 0}, RegValue{39, 2}, RegValue{142, 1}})
    WriteFPGA(handle, r.reg, r.value);
  return KAVRIN_SUCCESS;
}

uint32_t KAVNENBASE::SendSoftTriger2Cam(void *handle) {
  WriteFPGA(handle, kStrobe, 0);
  // The pause is that of the first strobe step, so a change in the table changes the soft trigger
  // too. The strobe rests at 1 afterwards, as TriggerOn leaves it.
  QSleep(kStrobeSteps[0].value);
  WriteFPGA(handle, kStrobe, 1);
  return KAVRIN_SUCCESS;
}

uint32_t KAVNENBASE::SetTrigerFilterTime(void *handle, uint32_t time) {
  trigerFilterTime = time;
  SendFilterCount(handle);
  return KAVRIN_SUCCESS;
}

// ---------------------------------------------------------------------------
// Raw access, timing, watchdog, pump
// ---------------------------------------------------------------------------

uint32_t KAVNENCORE::SetWriteFPGA(void *handle, uint8_t fpga, uint8_t reg, uint8_t value) {
  if (fpga != 0) return KAVRIN_ERROR;
  WriteMorskFPGA(handle, reg, value);
  return KAVRIN_SUCCESS;
}

uint32_t KAVNENCORE::SetWriteCMOS(void *handle, uint8_t, uint16_t reg, uint16_t value) {
  WriteMorskCMOS(handle, reg, value);
  return KAVRIN_SUCCESS;
}

// Accepts any command and does nothing: neither the output buffer nor the length is written.
uint32_t KAVNENBASE::SetAdvancedCommand(void *, uint32_t, uint8_t *, uint32_t *, uint8_t *) { return KAVRIN_SUCCESS; }

uint32_t KAVNENBASE::GetPreciseExposureInfo(void *handle, uint32_t *w1, uint32_t *w2, uint32_t *w3, uint32_t *w4,
                                            uint32_t *w5, uint32_t *w6, uint8_t *flag) {
  uint8_t reply[64] = {};
  const uint32_t answer = LowLevelGetDataD5(handle, kTimingBlock, reply);
  if (answer != KAVRIN_SUCCESS) std::memset(reply, 0, sizeof reply);  // no half-read block
  uint32_t *out[] = {w1, w2, w3, w4, w5, w6};
  // The words fill bytes 0 to 23 of the reply and the flag is byte 32. A null pointer skips its
  // value, which lets GetRollingShutterEndOffset ask for the second word alone.
  for (size_t i = 0; i < std::size(out); ++i)
    if (out[i] != nullptr) *out[i] = kavbase_detail::BigEndian(reply + 4 * i, 4);
  if (flag != nullptr) *flag = reply[32];
  return answer;
}

uint32_t KAVNENBASE::GetRollingShutterEndOffset(void *handle, uint32_t row, double *offset) {
  // The row counts from the region's first row, in binned rows. The 64-bit sum keeps a huge row
  // from wrapping round and passing the check below, which comes before any transfer.
  const uint64_t r = uint64_t{curroiystart} + row;
  if (r >= ccdimageh) return KAVRIN_ERROR;
  uint32_t period = 0;
  const uint32_t answer =
      GetPreciseExposureInfo(handle, nullptr, &period, nullptr, nullptr, nullptr, nullptr, nullptr);
  if (answer != KAVRIN_SUCCESS || offset == nullptr) return answer;
  // Back to unbinned rows. With curroiystart 100, row 50 and camybin 2, r is 150 and rows 300.
  const uint32_t rows = static_cast<uint32_t>(r * camybin);
  const uint32_t mode = currentReadMode;
  // These modes count single rows, the others row pairs, so rows 300 and 301 give the same offset
  // there. For rows = 300 and a period of 1000, the first formula gives 343 + 112.777 = 455.777
  // and the second 2 x 172 + 73.75 = 417.75.
  if (mode == 3 || mode == 8 || mode == 9)
    *offset = double(period) * uint32_t(rows + 43) / 1000 + 112.777;
  else
    *offset = 2 * (double(period) * (uint32_t((rows + 42) >> 1) + 1) / 1000) + 73.75;
  return answer;
}

void KAVNENBASE::FeedWatchDogFPGA(void *handle) {
  Trace(__func__, "FeedWatchDogFPGA");
  // A pulse, so that the register is back at 0 and the next feed is again a change.
  WriteMorskFPGA(handle, kWatchDog, 1);
  WriteMorskFPGA(handle, kWatchDog, 0);
}

uint32_t KAVNENBASE::SetChamberCyclePump(void *handle, uint8_t mode) {
  if (hardwareVariant != kPumpVariant) {
    LogLastError(scheme.log.error_file, __func__, "only GUXNENM support this function");
    return KAVRIN_ERROR;
  }
  if (mode != 3 && mode != 4) {
    LogLastError(scheme.log.error_file, __func__, "invalid param");
    return KAVRIN_ERROR;
  }
  // The register's values differ from the caller's: mode 3 is sent as 3, mode 4 as 2.
  WriteFPGA(handle, kPump, mode == 3 ? 3 : 2);
  return KAVRIN_SUCCESS;
}
