// libusb functions of the simulated bus: contexts, library information, error names,
// devices and their descriptors, device handles, interfaces and kernel drivers.
// Transfers and event handling are in libusb_io.cpp, hot-plug in libusb_hotplug.cpp.
#include <libusb.h>

#include <algorithm>
#include <cstdarg>
#include <cstring>

#include "sim/bus/bus_state.h"

using namespace sim;
using namespace sim::detail;

namespace {

// Enters a context in the bus and gives it an object of its own for each device present now, so a
// context created after a device arrived still lists it. Device objects belong to one context: the
// same device has a different libusb_device in each. The caller holds the bus lock.
libusb_context *new_context(State &s) {
  auto *ctx = new libusb_context;
  s.contexts.push_back(ctx);
  for (auto &d : s.devices)
    if (d->present) new_device_object(s, ctx, d);
  return ctx;
}

// Ends a context with the bus lock held. The context's device list and its queued hot-plug
// messages each hold device references; both are given back before the containers are cleared, or
// those device objects would stay alive. The context object itself is not deleted here, only
// marked as exited.
void end_context(State &s, libusb_context *ctx) {
  ctx->exited = true;
  for (libusb_device *d : ctx->devices) unref_locked(s, d);
  ctx->devices.clear();
  for (auto &m : ctx->messages) unref_locked(s, m.device);
  ctx->messages.clear();
  ctx->callbacks.clear();
  s.bump();  // threads still handling its events return
}

// Runs a hook of the bus (Bus::on_open, Bus::on_close) for `device`, outside the bus's lock:
// the hook may call libusb (and the code under test) itself. The lock is held again after it.
void run_hook(std::unique_lock<std::mutex> &lock, const std::function<void(int)> &hook, int device) {
  // Copied while the lock is still held. Once it is released another thread may assign a new hook,
  // and calling through the reference would then race with that.
  const std::function<void(int)> copy = hook;  // the bus's may be replaced meanwhile
  lock.unlock();
  copy(device);
  lock.lock();
}

// Looks the pointer up in the set of live device objects without dereferencing it, so a stale
// pointer can be tested too. An unknown or null device is recorded as a misuse under the name of
// the call, and the caller picks its own error value. Needs the bus lock.
bool device_known(State &s, libusb_device *d, const char *call) {
  if (d && s.device_objects.count(d)) return true;
  misuse(s, std::string(call) + " with an unknown device");
  return false;
}

// What a call on an open handle needs: a valid handle of a device that is still there.
// Answers 0, or the error the call returns.
int check_handle(State &s, libusb_device_handle *h, const char *call) {
  // The order matters: the device may only be read through a handle that passed handle_ok. Callers
  // rely on the difference between the two errors. After INVALID_PARAM they must not touch the
  // handle and return without a log entry; after NO_DEVICE the handle is still usable, so several
  // of them go on to log the failed call.
  if (!handle_ok(s, h, call)) return LIBUSB_ERROR_INVALID_PARAM;
  if (!present(h->device)) return LIBUSB_ERROR_NO_DEVICE;
  return 0;
}

// Adds an entry without payload to the bus log. It reads the device id through the handle, so the
// handle must still be alive: libusb_close logs before it releases the handle.
void log_op(State &s, libusb_device_handle *h, Op op, int number, int result, uint8_t endpoint = 0) {
  LogEntry e;
  e.device = h->device->dev->id;
  e.op = op;
  e.number = number;
  e.result = result;
  e.endpoint = endpoint;
  add_log(s, std::move(e), nullptr, 0);
}

// libusb_config_descriptor with everything it points at, in one allocation.
struct ConfigBlock {
  // Must stay the first member. Callers only get a pointer to it, and
  // libusb_free_config_descriptor casts that pointer back to the whole block.
  libusb_config_descriptor config;
  libusb_interface interface;
  libusb_interface_descriptor altsetting;
  // An array of its own, null for a device without endpoints; libusb_free_config_descriptor
  // deletes it before the block.
  libusb_endpoint_descriptor *endpoints;
};

// Builds the parsed form of the device's only configuration from its DeviceInfo: one interface
// with one alternate setting. The caller owns the result and gives it back with
// libusb_free_config_descriptor. Fields not set below stay zero from the value initialisation,
// among them the interface number and the alternate setting, which match the 0 that the claim and
// alt-setting calls accept.
int make_config(const DeviceState &d, libusb_config_descriptor **out) {
  if (!out) return LIBUSB_ERROR_INVALID_PARAM;
  auto *b = new ConfigBlock{};
  const DeviceInfo &sp = d.info;
  size_t n = sp.endpoints.size();
  b->endpoints = n ? new libusb_endpoint_descriptor[n]{} : nullptr;
  for (size_t i = 0; i < n; ++i) {
    libusb_endpoint_descriptor &e = b->endpoints[i];
    e.bLength = LIBUSB_DT_ENDPOINT_SIZE;
    e.bDescriptorType = LIBUSB_DT_ENDPOINT;
    e.bEndpointAddress = sp.endpoints[i].address;
    e.bmAttributes = sp.endpoints[i].type;
    // Computed by the same max_packet call as in libusb_get_max_packet_size, so the descriptor and
    // that function agree.
    e.wMaxPacketSize = max_packet(sp, sp.endpoints[i]);
    e.bInterval = sp.endpoints[i].interval;
  }
  libusb_interface_descriptor &a = b->altsetting;
  a.bLength = LIBUSB_DT_INTERFACE_SIZE;
  a.bDescriptorType = LIBUSB_DT_INTERFACE;
  a.bNumEndpoints = static_cast<uint8_t>(n);
  a.bInterfaceClass = sp.interface_class;
  a.endpoint = b->endpoints;
  b->interface.altsetting = &b->altsetting;
  b->interface.num_altsetting = 1;
  libusb_config_descriptor &c = b->config;
  c.bLength = LIBUSB_DT_CONFIG_SIZE;
  c.bDescriptorType = LIBUSB_DT_CONFIG;
  // Taken from the raw descriptor bytes kept with the device, not from the size of the structures
  // built here.
  c.wTotalLength = static_cast<uint16_t>(d.config_descriptor.size());
  c.bNumInterfaces = 1;
  // The value that libusb_set_configuration and libusb_get_config_descriptor_by_value accept;
  // change them together.
  c.bConfigurationValue = 1;
  c.bmAttributes = 0x80;
  c.MaxPower = 50;
  c.interface = &b->interface;
  *out = &b->config;
  return LIBUSB_SUCCESS;
}

// The ports from the root to the device. An explicit path wins; otherwise a single port makes a
// path of one, so port 3 gives {3}. Port 0 without a path gives an empty path, as for a device
// that sits on no port.
std::vector<uint8_t> port_path(const DeviceInfo &sp) {
  if (!sp.port_path.empty()) return sp.port_path;
  if (sp.port == 0) return {};
  return {sp.port};
}

const libusb_version kVersion = {1, 0, 26, 11724, "", "simulated USB bus"};

}  // namespace

