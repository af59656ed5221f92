// libusb functions of the simulated bus: synchronous and asynchronous transfers and
// the event handling that completes the asynchronous ones.
//
// How an asynchronous transfer travels, as in libusb:
//  - libusb_submit_transfer checks it and queues it on its context; nothing else.
//  - A thread inside libusb_handle_events* of that context (one at a time: the others
//    wait, as libusb's event waiters do) asks the device model about the queued
//    transfers, endpoint by endpoint in submission order: an endpoint serves its queue
//    in order, so a transfer is asked only when every earlier one of its endpoint has
//    its answer. Transfers that have an outcome (answered, cancelled, device gone,
//    time-out over) are taken off the queue and their callbacks run on that thread,
//    after the hot-plug callbacks of the same round. The call then returns.
//  - Without anything to deliver it sleeps until something changes (a submit, a
//    cancel, data pushed into a model, a device leaving, libusb_exit,
//    libusb_interrupt_event_handler) or until the nearest transfer time-out or the
//    caller's time-out. A cancel therefore wakes it at once.
//  - A transfer whose cancel returned 0 ends as LIBUSB_TRANSFER_CANCELLED (with what
//    had arrived before, if anything); one on a device that left ends as
//    LIBUSB_TRANSFER_NO_DEVICE. A cancel that meets a transfer the device has already
//    answered races its completion, as in libusb: the cancel answers 0 or
//    LIBUSB_ERROR_NOT_FOUND (in turn), and the transfer ends as CANCELLED with its data.
//  - A bulk or interrupt IN transfer ends only when it is full, at a short packet or at
//    a zero-length packet: a model answer of whole packets (a multiple of the endpoint's
//    wMaxPacketSize) leaves the transfer open for more.
// Synchronous transfers ask the model on the caller's thread and handle the context's
// events as libusb does (when no other thread does): while they wait, and for one round
// after their answer, even one that was there at once, since libusb reaps every synchronous
// transfer in event handling. Completion callbacks of other transfers may thus run inside
// any synchronous request. A synchronous transfer made inside a callback of its own context
// is a misuse: libusb would deadlock there.
#include <libusb.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include "sim/bus/bus_state.h"

using namespace sim;
using namespace sim::detail;

namespace {

constexpr int kSetup = LIBUSB_CONTROL_SETUP_SIZE;

bool is_in(const libusb_transfer *t) {
  if (t->type == LIBUSB_TRANSFER_TYPE_CONTROL) return (t->buffer[0] & 0x80) != 0;
  return (t->endpoint & 0x80) != 0;
}

Setup setup_of(const unsigned char *b) {
  Setup s;
  s.request_type = b[0];
  s.request = b[1];
  s.value = static_cast<uint16_t>(b[2] | (b[3] << 8));
  s.index = static_cast<uint16_t>(b[4] | (b[5] << 8));
  s.length = static_cast<uint16_t>(b[6] | (b[7] << 8));
  return s;
}

Op op_of(uint8_t type) {
  switch (type) {
    case LIBUSB_TRANSFER_TYPE_CONTROL: return Op::Control;
    case LIBUSB_TRANSFER_TYPE_INTERRUPT: return Op::Interrupt;
    default: return Op::Bulk;
  }
}

// The device's answer to an asynchronous transfer, as a transfer status.
int transfer_status(const Reply &r, const libusb_transfer *t, size_t requested) {
  switch (r.status) {
    case 0:
      if ((t->flags & LIBUSB_TRANSFER_SHORT_NOT_OK) && is_in(t) && r.length < requested) return LIBUSB_TRANSFER_ERROR;
      return LIBUSB_TRANSFER_COMPLETED;
    case LIBUSB_ERROR_PIPE: return LIBUSB_TRANSFER_STALL;
    case LIBUSB_ERROR_OVERFLOW: return LIBUSB_TRANSFER_OVERFLOW;
    case LIBUSB_ERROR_NO_DEVICE: return LIBUSB_TRANSFER_NO_DEVICE;
    default: return LIBUSB_TRANSFER_ERROR;
  }
}

}  // namespace

