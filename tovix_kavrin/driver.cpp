// KAVRINDriver: construction, the camera list, open and close, settings and queries.
//
// Every method makes one or a few calls of the C API on the handle the object holds (null
// while its camera is not open; the SDK answers a null handle with its error result). The
// interpreter lock is released around each of those calls; the handle and the identifier are
// copied out of the object first, so another thread that re-opens the same object meanwhile
// changes nothing under a running call, and each call that passes the handle counts as a use
// of it (see Use). What the object holds changes only with the interpreter lock held (see
// DriverObject); the opens and closes of one camera take turns in deciding it (see
// CameraTurn).
#include "driver.h"

#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "convert.h"
#include "kavrin.h"

namespace kavpy {

namespace {

DriverObject *Self(PyObject *self) { return reinterpret_cast<DriverObject *>(self); }

// The texts of the values in failure messages, as C's "%f" writes them.
std::string Fixed(double v) {
  char text[512];  // "%f" of the largest double needs 317 bytes
  snprintf(text, sizeof text, "%f", v);
  return text;
}

// GetCameraStatusFromID's answers for a camera that is listed: closed, and open.
constexpr uint32_t kCameraClosedStatus = 2;
constexpr uint32_t kCameraOpenStatus = 3;

// ---- Uses of a handle --------------------------------------------------------
//
// The SDK may give a camera it connects anew the value of a handle whose connection has ended
// (a USB camera's handle is the address of its libusb handle, which the allocator hands out
// again). Two kinds of call could then pass that value to the SDK and reach the new
// connection, another driver's camera: a call of a driver whose camera left unnoticed (it
// still holds the value), and a call that took a handle before a close let go of it and then
// let go of the interpreter lock. So an open that connects a camera anew first lets go of
// every handle whose camera is no longer open (see LetGoOfEndedHandles), and then waits until
// every use of a handle that has ended is over (AwaitEndedUses): only then does the SDK make
// the new connection, and the calls that come later find their driver holding nothing. Such
// uses are short: their connection has ended, so the SDK refuses or ends them (a frame read
// waiting for its exposure included).
//
// Uses are counted under a lock of their own, taken with or without the interpreter lock and
// never held while another lock is taken, so that a use can end on a thread that the
// interpreter's end unwinds.
struct Uses {
  std::mutex mutex;
  std::condition_variable over;
  size_t ended = 0;  // uses in flight whose handle has been let go of since they began
};

Uses &AllUses() {
  // Never freed: a thread may still end a use while the process ends.
  static Uses *const uses = new Uses;
  return *uses;
}

// Waits until no use of an ended handle is in flight (without the interpreter lock).
void AwaitEndedUses() {
  Uses &uses = AllUses();
  std::unique_lock<std::mutex> lock(uses.mutex);
  uses.over.wait(lock, [&] { return uses.ended == 0; });
}

// ---- The handle a driver holds ---------------------------------------------

// The drivers that hold a handle, linked through their fields: holding one allocates nothing.
DriverObject *holders = nullptr;

// The last number given to a change of the handle a driver holds: each change of any driver
// gets a number of its own, so that a driver and its holding name one handle held (also
// should the driver go and another take its memory).
uint64_t holdings = 0;

// `d`'s holding changes (interpreter lock held): its uses in flight count as uses of an ended
// handle from now on.
void NextHolding(DriverObject *d) {
  Uses &uses = AllUses();
  std::lock_guard<std::mutex> lock(uses.mutex);
  uses.ended += d->uses;
  d->uses = 0;
  d->holding = ++holdings;
}

// `d` lets go of its handle, for `why`.
void LetGo(DriverObject *d, Gone why) {
  if (d->_device != nullptr) {
    (d->prev != nullptr ? d->prev->next : holders) = d->next;
    if (d->next != nullptr) d->next->prev = d->prev;
    d->prev = d->next = nullptr;
    d->_device = nullptr;
    NextHolding(d);
    // Its own close (kNo) ended the handle as a close too.
    d->ended = why == Gone::kLost ? Gone::kLost : Gone::kClosed;
  }
  d->gone = why;
}

// `d` holds `handle`, the answer of its own open: whatever became of an earlier camera counts
// no more.
void Hold(DriverObject *d, void *handle) {
  // The SDK answers an open camera's own handle: one that differs from the handle the driver
  // holds tells that the connection of the latter has ended.
  if (d->_device != nullptr && d->_device != handle) LetGo(d, Gone::kLost);
  if (d->_device == nullptr) {
    d->prev = nullptr;
    d->next = holders;
    if (holders != nullptr) holders->prev = d;
    holders = d;
    d->_device = handle;
    NextHolding(d);
  }
  d->gone = Gone::kNo;
}

// Every driver but `except` that holds `handle` lets go of it, for `why`.
void LetGoOfHandle(void *handle, const DriverObject *except, Gone why) {
  for (DriverObject *d = holders; d != nullptr;) {
    DriverObject *next = d->next;
    if (d != except && d->_device == handle) LetGo(d, why);
    d = next;
  }
}

// Every driver whose camera is no longer open lets go of its handle, as of a lost camera: its
// connection has ended (the camera left, or was closed through the C interface), and the
// connection an open is about to make may get its value. False with MemoryError set.
bool LetGoOfEndedHandles() {
  struct Holder {
    const DriverObject *driver;
    uint64_t holding;
    size_t id;  // in `ids`
  };
  std::vector<Holder> found;
  std::vector<std::string> ids;
  std::vector<char> open;  // whether the camera of ids[i] is open
  try {
    for (const DriverObject *d = holders; d != nullptr; d = d->next) {
      const std::string id(d->cam_id, strnlen(d->cam_id, kIdBytes));
      size_t i = 0;
      while (i < ids.size() && ids[i] != id) ++i;
      if (i == ids.size()) ids.push_back(id);
      found.push_back({d, d->holding, i});
    }
    open.resize(ids.size());
  } catch (const std::bad_alloc &) {
    PyErr_NoMemory();
    return false;
  }
  WithoutGil([&] {
    for (size_t i = 0; i < ids.size(); ++i) open[i] = GetCameraStatusFromID(ids[i].c_str()) == kCameraOpenStatus;
  });
  // Drivers whose holding changed meanwhile (or that went) hold what the look did not see.
  for (DriverObject *d = holders; d != nullptr;) {
    DriverObject *next = d->next;
    for (const Holder &h : found)
      if (h.driver == d && h.holding == d->holding && !open[h.id]) LetGo(d, Gone::kLost);
    d = next;
  }
  return true;
}

const char *GoneText(Gone why) { return why == Gone::kClosed ? "Camera closed." : "Camera lost."; }

// ---- Turns of one camera's opens and closes -------------------------------
//
// What a driver records of its camera is decided in one step with what the SDK answered. An
// open looks whether the camera is open already (it then shares that connection) or is
// connected anew (a driver still holding the value the SDK hands out then holds a handle that
// died with an earlier connection); a close marks the drivers that share the camera. Another
// driver's open or close of the camera between the SDK's answer and the record would make the
// record wrong: two opens that both see the camera closed both take it for connected anew,
// and the second lets go of the first one's fresh handle as of a dead one. So the opens and
// closes of one identifier take turns: each holds the identifier's turn from before its look
// at the SDK until its record is made, and waits for it without the interpreter lock (a
// connect takes long, on hardware far longer than here). A turn is taken only without the
// interpreter lock and held while that lock is taken back, never the other way round, so the
// two locks never wait for each other. Turns are per identifier: an open waits for no other
// camera's connect, and the other calls take none.
class CameraTurn {
 public:
  CameraTurn() = default;
  CameraTurn(const CameraTurn &) = delete;
  CameraTurn &operator=(const CameraTurn &) = delete;
  ~CameraTurn() { Leave(); }

