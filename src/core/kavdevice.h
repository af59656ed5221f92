// The device table: one slot per camera, the library-wide state of start and release,
// and the look-ups every call on a camera starts with.
//
// Where it lives. The table sits below transport, camera and discovery, which all work on
// its slots, so it names nothing of theirs but by forward declaration. The slot record
// holds its readout state by value, as the frame path reads it on every transfer without
// a further indirection: the frame queue (core/unlockimagequeue.h) and the live framing
// state (core/liveframe.h) are self-contained and live in core for that reason; the
// functions that work on them stay in transport. The camera object is held as a
// shared_ptr to the forward-declared KAVBASE, and beside it as the transport sees the same
// object: its KAVCAM part, the camera's link (SlotCamera::link), so that the transport reaches
// the camera without knowing the camera classes above it. The per-camera locks, which need the
// mutexes inside the camera object, the slot reset, which stops the readout, and the
// library's start and release are the API's part of the table and live with the API.
//
// Slots. `cydev` holds 15 records, indexed 0..14. A slot ties the camera's transport
// identity (USB device, public handle, IDs, bus path), its identifier, its camera object
// and its working state together. A slot with neither `id` nor camera object is free; one
// with an `id` and no camera object is a departed camera's marker; a slot counts as a valid
// camera in connection state 2 (found, closed) or 3 (opened).
//
// Markers. A departure leaves the camera's identifier in its slot until a scan identifies that
// camera again. Markers never keep a present camera out of the table: when no slot is free, a
// scan takes the marker of the camera that departed longest ago (`departure` orders them).
//
// Threads. The table is shared by the API threads, the hot-plug listener (whose
// callbacks scan, close and release slots), the reader threads and the camera classes'
// own threads. The flags and counters they share are atomic. The camera object is
// shared: see "Camera lifetime" below. The readout fields are written only by the scan,
// open/close, the leave callback and release. `id` and `sysPath`, which the leave callback
// rewrites while any thread may list or look up cameras, live behind a lock of their own
// (SlotText below).
//
// Camera lifetime. A slot owns its camera through a shared pointer (`vade`), and every
// call that works on a camera holds a reference of its own for as long as it does so
// (CameraRef). The leave callback may release a slot on the listener thread while an
// API thread waits for that camera's key-operation lock; the lock lives in the camera
// object, so the object must outlive every waiter. It does: the object goes only when
// its last reference drops. A waiter that finally gets the lock then checks that the slot
// still holds the same camera (KeyOperationLock::slot_changed) and gives up when not.
// The release drops the slot's reference while it still holds both locks, so no waiter
// can get a lock and find the departing camera still in its slot.
#pragma once

#include <libusb.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include <pthread.h>

#include "core/kavtime.h"
#include "core/liveframe.h"
#include "core/unlockimagequeue.h"
#include "kavrin.h"  // CONTROL_MAX_ID, fpga_info_list

class KAVBASE;
class KAVCAM;
class KAVPCIEDEVICE;

// ---- Sizes, states and codes -------------------------------------------------------

constexpr uint32_t KAVRIN_DEVICE_SLOTS = 15;
// What a look-up answers when nothing matched.
constexpr uint32_t KAVRIN_NO_INDEX = 0xFFFFFFFFu;
constexpr size_t KAVRIN_ID_LEN = 64;
constexpr size_t KAVRIN_PATH_LEN = 256;
constexpr size_t KAVRIN_TRANSFERS = 4096;
// Controls 0..93 have an availability flag and a range in the slot.
constexpr size_t KAVRIN_SLOT_CONTROLS = CONTROL_MAX_ID;

// The public handle of an array camera.
inline void *const KAVRIN_ARRAY_HANDLE = reinterpret_cast<void *>(uintptr_t{0x0AAAAAAA});

// Connection state `cam_conn_status`; 0: slot never used.
constexpr uint8_t CAM_CONN_STATUS_TO_NOTHING = 1;  // the camera left
constexpr uint8_t CAM_CONN_STATUS_TO_PC = 2;       // found by a scan, closed
constexpr uint8_t CAM_CONN_STATUS_TO_SDK = 3;      // opened

