// The hot-plug listener, its arrival and leave callbacks, and the event callbacks of the
// caller.
//
// Threads. The listener thread handles the events of the hot-plug context only; libusb
// runs the arrival and leave callbacks inside that handling, on the listener thread. An
// arrival runs a deep scan there; a leave marks the camera lost, closes it and releases
// its slot there, while callers' threads may be inside a call on that very camera:
//  - the camera object stays alive while any call holds it (CameraRef, kavdevice.h);
//  - the close and the release take the camera's key-operation lock, so a parameter call,
//    exposure or frame read in progress finishes first, and a call that waited for the lock
//    finds the slot changed and gives up;
//  - the libusb handle of the departed camera is closed with the camera object, once no
//    call uses it any more (OwnCamera, discovery/kavrin_slotfactory.h).
// The user's device-in and device-out callbacks run on the listener thread too (device-in
// for the cameras found at the start runs on the thread that starts the library).
//
// Stop. The listener runs until the forced release stops it (StopPnpEventListener): a stop
// flag, then libusb_interrupt_event_handler wakes the event wait, then the thread is joined,
// all before the release ends the context. A release asked from an event callback runs on the
// listener thread, inside the event handling of the hot-plug context: it cannot wait for its own
// thread, and the context must outlive that handling and the deregistration after it. The
// listener then ends the context itself on its way out (kavrin_end_hotplug_context), once it has
// left libusb, and a release asked meanwhile on another thread waits for that
// (kavrin_wait_listener_ended).
#include "api/kavpnp.h"

#include <cstdio>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>

#include "api/kavopen.h"
#include "api/kavscan.h"
#include "api/kavslotrelease.h"
#include "camera/kavbase.h"
#include "core/kavlog.h"
#include "core/kavmessage.h"
#include "core/kavtime.h"
#include "discovery/kavrin_devices.h"

std::atomic<KAVRIN_PNP_EVENT> callback_pnp_event{nullptr};
std::atomic<KAVRIN_PNP_EVENT_ID> callback_pnp_event_device_in{nullptr};
std::atomic<KAVRIN_PNP_EVENT_ID> callback_pnp_event_device_out{nullptr};
std::atomic<KAVRIN_DATA_EVENT> callback_data_event_single{nullptr};
std::atomic<KAVRIN_DATA_EVENT> callback_data_event_live{nullptr};
std::atomic<KAVRIN_ERROR_EVENT> callback_critical_event_error{nullptr};
std::atomic<uint32_t> MsgSendFlag{2};

