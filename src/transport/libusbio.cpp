// The transfer ring of the asynchronous USB readout (threading: see the header).
#include "transport/libusbio.h"

#include <sys/time.h>

#include <new>
#include <utility>

#include "core/kavdevice.h"
#include "core/kavlog.h"
#include "core/kavtime.h"
#include "transport/liveparse.h"

std::atomic<uint32_t> OVERLAPS{512};

namespace {

constexpr uint32_t kMaxTransfers = KAVRIN_TRANSFERS;

// Bytes of each slot's transfer buffer; written under the ring lock.
size_t buffer_bytes[KAVRIN_DEVICE_SLOTS] = {};
// A device handle whose close waits for the last transfer of the slot's ring (libusb never
// completes the transfers of a closed handle); under the ring lock.
libusb_device_handle *close_when_drained[KAVRIN_DEVICE_SLOTS] = {};

// A ring that fails again this many times before any transfer has brought data ends.
constexpr uint32_t kRepairs = 3;
// Bound of the wait for the cancelled transfers of a repair (kavtime clock).
constexpr uint64_t kRepairDrainMs = 3000;
// Bound of the wait for the ring's completions after a stop's cancel: they come at once, the
// bound only keeps a stuck device from hanging the caller.
constexpr uint64_t kStopDrainMs = 3000;
constexpr uint64_t kPollMs = 10;  // pause after an event round that failed at once

// What the repair of a slot's ring needs; under the ring lock unless said otherwise.
struct RingState {
  libusb_device_handle *handle = nullptr;  // the ring's device handle and endpoint
  uint8_t endpoint = 0;
  uint32_t count = 0;          // transfers of the whole ring
  int32_t fault = 0;           // status of the first transfer that failed since the last repair
  bool refill = false;         // a transfer left the ring while the readout ran
  uint32_t repairs = 0;        // repairs since a transfer last brought data
  int32_t cause = 0;           // status of the last failure, for the end of the ring
  bool clear_first = false;    // the last ring ended by a failure: the next clears the halt first
  std::atomic<int32_t> failed{0};     // status that ended the ring; read without the lock
  std::atomic<bool> reported{false};  // a caller was told of `failed`
};
RingState rings[KAVRIN_DEVICE_SLOTS];

// The slot a ring transfer belongs to travels with it, so that its completion finds the slot
// even after the slot has let go of the handle (a close after a stop that gave up).
void *SlotTag(uint32_t index) { return reinterpret_cast<void *>(static_cast<uintptr_t>(index)); }
uint32_t SlotOf(const libusb_transfer *transfer) {
  return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(transfer->user_data));
}

// The ring entry of a transfer: its block of the slot's transfer buffer. kMaxTransfers when
// the buffer is not the slot's.
uint32_t EntryOf(const CyDev &slot, const libusb_transfer *transfer, uint32_t index) {
  const uint8_t *base = slot.img_buff.get();
  if (base == nullptr || transfer->buffer < base) return kMaxTransfers;
  size_t offset = static_cast<size_t>(transfer->buffer - base);
  if (offset >= buffer_bytes[index]) return kMaxTransfers;
  uint32_t entry = static_cast<uint32_t>(offset / kLiveTransferSize);
  return entry < kMaxTransfers && slot.transfers[entry] == transfer ? entry : kMaxTransfers;
}

// Takes a transfer out of the ring for good. Ring lock held. The last transfer of a ring
// that was stopped frees what the stop had to leave to it: the transfer buffer, and the
// device handle whose close waited for it.
void Retire(CyDev &slot, libusb_transfer *transfer, uint32_t entry, uint32_t index) {
  if (entry < kMaxTransfers) slot.transfers[entry] = nullptr;
  libusb_free_transfer(transfer);
  if (slot.evtnumflag.fetch_sub(1) != 1 || slot.Live) return;
  slot.img_buff.reset();
  buffer_bytes[index] = 0;
  if (libusb_device_handle *handle = std::exchange(close_when_drained[index], nullptr)) {
    OutputDebugPrintf(4, "KAVRIN|LIBUSBIO|asyImageDataCallBack|last transfer completed, device handle closed");
    libusb_close(handle);
  }
}

