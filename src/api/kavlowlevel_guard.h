// The shared first steps of the low-level, burst, GPS, storage and gain-curve calls: the
// handle look-up with its refusal, the lost-or-closed test, the capability gate and the
// narrowed result. Each call file keeps its own trace lines; these helpers write only the
// error line of an unknown handle and of a missing capability.
#pragma once

#include <cstdint>
#include <utility>

#include "api/kavslotaccess.h"
#include "api/kavguard.h"
#include "camera/kavbase.h"
#include "core/kavlog.h"
#include "kavrin.h"

namespace kavlowlevel {

constexpr const char *kHandleError = "handle to index error";

// The camera behind `handle`. A handle that maps to no slot stores "handle to index error"
// and writes its error line for `file` and `func` (unless `report` is false); the answer
// then has index KAVRIN_NO_INDEX. A slot without a camera object answers a CameraRef that
// converts to false.
inline CameraRef Find(void *handle, const char *file, const char *func, bool report = true) {
  return report ? kavrin_find_camera(handle, file, func) : kavrin_handle2camera(handle);
}

// Whether the camera may be called through `handle`: it has a camera object, is not lost and
// is open. Then `cam` holds a use of its link until it goes (kavrin_use_camera): nothing the
// call does meanwhile may wait for the camera's key-operation lock.
inline bool Usable(CameraRef &cam, void *handle) { return kavrin_camera_ready(cam) && kavrin_use_camera(cam, handle); }

// The capability gate: the camera of `handle` has `id` when IsKAVRINControlAvailable
// answers 0. Asked through the exported call, so that its lines and test-mode trace come.
inline bool Has(void *handle, CONTROL_ID id) { return IsKAVRINControlAvailable(handle, id) == 0; }

// The camera's result cut to its low 16 bits (a failure 0xFFFFFFFF reads 65535).
inline uint32_t Narrow(uint32_t result) { return static_cast<uint16_t>(result); }

// Runs a call's body so that no exception leaves the C API (see kavrin_no_throw): a call
// answers `failed`, a call without result just returns.
template <class R, class Body>
R NoThrow(const char *file, const char *func, R failed, Body &&body) noexcept {
  return kavrin_no_throw(file, func, failed, std::forward<Body>(body));
}

template <class Body>
void NoThrow(const char *file, const char *func, Body &&body) noexcept {
  kavrin_no_throw(file, func, std::forward<Body>(body));
}

// The plain call: start line "|KAVRIN|<file>|<func> start", guard, KAVRIN_ERROR for a lost
// or closed camera, otherwise the full answer of `op` on the camera.
template <class Op>
uint32_t Call(void *handle, const char *file, const char *func, Op &&op) {
  OutputDebugPrintf(4, "|KAVRIN|%s|%s start", file, func);
  return NoThrow(file, func, KAVRIN_ERROR, [&]() -> uint32_t {
    CameraRef cam = Find(handle, file, func);
    if (!Usable(cam, handle)) return KAVRIN_ERROR;
    return op(*cam);
  });
}

}  // namespace kavlowlevel