extern "C" {

// --- Library ------------------------------------------------------------------------

int libusb_init(libusb_context **ctx) {
  // Two kinds of context. With a pointer the caller gets a new context of its own, ended by one
  // libusb_exit. With null the callers share one default context, created by the first of them and
  // counted in default_refs.
  return guarded([&]() -> int {
    State &s = state();
    std::lock_guard lock(s.mu);
    if (ctx) {
      *ctx = new_context(s);
      return 0;
    }
    if (!s.default_ctx) {
      s.default_ctx = new_context(s);
      s.default_ctx->is_default = true;
    }
    ++s.default_ctx->default_refs;
    return 0;
  });
}

void libusb_exit(libusb_context *ctx) {
  State &s = state();
  std::lock_guard lock(s.mu);
  // The default context ends with its last user: after two libusb_init(nullptr) calls the first
  // libusb_exit(nullptr) only lowers the count from 2 to 1, the second ends it. The pointer is
  // then cleared so that a later libusb_init(nullptr) builds a fresh one. An exit without a
  // default context does nothing.
  if (!ctx) {
    if (!s.default_ctx) return;
    if (--s.default_ctx->default_refs > 0) return;
    end_context(s, s.default_ctx);
    s.default_ctx = nullptr;
    return;
  }
  // Checked before anything is released, so a context that context_ok refuses is not ended again.
  if (!context_ok(s, ctx, "libusb_exit")) return;
  end_context(s, ctx);
}

void libusb_set_debug(libusb_context *, int) {}

void libusb_set_log_cb(libusb_context *, libusb_log_cb, int) {}

// Accepts the options without effect: the variable argument, such as the log level, is not read.
int libusb_set_option(libusb_context *, enum libusb_option option, ...) {
  switch (option) {
    case LIBUSB_OPTION_LOG_LEVEL:
    case LIBUSB_OPTION_WEAK_AUTHORITY:
      return LIBUSB_SUCCESS;
    case LIBUSB_OPTION_USE_USBDK:
      return LIBUSB_ERROR_NOT_SUPPORTED;
    default:
      return LIBUSB_ERROR_INVALID_PARAM;
  }
}

const struct libusb_version *libusb_get_version(void) { return &kVersion; }

int libusb_has_capability(uint32_t capability) {
  switch (capability) {
    case LIBUSB_CAP_HAS_CAPABILITY:
    case LIBUSB_CAP_SUPPORTS_DETACH_KERNEL_DRIVER:
      return 1;
    // The only answer that depends on the bus: a test can make the platform look as if it had no
    // hot-plug support. The lock is needed just for this flag.
    case LIBUSB_CAP_HAS_HOTPLUG: {
      State &s = state();
      std::lock_guard lock(s.mu);
      return s.hotplug_supported ? 1 : 0;
    }
    default:
      return 0;
  }
}

// Takes error codes and transfer statuses alike. They can share one switch because libusb's errors
// are negative and its failed statuses positive; only 0 belongs to both, hence its double name.
const char *libusb_error_name(int code) {
  switch (code) {
    case LIBUSB_ERROR_IO: return "LIBUSB_ERROR_IO";
    case LIBUSB_ERROR_INVALID_PARAM: return "LIBUSB_ERROR_INVALID_PARAM";
    case LIBUSB_ERROR_ACCESS: return "LIBUSB_ERROR_ACCESS";
    case LIBUSB_ERROR_NO_DEVICE: return "LIBUSB_ERROR_NO_DEVICE";
    case LIBUSB_ERROR_NOT_FOUND: return "LIBUSB_ERROR_NOT_FOUND";
    case LIBUSB_ERROR_BUSY: return "LIBUSB_ERROR_BUSY";
    case LIBUSB_ERROR_TIMEOUT: return "LIBUSB_ERROR_TIMEOUT";
    case LIBUSB_ERROR_OVERFLOW: return "LIBUSB_ERROR_OVERFLOW";
    case LIBUSB_ERROR_PIPE: return "LIBUSB_ERROR_PIPE";
    case LIBUSB_ERROR_INTERRUPTED: return "LIBUSB_ERROR_INTERRUPTED";
    case LIBUSB_ERROR_NO_MEM: return "LIBUSB_ERROR_NO_MEM";
    case LIBUSB_ERROR_NOT_SUPPORTED: return "LIBUSB_ERROR_NOT_SUPPORTED";
    case LIBUSB_ERROR_OTHER: return "LIBUSB_ERROR_OTHER";
    case LIBUSB_TRANSFER_ERROR: return "LIBUSB_TRANSFER_ERROR";
    case LIBUSB_TRANSFER_TIMED_OUT: return "LIBUSB_TRANSFER_TIMED_OUT";
    case LIBUSB_TRANSFER_CANCELLED: return "LIBUSB_TRANSFER_CANCELLED";
    case LIBUSB_TRANSFER_STALL: return "LIBUSB_TRANSFER_STALL";
    case LIBUSB_TRANSFER_NO_DEVICE: return "LIBUSB_TRANSFER_NO_DEVICE";
    case LIBUSB_TRANSFER_OVERFLOW: return "LIBUSB_TRANSFER_OVERFLOW";
    case 0: return "LIBUSB_SUCCESS / LIBUSB_TRANSFER_COMPLETED";
    default: return "**UNKNOWN**";
  }
}

int libusb_setlocale(const char *locale) {
  // Only the first two letters count: "en" and "en-GB" succeed, "fr" answers NOT_FOUND, and "e" or
  // null is an invalid parameter. libusb_strerror has English texts only.
  if (!locale || std::strlen(locale) < 2) return LIBUSB_ERROR_INVALID_PARAM;
  return std::strncmp(locale, "en", 2) == 0 ? LIBUSB_SUCCESS : LIBUSB_ERROR_NOT_FOUND;
}

const char *libusb_strerror(int code) {
  switch (code) {
    case LIBUSB_SUCCESS: return "Success";
    case LIBUSB_ERROR_IO: return "Input/Output Error";
    case LIBUSB_ERROR_INVALID_PARAM: return "Invalid parameter";
    case LIBUSB_ERROR_ACCESS: return "Access denied (insufficient permissions)";
    case LIBUSB_ERROR_NO_DEVICE: return "No such device (it may have been disconnected)";
    case LIBUSB_ERROR_NOT_FOUND: return "Entity not found";
    case LIBUSB_ERROR_BUSY: return "Resource busy";
    case LIBUSB_ERROR_TIMEOUT: return "Operation timed out";
    case LIBUSB_ERROR_OVERFLOW: return "Overflow";
    case LIBUSB_ERROR_PIPE: return "Pipe error";
    case LIBUSB_ERROR_INTERRUPTED: return "System call interrupted (perhaps due to signal)";
    case LIBUSB_ERROR_NO_MEM: return "Insufficient memory";
    case LIBUSB_ERROR_NOT_SUPPORTED: return "Operation not supported or unimplemented on this platform";
    case LIBUSB_ERROR_OTHER: return "Other error";
    default: return "Unknown error";
  }
}

// --- Devices ------------------------------------------------------------------------

ssize_t libusb_get_device_list(libusb_context *ctx, libusb_device ***list) {
  return guarded([&]() -> int {
    State &s = state();
    std::lock_guard lock(s.mu);
    if (!list) return LIBUSB_ERROR_INVALID_PARAM;
    // A null context is resolved first, so that the check and the listing below work on the
    // context actually meant.
    ctx = resolve(s, ctx);
    if (!context_ok(s, ctx, "libusb_get_device_list")) return LIBUSB_ERROR_INVALID_PARAM;
    size_t n = ctx->devices.size();
    // One slot more than there are devices, for the null that ends the list.
    // libusb_free_device_list walks to that null and has no count.
    auto **out = new libusb_device *[n + 1];
    for (size_t i = 0; i < n; ++i) {
      out[i] = ctx->devices[i];
      // Each entry carries its own reference, so a listed device object outlives an unplug until
      // the caller gives the reference back, through libusb_free_device_list or
      // libusb_unref_device.
      ++out[i]->refs;
    }
    out[n] = nullptr;
    *list = out;
    return static_cast<int>(n);
  });
}

void libusb_free_device_list(libusb_device **list, int unref_devices) {
  if (!list) return;
  State &s = state();
  std::lock_guard lock(s.mu);
  // With 0 only the array goes and the caller keeps the references. Each entry is checked first,
  // so one that was already released too often is reported as a misuse and not touched.
  if (unref_devices)
    for (libusb_device **d = list; *d; ++d)
      if (device_known(s, *d, "libusb_free_device_list")) unref_locked(s, *d);
  delete[] list;
}

libusb_device *libusb_ref_device(libusb_device *dev) {
  State &s = state();
  std::lock_guard lock(s.mu);
  if (device_known(s, dev, "libusb_ref_device")) ++dev->refs;
  return dev;
}

void libusb_unref_device(libusb_device *dev) {
  // Null is ignored here, while libusb_ref_device reports it as a misuse.
  if (!dev) return;
  State &s = state();
  std::lock_guard lock(s.mu);
  if (device_known(s, dev, "libusb_unref_device")) unref_locked(s, dev);
}

int libusb_get_device_descriptor(libusb_device *dev, struct libusb_device_descriptor *desc) {
  State &s = state();
  std::lock_guard lock(s.mu);
  if (!desc || !device_known(s, dev, "libusb_get_device_descriptor")) return LIBUSB_ERROR_INVALID_PARAM;
  // Parsed from the raw 18 bytes of the device, so both forms say the same. There is no check for
  // presence: the descriptor can still be read from a device that has left, as long as its object
  // is referenced.
  const std::vector<uint8_t> &r = dev->dev->device_descriptor;
  // USB sends 16-bit fields low byte first: bytes 0x34, 0x12 at index 8 give the vendor id 0x1234.
  auto u16 = [&](size_t i) { return static_cast<uint16_t>(r[i] | (r[i + 1] << 8)); };
  desc->bLength = r[0];
  desc->bDescriptorType = r[1];
  desc->bcdUSB = u16(2);
  desc->bDeviceClass = r[4];
  desc->bDeviceSubClass = r[5];
  desc->bDeviceProtocol = r[6];
  desc->bMaxPacketSize0 = r[7];
  desc->idVendor = u16(8);
  desc->idProduct = u16(10);
  desc->bcdDevice = u16(12);
  desc->iManufacturer = r[14];
  desc->iProduct = r[15];
  desc->iSerialNumber = r[16];
  desc->bNumConfigurations = r[17];
  return LIBUSB_SUCCESS;
}

int libusb_get_config_descriptor(libusb_device *dev, uint8_t config_index, struct libusb_config_descriptor **config) {
  return guarded([&]() -> int {
    State &s = state();
    std::lock_guard lock(s.mu);
    if (!device_known(s, dev, "libusb_get_config_descriptor")) return LIBUSB_ERROR_INVALID_PARAM;
    // The device has a single configuration, so index 0 is the only one. It is found by index even
    // while the device is unconfigured, unlike in libusb_get_active_config_descriptor.
    if (config_index != 0) return LIBUSB_ERROR_NOT_FOUND;
    return make_config(*dev->dev, config);
  });
}

int libusb_get_active_config_descriptor(libusb_device *dev, struct libusb_config_descriptor **config) {
  return guarded([&]() -> int {
    State &s = state();
    std::lock_guard lock(s.mu);
    if (!device_known(s, dev, "libusb_get_active_config_descriptor")) return LIBUSB_ERROR_INVALID_PARAM;
    // A present device set to configuration 0 has no active configuration. For a device that has
    // left, the state is not consulted and the descriptor is still given.
    if (present(dev) && dev->dev->configuration == 0) return LIBUSB_ERROR_NOT_FOUND;
    return make_config(*dev->dev, config);
  });
}

int libusb_get_config_descriptor_by_value(libusb_device *dev, uint8_t value, struct libusb_config_descriptor **config) {
  return guarded([&]() -> int {
    State &s = state();
    std::lock_guard lock(s.mu);
    if (!device_known(s, dev, "libusb_get_config_descriptor_by_value")) return LIBUSB_ERROR_INVALID_PARAM;
    // Looks for bConfigurationValue, not the index: the configuration at index 0 has the value 1.
    if (value != 1) return LIBUSB_ERROR_NOT_FOUND;
    return make_config(*dev->dev, config);
  });
}

void libusb_free_config_descriptor(struct libusb_config_descriptor *config) {
  if (!config) return;
  // Valid only for pointers made by make_config, whose block starts with the descriptor.
  auto *b = reinterpret_cast<ConfigBlock *>(config);
  delete[] b->endpoints;
  delete b;
}

uint8_t libusb_get_bus_number(libusb_device *dev) {
  State &s = state();
  std::lock_guard lock(s.mu);
  return device_known(s, dev, "libusb_get_bus_number") ? dev->dev->info.bus : 0;
}

uint8_t libusb_get_port_number(libusb_device *dev) {
  State &s = state();
  std::lock_guard lock(s.mu);
  if (!device_known(s, dev, "libusb_get_port_number")) return 0;
  auto path = port_path(dev->dev->info);
  // The last port of the path is the one the device itself is plugged into: {1, 4} gives 4. 0
  // means no port.
  return path.empty() ? 0 : path.back();
}

int libusb_get_port_numbers(libusb_device *dev, uint8_t *port_numbers, int port_numbers_len) {
  return guarded([&]() -> int {
    State &s = state();
    std::lock_guard lock(s.mu);
    if (port_numbers_len <= 0 || !device_known(s, dev, "libusb_get_port_numbers")) return LIBUSB_ERROR_INVALID_PARAM;
    auto path = port_path(dev->dev->info);
    // Tested before the copy, so a buffer that is too short is left untouched. An empty path is no
    // error and answers 0.
    if (path.size() > static_cast<size_t>(port_numbers_len)) return LIBUSB_ERROR_OVERFLOW;
    std::copy(path.begin(), path.end(), port_numbers);
    return static_cast<int>(path.size());
  });
}

int libusb_get_port_path(libusb_context *, libusb_device *dev, uint8_t *path, uint8_t path_length) {
  return libusb_get_port_numbers(dev, path, path_length);
}

libusb_device *libusb_get_parent(libusb_device *dev) {
  State &s = state();
  std::lock_guard lock(s.mu);
  if (!device_known(s, dev, "libusb_get_parent") || dev->dev->info.parent == 0) return nullptr;
  // The parent is searched among the devices of the same context, since objects of another context
  // must not be mixed in. The result carries no reference of its own; a caller that keeps it must
  // take one. A parent that is not listed gives null.
  for (libusb_device *d : dev->ctx->devices)
    if (d->dev->id == dev->dev->info.parent) return d;
  return nullptr;
}

uint8_t libusb_get_device_address(libusb_device *dev) {
  State &s = state();
  std::lock_guard lock(s.mu);
  return device_known(s, dev, "libusb_get_device_address") ? dev->address : 0;
}

int libusb_get_device_speed(libusb_device *dev) {
  State &s = state();
  std::lock_guard lock(s.mu);
  return device_known(s, dev, "libusb_get_device_speed") ? dev->dev->info.speed : LIBUSB_SPEED_UNKNOWN;
}

int libusb_get_max_packet_size(libusb_device *dev, unsigned char endpoint) {
  State &s = state();
  std::lock_guard lock(s.mu);
  if (!device_known(s, dev, "libusb_get_max_packet_size")) return LIBUSB_ERROR_INVALID_PARAM;
  // An endpoint matches by its full address, direction bit included: 0x02 and 0x82 are different
  // endpoints.
  for (const Endpoint &e : dev->dev->info.endpoints)
    if (e.address == endpoint) return max_packet(dev->dev->info, e);
  return LIBUSB_ERROR_NOT_FOUND;
}

int libusb_get_max_iso_packet_size(libusb_device *dev, unsigned char endpoint) {
  return libusb_get_max_packet_size(dev, endpoint);
}

// --- Handles ------------------------------------------------------------------------

int libusb_open(libusb_device *dev, libusb_device_handle **dev_handle) {
  return guarded([&]() -> int {
    State &s = state();
    std::unique_lock lock(s.mu);
    if (!dev_handle || !device_known(s, dev, "libusb_open")) return LIBUSB_ERROR_INVALID_PARAM;
    // The hook runs without the lock, so the device object may be released meanwhile. It is
    // therefore looked up again before it is used, and the presence test comes after the hook so
    // that a hook which unplugs the device makes this open fail.
    if (s.open_hook) {
      run_hook(lock, s.open_hook, dev->dev->id);
      if (!device_known(s, dev, "libusb_open")) return LIBUSB_ERROR_INVALID_PARAM;
    }
    DeviceState &d = *dev->dev;
    int r = 0;
    if (!present(dev)) {
      r = LIBUSB_ERROR_NO_DEVICE;
    } else if (d.open_times != 0) {
      if (d.open_times > 0) --d.open_times;
      r = d.open_error;
    }
    // Failed opens are logged as well; only calls with invalid arguments leave no entry.
    LogEntry e;
    e.device = d.id;
    e.op = Op::Open;
    e.result = r;
    add_log(s, std::move(e), nullptr, 0);
    if (r != 0) return r;
    auto *h = new libusb_device_handle;
    h->device = dev;
    // The handle keeps the device object alive, even after the caller has dropped the reference
    // from the device list.
    ++dev->refs;
    s.handles.insert(h);
    *dev_handle = h;
    return 0;
  });
}

void libusb_close(libusb_device_handle *h) {
  if (!h) return;
  State &s = state();
  std::unique_lock lock(s.mu);
  if (!handle_ok(s, h, "libusb_close")) return;
  // As in libusb_open, the hook runs unlocked and may close this very handle, so the handle is
  // checked a second time.
  if (s.close_hook) {
    run_hook(lock, s.close_hook, h->device->dev->id);
    if (!handle_ok(s, h, "libusb_close")) return;
  }
  DeviceState &d = *h->device->dev;
  // Closing gives up the claim. The kernel driver returns only if the claim itself had detached it
  // and the device is still there; a driver detached by libusb_detach_kernel_driver stays off.
  if (d.claimed_by == h) {
    d.claimed_by = nullptr;
    if (h->detached_by_claim && present(h->device)) d.driver_active = d.info.kernel_driver;
  }
  h->closed = true;
  log_op(s, h, Op::Close, 0, 0);
  // libusb drops the transfers still in flight of a closed handle: their callbacks never
  // come, so whoever waits for them waits for ever. That is a misuse of the caller's.
  auto &queue = h->device->ctx->inflight;
  bool dropped = false;
  // The queue belongs to the context and holds transfers of other handles too, so those are
  // skipped. Ours are only marked in this pass and erased together afterwards, because erasing
  // here would upset the iteration.
  for (TransferPriv *p : queue) {
    if (p->handle != h) continue;
    p->in_flight = false;
    --h->inflight;
    dropped = true;
  }
  // libusb frees the handle that a synchronous transfer on another thread still waits on.
  if (h->sync_inflight > 0) misuse(s, "libusb_close with a synchronous transfer in flight");
  if (dropped) {
    misuse(s, "libusb_close with transfers in flight (their callbacks never come)");
    std::erase_if(queue, [](TransferPriv *p) { return !p->in_flight; });
  }
  // Wakes threads waiting on the bus, so that they look again at a state that has just lost a
  // handle and perhaps transfers.
  s.bump();
  // Must be the last use of the handle here, since it may be gone afterwards.
  release_handle_if_done(s, h);
}

// A closed handle still answers while callbacks of its transfers run (it lives until they
// are delivered); a handle that is gone is a misuse.
libusb_device *libusb_get_device(libusb_device_handle *h) {
  State &s = state();
  std::lock_guard lock(s.mu);
  // Asks only whether the handle still exists and does not go through handle_ok, which also covers
  // a handle that is closed but not yet released.
  if (h && s.handles.count(h)) return h->device;
  misuse(s, "libusb_get_device with an unknown device handle");
  return nullptr;
}

libusb_device_handle *libusb_open_device_with_vid_pid(libusb_context *ctx, uint16_t vendor_id, uint16_t product_id) {
  libusb_device *found = nullptr;
  {
    State &s = state();
    std::lock_guard lock(s.mu);
    ctx = resolve(s, ctx);
    if (!context_ok(s, ctx, "libusb_open_device_with_vid_pid")) return nullptr;
    for (libusb_device *d : ctx->devices)
      if (d->dev->info.vid == vendor_id && d->dev->info.pid == product_id) {
        found = d;
        // A temporary reference that keeps the device object alive between this lock and the one
        // libusb_open takes. The lock has to be dropped in between, because the mutex is not
        // recursive. libusb_open takes a reference for the handle, so this one is given back
        // whether the open succeeds or not.
        ++found->refs;
        break;
      }
  }
  if (!found) return nullptr;
  libusb_device_handle *h = nullptr;
  if (libusb_open(found, &h) != 0) h = nullptr;
  libusb_unref_device(found);
  return h;
}

int libusb_get_configuration(libusb_device_handle *h, int *config) {
  State &s = state();
  std::lock_guard lock(s.mu);
  if (int r = check_handle(s, h, "libusb_get_configuration")) return r;
  if (!config) return LIBUSB_ERROR_INVALID_PARAM;
  *config = h->device->dev->configuration;
  return 0;
}

int libusb_set_configuration(libusb_device_handle *h, int configuration) {
  State &s = state();
  std::lock_guard lock(s.mu);
  int r = check_handle(s, h, "libusb_set_configuration");
  // Returns only for an invalid handle. When the device is gone, r skips the change below but the
  // call is still logged with its error.
  if (r == LIBUSB_ERROR_INVALID_PARAM) return r;
  DeviceState &d = *h->device->dev;
  if (r == 0) {
    // Refused while any handle holds the interface, this one included. Both -1 and 0 leave the
    // device unconfigured, and the interface cannot be claimed until configuration 1 is set again.
    if (d.claimed_by)
      r = LIBUSB_ERROR_BUSY;
    else if (configuration == -1 || configuration == 0)
      d.configuration = 0;
    else if (configuration == 1)
      d.configuration = 1;
    else
      r = LIBUSB_ERROR_NOT_FOUND;
  }
  log_op(s, h, Op::SetConfiguration, configuration, r);
  return r;
}

int libusb_claim_interface(libusb_device_handle *h, int interface_number) {
  State &s = state();
  std::lock_guard lock(s.mu);
  int r = check_handle(s, h, "libusb_claim_interface");
  if (r == LIBUSB_ERROR_INVALID_PARAM) return r;
  DeviceState &d = *h->device->dev;
  if (r == 0) {
    // An unconfigured device has no interface to claim, so this comes before the question of who
    // holds it.
    if (interface_number != 0 || d.configuration == 0) {
      r = LIBUSB_ERROR_NOT_FOUND;
    } else if (d.claimed_by && d.claimed_by != h) {
      r = LIBUSB_ERROR_BUSY;
    } else if (d.claimed_by != h) {
      if (d.driver_active && h->auto_detach) {
        d.driver_active = false;
        h->detached_by_claim = true;
      }
      if (d.driver_active)
        r = LIBUSB_ERROR_BUSY;
      else
        d.claimed_by = h;
    }
  }
  log_op(s, h, Op::ClaimInterface, interface_number, r);
  return r;
}

int libusb_release_interface(libusb_device_handle *h, int interface_number) {
  State &s = state();
  std::lock_guard lock(s.mu);
  // Uses handle_ok and not check_handle, so a claim on a device that has left is still cleared
  // before NO_DEVICE is answered.
  if (!handle_ok(s, h, "libusb_release_interface")) return LIBUSB_ERROR_INVALID_PARAM;
  DeviceState &d = *h->device->dev;
  int r = 0;
  if (interface_number != 0 || d.claimed_by != h) {
    r = LIBUSB_ERROR_NOT_FOUND;
  } else {
    d.claimed_by = nullptr;
    if (!present(h->device)) {
      r = LIBUSB_ERROR_NO_DEVICE;
    } else if (h->detached_by_claim) {
      // Restores what the device was described with, and clears the mark so that a later close
      // does not restore it a second time.
      d.driver_active = d.info.kernel_driver;
      h->detached_by_claim = false;
    }
  }
  log_op(s, h, Op::ReleaseInterface, interface_number, r);
  return r;
}

int libusb_set_interface_alt_setting(libusb_device_handle *h, int interface_number, int alternate_setting) {
  State &s = state();
  std::lock_guard lock(s.mu);
  int r = check_handle(s, h, "libusb_set_interface_alt_setting");
  if (r == LIBUSB_ERROR_INVALID_PARAM) return r;
  // The interface must be claimed by this very handle, and 0 is its only alternate setting.
  if (r == 0 && (interface_number != 0 || h->device->dev->claimed_by != h || alternate_setting != 0))
    r = LIBUSB_ERROR_NOT_FOUND;
  log_op(s, h, Op::SetAltSetting, alternate_setting, r);
  return r;
}

int libusb_clear_halt(libusb_device_handle *h, unsigned char endpoint) {
  State &s = state();
  std::unique_lock lock(s.mu);
  int r = check_handle(s, h, "libusb_clear_halt");
  if (r == LIBUSB_ERROR_INVALID_PARAM) return r;
  // A shared pointer of its own keeps the device state and its model alive while the lock is
  // released.
  std::shared_ptr<DeviceState> d = h->device->dev;
  if (r == 0 && !has_endpoint(*d, endpoint)) r = LIBUSB_ERROR_NOT_FOUND;
  if (r == 0 && d->model) {
    // The model runs without the lock: it may call back into the bus, which would deadlock on a
    // mutex already held. Without a model the clear simply succeeds.
    lock.unlock();
    r = guarded([&]() -> int { return d->model->serve_clear_halt(endpoint); });
    lock.lock();
  }
  log_op(s, h, Op::ClearHalt, 0, r, endpoint);
  return r;
}

int libusb_reset_device(libusb_device_handle *h) {
  State &s = state();
  std::unique_lock lock(s.mu);
  int r = check_handle(s, h, "libusb_reset_device");
  if (r == LIBUSB_ERROR_INVALID_PARAM) return r;
  std::shared_ptr<DeviceState> d = h->device->dev;
  // Same pattern as libusb_clear_halt: the model decides the result outside the lock, and a device
  // without a model answers 0.
  if (r == 0 && d->model) {
    lock.unlock();
    r = guarded([&]() -> int { return d->model->serve_reset(); });
    lock.lock();
  }
  log_op(s, h, Op::ResetDevice, 0, r);
  return r;
}

int libusb_kernel_driver_active(libusb_device_handle *h, int interface_number) {
  State &s = state();
  std::lock_guard lock(s.mu);
  if (int r = check_handle(s, h, "libusb_kernel_driver_active")) return r;
  if (interface_number != 0) return LIBUSB_ERROR_NOT_FOUND;
  return h->device->dev->driver_active ? 1 : 0;
}

int libusb_detach_kernel_driver(libusb_device_handle *h, int interface_number) {
  State &s = state();
  std::lock_guard lock(s.mu);
  if (int r = check_handle(s, h, "libusb_detach_kernel_driver")) return r;
  DeviceState &d = *h->device->dev;
  if (interface_number != 0) return LIBUSB_ERROR_INVALID_PARAM;
  if (!d.driver_active) return LIBUSB_ERROR_NOT_FOUND;
  // Does not set detached_by_claim, so neither release nor close undoes it;
  // libusb_attach_kernel_driver does.
  d.driver_active = false;
  return 0;
}

int libusb_attach_kernel_driver(libusb_device_handle *h, int interface_number) {
  State &s = state();
  std::lock_guard lock(s.mu);
  if (int r = check_handle(s, h, "libusb_attach_kernel_driver")) return r;
  DeviceState &d = *h->device->dev;
  if (interface_number != 0) return LIBUSB_ERROR_INVALID_PARAM;
  // The driver cannot return while a handle holds the interface, so the claim has to be released
  // first. A device described without a kernel driver answers NOT_FOUND.
  if (d.driver_active || d.claimed_by) return LIBUSB_ERROR_BUSY;
  if (!d.info.kernel_driver) return LIBUSB_ERROR_NOT_FOUND;
  d.driver_active = true;
  return 0;
}

int libusb_set_auto_detach_kernel_driver(libusb_device_handle *h, int enable) {
  State &s = state();
  std::lock_guard lock(s.mu);
  if (!handle_ok(s, h, "libusb_set_auto_detach_kernel_driver")) return LIBUSB_ERROR_INVALID_PARAM;
  // Only remembered here; it takes effect at the next claim and does not change one already made.
  h->auto_detach = enable != 0;
  return 0;
}

int libusb_get_string_descriptor_ascii(libusb_device_handle *h, uint8_t desc_index, unsigned char *data, int length) {
  // Index 0 is not a text but the table of languages, which is read below. The length must leave
  // room for at least the closing zero.
  if (desc_index == 0 || !data || length <= 0) return LIBUSB_ERROR_INVALID_PARAM;
  unsigned char buf[255];
  int r = libusb_get_string_descriptor(h, 0, 0, buf, sizeof buf);
  if (r < 0) return r;
  // Two header bytes and one language id make 4; less means there is no language to ask in. The
  // first language of the table is used.
  if (r < 4) return LIBUSB_ERROR_IO;
  uint16_t langid = static_cast<uint16_t>(buf[2] | (buf[3] << 8));
  r = libusb_get_string_descriptor(h, desc_index, langid, buf, sizeof buf);
  if (r < 0) return r;
  // buf[0] is the length the device states. It may not exceed the bytes received, or the loop
  // would read what the earlier request left in the buffer.
  if (r < 2 || buf[1] != LIBUSB_DT_STRING || buf[0] > r) return LIBUSB_ERROR_IO;
  int di = 0;
  // Text is UTF-16 with the low byte first, from byte 2 on. For "AB" buf[0] is 6, so si takes 2
  // and 4 and the result is 2. With length 2 only "A" fits, as one byte is kept for the closing
  // zero. A character outside ASCII becomes '?'.
  for (int si = 2; si + 1 < buf[0] && di < length - 1; si += 2)
    data[di++] = (buf[si] & 0x80) || buf[si + 1] ? '?' : buf[si];
  data[di] = 0;
  return di;
}

}  // extern "C"
