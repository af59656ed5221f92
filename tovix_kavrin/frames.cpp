// KAVRINDriver: exposures and frames.
//
// Frame buffers and their length. The SDK writes a whole frame into the buffer it is given
// and announces the length such a buffer needs (GetKAVRINMemLength, which covers the largest
// frame the camera can deliver with its current settings). The methods ask the object's own
// get_mem_length, so that a subclass may ask for more; they never hand the SDK a buffer
// shorter than what the SDK announces, whatever that method answers. When the SDK announces
// no length (its error value), get_single_frame fails at once instead of allocating by it.
//
// The single frame's array. The SDK writes the frame's samples from the start of the buffer,
// pixel after pixel with the channels of a pixel side by side, one byte a sample at 8 bits and
// two (host order) at 16. Each element of the returned array holds one sample as the camera
// sent it: 16-bit samples are the array's elements as written, 8-bit ones are widened in place
// (from the last to the first, so that no byte is overwritten before it was read). A frame of
// one channel has the shape (height, width), one of several channels (height, width, channels).
//
// Threads. A frame read waits for the exposure and the camera: the interpreter lock is
// released for it, so that another Python thread can meanwhile cancel the exposure or do
// other work. The read runs on a thread of its own while the caller's thread looks for
// pending signals every few milliseconds (only the main thread runs Python's handlers): on
// Ctrl-C the exposure is cancelled through the SDK, the read ends, and the handler's
// exception (KeyboardInterrupt) is raised as the handler raised it, with no note of the read's.
// A close from another thread, of this driver or of one sharing the camera, ends the read as
// well, which then names the close in its note. The caller's live buffer stays exported (and
// so cannot be resized or freed) until the SDK has written it.
#define NPY_NO_DEPRECATED_API NPY_1_7_API_VERSION
#include <numpy/arrayobject.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "convert.h"
#include "driver.h"
#include "kavrin.h"

namespace kavpy {

namespace {

// The status block GetKAVRINCameraStatus may write: the largest a camera writes.
constexpr size_t kStatusBytes = 64;

// The SDK's last-error text with its NUL: it holds at most 4095 characters.
constexpr size_t kSdkErrorBytes = 4096;

// The length the object's get_mem_length answers, as a Python object.
PyObject *AskedLength(PyObject *self) { return PyObject_CallMethod(self, "get_mem_length", nullptr); }

// The caller's live buffer, released when it goes out of scope.
class ExportedBuffer {
 public:
  ExportedBuffer() { memset(&view_, 0, sizeof view_); }
  ~ExportedBuffer() {
    // A thread that the interpreter's end unwinds leaves it exported (see HoldsInterpreterLock).
    if (held_ && HoldsInterpreterLock()) PyBuffer_Release(&view_);
  }
  ExportedBuffer(const ExportedBuffer &) = delete;
  ExportedBuffer &operator=(const ExportedBuffer &) = delete;

  // Takes `obj` as a writable, one-dimensional, contiguous buffer of unsigned bytes; None is
  // an empty buffer. False with BufferError, TypeError or ValueError set.
  bool Take(PyObject *obj) {
    if (obj == Py_None) return true;
    if (PyObject_GetBuffer(obj, &view_, PyBUF_WRITABLE | PyBUF_FORMAT | PyBUF_STRIDES) < 0) return false;
    held_ = true;
    if (view_.ndim != 1) {
      PyErr_Format(PyExc_ValueError, "Buffer has wrong number of dimensions (expected 1, got %d)", view_.ndim);
      return false;
    }
    const char *format = view_.format != nullptr ? view_.format : "B";
    if (view_.itemsize != 1 || strcmp(format, "B") != 0) {
      PyErr_Format(PyExc_ValueError, "Buffer must hold unsigned bytes (format 'B'), not format '%s' of item size %zd",
                   format, view_.itemsize);
      return false;
    }
    if (!PyBuffer_IsContiguous(&view_, 'C')) {
      PyErr_SetString(PyExc_ValueError, "Buffer is not contiguous");
      return false;
    }
    return true;
  }

