// What a simulated USB device answers, apart from how the requests reach it.
//
// The libusb adapter of the simulated bus turns every control, bulk and interrupt
// transfer into one call of a DeviceModel. A camera family's model implements this
// interface (one class per family); the same model could later stand behind another
// kind of emulation, because nothing here knows about libusb contexts, handles or
// transfers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <span>

namespace sim {

// The eight setup bytes of a control request, decoded.
struct Setup {
  uint8_t request_type = 0;  // bmRequestType: bit 7 set for device-to-host (IN)
  uint8_t request = 0;       // bRequest
  uint16_t value = 0;        // wValue
  uint16_t index = 0;        // wIndex
  uint16_t length = 0;       // wLength
  bool is_in() const { return (request_type & 0x80) != 0; }
  bool operator==(const Setup &) const = default;
};

// The kind of pipe a bulk-or-interrupt request came through.
enum class Pipe { Bulk, Interrupt };

// The device's answer to one request.
//   status 0: the request went through; `length` bytes moved (IN: written into the
//             buffer; OUT: taken from it). Fewer than asked is a short transfer.
//   status LIBUSB_ERROR_PIPE: the endpoint stalls.
//   status LIBUSB_ERROR_TIMEOUT: the device never answers; the transfer ends when its
//             own time-out runs out (or stays pending when it has none).
//   status LIBUSB_ERROR_IO / LIBUSB_ERROR_OVERFLOW: a failed or overflowing transfer.
//   status kPending: nothing to give yet (an IN endpoint without data); the bus asks
//             again after the model calls data_ready().
struct Reply {
  static constexpr int kPending = 1;
  int status = 0;
  size_t length = 0;

  static Reply ok(size_t n) { return {0, n}; }
  static Reply fail(int status) { return {status, 0}; }
  static Reply pending() { return {kPending, 0}; }
};

class DeviceModel {
 public:
  virtual ~DeviceModel() = default;

  // A control request. OUT: `data` holds the bytes the host sent (wLength of them);
  // the model must not change them. IN: `data` is the host's buffer of wLength bytes.
  // Default: IN requests stall, OUT requests are taken whole.
  virtual Reply control(const Setup &setup, std::span<uint8_t> data);

  // A bulk or interrupt IN request on `endpoint` (bit 7 set) into `buffer`.
  // Default: the endpoint never has data.
  virtual Reply in(uint8_t endpoint, std::span<uint8_t> buffer, Pipe pipe);

  // A bulk or interrupt OUT request on `endpoint`. Default: taken whole.
  virtual Reply out(uint8_t endpoint, std::span<const uint8_t> data, Pipe pipe);

  // The host clears the halt of an endpoint (0, or a libusb error to answer).
  virtual int clear_halt(uint8_t endpoint);

  // The host resets the port (0, or a libusb error to answer).
  virtual int reset();

  // ---- The endpoint halt, kept as a device keeps it ---------------------------------
  // A bulk or interrupt endpoint whose request the model answers with a stall is halted:
  // every later request on it stalls as well, without reaching the model, until the host
  // clears the halt (CLEAR_FEATURE ENDPOINT_HALT: libusb_clear_halt) or resets the device.
  // The adapters in front of the models call these four instead of in(), out(),
  // clear_halt() and reset().
  Reply serve_in(uint8_t endpoint, std::span<uint8_t> buffer, Pipe pipe);
  Reply serve_out(uint8_t endpoint, std::span<const uint8_t> data, Pipe pipe);
  int serve_clear_halt(uint8_t endpoint);
  int serve_reset();

  // Halts `endpoint` now, as the device does on a fault of its own (a stall in the middle
  // of a stream): the next request on it stalls. The halt ends with the `clears`-th clear
  // from now; kPersistent: a device whose fault stays, so that it halts again after every
  // clear (until a later stall() gives a count). A reset ends every halt.
  static constexpr int kPersistent = -1;
  void stall(uint8_t endpoint, int clears = 1);
  bool halted(uint8_t endpoint) const;

 protected:
  // Tells the bus that an IN endpoint may have data now, so that pending transfers
  // are asked again. Call it without holding a lock that control(), in() or out() take.
  static void data_ready();

 private:
  mutable std::mutex halt_mu_;
  std::map<uint8_t, int> halts_;  // halted endpoint -> clears still needed (kPersistent: any)
};

// What data_ready() calls: the adapter in front of the models (the simulated bus, or the
// kernel-level emulation of the end-to-end tests) sets it once.
void set_data_ready_hook(void (*hook)());

}  // namespace sim
