// The bus itself: devices plugged in and out by tests, their descriptors, faults, the
// request log, and the helpers the libusb functions share.
#include "sim/bus/bus.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <exception>
#include <utility>

#include "sim/bus/bus_state.h"

namespace sim {
namespace detail {

// Built at the first call, so code that runs during static initialisation can use it too. The
// helpers in this namespace take no lock themselves; the Bus methods further down hold s.mu while
// they call them.
State &state() {
  static State *s = new State;  // never destroyed: see the declaration
  return *s;
}

// The private part and the public libusb_transfer share one block of memory, kTransferOffset bytes
// apart, so this and of() are exact inverses. Both hold only for transfers laid out that way.
libusb_transfer *TransferPriv::transfer() {
  return reinterpret_cast<libusb_transfer *>(reinterpret_cast<char *>(this) + kTransferOffset);
}

TransferPriv *TransferPriv::of(libusb_transfer *t) {
  return reinterpret_cast<TransferPriv *>(reinterpret_cast<char *>(t) - kTransferOffset);
}

// Also finds unplugged devices, since unplug() leaves them in the list and only reset() drops
// them. A caller that needs an attached device must check `present` as well.
std::shared_ptr<DeviceState> find_device(State &s, int id) {
  for (auto &d : s.devices)
    if (d->id == id) return d;
  return nullptr;
}

// The result is still null when no default context exists; context_ok() reports that case.
libusb_context *resolve(State &s, libusb_context *ctx) { return ctx ? ctx : s.default_ctx; }

// Kinds are told apart by the whole text, so the same mistake made through two different calls is
// kept twice. Once the list has been emptied, the same text is printed and recorded again.
void misuse(State &s, std::string what) {
  // Each kind once: a thread that keeps calling on an ended context must not flood.
  if (std::find(s.misuses.begin(), s.misuses.end(), what) != s.misuses.end()) return;
  std::fprintf(stderr, "simulated libusb: %s\n", what.c_str());
  s.misuses.push_back(std::move(what));
}

// The pointer is looked up among the known contexts before anything is read through it, so a stray
// pointer is reported and not followed.
bool context_ok(State &s, libusb_context *ctx, const char *call) {
  if (!ctx) {
    misuse(s, std::string(call) + " without a context (no default context was initialised)");
    return false;
  }
  if (std::find(s.contexts.begin(), s.contexts.end(), ctx) == s.contexts.end()) {
    misuse(s, std::string(call) + " with an unknown context");
    return false;
  }
  if (ctx->exited) {
    misuse(s, std::string(call) + " on a context that libusb_exit ended");
    return false;
  }
  return true;
}

// The session check keeps an object from before a replug absent for good: made in session 1, it
// does not match after the device has left and come back as session 2, although both share one
// DeviceState.
bool present(const libusb_device *d) { return d->dev->present && d->dev->session == d->session; }

// As with contexts, membership is checked before `closed` is read. A closed handle stays in the
// set until release_handle_if_done() frees it, which is what lets late use be told from an unknown
// pointer.
bool handle_ok(State &s, libusb_device_handle *h, const char *call) {
  if (!h || !s.handles.count(h)) {
    misuse(s, std::string(call) + " with an unknown device handle");
    return false;
  }
  if (h->closed) {
    misuse(s, std::string(call) + " with a closed device handle");
    return false;
  }
  return true;
}

// Only the first log_limit bytes are kept: with a limit of 64, a 512-byte transfer leaves 64 bytes
// of data. The sequence number runs on through clear_log() and reset(), so entries stay ordered
// across both.
void add_log(State &s, LogEntry e, const uint8_t *bytes, size_t n) {
  e.seq = ++s.log_seq;
  if (bytes && n) e.data.assign(bytes, bytes + std::min(n, s.log_limit));
  s.log.push_back(std::move(e));
}

// The object may be gone on return. It is not taken out of its context's device list here, so the
// caller must have removed it from there first.
void unref_locked(State &s, libusb_device *d) {
  if (--d->refs > 0) return;
  s.device_objects.erase(d);
  delete d;
}

libusb_device *new_device_object(State &s, libusb_context *ctx, const std::shared_ptr<DeviceState> &dev) {
  auto *d = new libusb_device;
  d->ctx = ctx;
  d->dev = dev;
  d->session = dev->session;
  d->address = dev->info.address;
  d->refs = 1;  // the context's reference, while the device is attached
  s.device_objects.insert(d);
  ctx->devices.push_back(d);
  return d;
}

void plug_in(State &s, const std::shared_ptr<DeviceState> &dev) {
  dev->present = true;
  // Must come before the device objects are made, because each copies the session number and would
  // otherwise count as absent at once.
  ++dev->session;
  dev->driver_active = dev->info.kernel_driver;
  dev->claimed_by = nullptr;
  dev->configuration = 1;
  for (libusb_context *ctx : s.contexts) {
    if (ctx->exited) continue;
    libusb_device *d = new_device_object(s, ctx, dev);
    if (!ctx->callbacks.empty()) {
      // The queued message owns a reference of its own, so the object survives an unplug that
      // happens before the message is handled.
      ++d->refs;
      ctx->messages.push_back({LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED, d});
    }
  }
  s.bump();
}

void unplug(State &s, const std::shared_ptr<DeviceState> &dev, bool events) {
  dev->present = false;
  // As on a real bus, the transfer the controller is working on when the device vanishes
  // (the head of each endpoint's queue) fails with an I/O error; the others see NO_DEVICE.
  for (libusb_context *ctx : s.contexts) {
    // Heads are found per context by taking the first match in `inflight`, so that list must be in
    // submission order. With three reads queued on 0x82 and one control transfer, the first read
    // and the control transfer get the I/O error; the other two reads stay undecided.
    std::vector<std::pair<int, int>> seen;  // (handle-less key: device id, endpoint)
    for (TransferPriv *p : ctx->inflight) {
      if (p->dev != dev || p->session != dev->session || p->decided || p->cancel) continue;
      libusb_transfer *t = p->transfer();
      // Control transfers all count as one queue, endpoint 0, whatever their endpoint field says.
      const int ep = t->type == LIBUSB_TRANSFER_TYPE_CONTROL ? 0 : t->endpoint;
      if (std::find(seen.begin(), seen.end(), std::make_pair(dev->id, ep)) != seen.end()) continue;
      seen.push_back({dev->id, ep});
      p->decided = true;
      p->status = LIBUSB_TRANSFER_ERROR;
      // The bytes that had already arrived are still reported with the error.
      p->length = p->partial;
    }
  }
  for (libusb_context *ctx : s.contexts) {
    auto it = std::find_if(ctx->devices.begin(), ctx->devices.end(),
                           [&](libusb_device *d) { return d->dev == dev; });
    if (it == ctx->devices.end()) continue;
    libusb_device *d = *it;
    ctx->devices.erase(it);
    // The context's reference either moves into the message or is dropped here, never both;
    // otherwise the object would leak or be freed too early.
    if (events && !ctx->exited && !ctx->callbacks.empty())
      ctx->messages.push_back({LIBUSB_HOTPLUG_EVENT_DEVICE_LEFT, d});  // the context's reference
    else
      unref_locked(s, d);
  }
  s.bump();
}

// Compares the full address with its direction bit, so 0x02 and 0x82 are different endpoints.
bool has_endpoint(const DeviceState &d, uint8_t endpoint) {
  return std::any_of(d.info.endpoints.begin(), d.info.endpoints.end(),
                     [&](const Endpoint &e) { return e.address == endpoint; });
}

uint16_t packet_size(const DeviceState &d, uint8_t endpoint) { return sim::packet_size(d.info, endpoint); }

// A closed handle lives on while asynchronous or synchronous transfers still use it. Its device
// reference is given back before the delete, since h->device is read from the handle.
void release_handle_if_done(State &s, libusb_device_handle *h) {
  if (!h->closed || h->inflight > 0 || h->sync_inflight > 0) return;
  s.handles.erase(h);
  unref_locked(s, h->device);
  delete h;
}

void build_descriptors(DeviceState &d) {
  d.device_descriptor = device_descriptor(d.info);
  d.config_descriptor = config_descriptor(d.info);
}

// A timeout of 0 means no limit in libusb. It then ends after unlimited_cap_ms, with `capped` set
// so the caller can tell this deadline from one it asked for. The scale applies to real timeouts
// only.
Clock::time_point deadline_after(State &s, unsigned timeout_ms, bool *capped) {
  *capped = false;
  auto now = Clock::now();
  if (timeout_ms == 0) {
    if (s.unlimited_cap_ms == 0) return now + std::chrono::hours(24 * 365);  // for ever, for a test
    *capped = true;
    return now + std::chrono::milliseconds(s.unlimited_cap_ms);
  }
  // Counted in microseconds so that small scales keep their fraction: 5 ms at 0.1 gives 500 us,
  // where whole milliseconds would give 0.
  auto us = static_cast<int64_t>(static_cast<double>(timeout_ms) * 1000.0 * s.timeout_scale);
  return now + std::chrono::microseconds(std::max<int64_t>(us, 0));
}

// Turns an exception into an ordinary error reply, so that none travels on through the callers.
static Reply model_failed(const char *what) {
  std::fprintf(stderr, "simulated libusb: the device model threw: %s\n", what);
  return Reply::fail(LIBUSB_ERROR_OTHER);
}

// Standard descriptor requests are answered from the device's info first and do not reach the
// model. Without a model, other requests fail with a pipe error, as a stalled request does.
Reply ask_control(DeviceState &d, const Setup &setup, std::span<uint8_t> data) {
  Reply r;
  if (standard_descriptor(d.info, setup, data, &r)) return r;
  try {
    r = d.model ? d.model->control(setup, data) : Reply::fail(LIBUSB_ERROR_PIPE);
  } catch (const std::exception &e) {
    return model_failed(e.what());
  } catch (...) {
    return model_failed("unknown exception");
  }
  // Bounds the length by the buffer, so a model that claims more than it was given cannot make a
  // caller read past the end.
  if (r.status == 0) r.length = std::min(r.length, data.size());
  return r;
}

Reply ask_pipe(DeviceState &d, uint8_t endpoint, std::span<uint8_t> buffer, Pipe pipe) {
  Reply r;
  try {
    // Bit 0x80 marks the device-to-host direction. Without a model, reads stay pending and writes
    // are accepted whole.
    if (!d.model)
      r = (endpoint & 0x80) ? Reply::pending() : Reply::ok(buffer.size());
    else if (endpoint & 0x80)
      r = d.model->serve_in(endpoint, buffer, pipe);
    else
      r = d.model->serve_out(endpoint, buffer, pipe);
  } catch (const std::exception &e) {
    return model_failed(e.what());
  } catch (...) {
    return model_failed("unknown exception");
  }
  if (r.status == 0) r.length = std::min(r.length, buffer.size());
  return r;
}

}  // namespace detail

// The models tell the bus that an endpoint may have data.
static const bool kReadyHooked = (set_data_ready_hook([] { bus().wake(); }), true);

// --- Bus ------------------------------------------------------------------------------

using namespace detail;

Bus &bus() {
  static Bus b;
  return b;
}

namespace {

// Runs f(state, device) under the bus lock; `absent` when no device has that id.
template <class R, class F>
R with_device(int id, R absent, F f) {
  // `d` is a shared pointer of its own, so the device outlives the call. The type of `absent` sets
  // the return type.
  State &s = state();
  std::lock_guard lock(s.mu);
  auto d = find_device(s, id);
  return d ? f(s, d) : absent;
}

}  // namespace

// Ids are not reused, even after reset(), so an old id cannot reach a newer device. With
// `attached` false the device is known but absent until arrive().
int Bus::add(const DeviceInfo &info, std::shared_ptr<DeviceModel> model, bool attached) {
  State &s = state();
  std::lock_guard lock(s.mu);
  auto d = std::make_shared<DeviceState>();
  d->id = s.next_id++;
  d->info = info;
  d->model = std::move(model);
  build_descriptors(*d);
  s.devices.push_back(d);
  if (attached) plug_in(s, d);
  return d->id;
}

bool Bus::leave(int id) {
  return with_device(id, false, [](State &s, const std::shared_ptr<DeviceState> &d) {
    if (!d->present) return false;
    unplug(s, d, true);
    return true;
  });
}

bool Bus::arrive(int id, int address) {
  return with_device(id, false, [&](State &s, const std::shared_ptr<DeviceState> &d) {
    if (d->present) return false;
    // Set before plug_in(), which copies the address into the new device objects; zero or less
    // keeps the old one.
    if (address > 0) d->info.address = static_cast<uint8_t>(address);
    plug_in(s, d);
    return true;
  });
}

// Contexts and open handles survive; only devices, queued messages and settings go. Devices are
// unplugged first so that transfers in flight are failed and the contexts' references released
// before the list is emptied.
void Bus::reset() {
  State &s = state();
  std::lock_guard lock(s.mu);
  for (auto &d : s.devices)
    if (d->present) unplug(s, d, false);
  s.devices.clear();
  for (libusb_context *ctx : s.contexts) {
    // Arrival and departure messages each own a reference, which has to be returned before they
    // are dropped.
    for (auto &m : ctx->messages) unref_locked(s, m.device);
    ctx->messages.clear();
  }
  s.log.clear();
  s.misuses.clear();
  s.hotplug_supported = true;
  s.open_hook = nullptr;
  s.close_hook = nullptr;
  s.cancel_races = 0;
  s.timeout_scale = 1.0;
  s.unlimited_cap_ms = 20000;
  s.log_limit = 65536;
  s.bump();
}

size_t Bus::device_count() const {
  State &s = state();
  std::lock_guard lock(s.mu);
  return static_cast<size_t>(std::count_if(s.devices.begin(), s.devices.end(), [](auto &d) { return d->present; }));
}

std::shared_ptr<DeviceModel> Bus::model(int id) const {
  return with_device(id, std::shared_ptr<DeviceModel>(), [](State &, const std::shared_ptr<DeviceState> &d) { return d->model; });
}

// An error of 0 clears a fault set earlier, whatever `times` says.
bool Bus::fail_open(int id, int error, int times) {
  return with_device(id, false, [&](State &, const std::shared_ptr<DeviceState> &d) {
    d->open_error = error;
    d->open_times = error ? times : 0;
    return true;
  });
}

bool Bus::fail_submit(int id, int error, int times, int after) {
  return with_device(id, false, [&](State &, const std::shared_ptr<DeviceState> &d) {
    d->submit_error = error;
    d->submit_times = error ? times : 0;
    d->submit_skip = error && after > 0 ? after : 0;
    return true;
  });
}

void Bus::on_open(std::function<void(int device)> hook) {
  State &s = state();
  std::lock_guard lock(s.mu);
  s.open_hook = std::move(hook);
}

void Bus::on_close(std::function<void(int device)> hook) {
  State &s = state();
  std::lock_guard lock(s.mu);
  s.close_hook = std::move(hook);
}

void Bus::set_hotplug_supported(bool supported) {
  State &s = state();
  std::lock_guard lock(s.mu);
  s.hotplug_supported = supported;
}

int Bus::hotplug_callbacks_running() const {
  State &s = state();
  std::lock_guard lock(s.mu);
  return s.hotplug_running;
}

void Bus::set_timeout_scale(double factor) {
  State &s = state();
  std::lock_guard lock(s.mu);
  // Zero or a negative factor falls back to 1.0, as it would make every timeout expire at once.
  s.timeout_scale = factor > 0 ? factor : 1.0;
}

void Bus::set_unlimited_wait_cap_ms(unsigned ms) {
  State &s = state();
  std::lock_guard lock(s.mu);
  s.unlimited_cap_ms = ms;
}

void Bus::set_log_limit(size_t bytes) {
  State &s = state();
  std::lock_guard lock(s.mu);
  s.log_limit = bytes;
}

// Device 0 stands for the whole log. The caller gets a copy, so it can read on while other threads
// add entries.
std::vector<LogEntry> Bus::log(int device) const {
  State &s = state();
  std::lock_guard lock(s.mu);
  if (device == 0) return s.log;
  std::vector<LogEntry> out;
  for (const auto &e : s.log)
    if (e.device == device) out.push_back(e);
  return out;
}

size_t Bus::log_size() const {
  State &s = state();
  std::lock_guard lock(s.mu);
  return s.log.size();
}

void Bus::clear_log() {
  State &s = state();
  std::lock_guard lock(s.mu);
  // Its storage too: clear() keeps the capacity of the longest log so far, which a memory test
  // of a streaming loop would count as the code's.
  std::vector<LogEntry>().swap(s.log);
}

std::vector<std::string> Bus::misuses() const {
  State &s = state();
  std::lock_guard lock(s.mu);
  return s.misuses;
}

// Reads and empties under one lock, so a misuse reported in between is not lost.
std::vector<std::string> Bus::take_misuses() {
  State &s = state();
  std::lock_guard lock(s.mu);
  return std::exchange(s.misuses, {});
}

// Ended contexts and closed handles are left out, even while they are still stored. `devices`
// counts device objects, one per context and still-referenced old ones included, not attached
// devices.
Stats Bus::stats() const {
  State &s = state();
  std::lock_guard lock(s.mu);
  Stats st;
  st.contexts = static_cast<size_t>(std::count_if(s.contexts.begin(), s.contexts.end(), [](auto *c) { return !c->exited; }));
  st.devices = s.device_objects.size();
  st.handles = static_cast<size_t>(std::count_if(s.handles.begin(), s.handles.end(), [](auto *h) { return !h->closed; }));
  st.transfers = s.transfers.size();
  st.in_flight = static_cast<size_t>(std::count_if(s.transfers.begin(), s.transfers.end(), [](auto *t) { return t->in_flight; }));
  return st;
}

std::vector<libusb_device_handle *> Bus::open_handles(int id) const {
  State &s = state();
  std::lock_guard lock(s.mu);
  std::vector<libusb_device_handle *> open;
  for (libusb_device_handle *h : s.handles)
    if (!h->closed && h->device != nullptr && h->device->dev->id == id) open.push_back(h);
  return open;
}

void Bus::wake() {
  State &s = state();
  std::lock_guard lock(s.mu);
  s.bump();
}

bool Bus::kernel_driver_active(int id) const {
  return with_device(id, false, [](State &, const std::shared_ptr<DeviceState> &d) { return d->driver_active; });
}

bool Bus::interface_claimed(int id) const {
  return with_device(id, false, [](State &, const std::shared_ptr<DeviceState> &d) { return d->claimed_by != nullptr; });
}

int Bus::configuration(int id) const {
  return with_device(id, -1, [](State &, const std::shared_ptr<DeviceState> &d) { return d->configuration; });
}

}  // namespace sim