  // Joins the callers of `id`'s turn (interpreter lock held); false with MemoryError set.
  bool Join(const char *id) {
    try {
      // Never freed: a thread may still wait for a turn while the process ends.
      static auto *const turns = new Turns;
      turns_ = turns;
      entry_ = turns->try_emplace(id).first;
    } catch (const std::bad_alloc &) {
      PyErr_NoMemory();
      return false;
    }
    ++entry_->second.callers;
    joined_ = true;
    return true;
  }

  // Waits for the turn (without the interpreter lock).
  void Take() {
    entry_->second.mutex.lock();
    taken_ = true;
  }

  // Ends the turn, or the wait for it (with the interpreter lock held, as the table of turns
  // is guarded by it; a thread that the interpreter's end unwinds leaves the table as it is).
  void Leave() {
    if (!joined_) return;
    if (taken_) entry_->second.mutex.unlock();
    taken_ = joined_ = false;
    if (HoldsInterpreterLock() && --entry_->second.callers == 0) turns_->erase(entry_);
  }

 private:
  struct Turn {
    std::mutex mutex;
    size_t callers = 0;  // those that hold or wait for the turn; the entry goes with the last
  };
  using Turns = std::map<std::string, Turn>;

  Turns *turns_ = nullptr;
  Turns::iterator entry_;
  bool joined_ = false;
  bool taken_ = false;
};

// ---- Construction ----------------------------------------------------------

int Init(PyObject *self, PyObject *args, PyObject *kwargs) {
  static const char *kKeywords[] = {"cam_id", nullptr};
  PyObject *id = nullptr;
  if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O:KAVRINDriver", const_cast<char **>(kKeywords), &id)) return -1;
  if (!PyBytes_CheckExact(id)) {
    PyErr_Format(PyExc_TypeError, "cam_id must be bytes, not %.200s", Py_TYPE(id)->tp_name);
    return -1;
  }
  // The identifier ends at its first NUL. One that does not fit the field with its NUL can
  // name no camera (the SDK hands out at most 31 bytes), so it is refused rather than cut to
  // a shorter one that might name another camera.
  const char *bytes = PyBytes_AS_STRING(id);
  const size_t length = strnlen(bytes, static_cast<size_t>(PyBytes_GET_SIZE(id)));
  if (length >= kIdBytes) {
    PyErr_Format(PyExc_ValueError, "cam_id too long: %zu bytes, at most %zu", length, kIdBytes - 1);
    return -1;
  }
  DriverObject *d = Self(self);
  // The identifier names the camera the driver holds, the one its opens in progress connect
  // and the one whose turn its closes in progress wait for: changed under an open, it would
  // leave that camera open with no driver holding it; changed under a close, the driver could
  // be opened on another camera meanwhile, which the close, once its turn came, would close.
  if (d->_device != nullptr || d->turns != 0) {
    PyErr_SetString(PyExc_ValueError, "Driver is open: close() it before initialising it again.");
    return -1;
  }
  memset(d->cam_id, 0, kIdBytes);
  memcpy(d->cam_id, bytes, length);
  // A driver initialised again starts as a new one: what became of the camera it held before
  // (lost, or closed by a driver sharing it) is not said of the camera it names now. (`ended`
  // stays: a call still in flight with that old handle names what ended it.)
  d->gone = Gone::kNo;
  return 0;
}

// __init__ as a method of its own, so that it carries the constructor's documentation.
PyObject *InitMethod(PyObject *self, PyObject *args, PyObject *kwargs) {
  if (Init(self, args, kwargs) < 0) return nullptr;
  Py_RETURN_NONE;
}

PyObject *RefuseCopy(PyObject *self) {
  PyErr_Format(PyExc_TypeError, "%.200s objects cannot be pickled or copied: they stand for an SDK camera handle",
               Py_TYPE(self)->tp_name);
  return nullptr;
}

PyObject *Reduce(PyObject *self, PyObject *) { return RefuseCopy(self); }
PyObject *SetState(PyObject *self, PyObject *) { return RefuseCopy(self); }

// ---- Discovery, open, close -----------------------------------------------

PyObject *ListDevices(PyObject *, PyObject *) {
  // The library start waits a second and scans the bus; the scan may open every camera.
  if (WithoutGil([] { return InitKAVRINResource(); }) != 0) return Fail("Could not init KAVRIN resource.");
  const uint32_t count = WithoutGil([] { return ScanKAVRIN(); });
  Ref list(PyList_New(0));
  if (!list) return nullptr;
  for (uint32_t i = 0; i < count; ++i) {
    char id[kIdBytes] = {};
    if (WithoutGil([&] { return GetKAVRINId(i, id); }) != 0) continue;
    // The buffer may be full without a NUL: never read past its end.
    Ref item(PyBytes_FromStringAndSize(id, static_cast<Py_ssize_t>(strnlen(id, sizeof id))));
    if (!item || PyList_Append(list.get(), item.get()) < 0) return nullptr;
  }
  return list.release();
}

// An open or a close of `d` in progress (interpreter lock held): __init__ refuses meanwhile.
class InProgress {
 public:
  explicit InProgress(DriverObject *d) : d_(d) { ++d_->turns; }
  ~InProgress() {
    if (HoldsInterpreterLock()) --d_->turns;
  }
  InProgress(const InProgress &) = delete;
  InProgress &operator=(const InProgress &) = delete;