namespace sim::detail {

// A bulk or interrupt IN request into `buffer`, of which `*partial` bytes arrived before:
// the model is asked for the rest until the transfer is full or an answer ends in a short
// or zero-length packet. Pending (more to come) keeps what arrived in `*partial`; a final
// answer carries every byte of the transfer.
Reply ask_in_packets(DeviceState &d, uint8_t endpoint, std::span<uint8_t> buffer, Pipe pipe, int *partial) {
  const size_t packet = packet_size(d, endpoint);
  for (;;) {
    const size_t have = static_cast<size_t>(*partial);
    Reply r = ask_pipe(d, endpoint, buffer.subspan(have), pipe);
    if (r.status != 0) {
      if (r.status != Reply::kPending) r.length = have;
      return r;
    }
    const size_t total = have + r.length;
    if (r.length == 0 || r.length % packet != 0 || total == buffer.size()) return Reply::ok(total);
    *partial = static_cast<int>(total);
  }
}

}  // namespace sim::detail

namespace {

// Asks the model about one transfer (without the bus lock).
Reply ask(TransferPriv *p) {
  libusb_transfer *t = p->transfer();
  DeviceState &d = *p->dev;
  if (t->type == LIBUSB_TRANSFER_TYPE_CONTROL) {
    Setup setup = setup_of(t->buffer);
    return ask_control(d, setup, std::span<uint8_t>(t->buffer + LIBUSB_CONTROL_SETUP_SIZE, setup.length));
  }
  Pipe pipe = t->type == LIBUSB_TRANSFER_TYPE_INTERRUPT ? Pipe::Interrupt : Pipe::Bulk;
  std::span<uint8_t> buffer(t->buffer, static_cast<size_t>(t->length));
  if (t->endpoint & 0x80) return ask_in_packets(d, t->endpoint, buffer, pipe, &p->partial);
  return ask_pipe(d, t->endpoint, buffer, pipe);
}

size_t requested(const libusb_transfer *t) {
  if (t->type == LIBUSB_TRANSFER_TYPE_CONTROL) return setup_of(t->buffer).length;
  return static_cast<size_t>(t->length);
}

void log_transfer(State &s, TransferPriv *p, int result, size_t moved) {
  libusb_transfer *t = p->transfer();
  LogEntry e;
  e.device = p->dev->id;
  e.op = op_of(t->type);
  e.async = true;
  e.result = result;
  e.length = moved;
  const uint8_t *bytes = t->buffer;
  size_t n = is_in(t) ? moved : requested(t);
  if (t->type == LIBUSB_TRANSFER_TYPE_CONTROL) {
    e.setup = setup_of(t->buffer);
    e.endpoint = e.setup.request_type & 0x80;
    bytes += LIBUSB_CONTROL_SETUP_SIZE;
  } else {
    e.endpoint = t->endpoint;
  }
  add_log(s, std::move(e), bytes, n);
}

struct Work {
  std::vector<TransferPriv *> ready;                       // have an outcome, in order
  std::map<std::pair<const void *, int>, std::vector<TransferPriv *>> asks;  // per endpoint
  Clock::time_point next_deadline = Clock::time_point::max();
};

// Sorts the context's queue: what can be delivered, and what to ask the device.
Work survey(libusb_context *ctx, Clock::time_point now) {
  Work w;
  std::map<std::pair<const void *, int>, bool> blocked;
  for (TransferPriv *p : ctx->inflight) {
    if (p->delivering) continue;  // its callback is due in the round under way
    libusb_transfer *t = p->transfer();
    bool gone = !p->dev->present || p->dev->session != p->session;
    bool expired = p->has_deadline && now >= p->deadline;
    if (p->cancel || p->decided || gone || expired) {
      w.ready.push_back(p);
      continue;
    }
    if (p->has_deadline) w.next_deadline = std::min(w.next_deadline, p->deadline);
    int ep = t->type == LIBUSB_TRANSFER_TYPE_CONTROL ? 0 : t->endpoint;
    auto key = std::make_pair(static_cast<const void *>(p->dev.get()), ep);
    if (blocked[key]) continue;
    if (p->stuck) {
      blocked[key] = true;
      continue;
    }
    w.asks[key].push_back(p);
  }
  return w;
}

struct Answered {
  TransferPriv *p;
  Reply r;
};

// Asks the device, endpoint by endpoint, until an endpoint has nothing more to give.
std::vector<Answered> ask_all(const Work &w) {
  std::vector<Answered> out;
  for (const auto &[key, queue] : w.asks) {
    for (TransferPriv *p : queue) {
      if (p->cancel) break;
      Reply r = ask(p);
      out.push_back({p, r});
      if (r.status == Reply::kPending || r.status == LIBUSB_ERROR_TIMEOUT) break;
    }
  }
  return out;
}

// Records the answers; true when some transfer got an outcome or got stuck.
bool record(std::vector<Answered> &answers) {
  bool progress = false;
  for (auto &[p, r] : answers) {
    if (r.status == Reply::kPending) continue;
    progress = true;
    if (r.status == LIBUSB_ERROR_TIMEOUT) {
      p->stuck = true;
      continue;
    }
    libusb_transfer *t = p->transfer();
    p->decided = true;
    p->status = transfer_status(r, t, requested(t));
    p->length = static_cast<int>(r.length);  // a failed IN keeps the whole packets that came
  }
  return progress;
}

// Runs the hot-plug callbacks and then the transfer callbacks of this round without the lock.
// A ready transfer stays in flight until its own callback is due, as in libusb: a callback
// earlier in the round may still cancel it (racing its completion) or, wrongly, free it.
void deliver(State &s, std::unique_lock<std::mutex> &lock, libusb_context *ctx, const std::vector<TransferPriv *> &ready) {
  for (TransferPriv *p : ready) p->delivering = true;
  std::vector<HotplugMessage> messages;
  messages.swap(ctx->messages);
  deliver_hotplug(lock, ctx, std::move(messages));

  for (TransferPriv *p : ready) {
    // Freed meanwhile (a misuse, recorded) or dropped by a close: no callback comes.
    if (!s.transfers.count(p) || !p->in_flight) continue;
    libusb_transfer *t = p->transfer();
    int status;
    int length = p->decided ? p->length : p->partial;
    if (p->raced)
      status = LIBUSB_TRANSFER_CANCELLED;  // its data arrived all the same
    else if (p->cancel)
      status = p->cancel_gone ? LIBUSB_TRANSFER_NO_DEVICE : LIBUSB_TRANSFER_CANCELLED;
    else if (p->decided)
      status = p->status;
    else if (!p->dev->present || p->dev->session != p->session)
      status = LIBUSB_TRANSFER_NO_DEVICE;
    else
      status = LIBUSB_TRANSFER_TIMED_OUT;
    t->status = static_cast<libusb_transfer_status>(status);
    t->actual_length = length;
    p->in_flight = false;
    p->delivering = false;
    std::erase(ctx->inflight, p);
    log_transfer(s, p, status, static_cast<size_t>(length));
    libusb_device_handle *h = p->handle;
    uint8_t flags = t->flags;
    libusb_transfer_cb_fn cb = t->callback;
    lock.unlock();
    if (cb) cb(t);
    if (flags & LIBUSB_TRANSFER_FREE_TRANSFER) libusb_free_transfer(t);
    lock.lock();
    --h->inflight;
    release_handle_if_done(s, h);
  }
}

// One call of event handling by the thread that holds the context's event lock.
// `one_change`: return at the first change of the bus that brings nothing to deliver (a
// synchronous transfer that handles events while it waits looks at its own answer then).
int handle_round(State &s, std::unique_lock<std::mutex> &lock, libusb_context *ctx, Clock::time_point deadline,
                 int *completed, bool one_change = false) {
  uint64_t fruitless_gen = ~0ull;
  const uint64_t entry_gen = s.gen;
  for (;;) {
    if (ctx->exited) return LIBUSB_ERROR_INVALID_PARAM;
    if (completed && *completed) return 0;
    if (ctx->interrupted) {
      // An interrupted round still completes what is ready, as libusb's does (the device
      // events of the wake-up's poll are handled), but it waits for nothing more.
      ctx->interrupted = false;
      deadline = std::min(deadline, Clock::now());
    }
    uint64_t gen = s.gen;
    Work w = survey(ctx, Clock::now());
    if (!w.asks.empty() && gen != fruitless_gen) {
      lock.unlock();
      std::vector<Answered> answers = ask_all(w);
      lock.lock();
      if (!record(answers)) fruitless_gen = gen;
      continue;
    }
    if (!w.ready.empty() || !ctx->messages.empty()) {
      deliver(s, lock, ctx, w.ready);
      return 0;
    }
    if (one_change && gen != entry_gen) return 0;
    if (s.gen != gen) continue;
    if (Clock::now() >= deadline) return 0;
    s.cv.wait_until(lock, std::min(deadline, w.next_deadline));
  }
}

int handle_events(libusb_context *ctx, const struct timeval *tv, int *completed) {
  if (!tv || tv->tv_sec < 0 || tv->tv_usec < 0) return LIBUSB_ERROR_INVALID_PARAM;
  constexpr long kLongest = 365L * 24 * 3600;  // keeps the deadline inside the clock's range
  auto deadline = Clock::now() + std::chrono::seconds(std::min<long>(tv->tv_sec, kLongest)) +
                  std::chrono::microseconds(tv->tv_usec);
  State &s = state();
  std::unique_lock lock(s.mu);
  ctx = resolve(s, ctx);
  if (!context_ok(s, ctx, "libusb_handle_events")) return LIBUSB_ERROR_INVALID_PARAM;
  if (ctx->event_lock) {
    if (ctx->holder == std::this_thread::get_id()) return LIBUSB_ERROR_BUSY;  // from a callback
    // Another thread handles events: wait until it finished a round, as libusb does.
    if (completed && *completed) return 0;
    uint64_t rounds = ctx->rounds;
    s.cv.wait_until(lock, deadline, [&] {
      return ctx->rounds != rounds || !ctx->event_lock || ctx->exited || (completed && *completed);
    });
    return 0;
  }
  ctx->event_lock = true;
  ctx->holder = std::this_thread::get_id();
  int r = handle_round(s, lock, ctx, deadline, completed);
  ctx->event_lock = false;
  ctx->holder = std::thread::id();
  ++ctx->rounds;
  s.cv.notify_all();
  return r;
}

// --- Synchronous transfers -----------------------------------------------------------

int map_sync(int status) {
  switch (status) {
    case LIBUSB_ERROR_PIPE:
    case LIBUSB_ERROR_OVERFLOW:
    case LIBUSB_ERROR_IO:
    case LIBUSB_ERROR_NO_DEVICE:
    case LIBUSB_ERROR_TIMEOUT:
    case LIBUSB_ERROR_NO_MEM:
    case LIBUSB_ERROR_INTERRUPTED:
      return status;
    default:
      return LIBUSB_ERROR_OTHER;
  }
}

// Runs one synchronous transfer. Answers the libusb status (0 or an error) and the
// bytes moved.
int sync_transfer(libusb_device_handle *h, Op op, uint8_t endpoint, const Setup *setup, unsigned char *data,
                  int length, unsigned timeout, const char *call, size_t *moved) {
  *moved = 0;
  State &s = state();
  std::unique_lock lock(s.mu);
  if (!handle_ok(s, h, call)) return LIBUSB_ERROR_INVALID_PARAM;
  if (length < 0 || (length > 0 && !data)) return LIBUSB_ERROR_INVALID_PARAM;
  // Counted while it runs: a close meanwhile is a misuse, and the handle outlives the transfer.
  ++h->sync_inflight;
  libusb_device *dev = h->device;
  std::shared_ptr<DeviceState> d = dev->dev;
  libusb_context *ctx = dev->ctx;
  bool out_dir = setup ? !setup->is_in() : !(endpoint & 0x80);
  std::span<uint8_t> buffer(data, static_cast<size_t>(length));
  // libusb waits for a synchronous transfer by handling its context's events; inside a
  // callback of that context the thread already holds them and waits for itself for ever.
  if (ctx->event_lock && ctx->holder == std::this_thread::get_id())
    misuse(s, std::string(call) + " inside a callback of its own context (libusb deadlocks there)");

  int result = 0;
  int partial = 0;  // IN on a pipe: whole packets received so far
  if (!present(dev)) {
    result = LIBUSB_ERROR_NO_DEVICE;
  } else if (!setup && !has_endpoint(*d, endpoint)) {
    result = LIBUSB_ERROR_IO;  // usbfs refuses an endpoint the configuration lacks
  } else {
    bool capped = false;
    auto deadline = deadline_after(s, timeout, &capped);
    bool stuck = false;
    for (;;) {
      if (!present(dev)) {
        // The transfer in progress when the device vanished fails with an I/O error.
        result = LIBUSB_ERROR_IO;
        *moved = static_cast<size_t>(partial);
        break;
      }
      uint64_t gen = s.gen;
      if (!stuck) {
        lock.unlock();
        Pipe pipe = op == Op::Interrupt ? Pipe::Interrupt : Pipe::Bulk;
        Reply r = setup              ? ask_control(*d, *setup, buffer)
                  : out_dir          ? ask_pipe(*d, endpoint, buffer, pipe)
                                     : ask_in_packets(*d, endpoint, buffer, pipe, &partial);
        lock.lock();
        if (r.status == LIBUSB_ERROR_TIMEOUT) {
          stuck = true;
        } else if (r.status != Reply::kPending) {
          result = r.status == 0 ? 0 : map_sync(r.status);
          *moved = r.status == 0 || !setup ? r.length : 0;
          break;
        } else if (s.gen != gen) {
          continue;
        }
      }
      if (Clock::now() >= deadline) {
        result = LIBUSB_ERROR_TIMEOUT;
        *moved = static_cast<size_t>(partial);  // libusb reports what arrived before the time-out
        if (capped)
          misuse(s, std::string(call) + " without time-out got no answer in " + std::to_string(s.unlimited_cap_ms) +
                        " ms (libusb would wait for ever)");
        break;
      }
      if (!ctx->exited && !ctx->event_lock) {
        // Waiting, the call handles the context's events as libusb's do: completions of
        // other transfers may run here, on the caller's thread.
        ctx->event_lock = true;
        ctx->holder = std::this_thread::get_id();
        handle_round(s, lock, ctx, deadline, nullptr, true);
        ctx->event_lock = false;
        ctx->holder = std::thread::id();
        ++ctx->rounds;
        s.cv.notify_all();
      } else {
        s.cv.wait_until(lock, deadline);
      }
    }
    // libusb reaps a synchronous transfer's completion in a round of event handling, also
    // when the answer is there at once: the other completions that round finds ready (a
    // ring's, say) run here on the caller's thread, whatever request this was.
    if (!ctx->exited && !ctx->event_lock) {
      ctx->event_lock = true;
      ctx->holder = std::this_thread::get_id();
      handle_round(s, lock, ctx, Clock::now(), nullptr, true);
      ctx->event_lock = false;
      ctx->holder = std::thread::id();
      ++ctx->rounds;
      s.cv.notify_all();
    }
  }

  LogEntry e;
  e.device = d->id;
  e.op = op;
  e.endpoint = setup ? (setup->request_type & 0x80) : endpoint;
  if (setup) e.setup = *setup;
  e.length = *moved;
  e.result = result == 0 && setup ? static_cast<int>(*moved) : result;
  e.timeout = timeout;
  add_log(s, std::move(e), data, out_dir ? static_cast<size_t>(length) : *moved);
  --h->sync_inflight;
  release_handle_if_done(s, h);
  return result;
}

bool transfer_known(State &s, TransferPriv *p, const char *call) {
  if (s.transfers.count(p)) return true;
  misuse(s, std::string(call) + " of a transfer this library did not allocate");
  return false;
}

int pipe_transfer(libusb_device_handle *h, Op op, unsigned char endpoint, unsigned char *data, int length,
                  int *transferred, unsigned timeout, const char *call) {
  return guarded([&]() -> int {
    size_t moved = 0;
    int r = sync_transfer(h, op, endpoint, nullptr, data, length, timeout, call, &moved);
    if (transferred) *transferred = static_cast<int>(moved);
    return r;
  });
}

}  // namespace