namespace {

constexpr uint32_t kSynchronousMessages = 2;
// A failing event wait is retried after this pause, so that a broken context cannot spin.
constexpr uint64_t kEventRetryPauseMs = 100;

std::mutex listener_mutex;
// Kept on the heap and never destroyed while it runs: a process that ends without a forced
// release ends with the listener still waiting, and a running std::thread must not be
// destroyed. Null once the stop has taken it, or once the listener ended by itself.
std::thread *listener = nullptr;
std::atomic<bool> listener_stop{false};
std::atomic<bool> listening{false};
// From the start until the listener thread has done its last step; under listener_mutex.
bool listener_running = false;
// The hot-plug context is the listener's to end on its way out (a release asked from one of its
// event callbacks); under listener_mutex.
bool end_context_on_exit = false;
// Never destroyed: a listener that ended by itself may still signal it while the process ends.
std::condition_variable &listener_gone = *new std::condition_variable;

// Ends the hot-plug context; under listener_mutex, with no thread inside the context.
void EndHotplugContext() {
  if (libkavrin_hotplug_context == nullptr) return;
  libusb_exit(libkavrin_hotplug_context);
  libkavrin_hotplug_context = nullptr;
}

// Written by the arrival and leave callbacks (listener thread) and by the start's device-in
// pass (caller's thread).
std::mutex device_list_mutex;
// Never destroyed: the listener may handle an arrival while the process ends.
std::map<std::string, int> &deviceStatusList() {
  static std::map<std::string, int> *const list = new std::map<std::string, int>;
  return *list;
}

// The identifier as a callback gets it: a buffer of its own of the slot record's size, NUL
// included, which the callback may write into.
struct CallbackId {
  char text[KAVRIN_ID_LEN] = {};
  explicit CallbackId(const char *id) {
    if (id != nullptr) memcpy(text, id, strnlen(id, sizeof text - 1));
  }
};

// The listener's last step. It ends the hot-plug context when a release asked from its own
// callback left that to it: the thread is out of libusb now. A listener that ends without
// being stopped (no hot-plug support, a failed registration, a stop asked from its own
// callback) lets go of its thread object: nobody will join it.
void ListenerEnded() {
  std::lock_guard<std::mutex> lock(listener_mutex);
  if (end_context_on_exit) EndHotplugContext();
  end_context_on_exit = false;
  listener_running = false;
  listener_gone.notify_all();
  if (listener == nullptr || listener->get_id() != std::this_thread::get_id()) return;  // the stop joins it
  listener->detach();
  delete listener;
  listener = nullptr;
}

bool OnListenerThread() { return listener != nullptr && listener->get_id() == std::this_thread::get_id(); }

void ListenForEvents() {
  OutputDebugPrintf(4, "KAVRIN|KAVRIN|StartPnpEventListener.start.libusb");
  libusb_context *ctx = libkavrin_hotplug_context;
  if (!libusb_has_capability(LIBUSB_CAP_HAS_HOTPLUG)) {
    OutputDebugPrintf(4,
                      "KAVRIN|KAVRIN|StartPnpEventListener.Error  Hotplug capabilites are not supported on this "
                      "platform");
    puts("Hotplug capabilites are not supported on this platform");
    fflush(stdout);
    return;
  }
  libusb_hotplug_callback_handle arrival = 0;
  libusb_hotplug_callback_handle leave = 0;
  if (libusb_hotplug_register_callback(ctx, LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED, 0, LIBUSB_HOTPLUG_MATCH_ANY,
                                       LIBUSB_HOTPLUG_MATCH_ANY, LIBUSB_HOTPLUG_MATCH_ANY, hotplug_callback, nullptr,
                                       &arrival) != LIBUSB_SUCCESS) {
    OutputDebugPrintf(4, "KAVRIN|KAVRIN|StartPnpEventListener.Error  registering callback 0");
    return;
  }
  if (libusb_hotplug_register_callback(ctx, LIBUSB_HOTPLUG_EVENT_DEVICE_LEFT, LIBUSB_HOTPLUG_ENUMERATE,
                                       LIBUSB_HOTPLUG_MATCH_ANY, LIBUSB_HOTPLUG_MATCH_ANY, LIBUSB_HOTPLUG_MATCH_ANY,
                                       hotplug_callback_detach, nullptr, &leave) != LIBUSB_SUCCESS) {
    OutputDebugPrintf(4, "KAVRIN|KAVRIN|StartPnpEventListener.Error  registering callback 1");
    fputs("Error registering callback 1\n", stderr);
    libusb_hotplug_deregister_callback(ctx, arrival);
    return;
  }

  listening = true;
  while (!listener_stop) {
    int r = libusb_handle_events(ctx);
    if (r < 0) {
      printf("libusb_handle_events() failed: %s\n", libusb_error_name(r));
      fflush(stdout);
      if (!listener_stop) kavtime::sleep_ms(kEventRetryPauseMs);
    }
  }
  listening = false;
  libusb_hotplug_deregister_callback(ctx, leave);
  libusb_hotplug_deregister_callback(ctx, arrival);
}

// The listener thread body.
void StartPnpEventListener() {
  ListenForEvents();
  ListenerEnded();
}

}  // namespace

