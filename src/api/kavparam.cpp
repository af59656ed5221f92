// The control calls: display name, set, get and range of a camera control (its availability
// is kavcontrol.cpp).
//
// SetKAVRINParam and GetKAVRINParam dispatch on the control number through one table
// (kParamRows): per control what a set and a get do with the camera object. A few controls
// set or read process-wide switches of the library instead (binning by average, hot-pixel
// removal, RBI). Both hold the camera's key-operation lock around the dispatch, so they wait
// for a single-frame read, an exposure start or a close of the same camera; the other two
// calls take no lock. Both also hold the frame-shape lock (after the key-operation lock):
// many controls change the frames' depth, size or processing, and every one marks the change
// that the live frame read looks at, so no set runs in the middle of a live frame read; and
// a get answers what the region, binning and depth calls change under that lock alone. The
// cooling controls, set or read, hold the camera's cooler lock inside those: a target or a
// manual power is compared, stored and sent as one step beside ControlKAVRINTemp, which takes
// the cooler lock alone.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <optional>

#include "api/kavaccessory.h"
#include "api/kavcapture.h"
#include "api/kavcontrol.h"
#include "api/kavpcieframesize.h"
#include "api/kavslotaccess.h"
#include "api/kavsettings.h"
#include "camera/kavbase.h"
#include "core/kavconfig.h"
#include "core/kavlog.h"
#include "kavrin.h"

