// Calls on the camera's gain and exposure model: dB conversions, the noise-curve points at
// a gain, the automatic-exposure measure value kept in the slot and the sensor name.
//
// No call takes a lock. The measure value is a plain field of the slot, written and read
// by the API threads without synchronisation.
#include <cstring>
#include <string>

#include "api/kavslotaccess.h"
#include "api/kavlowlevel_guard.h"
#include "camera/kavbase.h"
#include "core/kavlog.h"
#include "kavrin.h"

namespace {

using namespace kavlowlevel;

constexpr const char *kFile = __FILE_NAME__;

constexpr uint16_t kNamedSensorVid = 0x1618;
constexpr uint16_t kNamedSensorPid = 0xC462;
constexpr char kNamedSensor[] = "IMX461";
static_assert(sizeof kNamedSensor <= KAVRIN_SENSOR_NAME_MAX);

using CameraOp = uint32_t (KAVBASE::*)(void *, double, double *);

// The capability names of the missing-capability texts ("<name> not available"). The
// control-name table has no entry past CAM_UseAverageBinning, so they are spelt here.
const char *CapabilityName(CONTROL_ID control) {
  switch (control) {
    case CAM_GainDBConversion:
      return "CAM_GainDBConversion";
    case CAM_CurveSystemGain:
      return "CAM_CurveSystemGain";
    case CAM_CurveFullWell:
      return "CAM_CurveFullWell";
    case CAM_CurveReadoutNoise:
      return "CAM_CurveReadoutNoise";
    case CONTROL_AUTOEXPOSURE:
      return "CONTROL_AUTOEXPOSURE";
    default:
      return "control";
  }
}

// A missing capability: stores "<capability> not available" with its error line.
void NotAvailable(const char *func, CONTROL_ID control) {
  const std::string text = std::string(CapabilityName(control)) + " not available";
  LogLastError(kFile, func, text.c_str());
}

// A dB conversion. A lost or closed camera answers 0 and its output stays as it was; the
// line with both numbers shows the caller's output variable as it is afterwards.
uint32_t Convert(void *handle, const char *func, const char *in_name, const char *out_name, double input,
                 double *output, bool report_missing, CameraOp op) {
  OutputDebugPrintf(4, "KAVRIN | %s | %s | START | %s = %f", kFile, func, in_name, input);
  return NoThrow(kFile, func, KAVRIN_ERROR, [&]() -> uint32_t {
    CameraRef cam = Find(handle, kFile, func);
    if (cam.index == KAVRIN_NO_INDEX) return KAVRIN_ERROR;
    uint32_t ret = 0;
    double value = output ? *output : 0.0;
    if (Usable(cam, handle)) {
      if (!Has(handle, CAM_GainDBConversion)) {
        if (report_missing) {
          NotAvailable(func, CAM_GainDBConversion);
        } else {
          OutputDebugPrintf(4, "KAVRIN | KAVRIN | %s | error: IsKAVRINControlAvailable return Error", func);
        }
        return KAVRIN_ERROR;
      }
      ret = Narrow(((*cam).*op)(handle, input, &value));
      if (output) *output = value;
    }
    OutputDebugPrintf(4, "KAVRIN | %s | %s | %s = %f %s = %f", kFile, func, in_name, input, out_name, value);
    OutputDebugPrintf(4, "KAVRIN | %s | %s | END", kFile, func);
    return ret;
  });
}

// A noise-curve point at `gain`: KAVRIN_ERROR for a lost or closed camera or without the
// capability, else the camera's full answer.
uint32_t Curve(void *handle, const char *func, CONTROL_ID control, double gain, double *output, CameraOp op) {
  OutputDebugPrintf(4, "KAVRIN | %s | %s | START | gain = %f", kFile, func, gain);
  return NoThrow(kFile, func, KAVRIN_ERROR, [&]() -> uint32_t {
    CameraRef cam = Find(handle, kFile, func);
    if (cam.index == KAVRIN_NO_INDEX) return KAVRIN_ERROR;
    uint32_t ret = KAVRIN_ERROR;
    if (Usable(cam, handle)) {
      if (!Has(handle, control)) {
        NotAvailable(func, control);
        return KAVRIN_ERROR;
      }
      double value = output ? *output : 0.0;
      ret = ((*cam).*op)(handle, gain, &value);
      if (output) *output = value;
    }
    OutputDebugPrintf(4, "KAVRIN | %s | %s | END", kFile, func);
    return ret;
  });
}

// The measure-value calls: the slot of an open camera with automatic exposure, or none.
CyDev *MeasureSlot(void *handle, const char *func) {
  CameraRef cam = Find(handle, kFile, func);
  if (!Usable(cam, handle)) return nullptr;
  if (!Has(handle, CONTROL_AUTOEXPOSURE)) {
    NotAvailable(func, CONTROL_AUTOEXPOSURE);
    return nullptr;
  }
  return &cam.slot();
}

}  // namespace

