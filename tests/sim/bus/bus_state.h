// Internals of the simulated bus shared by its source files: the one lock of the bus,
// the devices, the libusb objects (contexts, devices, handles, transfers) and the
// event handling that completes asynchronous transfers.
//
// Locking: everything below is guarded by State::mu, except the memory a transfer
// points at (owned by the caller while the transfer is idle, by the bus while it is in
// flight). Device models are never called with State::mu held, so a model may call
// back into the bus (DeviceModel::data_ready, or a test that scripts more data from a
// handler). State::cv is notified whenever something a waiter may look at changed;
// State::gen counts those changes, so a waiter that saw a value of gen before it let
// go of the lock never misses one.
#pragma once

#include <libusb.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

#include "sim/bus/bus.h"

namespace sim::detail {

using Clock = std::chrono::steady_clock;

struct DeviceState {
  int id = 0;
  DeviceInfo info;
  std::shared_ptr<DeviceModel> model;
  bool present = false;
  uint64_t session = 0;            // grows at each arrival; a libusb_device belongs to one
  int open_error = 0, open_times = 0;
  int submit_error = 0, submit_times = 0, submit_skip = 0;  // skip: submits that pass first
  bool driver_active = false;      // interface 0
  libusb_device_handle *claimed_by = nullptr;
  int configuration = 1;
  std::vector<uint8_t> device_descriptor;
  std::vector<uint8_t> config_descriptor;
};

struct HotplugCallback {
  libusb_hotplug_callback_handle handle;
  int events, vid, pid, dev_class;
  libusb_hotplug_callback_fn fn;
  void *user;
};

struct HotplugMessage {
  libusb_hotplug_event event;
  libusb_device *device;           // holds a reference until delivered
};

struct TransferPriv;

}  // namespace sim::detail

struct libusb_context {
  bool exited = false;
  bool is_default = false;
  int default_refs = 0;
  bool event_lock = false;         // a thread is handling events
  std::thread::id holder;
  bool interrupted = false;
  uint64_t rounds = 0;             // event-handling rounds finished: wakes waiting threads
  std::vector<libusb_device *> devices;          // attached; the context holds a reference
  std::vector<sim::detail::HotplugCallback> callbacks;
  std::vector<sim::detail::HotplugMessage> messages;
  std::vector<sim::detail::TransferPriv *> inflight;  // in submission order
};

struct libusb_device {
  libusb_context *ctx = nullptr;
  std::shared_ptr<sim::detail::DeviceState> dev;
  uint64_t session = 0;
  int refs = 0;
  // The address the device had when this object was made: as on a real bus, a replug is a
  // new device object at its new address, and the departed one keeps the old.
  uint8_t address = 0;
};

struct libusb_device_handle {
  libusb_device *device = nullptr;  // referenced while open
  bool closed = false;
  bool auto_detach = false;
  bool detached_by_claim = false;
  int inflight = 0;                // transfers in flight; a closed handle lives until 0
  int sync_inflight = 0;           // synchronous transfers running; likewise
};

namespace sim::detail {

struct TransferPriv {
  bool in_flight = false;
  std::atomic<bool> cancel{false};
  bool cancel_gone = false;        // cancelled after the device left: ends as NO_DEVICE
  bool decided = false;            // the device answered; waits for delivery
  bool stuck = false;              // the device will not answer; ends at the deadline
  bool raced = false;              // cancelled after the device answered: ends CANCELLED with its data
  bool delivering = false;         // in the ready list of a round; its callback is due
  int status = 0;                  // libusb_transfer_status once decided
  int length = 0;
  int partial = 0;                 // bulk/interrupt IN: bytes of whole packets received so far
  bool has_deadline = false;
  Clock::time_point deadline;
  libusb_context *ctx = nullptr;
  libusb_device_handle *handle = nullptr;
  std::shared_ptr<DeviceState> dev;
  uint64_t session = 0;
  int iso_packets = 0;

