// What every function of the Python module shares: the conversions of its arguments, the
// ValueError of a failing SDK call, and the release of the interpreter lock around SDK calls.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <cstdint>
#include <string>
#include <type_traits>

namespace kavpy {

// Whether this thread holds the interpreter lock. A call of the module always does, except on
// one path: a daemon thread that asks for the lock back once the interpreter's end has begun
// (after an SDK call, or inside Python code the call runs) is ended right there, with
// pthread_exit, whose forced unwind runs the destructors of the call's C++ frames without the
// lock. Those destructors then leave the call's Python objects alone (the process is ending,
// and the thread that ends the interpreter may be using the interpreter meanwhile) and only
// end what the call started outside Python: a helper thread, a use of a handle, a turn.
// (PyGILState_Check tells; once the process has made a second interpreter it answers yes
// always, and such a thread then lets go of its objects as any other.)
inline bool HoldsInterpreterLock() { return PyGILState_Check() != 0; }

// Owns one reference (or none) until it goes out of scope; release() hands it over. A thread
// that the interpreter's end unwinds keeps the reference (see HoldsInterpreterLock).
class Ref {
 public:
  explicit Ref(PyObject *obj = nullptr) : p_(obj) {}
  ~Ref() {
    if (p_ != nullptr && HoldsInterpreterLock()) Py_DECREF(p_);
  }
  Ref(const Ref &) = delete;
  Ref &operator=(const Ref &) = delete;
  PyObject *get() const { return p_; }
  PyObject *release() {
    PyObject *p = p_;
    p_ = nullptr;
    return p;
  }
  explicit operator bool() const { return p_ != nullptr; }

 private:
  PyObject *p_;
};

// An unsigned 32-bit argument: an int in 0..4294967295, or any object with an integer
// conversion (__int__ or __index__; a float is truncated toward zero). Text is never parsed:
// a str has no integer conversion. False with OverflowError (negative or too large) or
// TypeError (no integer conversion) set.
bool ToU32(PyObject *obj, uint32_t *out);

// A real argument: whatever Python's float conversion takes. False with its TypeError set.
bool ToDouble(PyObject *obj, double *out);

// A control argument: any object whose attribute `value`, indexed with 0, gives the number
// (a member of Control yields its number). With `int_first` the element is first passed
// through int(), as is_control_available does, so a numeric text is taken there. False with
// AttributeError, TypeError or OverflowError set.
bool ToControl(PyObject *obj, bool int_first, uint32_t *out);

// Attaches the SDK's last error to the exception being raised, as a note ("SDK last error:
// ..."), so that a caller can read why a call failed; answers nullptr, for `return
// WithSdkNote()` after setting the exception.
PyObject *WithSdkNote();

// Attaches `text` (UTF-8) to the exception being raised, as a note; answers nullptr.
PyObject *WithNote(const std::string &text);

// Sets ValueError with `text` (UTF-8) and the SDK's note; answers nullptr, for
// `return Fail(...)`.
PyObject *Fail(const char *text);

// Forgets the SDK's last error, so that the one a failing call leaves is its own and not that
// of an earlier call.
void ForgetSdkError();

// Runs `call` with the interpreter lock released, so that other Python threads run while the
// SDK talks to a camera or waits for it. `call` must touch no Python object: everything it
// needs is copied out of Python objects before, and its results are turned into Python
// objects after. The SDK's last error is forgotten first (see ForgetSdkError).
template <class F>
auto WithoutGil(F &&call) -> decltype(call()) {
  ForgetSdkError();
  PyThreadState *state = PyEval_SaveThread();
  if constexpr (std::is_void_v<decltype(call())>) {
    call();
    PyEval_RestoreThread(state);
  } else {
    auto result = call();
    PyEval_RestoreThread(state);
    return result;
  }
}

// WithoutGil for a query that must leave the SDK's last error as it is (the camera's state
// looked at after a call, whose last error the caller's exception reports).
template <class F>
auto WithoutGilKeepingError(F &&call) -> decltype(call()) {
  PyThreadState *state = PyEval_SaveThread();
  auto result = call();
  PyEval_RestoreThread(state);
  return result;
}

}  // namespace kavpy