// ---- The listener ------------------------------------------------------------------------

bool kavrin_start_pnp_listener() {
  std::lock_guard<std::mutex> lock(listener_mutex);
  if (listener != nullptr) return true;
  try {
    listener_running = true;  // claimed before the thread runs: it clears the claim at its end
    listener = new std::thread(StartPnpEventListener);
    return true;
  } catch (...) {  // no thread, or no memory for it
    listener_running = false;
    return false;
  }
}

void StopPnpEventListener() {
  std::thread *thread = nullptr;
  {
    std::lock_guard<std::mutex> lock(listener_mutex);
    listener_stop = true;
    // A release asked from inside an event callback cannot wait for its own thread: the
    // listener ends once the callback has returned.
    if (listener == nullptr || OnListenerThread()) return;
    thread = listener;
    listener = nullptr;
  }
  // Wakes the event wait, also one the listener has not entered yet.
  if (libkavrin_hotplug_context != nullptr) libusb_interrupt_event_handler(libkavrin_hotplug_context);
  thread->join();
  delete thread;
}

void kavrin_end_hotplug_context() {
  std::unique_lock<std::mutex> lock(listener_mutex);
  if (OnListenerThread()) {
    end_context_on_exit = true;
    return;
  }
  // Stopped and joined, never started, or ended by itself: no thread is inside the context.
  listener_gone.wait(lock, [] { return !listener_running; });
  EndHotplugContext();
}

void kavrin_wait_listener_ended() {
  std::unique_lock<std::mutex> lock(listener_mutex);
  if (OnListenerThread()) return;
  listener_gone.wait(lock, [] { return !listener_running; });
}

bool kavrin_on_listener_thread() {
  std::lock_guard<std::mutex> lock(listener_mutex);
  return OnListenerThread();
}

bool kavrin_pnp_listening() { return listening; }

// ---- Arrival and leave ----------------------------------------------------------------------

int hotplug_callback(libusb_context *, libusb_device *dev, libusb_hotplug_event, void *) {
  OutputDebugPrintf(4, "KAVRIN|KAVRIN|hotplug_callback device.In");
  libusb_device_descriptor desc{};
  if (libusb_get_device_descriptor(dev, &desc) != LIBUSB_SUCCESS) {
    OutputDebugPrintf(4, "KAVRIN|KAVRIN|hotplug_callback No desc.Out");
    return 0;
  }
  char path[KAVRIN_PATH_LEN];
  FormDevPath(dev, path);
  OutputDebugPrintf(4, "KAVRIN|KAVRIN|hotplug_callback device.In  %04x:%04x  bus: %d     port address: %d q_path=%s",
                    desc.idVendor, desc.idProduct, libusb_get_bus_number(dev), libusb_get_device_address(dev), path);
  // A boot loader waits for its firmware; it comes back as a camera, and is scanned then.
  if (kavdisc::LibusbIsKAVRINLoader(desc.idVendor, desc.idProduct)) return 0;
  if (kavdisc::LibusbIsKAVRIN(desc.idVendor, desc.idProduct) != 1) return 0;

  is_deep_scan = 1;
  ScanKAVRIN();
  uint32_t index = kavrin_devPath2index(path);
  if (index != KAVRIN_NO_INDEX) {
    OutputDebugPrintf(4, "KAVRIN|KAVRIN|StartPnpEventListener.   %d", static_cast<int>(index));
    call_pnp_event_device_in(cydev[index].id.copy().c_str());
  }
  return 0;
}