 private:
  DriverObject *d_;
};

PyObject *Open(PyObject *self, PyObject *args, PyObject *kwargs) {
  static const char *kKeywords[] = {"live", nullptr};
  PyObject *live = Py_False;
  if (!PyArg_ParseTupleAndKeywords(args, kwargs, "|O:open", const_cast<char **>(kKeywords), &live)) return nullptr;
  // Judged before anything reaches the camera: a truth value that raises (a NumPy array of
  // several elements, say) leaves the camera as it was.
  const int is_live = PyObject_IsTrue(live);
  if (is_live < 0) return nullptr;
  DriverObject *d = Self(self);
  const InProgress opening(d);
  char id[kIdBytes];
  memcpy(id, d->cam_id, kIdBytes);
  id[kIdBytes - 1] = '\0';
  CameraTurn turn;
  if (!turn.Join(id)) return nullptr;
  const bool anew = WithoutGil([&] {
    turn.Take();
    return GetCameraStatusFromID(id) != kCameraOpenStatus;
  });
  // A camera that is open already answers its own handle, which its drivers share; one that is
  // connected anew gets a new handle, whose value may be one that a driver still holds.
  if (anew && !LetGoOfEndedHandles()) return nullptr;
  bool listed = true;
  void *handle = WithoutGil([&] {
    if (anew) AwaitEndedUses();
    void *opened = OpenKAVRIN(id);
    if (opened == nullptr) {
      const uint32_t status = GetCameraStatusFromID(id);
      listed = status == kCameraClosedStatus || status == kCameraOpenStatus;
    }
    return opened;
  });
  if (handle != nullptr) {
    if (anew) {
      // Whatever handle this driver held died with an earlier connection, and so did the one
      // of a driver still holding the value the camera got, should the look above have missed
      // it (its camera left as the connect began).
      LetGoOfHandle(handle, nullptr, Gone::kLost);
      LetGo(d, Gone::kLost);
    }
    Hold(d, handle);
  } else if (d->_device != nullptr) {
    // The SDK answers the handle of a camera that is open: none, so this driver's is gone.
    LetGo(d, Gone::kLost);
  }
  const Held held = HeldBy(self);
  turn.Leave();
  // A driver whose camera was lost or closed stays so. The SDK's note says why no camera
  // could be opened (also that no camera holds the identifier); the module's own text stands
  // in for a reason the SDK did not record.
  if (handle == nullptr) {
    PyErr_SetString(PyExc_ValueError, "Could not open camera.");
    const char *sdk = GetKAVRINLastError();
    if (!listed && (sdk == nullptr || *sdk == '\0')) return WithNote("no camera is listed under this identifier");
    return WithSdkNote();
  }
  struct Mode {
    CONTROL_ID capability;
    uint8_t stream;
    const char *unsupported;
    const char *refused;
  };
  static constexpr Mode kSingle = {CAM_SINGLEFRAMEMODE, SINGLE_MODE, "Camera does not support single frames.",
                                   "Could not set single frame mode."};
  static constexpr Mode kLive = {CAM_LIVEVIDEOMODE, LIVE_MODE, "Camera does not support live mode.",
                                 "Could not set live mode."};
  const Mode &mode = is_live ? kLive : kSingle;
  // Once the turn is over, another driver's close may end the connection (naming the close to
  // this driver) and the camera may leave: a set-up step that fails then says so, and the
  // step's own text stays for a camera that is there, open and refuses.
  auto failed = [&](const char *text) -> PyObject * {
    const Gone why = CameraGone(self, held);
    if (why == Gone::kClosed) return FailGone(why);
    return FailCall(self, held, why == Gone::kLost ? "Could not open camera." : text);
  };
  if (WithHandle(self, held, [&](void *h) { return IsKAVRINControlAvailable(h, mode.capability); }) != 0)
    return failed(mode.unsupported);
  if (WithHandle(self, held, [&](void *h) { return SetKAVRINStreamMode(h, mode.stream); }) != 0)
    return failed(mode.refused);
  // The stream mode takes effect here: the camera sends its work mode while it initialises.
  if (WithHandle(self, held, [](void *h) { return InitKAVRIN(h); }) != 0) return failed("Could not initialize camera.");
  Py_RETURN_NONE;
}

PyObject *Close(PyObject *self, PyObject *) {
  DriverObject *d = Self(self);
  // The identifier copied here names the camera whose turn the close waits for, and the
  // connection it then closes is the one the driver holds: __init__ is refused until the
  // close returns (see Init), so that the two stay one camera.
  const InProgress closing(d);
  char id[kIdBytes];
  memcpy(id, d->cam_id, kIdBytes);
  id[kIdBytes - 1] = '\0';
  CameraTurn turn;
  if (!turn.Join(id)) return nullptr;
  WithoutGil([&] { turn.Take(); });
  // A driver whose camera left closes nothing: it lets go of the handle the departure ended.
  CameraGone(self, HeldBy(self));
  void *handle = d->_device;
  if (handle != nullptr) {
    // The handle dies with the connection, whatever the disconnect answers, and so it does
    // for every driver that shares the camera. Marked before the interpreter lock is let go:
    // a call of any of them that finds the handle refused while the close runs names the
    // close, not a loss, and the calls that come later see the drivers closed.
    LetGoOfHandle(handle, d, Gone::kClosed);
    LetGo(d, Gone::kNo);
  }
  const uint32_t closed = WithoutGil([&] { return CloseKAVRIN(handle); });
  turn.Leave();
  if (closed != 0) return Fail("Could not close device.");
  WithoutGil([] { return ReleaseKAVRINResource(); });
  Py_RETURN_NONE;
}

// ---- Settings and queries -------------------------------------------------

PyObject *IsControlAvailable(PyObject *self, PyObject *args, PyObject *kwargs) {
  static const char *kKeywords[] = {"control", nullptr};
  PyObject *control = nullptr;
  if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O:is_control_available", const_cast<char **>(kKeywords),
                                   &control))
    return nullptr;
  uint32_t id;
  if (!ToControl(control, true, &id)) return nullptr;
  const uint32_t ret =
      WithHandle(self, HeldBy(self), [&](void *h) { return IsKAVRINControlAvailable(h, static_cast<CONTROL_ID>(id)); });
  return PyBool_FromLong(ret == 0);
}