// Whether the ring still runs: started, not stopped, not ended by a failure. Ring lock held.
bool Running(const CyDev &slot, const RingState &ring) { return slot.Live && ring.failed == 0; }

// The transfer status a failed submit stands for.
int32_t SubmitStatus(int r) { return r == LIBUSB_ERROR_NO_DEVICE ? LIBUSB_TRANSFER_NO_DEVICE : LIBUSB_TRANSFER_ERROR; }

// Resubmits a transfer while the ring runs and waits for no repair; false when it was not
// resubmitted (the caller retires it once done with its data, and a failed submit leaves a
// gap that the reader fills). Ring lock held.
bool Resubmit(CyDev &slot, RingState &ring, libusb_transfer *transfer) {
  if (!Running(slot, ring) || ring.fault != 0) return false;
  if (const int r = libusb_submit_transfer(transfer); r != 0) {
    OutputDebugPrintf(4, "KAVRIN|LIBUSBIO|asyImageDataCallBack|libusb submit transfer failed");
    ring.refill = true;
    ring.cause = SubmitStatus(r);
    return false;
  }
  return true;
}

// Allocates, fills and submits the transfer of ring entry `i`; 0, or the libusb error (the
// entry stays empty then). Ring lock held.
int SubmitEntry(CyDev &slot, const RingState &ring, uint32_t index, uint32_t i) {
  libusb_transfer *transfer = libusb_alloc_transfer(0);
  if (transfer == nullptr) {
    OutputDebugPrintf(4, "KAVRIN|LIBUSBIO|alloc_transfers|alloc transfer failed");
    return LIBUSB_ERROR_NO_MEM;
  }
  libusb_fill_bulk_transfer(transfer, ring.handle, ring.endpoint, slot.img_buff.get() + size_t{i} * kLiveTransferSize,
                            kLiveTransferSize, asyImageDataCallBack, SlotTag(index), 0);
  slot.transfers[i] = transfer;
  // Counted before the submit: its completion may run at once on another thread (it waits
  // for the ring lock, but the count must never go below the transfers in flight).
  slot.evtnumflag.fetch_add(1);
  const int r = libusb_submit_transfer(transfer);
  if (r != 0) {
    slot.evtnumflag.fetch_sub(1);
    slot.transfers[i] = nullptr;
    libusb_free_transfer(transfer);
  }
  return r;
}

const char *StatusName(int32_t status) {
  switch (status) {
    case LIBUSB_TRANSFER_ERROR: return "LIBUSB_TRANSFER_ERROR";
    case LIBUSB_TRANSFER_CANCELLED: return "LIBUSB_TRANSFER_CANCELLED";
    case LIBUSB_TRANSFER_STALL: return "LIBUSB_TRANSFER_STALL";
    case LIBUSB_TRANSFER_NO_DEVICE: return "LIBUSB_TRANSFER_NO_DEVICE";
    case LIBUSB_TRANSFER_OVERFLOW: return "LIBUSB_TRANSFER_OVERFLOW";
    default: return "LIBUSB_OTHER_STATUS";
  }
}

// Ends the ring for good with `status`: nothing is resubmitted any more and what is still in
// flight is cancelled (the reader lets it complete before it ends). Ring lock held.
int32_t EndRing(CyDev &slot, RingState &ring, int32_t status) {
  ring.fault = 0;
  ring.refill = false;
  ring.clear_first = true;
  ring.reported = false;
  ring.failed = status;
  for (libusb_transfer *transfer : slot.transfers)
    if (transfer != nullptr) libusb_cancel_transfer(transfer);
  OutputDebugPrintf(4, "KAVRIN|LIBUSBIO|ServiceLiveRing|%s: the ring cannot be repaired, the readout ends",
                    StatusName(status));
  return status;
}

