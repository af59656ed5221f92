/*
 * Drives the cooler and the chamber sensors through small vendor requests and keeps the last known
 * values in fields. A new target goes through AutoTempControl to SendCoolerTarget, while
 * SetChipCoolPWM switches to a fixed power; flagtempauto records which of the two modes applies.
 * GetChipCoolTemp fetches temperature and power in one reply, and GetChipCoolPWM then answers from
 * the stored fields, so in regulation the power is only as fresh as the last temperature read.
 * Sensor readings depend on the presence flags, so the Init methods have to run before
 * GetChipHumidity and GetChipPressure. The cancel methods raise flagquit and then wait for the
 * exposure thread.
 */
#include "usb3/kavgrivcoolbase.h"

#include <algorithm>
#include <cmath>

#include "core/kavdevice.h"
#include "core/kavlog.h"

namespace {
constexpr uint8_t kReqCoolerMode = 0xF4;
constexpr uint8_t kReqCoolerTarget = 0xF3;
constexpr uint8_t kReqCoolerStatus = 0xF2;
constexpr uint16_t kChamberHumidity = 1, kChamberHumidityPresent = 2;
constexpr uint16_t kChamberPressurePresent = 7, kChamberPressure = 8;
constexpr uint16_t kSensorPhaseReTrain = 11;
// LowLevelGetDataD5 is given no length, so buffers passed to it here all have this size although
// only the first one or two bytes are used.
constexpr size_t kLowLevelReply = 64;
// The firmware takes targets relative to this offset.
constexpr double kTargetOffset = 0.7;
}  // namespace

// Starts in manual mode: until a target is sent, GetChipCoolPWM answers lastPWM.
KAVGRIVCOOLBASE::KAVGRIVCOOLBASE() { flagtempauto = 0; }

KAVGRIVCOOLBASE::KAVGRIVCOOLBASE(const kavscheme::Row &row) : KAVGRIVBASE(row) { flagtempauto = 0; }

KAVGRIVCOOLBASE::~KAVGRIVCOOLBASE() = default;

void KAVGRIVCOOLBASE::ResetRunStart(const RunStart &start) {
  if (streammode == 1) {
    camoffset = start.live_offset;
    camgain = start.live_gain;
    camred2green = camgreen = camblue2green = start.live_colour_gain;
  } else {
    camgain = start.single_gain;
    camoffset = start.single_offset;
  }
  resolutionmode = 0;
  debayerformat = start.debayerformat;
  specialdropbychip = 1;
  flagquit = 1;
  // Values that do not match a set-up in use, so that a comparison with the last sent state finds
  // a difference. lastshr at -1, for instance, differs from the shr of 1 set below.
  oldchipoutputsizex = oldchipoutputsizey = oldchipoutputbits = 0;
  lastshr = -1;
  lastsleepframes = 0xFFFFFFFF;
  shr = 1;
  pllratio = start.pllratio;
  liverunning = 0;
  camviewmode = 0;
  camddr = 1;
  camampv = 1;
}

std::array<uint8_t, 3> KAVGRIVCOOLBASE::TargetBytes(double target) {
  // Written as a negated >= so that NaN counts as below. The scaled value is then NaN too, fails
  // the test for > 0.0 and yields magnitude 0 without being converted to an integer.
  const bool below = !(target >= kTargetOffset);
  // Tenths of a degree, truncated; the small nudge keeps a product such as 255.99999999999997
  // (for -24.9, which is 256 tenths away from the offset) from losing a tenth.
  const double scaled = (target - kTargetOffset) * (below ? -10.0 : 10.0) + 1e-9;
  // Saturate rather than wrap: a far-off target must not turn into a near one.
  const uint32_t magnitude = scaled > 0.0 ? static_cast<uint32_t>(std::min(scaled, 65535.0)) : 0;
  // High byte first: -24.9 is 256 tenths below the offset and becomes {1, 1, 0}.
  return {static_cast<uint8_t>(below ? 1 : 0), static_cast<uint8_t>(magnitude >> 8),
          static_cast<uint8_t>(magnitude & 0xFF)};
}