// GetKAVRINEffectiveArea and GetKAVRINOverScanArea have one shape.
using AreaCall = uint32_t (*)(void *, uint32_t *, uint32_t *, uint32_t *, uint32_t *);

PyObject *Area(PyObject *self, AreaCall call, const char *failure) {
  const Held held = HeldBy(self);
  uint32_t x = 0, y = 0, w = 0, h = 0;
  if (WithHandle(self, held, [&](void *handle) { return call(handle, &x, &y, &w, &h); }) != 0)
    return FailCall(self, held, failure);
  return Py_BuildValue("(IIII)", x, y, w, h);
}

PyObject *GetEffectiveArea(PyObject *self, PyObject *) {
  return Area(self, &GetKAVRINEffectiveArea, "Could not fetch effective area.");
}

PyObject *GetOverscanArea(PyObject *self, PyObject *) {
  return Area(self, &GetKAVRINOverScanArea, "Could not fetch overscan area.");
}

PyObject *GetChipInfo(PyObject *self, PyObject *) {
  const Held held = HeldBy(self);
  double chipw = 0, chiph = 0, pixelw = 0, pixelh = 0;
  uint32_t imagew = 0, imageh = 0, bpp = 0;
  if (WithHandle(self, held, [&](void *h) {
        return GetKAVRINChipInfo(h, &chipw, &chiph, &imagew, &imageh, &pixelw, &pixelh, &bpp);
      }) != 0)
    return FailCall(self, held, "Could not fetch chip info.");
  return Py_BuildValue("(ddIIdd)", chipw, chiph, imagew, imageh, pixelw, pixelh);
}

