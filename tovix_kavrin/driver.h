// The driver class KAVRINDriver of the Python module: one camera of the SDK, known by its
// identifier and, once opened, by its handle.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <cstdint>

namespace kavpy {

// Bytes of the identifier field: at most 31 bytes and their NUL.
constexpr size_t kIdBytes = 32;

// Why a driver that had its camera open holds it no more, other than by its own close.
enum class Gone : uint8_t {
  kNo,      // open, or not open by its own doing (never opened, or closed by itself)
  kLost,    // the camera left (unplugged, lost on the bus, or back again since)
  kClosed,  // another driver that shared the camera closed it
};

// An instance: the handle and the identifier, and what became of the camera; none of them
// visible from Python. The handle is held only while this driver's camera is open: the SDK
// may give the same value to the next camera it opens (a USB camera's handle is the address
// of its libusb handle, which the allocator hands out again), so a driver that kept a closed
// or departed camera's handle would drive whichever camera got it next. The drivers that hold
// a handle are linked through `prev` and `next` (with the interpreter lock held), so that a
// close reaches every driver that shares the camera (the SDK answers the same handle to each
// open of a camera that is open already), and an open that connects a camera anew reaches
// the drivers that still hold the value it gets.
struct DriverObject {
  PyObject_HEAD
  void *_device;          // the open camera's handle; null while the driver holds none
  char cam_id[kIdBytes];  // NUL-terminated; zero-filled at allocation
  Gone gone;              // set when the driver lets go of its handle for that reason; kept
                          // until its own open gets a handle
  DriverObject *prev;     // the other drivers that hold a handle
  DriverObject *next;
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

// Whether the driver's camera is gone for it: it had the camera open, and the camera left
// (unplugged, lost on the bus, or back again since) or another driver closed it. A driver
// that holds a handle looks at the SDK: the camera's identifier is not listed as open any
// more, or is listed as open but this handle is refused (the loss is not handled yet, or the
// camera is open again under another handle); then it lets go of the handle and stays lost
// until its own open gets a handle. A driver that is not open by its own doing (never opened,
// or closed by itself) is not gone: its calls answer as the SDK answers an empty handle.
bool CameraLeft(PyObject *self);

// ValueError "Camera lost." or "Camera closed." (what became of the camera, after CameraLeft
// answered true) with the SDK's note; nullptr. For the methods whose answer would otherwise
// pass for a value (a parameter of 0, a status of 0, no time left) or blame the caller (a
// buffer too small) once the camera is gone.
PyObject *FailGone(PyObject *self);

// ValueError `text` with the SDK's note and a second note "Camera lost." or "Camera closed.":
// for a failure whose fixed text stays (a single-frame read) when the camera went before or
// while it ran, and the SDK can only answer that it no longer knows the handle.
PyObject *FailNamingGone(PyObject *self, const char *text);

}  // namespace kavpy
