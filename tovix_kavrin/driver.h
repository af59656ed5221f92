// The driver class KAVRINDriver of the Python module: one camera of the SDK, known by its
// identifier and, once opened, by its handle.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

namespace kavpy {

// Bytes of the identifier field: at most 31 bytes and their NUL.
constexpr size_t kIdBytes = 32;

// An instance: exactly the handle and the identifier, neither visible from Python.
struct DriverObject {
  PyObject_HEAD
  void *_device;          // null until open() stores the SDK's answer; close() keeps it
  char cam_id[kIdBytes];  // NUL-terminated; zero-filled at allocation
};

// Creates the type for `module` (once, when the module executes); a new reference.
PyObject *NewDriverType(PyObject *module);

// Exposure and frame methods (frames.cpp).
PyObject *ExposeSingleFrame(PyObject *self, PyObject *);
PyObject *CancelExposure(PyObject *self, PyObject *);
PyObject *GetSingleFrame(PyObject *self, PyObject *);
PyObject *BeginLive(PyObject *self, PyObject *);
PyObject *GetLiveFrame(PyObject *self, PyObject *args, PyObject *kwargs);
PyObject *StopLive(PyObject *self, PyObject *);
PyObject *GetTimeRemaining(PyObject *self, PyObject *);
PyObject *GetStatus(PyObject *self, PyObject *);

// Brings in NumPy's C interface (frames.cpp, the one user of it); -1 with ImportError set.
int ImportNumpy();

inline void *Handle(PyObject *self) { return reinterpret_cast<DriverObject *>(self)->_device; }

// Whether the driver's camera was opened and its handle no longer belongs to an open camera
// (unplugged, lost on the bus, or back again since, listed and closed or opened anew under
// another handle): the SDK no longer lists its identifier as open, or lists it as open but
// refuses this handle (the loss is not handled yet, or the handle is an older one). The SDK
// tells a camera closed by this driver from one that came back by nothing: a closed driver's
// calls name a lost camera too, until it is opened again.
bool CameraLeft(PyObject *self);

// ValueError "Camera lost." with the SDK's note; nullptr. For the methods whose answer would
// otherwise pass for a value (a parameter of 0, a status of 0, no time left) or blame the
// caller (a buffer too small) once the camera has left.
PyObject *FailLost();

// ValueError `text` with the SDK's note and a second note "Camera lost.": for a failure whose
// fixed text stays (a single-frame read) when the camera left before or while it ran, and
// the SDK can only answer that it no longer knows the handle.
PyObject *FailNamingLoss(const char *text);

}  // namespace kavpy