// Camera status `CameraStatus`.
constexpr int32_t CAMERA_LOSE = 10001;
constexpr int32_t CAMERA_CONNECTED = 10002;

// Read state `readState`.
constexpr int32_t READ_IDLE = 0;
constexpr int32_t READ_OPENED = 2;
constexpr int32_t READ_SINGLE = 7;
constexpr int32_t READ_LIVE = 8;

// ---- Slot members that guard their hand-over between threads ----------------------

// The slot's camera object. The pointer is handed over under a small mutex; readers get a
// reference of their own, never the bare pointer, so the object cannot go away under them.
// The object is held twice over, as its camera interface (get) and as its link (link), both
// references to the one object: whoever installs a camera knows its class, and converts it
// to both there, so that neither the table nor the transport needs the camera classes.
class SlotCamera {
 public:
  SlotCamera() = default;
  SlotCamera(const SlotCamera &) = delete;
  SlotCamera &operator=(const SlotCamera &) = delete;

  std::shared_ptr<KAVBASE> get() const;
  // The same object as the transport sees it: its KAVCAM part (null when the slot has none).
  std::shared_ptr<KAVCAM> link() const;
  // Installs `cam` (a camera class, which derives from KAVBASE and so from KAVCAM); the
  // previous object goes when its last reference drops (never inside this call's lock).
  template <class Camera>
  void set(std::shared_ptr<Camera> cam) {
    std::shared_ptr<KAVCAM> link = cam;
    install(std::move(cam), std::move(link));
  }
  void set(std::nullptr_t) { reset(); }
  void reset() { install(nullptr, nullptr); }
  template <class Camera>
  SlotCamera &operator=(std::shared_ptr<Camera> cam) {
    set(std::move(cam));
    return *this;
  }
  SlotCamera &operator=(std::nullptr_t) {
    reset();
    return *this;
  }
  bool holds(const KAVBASE *cam) const;
  explicit operator bool() const;
  // `cydev[i].vade->Op()`: the temporary reference keeps the object alive for the whole
  // expression. Check the slot first: a slot without camera gives a null pointer.
  std::shared_ptr<KAVBASE> operator->() const { return get(); }

 private:
  void install(std::shared_ptr<KAVBASE> cam, std::shared_ptr<KAVCAM> link);

  mutable std::mutex mutex_;
  std::shared_ptr<KAVBASE> cam_;
  std::shared_ptr<KAVCAM> link_;
};

// The slot's USB device. The slot keeps the device long after the scan has freed its
// device list (the open uses it again), so it holds a libusb reference of its own:
// assigning a device takes one, assigning another device or null gives it back.
// Assign only while the library's libusb context lives.
class SlotDevice {
 public:
  SlotDevice() = default;
  SlotDevice(const SlotDevice &) = delete;
  ~SlotDevice() = default;  // the table lives until the process ends
  SlotDevice &operator=(const SlotDevice &) = delete;
  SlotDevice &operator=(libusb_device *dev);
  operator libusb_device *() const { return dev_.load(); }
  libusb_device *get() const { return dev_.load(); }

 private:
  std::atomic<libusb_device *> dev_{nullptr};
};

// ---- The slots' identifiers and paths --------------------------------------------------
//
// A slot's identifier and bus path are rewritten by the hot-plug thread (a departure, an
// arrival's scan) while other threads list cameras, look them up, open, close and log the
// table. The texts of every slot share one lock of their own: every write takes it, and a
// reader copies the text out under it, then logs, compares or answers the copy. Nothing but
// these short copies and comparisons runs under it: it may be taken while any other lock is
// held (the scan lock, a camera's key-operation or USB-link lock) but is never held while
// another is taken, so it adds nothing to their order.
template <size_t N>
class SlotText {
 public:
  static constexpr size_t kCapacity = N;

  // A copy of the text, NUL-terminated: a text may fill all N bytes of the record.
  struct Copy {
    char text[N + 1] = {};
    const char *c_str() const { return text; }
    bool empty() const { return text[0] == '\0'; }
  };

  SlotText() = default;
  SlotText(const SlotText &) = delete;
  SlotText &operator=(const SlotText &) = delete;