// Submits a transfer into every empty entry of the ring. Ring lock held.
void Refill(CyDev &slot, RingState &ring, uint32_t index) {
  ring.refill = false;
  for (uint32_t i = 0; i < ring.count; ++i) {
    if (slot.transfers[i] != nullptr) continue;
    if (const int r = SubmitEntry(slot, ring, index, i); r != 0) {
      OutputDebugPrintf(4, "KAVRIN|LIBUSBIO|ServiceLiveRing|libusb_submit_transfer failed %d %d", r, static_cast<int>(i));
      ring.refill = true;
      ring.cause = SubmitStatus(r);
    }
  }
}

}  // namespace

uint8_t LiveEndpoint(uint32_t typeCode) { return typeCode >= 4000 && typeCode <= 4999 ? 0x81 : 0x82; }

int32_t alloc_transfers(void *handle) {
  uint32_t index = kavrin_handle2index(handle);
  if (index == KAVRIN_NO_INDEX) return -1;
  CyDev &slot = cydev[index];
  uint32_t count = OVERLAPS.load();
  if (count == 0 || count > kMaxTransfers) count = count == 0 ? 1 : kMaxTransfers;
  RingState &ring = rings[index];
  libusb_device_handle *const device = static_cast<libusb_device_handle *>(handle);
  bool clear = false;
  uint32_t type = 0;
  uint8_t named = 0;
  {
    std::lock_guard<std::mutex> lock(LiveRingLock(index));
    clear = std::exchange(ring.clear_first, false);
    // The camera's type code as the factory set it (what GetKAVRINType answers for an open
    // camera), which the readout took from the camera for this start, and the endpoint the
    // camera names for its stream.
    type = slot.live.typeCode;
    named = slot.live.endpoint;
  }
  const uint8_t endpoint = named != 0 ? named : LiveEndpoint(type);
  // The last ring ended on an endpoint that may still be halted: the device keeps the halt
  // until it is cleared, and every transfer of the new ring would stall at once.
  if (clear) {
    if (const int r = libusb_clear_halt(device, endpoint); r != 0)
      OutputDebugPrintf(4, "KAVRIN|LIBUSBIO|alloc_transfers|libusb_clear_halt failed %d", r);
  }

  std::lock_guard<std::mutex> lock(LiveRingLock(index));
  ring.handle = device;
  ring.endpoint = endpoint;
  ring.count = count;
  ring.fault = 0;
  ring.refill = false;
  ring.repairs = 0;
  ring.cause = 0;
  ring.failed = 0;
  const size_t bytes = size_t{count} * kLiveTransferSize;
  if (!slot.img_buff || buffer_bytes[index] < bytes) {
    // Only an empty ring may lose its buffer (the caller made sure of that).
    slot.img_buff.reset(new (std::nothrow) uint8_t[bytes]);
    buffer_bytes[index] = slot.img_buff ? bytes : 0;
    if (!slot.img_buff) {
      OutputDebugPrintf(4, "KAVRIN|LIBUSBIO|alloc_transfers|alloc transfer buffer failed");
      return -1;
    }
  }
  for (uint32_t i = 0; i < count; ++i) {
    OutputDebugPrintf(4, "KAVRIN|LIBUSBIO|alloc_transfers|libusb_submit_transfer");
    const int r = SubmitEntry(slot, ring, index, i);
    if (r == LIBUSB_ERROR_NO_MEM) return -1;  // logged
    if (r != 0) {
      OutputDebugPrintf(4, "KAVRIN|LIBUSBIO|alloc_transfers|init libusb_submit_transfer failed!!! %d %d", r,
                        static_cast<int>(i));
      return -1;
    }
  }
  return 0;
}

