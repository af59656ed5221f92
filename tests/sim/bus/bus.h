// The simulated USB bus: the devices that tests plug in, their faults, and the log of
// every request the code under test sent. The libusb functions of this library work
// on this bus (see README.md beside this file).
//
// The bus is one per process and outlives every test; reset() empties it.
#pragma once

#include <libusb.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "sim/device/device_info.h"
#include "sim/device/device_model.h"

namespace sim {


// One entry of the request log.
enum class Op {
  Control,
  Bulk,
  Interrupt,
  ClearHalt,
  ResetDevice,
  SetConfiguration,
  ClaimInterface,
  ReleaseInterface,
  SetAltSetting,
  Open,
  Close,
};

struct LogEntry {
  uint64_t seq = 0;
  int device = 0;
  Op op = Op::Control;
  uint8_t endpoint = 0;        // bulk, interrupt, clear-halt; control: 0x80 IN, 0x00 OUT
  Setup setup;                 // control only
  std::vector<uint8_t> data;   // OUT: the bytes the host offered; IN: the bytes received
  size_t length = 0;           // bytes that moved (data may keep fewer, see set_log_limit)
  int result = 0;              // synchronous call: its return value; asynchronous transfer:
                               // its libusb_transfer_status; refused submit: the error
  bool async = false;
  int number = 0;              // interface, configuration or alternate setting of the op
  unsigned timeout = 0;        // synchronous transfer: the time-out it was given, in ms
};

struct Stats {
  size_t contexts = 0;         // initialised and not yet ended
  size_t devices = 0;          // libusb_device objects alive
  size_t handles = 0;          // open device handles
  size_t transfers = 0;        // allocated, not yet freed
  size_t in_flight = 0;        // submitted, callback not yet run
};

class Bus {
 public:
  // Plugs a device in (hot-plug arrival on every context) unless `attached` is false.
  // Answers the device's id (> 0).
  int add(const DeviceInfo &info, std::shared_ptr<DeviceModel> model, bool attached = true);

  // Unplugs a device: the transfer in progress on each endpoint ends with an I/O error,
  // every later request on it answers LIBUSB_ERROR_NO_DEVICE, its other pending transfers
  // end with LIBUSB_TRANSFER_NO_DEVICE, and every context with hot-plug callbacks gets a
  // leave event. False for an unknown or absent device.
  bool leave(int id);

  // Plugs a device that left (or was added detached) in again, as a new libusb device
  // (the old libusb_device objects stay gone, at the address they had). `address` > 0 gives
  // the new one a new address.
  bool arrive(int id, int address = 0);

  // Empties the bus: devices go without hot-plug events, faults, settings, the log and
  // the misuse list are cleared. Contexts and handles of the code under test stay.
  void reset();

  size_t device_count() const;                     // attached devices
  std::shared_ptr<DeviceModel> model(int id) const;

  // Faults on demand. `times` counts the refused calls (-1: until cleared with error 0).
  bool fail_open(int id, int error, int times = -1);
  // The submits after the next `after` ones fail (a ring that fails part of the way).
  bool fail_submit(int id, int error, int times = 1, int after = 0);

  // Runs `hook` with the device's id at the start of every libusb_open of a device, on the
  // opening thread and before the open: a test's way into the moment the code under test
  // connects a device. Empty (the default, and after reset): none.
  void on_open(std::function<void(int device)> hook);

  // Runs `hook` with the device's id at the start of every libusb_close of a handle of that
  // device, on the closing thread and before the close: a test's way into the moment the code
  // under test lets go of a handle. Empty (the default, and after reset): none.
  void on_close(std::function<void(int device)> hook);

  // Whether libusb reports the hot-plug capability (default true).
  void set_hotplug_supported(bool supported);
  // Hot-plug callbacks of the code under test running at this moment.
  int hotplug_callbacks_running() const;
  // Factor applied to transfer time-outs, so that a test of a 5000 ms time-out need not
  // wait 5 s (default 1).
  void set_timeout_scale(double factor);
  // A synchronous transfer without time-out that gets no answer ends with
  // LIBUSB_ERROR_TIMEOUT after this many ms, recorded as a misuse, so that a test does
  // not hang (default 20000; 0: wait for ever as libusb does).
  void set_unlimited_wait_cap_ms(unsigned ms);
  // At most this many data bytes are kept per log entry (default 65536).
  void set_log_limit(size_t bytes);

  std::vector<LogEntry> log(int device = 0) const;  // 0: every device
  size_t log_size() const;
  void clear_log();

  // Calls the code under test made that libusb forbids (a transfer freed while in
  // flight, an unknown or closed handle used, an ended context used ...), each kind once
  // and printed. Every test binary fails a test that leaves one here (tests/support/
  // test_main.cpp); a test that provokes one on purpose takes it with take_misuses().
  std::vector<std::string> misuses() const;
  // The misuses so far; the list is empty afterwards.
  std::vector<std::string> take_misuses();

  Stats stats() const;
  // The handles of device `id` open at this moment, also those the code under test opened
  // for itself and never hands out.
  std::vector<libusb_device_handle *> open_handles(int id) const;

  // Asks pending IN transfers again (what DeviceModel::data_ready() calls).
  void wake();

  // State of interface 0 and the configuration, as the device sees them.
  bool kernel_driver_active(int id) const;
  bool interface_claimed(int id) const;
  int configuration(int id) const;
};

Bus &bus();

}  // namespace sim