uint32_t KAVGRIVCOOLBASE::AutoTempControl(void *handle, double target) {
  OutputDebugPrintf(4, "KAVRIN|KAVGRIVCOOLBASE.CPP|AutoTempControl|targetTEMP ttemp %f %f", targetTEMP, target);
  // An exact comparison, so a caller may repeat its target in a loop without causing transfers.
  // SetChipCoolPWM changes the stored target to break this match after a spell of manual power.
  if (target == targetTEMP) {
    OutputDebugPrintf(4, "KAVRIN|KAVGRIVCOOLBASE.CPP|AutoTempControl|same target, ignored");
    return KAVRIN_SUCCESS;
  }
  targetTEMP = target;
  return SendCoolerTarget(handle, target);
}

// Does not compare with or change targetTEMP, so it sends even a target equal to the stored one.
// Regulation is switched on first, then the target follows.
uint32_t KAVGRIVCOOLBASE::SendCoolerTarget(void *handle, double target) {
  uint8_t mode[2] = {1, 0};
  if (vendTXD(handle, kReqCoolerMode, mode, 2) != KAVRIN_SUCCESS)
    OutputDebugPrintf(2, "KAVRIN|KAVGRIVCOOLBASE.CPP|AutoTempControl|AutoTempControl vendTXD(h,0xF4,data,2) failed");
  else
    OutputDebugPrintf(4, "KAVRIN|KAVGRIVCOOLBASE.CPP|AutoTempControl|AutoTempControl vendTXD(h,0xF4,data,2) success");

  std::array<uint8_t, 3> bytes = TargetBytes(target);
  OutputDebugPrintf(4, "KAVRIN|KAVGRIVCOOLBASE.CPP|AutoTempControl|AutoTempControl LOOP [%d] [%d %d]", bytes[0],
                    bytes[1], bytes[2]);
  const uint32_t ret = vendTXD(handle, kReqCoolerTarget, bytes.data(), 3);
  if (ret != KAVRIN_SUCCESS)
    OutputDebugPrintf(2, "KAVRIN|KAVGRIVCOOLBASE.CPP|AutoTempControl|AutoTempControl vendTXD(h,0xF3,data,3) failed");
  else
    OutputDebugPrintf(4, "KAVRIN|KAVGRIVCOOLBASE.CPP|AutoTempControl|AutoTempControl vendTXD(h,0xF3,data,3) success");
  // From here on GetChipCoolPWM answers the power read from the camera instead of lastPWM.
  flagtempauto = 1;
  return ret;
}

uint32_t KAVGRIVCOOLBASE::SetChipCoolPWM(void *handle, double power) {
  targetTEMP = -100.0;  // so that the next target is sent whatever it is
  OutputDebugPrintf(2, "KAVRIN|KAVGRIVCOOLBASE.CPP|SetChipCoolPWM|set PWM = %f   [pwm set %f%%]", power,
                    power / 255 * 100);
  // NaN is handled apart because std::clamp would pass it through, and converting NaN to an
  // integer is undefined.
  const double clamped = std::isnan(power) ? 0.0 : std::clamp(power, 0.0, 255.0);
  // The request carries half the power, truncated: 255 goes out as 127 and 100 as 50. lastPWM
  // keeps the value on the full 0..255 scale.
  uint8_t data[2] = {0, static_cast<uint8_t>(clamped / 2)};
  const uint32_t ret = vendTXD(handle, kReqCoolerMode, data, 2);
  lastPWM = clamped;
  if (ret != KAVRIN_SUCCESS)
    OutputDebugPrintf(2, "KAVRIN|KAVGRIVCOOLBASE.CPP|SetChipCoolPWM|SetChipCoolPWM failed");
  else
    OutputDebugPrintf(4, "KAVRIN|KAVGRIVCOOLBASE.CPP|SetChipCoolPWM|SetChipCoolPWM success");
  flagtempauto = 0;
  return ret;
}