  libusb_transfer *transfer();
  static TransferPriv *of(libusb_transfer *t);
};

// A transfer is allocated as its private part followed by the libusb_transfer (whose
// isochronous packet array runs on at the end).
constexpr size_t kTransferOffset =
    (sizeof(TransferPriv) + alignof(std::max_align_t) - 1) / alignof(std::max_align_t) * alignof(std::max_align_t);

struct State {
  std::mutex mu;
  std::condition_variable cv;
  uint64_t gen = 0;

  int next_id = 1;
  std::vector<std::shared_ptr<DeviceState>> devices;   // every device added since reset
  std::vector<libusb_context *> contexts;             // every context made; ended ones stay
  libusb_context *default_ctx = nullptr;
  std::unordered_set<libusb_device *> device_objects;
  std::unordered_set<libusb_device_handle *> handles;
  std::unordered_set<TransferPriv *> transfers;
  libusb_hotplug_callback_handle next_callback = 1;

  std::vector<LogEntry> log;
  uint64_t log_seq = 0;
  std::vector<std::string> misuses;

  bool hotplug_supported = true;
  std::function<void(int)> open_hook;   // Bus::on_open
  std::function<void(int)> close_hook;  // Bus::on_close
  int hotplug_running = 0;         // hot-plug callbacks running now
  uint64_t cancel_races = 0;       // cancels that met an answered transfer; alternates their outcome
  double timeout_scale = 1.0;
  unsigned unlimited_cap_ms = 20000;
  size_t log_limit = 65536;

  void bump() {
    ++gen;
    cv.notify_all();
  }
};

// The bus; never destroyed, so that threads still blocked in it at exit stay safe.
State &state();

// --- Helpers that run with State::mu held -------------------------------------------
std::shared_ptr<DeviceState> find_device(State &s, int id);
libusb_context *resolve(State &s, libusb_context *ctx);   // null: the default context
bool context_ok(State &s, libusb_context *ctx, const char *call);
bool present(const libusb_device *d);
bool handle_ok(State &s, libusb_device_handle *h, const char *call);
void misuse(State &s, std::string what);
void add_log(State &s, LogEntry e, const uint8_t *bytes, size_t n);
void unref_locked(State &s, libusb_device *d);
libusb_device *new_device_object(State &s, libusb_context *ctx, const std::shared_ptr<DeviceState> &dev);
void plug_in(State &s, const std::shared_ptr<DeviceState> &dev);
void unplug(State &s, const std::shared_ptr<DeviceState> &dev, bool events);
void build_descriptors(DeviceState &d);
bool has_endpoint(const DeviceState &d, uint8_t endpoint);
// wMaxPacketSize of an endpoint (64 when the device lacks it).
uint16_t packet_size(const DeviceState &d, uint8_t endpoint);
// Frees a closed handle once no transfer of it is in flight any more.
void release_handle_if_done(State &s, libusb_device_handle *h);
Clock::time_point deadline_after(State &s, unsigned timeout_ms, bool *capped);

// Keeps C++ exceptions (an allocation that fails) out of the C interface.
template <class F>
int guarded(F &&f) noexcept {
  try {
    return f();
  } catch (const std::bad_alloc &) {
    return LIBUSB_ERROR_NO_MEM;
  } catch (...) {
    return LIBUSB_ERROR_OTHER;
  }
}

// --- Entry into the device model (called without State::mu) -------------------------
Reply ask_control(DeviceState &d, const Setup &setup, std::span<uint8_t> data);
Reply ask_pipe(DeviceState &d, uint8_t endpoint, std::span<uint8_t> buffer, Pipe pipe);
// A bulk or interrupt IN request that ends only when full or at a short or zero-length
// packet; `*partial` keeps the bytes of whole packets while the model has no more yet.
Reply ask_in_packets(DeviceState &d, uint8_t endpoint, std::span<uint8_t> buffer, Pipe pipe, int *partial);

// Hot-plug messages of a context, delivered by the thread that handles its events.
void deliver_hotplug(std::unique_lock<std::mutex> &lock, libusb_context *ctx,
                     std::vector<HotplugMessage> messages);

}  // namespace sim::detail
