// The live framing state of a device slot (`cydev.live`): the frame layout, the parser's
// assembly state and its report hook. The slot record holds it by value, so it lives beside
// the device table; the readout that lays it out is in transport/cmosdll.h, the parsers that
// work on it are in transport/liveparse.h.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "core/unlockimagequeue.h"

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

// Live frame layout and assembly state of one device slot (`cydev.live`). The readout changes
// the layout fields and the hooks only under the slot's ring lock (livesource.h), under which
// the parser runs too; the assembly fields belong to the parser while the reader runs.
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
  // The camera's type code, as the readout takes it from the camera at each preparation and
  // start: the USB stream's endpoint follows it (transport/libusbio.h).
  uint32_t typeCode = 0;
  // The endpoint the camera names for its stream; 0: the one of its type code.
  uint8_t endpoint = 0;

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