  Copy copy() const;
  std::string str() const { return copy().c_str(); }
  bool empty() const;
  // Whether the text equals `text` over at most N bytes (strncmp); false for null.
  bool equals(const char *text) const;
  // Stores at most N bytes of `text`, up to its NUL, and zeroes the rest; null stores "".
  void set(const char *text);
  void clear() { set(nullptr); }
  // Empties the text when it equals `text` (as `equals` tells), in one step; whether it did.
  bool clear_if(const char *text);

 private:
  char text_[N] = {};
};

using SlotId = SlotText<KAVRIN_ID_LEN>;
using SlotPath = SlotText<KAVRIN_PATH_LEN>;

struct ControlRange {
  const SlotId *camid = nullptr;  // the owning slot's `id`
  double min = 0;
  double max = 0;
  double step = 0;
};

// ---- The record ----------------------------------------------------------------------

struct cydev {
  SlotDevice device;                  // USB device (null for PCIe and array slots)
  std::atomic<void *> handle{nullptr};  // public handle: libusb handle, PCIe handle object, or KAVRIN_ARRAY_HANDLE
  uint8_t devType = 0;                // connection type code (3 USB, 5 PCIe); only logged
  uint16_t vid = 0, pid = 0;
  std::atomic<uint8_t> isopen{0};
  SlotId id;                          // identifier; empty, without camera object: free slot
  uint8_t isArrayCam = 0;
  int32_t ArrayIndex = 0;             // member: position in its array
  int32_t ArrayCols = 0, ArrayRows = 0;
  int32_t ArrayX = 0, ArrayY = 0;     // member: tile column and row
  int32_t ArrayOrder[12] = {};        // array slot: position -> member slot index
  SlotCamera vade;                    // the camera object
  std::atomic<uint16_t> asyncRequest{0};  // 9503 live, 9504 single frame, 0 none
  std::atomic<uint8_t> isExposing{0};
  // Live mode was started and not stopped since: the close's own stop reports the end of live
  // mode (message 9503) only then, so that a close made from that message's callback ends.
  std::atomic<uint8_t> liveStarted{0};
  SlotPath sysPath;                   // "B:%d-P:%d-D:%d"; empty for PCIe/array and after a leave
  double AutoEXPmessureValue = 0;
  double AutoEXPexpMaxValue = 0;
  double AutoEXPgainMaxValue = 0;

  // Readout (asynchronous USB transfers, live framing, PCIe readout).
  libusb_transfer *transfers[KAVRIN_TRANSFERS] = {};
  std::unique_ptr<uint8_t[]> img_buff;  // one 16384-byte block per transfer
  std::atomic<uint16_t> evtnumflag{0};  // transfers in flight
  KAVPCIEDEVICE *pcieDev = nullptr;     // the card of a PCIe camera; recorded only
  // Live frame layout (headertype, frameX, frameY, frameDepth, frameLen, markers and
  // lengths) and the parser's assembly state (RawDataLen, rawDataCache, pcieHeadFound,
  // pcieTailFound, frameHeadTemp).
  LiveFrameState live;
  // Finished frames, from the reader to the frame reads; storage from the factory's Initialize.
  UnlockImageQueue imagequeue;
  int32_t usbtype = 0;  // connection type the readout branches on
  std::atomic<uint8_t> Live{0};
  std::atomic<uint8_t> ioThreadRunning{0};
  // Settle hand-over with the USB reader (SettleLiveTransfers): a request counts up
  // `settleAsked`; the reader, after an event round begun with that count, stores it in
  // `settleDone` and wakes `settled`.
  std::atomic<uint64_t> settleAsked{0}, settleDone{0};
  kavtime::Wakeup settled;
  std::atomic<uint8_t> pcieThreadRunning{0};
  uint32_t timeIoThreadStart = 0;  // millisecond timer at which the USB reader started
  int64_t pcieRecvTimeout = 0, pcieSendTimeout = 0;
  uint32_t imagequeuelength = 0;  // capacity asked for the frame queue
  std::atomic<uint32_t> liveFrameCount{0};
  std::atomic<uint8_t> isExpThreadRunning{0};
  std::atomic<int32_t> ddrStableCount{0};

