// Live frame markers and frame parsing.
//
// Streaming cameras send their frames back to back; fixed byte patterns close each frame
// (USB) or enclose it (PCIe). The parsers turn the received pieces into whole frames in the
// slot's frame queue. They run on the reader thread of the slot (USB: inside the transfer
// completion handler, which may be serviced by any thread that handles libusb events, one at
// a time); their output is the frame queue and the few fields of LiveFrameState.
//
// A frame is assembled straight into the free space of the frame queue when it has room for
// the whole frame (UnlockImageQueue::Reserve) and published there once it is complete, so
// every received byte is copied once. When the queue has no room at the start of a frame, the
// frame is assembled in `rawDataCache` and put when it is complete, if the queue then has room
// for all of it; otherwise it is dropped. A frame is never put in part.
//
// Where the pieces come from is the sources' business (livesource.h): the USB transfer ring
// (libusbio.h) and the PCIe receive path (pcieio.h) hand them in, under the slot's ring lock;
// the readout (cmosdll.h) sets the layout. The parsers call neither.
#pragma once

#include <atomic>
#include <cstdint>

#include "core/liveframe.h"

// ---- Frame markers ---------------------------------------------------------------------

// The frame markers of PCIe cameras, for single frames and live frames alike: a frame begins a
// chunk with a 16-byte head block that starts with the head marker, and the tail marker
// follows its last byte.
constexpr uint8_t kPcieHeadMarker[8] = {0x44, 0x44, 0x55, 0x55, 0x22, 0xDD, 0x11, 0xEE};
constexpr uint8_t kPcieTailMarker[8] = {0x22, 0xDD, 0x11, 0xEE, 0x77, 0x77, 0x66, 0x66};
constexpr int32_t kPcieMarkerLen = 8;
constexpr int32_t kPcieHeadBlock = 16;

// ---- Traffic statistics of the readout (diagnostic only; all streaming cameras together) ----

// Frames recognised and frames queued by the parsers.
extern std::atomic<int32_t> raw_fps;
extern std::atomic<int32_t> out_fps;
extern std::atomic<uint64_t> data_count;            // bytes received on the PCIe path
extern std::atomic<int64_t> t_start, t_end;         // calendar seconds of the current slice
constexpr uint32_t time_slice = 5;                  // seconds per statistics line
extern std::atomic<int32_t> head_debug_data_len;    // bytes received since the last frame marker

// Starts a new slice with the counters at 0.
void traffic_debug_info_reset();
// Logs the rates and starts a new slice once the slice is over.
void traffic_debug_info_tick();
// Counts `bytes` received; at a frame end checks them against the frame period.
void traffic_debug_info_head_data(int32_t bytes, bool frameEnd, uint32_t frameLen, int32_t headerLen);

// ---- Layout ----------------------------------------------------------------------------

// Bytes of one frame: x * y * bits / 8, for header types 200-299 rounded up to a multiple of
// 524288 (the camera pads its frames to that).
int64_t LiveFrameLength(int32_t headertype, int32_t x, int32_t y, int32_t bits);

// Sets frameLen and the framing for the header type from headertype, frameX, frameY and
// frameDepth; `usbtype` is the slot's connection type (1 or 3 USB, 5 PCIe). A header type
// without a framing (or 900-999 on another connection type) leaves the markers and lengths as
// they were. Grows rawDataCache when the frame needs more (it never shrinks). False, with the
// layout unchanged, when the frame is longer than 2^31 - 1 bytes or the buffer cannot be had.
bool SetFrameLayout(LiveFrameState &s, int32_t usbtype);

// Where a USB frame begins in its period: endinglen for header types 200-400 and for the
// cameras that send their frame from the first byte, markerLen + endinglen for the others.
int32_t VAdeFrameOffset(const LiveFrameState &s);

// ---- Assembly --------------------------------------------------------------------------

// Asks the parser to restart the frame count at 0 with the next piece (ClearKAVRINImageQueue).
// Safe from any thread.
void RestartFrameAssembly(LiveFrameState &s);

// The stream lost data (a transfer failed): the frame in progress is dropped, and so is the
// piece that the next marker ends, whatever its length. Ring lock held.
void ResyncFrameAssembly(LiveFrameState &s);

// The camera was told to send other frames while it was sending a period, which it finishes
// first (and which may have the new length): a USB period partly received is dropped up to
// its marker, unless a restart asked for (RestartFrameAssembly) says the next piece begins a
// fresh one. Nothing while no period is under way. Ring lock held.
void DropPeriodInProgress(LiveFrameState &s);

// ---- Parsers ---------------------------------------------------------------------------

// USB: one completed transfer of the ring (any length). Returns 0.
int VAdeImageParsing(LiveFrameState &s, const uint8_t *data, int32_t length);
// PCIe: one chunk of `chunkSize` bytes (`length` of them received). Returns 0, or -1 when a
// chunk without head arrives while no frame is open.
int QPCIECamImageParsing(LiveFrameState &s, const uint8_t *chunk, int32_t length, int64_t chunkSize);
// PCIe, raw variant (debug key `use_raw_data`).
void QPCIECamImageParsing_raw(LiveFrameState &s, const uint8_t *chunk, int32_t length, int64_t chunkSize);
