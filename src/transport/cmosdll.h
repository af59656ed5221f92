// The asynchronous live readout of a device slot.
//
// Readout. Per slot a reader thread keeps the USB transfer ring of libusbio.h serviced; each
// completed transfer goes to the USB frame parser (liveparse.h), which puts whole frames into
// the slot's frame queue, and ReadAsyVAdeLiveFrame takes them out on the caller's thread.
// Calling order: InitAsyVAdeLive (again whenever the frame geometry may have changed, also
// while the reader runs), BeginAsyVAdeLive, any number of ReadAsyVAdeLiveFrame,
// StopAsyVAdeLive. Threads: see "Reader threads" in cmosdll.cpp.
//
// The readout drives the stream of a slot through the slot's live source (livesource.h: the
// USB transfer ring, or the PCIe receive path of pcieio.h), and lays out the frames that the
// parsers of liveparse.h assemble, whose layout functions and traffic statistics this header
// passes on to the readout's callers.
#pragma once

#include <cstdint>

#include "transport/liveparse.h"

// ---- The readout of a device slot, keyed by the camera handle ----

// The header type of a camera (its live framing family) from its vendor and product ID; -1
// when none is known.
int32_t HeaderTypeOf(uint16_t vid, uint16_t pid);
// Writes the header type of the handle's slot (-1, logged, when none is known).
void EnumCam(void *handle);

// Prepares the live readout for frames of width x height x bits / 8 bytes (`size` is only
// logged): for a PCIe slot the handle's receive ring (six chunks of the card's pack size;
// kept as it is while the readout runs), header type, frame layout and assembly buffer; the
// camera's HeaderSize and TailSize follow the layout. While the reader runs, a new geometry (or frame length) first
// lets the transfers the camera has answered so far be parsed with the old layout (bounded
// wait, SettleLiveTransfers) and then empties the frame queue, so that no frame of the old
// geometry is read as one of the new, also when the two have the same length; a period
// partly received then is dropped up to its marker, unless a restart of the frame
// assembly (RestartFrameAssembly) says the next piece begins a fresh one. Call it after the
// camera was told the new geometry. 0, or 0xFFFFFFFF with the last error set.
uint32_t InitAsyVAdeLive(void *handle, int32_t width, int32_t height, int32_t bits, int32_t size);
// Starts the readout: the transfer ring (USB) and the reader thread, which for a PCIe slot
// starts the card's receive thread (pcieio.h) and parses the chunks it stores. 1 when it runs
// (also when it ran already), 0 when it cannot start; a failed start leaves nothing behind, so a
// later start can try again. A readout that ended by itself (LiveReadoutError) is stopped
// and started afresh.
int32_t BeginAsyVAdeLive(void *handle);
// The geometry the readout of a slot lays its frames out for: InitAsyVAdeLive's width, height
// and bits.
struct LiveGeometry {
  int32_t width = 0;
  int32_t height = 0;
  int32_t bits = 0;
  bool operator==(const LiveGeometry &) const = default;
};
// Prepares the live framing of the cameras that fill and read the frame queue themselves
// (header type 900-999 framing, frame of the camera's unbinned size `unbinned`: its unbinned
// width and height and its bits) on a short thread that reads nothing. 1, or 0 when that
// thread cannot start.
int32_t startFetchingData(void *handle, const LiveGeometry &unbinned);

// Takes one whole frame from the slot's frame queue into `buffer` of `buffer_len` bytes: the
// frame length, or -1 when the readout does not run, no whole frame is queued or the frame
// (padded to the camera's period for header types 200-299) is longer than the buffer, which
// then leaves the frame in the queue. Never waits. `flag` is not used.
int32_t ReadAsyVAdeLiveFrame(void *handle, uint8_t *buffer, uint32_t buffer_len, int32_t *flag);
// The same for a camera that takes the frame apart as one of `geometry`: frame and layout are
// taken together, and while the readout lays out frames of another geometry (the camera was
// given a new one that it has not laid out yet, or the other way round) the answer is -1 with
// the queue left as it was. Every frame queued is one of the readout's current geometry: its
// preparation for another one empties the queue.
int32_t ReadAsyVAdeLiveFrame(void *handle, const LiveGeometry &geometry, uint8_t *buffer, uint32_t buffer_len,
                             int32_t *flag);
// The libusb_transfer_status that ended the slot's readout by itself (a halted image endpoint
// that stayed halted after its repairs, a device that went, a transfer ring that could not be
// filled again), 0 while it runs, after its stop, and for an unknown handle. Frames read no
// more until the next start, which brings the stream back. `first`, when given, tells
// whether this is the first call told of this failure, so that it is reported once.
int32_t LiveReadoutError(void *handle, bool *first = nullptr);
// Stops the readout: cancels every transfer, waits (bounded) until all have completed and the
// reader has ended, frees the transfer buffer and clears the frame geometry. For a PCIe slot it
// waits (bounded) for the receive thread too and frees the receive ring only when both threads
// have ended. Nothing when the readout is idle. A readout that ended by itself
// (LiveReadoutError) is stopped as well.
void StopAsyVAdeLive(void *handle);
// What the release of a slot does before the camera object goes: stops the readout as above
// and frees the transfer and assembly buffers once nothing refers to them. Logs nothing when
// the readout is idle.
void ReleaseAsyVAdeLive(uint32_t index);

// The camera was just told to send frames that differ from those before in what the layout
// does not show (a window of the same size moved on the sensor, say): while the reader runs,
// the frames before are dropped as InitAsyVAdeLive drops them on a new geometry (what the
// camera had sent is parsed first, bounded, then the queue is emptied, and a period partly
// received is dropped up to its marker). Call it after the camera was told. Nothing when the
// reader does not run.
void DropEarlierLiveFrames(void *handle);
