// Hot-plug of the simulated bus. A device that a test plugs in or out puts one message
// on every context that has callbacks; the thread that next handles that context's
// events runs the matching callbacks (see libusb_io.cpp), so a callback registered on
// one context never runs for another context's events.
#include <libusb.h>

#include <algorithm>

#include "sim/bus/bus_state.h"

using namespace sim;
using namespace sim::detail;

namespace {

// `events` is a bit mask and `event` one bit of it: a callback registered for 3 (arrived 1, left
// 2) matches a departure since 3 & 2 is not zero. The filters combine, so each must be the
// wildcard or equal the device's value.
bool matches(const HotplugCallback &cb, int event, const DeviceState &d) {
  return (cb.events & event) && (cb.vid == LIBUSB_HOTPLUG_MATCH_ANY || cb.vid == d.info.vid) &&
         (cb.pid == LIBUSB_HOTPLUG_MATCH_ANY || cb.pid == d.info.pid) &&
         (cb.dev_class == LIBUSB_HOTPLUG_MATCH_ANY || cb.dev_class == d.info.device_class);
}

bool registered(libusb_context *ctx, libusb_hotplug_callback_handle handle) {
  return std::any_of(ctx->callbacks.begin(), ctx->callbacks.end(),
                     [&](const HotplugCallback &c) { return c.handle == handle; });
}

// A handle that is not in the list removes nothing, so deregistering twice does no harm.
void deregister(libusb_context *ctx, libusb_hotplug_callback_handle handle) {
  std::erase_if(ctx->callbacks, [&](const HotplugCallback &c) { return c.handle == handle; });
}

// Runs the callbacks that match one event; a callback that answers 1 is deregistered.
void run_callbacks(std::unique_lock<std::mutex> &lock, libusb_context *ctx, libusb_device *device,
                   libusb_hotplug_event event) {
  // Iterates over a copy because a callback, run without the lock, may change the list. One
  // registered meanwhile does not see this event.
  std::vector<HotplugCallback> callbacks = ctx->callbacks;
  for (const HotplugCallback &cb : callbacks) {
    // The copy can be stale by now: an earlier callback may have deregistered this one or ended
    // the context, so both are checked again under the lock.
    if (ctx->exited || !registered(ctx, cb.handle) || !matches(cb, event, *device->dev)) continue;
    State &s = state();
    ++s.hotplug_running;
    // Callbacks may call libusb functions that take this same mutex, which would deadlock if it
    // were still held.
    lock.unlock();
    int r = cb.fn(ctx, device, event, cb.user);
    lock.lock();
    --s.hotplug_running;
    s.bump();
    if (r == 1) deregister(ctx, cb.handle);
  }
}

}  // namespace

namespace sim::detail {

// Expects the lock held and returns with it held, though it is released around each callback.
void deliver_hotplug(std::unique_lock<std::mutex> &lock, libusb_context *ctx, std::vector<HotplugMessage> messages) {
  State &s = state();
  for (HotplugMessage &m : messages) {
    run_callbacks(lock, ctx, m.device, m.event);
    // Drops the message's device reference even when no callback matched or the context has
    // exited.
    unref_locked(s, m.device);
  }
}

}  // namespace sim::detail

extern "C" {

int libusb_hotplug_register_callback(libusb_context *ctx, int events, int flags, int vendor_id, int product_id,
                                     int dev_class, libusb_hotplug_callback_fn cb_fn, void *user_data,
                                     libusb_hotplug_callback_handle *callback_handle) {
  return guarded([&]() -> int {
    State &s = state();
    std::unique_lock lock(s.mu);
    ctx = resolve(s, ctx);
    if (!context_ok(s, ctx, "libusb_hotplug_register_callback")) return LIBUSB_ERROR_INVALID_PARAM;
    if (!s.hotplug_supported) return LIBUSB_ERROR_NOT_SUPPORTED;
    const int all_events = LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED | LIBUSB_HOTPLUG_EVENT_DEVICE_LEFT;
    // The wildcard is tested before the range because it is negative and would fail the mask. A
    // vendor id of 0x10000 or an event mask of 4 is refused.
    if (events == 0 || (events & ~all_events) || !cb_fn ||
        (vendor_id != LIBUSB_HOTPLUG_MATCH_ANY && (vendor_id & ~0xffff)) ||
        (product_id != LIBUSB_HOTPLUG_MATCH_ANY && (product_id & ~0xffff)) ||
        (dev_class != LIBUSB_HOTPLUG_MATCH_ANY && (dev_class & ~0xff)))
      return LIBUSB_ERROR_INVALID_PARAM;
    HotplugCallback cb{s.next_callback++, events, vendor_id, product_id, dev_class, cb_fn, user_data};
    ctx->callbacks.push_back(cb);
    // Stored before the announcements below, so the callback can already use its handle, for
    // instance to deregister itself.
    if (callback_handle) *callback_handle = cb.handle;
    // Devices already attached are announced on the registering thread, as libusb does.
    if ((flags & LIBUSB_HOTPLUG_ENUMERATE) && (events & LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED)) {
      std::vector<libusb_device *> attached = ctx->devices;
      // Every device is referenced before the first callback, since the lock is dropped in the
      // loop and a later device could be released meanwhile.
      for (libusb_device *d : attached) ++d->refs;
      for (libusb_device *d : attached) {
        // Once the callback is deregistered, the remaining devices are not announced: with three
        // attached and a 1 returned for the first, the other two only lose their reference.
        if (registered(ctx, cb.handle) && matches(cb, LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED, *d->dev)) {
          ++s.hotplug_running;
          lock.unlock();
          int r = cb_fn(ctx, d, LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED, user_data);
          lock.lock();
          --s.hotplug_running;
          s.bump();
          if (r == 1) deregister(ctx, cb.handle);
        }
        unref_locked(s, d);
      }
    }
    return LIBUSB_SUCCESS;
  });
}

// Does not wait for a callback already running on another thread, so the user data must outlive
// that call.
void libusb_hotplug_deregister_callback(libusb_context *ctx, libusb_hotplug_callback_handle callback_handle) {
  State &s = state();
  std::lock_guard lock(s.mu);
  ctx = resolve(s, ctx);
  if (!context_ok(s, ctx, "libusb_hotplug_deregister_callback")) return;
  deregister(ctx, callback_handle);
}

void *libusb_hotplug_get_user_data(libusb_context *ctx, libusb_hotplug_callback_handle callback_handle) {
  State &s = state();
  std::lock_guard lock(s.mu);
  ctx = resolve(s, ctx);
  if (!context_ok(s, ctx, "libusb_hotplug_get_user_data")) return nullptr;
  for (const HotplugCallback &c : ctx->callbacks)
    if (c.handle == callback_handle) return c.user;
  // An unknown handle gives the same answer as a callback registered with null user data.
  return nullptr;
}

}  // extern "C"