namespace {

constexpr double kErrorValue = 4294967295.0;
constexpr double kTooShortExposureUs = 1000.0;
constexpr uint16_t kRbiOn = 54, kRbiOff = 53;  // low-level commands
constexpr uint8_t kPumpOn = 3, kPumpOff = 4;   // chamber cycle pump codes
constexpr uint8_t kHdrX = 0, kHdrLk = 1, kHdrLb = 2;  // HDR parameter indices

// Stores "control <id> cannot be <what>" as the last error of `function`; answers KAVRIN_ERROR.
uint32_t RefuseUnserved(const char *function, CONTROL_ID id, const char *what) {
  char reason[48];
  snprintf(reason, sizeof reason, "control %d cannot be %s", static_cast<int>(id), what);
  LogLastError(__FILE_NAME__, function, reason);
  return KAVRIN_ERROR;
}

// The value truncated toward zero, taken modulo 2^32 (u32 of value) or 2^8 (u8 of value);
// NaN and values beyond the 64-bit range give 0 or the range end instead of undefined
// behaviour.
int64_t Trunc(double v) {
  if (std::isnan(v)) return 0;
  if (v >= 9.2e18) return std::numeric_limits<int64_t>::max();
  if (v <= -9.2e18) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(v);
}
uint32_t U32(double v) { return static_cast<uint32_t>(Trunc(v)); }
uint8_t U8(double v) { return static_cast<uint8_t>(Trunc(v)); }

// An HDR status or display switch travels as one byte: a value that is no number or whose
// truncation lies outside 0..255 would reach the camera as another value.
bool HdrByte(double v) {
  if (std::isfinite(v) && std::trunc(v) >= 0 && std::trunc(v) <= 255) return true;
  LogLastError(__FILE_NAME__, "SetKAVRINParam", "value error,the HDR value must lie in 0..255");
  return false;
}

// What a set row gets: the camera, its handle, its slot index and the value.
struct SetArgs {
  KAVBASE &cam;
  void *handle;
  uint32_t index;
  double v;
};
using SetFn = uint32_t (*)(const SetArgs &);
using GetFn = double (*)(KAVBASE &, void *);

struct ParamRow {
  CONTROL_ID id;
  SetFn set;            // null: the set takes the unknown-id path
  GetFn get;            // null: the get takes the unknown-id path
  bool cooler = false;  // set and get under the camera's cooler lock
};

uint32_t SetExposure(const SetArgs &a) {
  OutputDebugPrintf(4, "KAVRIN | KAVRIN | SetKAVRINParam | CONTROL_EXPOSURE value = %f", a.v);
  if (a.v < kTooShortExposureUs) OutputDebugPrintf(4, "KAVRIN|KAVRIN|== warn: exp too low ===>  %lf ", a.v);
  a.cam.SetRemainingExposeTime(a.handle, a.v);
  const uint32_t ret = a.cam.SetChipExposeTime(a.handle, a.v);
  if (is_test_fx) a.cam.ShowFxDebug(a.handle);
  return ret;
}

uint32_t SetBitsMode(const SetArgs &a) {
  pcie_card_frame_size_pre_change(a.index, a.handle);
  const uint32_t ret = a.cam.SetChipBitsMode(a.handle, U32(a.v));
  pcie_card_frame_size_after_change(a.index, a.handle);
  return ret;
}

// The order is one character, passed as its code (49.0 for '1').
uint32_t SetCfwOrder(const SetArgs &a) {
  char order = static_cast<char>(U8(a.v));
  return kavrin_cfw_order(a.cam, a.handle, &order, 1);
}

double GetCfwStatus(KAVBASE &cam, void *handle) {
  // The status is one character; the buffer is larger so that a camera writing a longer
  // answer stays inside it.
  char status[64] = {};
  if (kavrin_cfw_status(cam, handle, status) != KAVRIN_SUCCESS) return kErrorValue;
  return static_cast<signed char>(status[0]);
}

uint32_t SetChamberPump(const SetArgs &a) {
  if (a.v == KAVRINParam_On) return a.cam.SetChamberCyclePump(a.handle, kPumpOn);
  if (a.v == KAVRINParam_Off) return a.cam.SetChamberCyclePump(a.handle, kPumpOff);
  LogLastError(__FILE_NAME__, "SetKAVRINParam", "value error,can only be KAVRINParam_On or KAVRINParam_Off");
  return KAVRIN_ERROR;
}

uint32_t SetRemoveRbi(const SetArgs &a) {
  uint8_t block[64] = {};
  return a.cam.LowLevelGetDataD5(a.handle, a.v == 1.0 ? kRbiOn : kRbiOff, block);
}

uint32_t SetAverageBinning(const SetArgs &a) {
  const bool on = a.v != 0.0;
  if (Use_Average_Binning.exchange(on) != on)
    OutputDebugPrintf(4, "KAVRIN | KAVRIN | SetKAVRINParam CAM_UseAverageBinning | UseAverageBinning = %d", on);
  return KAVRIN_SUCCESS;
}

// A humidity or pressure reading: the double as the camera leaves it. It starts at the error
// value, so that a camera that fails without writing reads as a failure.
template <uint32_t (KAVBASE::*op)(void *, double *)>
double GetReading(KAVBASE &c, void *h) {
  double value = kErrorValue;
  (c.*op)(h, &value);
  return value;
}

constexpr ParamRow kParamRows[] = {
    {CONTROL_BRIGHTNESS, [](const SetArgs &a) { return a.cam.SetBrightness(a.handle, a.v); },
     [](KAVBASE &c, void *) { return c.GetBrightness(); }},
    {CONTROL_CONTRAST, [](const SetArgs &a) { return a.cam.SetContrast(a.handle, a.v); },
     [](KAVBASE &c, void *) { return c.GetContrast(); }},
    {CONTROL_WBR, [](const SetArgs &a) { return a.cam.SetChipWBRed(a.handle, a.v); },
     [](KAVBASE &c, void *) { return c.GetChipWBRed(); }},
    {CONTROL_WBB,
     [](const SetArgs &a) {
       OutputDebugPrintf(4, "KAVRIN|KAVRIN|SetKAVRINParam CONTROL_WBB %f", a.v);
       return a.cam.SetChipWBBlue(a.handle, a.v);
     },
     [](KAVBASE &c, void *) { return c.GetChipWBBlue(); }},
    {CONTROL_WBG, [](const SetArgs &a) { return a.cam.SetChipWBGreen(a.handle, a.v); },
     [](KAVBASE &c, void *) { return c.GetChipWBGreen(); }},
    {CONTROL_GAMMA, [](const SetArgs &a) { return a.cam.SetGamma(a.handle, a.v); },
     [](KAVBASE &c, void *) { return c.GetGamma(); }},
    {CONTROL_GAIN,
     [](const SetArgs &a) {
       OutputDebugPrintf(4, "KAVRIN | KAVRIN | SetKAVRINParam | CONTROL_GAIN value = %f", a.v);
       return a.cam.SetChipGain(a.handle, a.v);
     },
     [](KAVBASE &c, void *) { return c.GetChipGain(); }},
    {CONTROL_OFFSET,
     [](const SetArgs &a) {
       OutputDebugPrintf(4, "KAVRIN | KAVRIN | SetKAVRINParam | CONTROL_OFFSET value = %f", a.v);
       return a.cam.SetChipOffset(a.handle, a.v);
     },
     [](KAVBASE &c, void *) { return c.GetChipOffset(); }},
    {CONTROL_EXPOSURE, SetExposure, [](KAVBASE &c, void *) { return c.GetChipExposeTime(); }},
    {CONTROL_SPEED, [](const SetArgs &a) { return a.cam.SetChipSpeed(a.handle, U32(a.v)); },
     [](KAVBASE &c, void *) { return c.GetChipSpeed(); }},
    {CONTROL_TRANSFERBIT, SetBitsMode, [](KAVBASE &c, void *) { return c.GetChipBitsMode(); }},
    {CONTROL_USBTRAFFIC, [](const SetArgs &a) { return a.cam.SetChipUSBTraffic(a.handle, a.v); },
     [](KAVBASE &c, void *) { return c.GetChipUSBTraffic(); }},
    {CONTROL_ROWNOISERE, [](const SetArgs &a) { return a.cam.DeChipRowNoise(a.handle, U32(a.v)); }, nullptr},
    {CONTROL_CURTEMP, nullptr,
     [](KAVBASE &c, void *h) {
       OutputDebugPrintf(4, "KAVRIN|KAVZON|GetChipCoolTemp|a");
       const double t = c.GetChipCoolTemp(h);
       OutputDebugPrintf(4, "KAVRIN|KAVZON|GetChipCoolTemp|b");
       return t;
     },
     true},
    {CONTROL_CURPWM, nullptr, [](KAVBASE &c, void *) { return c.GetChipCoolPWM(); }, true},
    {CONTROL_MANULPWM, [](const SetArgs &a) { return a.cam.SetChipCoolPWM(a.handle, a.v); }, nullptr, true},
    {CONTROL_CFWPORT, SetCfwOrder, GetCfwStatus},
    {CONTROL_COOLER, [](const SetArgs &a) { return a.cam.AutoTempControl(a.handle, a.v); },
     [](KAVBASE &c, void *) { return c.GetChipCoolTarpgetTemp(); }, true},
    {CAM_CHIPTEMPERATURESENSOR_INTERFACE, nullptr, [](KAVBASE &c, void *h) { return c.GetChipCoolTemp(h); },
     true},
    {CAM_GPS, [](const SetArgs &a) { return a.cam.SetGPSOn(a.handle, U8(a.v)); },
     [](KAVBASE &c, void *) { return double(c.GetGPSSOnOff()); }},
    {CAM_IGNOREOVERSCAN_INTERFACE, [](const SetArgs &a) { return a.cam.IgnoreOverscanArea(a.handle, Trunc(a.v) == 1); },
     nullptr},
    {KAVRIN_3A_AUTOEXPOSURE, [](const SetArgs &a) { return a.cam.SetAutoExposure(a.handle, a.v); }, nullptr},
    {KAVRIN_3A_AUTOFOCUS, [](const SetArgs &a) { return a.cam.SetAutoFocus(a.handle, a.v); }, nullptr},
    {CONTROL_AMPV, [](const SetArgs &a) { return a.cam.SetAMPV(a.handle, a.v); },
     [](KAVBASE &c, void *) { return c.GetAMPV(); }},
    // Switched only by the camera classes themselves: refused, with the reason.
    {CONTROL_VCAM, [](const SetArgs &) { return RefuseUnserved("SetKAVRINParam", CONTROL_VCAM, "set"); },
     [](KAVBASE &c, void *) { return c.GetVcamOnoff(); }},
    {CAM_VIEW_MODE, [](const SetArgs &a) { return a.cam.SetCamViewMode(a.handle, a.v); },
     [](KAVBASE &c, void *) { return c.GetCamViewModeStatus(); }},
    {CONTROL_CFWSLOTSNUM, nullptr, [](KAVBASE &c, void *h) { return double(c.GetCFWSlotsNum(h)); }},
    {CONTROL_DDR, [](const SetArgs &a) { return a.cam.SetDDR(a.handle, a.v); },
     [](KAVBASE &c, void *h) { return c.GetDDRBufferValue(h); }},
    {CAM_LIGHT_PERFORMANCE_MODE, [](const SetArgs &a) { return a.cam.SetLPMode(a.handle, a.v); },
     [](KAVBASE &c, void *) { return c.GetLPMode(); }},
    {CAM_KAVDOR_GUIDE_MODE, [](const SetArgs &a) { return a.cam.SetGuideModeOnOff(a.handle, a.v); },
     [](KAVBASE &c, void *) { return c.GetkavdorGuidePortOnoff(); }},
    {DDR_BUFFER_CAPACITY, nullptr, [](KAVBASE &c, void *h) { return double(c.GeDDRBufferCap(h)); }},
    {DDR_BUFFER_READ_THRESHOLD, nullptr, [](KAVBASE &c, void *) { return double(c.GeDDRBufferThreshold()); }},
    {OutputDataActualBits, nullptr, [](KAVBASE &c, void *) { return c.GetOutputDataActualBits(); }},
    {OutputDataAlignment, nullptr, [](KAVBASE &c, void *) { return c.GetOutputDataAlignment(); }},
    {CAM_HUMIDITY, nullptr, GetReading<&KAVBASE::GetChipHumidity>},
    {CAM_PRESSURE, nullptr, GetReading<&KAVBASE::GetChipPressure>},
    {CONTROL_VACUUM_PUMP, [](const SetArgs &a) { return a.cam.SetVacuumPump(a.handle, U8(a.v)); },
     [](KAVBASE &c, void *) { return c.GetVacuumPump(); }},
    {CONTROL_SensorChamberCycle_PUMP, SetChamberPump, [](KAVBASE &c, void *) { return c.GetSensorChamberCyclePump(); }},
    {CAM_Sensor_ULVO_Status, nullptr, [](KAVBASE &c, void *) { return double(c.ulvostatus); }},
    {CONTROL_ImgProc,
     [](const SetArgs &a) {
       a.cam.imgprocmode = a.v >= 0 && a.v <= 5 ? static_cast<uint8_t>(a.v) : 0;
       return KAVRIN_SUCCESS;
     },
     nullptr},
    {CONTROL_RemoveRBI, SetRemoveRbi, [](KAVBASE &, void *) { return double(remove_rbi_setting.load()); }},
    {CONTROL_GlobalReset, [](const SetArgs &a) { return a.cam.SetGlobalReset(a.handle, a.v != 0.0); },
     [](KAVBASE &c, void *) { return double(c.GetGlobalReset() & 0xFF); }},
    {CAM_UseAverageBinning, SetAverageBinning, [](KAVBASE &, void *) { return double(Use_Average_Binning.load()); }},
    {CONTROL_OUTSIDE_PUMP_V2, [](const SetArgs &a) { return a.cam.SetPumpStatus(a.handle, a.v); },
     [](KAVBASE &, void *) {
       OutputDebugPrintf(4, "|KAVRIN|CONTROL_OUTSIDE_PUMP_V2|warn skip [no get yet]");
       return kErrorValue;
     }},
    {CONTROL_AUTOEXPOSURE, [](const SetArgs &a) { return a.cam.SetAutoExposure(a.handle, a.v); },
     [](KAVBASE &c, void *) { return c.GetAutoExporsureStatus(); }},
    {CONTROL_AUTOEXPThreshold, nullptr, [](KAVBASE &c, void *h) { return c.GetAutoExporsureStatus_Threshold(h); }},
    {CONTROL_AUTOEXPMaskMode, nullptr,
     [](KAVBASE &c, void *) { return double(c.GetAutoExporsureStatus_MaskMode() & 0xFF); }},
    {CONTROL_AUTOEXPexpMax, nullptr, [](KAVBASE &c, void *h) { return c.GetAutoEXPexpMaxValue(h); }},
    {CONTROL_AUTOEXPgainMax, nullptr, [](KAVBASE &c, void *h) { return c.GetAutoEXPgainMaxValue(h); }},
    {CONTROL_ERROR_LED, [](const SetArgs &a) { return a.cam.SetErrorLedStatus(a.handle, a.v); }, nullptr},
    {CONTROL_AUTOWHITEBALANCE, [](const SetArgs &a) { return a.cam.SetAutoWhiteBalance(a.handle, a.v); },
     [](KAVBASE &c, void *) { return c.GetAutoWhiteBalanceOnoff(); }},
    {CONTROL_ImageStabilization, [](const SetArgs &a) { return a.cam.SetImageStabilizationOnoff(a.handle, a.v); },
     [](KAVBASE &c, void *) { return c.GetImageStabilizationOnoff(); }},
    {CONTROL_DPC,
     [](const SetArgs &a) {
       remove_thermal_noise = a.v == 1.0;
       turn_on_ISP = a.v == 1.0;
       return KAVRIN_SUCCESS;
     },
     [](KAVBASE &, void *) { return double(remove_thermal_noise.load()); }},
    {CONTROL_DPC_value, [](const SetArgs &a) { return a.cam.SetDPCValue(a.handle, a.v); },
     [](KAVBASE &c, void *) { return double(c.dpcvalue); }},
    // The HDR rows answer 0 whatever the camera does with them; a status or switch that is
    // no whole byte is refused before it reaches the camera.
    {CONTROL_HDR_correction,
     [](const SetArgs &a) {
       if (!HdrByte(a.v)) return KAVRIN_ERROR;
       a.cam.SetHDRStatus(a.handle, U8(a.v));
       return KAVRIN_SUCCESS;
     },
     [](KAVBASE &c, void *h) { return double(c.GetHDRStatus(h)); }},
    {CONTROL_HDR_L_k,
     [](const SetArgs &a) {
       a.cam.SetHDRParameter(a.handle, kHdrLk, a.v);
       return KAVRIN_SUCCESS;
     },
     [](KAVBASE &c, void *h) { return c.GetHDRParameter(h, kHdrLk); }},
    {CONTROL_HDR_L_b,
     [](const SetArgs &a) {
       a.cam.SetHDRParameter(a.handle, kHdrLb, a.v);
       return KAVRIN_SUCCESS;
     },
     [](KAVBASE &c, void *h) { return c.GetHDRParameter(h, kHdrLb); }},
    {CONTROL_HDR_x,
     [](const SetArgs &a) {
       a.cam.SetHDRParameter(a.handle, kHdrX, a.v);
       return KAVRIN_SUCCESS;
     },
     [](KAVBASE &c, void *h) { return c.GetHDRParameter(h, kHdrX); }},
    {CONTROL_HDR_showKB,
     [](const SetArgs &a) {
       if (!HdrByte(a.v)) return KAVRIN_ERROR;
       a.cam.SetHDRShowKB(a.handle, U8(a.v));
       return KAVRIN_SUCCESS;
     },
     [](KAVBASE &c, void *h) { return double(c.GetHDRShowKB(h)); }},
};

const ParamRow *FindRow(CONTROL_ID id) {
  for (const ParamRow &row : kParamRows)
    if (row.id == id) return &row;
  return nullptr;
}

// A control that `function` does not serve: its log line, and "control <id> cannot be <what>"
// ("set" or "read") as the last error.
void LogNotInList(const char *function, CONTROL_ID id, const char *what) {
  OutputDebugPrintf(4, "|KAVRIN|%s|%s Error: command not in the list [%d]", __FILE_NAME__, function,
                    static_cast<int>(id));
  RefuseUnserved(function, id, what);
}

// The guard of the calls without their own refusal lines: the camera, or false after the
// error report of an unknown handle.
bool Guard(void *handle, const char *function, CameraRef &cam) {
  cam = kavrin_find_camera(handle, __FILE_NAME__, function);
  return cam.index != KAVRIN_NO_INDEX;
}

}  // namespace

