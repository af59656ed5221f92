/*
 * Supplies the default answers of a device model and wraps them in endpoint halt bookkeeping. The
 * serve_ methods check or update the halt map around the virtual calls, and halt_mu_ guards each
 * access to that map. The data-ready hook is shared by all models.
 */
#include "sim/device/device_model.h"

#include <libusb.h>

#include <atomic>

namespace sim {

namespace {
std::atomic<void (*)()> ready_hook{nullptr};
}

void set_data_ready_hook(void (*hook)()) { ready_hook = hook; }

Reply DeviceModel::control(const Setup &setup, std::span<uint8_t> data) {
  return setup.is_in() ? Reply::fail(LIBUSB_ERROR_PIPE) : Reply::ok(data.size());
}
Reply DeviceModel::in(uint8_t, std::span<uint8_t>, Pipe) { return Reply::pending(); }
Reply DeviceModel::out(uint8_t, std::span<const uint8_t> data, Pipe) { return Reply::ok(data.size()); }
int DeviceModel::clear_halt(uint8_t) { return 0; }
int DeviceModel::reset() { return 0; }
// halt_mu_ is not held while in() runs, so a model may call stall() from there without deadlock.
Reply DeviceModel::serve_in(uint8_t endpoint, std::span<uint8_t> buffer, Pipe pipe) {
  if (halted(endpoint)) return Reply::fail(LIBUSB_ERROR_PIPE);
  Reply r = in(endpoint, buffer, pipe);
  if (r.status == LIBUSB_ERROR_PIPE) stall(endpoint);
  return r;
}

Reply DeviceModel::serve_out(uint8_t endpoint, std::span<const uint8_t> data, Pipe pipe) {
  if (halted(endpoint)) return Reply::fail(LIBUSB_ERROR_PIPE);
  Reply r = out(endpoint, data, pipe);
  if (r.status == LIBUSB_ERROR_PIPE) stall(endpoint);
  return r;
}

int DeviceModel::serve_clear_halt(uint8_t endpoint) {
  const int r = clear_halt(endpoint);
  if (r != 0) return r;  // the request did not reach the endpoint (a device that is gone)
  std::lock_guard lock(halt_mu_);
  auto it = halts_.find(endpoint);
  // After stall(endpoint, 2) the first clear leaves 1, still halted, and the second erases the
  // entry; a persistent one is never counted down.
  if (it != halts_.end() && it->second != kPersistent && --it->second <= 0) halts_.erase(it);
  return 0;
}

int DeviceModel::serve_reset() {
  const int r = reset();
  // A failed reset leaves the halts in place.
  if (r == 0) {
    std::lock_guard lock(halt_mu_);
    halts_.clear();
  }
  return r;
}

void DeviceModel::stall(uint8_t endpoint, int clears) {
  std::lock_guard lock(halt_mu_);
  // Replaces any earlier count; other values below 1 become 1.
  halts_[endpoint] = clears == kPersistent ? kPersistent : clears < 1 ? 1 : clears;
}

bool DeviceModel::halted(uint8_t endpoint) const {
  std::lock_guard lock(halt_mu_);
  return halts_.count(endpoint) != 0;
}

void DeviceModel::data_ready() {
  // A single load, so the pointer tested is the one called.
  if (void (*hook)() = ready_hook.load()) hook();
}

}  // namespace sim