PyObject *GetParam(PyObject *self, PyObject *args, PyObject *kwargs) {
  static const char *kKeywords[] = {"param", nullptr};
  PyObject *param = nullptr;
  if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O:get_param", const_cast<char **>(kKeywords), &param))
    return nullptr;
  uint32_t id;
  if (!ToControl(param, false, &id)) return nullptr;
  const Held held = HeldBy(self);
  const double value = WithHandle(self, held, [&](void *h) { return GetKAVRINParam(h, static_cast<CONTROL_ID>(id)); });
  // The SDK answers 0.0 for a lost camera.
  if (const Gone why = CameraGone(self, held); why != Gone::kNo) return FailGone(why);
  return PyFloat_FromDouble(value);
}

PyObject *SetParam(PyObject *self, PyObject *args, PyObject *kwargs) {
  static const char *kKeywords[] = {"param", "value", nullptr};
  PyObject *param = nullptr, *value_obj = nullptr;
  if (!PyArg_ParseTupleAndKeywords(args, kwargs, "OO:set_param", const_cast<char **>(kKeywords), &param,
                                   &value_obj))
    return nullptr;
  double value;
  uint32_t id;
  if (!ToDouble(value_obj, &value) || !ToControl(param, false, &id)) return nullptr;
  const Held held = HeldBy(self);
  if (WithHandle(self, held, [&](void *h) { return SetKAVRINParam(h, static_cast<CONTROL_ID>(id), value); }) == 0)
    Py_RETURN_NONE;
  const std::string to = Fixed(value);
  PyErr_Format(PyExc_ValueError, "Could not set parameter %S to %s.", param, to.c_str());
  return WithNotes(self, held);
}