double KAVGRIVCOOLBASE::GetChipCoolTemp(void *handle) {
  OutputDebugPrintf(2, "KAVRIN|KAVGRIVCOOLBASE.CPP|GetChipCoolTemp| vrreadstatus = %d", vrreadstatus.load());
  // While an image transfer runs no request is sent; the caller gets the temperature of the last
  // successful read, and currentPWM stays as it was.
  if (vrreadstatus != 0) {
    OutputDebugPrintf(2,
                      "KAVRIN|KAVGRIVCOOLBASE.CPP|GetChipCoolTemp|Temperature IO ignored due to camera is transfer image");
    return currentTEMP;
  }
  uint8_t status[4] = {};
  if (vendRXD(handle, kReqCoolerStatus, status, 4) == KAVRIN_SUCCESS) {
    // Both values are taken from the same reply. The bytes {1, 0, 105, 128} mean -10.5 degrees,
    // since (0 x 256 + 105) / 10 = 10.5 with the sign set, at power 128.
    currentPWM = status[3];
    const double temp = (status[1] * 256 + status[2]) / 10.0;
    currentTEMP = status[0] != 0 ? -temp : temp;
  } else {
    OutputDebugPrintf(2, "KAVRIN|KAVGRIVCOOLBASE.CPP|GetChipCoolTemp|status read failed, values kept");
  }
  OutputDebugPrintf(2, "KAVRIN|KAVGRIVCOOLBASE.CPP|GetChipCoolTemp|currentPWM = %f   [pwm get %f%%]", currentPWM,
                    currentPWM / 255 * 100);
  return currentTEMP;
}

double KAVGRIVCOOLBASE::GetChipCoolPWM() {
  if (flagtempauto == 1) {
    if (currentPWM <= 1)
      currentPWM = 0;
    else if (currentPWM > 255)
      currentPWM = 255;
  } else {
    // Also overwrites the power that a temperature read stored, so manual mode reports what was
    // requested.
    currentPWM = lastPWM;
  }
  OutputDebugPrintf(2, "KAVRIN|KAVGRIVCOOLBASE.CPP|GetChipCoolPWM|currentPWM = %f", currentPWM);
  return currentPWM;
}

// ---------------------------------------------------------------------------
// Chamber sensors
// ---------------------------------------------------------------------------

uint8_t KAVGRIVCOOLBASE::DetectChamberSensor(void *handle, uint16_t index) {
  uint8_t buf[kLowLevelReply] = {};
  // The && is evaluated before the ?:, so the result is 1 only for a successful read with a
  // nonzero first byte. A failed read short-circuits to 0.
  return LowLevelGetDataD5(handle, index, buf) == KAVRIN_SUCCESS && buf[0] != 0 ? 1 : 0;
}

void KAVGRIVCOOLBASE::InitHumiditySensor(void *handle) {
  OutputDebugPrintf(4, "KAVRIN|KAVGRIVCOOLBASE.CPP|InitHumiditySensor|InitHumiditySensor");
  // Cleared ahead of the query, so an earlier result does not stand while the camera is being
  // asked.
  hasHumiditySensor_base = 0;
  hasHumiditySensor_base = DetectChamberSensor(handle, kChamberHumidityPresent);
  OutputDebugPrintf(4, "KAVRIN|KAVGRIVCOOLBASE.CPP|InitHumiditySensor|hasHumiditySensor_base = %d",
                    hasHumiditySensor_base);
}

void KAVGRIVCOOLBASE::InitPressureSensor(void *handle) {
  OutputDebugPrintf(4, "KAVRIN|KAVGRIVCOOLBASE.CPP|InitPressureSensor|InitPressureSensor");
  hasPressureSensor_base = 0;
  hasPressureSensor_base = DetectChamberSensor(handle, kChamberPressurePresent);
  OutputDebugPrintf(4, "KAVRIN|KAVGRIVCOOLBASE.CPP|InitPressureSensor|hasPressureSensor_base = %d",
                    hasPressureSensor_base);
}

