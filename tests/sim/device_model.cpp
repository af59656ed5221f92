/*
 * Supplies the default answers of a device: control reads fail with a pipe error, writes are taken
 * whole and IN requests stay pending.
 */
#include "sim/device_model.h"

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
void DeviceModel::data_ready() {
  // Loaded once, so a hook cleared by another thread after the test is not called as null.
  if (void (*hook)() = ready_hook.load()) hook();
}

}  // namespace sim