  Py_ssize_t length() const { return held_ ? view_.len : 0; }
  uint8_t *data() const { return static_cast<uint8_t *>(view_.buf); }

 private:
  Py_buffer view_;
  bool held_ = false;
};

}  // namespace

int ImportNumpy() {
  if (_import_array() >= 0) return 0;
  if (!PyErr_ExceptionMatches(PyExc_ImportError)) {
    PyErr_Clear();
    PyErr_SetString(PyExc_ImportError, "NumPy's C interface could not be imported");
  }
  return -1;
}

PyObject *ExposeSingleFrame(PyObject *self, PyObject *) {
  return PyLong_FromUnsignedLong(WithHandle(self, HeldBy(self), [](void *h) { return ExpKAVRINSingleFrame(h); }));
}

PyObject *CancelExposure(PyObject *self, PyObject *) {
  const Held held = HeldBy(self);
  if (WithHandle(self, held, [](void *h) { return CancelKAVRINExposingAndReadout(h); }) != 0)
    return FailCall(self, held, "Could not cancel exposure.");
  Py_RETURN_NONE;
}

namespace {

// How often a waiting frame read looks for pending signals.
constexpr auto kSignalPoll = std::chrono::milliseconds(20);

// Runs `call` (which touches no Python object) on a thread of its own and waits for it with the
// interpreter lock released, looking for pending signals every kSignalPoll. When a signal
// handler raises, `cancel` runs (without the lock), the call is waited for to its end, and
// false is answered with the handler's exception set; otherwise true with `call`'s answer in
// `*result`. `use` is the use of the handle that `call` and `cancel` pass (see Use): the helper
// ends it as soon as the call has ended, so that it never waits for the signal handlers,
// which run Python code.
//
// The helper thread is never destroyed while it runs, on any way out of this function: the
// interpreter's end may stop the waiting thread where it takes the interpreter lock back (a
// daemon thread, see HoldsInterpreterLock), and the unwind that follows destroys this frame.
// The helper's guard then cancels the read (unless it has ended) and joins it, so that the
// exposure ends with the thread that asked for it and nothing the helper uses (the caller's
// buffer, the shared state below) goes before the helper does.
//
// The SDK's last error belongs to the thread that stored it: the reason the helper's call
// left is carried over to the caller's thread once the helper has ended, so that the caller
// reads the read's reason as if it had made the call itself.
template <class Call, class Cancel>
bool WaitInterruptibly(Call &&call, Cancel &&cancel, Use &use, uint32_t *result) {
  struct Shared {
    std::mutex mutex;
    std::condition_variable done_cv;
    bool done = false;
    uint32_t result = KAVRIN_ERROR;
    char error[kSdkErrorBytes] = {};  // the helper's last error once its call has ended
  } shared;  // outlives the helper
  class Helper {
   public:
    Helper(Shared &shared, Cancel &cancel, Use &use) : shared_(shared), cancel_(cancel), use_(use) {}
    Helper(const Helper &) = delete;
    Helper &operator=(const Helper &) = delete;
    ~Helper() { End(); }
    void Start(Call &call) {
      thread_ = std::thread([this, &call] {
        ForgetSdkError();  // a thread's first text is no reason of the call
        const uint32_t r = call();
        std::lock_guard<std::mutex> lock(shared_.mutex);
        strncpy(shared_.error, GetKAVRINLastError(), sizeof shared_.error - 1);
        shared_.result = r;
        shared_.done = true;
        use_.End();
        shared_.done_cv.notify_all();
      });
    }
    // Whether the call ended within one kSignalPoll.
    bool AwaitPoll() {
      std::unique_lock<std::mutex> lock(shared_.mutex);
      return shared_.done_cv.wait_for(lock, kSignalPoll, [&] { return shared_.done; });
    }
    // Cancels the call unless it has ended, and joins the helper (without the interpreter lock).
    // The cancel runs while the use lasts: the helper ends it only once the call has ended.
    void End() {
      if (!thread_.joinable()) return;
      {
        std::lock_guard<std::mutex> lock(shared_.mutex);
        if (!shared_.done) cancel_();
      }
      thread_.join();
    }

   private:
    Shared &shared_;
    Cancel &cancel_;
    Use &use_;
    std::thread thread_;
  } helper(shared, cancel, use);
  ForgetSdkError();
  try {
    helper.Start(call);
  } catch (const std::exception &) {  // std::system_error, std::bad_alloc
    PyErr_SetString(PyExc_RuntimeError, "could not start the frame read's thread");
    return false;
  }
  bool interrupted = false;
  for (;;) {
    PyThreadState *state = PyEval_SaveThread();
    const bool done = helper.AwaitPoll();
    PyEval_RestoreThread(state);
    if (done) break;
    if (PyErr_CheckSignals() < 0) {
      interrupted = true;
      break;
    }
  }
  // The handler's exception waits while the exposure is cancelled and the read ends.
  PyObject *type, *value, *traceback;
  PyErr_Fetch(&type, &value, &traceback);
  PyThreadState *state = PyEval_SaveThread();
  helper.End();
  PyEval_RestoreThread(state);
  PutLastErrorInfo(shared.error);
  PyErr_Restore(type, value, traceback);
  if (interrupted) return false;
  *result = shared.result;
  return true;
}

// The text of a failed single-frame read; one whose camera is gone (left, or closed before or
// while the read ran) names that in a note (see FailCall).
constexpr const char *kReadFailed = "Could not fetch image data.";

}  // namespace

PyObject *GetSingleFrame(PyObject *self, PyObject *) {
  const Held held = HeldBy(self);
  Ref asked(AskedLength(self));
  if (!asked) return nullptr;
  Py_ssize_t elements = PyNumber_AsSsize_t(asked.get(), PyExc_OverflowError);
  if (elements == -1 && PyErr_Occurred()) return nullptr;
  if (HandleEnded(self, held)) return FailCall(self, held, kReadFailed);
  // Two bytes an element: at least as many elements as hold the bytes the SDK announces.
  // Its error value is no length: sized by it, the array would take 8 GB for a read that
  // cannot succeed (a driver not open, a camera gone or not initialised).
  const uint32_t announced = WithHandle(self, held, [](void *h) { return GetKAVRINMemLength(h); });
  if (announced == KAVRIN_ERROR) return FailCall(self, held, kReadFailed);
  const Py_ssize_t least = static_cast<Py_ssize_t>((uint64_t{announced} + 1) / 2);
  if (elements < least) elements = least;

  npy_intp dims[1] = {elements};
  Ref array(PyArray_ZEROS(1, dims, NPY_USHORT, 0));
  if (!array) return nullptr;
  uint8_t *data = static_cast<uint8_t *>(PyArray_DATA(reinterpret_cast<PyArrayObject *>(array.get())));
  uint32_t width = 0, height = 0, bpp = 0, channels = 0;
  uint32_t read = KAVRIN_ERROR;
  Use use(self, held);
  void *handle = use.handle();
  // The exception set when the wait gives up is no failure of the SDK's (a signal handler's
  // own, with the notes of its own calls, or the helper's start, whose text says why): the
  // read's reason is no note of it.
  if (!WaitInterruptibly([&] { return GetKAVRINSingleFrame(handle, &width, &height, &bpp, &channels, data); },
                         [&] { CancelKAVRINExposingAndReadout(handle); }, use, &read))
    return nullptr;
  if (read != 0) return FailCall(self, held, kReadFailed);

  // One element a sample: the frame's samples must lie inside the array, at one or two bytes
  // each as the depth says.
  const uint64_t samples = uint64_t{width} * height * (channels == 0 ? 1 : channels);
  const bool wide = bpp > 8;
  if ((bpp != 8 && bpp != 16) || samples > static_cast<uint64_t>(elements)) return Fail(kReadFailed);
  if (!wide) {
    uint16_t *out = reinterpret_cast<uint16_t *>(data);
    for (uint64_t i = samples; i-- > 0;) out[i] = data[i];
  }
  Ref head(PySequence_GetSlice(array.get(), 0, static_cast<Py_ssize_t>(samples)));
  if (!head) return nullptr;
  Ref shape(channels > 1 ? Py_BuildValue("(kkk)", static_cast<unsigned long>(height), static_cast<unsigned long>(width),
                                         static_cast<unsigned long>(channels))
                         : Py_BuildValue("(kk)", static_cast<unsigned long>(height), static_cast<unsigned long>(width)));
  if (!shape) return nullptr;
  return PyArray_Reshape(reinterpret_cast<PyArrayObject *>(head.get()), shape.get());
}

PyObject *BeginLive(PyObject *self, PyObject *) {
  const Held held = HeldBy(self);
  if (WithHandle(self, held, [](void *h) { return BeginKAVRINLive(h); }) != 0)
    return FailCall(self, held, "Could not start live mode.");
  Py_RETURN_NONE;
}

PyObject *GetLiveFrame(PyObject *self, PyObject *args, PyObject *kwargs) {
  static const char *kKeywords[] = {"buffer", nullptr};
  PyObject *obj = nullptr;
  if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O:get_live_frame", const_cast<char **>(kKeywords), &obj))
    return nullptr;
  ExportedBuffer buffer;
  if (!buffer.Take(obj)) return nullptr;
  const Held held = HeldBy(self);
  // A camera that is gone answers no length at all: that, not the buffer, is why no frame
  // comes.
  if (const Gone why = CameraGone(self, held); why != Gone::kNo) return FailGone(why);

  Ref asked(AskedLength(self));
  if (!asked) return nullptr;
  Ref length(PyLong_FromSsize_t(buffer.length()));
  if (!length) return nullptr;
  const int smaller = PyObject_RichCompareBool(length.get(), asked.get(), Py_LT);
  if (smaller < 0) return nullptr;
  if (HandleEnded(self, held)) return FailGone(CameraGone(self, held));
  const uint32_t announced = WithHandle(self, held, [](void *h) { return GetKAVRINMemLength(h); });
  if (smaller || static_cast<uint64_t>(buffer.length()) < announced) {
    // The camera may have gone since the first look (left, or closed by another thread): its
    // error length is then no buffer's fault.
    if (const Gone why = CameraGone(self, held); why != Gone::kNo) return FailGone(why);
    return Fail("Buffer too small for live frame.");
  }
  if (buffer.length() == 0) {
    PyErr_SetString(PyExc_IndexError, "Buffer is empty");
    return nullptr;
  }

  uint8_t *data = buffer.data();
  uint32_t width = 0, height = 0, bpp = 0, channels = 0;
  const uint32_t got =
      WithHandle(self, held, [&](void *h) { return GetKAVRINLiveFrame(h, &width, &height, &bpp, &channels, data); });
  if (got != 0) Py_RETURN_NONE;  // no frame yet, or a failure: the SDK answers both alike
  return Py_BuildValue("(kkkk)", static_cast<unsigned long>(width), static_cast<unsigned long>(height),
                       static_cast<unsigned long>(bpp), static_cast<unsigned long>(channels));
}

PyObject *StopLive(PyObject *self, PyObject *) {
  const Held held = HeldBy(self);
  if (WithHandle(self, held, [](void *h) { return StopKAVRINLive(h); }) != 0)
    return FailCall(self, held, "Could not stop live mode.");
  Py_RETURN_NONE;
}

PyObject *GetTimeRemaining(PyObject *self, PyObject *) {
  const Held held = HeldBy(self);
  const uint32_t remaining = WithHandle(self, held, [](void *h) { return GetKAVRINExposureRemaining(h); });
  // Not "no time left".
  if (const Gone why = CameraGone(self, held); why != Gone::kNo) return FailGone(why);
  return PyLong_FromUnsignedLong(remaining);
}

PyObject *GetStatus(PyObject *self, PyObject *) {
  const Held held = HeldBy(self);
  // Zero-filled: a camera without a status query writes nothing, and then the answer is 0.
  uint8_t status[kStatusBytes] = {};
  WithHandle(self, held, [&](void *h) { return GetKAVRINCameraStatus(h, status); });
  // Not a status of 0.
  if (const Gone why = CameraGone(self, held); why != Gone::kNo) return FailGone(why);
  return PyLong_FromLong(status[0]);
}

}  // namespace kavpy