int hotplug_callback_detach(libusb_context *, libusb_device *dev, libusb_hotplug_event, void *) {
  libusb_device_descriptor desc{};
  if (libusb_get_device_descriptor(dev, &desc) != LIBUSB_SUCCESS) {
    OutputDebugPrintf(4, "KAVRIN|KAVRIN|hotplug_callback_detach No desc.Out");
  }
  char path[KAVRIN_PATH_LEN];
  FormDevPath(dev, path);
  OutputDebugPrintf(4,
                    "KAVRIN|KAVRIN|hotplug_callback device.Out  %04x:%04x  bus: %d     port address: %d  q_path=%s",
                    desc.idVendor, desc.idProduct, libusb_get_bus_number(dev), libusb_get_device_address(dev), path);
  OutputDebugPrintf(4, "KAVRIN|KAVRIN|hotplug_callback_detach device.Out");
  uint32_t index = kavrin_devPath2index(path);
  if (index == KAVRIN_NO_INDEX) return 0;  // never registered

  CyDev &slot = cydev[index];
  // The departing camera's identifier: the release empties the slot's.
  const SlotId::Copy id = slot.id.copy();
  OutputDebugPrintf(4, "KAVRIN|KAVRIN|StartPnpEventListener.   %d", static_cast<int>(index));
  OutputDebugPrintf(4, "KAVRIN|KAVRIN|StartPnpEventListener.   %s", id.c_str());
  // Lost first: calls on the camera give up from here on, and the close does not talk to
  // a device that is gone.
  slot.CameraStatus = CAMERA_LOSE;
  slot.sysPath.clear();
  // No open connects the camera again: one between the close and the release would be
  // released under its caller, its threads running.
  if (CameraRef cam = kavrin_index2camera(index)) cam->linkuses.retire();
  // Closed by its slot: an open in progress on another thread is waited for and undone.
  kavrin_close_slot(index);
  {
    // The release empties the slot's identifier before the marker is written back: no
    // scan may take the slot in between.
    std::unique_lock<std::mutex> scan = LockScan();
    // The slot keeps the departed camera's identifier, without camera, until a scan finds
    // that camera again. A scan may have found it again already, at another address, before
    // this departure was handled: then the camera has its slot, and a marker beside it would
    // only hold a slot that nothing frees. Asked before the release, so that the marker
    // follows the emptied identifier at once.
    const bool found_again = isIDHeldByOtherCamera(index, id.c_str());
    slot.cam_conn_status = CAM_CONN_STATUS_TO_NOTHING;
    ReleaseKAVRINResourceOne(index);
    if (!found_again) kavrin_leave_marker(index, id.c_str());
  }
  getCameraList();
  call_pnp_event_device_out(id.c_str());
  return 0;
}

// ---- Event callbacks ----------------------------------------------------------------------

void call_pnp_event_device_in(const char *id) {
  KAVRIN_PNP_EVENT_ID callback = callback_pnp_event_device_in.load();
  if (callback == nullptr) {
    OutputDebugPrintf(4, "KAVRIN|KAVRIN|pnpEvent.in | Do Nothing");
    return;
  }
  OutputDebugPrintf(4, "KAVRIN|KAVRIN|pnpEvent.in| Calling");
  CallbackId copy(id);
  callback(copy.text);
}

void call_pnp_event_device_in_all_list() {
  KAVRIN_PNP_EVENT_ID callback = callback_pnp_event_device_in.load();
  if (callback == nullptr) {
    OutputDebugPrintf(4, "KAVRIN|KAVRIN|pnpEvent.in | Do Nothing");
    return;
  }
  OutputDebugPrintf(4, "KAVRIN|KAVRIN|pnpEvent.in call_pnp_event_device_in_all_list| Calling");
  for (uint32_t i = 0; i < KAVRIN_DEVICE_SLOTS; ++i) {
    if (cydev[i].cam_conn_status != CAM_CONN_STATUS_TO_PC) continue;
    const SlotId::Copy id = cydev[i].id.copy();
    CallbackId copy(id.c_str());
    callback(copy.text);
    // The list takes the identifier, not the copy the callback may have written into.
    updateDeviceList(id.c_str(), CAM_CONN_STATUS_TO_PC);
  }
}

