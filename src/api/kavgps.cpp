// The GPS timing unit: oscillator frequency, LED calibration, the marker positions A and
// B, master or slave mode and the slave-mode timing.
//
// These calls take no lock and do not look at the slot's connection state: the GPS models
// call the marker and LED calibration ones themselves from inside their exposure and
// marker settings, while they hold the key-operation lock of the same camera. A closed
// camera is reached as well. A handle that maps to no camera is refused without any call.
#include "api/kavslotaccess.h"
#include "api/kavlowlevel_guard.h"
#include "camera/kavbase.h"
#include "core/kavlog.h"
#include "kavrin.h"

namespace {

using namespace kavlowlevel;

constexpr const char *kFile = __FILE_NAME__;

// The camera operation `op` for the camera of `handle`, whatever its state; KAVRIN_ERROR
// when no camera object holds the handle.
template <class Op>
uint32_t Gps(void *handle, const char *func, Op &&op) {
  return NoThrow(kFile, func, KAVRIN_ERROR, [&]() -> uint32_t {
    CameraRef cam = Find(handle, kFile, func);
    if (!cam) return KAVRIN_ERROR;
    return op(*cam);
  });
}

// Marker A or B.
void Marker(void *handle, const char *func, uint8_t is_slave, uint32_t position, uint8_t width,
            void (KAVBASE::*op)(void *, uint8_t, uint32_t, uint8_t)) {
  OutputDebugPrintf(4, "KAVRIN | KAVRIN | %s | START | is_slave = %d pos = %d width = %d", func, is_slave,
                    static_cast<int>(position), width);
  Gps(handle, func, [&](KAVBASE &c) {
    (c.*op)(handle, is_slave, position, width);
    return 0u;
  });
}

}  // namespace

extern "C" {

KAVRIN_API uint32_t SetKAVRINGPSVCOXFreq(void *handle, uint16_t frequency) {
  OutputDebugPrintf(4, "KAVRIN | %s | %s | START i = %d", kFile, __func__, frequency);
  return Gps(handle, __func__, [&](KAVBASE &c) { return c.SetGPSVCOXFreq(handle, frequency); });
}

KAVRIN_API uint32_t SetKAVRINGPSLedCalMode(void *handle, uint8_t mode) {
  OutputDebugPrintf(4, "KAVRIN | KAVRIN | SetKAVRINGPSLedCalMode | START i = %d", mode);
  return Gps(handle, __func__, [&](KAVBASE &c) { return c.SetGPSLedCalMode(handle, mode); });
}

KAVRIN_API void SetKAVRINGPSLedCal(void *handle, uint32_t position, uint8_t width) {
  OutputDebugPrintf(4, "KAVRIN | KAVRIN | SetKAVRINGPSLedCal | START pos = %d width = %d", static_cast<int>(position),
                    width);
  Gps(handle, __func__, [&](KAVBASE &c) {
    c.SetGPSLedCal(handle, position, width);
    return 0u;
  });
}

KAVRIN_API void SetKAVRINGPSPOSA(void *handle, uint8_t is_slave, uint32_t position, uint8_t width) {
  Marker(handle, __func__, is_slave, position, width, &KAVBASE::SetGPSPOSA);
}

KAVRIN_API void SetKAVRINGPSPOSB(void *handle, uint8_t is_slave, uint32_t position, uint8_t width) {
  Marker(handle, __func__, is_slave, position, width, &KAVBASE::SetGPSPOSB);
}

KAVRIN_API uint32_t SetKAVRINGPSMasterSlave(void *handle, uint8_t mode) {
  OutputDebugPrintf(4, "KAVRIN | KAVRIN | SetKAVRINGPSMasterSlave | i = %d", mode);
  return NoThrow(kFile, __func__, KAVRIN_ERROR, [&, fn = __func__]() -> uint32_t {
    CameraRef cam = Find(handle, kFile, fn);
    OutputDebugPrintf(4, "KAVRIN | KAVRIN | SetKAVRINGPSMasterSlave | index = %d", static_cast<int>(cam.index));
    if (!cam) return KAVRIN_ERROR;
    return cam->SetGPSMasterSlave(handle, mode);
  });
}

KAVRIN_API uint32_t SetKAVRINGPSSlaveModeParameter(void *handle, uint32_t target_sec, uint32_t target_us,
                                                   uint32_t deltaT_sec, uint32_t deltaT_us, uint32_t expTime) {
  OutputDebugPrintf(4, "KAVRIN | %s | %s | START ", kFile, __func__);
  return Gps(handle, __func__, [&](KAVBASE &c) {
    return c.SetGPSSlaveModeParameter(handle, target_sec, target_us, deltaT_sec, deltaT_us, expTime);
  });
}

}  // extern "C"
