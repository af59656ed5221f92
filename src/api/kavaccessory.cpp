// Cooling, guide port, filter wheel, trigger, serial port and OLED, status, shutter,
// humidity, pressure, I2C and read-out progress calls.
//
// Each call maps its handle to the camera's slot and hands its arguments to one camera
// operation (see Call below). None takes the key-operation lock: they run beside a
// waiting single-frame read or a parameter call of another thread, and each camera
// operation takes the USB-link lock around its own transfers. The focus window, which
// changes the frames' shape, holds the frame-shape lock, and the cooling target the cooler
// lock (kavslotaccess.h).
#include "api/kavaccessory.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <exception>

#include "api/kavslotaccess.h"
#include "api/kavguard.h"
#include "api/kavsettings.h"
#include "camera/kavbase.h"
#include "core/kavlog.h"
#include "kavrin.h"

namespace {

constexpr const char *kFile = __FILE_NAME__;
constexpr const char *kUnexpected = "unexpected error";

// What a call answers when it does not reach the camera.
template <class R>
struct Refusal {
  R unknown;            // the handle maps to no slot
  bool report_unknown;  // ... and that stores "handle to index error" with its error line
  R refused;            // the camera is lost, gone or not open
};

template <class R>
constexpr Refusal<R> kErrorAnswers{static_cast<R>(KAVRIN_ERROR), true, static_cast<R>(KAVRIN_ERROR)};

// The guard: the camera of the slot `handle` maps to, when that camera is open and not lost.
CameraAccess Lookup(void *handle, const char *func, bool report_unknown, CameraRef &cam) {
  cam = report_unknown ? kavrin_find_camera(handle, kFile, func) : kavrin_handle2camera(handle);
  if (cam.index == KAVRIN_NO_INDEX) return CameraAccess::Unknown;
  // The call holds the camera's use until `cam` goes: a close waits for it (kavslotaccess.h).
  return kavrin_camera_ready(cam) && kavrin_use_camera(cam, handle) ? CameraAccess::Ready : CameraAccess::Refused;
}

// Runs `op` on a camera that passed the guard. No exception leaves: an operation that
// throws stores "unexpected error" and the call answers `failed`.
template <class R, class Op>
R Invoke(KAVBASE &cam, const char *func, Op &&op, R failed) {
  return kavrin_no_throw(kFile, func, failed, [&]() -> R { return static_cast<R>(op(cam)); });
}

// The common shape: the guard, then `op` on the camera behind `handle`.
template <class R = uint32_t, class Op>
R Call(void *handle, const char *func, Op &&op, Refusal<R> answers = kErrorAnswers<R>) {
  CameraRef cam;
  switch (Lookup(handle, func, answers.report_unknown, cam)) {
    case CameraAccess::Unknown:
      return answers.unknown;
    case CameraAccess::Refused:
      return answers.refused;
    case CameraAccess::Ready:
      break;
  }
  return Invoke(*cam, func, op, answers.refused);
}

// As Call, with the camera's cooler lock held around `op`: the target is compared, stored and
// sent as one step beside a manual power or a reading of another thread. A call that waited
// for the lock answers as for a closed camera when the camera was closed or left meanwhile.
template <class Op>
uint32_t CallCooled(void *handle, const char *func, Op &&op) {
  CameraRef cam;
  if (Lookup(handle, func, true, cam) != CameraAccess::Ready) return KAVRIN_ERROR;
  CoolerLock cooler(cam, func);
  if (!cooler.ready(handle)) return KAVRIN_ERROR;
  return Invoke(*cam, func, op, KAVRIN_ERROR);
}

// As Call, for the calls that write a closing line once the handle maps to a slot, also
// when the camera is lost or closed.
template <class Op, class Closing>
uint32_t CallThenLog(void *handle, const char *func, Op &&op, Closing &&closing) {
  CameraRef cam;
  const CameraAccess access = Lookup(handle, func, true, cam);
  if (access == CameraAccess::Unknown) return KAVRIN_ERROR;
  const uint32_t ret = access == CameraAccess::Ready ? Invoke(*cam, func, op, KAVRIN_ERROR) : KAVRIN_ERROR;
  closing();
  return ret;
}

// The caller's text buffer gets what the camera wrote into `text` (`size` bytes, cleared
// before the call): up to its last non-zero byte, at most size - 1 bytes, then a NUL.
void CopyText(char *dst, const char *text, size_t size) {
  if (dst == nullptr) return;
  size_t n = size - 1;
  while (n > 0 && text[n - 1] == '\0') --n;
  memcpy(dst, text, n);
  dst[n] = '\0';
}

char First(const char *text) { return text ? text[0] : '\0'; }

// Calls of GetKAVRINReadingProgress; it is polled, so only every 200th call logs.
std::atomic<uint16_t> getProcessCount{0};
constexpr uint16_t kProgressLogEvery = 200;
constexpr uint16_t kProgressCountWrap = 60000;

}  // namespace

