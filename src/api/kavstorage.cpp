// Maintenance calls for cameras with their own storage and configuration memory: the
// sensor's data-phase retraining, the start-up configuration flash page, the 64-byte
// debug block, the on-camera EMMC storage and the FPGA temperature.
//
// Two guards. The flash and diagnostics calls answer nothing and store no last error:
// they trace an unknown handle, pass over a lost or closed camera in silence, and trace a
// missing capability. The EMMC calls and the FPGA temperature call the camera whatever
// its state (the fibre-link storage is served while the camera is closed) and refuse only
// a handle that maps to no camera. No call takes a camera lock; the camera operations
// use the transport's locking.
#include <cstring>

#include "api/kavslotaccess.h"
#include "api/kavlowlevel_guard.h"
#include "camera/kavbase.h"
#include "core/kavlog.h"
#include "kavrin.h"

namespace {

using namespace kavlowlevel;

constexpr const char *kFile = __FILE_NAME__;
// The word the fibre link's EMMC write places at the head of its transfer.
constexpr uint32_t kEmmcWriteWord = 0x11223344;

template <class Op>
void Flash(void *handle, const char *func, CONTROL_ID control, Op &&op) {
  OutputDebugPrintf(4, "|KAVRIN|%s|%s start", kFile, func);
  NoThrow(kFile, func, [&] {
    CameraRef cam = Find(handle, kFile, func, false);
    if (cam.index == KAVRIN_NO_INDEX) {
      OutputDebugPrintf(4, "|KAVRIN|%s|error: invalid handle", func);
      return;
    }
    if (!Usable(cam, handle)) return;
    if (!Has(handle, control)) {
      OutputDebugPrintf(4, "|KAVRIN|%s|error: IsKAVRINControlAvailable return Error", func);
      return;
    }
    op(*cam);
  });
}

// An EMMC call with a result: the operation for the camera of `handle`, then the END line.
template <class Op>
uint32_t Emmc(void *handle, const char *func, Op &&op) {
  return NoThrow(kFile, func, KAVRIN_ERROR, [&]() -> uint32_t {
    CameraRef cam = Find(handle, kFile, func);
    if (!cam) return KAVRIN_ERROR;
    const uint32_t ret = op(*cam);
    OutputDebugPrintf(4, "KAVRIN | %s | %s | END | ret = %d", kFile, func, static_cast<int>(ret));
    return ret;
  });
}

}  // namespace