extern "C" {

KAVRIN_API uint32_t KAVRIN_DbGainToGainValue(void *handle, double db, double *gain) {
  return Convert(handle, __func__, "dB", "gain", db, gain, false, &KAVBASE::DbGainToGainValue);
}

KAVRIN_API uint32_t KAVRIN_GainValueToDbGain(void *handle, double gain, double *db) {
  return Convert(handle, __func__, "gain", "dB", gain, db, true, &KAVBASE::GainValueToDbGain);
}

KAVRIN_API uint32_t KAVRIN_curveSystemGain(void *handle, double gain, double *value) {
  return Curve(handle, __func__, CAM_CurveSystemGain, gain, value, &KAVBASE::GetCurvePointSystemGain);
}

KAVRIN_API uint32_t KAVRIN_curveFullWell(void *handle, double gain, double *value) {
  return Curve(handle, __func__, CAM_CurveFullWell, gain, value, &KAVBASE::GetCurvePointFullWell);
}

KAVRIN_API uint32_t KAVRIN_curveReadoutNoise(void *handle, double gain, double *value) {
  return Curve(handle, __func__, CAM_CurveReadoutNoise, gain, value, &KAVBASE::GetCurvePointReadoutNoise);
}

KAVRIN_API uint32_t KAVRIN_SetAutoEXPmessureValue(void *handle, double value) {
  OutputDebugPrintf(4, "KAVRIN | %s | %s | START | mValue = %f", kFile, __func__, value);
  return NoThrow(kFile, __func__, KAVRIN_ERROR, [&, fn = __func__]() -> uint32_t {
    CyDev *slot = MeasureSlot(handle, fn);
    if (slot == nullptr) return KAVRIN_ERROR;
    slot->AutoEXPmessureValue = value;
    OutputDebugPrintf(4, "KAVRIN | %s | %s | END", kFile, fn);
    return KAVRIN_SUCCESS;
  });
}

KAVRIN_API uint32_t KAVRIN_GetAutoEXPmessureValue(void *handle, double *value) {
  OutputDebugPrintf(4, "KAVRIN | %s | %s | START", kFile, __func__);
  return NoThrow(kFile, __func__, KAVRIN_ERROR, [&, fn = __func__]() -> uint32_t {
    CyDev *slot = MeasureSlot(handle, fn);
    if (slot == nullptr) return KAVRIN_ERROR;
    if (value) *value = slot->AutoEXPmessureValue;
    OutputDebugPrintf(4, "KAVRIN | %s | %s | END  mV=%f", kFile, fn, value ? *value : 0.0);
    return KAVRIN_SUCCESS;
  });
}

// The slot's IDs decide, whatever the camera's state.
KAVRIN_API uint32_t GetKAVRINSensorName(void *handle, char *name) {
  return NoThrow(kFile, __func__, KAVRIN_ERROR, [&, fn = __func__]() -> uint32_t {
    CameraRef cam = Find(handle, kFile, fn);
    if (cam.index == KAVRIN_NO_INDEX) return KAVRIN_ERROR;
    const CyDev &slot = cam.slot();
    OutputDebugPrintf(4, "KAVRIN | KAVRIN | GetKAVRINSensorName | vid = 0x%x pid = 0x%x", slot.vid, slot.pid);
    if (slot.vid != kNamedSensorVid || slot.pid != kNamedSensorPid || name == nullptr) return KAVRIN_ERROR;
    memcpy(name, kNamedSensor, sizeof kNamedSensor);
    return KAVRIN_SUCCESS;
  });
}

}  // extern "C"
