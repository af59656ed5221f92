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
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "transport/unlockimagequeue.h"

// Frames recognised and frames queued by the parsers, all streaming cameras together; the
// reader's traffic statistics read and reset them.
extern std::atomic<int32_t> raw_fps;
extern std::atomic<int32_t> out_fps;

// What the parsers report beside the frame queue. The reader implements it with the camera's
// image-data diagnostic, its traffic statistics and the debug key `is_test_sdk`; the defaults
// report nothing.
class LiveFrameMonitor {
 public:
  virtual ~LiveFrameMonitor() = default;
  // The debug key `is_test_sdk`.
  virtual bool testSdk() { return false; }
  // traffic_debug_info_head_data: `bytes` received, frame end or not.
  virtual void headData(int32_t bytes, bool frameEnd, uint32_t frameLen, int32_t headerLen) {
    (void)bytes, (void)frameEnd, (void)frameLen, (void)headerLen;
  }
  // The camera's displayImageDataInfo, given the bytes received since the last marker plus
  // `extraBytes`.
  virtual void imageDataInfo(int32_t extraBytes, uint32_t frameLen, int32_t frameX, int32_t frameY,
                             int32_t frameDepth) {
    (void)extraBytes, (void)frameLen, (void)frameX, (void)frameY, (void)frameDepth;
  }
};

// Live frame layout and assembly state of one device slot. The reader owns one per slot.
// The layout fields and the hooks are set while the reader is stopped; the assembly fields
// belong to the parser while the reader runs.
struct LiveFrameState {
  // Layout (SetFrameLayout).
  int32_t headertype = -1;  // framing family; -1 none
  int32_t frameX = 0;
  int32_t frameY = 0;
  int32_t frameDepth = 8;
  int32_t frameLen = 0;  // bytes of one frame
  uint8_t headMarker[16] = {};
  int32_t markerLen = 0;
  int32_t headerLen = 0;  // USB: the marker block that ends a frame; PCIe: the head block
  int32_t endinglen = 0;
  uint8_t tailMarker[16] = {};
  // The camera: where a USB frame begins depends on it (VAdeFrameOffset).
  uint16_t vid = 0;
  uint16_t pid = 0;
  char id[64] = {};

  UnlockImageQueue *imagequeue = nullptr;
  LiveFrameMonitor *monitor = nullptr;  // null: nothing reported

  // Assembly.
  int64_t RawDataLen = -1;  // bytes received for the current frame; -1 = waiting for a marker (USB)
  uint8_t pcieHeadFound = 0;
  uint8_t pcieTailFound = 0;
  uint8_t frameHeadTemp = 24;  // the byte after the marker in a 5-byte USB marker block
  std::unique_ptr<uint8_t[]> rawDataCache;
  uint32_t rawDataCacheLen = 0;

  // Internal to the parsers.
  enum class Target : uint8_t { None, Queue, Cache };
  Target target = Target::None;  // where the current frame's bytes go
  uint32_t frameOffset = 0;      // where the frame begins in the received bytes
  uint8_t headData[8] = {};      // the first 8 bytes received for the current frame
  std::atomic<bool> restartRequested{false};
};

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

// Asks the parser to restart the frame count at 0 with the next piece (ClearKAVRINImageQueue).
// Safe from any thread.
void RestartFrameAssembly(LiveFrameState &s);

// USB: one completed transfer of the ring (any length). Returns 0.
int VAdeImageParsing(LiveFrameState &s, const uint8_t *data, int32_t length);
// PCIe: one chunk of `chunkSize` bytes (`length` of them received). Returns 0, or -1 when a
// chunk without head arrives while no frame is open.
int QPCIECamImageParsing(LiveFrameState &s, const uint8_t *chunk, int32_t length, int64_t chunkSize);
// PCIe, raw variant (debug key `use_raw_data`).
void QPCIECamImageParsing_raw(LiveFrameState &s, const uint8_t *chunk, int32_t length, int64_t chunkSize);