PyObject *SetTemperature(PyObject *self, PyObject *args, PyObject *kwargs) {
  static const char *kKeywords[] = {"temperature", nullptr};
  PyObject *temperature_obj = nullptr;
  if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O:set_temperature", const_cast<char **>(kKeywords),
                                   &temperature_obj))
    return nullptr;
  double temperature;
  if (!ToDouble(temperature_obj, &temperature)) return nullptr;
  const Held held = HeldBy(self);
  if (WithHandle(self, held, [&](void *h) { return ControlKAVRINTemp(h, temperature); }) == 0) Py_RETURN_NONE;
  return FailCall(self, held, ("Could not set temperature to " + Fixed(temperature) + " \u00b0C").c_str());
}

// Parses `names.size()` unsigned 32-bit arguments, in their order.
template <size_t N>
bool ParseU32(PyObject *args, PyObject *kwargs, const char *format, const char *const (&names)[N + 1],
              uint32_t (&out)[N]) {
  PyObject *objs[N] = {};
  bool ok;
  if constexpr (N == 1)
    ok = PyArg_ParseTupleAndKeywords(args, kwargs, format, const_cast<char **>(names), &objs[0]);
  else if constexpr (N == 2)
    ok = PyArg_ParseTupleAndKeywords(args, kwargs, format, const_cast<char **>(names), &objs[0], &objs[1]);
  else
    ok = PyArg_ParseTupleAndKeywords(args, kwargs, format, const_cast<char **>(names), &objs[0], &objs[1], &objs[2],
                                     &objs[3]);
  if (!ok) return false;
  for (size_t i = 0; i < N; ++i)
    if (!ToU32(objs[i], &out[i])) return false;
  return true;
}

PyObject *SetResolution(PyObject *self, PyObject *args, PyObject *kwargs) {
  static const char *const kKeywords[] = {"x", "y", "width", "height", nullptr};
  uint32_t v[4];
  if (!ParseU32<4>(args, kwargs, "OOOO:set_resolution", kKeywords, v)) return nullptr;
  const Held held = HeldBy(self);
  if (WithHandle(self, held, [&](void *h) { return SetKAVRINResolution(h, v[0], v[1], v[2], v[3]); }) == 0)
    Py_RETURN_NONE;
  PyErr_Format(PyExc_ValueError, "Could not set resolution to %lux%lu at %lu,%lu.", static_cast<unsigned long>(v[2]),
               static_cast<unsigned long>(v[3]), static_cast<unsigned long>(v[0]), static_cast<unsigned long>(v[1]));
  return WithNotes(self, held);
}

PyObject *SetBinMode(PyObject *self, PyObject *args, PyObject *kwargs) {
  static const char *const kKeywords[] = {"x", "y", nullptr};
  uint32_t v[2];
  if (!ParseU32<2>(args, kwargs, "OO:set_bin_mode", kKeywords, v)) return nullptr;
  const Held held = HeldBy(self);
  if (WithHandle(self, held, [&](void *h) { return SetKAVRINBinMode(h, v[0], v[1]); }) == 0) Py_RETURN_NONE;
  PyErr_Format(PyExc_ValueError, "Could not set binning to %lux%lu.", static_cast<unsigned long>(v[0]),
               static_cast<unsigned long>(v[1]));
  return WithNotes(self, held);
}

PyObject *SetBitsMode(PyObject *self, PyObject *args, PyObject *kwargs) {
  static const char *const kKeywords[] = {"bits", nullptr};
  uint32_t v[1];
  if (!ParseU32<1>(args, kwargs, "O:set_bits_mode", kKeywords, v)) return nullptr;
  const Held held = HeldBy(self);
  if (WithHandle(self, held, [&](void *h) { return SetKAVRINBitsMode(h, v[0]); }) == 0) Py_RETURN_NONE;
  // The value as the caller gave it: above 2147483647 too.
  PyErr_Format(PyExc_ValueError, "Could not set bpp to %lu.", static_cast<unsigned long>(v[0]));
  return WithNotes(self, held);
}

PyObject *GetMemLength(PyObject *self, PyObject *) {
  return PyLong_FromUnsignedLong(WithHandle(self, HeldBy(self), [](void *h) { return GetKAVRINMemLength(h); }));
}

// ---- The type ---------------------------------------------------------------

constexpr const char kInitDoc[] =
    "__init__($self, /, cam_id)\n--\n\n"
    "Create a new driver object for the given ID.\n\n"
    "Args:\n"
    "    cam_id: ID of camera to initialize.\n\n"
    "Raises:\n"
    "    ValueError: If the driver is open (close it first).\n";

constexpr const char kListDevicesDoc[] =
    "list_devices()\n--\n\n"
    "List all KAVRIN USB cameras connected to this computer.\n\n"
    "Returns:\n"
    "    The list of camera IDs (bytes), in the SDK's order; each can be passed to the\n"
    "    constructor.\n";

