// The guard of the exported camera calls that hand their arguments to one camera operation,
// and the bounded copy of the texts such an operation writes for the caller.
//
//   CameraRef cam;
//   switch (kavrin_guard(handle, __FILE_NAME__, __func__, cam)) { ... }
//
// Two result habits live side by side in the calls built on it: most answer KAVRIN_ERROR for
// a lost or closed camera and pass the operation's 32-bit result; the read-mode calls by
// handle answer 0 for such a camera and cut the result to its low 16 bits. The guard only
// classifies; each call chooses its answers.
#pragma once

#include <cstddef>
#include <cstdint>

#include "api/kavslotaccess.h"

enum class CameraAccess {
  Unknown,  // the handle maps to no slot; "handle to index error" is stored and logged
  Refused,  // the slot's camera is lost, gone (no camera object) or not open
  Ready,    // open and present: `cam` holds it
};

// Maps `handle` to its slot's camera. An unknown handle stores the last error "handle to
// index error" and writes its error line with `file` and `func`; a refused camera records
// nothing. A ready camera's `cam` holds a use of its link (kavrin_use_camera) until it goes,
// so the call must not wait for the camera's key-operation lock.
CameraAccess kavrin_guard(void *handle, const char *file, const char *func, CameraRef &cam);

// Stores, with its error line for `file` and `func`, why a call refuses the camera `cam` (whose
// handle maps to a slot) as not ready: "the camera has left" (no camera object), "the camera
// is lost" or "the camera is not open" (also one closed while the call waited for it).
void kavrin_log_refusal(const CameraRef &cam, const char *file, const char *func);

// Runs `body` so that no exception leaves the C API: one that escapes stores "unexpected
// error" with its error line for `file` and `func`, and the answer is then `failed`.
template <class R, class Body>
R kavrin_no_throw(const char *file, const char *func, R failed, Body &&body) noexcept;
// The same for a body without result.
template <class Body>
void kavrin_no_throw(const char *file, const char *func, Body &&body) noexcept;

// Runs `op`, a camera operation answering a u32, under kavrin_no_throw: an operation that
// throws counts as answering KAVRIN_ERROR.
template <class Op>
uint32_t kavrin_invoke(const char *file, const char *func, Op &&op) noexcept {
  return kavrin_no_throw(file, func, KAVRIN_ERROR, [&]() -> uint32_t { return static_cast<uint32_t>(op()); });
}

// The caller's text buffer `dst` gets the text an operation wrote into `text` (`size` bytes,
// zeroed before the operation): up to its first NUL, at most size - 1 bytes, then a NUL. A
// null `dst` gets nothing.
void kavrin_copy_text(char *dst, const char *text, size_t size);

// The state members the geometry and read-mode traces print: overscan removal (ov), first
// line made effective (mfe), stream mode as "L" or "S" and the current read mode (RM). Zeros
// and "S" for a slot without camera object. Copied under the camera's frame-shape lock (or on
// a thread that holds it already).
struct GeometryTrace {
  int ov = 0;
  int mfe = 0;
  const char *sl = "S";
  int rm = 0;
};
GeometryTrace kavrin_geometry_trace(KAVBASE *cam);

// Stores "unexpected error" for `file` and `func`; never throws.
void kavrin_log_unexpected(const char *file, const char *func) noexcept;

template <class R, class Body>
R kavrin_no_throw(const char *file, const char *func, R failed, Body &&body) noexcept {
  try {
    return body();
  } catch (...) {
    kavrin_log_unexpected(file, func);
    return failed;
  }
}

template <class Body>
void kavrin_no_throw(const char *file, const char *func, Body &&body) noexcept {
  try {
    body();
  } catch (...) {
    kavrin_log_unexpected(file, func);
  }
}