  // Filled at open, per control 0..93.
  uint8_t available[KAVRIN_SLOT_CONTROLS] = {};
  ControlRange controlRange[KAVRIN_SLOT_CONTROLS] = {};

  // Asynchronous delivery request; written into slot 0 only.
  void *asyncHandle = nullptr;
  uint8_t *asyncData = nullptr;  // the caller's buffer, not owned
  uint32_t asyncW = 0, asyncH = 0, asyncBpp = 0, asyncChannels = 0;

  pthread_t ioThread{};
  std::atomic<int32_t> CameraStatus{0};
  std::atomic<int32_t> sdkFeedWatchDog{0};
  std::atomic<int32_t> readState{READ_IDLE};
  std::atomic<uint8_t> cam_conn_status{0};
  // Written by the scan that registers the camera and by every type query (which reads the
  // record again), read by the table's log on any thread.
  std::atomic<uint8_t> eeprom_color{0}, eeprom_mode{0}, timesub{0};
  // The marker's place in the order of departures (kavrin_leave_marker); 0 while the slot
  // holds no marker. Written under the scan lock.
  std::atomic<uint64_t> departure{0};
};
using CyDev = struct cydev;

// The table. It lives until the process ends and is never destroyed: the hot-plug
// listener may still run on it while the process exits.
extern CyDev (&cydev)[KAVRIN_DEVICE_SLOTS];

// ---- Library-wide state of start and release ---------------------------------------

extern std::atomic<uint32_t> numdev;       // valid cameras; ScanKAVRIN answers it
extern std::atomic<uint8_t> is_init_sdk;   // 1 once the start ran; never cleared
extern std::atomic<uint8_t> is_deep_scan;  // asks the next scan for a deep scan
// The libusb contexts: device enumeration, open and all transfers; and the hot-plug
// listener's own. Set by the start, ended (and set to null) by a forced release.
extern libusb_context *libkavrin_context;
extern libusb_context *libkavrin_hotplug_context;
// PCIe cards, from the start: the card list, the opened cards (null where none), the
// number of cards listed and the firmware version numbers of cards 0..3.
extern fpga_info_list pcie_fpga_info;
extern KAVPCIEDEVICE *pPCIEDev[FPGA_MAX_CARDS];
extern uint32_t pcie_card_num;
extern uint32_t pcie_card_ver_y[4], pcie_card_ver_m[4], pcie_card_ver_d[4], pcie_card_ver_s[4];

// ---- Look-ups ------------------------------------------------------------------------

// First slot whose handle is `handle`; KAVRIN_NO_INDEX (with its log line) for null or unknown.
// On the thread that identifies a camera, its identifying handle too (IdentifyingHandle).
uint32_t kavrin_handle2index(void *handle);

// The handle a scan opens to identify a new camera, while it builds the camera's object. It is
// no caller's: it never stands in the slot's `handle`, where the calls look their handles up,
// since the allocator may give it the address of a departed session's handle, which that
// session's program still calls with. Only the identifying thread maps it to the slot (the
// camera object's own requests during its construction, the firmware check, find their slot
// by handle), for as long as this object lives.
class IdentifyingHandle {
 public:
  IdentifyingHandle(uint32_t index, void *handle);
  ~IdentifyingHandle();
  IdentifyingHandle(const IdentifyingHandle &) = delete;
  IdentifyingHandle &operator=(const IdentifyingHandle &) = delete;
};

// First slot with this exact identifier that has a camera object; a departed camera's
// marker (no camera object) is not found.
uint32_t kavrin_camID2index(const char *camid);
// First slot whose bus path is `path` read in upper case.
uint32_t kavrin_devPath2index(const char *path);
bool isDevPathExist(const char *path);
// Upper-cases the first 255 bytes of `buf` up to its NUL.
void devPathToUpperCase(char *buf);
// The slot a scan registers its next camera in: the first free slot (no identifier and no
// camera object); when none is free, the marker of the camera that departed longest ago, which
// the scan takes (kavrin_take_marker) once it knows it has a camera for it; KAVRIN_DEVICE_SLOTS
// when every slot holds a camera.
uint32_t getNextEmptyIDIndex();
// The marker of the camera that departed longest ago; KAVRIN_DEVICE_SLOTS when no slot holds one.
uint32_t kavrin_oldest_marker();