constexpr const char kOpenDoc[] =
    "open($self, /, live=False)\n--\n\n"
    "Open driver.\n\n"
    "The stream mode is set before InitKAVRIN, as in the SDK's own samples, so switching\n"
    "between single-frame and live mode means closing and re-opening the driver.\n\n"
    "Args:\n"
    "    live: Open in live (video) mode instead of single-frame mode.\n\n"
    "Raises:\n"
    "    ValueError: If opening failed.\n";

constexpr const char kCloseDoc[] =
    "close($self, /)\n--\n\n"
    "Close driver.\n\n"
    "Raises:\n"
    "    ValueError: If closing failed.\n";

constexpr const char kCancelDoc[] =
    "cancel_exposure($self, /)\n--\n\n"
    "Force-stop a running exposure without reading out its (incomplete) data.\n\n"
    "Raises:\n"
    "    ValueError: If cancelling failed.\n";

constexpr const char kBeginLiveDoc[] =
    "begin_live($self, /)\n--\n\n"
    "Start continuous exposures in live mode.\n\n"
    "Raises:\n"
    "    ValueError: If starting failed.\n";

constexpr const char kStopLiveDoc[] =
    "stop_live($self, /)\n--\n\n"
    "Stop continuous exposures in live mode.\n\n"
    "Raises:\n"
    "    ValueError: If stopping failed.\n";

constexpr const char kGetLiveFrameDoc[] =
    "get_live_frame($self, /, buffer)\n--\n\n"
    "Fetch the next live frame into buffer, if there is one. Doesn't wait for a frame.\n\n"
    "Args:\n"
    "    buffer: Buffer of at least get_mem_length() bytes.\n\n"
    "Returns:\n"
    "    The tuple (width, height, bpp, channels) of the frame now in buffer, or None if no\n"
    "    frame was ready. The SDK doesn't tell that apart from other failures.\n";

#define KAVPY_KW(f) reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)(void)>(f))

PyMethodDef kMethods[] = {
    {"__init__", KAVPY_KW(InitMethod), METH_VARARGS | METH_KEYWORDS | METH_COEXIST, kInitDoc},
    {"__reduce__", Reduce, METH_NOARGS, nullptr},
    {"__setstate__", SetState, METH_O, nullptr},
    {"list_devices", ListDevices, METH_NOARGS | METH_STATIC, kListDevicesDoc},
    {"open", KAVPY_KW(Open), METH_VARARGS | METH_KEYWORDS, kOpenDoc},
    {"close", Close, METH_NOARGS, kCloseDoc},
    {"is_control_available", KAVPY_KW(IsControlAvailable), METH_VARARGS | METH_KEYWORDS,
     "is_control_available($self, /, control)\n--\n\n"},
    {"get_effective_area", GetEffectiveArea, METH_NOARGS, "get_effective_area($self, /)\n--\n\n"},
    {"get_overscan_area", GetOverscanArea, METH_NOARGS, "get_overscan_area($self, /)\n--\n\n"},
    {"get_chip_info", GetChipInfo, METH_NOARGS, "get_chip_info($self, /)\n--\n\n"},
    {"get_param", KAVPY_KW(GetParam), METH_VARARGS | METH_KEYWORDS, "get_param($self, /, param)\n--\n\n"},
    {"set_param", KAVPY_KW(SetParam), METH_VARARGS | METH_KEYWORDS, "set_param($self, /, param, value)\n--\n\n"},
    {"set_temperature", KAVPY_KW(SetTemperature), METH_VARARGS | METH_KEYWORDS,
     "set_temperature($self, /, temperature)\n--\n\n"},
    {"set_resolution", KAVPY_KW(SetResolution), METH_VARARGS | METH_KEYWORDS,
     "set_resolution($self, /, x, y, width, height)\n--\n\n"},
    {"set_bin_mode", KAVPY_KW(SetBinMode), METH_VARARGS | METH_KEYWORDS, "set_bin_mode($self, /, x, y)\n--\n\n"},
    {"set_bits_mode", KAVPY_KW(SetBitsMode), METH_VARARGS | METH_KEYWORDS, "set_bits_mode($self, /, bits)\n--\n\n"},
    {"get_mem_length", GetMemLength, METH_NOARGS, "get_mem_length($self, /)\n--\n\n"},
    {"expose_single_frame", ExposeSingleFrame, METH_NOARGS, "expose_single_frame($self, /)\n--\n\n"},
    {"cancel_exposure", CancelExposure, METH_NOARGS, kCancelDoc},
    {"get_single_frame", GetSingleFrame, METH_NOARGS, "get_single_frame($self, /)\n--\n\n"},
    {"begin_live", BeginLive, METH_NOARGS, kBeginLiveDoc},
    {"get_live_frame", KAVPY_KW(GetLiveFrame), METH_VARARGS | METH_KEYWORDS, kGetLiveFrameDoc},
    {"stop_live", StopLive, METH_NOARGS, kStopLiveDoc},
    {"get_time_remaining", GetTimeRemaining, METH_NOARGS, "get_time_remaining($self, /)\n--\n\n"},
    {"get_status", GetStatus, METH_NOARGS, "get_status($self, /)\n--\n\n"},
    {nullptr, nullptr, 0, nullptr},
};