void LIBUSB_CALL asyImageDataCallBack(libusb_transfer *transfer) {
  const uint32_t index = SlotOf(transfer);
  if (index >= KAVRIN_DEVICE_SLOTS) return;  // not a ring transfer
  CyDev &slot = cydev[index];
  RingState &ring = rings[index];
  std::lock_guard<std::mutex> lock(LiveRingLock(index));
  const uint32_t entry = EntryOf(slot, transfer, index);
  switch (transfer->status) {
    case LIBUSB_TRANSFER_COMPLETED: {
      // Resubmitted before its data is parsed: the buffer is written again only when this
      // thread reaps the transfer, after the handler has returned. The submit may reset the
      // transfer's length, so it is taken first. A transfer that could not be resubmitted
      // still delivers what it carries before it leaves the ring.
      const int32_t length = transfer->actual_length;
      uint8_t *data = transfer->buffer;
      const bool live = Running(slot, ring);
      const bool again = Resubmit(slot, ring, transfer);
      if (live && length > 0) {
        VAdeImageParsing(slot.live, data, length);
        if (ring.fault == 0) ring.repairs = 0;  // the stream flows again
      }
      if (!again) Retire(slot, transfer, entry, index);
      return;
    }
    case LIBUSB_TRANSFER_TIMED_OUT:
      OutputDebugPrintf(4, "KAVRIN|LIBUSBIO|asyImageDataCallBack|LIBUSB_TRANSFER_TIMED_OUT");
      if (!Resubmit(slot, ring, transfer)) Retire(slot, transfer, entry, index);
      return;
    default: {
      const int32_t status = transfer->status;
      // Cancelled transfers leave the ring at a stop, a repair or its end; any other failure
      // asks the reader for a repair (a stalled endpoint stays halted until it is cleared).
      if (Running(slot, ring)) {
        ring.refill = true;
        if (status != LIBUSB_TRANSFER_CANCELLED) {
          if (ring.fault == 0) ring.fault = status;
          ring.cause = status;
        }
      }
      Retire(slot, transfer, entry, index);
      OutputDebugPrintf(4, "KAVRIN|LIBUSBIO|asyImageDataCallBack|%s", StatusName(status));
      return;
    }
  }
}

int32_t ServiceLiveRing(uint32_t index) {
  index %= KAVRIN_DEVICE_SLOTS;
  CyDev &slot = cydev[index];
  RingState &ring = rings[index];
  for (;;) {
    int32_t fault = 0;
    uint32_t repair = 0;
    libusb_device_handle *handle = nullptr;
    uint8_t endpoint = 0;
    {
      std::lock_guard<std::mutex> lock(LiveRingLock(index));
      if (!slot.Live) return 0;  // a stop is under way: it cancels the ring
      if (ring.failed != 0) return ring.failed;
      if (ring.fault == 0 && !ring.refill) return 0;
      // A gone device answers every request with a failure: nothing to repair.
      if (ring.fault == LIBUSB_TRANSFER_NO_DEVICE) return EndRing(slot, ring, ring.fault);
      if (ring.repairs >= kRepairs) return EndRing(slot, ring, ring.cause != 0 ? ring.cause : LIBUSB_TRANSFER_ERROR);
      repair = ++ring.repairs;
      fault = std::exchange(ring.fault, 0);
      handle = ring.handle;
      endpoint = ring.endpoint;
    }
    if (fault != 0) {
      OutputDebugPrintf(4, "KAVRIN|LIBUSBIO|ServiceLiveRing|%s: repair %u, clearing the halt of endpoint 0x%02x",
                        StatusName(fault), repair, endpoint);
      // No transfer may straddle the clear: what is still in flight is cancelled (on a halted
      // endpoint it stalls anyway) and completes before it.
      CancelLiveTransfers(index);
      if (!DrainLiveTransfers(index, kRepairDrainMs)) {
        std::lock_guard<std::mutex> lock(LiveRingLock(index));
        return slot.Live ? EndRing(slot, ring, fault) : 0;
      }
      const int r = libusb_clear_halt(handle, endpoint);
      if (r == LIBUSB_ERROR_NO_DEVICE) {
        std::lock_guard<std::mutex> lock(LiveRingLock(index));
        return slot.Live ? EndRing(slot, ring, LIBUSB_TRANSFER_NO_DEVICE) : 0;
      }
      if (r != 0) OutputDebugPrintf(4, "KAVRIN|LIBUSBIO|ServiceLiveRing|libusb_clear_halt failed %d", r);
    }
    std::lock_guard<std::mutex> lock(LiveRingLock(index));
    if (!slot.Live) return 0;
    if (fault != 0) {
      // Failures of the transfers cancelled above belong to the halt just cleared. The frame
      // in progress lost data: it is dropped up to its marker.
      ring.fault = 0;
      ResyncFrameAssembly(slot.live);
    }
    Refill(slot, ring, index);
  }
}

