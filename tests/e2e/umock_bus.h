// The kernel's side of a USB bus for the end-to-end tests: the production library links
// the real libusb-1.0, which talks to usbfs through ioctls and learns of devices from
// sysfs and udev. umockdev (its preload library intercepts those) lets this bus answer
// them: each device is a sysfs entry with its descriptors, a device node whose ioctls
// reach a camera model of tests/sim (sim::DeviceModel, the same models the simulated
// libusb drives), and "add" and "remove" uevents for hot-plug.
//
//   e2e::UmockBus &bus = e2e::UmockBus::get();       // before the library's libusb_init
//   int id = bus.add(info, model);                    // plugged in: "add" uevent
//   bus.unplug(id);                                   // URBs end with -ENODEV, "remove"
//
// The process must run with umockdev's preload library (and, under AddressSanitizer,
// the sanitizer runtime before it) in LD_PRELOAD; get() stops the process otherwise.
//
// How usbfs is answered, and why:
// - SUBMITURB keeps the URB (control, bulk, interrupt) and asks the model at once; an IN
//   endpoint without data leaves it pending until the model calls data_ready(). As on the
//   simulated bus, an answer of whole packets leaves a bulk IN URB open for the next chunk,
//   and an endpoint serves its URBs in submission order.
// - The device reads and fills a copy of the URB's buffer; the client's buffer, status and
//   length change only when the URB is reaped, as with the kernel. (umockdev writes what a
//   handler changed back at that ioctl's end: a URB filled during its own SUBMITURB would
//   reach the client's buffer while the client may still read its last contents.)
// - REAPURBNDELAY hands back finished URBs, oldest first; DISCARDURB ends a pending one
//   as unlinked (-ENOENT), or answers EINVAL for one that already finished.
// - GET_CAPABILITIES offers bulk scatter-gather, so that libusb sends a bulk transfer as
//   one URB rather than 16 KiB pieces.
// - libusb's event thread waits for POLLOUT on the device node. A plain file is always
//   ready and would make that thread spin, so the node is a FIFO that the bus keeps full
//   (not writable) while nothing can be reaped and empties (writable) while URBs wait.
// - Unplugged: every pending URB ends with -ENODEV and is reapable; every later request
//   answers ENODEV.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "sim/device/device_info.h"
#include "sim/device/device_model.h"

namespace e2e {

class UmockBus {
 public:
  // The bus of this process, made at the first call: call it before anything starts libusb.
  static UmockBus &get();

  // Plugs a device in at info.bus / info.address (sysfs name "<bus>-<port>"): its node
  // answers through `model`, and an "add" uevent announces it. Answers its id.
  int add(const sim::DeviceInfo &info, std::shared_ptr<sim::DeviceModel> model);

  // The device leaves: its pending URBs end with -ENODEV, a "remove" uevent goes out and
  // its sysfs entry goes. Handles that are still open answer ENODEV from then on.
  void unplug(int id);

  // URBs of the device that were submitted and not reaped yet.
  size_t urbs_in_flight(int id);

  // The testbed's root directory (sysfs and /dev of the emulation).
  std::string root() const;

  struct Impl;

 private:
  UmockBus();
  Impl *impl_;  // lives as long as the process
};

}  // namespace e2e