// A departed camera's marker that a scan took for a camera, so that it can be put back.
struct TakenMarker {
  SlotId::Copy id;  // empty when the slot was free
  uint64_t departure = 0;
};
// Leaves the marker of the camera `id` that departed from slot `index` (its camera object
// released), the newest in the order of departures. Under the scan lock.
void kavrin_leave_marker(uint32_t index, const char *id);
// Empties the marker in slot `index`, if it holds one, for the camera a scan registers there;
// what it held. Under the scan lock.
TakenMarker kavrin_take_marker(uint32_t index);
// Puts a taken marker back into slot `index` when that slot is free (the registration failed,
// or freed the slot of the registered camera's own marker). Under the scan lock.
void kavrin_put_marker_back(uint32_t index, const TakenMarker &marker);
// Slots in state 2 or 3.
uint32_t getValidCameraNumber();
// Empties every departed camera's marker (identifier, no camera object) that holds `id`. A
// slot whose camera object is still there keeps its identifier until its departure is
// handled. Callers hold the scan lock (LockScan), under which alone camera objects are put
// into slots, so the check for a camera object and the clear cannot be overtaken. Answers the
// first slot it emptied; KAVRIN_DEVICE_SLOTS when none.
uint32_t removeExistID(const char *id);
// Whether a slot other than `index` that holds a camera object has the identifier `id`
// (false for null or "").
bool isIDHeldByOtherCamera(uint32_t index, const char *id);
// Logs the whole table; every identifier and path is a copy taken under their lock.
void getCameraList();

// ---- The API guard ---------------------------------------------------------------------
//
// Every exported camera call starts like this (the locks are the API's):
//
//   CameraRef cam = kavrin_find_camera(handle, __FILE_NAME__, __func__);
//   if (cam.index == KAVRIN_NO_INDEX) return KAVRIN_ERROR;  // "handle to index error" is stored
//   if (!kavrin_camera_ready(cam)) return KAVRIN_ERROR;     // lost, gone or not open
//   KeyOperationLock lock(cam, "SetKAVRINParam");       // only the calls that take it
//   if (!lock.ready(handle)) return KAVRIN_ERROR;       // left or closed while we waited
//   ... cam->Operation(handle, ...) ...
//
// `cam` keeps the camera object alive until the call returns, whatever the hot-plug
// listener does to the slot meanwhile.

struct CameraRef {
  uint32_t index = KAVRIN_NO_INDEX;
  std::shared_ptr<KAVBASE> cam;  // null when the slot has no camera object
  // A use of the camera's link this reference holds, with its copies (kavrin_use_camera,
  // api/kavslotaccess.h); it ends before the reference lets go of the camera.
  std::shared_ptr<void> use;

  explicit operator bool() const { return index < KAVRIN_DEVICE_SLOTS && cam != nullptr; }
  KAVBASE *operator->() const { return cam.get(); }
  KAVBASE &operator*() const { return *cam; }
  KAVBASE *get() const { return cam.get(); }
  CyDev &slot() const { return cydev[index]; }
  // Whether the slot still holds this very camera.
  bool still_in_slot() const;
};

CameraRef kavrin_index2camera(uint32_t index);  // no log line
// The camera of slot `index` as the transport sees it (its link), with a reference of its own
// for as long as the caller keeps it; null when the slot has no camera or `index` is none.
std::shared_ptr<KAVCAM> kavrin_index2link(uint32_t index);
CameraRef kavrin_handle2camera(void *handle);
CameraRef kavrin_camID2camera(const char *camid);

// kavrin_handle2camera for an exported call: a handle that maps to no slot stores the last
// error "handle to index error" and writes its error line for `file` and `func`.
CameraRef kavrin_find_camera(void *handle, const char *file, const char *func);

// Whether the camera may be called: the slot holds a camera object that is open and not lost.
inline bool kavrin_camera_ready(const CameraRef &cam) {
  return cam && cam.slot().CameraStatus != CAMERA_LOSE && cam.slot().isopen;
}