int32_t LiveRingFailure(uint32_t index, bool *first) {
  RingState &ring = rings[index % KAVRIN_DEVICE_SLOTS];
  const int32_t status = ring.failed.load();
  if (first != nullptr) *first = status != 0 && !ring.reported.exchange(true);
  return status;
}

void ForgetLiveRingFailure(uint32_t index) {
  RingState &ring = rings[index % KAVRIN_DEVICE_SLOTS];
  ring.failed = 0;
  ring.fault = 0;
  ring.refill = false;
}

void CancelLiveTransfers(uint32_t index) {
  CyDev &slot = cydev[index % KAVRIN_DEVICE_SLOTS];
  std::lock_guard<std::mutex> lock(LiveRingLock(index));
  if (slot.evtnumflag == 0) return;
  for (libusb_transfer *transfer : slot.transfers) {
    // Gone devices and transfers already on their way back answer with an error: their
    // completions come all the same.
    if (transfer != nullptr) libusb_cancel_transfer(transfer);
  }
}

bool DrainLiveTransfers(uint32_t index, uint64_t boundMs) {
  CyDev &slot = cydev[index % KAVRIN_DEVICE_SLOTS];
  const uint64_t start = kavtime::steady_ms();
  while (slot.evtnumflag != 0 && kavtime::steady_ms() - start < boundMs) {
    // Another thread may be handling events: then this call waits for its round, in which
    // our completions run as well.
    timeval tv{0, 100000};
    if (libusb_handle_events_timeout(libkavrin_context, &tv) < 0) kavtime::sleep_ms(10);
  }
  return slot.evtnumflag == 0;
}

void SettleLiveTransfers(uint32_t index, uint64_t boundMs) {
  CyDev &slot = cydev[index % KAVRIN_DEVICE_SLOTS];
  if (libkavrin_context == nullptr || !slot.Live || !slot.ioThreadRunning || slot.evtnumflag == 0) return;
  const uint64_t asked = slot.settleAsked.fetch_add(1) + 1;
  // A round that waits for events of a quiet stream ends at once; the reader's next round
  // completes what is ready by then.
  libusb_interrupt_event_handler(libkavrin_context);
  kavtime::Clock &real = kavtime::real_clock();
  const uint64_t end = real.steady_us() + boundMs * 1000;
  for (;;) {
    slot.settled.reset();
    if (slot.settleDone.load() >= asked) return;
    const uint64_t now = real.steady_us();
    if (now >= end) break;
    slot.settled.wait_real_us(end - now);
  }
  OutputDebugPrintf(4, "KAVRIN|LIBUSBIO|SettleLiveTransfers|the reader did not finish a round in %llu ms",
                    static_cast<unsigned long long>(boundMs));
}

bool FreeLiveTransferBuffer(uint32_t index) {
  index %= KAVRIN_DEVICE_SLOTS;
  CyDev &slot = cydev[index];
  std::lock_guard<std::mutex> lock(LiveRingLock(index));
  if (slot.evtnumflag != 0) return false;
  slot.img_buff.reset();
  buffer_bytes[index] = 0;
  return true;
}

