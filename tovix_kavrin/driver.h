// The driver class KAVRINDriver of the Python module: one camera of the SDK, known by its
// identifier and, once opened, by its handle.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <cstdint>

#include "convert.h"

namespace kavpy {

// Bytes of the identifier field: at most 31 bytes and their NUL.
constexpr size_t kIdBytes = 32;

// Why a driver that had its camera open holds it no more, other than by its own close.
enum class Gone : uint8_t {
  kNo,      // open, or not open by its own doing (never opened, or closed by itself)
  kLost,    // the camera left (unplugged, lost on the bus, or back again since)
  kClosed,  // a close ended the handle: another driver's that shared the camera, or (for a
            // call that was using the handle meanwhile) the driver's own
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
//
// Calls overlap: a call copies what the driver holds (Held) and runs the SDK without the
// interpreter lock, while another thread may close the driver or find its camera gone.
// `holding` numbers every change of the handle held, so that the call can tell afterwards
// whether the handle it used ended meanwhile, and `ended` says why: a close marks it before
// it lets go of the interpreter lock, so that a call that then finds the handle refused names
// the close and not a loss. Each call that hands the SDK the handle counts as a use of it
// while it runs (see Use), so that the handle's value is not given to a new connection while
// a call that took it may still pass it to the SDK.
struct DriverObject {
  PyObject_HEAD
  void *_device;          // the open camera's handle; null while the driver holds none
  char cam_id[kIdBytes];  // NUL-terminated; zero-filled at allocation
  Gone gone;              // set when the driver lets go of its handle for that reason; kept
                          // until its own open gets a handle
  Gone ended;             // why the last handle it held ended: kClosed (a close, its own
                          // included) or kLost
  uint64_t holding;       // the handle held, and each change of it: taking a handle and
                          // letting go of it each give a new number (written under the uses'
                          // lock too, which a use that ends reads it under)
  DriverObject *prev;     // the other drivers that hold a handle
  DriverObject *next;
  uint32_t uses;          // calls in flight with the handle held now (under the uses' lock)
  uint32_t turns;         // its opens and closes in progress (each takes its camera's turn):
                          // the identifier stays as they found it
};

// What a call uses: the handle its driver held as the call began, which holding that was,
// and what had become of the camera by then.
struct Held {
  void *handle;
  uint64_t holding;
  Gone gone;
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

// What the driver holds, for a call that begins now.
Held HeldBy(PyObject *self);

// A use of the handle of `held`: the time an SDK call that takes the handle runs. An open that
// connects a camera anew waits until no use of a handle that has ended is in flight (see the
// uses in driver.cpp), so a use is begun only while the driver still holds the handle of
// `held` (`begun()` says whether it was), with the interpreter lock held, and covers SDK calls
// alone, never Python code (which could make that open itself). It ends with the object, or
// earlier by End(), with or without the interpreter lock (see HoldsInterpreterLock).
class Use {
 public:
  Use(PyObject *self, const Held &held);
  ~Use() { End(); }
  Use(const Use &) = delete;
  Use &operator=(const Use &) = delete;
  bool begun() const { return driver_ != nullptr; }
  // The handle to pass to the SDK: that of `held` while the use lasts, else none (the SDK
  // answers as to a driver that holds nothing, and the caller names what became of it).
  void *handle() const { return handle_; }
  void End();

 private:
  DriverObject *driver_ = nullptr;
  void *handle_ = nullptr;
  uint64_t holding_ = 0;
};

// Runs `call(handle)` without the interpreter lock as a use of the handle of `held` (see Use).
template <class F>
auto WithHandle(PyObject *self, const Held &held, F &&call) {
  const Use use(self, held);
  return WithoutGil([&] { return call(use.handle()); });
}

// Whether the handle of `held` has ended since (the driver was closed, or its camera found
// gone): a call that let other threads run in between uses it no more, as the SDK may have
// given its value to the next camera it opened.
inline bool HandleEnded(PyObject *self, const Held &held) {
  return held.handle != nullptr && reinterpret_cast<DriverObject *>(self)->holding != held.holding;
}

// Whether the camera is gone for a call that began with `held` and has made its SDK calls:
// kNo when their answers stand. A call made with a handle looks at the driver first: when
// the handle it used ended meanwhile (the driver was closed, by itself or by a driver sharing
// the camera, or its camera was found gone), it answers why. Otherwise it looks at the SDK:
// the camera's identifier is not listed as open any more, or is listed as open but the handle
// is refused (the loss is not handled yet, or the camera is open again under another handle);
// then the driver lets go of the handle and stays lost until its own open gets a handle. A call
// made without a handle answers what the driver was as it began: lost, closed by another
// driver, or (never opened, or closed by itself) not gone, and its answer is the SDK's for an
// empty handle.
Gone CameraGone(PyObject *self, const Held &held);

// ValueError "Camera lost." or "Camera closed." (`why`, as CameraGone answered it) with the
// SDK's note; nullptr. For the methods whose answer would otherwise pass for a value (a
// parameter of 0, a status of 0, no time left) or blame the caller (a buffer too small) once
// the camera is gone.
PyObject *FailGone(Gone why);

// The exception set for the failure of a call that began with `held` gets the SDK's note and,
// when the camera is gone (CameraGone), a second note "Camera lost." or "Camera closed.": the
// call's fixed text stays (a setting, an action, a frame read), and the note says why it
// failed where the SDK can only answer that it no longer knows the handle. nullptr.
PyObject *WithNotes(PyObject *self, const Held &held);

// ValueError `text` with those notes; nullptr.
PyObject *FailCall(PyObject *self, const Held &held, const char *text);

}  // namespace kavpy