extern "C" {

// ---- Sensor phase, configuration flash and debug block ------------------------------------

KAVRIN_API void KAVRINSensorPhaseReTrain(void *handle) {
  Flash(handle, __func__, CAM_SensorPhaseReTrain, [&](KAVBASE &c) { c.SensorPhaseReTrain(handle); });
}

KAVRIN_API void KAVRINReadInitConfigFlash(void *handle, char *buffer) {
  Flash(handle, __func__, CAM_InitConfigFromFlash,
        [&](KAVBASE &c) { c.ReadInitConfigFlash(handle, reinterpret_cast<uint8_t *>(buffer)); });
}

KAVRIN_API void KAVRINEraseInitConfigFlash(void *handle) {
  Flash(handle, __func__, CAM_InitConfigFromFlash, [&](KAVBASE &c) { c.EraseInitConfigFlash(handle); });
}

// Like the other flash calls, nothing for a camera that is not open.
KAVRIN_API void KAVRINResetFlashULVOError(void *handle) {
  Flash(handle, __func__, CAM_InitConfigFromFlash, [&](KAVBASE &c) { c.ResetFlashULVOError(handle); });
}

KAVRIN_API void KAVRINTestFlashULVOError(void *handle) {
  Flash(handle, __func__, CAM_InitConfigFromFlash, [&](KAVBASE &c) { c.TestFlashULVOError(handle); });
}

KAVRIN_API void KAVRINSetFlashInitPWM(void *handle, uint8_t pwm) {
  Flash(handle, __func__, CAM_InitConfigFromFlash, [&](KAVBASE &c) { c.SetFlashInitPWM(handle, pwm); });
}

// The caller gets the whole block, zeros where the read brought nothing.
KAVRIN_API void KAVRINGetDebugDataD3(void *handle, uint8_t *data) {
  Flash(handle, __func__, CAM_InitConfigFromFlash, [&](KAVBASE &c) {
    uint8_t block[KAVRIN_DEBUG_BLOCK_LEN] = {};
    c.LowLevelGetDebugData(handle, block);
    if (data != nullptr) memcpy(data, block, sizeof block);
  });
}

// ---- EMMC storage and FPGA temperature ------------------------------------------------------

KAVRIN_API void KAVRINResetEMMC(void *handle, bool reset) {
  OutputDebugPrintf(4, "KAVRIN | %s | %s | reset = %d", kFile, __func__, reset);
  NoThrow(kFile, __func__, [&, fn = __func__] {
    CameraRef cam = Find(handle, kFile, fn, false);
    if (cam.index == KAVRIN_NO_INDEX) {
      OutputDebugPrintf(4, "KAVRIN | %s | %s | END | Index Error", kFile, fn);
      return;
    }
    if (cam) cam->ResetEMMC(handle, reset);
  });
}

KAVRIN_API uint32_t KAVRINReadEMMCState(void *handle) {
  OutputDebugPrintf(4, "KAVRIN | %s | %s | START", kFile, __func__);
  return Emmc(handle, __func__, [&](KAVBASE &c) { return c.ReadEMMCState(handle); });
}

KAVRIN_API uint32_t KAVRINReadEMMCAddress(void *handle) {
  OutputDebugPrintf(4, "KAVRIN | %s | %s | START", kFile, __func__);
  return Emmc(handle, __func__, [&](KAVBASE &c) { return c.ReadEMMCAddress(handle); });
}

KAVRIN_API uint32_t KAVRINReadEMMCFPGAData(void *handle, uint32_t *data) {
  OutputDebugPrintf(4, "KAVRIN | %s | %s | START", kFile, __func__);
  return Emmc(handle, __func__, [&](KAVBASE &c) { return c.ReadEMMCFPGAData(handle, data); });
}

KAVRIN_API uint32_t KAVRINOpenEMMCMode(void *handle, bool open) {
  OutputDebugPrintf(4, "KAVRIN | %s | %s | START | open = %d", kFile, __func__, open);
  return Emmc(handle, __func__, [&](KAVBASE &c) { return c.OpenEMMCMode(handle, open); });
}

KAVRIN_API uint32_t KAVRINReadEMMC(void *handle, uint32_t address, uint32_t length, uint8_t *buffer) {
  OutputDebugPrintf(4, "KAVRIN | %s | %s | START | address = %d length = %d", kFile, __func__,
                    static_cast<int>(address), static_cast<int>(length));
  return Emmc(handle, __func__, [&](KAVBASE &c) { return c.ReadEMMC(handle, address, length, buffer); });
}

KAVRIN_API uint32_t KAVRINWriteEMMC(void *handle, uint32_t address, uint32_t length, uint8_t *data) {
  OutputDebugPrintf(4, "KAVRIN | %s | %s | START | address = %d length = %d", kFile, __func__,
                    static_cast<int>(address), static_cast<int>(length));
  return Emmc(handle, __func__,
              [&](KAVBASE &c) { return c.WriteEMMC(handle, address, length, kEmmcWriteWord, data); });
}

// The line after the operation shows what the caller's variable holds then.
KAVRIN_API uint32_t GetKAVRINFPGATemp(void *handle, double *temperature) {
  return NoThrow(kFile, __func__, KAVRIN_ERROR, [&, fn = __func__]() -> uint32_t {
    CameraRef cam = Find(handle, kFile, fn);
    if (!cam) return KAVRIN_ERROR;
    double value = temperature ? *temperature : 0.0;
    const uint32_t ret = cam->GetFPGATemp(handle, &value);
    if (temperature) *temperature = value;
    OutputDebugPrintf(4, "KAVRIN | %s | %s | temperature = %f", kFile, fn, value);
    return ret;
  });
}

}  // extern "C"
