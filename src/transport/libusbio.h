// The transfer ring of the asynchronous USB readout: per device slot, `OVERLAPS` bulk IN
// transfers of 16384 bytes each stay in flight, and every completed one is resubmitted and
// handed to the slot's frame parser.
//
// Threads. Completions run inside libusb event handling on the library's main context
// (`libkavrin_context`), on whichever thread handles events at that moment: the slot's own
// reader, the reader of another streaming camera, or an API thread that waits for its ring
// to drain. libusb lets one thread handle a context's events at a time, so the completions
// of one slot never overlap. Each slot has a ring lock (LiveRingLock) that the completion
// handler holds while it decides to resubmit and while it parses; the start and the stop
// hold it while they fill or cancel the ring and while they change the slot's live flag or
// frame layout. That gives two guarantees:
// - once the stop has cleared `Live` under the lock, no transfer is resubmitted and no
//   piece is parsed, so the cancel pass that follows reaches every transfer still in flight;
// - the entries of `transfers` and the count `evtnumflag` change only under the lock, so the
//   cancel pass never touches a transfer that a completion has already freed.
// A transfer that is not resubmitted (cancelled, failed, device gone, a failed resubmit, or
// completed after the stop) is freed in its completion and leaves `evtnumflag`; the transfer
// buffer `img_buff` is freed only when `evtnumflag` is 0, that is when no transfer refers to
// it any more: by the stop, or, when the stop gave up waiting, by the last completion.
// Each transfer carries its slot's index as user data, so its completion reaches the slot
// even after the slot has let go of the device handle.
#pragma once

#include <libusb.h>

#include <atomic>
#include <cstdint>
#include <mutex>

// Transfers in the ring of the next start, 512 to 4096 (the API's buffer-number call keeps
// it there); process-wide. The ring keeps the count it was started with until its stop.
extern std::atomic<uint32_t> OVERLAPS;

constexpr uint32_t kLiveTransferSize = 16384;

// Bulk IN endpoint of the live stream: 0x81 for camera type codes 4000-4999, else 0x82.
uint8_t LiveEndpoint(uint32_t typeCode);

// The ring lock of slot `index` (see above).
std::mutex &LiveRingLock(uint32_t index);

// Allocates the transfer buffer when the slot has none big enough and submits `OVERLAPS`
// transfers on the handle's slot; the endpoint comes from the camera's type code. 0, or -1
// when a transfer cannot be allocated or submitted (those already submitted stay in flight:
// the caller cancels them). Call with the slot's `Live` set and its ring empty.
int32_t alloc_transfers(void *handle);

// Completion handler of every ring transfer.
void LIBUSB_CALL asyImageDataCallBack(libusb_transfer *transfer);

// Cancels every transfer of the slot's ring that is still in flight. Call after `Live` was
// cleared under the ring lock.
void CancelLiveTransfers(uint32_t index);

// Handles events on the main context until the slot's ring is empty or `boundMs` have passed
// (kavtime clock); true when it is empty. Must not run inside a completion handler.
bool DrainLiveTransfers(uint32_t index, uint64_t boundMs);

// Runs the completions of what the device has sent so far: asks the slot's reader thread
// for an event round begun after this call (ending the round it may be waiting in) and
// waits, at most `boundMs` of real time, until that round is over. Transfers the device
// had answered are then parsed, so that a frame restart or a new layout set afterwards is
// not applied to data sent before it. Must not run inside a completion handler.
void SettleLiveTransfers(uint32_t index, uint64_t boundMs);

// Frees the slot's transfer buffer when no transfer is in flight; true when the ring holds
// nothing any more (buffer freed or none).
bool FreeLiveTransferBuffer(uint32_t index);

// Closes a device handle now, or, while a slot's ring still has transfers of it in flight,
// once the last of them has completed: libusb never completes the transfers of a closed
// handle, so they would stay in flight for good.
void CloseUsbHandle(libusb_device_handle *handle);