extern "C" {

int libusb_control_transfer(libusb_device_handle *h, uint8_t request_type, uint8_t bRequest, uint16_t wValue,
                            uint16_t wIndex, unsigned char *data, uint16_t wLength, unsigned int timeout) {
  return guarded([&]() -> int {
    Setup setup{request_type, bRequest, wValue, wIndex, wLength};
    size_t moved = 0;
    int r = sync_transfer(h, Op::Control, 0, &setup, data, wLength, timeout, "libusb_control_transfer", &moved);
    return r == 0 ? static_cast<int>(moved) : r;
  });
}

int libusb_bulk_transfer(libusb_device_handle *h, unsigned char endpoint, unsigned char *data, int length,
                         int *transferred, unsigned int timeout) {
  return pipe_transfer(h, Op::Bulk, endpoint, data, length, transferred, timeout, "libusb_bulk_transfer");
}

int libusb_interrupt_transfer(libusb_device_handle *h, unsigned char endpoint, unsigned char *data, int length,
                              int *transferred, unsigned int timeout) {
  return pipe_transfer(h, Op::Interrupt, endpoint, data, length, transferred, timeout, "libusb_interrupt_transfer");
}

// --- Asynchronous transfers ----------------------------------------------------------

struct libusb_transfer *libusb_alloc_transfer(int iso_packets) {
  if (iso_packets < 0) return nullptr;
  size_t size = kTransferOffset + sizeof(libusb_transfer) +
                static_cast<size_t>(iso_packets) * sizeof(libusb_iso_packet_descriptor);
  void *mem = ::operator new(size, std::nothrow);
  if (!mem) return nullptr;
  auto *p = new (mem) TransferPriv;
  p->iso_packets = iso_packets;
  libusb_transfer *t = p->transfer();
  std::memset(static_cast<void *>(t), 0, size - kTransferOffset);
  t->num_iso_packets = iso_packets;
  State &s = state();
  std::lock_guard lock(s.mu);
  s.transfers.insert(p);
  return t;
}

void libusb_free_transfer(struct libusb_transfer *t) {
  if (!t) return;
  TransferPriv *p = TransferPriv::of(t);
  {
    State &s = state();
    std::lock_guard lock(s.mu);
    if (!transfer_known(s, p, "libusb_free_transfer")) return;
    if (p->in_flight) {
      misuse(s, "libusb_free_transfer of a transfer still in flight");
      std::erase(p->ctx->inflight, p);
      p->in_flight = false;
      --p->handle->inflight;
      release_handle_if_done(s, p->handle);
    }
    s.transfers.erase(p);
  }
  if ((t->flags & LIBUSB_TRANSFER_FREE_BUFFER) && t->buffer) std::free(t->buffer);
  p->~TransferPriv();
  ::operator delete(static_cast<void *>(p));
}

int libusb_submit_transfer(struct libusb_transfer *t) {
  return guarded([&]() -> int {
    if (!t) return LIBUSB_ERROR_INVALID_PARAM;
    TransferPriv *p = TransferPriv::of(t);
    State &s = state();
    std::lock_guard lock(s.mu);
    if (!transfer_known(s, p, "libusb_submit_transfer")) return LIBUSB_ERROR_INVALID_PARAM;
    if (p->in_flight) return LIBUSB_ERROR_BUSY;
    libusb_device_handle *h = t->dev_handle;
    if (!handle_ok(s, h, "libusb_submit_transfer")) return LIBUSB_ERROR_INVALID_PARAM;
    switch (t->type) {
      case LIBUSB_TRANSFER_TYPE_CONTROL:
        if (t->length < kSetup || !t->buffer || t->length < kSetup + setup_of(t->buffer).length)
          return LIBUSB_ERROR_INVALID_PARAM;
        break;
      case LIBUSB_TRANSFER_TYPE_BULK:
      case LIBUSB_TRANSFER_TYPE_INTERRUPT:
        if (t->length < 0 || (t->length > 0 && !t->buffer)) return LIBUSB_ERROR_INVALID_PARAM;
        break;
      case LIBUSB_TRANSFER_TYPE_ISOCHRONOUS:
      case LIBUSB_TRANSFER_TYPE_BULK_STREAM:
        return LIBUSB_ERROR_NOT_SUPPORTED;
      default:
        return LIBUSB_ERROR_INVALID_PARAM;
    }
    libusb_device *dev = h->device;
    DeviceState &d = *dev->dev;
    int r = 0;
    if (!present(dev)) {
      r = LIBUSB_ERROR_NO_DEVICE;
    } else if (t->type != LIBUSB_TRANSFER_TYPE_CONTROL && !has_endpoint(d, t->endpoint)) {
      r = LIBUSB_ERROR_IO;
    } else if (d.submit_times != 0 && d.submit_skip == 0) {
      if (d.submit_times > 0) --d.submit_times;
      r = d.submit_error;
    } else if (dev->ctx->exited) {
      misuse(s, "libusb_submit_transfer on a context that libusb_exit ended");
      r = LIBUSB_ERROR_INVALID_PARAM;
    }
    if (r == 0 && d.submit_times != 0 && d.submit_skip > 0) --d.submit_skip;
    p->dev = dev->dev;
    if (r != 0) {
      log_transfer(s, p, r, 0);
      return r;
    }
    p->in_flight = true;
    p->cancel = false;
    p->cancel_gone = false;
    p->decided = false;
    p->stuck = false;
    p->raced = false;
    p->delivering = false;
    p->status = 0;
    p->length = 0;
    p->partial = 0;
    p->ctx = dev->ctx;
    p->handle = h;
    p->session = dev->session;
    p->has_deadline = t->timeout != 0;
    if (p->has_deadline) {
      bool capped;
      p->deadline = deadline_after(s, t->timeout, &capped);
    }
    t->actual_length = 0;
    dev->ctx->inflight.push_back(p);
    ++h->inflight;
    s.bump();
    return 0;
  });
}

int libusb_cancel_transfer(struct libusb_transfer *t) {
  if (!t) return LIBUSB_ERROR_INVALID_PARAM;
  TransferPriv *p = TransferPriv::of(t);
  State &s = state();
  std::lock_guard lock(s.mu);
  if (!transfer_known(s, p, "libusb_cancel_transfer")) return LIBUSB_ERROR_INVALID_PARAM;
  if (!p->in_flight || p->cancel || p->raced) return LIBUSB_ERROR_NOT_FOUND;
  if (p->decided) {
    // The device has answered and the completion is on its way: the cancel races it. As
    // with libusb, the transfer then ends as CANCELLED although its data arrived, and the
    // cancel itself may answer 0 or NOT_FOUND; they take turns here, so that a test meets
    // both. A failure stays what it was.
    if (p->status != LIBUSB_TRANSFER_COMPLETED) return LIBUSB_ERROR_NOT_FOUND;
    p->raced = true;
    s.bump();
    return s.cancel_races++ % 2 == 0 ? 0 : LIBUSB_ERROR_NOT_FOUND;
  }
  p->cancel = true;
  s.bump();
  if (!p->dev->present || p->dev->session != p->session) {
    p->cancel_gone = true;
    return LIBUSB_ERROR_NO_DEVICE;
  }
  return 0;
}

// --- Event handling ------------------------------------------------------------------

int libusb_handle_events_timeout_completed(libusb_context *ctx, struct timeval *tv, int *completed) {
  return guarded([&]() -> int { return handle_events(ctx, tv, completed); });
}

int libusb_handle_events_timeout(libusb_context *ctx, struct timeval *tv) {
  return guarded([&]() -> int { return handle_events(ctx, tv, nullptr); });
}

int libusb_handle_events(libusb_context *ctx) {
  struct timeval tv = {60, 0};
  return guarded([&]() -> int { return handle_events(ctx, &tv, nullptr); });
}

int libusb_handle_events_completed(libusb_context *ctx, int *completed) {
  struct timeval tv = {60, 0};
  return guarded([&]() -> int { return handle_events(ctx, &tv, completed); });
}

void libusb_interrupt_event_handler(libusb_context *ctx) {
  State &s = state();
  std::lock_guard lock(s.mu);
  ctx = resolve(s, ctx);
  if (!context_ok(s, ctx, "libusb_interrupt_event_handler")) return;
  ctx->interrupted = true;
  s.bump();
}

int libusb_event_handler_active(libusb_context *ctx) {
  State &s = state();
  std::lock_guard lock(s.mu);
  ctx = resolve(s, ctx);
  if (!context_ok(s, ctx, "libusb_event_handler_active")) return 0;
  return ctx->event_lock ? 1 : 0;
}

}  // extern "C"
