/*
 * Lets C callers script and inspect the simulated bus that sim::bus() returns. Each entry point
 * runs its work inside a catch-all and turns the result into an int or a count. A test adds a
 * device first, then passes the id it got to the scripting, fault and plug calls. The calls that
 * queue data look up the device's ScriptedModel by that id, while the others go straight to the
 * bus.
 */
#include "sim/bus/sim_c.h"

#include <libusb.h>

#include <functional>
#include <memory>

#include "sim/bus/bus.h"
#include "sim/device/scripted_model.h"

namespace {

// An exception must not unwind into the C caller, so whatever f throws, std::bad_alloc included,
// becomes LIBUSB_ERROR_OTHER.
template <class F>
int guard(F &&f) noexcept {
  try {
    return f();
  } catch (...) {
    return LIBUSB_ERROR_OTHER;
  }
}

// Null when the cast fails, as for a device whose model is of another kind; callers report that as
// not found.
std::shared_ptr<sim::ScriptedModel> scripted(int device) {
  return std::dynamic_pointer_cast<sim::ScriptedModel>(sim::bus().model(device));
}

}  // namespace

extern "C" {

int sim_reset(void) {
  return guard([] {
    sim::bus().reset();
    return 0;
  });
}

int sim_add_device(unsigned vid, unsigned pid, int bus, int port, int address, int speed) {
  return guard([&] {
    // Must come before the narrowing casts below, which would wrap silently: a vid of 0x10000
    // would turn into 0.
    if (vid > 0xffff || pid > 0xffff || bus < 0 || bus > 255 || port < 0 || port > 255 || address < 0 ||
        address > 127)
      return static_cast<int>(LIBUSB_ERROR_INVALID_PARAM);
    sim::DeviceInfo info;
    info.vid = static_cast<uint16_t>(vid);
    info.pid = static_cast<uint16_t>(pid);
    info.bus = static_cast<uint8_t>(bus);
    info.port = static_cast<uint8_t>(port);
    info.address = static_cast<uint8_t>(address);
    info.speed = speed;
    return sim::bus().add(info, std::make_shared<sim::ScriptedModel>());
  });
}

int sim_script_control(int device, int request_type, int request, int value, int index, int status,
                       const unsigned char *data, size_t length, int times) {
  return guard([&] {
    auto model = scripted(device);
    // The cast keeps the lambda's return type int throughout; a bare enum value would clash with
    // the other returns.
    if (!model) return static_cast<int>(LIBUSB_ERROR_NOT_FOUND);
    if (length && !data) return static_cast<int>(LIBUSB_ERROR_INVALID_PARAM);
    sim::Answer a;
    a.status = status;
    if (length) a.data.assign(data, data + length);
    model->answer({request_type, request, value, index}, std::move(a), times);
    return 0;
  });
}

int sim_push_bulk(int device, unsigned char endpoint, const unsigned char *data, size_t length) {
  return guard([&] {
    auto model = scripted(device);
    if (!model) return static_cast<int>(LIBUSB_ERROR_NOT_FOUND);
    if (length && !data) return static_cast<int>(LIBUSB_ERROR_INVALID_PARAM);
    // Null data with length 0 is accepted and pushes an empty chunk, which ends a bulk IN transfer
    // like a zero-length packet.
    model->push_in(endpoint, std::vector<uint8_t>(data, data + length));
    return 0;
  });
}

int sim_leave(int device) {
  return guard([&] { return sim::bus().leave(device) ? 0 : static_cast<int>(LIBUSB_ERROR_NOT_FOUND); });
}

int sim_arrive(int device) {
  return guard([&] { return sim::bus().arrive(device) ? 0 : static_cast<int>(LIBUSB_ERROR_NOT_FOUND); });
}

int sim_fail_open(int device, int error, int times) {
  return guard([&] { return sim::bus().fail_open(device, error, times) ? 0 : static_cast<int>(LIBUSB_ERROR_NOT_FOUND); });
}

int sim_fail_submit(int device, int error, int times) {
  return guard(
      [&] { return sim::bus().fail_submit(device, error, times) ? 0 : static_cast<int>(LIBUSB_ERROR_NOT_FOUND); });
}

int sim_on_open(void (*hook)(int device)) {
  return guard([&] {
    sim::bus().on_open(hook ? std::function<void(int)>(hook) : nullptr);
    return 0;
  });
}

int sim_device_count(void) {
  return guard([] { return static_cast<int>(sim::bus().device_count()); });
}

// size_t cannot carry a negative error code, so a failure reads as 0 entries.
size_t sim_log_count(void) {
  try {
    return sim::bus().log_size();
  } catch (...) {
    return 0;
  }
}

size_t sim_misuse_count(void) {
  try {
    return sim::bus().misuses().size();
  } catch (...) {
    return 0;
  }
}

}  // extern "C"