// Shared by humidity and pressure, which differ in request index and divisor. A missing sensor is
// answered without a transfer.
uint32_t KAVGRIVCOOLBASE::ReadChamber(void *handle, const char *op, uint8_t present, uint16_t index, double divisor,
                                      const char *what, double *value) {
  OutputDebugPrintf(4, "KAVRIN|KAVGRIVCOOLBASE.CPP|%s", op);
  double reading = 0.0;
  uint32_t ret = KAVRIN_ERROR;
  if (present != 1) {
    OutputDebugPrintf(4, "KAVRIN|KAVGRIVCOOLBASE.CPP|%s|no sensor", op);
  } else {
    uint8_t buf[kLowLevelReply] = {};
    if (LowLevelGetDataD5(handle, index, buf) == KAVRIN_SUCCESS) {
      // High byte first. The bytes 17 and 148 make 4500, which is 45.0 with the humidity divisor
      // 100; 39 and 148 make 10132, which is 1013.2 with the pressure divisor 10.
      reading = (buf[0] * 256 + buf[1]) / divisor;
      OutputDebugPrintf(4, "KAVRIN|KAVGRIVCOOLBASE.CPP|%s|has sensor|%s is %f", op, what, reading);
      ret = KAVRIN_SUCCESS;
    } else {
      OutputDebugPrintf(2, "KAVRIN|KAVGRIVCOOLBASE.CPP|%s|has sensor|read failed", op);
    }
  }
  // Reached on every path, so a failure stores 0.0 instead of leaving the caller's old value. A
  // null pointer is accepted and only drops the reading.
  if (value != nullptr) *value = reading;
  return ret;
}

uint32_t KAVGRIVCOOLBASE::GetChipHumidity(void *handle, double *value) {
  return ReadChamber(handle, "GetChipHumidity", hasHumiditySensor_base, kChamberHumidity, 100.0, "humidity", value);
}

uint32_t KAVGRIVCOOLBASE::GetChipPressure(void *handle, double *value) {
  return ReadChamber(handle, "GetChipPressure", hasPressureSensor_base, kChamberPressure, 10.0, "pressure", value);
}

void KAVGRIVCOOLBASE::SensorPhaseReTrain(void *handle) {
  OutputDebugPrintf(4, "KAVRIN|KAVGRIVCOOLBASE.CPP|SensorPhaseReTrain started ");
  const uint32_t index = kavrin_handle2index(handle);
  // Must be tested before cydev is indexed, as KAVRIN_NO_INDEX is not a place in that table.
  if (index == KAVRIN_NO_INDEX) {
    OutputDebugPrintf(4, "KAVRIN|KAVGRIVCOOLBASE.CPP|SensorPhaseReTrain|handle to index error");
    return;
  }
  uint8_t buf[kLowLevelReply] = {};
  // The request itself is the trigger; its reply and answer are not used. It goes through the
  // device object registered for the handle.
  cydev[index].vade->LowLevelGetDataD5(handle, kSensorPhaseReTrain, buf);
}

// ---------------------------------------------------------------------------
// Cancels: the camera class's per-exposure thread ends first; the reader keeps running.
// ---------------------------------------------------------------------------

uint32_t KAVGRIVCOOLBASE::CancelExposing(void *handle) {
  // When MarkedCancel answers true, the cancel ends here without raising flagquit or waiting.
  if (MarkedCancel(handle, false)) return KAVRIN_SUCCESS;
  OutputDebugPrintf(4, "KAVRIN|KAVGRIVCOOLBASE.CPP|CancelExposing| CancelExposing");
  // Raised before the wait, so that the exposure thread can see the stop while this call waits for
  // it.
  flagquit = 1;
  WaitForExposureThread(handle, "CancelExposing");
  return KAVRIN_SUCCESS;
}

uint32_t KAVGRIVCOOLBASE::CancelExposingAndReadout(void *handle) {
  if (MarkedCancel(handle, true)) return KAVRIN_SUCCESS;
  OutputDebugPrintf(4, "KAVRIN|KAVGRIVCOOLBASE.CPP|CancelExposingAndReadout|CancelExposuringAndReadout");
  flagquit = 1;
  WaitForExposureThread(handle, "CancelExposingAndReadout");
  OutputDebugPrintf(4, "KAVRIN|KAVGRIVCOOLBASE.CPP|CancelExposingAndReadout| CancelExposingAndReadout");
  // Cleared after the wait, once the exposure thread has had its chance to end. flagquit is set
  // again so that it is 1 on return even if it changed during the wait.
  liverunning = 0;
  flagquit = 1;
  return KAVRIN_SUCCESS;
}