void call_pnp_event_device_out(const char *id) {
  KAVRIN_PNP_EVENT_ID callback = callback_pnp_event_device_out.load();
  if (callback == nullptr) {
    OutputDebugPrintf(4, "KAVRIN|KAVRIN|pnpEvent.out| Do Nothing");
    return;
  }
  OutputDebugPrintf(4, "KAVRIN|KAVRIN|pnpEvent.out| Calling");
  CallbackId copy(id);
  callback(copy.text);
}

void updateDeviceList(const std::string &id, int status) {
  std::lock_guard<std::mutex> lock(device_list_mutex);
  std::map<std::string, int> &list = deviceStatusList();
  for (const auto &[known, known_status] : list) printf("%s => %d\n", known.c_str(), known_status);
  fflush(stdout);
  auto it = list.find(id);
  if (it != list.end()) {
    it->second = status;
    OutputDebugPrintf(4, "KAVRIN|updateDeviceList| ** %s   %d", id.c_str(), status);
  } else {
    list.emplace(id, status);
    OutputDebugPrintf(4, "KAVRIN|updateDeviceList| ++ %s   %d", id.c_str(), status);
  }
}

// ---- C API --------------------------------------------------------------------------------

extern "C" {

KAVRIN_API void RegisterPnpEvent(KAVRIN_PNP_EVENT callback) {
  callback_pnp_event = callback;
  OutputDebugPrintf(4, "KAVRIN|KAVRIN|pnpEvent| RegisterPnpEvent");
}

KAVRIN_API void RegisterPnpEventIn(KAVRIN_PNP_EVENT_ID callback) {
  callback_pnp_event_device_in = callback;
  OutputDebugPrintf(4, "KAVRIN|KAVRIN|pnpEvent| RegisterPnpEventIn");
}

KAVRIN_API void RegisterPnpEventOut(KAVRIN_PNP_EVENT_ID callback) {
  callback_pnp_event_device_out = callback;
  OutputDebugPrintf(4, "KAVRIN|KAVRIN|pnpEvent| RegisterPnpEventOut");
}

KAVRIN_API void RegisterDataEventSingle(KAVRIN_DATA_EVENT callback) {
  callback_data_event_single = callback;
  OutputDebugPrintf(4, "KAVRIN|KAVRIN|dataEvent| RegisterDataEventSingle");
}

KAVRIN_API void RegisterDataEventLive(KAVRIN_DATA_EVENT callback) {
  callback_data_event_live = callback;
  OutputDebugPrintf(4, "KAVRIN|KAVRIN|dataEvent| RegisterDataEventLive");
}

KAVRIN_API void RegisterTransferEventError(KAVRIN_ERROR_EVENT callback) {
  callback_transfer_event_error = callback;
  OutputDebugPrintf(4, "KAVRIN|KAVRIN|dataEvent| RegisterDataEventException");
}

KAVRIN_API void RegisterCriticalEventError(KAVRIN_ERROR_EVENT callback) {
  callback_critical_event_error = callback;
  OutputDebugPrintf(4, "KAVRIN|KAVRIN|dataEvent| RegisterCriticalEventError");
}

// Cameras arrive through the hot-plug events; nothing polls for them.
KAVRIN_API void SetKAVRINAutoDetectCamera(bool) {
  OutputDebugPrintf(4, "KAVRIN|KAVRIN|SetKAVRINAutoDetectCamera| Warning auto_detect_camera is replaced by Pnp Event ");
}

KAVRIN_API uint32_t SetKAVRINCallBack(KAVRIN_MSG_CALLBACK callback, uint32_t flag) {
  if (callback == nullptr) {
    KAVRIN_LOG_ERROR("the message callback is NULL");
    return KAVRIN_ERROR;
  }
  MsgSendFlag = flag == 0 ? kSynchronousMessages : flag;
  callback_message = callback;
  return KAVRIN_SUCCESS;
}

}  // extern "C"