uint32_t kavrin_cfw_order(KAVBASE &cam, void *handle, char *order, uint32_t length) {
  const uint32_t ret = cam.SendOrder2CFW(handle, order, length);
  if (ret == KAVRIN_SUCCESS) {
    cam.SetNextCfwAlarm(First(order));
  } else {
    OutputDebugPrintf(4, "KAVRIN|KAVRIN|CFW Alarm skip because SendOrder2CFW return false ");
  }
  return ret;
}

uint32_t kavrin_cfw_status(KAVBASE &cam, void *handle, char *status) {
  const uint32_t ret = cam.GetCFWStatus(handle, status);
  if (ret == KAVRIN_SUCCESS) {
    cam.AbortNextCfwAlarm(First(status));
  } else {
    OutputDebugPrintf(4, "KAVRIN|KAVRIN|CFW Alarm skip because GetCFWStatus return false ");
  }
  return ret;
}

extern "C" {

// ---- Cooling and guide port ----------------------------------------------------------

KAVRIN_API uint32_t ControlKAVRINTemp(void *handle, double target) {
  KAVRIN_LOG_START();
  if (const CameraRef cam = kavrin_handle2camera(handle);
      kavrin_camera_ready(cam) && !kavrin_value_acceptable(cam.slot(), CONTROL_COOLER, target, kFile, __func__))
    return KAVRIN_ERROR;
  return CallCooled(handle, __func__, [&](KAVBASE &c) { return c.AutoTempControl(handle, target); });
}

KAVRIN_API uint16_t TestKAVRINPIDParas(void *handle, double p, double i, double d) {
  KAVRIN_LOG_START();
  return Call<uint16_t>(
      handle, __func__, [&](KAVBASE &c) { return c.SetPIDParas(handle, p, i, d); }, {0, false, 0});
}

KAVRIN_API uint32_t ControlKAVRINGuide(void *handle, uint32_t direction, uint16_t duration) {
  KAVRIN_LOG_START();
  OutputDebugPrintf(4, "KAVRIN|KAVRIN|ControlKAVRINGuide|direction,duration %d %d", direction, duration);
  return Call(handle, __func__, [&](KAVBASE &c) { return c.Send2GuiderPort(handle, direction, duration); });
}

// ---- Filter wheel ----------------------------------------------------------------------

KAVRIN_API uint32_t SendOrder2KAVRINCFW(void *handle, char *order, uint32_t length) {
  KAVRIN_LOG_START();
  return CallThenLog(
      handle, __func__, [&](KAVBASE &c) { return kavrin_cfw_order(c, handle, order, length); },
      [&] { OutputDebugPrintf(4, "KAVRIN|KAVRIN|SendOrder2KAVRINCFW|order [%c] length %d", First(order), length); });
}

KAVRIN_API uint32_t GetKAVRINCFWStatus(void *handle, char *status) {
  KAVRIN_LOG_START();
  return CallThenLog(
      handle, __func__, [&](KAVBASE &c) { return kavrin_cfw_status(c, handle, status); },
      [&] { OutputDebugPrintf(4, "KAVRIN|KAVRIN|GetKAVRINCFWStatus|status[%c]", First(status)); });
}

// Some cameras' presence query throws when the wheel does not answer as expected.
KAVRIN_API uint32_t IsKAVRINCFWPlugged(void *handle) {
  KAVRIN_LOG_START();
  CameraRef cam;
  if (Lookup(handle, __func__, true, cam) != CameraAccess::Ready) return KAVRIN_ERROR;
  uint32_t ret;
  try {
    ret = cam->IsCFWPlugged(handle);
  } catch (const std::exception &e) {
    OutputDebugPrintf(4, "KAVRIN|KAVRIN|IsKAVRINCFWPlugged| ERROR   %s", e.what());
    LogLastError(kFile, __func__, kUnexpected);
    return KAVRIN_ERROR;
  } catch (...) {
    OutputDebugPrintf(4, "KAVRIN|KAVRIN|IsKAVRINCFWPlugged| ERROR   %s", "unknown exception");
    LogLastError(kFile, __func__, kUnexpected);
    return KAVRIN_ERROR;
  }
  OutputDebugPrintf(4, "KAVRIN|KAVRIN|IsKAVRINCFWPlugged|ret %d", ret);
  return ret;
}

// ---- Trigger (these calls write no start line) -----------------------------------------

KAVRIN_API uint32_t GetKAVRINTrigerInterfaceNumber(void *handle, uint32_t *count) {
  return Call(handle, __func__, [&](KAVBASE &c) { return c.GetTrigerInterfaceNumber(handle, count); });
}

KAVRIN_API uint32_t GetKAVRINTrigerInterfaceName(void *handle, uint32_t index, char *name) {
  return Call(handle, __func__, [&](KAVBASE &c) {
    char text[KAVRIN_TRIGER_NAME_MAX] = {};
    const uint32_t ret = c.GetTrigerInterfaceName(handle, index, text);
    CopyText(name, text, sizeof text);
    return ret;
  });
}

KAVRIN_API uint32_t SetKAVRINTrigerInterface(void *handle, uint32_t index) {
  return Call(handle, __func__, [&](KAVBASE &c) { return c.SetTrigerInterface(handle, index); });
}

KAVRIN_API uint32_t GetKAVRINTrigerModeNumber(void *handle, uint32_t *count) {
  return Call(handle, __func__, [&](KAVBASE &c) { return c.GetTrigerModeNumber(handle, count); });
}

KAVRIN_API uint32_t GetKAVRINTrigerModeName(void *handle, uint32_t index, char *name) {
  return Call(handle, __func__, [&](KAVBASE &c) {
    char text[KAVRIN_TRIGER_NAME_MAX] = {};
    const uint32_t ret = c.GetTrigerModeName(handle, index, text);
    CopyText(name, text, sizeof text);
    return ret;
  });
}

KAVRIN_API uint32_t SetKAVRINTrigerMode(void *handle, uint32_t mode) {
  return Call(handle, __func__, [&](KAVBASE &c) { return c.SetTrigerMode(handle, mode); });
}

// A changed trigger leaves frames of the old setting in a PCIe camera's DDR.
KAVRIN_API uint32_t SetKAVRINTrigerFunction(void *handle, bool on) {
  return Call(handle, __func__, [&](KAVBASE &c) {
    const uint32_t ret = c.SetTrigerFunction(handle, on);
    if (c.usbtype == KAVCAM::PCIE) PCIEClearDDR(handle);
    return ret;
  });
}

KAVRIN_API uint32_t SetKAVRINTrigerInOnly(void *handle, bool on) {
  return Call(handle, __func__, [&](KAVBASE &c) { return c.SetTrigerInOnly(handle, on); });
}

KAVRIN_API uint32_t SetKAVRINTrigerOutOnly(void *handle, bool on) {
  return Call(handle, __func__, [&](KAVBASE &c) { return c.SetTrigerOutOnly(handle, on); });
}

KAVRIN_API uint32_t EnableKAVRINTrigerOut(void *handle) {
  return Call(handle, __func__, [&](KAVBASE &c) { return c.EnableTrigerOut(handle); });
}

KAVRIN_API uint32_t EnableKAVRINTrigerOutA(void *handle) {
  return Call(handle, __func__, [&](KAVBASE &c) { return c.EnableTrigerOutA(handle); });
}

KAVRIN_API uint32_t SendSoftTriger2KAVRINCam(void *handle) {
  return Call(handle, __func__, [&](KAVBASE &c) { return c.SendSoftTriger2Cam(handle); });
}

KAVRIN_API uint32_t SetKAVRINTrigerFilterOnOff(void *handle, bool on) {
  return Call(handle, __func__, [&](KAVBASE &c) { return c.SetTrigerFilterOnOff(handle, on); });
}

KAVRIN_API uint32_t SetKAVRINTrigerFilterTime(void *handle, uint32_t time) {
  return Call(handle, __func__, [&](KAVBASE &c) { return c.SetTrigerFilterTime(handle, time); });
}

// ---- HDR merge and focus -----------------------------------------------------------------

KAVRIN_API uint32_t SetKAVRINTwoChannelCombineParameter(void *handle, double x, double ah, double bh, double al,
                                                        double bl) {
  KAVRIN_LOG_START();
  return CallThenLog(
      handle, __func__, [&](KAVBASE &c) { return c.SetTwoChannelCombineParameter(handle, x, ah, bh, al, bl); },
      [&] {
        OutputDebugPrintf(4, "KAVRIN|KAVRIN|SetKAVRINTwoChannelCombineParameter|x ah bh al bl %f %f %f %f %f", x,
                          ah, bh, al, bl);
      });
}

// The focus window is a frame shape of its own: the change holds the frame-shape lock.
KAVRIN_API uint32_t SetKAVRINFocusSetting(void *handle, uint32_t x, uint32_t y) {
  KAVRIN_LOG_START();
  CameraRef cam;
  switch (Lookup(handle, __func__, true, cam)) {
    case CameraAccess::Unknown:
    case CameraAccess::Refused:
      return KAVRIN_ERROR;
    case CameraAccess::Ready:
      break;
  }
  FrameShapeLock shape(cam, __func__);
  if (!shape.ready(handle)) return KAVRIN_ERROR;
  return Invoke(*cam, __func__, [&](KAVBASE &c) { return c.SetFocusSetting(handle, x, y); }, KAVRIN_ERROR);
}

// ---- Inter-camera serial port and OLED -------------------------------------------------------

KAVRIN_API uint32_t SetKAVRINInterCamSerialParam(void *handle, uint32_t option) {
  KAVRIN_LOG_START();
  return Call(handle, __func__, [&](KAVBASE &c) { return c.SetInterCamSerialParam(handle, option); });
}

KAVRIN_API uint32_t KAVRINInterCamSerialTX(void *handle, char *data, uint32_t length) {
  KAVRIN_LOG_START();
  return Call(handle, __func__, [&](KAVBASE &c) { return c.InterCamSerialTX(handle, data, length); });
}

KAVRIN_API uint32_t KAVRINInterCamSerialRX(void *handle, char *buffer) {
  KAVRIN_LOG_START();
  return Call(handle, __func__, [&](KAVBASE &c) {
    char reply[KAVRIN_SERIAL_RX_MAX] = {};
    const uint32_t ret = c.InterCamSerialRX(handle, reply);
    CopyText(buffer, reply, sizeof reply);
    return ret;
  });
}

KAVRIN_API uint32_t KAVRINInterCamOledOnOff(void *handle, uint8_t on) {
  KAVRIN_LOG_START();
  return Call(handle, __func__, [&](KAVBASE &c) { return c.InterCamOledOnOff(handle, on); });
}

KAVRIN_API uint32_t SetKAVRINInterCamOledBrightness(void *handle, uint8_t brightness) {
  KAVRIN_LOG_START();
  return Call(handle, __func__, [&](KAVBASE &c) { return c.SetInterCamOledBrightness(handle, brightness); });
}

KAVRIN_API uint32_t SendFourLine2KAVRINInterCamOled(void *handle, char *line1, char *line2, char *line3,
                                                    char *line4) {
  KAVRIN_LOG_START();
  return Call(handle, __func__,
              [&](KAVBASE &c) { return c.SendFourLine2InterCamOled(handle, line1, line2, line3, line4); });
}

KAVRIN_API uint32_t SendTwoLine2KAVRINInterCamOled(void *handle, char *line1, char *line2) {
  KAVRIN_LOG_START();
  return Call(handle, __func__, [&](KAVBASE &c) { return c.SendTwoLine2InterCamOled(handle, line1, line2); });
}

KAVRIN_API uint32_t SendOneLine2KAVRINInterCamOled(void *handle, char *line) {
  KAVRIN_LOG_START();
  return Call(handle, __func__, [&](KAVBASE &c) { return c.SendOneLine2InterCamOled(handle, line); });
}

// ---- Status, shutter and sensors -----------------------------------------------------------

KAVRIN_API uint32_t GetKAVRINCameraStatus(void *handle, uint8_t *status) {
  KAVRIN_LOG_START();
  return Call(handle, __func__, [&](KAVBASE &c) { return c.GetCameraStatus(handle, status); });
}

KAVRIN_API uint32_t GetKAVRINShutterStatus(void *handle) {
  KAVRIN_LOG_START();
  return Call(handle, __func__, [&](KAVBASE &c) { return c.GetShutterStatus(handle); });
}

KAVRIN_API uint32_t ControlKAVRINShutter(void *handle, uint8_t status) {
  KAVRIN_LOG_START();
  return Call(handle, __func__, [&](KAVBASE &c) { return c.ControlShutter(handle, status); });
}

KAVRIN_API uint32_t GetKAVRINHumidity(void *handle, double *humidity) {
  KAVRIN_LOG_START();
  return Call(handle, __func__, [&](KAVBASE &c) { return c.GetChipHumidity(handle, humidity); });
}

KAVRIN_API uint32_t GetKAVRINPressure(void *handle, double *pressure) {
  KAVRIN_LOG_START();
  return Call(handle, __func__, [&](KAVBASE &c) { return c.GetChipPressure(handle, pressure); });
}

// ---- I2C --------------------------------------------------------------------------------------

KAVRIN_API uint32_t KAVRINI2CTwoWrite(void *handle, uint16_t reg, uint16_t value) {
  KAVRIN_LOG_START();
  return Call(handle, __func__, [&](KAVBASE &c) { return c.I2CTwoWrite(handle, reg, value); });
}

KAVRIN_API uint16_t KAVRINI2CTwoRead(void *handle, uint16_t reg) {
  KAVRIN_LOG_START();
  return Call<uint16_t>(
      handle, __func__, [&](KAVBASE &c) { return c.I2CTwoRead(handle, reg); }, {0, false, 0});
}

KAVRIN_API uint32_t KAVRINI2C_Write(void *handle, uint8_t a, uint16_t b, uint16_t c, uint8_t *data,
                                    uint16_t length) {
  KAVRIN_LOG_START();
  return Call(handle, __func__, [&](KAVBASE &cam) { return cam.I2C_Write(handle, a, b, c, data, length); });
}

KAVRIN_API uint32_t KAVRINI2C_Read(void *handle, uint8_t a, uint16_t b, uint16_t c, uint8_t *buffer,
                                   uint16_t length) {
  KAVRIN_LOG_START();
  return Call(
      handle, __func__,
      [&](KAVBASE &cam) { return static_cast<uint16_t>(cam.I2C_Read(handle, a, b, c, buffer, length)); },
      {KAVRIN_ERROR, true, 0});
}

// ---- Read-out progress ----------------------------------------------------------------------

// The count runs 1 .. 60001 and starts again; the start line is written on calls 1, 201,
// 401, ... of each run.
KAVRIN_API double GetKAVRINReadingProgress(void *handle) {
  const uint16_t count = static_cast<uint16_t>(getProcessCount.fetch_add(1) + 1);
  if (count % kProgressLogEvery == 1) {
    OutputDebugPrintf(4, "|KAVRIN|%s|%s start  Count:%d", kFile, __func__, count);
    if (count > kProgressCountWrap) getProcessCount = 0;
  }
  return Call<double>(
      handle, __func__, [&](KAVBASE &c) { return c.GetReadingProgress(handle); }, {0.0, false, 0.0});
}

}  // extern "C"