#undef KAVPY_KW

void Dealloc(PyObject *self) {
  // Nothing of the SDK is called: a camera that is open stays open.
  LetGo(Self(self), Gone::kNo);
  PyTypeObject *type = Py_TYPE(self);
  type->tp_free(self);
  Py_DECREF(type);
}

PyType_Slot kSlots[] = {
    {Py_tp_doc, const_cast<char *>("KAVRINDriver(cam_id)\n--\n\nWrapper for the KAVRIN driver.")},
    {Py_tp_methods, kMethods},
    {Py_tp_init, reinterpret_cast<void *>(Init)},
    // Zero-filled: a null handle, an empty identifier and nothing gone until the constructor runs.
    {Py_tp_new, reinterpret_cast<void *>(PyType_GenericNew)},
    {Py_tp_dealloc, reinterpret_cast<void *>(Dealloc)},
    {0, nullptr},
};

// No attribute dictionary: the fields of DriverObject are all an instance holds.
PyType_Spec kDriverTypeDef = {
    "tovix_kavrin.kavrindriver.KAVRINDriver",
    sizeof(DriverObject),
    0,
    Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE,
    kSlots,
};

}  // namespace

Held HeldBy(PyObject *self) {
  const DriverObject *d = Self(self);
  return {d->_device, d->holding, d->gone};
}

Gone CameraGone(PyObject *self, const Held &held) {
  DriverObject *d = Self(self);
  if (held.handle == nullptr) return held.gone;
  if (d->holding == held.holding) {
    char id[kIdBytes];
    memcpy(id, d->cam_id, kIdBytes);
    id[kIdBytes - 1] = '\0';
    bool left;
    {
      const Use use(self, held);
      left = WithoutGilKeepingError([&] {
        // Gone, or back and listed again but not open: this driver's handle died with the
        // camera that left.
        if (GetCameraStatusFromID(id) != kCameraOpenStatus) return true;
        // Still listed as open until the leave is handled, or open again under a new handle,
        // yet this handle is refused: the camera it belonged to was lost.
        return GetKAVRINMemLength(use.handle()) == KAVRIN_ERROR;
      });
    }
    // Unless the handle ended meanwhile, the SDK's answer is about it.
    if (d->holding == held.holding) {
      if (!left) return Gone::kNo;
      LetGo(d, Gone::kLost);
    }
  }
  // The handle the call used has ended, while it ran or just now (should it have been
  // re-opened and ended again meanwhile, the last end is named).
  return d->ended;
}

PyObject *FailGone(Gone why) { return Fail(GoneText(why)); }

PyObject *WithNotes(PyObject *self, const Held &held) {
  WithSdkNote();
  const Gone why = CameraGone(self, held);
  return why == Gone::kNo ? nullptr : WithNote(GoneText(why));
}

PyObject *FailCall(PyObject *self, const Held &held, const char *text) {
  PyErr_SetString(PyExc_ValueError, text);
  return WithNotes(self, held);
}

Use::Use(PyObject *self, const Held &held) {
  DriverObject *d = Self(self);
  if (held.handle == nullptr || HandleEnded(self, held)) return;
  Uses &uses = AllUses();
  std::lock_guard<std::mutex> lock(uses.mutex);
  ++d->uses;
  driver_ = d;
  handle_ = held.handle;
  holding_ = held.holding;
}

void Use::End() {
  if (driver_ == nullptr) return;
  Uses &uses = AllUses();
  std::lock_guard<std::mutex> lock(uses.mutex);
  if (driver_->holding == holding_)
    --driver_->uses;
  else if (--uses.ended == 0)
    uses.over.notify_all();
  driver_ = nullptr;
}

PyObject *NewDriverType(PyObject *module) { return PyType_FromModuleAndSpec(module, &kDriverTypeDef, nullptr); }

}  // namespace kavpy