void CloseUsbHandle(libusb_device_handle *handle) {
  if (handle == nullptr) return;
  for (uint32_t index = 0; index < KAVRIN_DEVICE_SLOTS; ++index) {
    CyDev &slot = cydev[index];
    std::lock_guard<std::mutex> lock(LiveRingLock(index));
    if (slot.evtnumflag == 0) continue;
    for (libusb_transfer *transfer : slot.transfers) {
      if (transfer == nullptr || transfer->dev_handle != handle) continue;
      OutputDebugPrintf(4, "KAVRIN|LIBUSBIO|CloseUsbHandle|transfers still in flight, close deferred");
      close_when_drained[index] = handle;
      return;
    }
  }
  libusb_close(handle);
}

// ---- The USB live source -------------------------------------------------------------------
//
// Its log lines are the readout's (cmosdll.h), in whose steps it runs: they keep the names
// the reader's log has always had.

namespace {

class UsbSource final : public LiveSource {
 public:
  void Settle(uint32_t index, uint64_t boundMs) override { SettleLiveTransfers(index, boundMs); }

  int32_t Failure(uint32_t index, bool *first) override { return LiveRingFailure(index, first); }

  bool Start(uint32_t, void *handle) override { return alloc_transfers(handle) == 0; }

  void Abandon(uint32_t index) override {
    CancelLiveTransfers(index);
    if (!DrainLiveTransfers(index, kStopDrainMs) || !FreeLiveTransferBuffer(index))
      OutputDebugPrintf(4, "KAVRIN|CMOSDLL|BeginAsyVAdeLive|transfers still in flight, transfer buffer kept");
  }

  void Read(uint32_t index) override {
    CyDev &slot = cydev[index];
    slot.settleDone.store(0);
    while (slot.Live) {
      // A settle asked before this round began is answered when it ends (SettleLiveTransfers).
      const uint64_t settle = slot.settleAsked.load();
      timeval tv{1, 0};
      int r = libusb_handle_events_timeout(libkavrin_context, &tv);
      if (r < 0) {
        OutputDebugPrintf(4, "KAVRIN|CMOSDLL|IoThread|evtnumflag=%d r = %d", static_cast<int>(slot.evtnumflag.load()),
                          r);
        kavtime::sleep_ms(kPollMs);  // a failing context answers at once: do not spin
      }
      // A transfer that failed in this round: the ring is repaired here, outside the
      // completions, or the readout ends with the failure.
      const int32_t ended = ServiceLiveRing(index);
      if (slot.settleDone.load() != settle) {
        slot.settleDone.store(settle);
        slot.settled.wake();
      }
      if (ended != 0) break;  // `Live` stays set: the stop or the next start tidies up
      traffic_debug_info_tick();
    }
    slot.settleDone.store(UINT64_MAX);  // nobody waits for a reader that has ended
    slot.settled.wake();
    OutputDebugPrintf(4, "KAVRINRD|CMOSDLL|IoThread|#2  quit");
    // The stop has cancelled the ring; the cancellations complete only while some thread
    // handles events.
    DrainLiveTransfers(index, kStopDrainMs);
  }

  void ForgetFailure(uint32_t index) override { ForgetLiveRingFailure(index); }

  void Wake(uint32_t index) override {
    // Every transfer is cancelled, also those of a lost camera: their completions come either way.
    CancelLiveTransfers(index);
    // A reader waiting for events with nothing in flight would notice only at the end of its wait.
    if (libkavrin_context != nullptr) libusb_interrupt_event_handler(libkavrin_context);
  }

  bool Finish(uint32_t index, bool) override {
    // A ring without its reader (one that did not end in time) is drained here.
    if (cydev[index].evtnumflag != 0) DrainLiveTransfers(index, kStopDrainMs);
    const bool empty = FreeLiveTransferBuffer(index);
    if (!empty) OutputDebugPrintf(4, "KAVRIN|CMOSDLL|StopAsyVAdeLive|transfers still in flight, transfer buffer kept");
    return empty;
  }
};

}  // namespace

LiveSource &UsbLiveSource() {
  static UsbSource source;
  return source;
}
