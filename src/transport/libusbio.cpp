// The transfer ring of the asynchronous USB readout (threading: see the header).
#include "transport/libusbio.h"

#include <sys/time.h>

#include <new>
#include <utility>

#include "camera/kavbase.h"
#include "core/kavdevice.h"
#include "core/kavlog.h"
#include "core/kavtime.h"
#include "transport/cmosdll.h"

std::atomic<uint32_t> OVERLAPS{512};

namespace {

constexpr uint32_t kMaxTransfers = KAVRIN_TRANSFERS;

std::mutex ring_locks[KAVRIN_DEVICE_SLOTS];
// Bytes of each slot's transfer buffer; written under the ring lock.
size_t buffer_bytes[KAVRIN_DEVICE_SLOTS] = {};
// A device handle whose close waits for the last transfer of the slot's ring (libusb never
// completes the transfers of a closed handle); under the ring lock.
libusb_device_handle *close_when_drained[KAVRIN_DEVICE_SLOTS] = {};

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

// Resubmits a transfer while the readout runs; false when it was not resubmitted (the
// caller retires it once done with its data). Ring lock held.
bool Resubmit(CyDev &slot, libusb_transfer *transfer) {
  if (!slot.Live) return false;
  if (libusb_submit_transfer(transfer) != 0) {
    OutputDebugPrintf(4, "KAVRIN|LIBUSBIO|asyImageDataCallBack|libusb submit transfer failed");
    return false;
  }
  return true;
}

const char *StatusName(libusb_transfer_status status) {
  switch (status) {
    case LIBUSB_TRANSFER_ERROR: return "LIBUSB_TRANSFER_ERROR";
    case LIBUSB_TRANSFER_CANCELLED: return "LIBUSB_TRANSFER_CANCELLED";
    case LIBUSB_TRANSFER_STALL: return "LIBUSB_TRANSFER_STALL";
    case LIBUSB_TRANSFER_NO_DEVICE: return "LIBUSB_TRANSFER_NO_DEVICE";
    case LIBUSB_TRANSFER_OVERFLOW: return "LIBUSB_TRANSFER_OVERFLOW";
    default: return "LIBUSB_OTHER_STATUS";
  }
}

}  // namespace

uint8_t LiveEndpoint(uint32_t typeCode) { return typeCode >= 4000 && typeCode <= 4999 ? 0x81 : 0x82; }

std::mutex &LiveRingLock(uint32_t index) { return ring_locks[index % KAVRIN_DEVICE_SLOTS]; }

int32_t alloc_transfers(void *handle) {
  uint32_t index = kavrin_handle2index(handle);
  if (index == KAVRIN_NO_INDEX) return -1;
  CyDev &slot = cydev[index];
  uint32_t count = OVERLAPS.load();
  if (count == 0 || count > kMaxTransfers) count = count == 0 ? 1 : kMaxTransfers;
  // The camera's type code as the factory set it (what GetKAVRINType answers for an open camera).
  uint32_t type = 0;
  if (CameraRef cam = kavrin_index2camera(index)) type = cam->camtype;
  const uint8_t endpoint = LiveEndpoint(type);

  std::lock_guard<std::mutex> lock(LiveRingLock(index));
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
    libusb_transfer *transfer = libusb_alloc_transfer(0);
    if (transfer == nullptr) {
      OutputDebugPrintf(4, "KAVRIN|LIBUSBIO|alloc_transfers|alloc transfer failed");
      return -1;
    }
    libusb_fill_bulk_transfer(transfer, static_cast<libusb_device_handle *>(handle), endpoint,
                              slot.img_buff.get() + size_t{i} * kLiveTransferSize, kLiveTransferSize,
                              asyImageDataCallBack, SlotTag(index), 0);
    slot.transfers[i] = transfer;
    OutputDebugPrintf(4, "KAVRIN|LIBUSBIO|alloc_transfers|libusb_submit_transfer");
    // Counted before the submit: its completion may run at once on another thread (it waits
    // for the ring lock, but the count must never go below the transfers in flight).
    slot.evtnumflag.fetch_add(1);
    int r = libusb_submit_transfer(transfer);
    if (r != 0) {
      slot.evtnumflag.fetch_sub(1);
      slot.transfers[i] = nullptr;
      libusb_free_transfer(transfer);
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
      const bool live = slot.Live;
      const bool again = Resubmit(slot, transfer);
      if (live && length > 0) VAdeImageParsing(slot.live, data, length);
      if (!again) Retire(slot, transfer, entry, index);
      return;
    }
    case LIBUSB_TRANSFER_TIMED_OUT:
      OutputDebugPrintf(4, "KAVRIN|LIBUSBIO|asyImageDataCallBack|LIBUSB_TRANSFER_TIMED_OUT");
      if (!Resubmit(slot, transfer)) Retire(slot, transfer, entry, index);
      return;
    default: {
      const char *status = StatusName(transfer->status);  // the transfer goes with Retire
      Retire(slot, transfer, entry, index);
      OutputDebugPrintf(4, "KAVRIN|LIBUSBIO|asyImageDataCallBack|%s", status);
      return;
    }
  }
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