extern "C" {

// Each call takes the control number as the int a caller passed and refuses one that names
// no control before anything else (kavcontrol.h).
KAVRIN_API uint32_t GetKAVRINControlName(void *handle, CONTROL_ID passed, char *name) {
  const std::optional<CONTROL_ID> id = kavrin_control_of(kavrin_control_number(passed), __FILE_NAME__, __func__);
  if (!id) return KAVRIN_ERROR;
  CameraRef cam;
  if (!Guard(handle, __func__, cam)) return KAVRIN_ERROR;
  if (!kavrin_camera_ready(cam)) return KAVRIN_ERROR;
  return cam->GetControlIDName(handle, *id, name);
}

KAVRIN_API uint32_t SetKAVRINParam(void *handle, CONTROL_ID passed, double value) {
  const int number = kavrin_control_number(passed);
  OutputDebugPrintf(4, "KAVRIN | %s | %s | START | controlId = %d value = %f", __FILE_NAME__, __func__, number,
                    value);
  const std::optional<CONTROL_ID> checked = kavrin_control_of(number, __FILE_NAME__, __func__);
  if (!checked) return KAVRIN_ERROR;
  const CONTROL_ID id = *checked;
  if (is_test_sdk) KAVRINGetDebugControlID(id, true, true, value);
  CameraRef cam;
  if (!Guard(handle, __func__, cam)) return KAVRIN_ERROR;
  uint32_t ret = KAVRIN_ERROR;
  if (kavrin_camera_ready(cam)) {
    KeyOperationLock lock(cam, __func__);
    FrameShapeLock shape(cam, __func__);
    // A close this call waited for took the handle away: answered as for a closed camera.
    if (lock.ready(handle) && shape.ready(handle)) {
      const ParamRow *row = FindRow(id);
      // Held from the value check to the setter's last request. No close runs meanwhile:
      // that needs the key-operation lock, held here.
      std::optional<CoolerLock> cooler;
      if (row != nullptr && row->cooler) cooler.emplace(cam, __func__);
      if (row == nullptr || row->set == nullptr) {
        LogNotInList(__func__, id, "set");
      } else if (!kavrin_value_acceptable(cam.slot(), id, value, __FILE_NAME__, __func__) ||
                 (id == CONTROL_TRANSFERBIT &&
                  !kavrin_bits_acceptable(cam.slot(), U32(value), __FILE_NAME__, __func__))) {
        ret = KAVRIN_ERROR;  // the camera is left as it was; the reason is the last error
      } else {
        try {
          ret = row->set({*cam, handle, cam.index, value});
        } catch (...) {
          KAVRIN_LOG_ERROR("unexpected error");
          ret = KAVRIN_ERROR;
        }
      }
    }
  }
  OutputDebugPrintf(4, "KAVRIN | KAVRIN | SetKAVRINParam | END | ret = %d", static_cast<int>(ret));
  return ret;
}

KAVRIN_API double GetKAVRINParam(void *handle, CONTROL_ID passed) {
  KAVRIN_LOG_START();
  const std::optional<CONTROL_ID> checked = kavrin_control_of(kavrin_control_number(passed), __FILE_NAME__, __func__);
  if (!checked) return kErrorValue;
  const CONTROL_ID id = *checked;
  CameraRef cam;
  if (!Guard(handle, __func__, cam)) return kErrorValue;
  double value = kErrorValue;
  // The locks come first: the camera's state is looked at only once no set, shape change,
  // exposure start or frame read of another thread is under way (the region, binning and
  // depth calls change it under the frame-shape lock alone).
  KeyOperationLock lock(cam, __func__);
  if (cam.slot().CameraStatus == CAMERA_LOSE) {
    value = 0.0;
  } else if (lock.ready(handle)) {
    FrameShapeLock shape(cam, __func__);
    const ParamRow *row = FindRow(id);
    if (!shape.ready(handle)) {
      // Closed while this call waited, or asked from inside a change of this camera on this
      // thread (the lock stored why): answered as for a closed camera.
      value = kErrorValue;
    } else if (row == nullptr || row->get == nullptr) {
      LogNotInList(__func__, id, "read");
    } else {
      std::optional<CoolerLock> cooler;
      if (row->cooler) cooler.emplace(cam, __func__);
      try {
        value = row->get(*cam, handle);
      } catch (...) {
        KAVRIN_LOG_ERROR("unexpected error");
        value = kErrorValue;
      }
    }
  }
  lock.unlock();
  if (is_test_sdk) KAVRINGetDebugControlID(id, true, false, value);
  return value;
}

KAVRIN_API uint32_t GetKAVRINParamMinMaxStep(void *handle, CONTROL_ID passed, double *min, double *max,
                                              double *step) {
  KAVRIN_LOG_START();
  const std::optional<CONTROL_ID> checked = kavrin_control_of(kavrin_control_number(passed), __FILE_NAME__, __func__);
  if (!checked) return KAVRIN_ERROR;
  const CONTROL_ID id = *checked;
  CameraRef cam;
  if (!Guard(handle, __func__, cam)) return KAVRIN_ERROR;
  uint32_t ret = KAVRIN_ERROR;
  if (kavrin_camera_ready(cam)) {
    if (!min || !max || !step) {
      KAVRIN_LOG_ERROR("an output (min, max or step) is NULL");
    } else {
      try {
        ret = cam->GetControlMinMaxStepValue(id, min, max, step);
      } catch (...) {
        KAVRIN_LOG_ERROR("unexpected error");
        ret = KAVRIN_ERROR;
      }
    }
  }
  OutputDebugPrintf(4, "KAVRIN | KAVRIN | GetKAVRINParamControlMinMaxStep | %f %f %f", min ? *min : 0.0,
                    max ? *max : 0.0, step ? *step : 0.0);
  return ret;
}

}  // extern "C"
