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
//
// Failures while the readout runs. A device keeps an endpoint that stalled halted until the
// host clears the halt, so after one stall every transfer of the ring stalls in turn. A
// transfer that fails (stall, I/O error, overflow), or that cannot be resubmitted, therefore
// leaves the ring and marks it for repair; nothing is repaired inside the completion, since
// the clear is a synchronous request and one made inside event handling deadlocks libusb.
// The slot's reader repairs the ring after its event round (ServiceLiveRing): after a
// failure it cancels what is still in flight and lets it complete, clears the endpoint's
// halt, drops the frame in progress (data was lost) and fills the ring again. A ring that
// fails again before any transfer has brought data, a few times over, or whose device is
// gone, ends the readout with that failure: nothing is left in flight, the reader ends, and
// the failure stays recorded (LiveRingFailure) until the next start, which clears the halt
// before it fills a new ring.
#pragma once

#include <libusb.h>

#include <atomic>
#include <cstdint>

#include "transport/livesource.h"  // LiveRingLock, LiveSource

// Transfers in the ring of the next start, 512 to 4096 (the API's buffer-number call keeps
// it there); process-wide. The ring keeps the count it was started with until its stop.
extern std::atomic<uint32_t> OVERLAPS;

constexpr uint32_t kLiveTransferSize = 16384;

// Bulk IN endpoint of the live stream: 0x81 for camera type codes 4000-4999, else 0x82
// (unless the camera names its own, KAVCAM::image_endpoint).
uint8_t LiveEndpoint(uint32_t typeCode);

// The live source of the USB slots (livesource.h): its start fills the ring (alloc_transfers),
// its reader runs the event rounds and repairs the ring after each (ServiceLiveRing), its stop
// cancels the ring, interrupts the reader's event wait and frees the transfer buffer once every
// transfer has completed.
LiveSource &UsbLiveSource();

// Allocates the transfer buffer when the slot has none big enough and submits `OVERLAPS`
// transfers on the handle's slot; the endpoint comes from the camera's type code (as the
// readout's preparation or start took it into the slot's live state). A ring that
// follows one that ended by a failure first clears the endpoint's halt. 0, or -1 when a
// transfer cannot be allocated or submitted (those already submitted stay in flight: the
// caller cancels them). Call with the slot's `Live` set and its ring empty.
int32_t alloc_transfers(void *handle);

// Completion handler of every ring transfer.
void LIBUSB_CALL asyImageDataCallBack(libusb_transfer *transfer);

// Repairs the slot's ring after a failure (see above); the slot's reader calls it after each
// event round, never inside a completion. 0 while the readout runs (repaired, nothing to
// repair, or stopping), else the libusb_transfer_status that ended it (logged): the reader
// then ends.
int32_t ServiceLiveRing(uint32_t index);

// The libusb_transfer_status that ended the slot's last ring by itself, 0 when none did since
// its start. `first`, when given, is set when this is the first call that is told about this
// failure (so that it is reported once).
int32_t LiveRingFailure(uint32_t index, bool *first = nullptr);

// Forgets the failure that ended the slot's last ring (the next start still clears the
// endpoint's halt). The stop calls it where it clears `Live`, under the ring lock.
void ForgetLiveRingFailure(uint32_t index);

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
