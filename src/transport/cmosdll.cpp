#include "transport/cmosdll.h"

#include <libusb.h>
#include <pthread.h>
#include <sys/time.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <iterator>
#include <mutex>
#include <new>
#include <span>
#include <utility>
#include <vector>

#include "camera/kavbase.h"
#include "core/kavconfig.h"
#include "core/kavdevice.h"
#include "core/kavlog.h"
#include "core/kavtime.h"
#include "transport/kavpciedevice.h"
#include "transport/kavpciehandle.h"
#include "transport/libusbio.h"
#include "transport/pciedataprocess.h"
#include "transport/pcieio.h"

std::atomic<int32_t> raw_fps{0};
std::atomic<int32_t> out_fps{0};

namespace {

constexpr uint8_t kUsbMarkerA[4] = {0xAA, 0x11, 0xCC, 0xEE};  // header types 200-299, 350-400
constexpr uint8_t kUsbMarkerB[4] = {0xEE, 0x11, 0xDD, 0x22};  // header types 900-999 on USB
constexpr const uint8_t (&kPcieHead)[8] = kPcieHeadMarker;
constexpr const uint8_t (&kPcieTail)[8] = kPcieTailMarker;
constexpr int32_t kPcieMarker = kPcieMarkerLen;

// Cameras of header types outside 200-400 whose frame begins with the first byte of the
// period (the others begin markerLen bytes later).
struct FirstByteCamera {
  uint16_t pid;
  uint16_t onlyVid;           // 0: any VID
  const char *idMustContain;  // null: any identifier
};
constexpr FirstByteCamera kFirstByteCameras[] = {
    {0x5301, 0, nullptr}, {0x0205, 0, nullptr}, {0x0769, 0, nullptr}, {0xC551, 0, nullptr},
    {0xC166, 0, nullptr}, {0x2021, 0, nullptr}, {0x4041, 0, nullptr}, {0x4203, 0, nullptr},
    {0x6061, 0, nullptr}, {0x6063, 0, nullptr}, {0xC601, 0, nullptr}, {0xC603, 0, nullptr},
    {0xC605, 0, nullptr}, {0xC607, 0, nullptr}, {0xC609, 0, nullptr}, {0xC412, 0, nullptr},
    {0xC414, 0, nullptr}, {0x0411, 0, nullptr}, {0x0433, 0, nullptr}, {0x0343, 0, nullptr},
    {0xC36A, 0, nullptr}, {0xC368, 0, nullptr}, {0x4043, 0, nullptr}, {0xC12B, 0, nullptr},
    {0x0463, 0, nullptr}, {0xC534, 0, nullptr}, {0xC462, 0, nullptr}, {0xC493, 0, nullptr},
    {0xC495, 0, nullptr}, {0xC991, 0, nullptr}, {0x0486, 0, nullptr}, {0x0201, 0, nullptr},
    {0x0586, 0, nullptr}, {0x0569, 0, nullptr}, {0x0483, 0, nullptr}, {0x0465, 0, nullptr},
    {0xD184, 0, nullptr}, {0x0335, 0, nullptr}, {0xD992, 0, nullptr}, {0xC254, 0, nullptr},
    {0x0416, 0, nullptr}, {0xC193, 0, nullptr}, {0x9702, 0, nullptr}, {0xC531, 0, nullptr},
    {0x0345, 0, nullptr}, {0x0679, 0, nullptr}, {0x0716, 0, nullptr}, {0x0179, 0, "TalvekRAD"},
    {0xC271, 0, nullptr}, {0x0588, 0, nullptr}, {0xC536, 0, nullptr}, {0xC488, 0, nullptr},
    {0xC993, 0, nullptr}, {0xC540, 0, nullptr}, {0xC275, 0, nullptr}, {0xC662, 0, nullptr},
    {0x0678, 0x19B4, nullptr}, {0xC195, 0, nullptr}, {0xC812, 0, nullptr}, {0xC26B, 0, nullptr},
    {0xC197, 0, nullptr}, {0xC586, 0, nullptr},
};
static_assert(sizeof kFirstByteCameras / sizeof kFirstByteCameras[0] == 62);

bool IdContains(const LiveFrameState &s, const char *text) {
  char id[sizeof s.id + 1];
  std::memcpy(id, s.id, sizeof s.id);
  id[sizeof s.id] = '\0';  // the identifier may fill all 64 bytes
  return std::strstr(id, text) != nullptr;
}

bool FrameBeginsAtFirstByte(const LiveFrameState &s) {
  for (const FirstByteCamera &c : kFirstByteCameras) {
    if (c.pid != s.pid) continue;
    if (c.onlyVid != 0 && c.onlyVid != s.vid) continue;
    if (c.idMustContain != nullptr && !IdContains(s, c.idMustContain)) continue;
    return true;
  }
  return false;
}

bool InRange(int32_t v, int32_t lo, int32_t hi) { return v >= lo && v <= hi; }

void ApplyRestart(LiveFrameState &s) {
  if (s.restartRequested.load(std::memory_order_relaxed) && s.restartRequested.exchange(false)) {
    s.RawDataLen = 0;
    s.target = LiveFrameState::Target::None;
  }
}

// Chooses where the frame that starts now is assembled: in place in the queue when it has room
// for all of it, else in the assembly buffer (None when neither can take it: the frame will
// be dropped when it completes).
void BeginFrame(LiveFrameState &s, uint32_t offset) {
  uint32_t len = static_cast<uint32_t>(s.frameLen);
  s.frameOffset = offset;
  std::memset(s.headData, 0, sizeof s.headData);
  if (s.imagequeue != nullptr && s.imagequeue->Reserve(len))
    s.target = LiveFrameState::Target::Queue;
  else if (s.rawDataCache && s.rawDataCacheLen >= len)
    s.target = LiveFrameState::Target::Cache;
  else
    s.target = LiveFrameState::Target::None;
}

// Appends received bytes at RawDataLen (`offset`: where the frame begins, used when the
// bytes begin a new one). Only the bytes of the frame window [frameOffset, frameOffset +
// frameLen) are kept (and the first 8 for the trace line); the count goes on beyond it, so
// that an over-long period is still recognised and dropped, and nothing is written past the
// frame.
void Append(LiveFrameState &s, const uint8_t *data, int32_t length, uint32_t offset) {
  int64_t pos = s.RawDataLen;
  if (pos == 0) BeginFrame(s, offset);
  if (length <= 0) return;
  if (pos < static_cast<int64_t>(sizeof s.headData)) {
    int64_t n = std::min<int64_t>(length, sizeof s.headData - pos);
    std::memcpy(s.headData + pos, data, static_cast<size_t>(n));
  }
  int64_t from = std::max<int64_t>(pos, s.frameOffset);
  int64_t to = std::min<int64_t>(pos + length, int64_t{s.frameOffset} + s.frameLen);
  if (from < to) {
    const uint8_t *src = data + (from - pos);
    uint32_t at = static_cast<uint32_t>(from - s.frameOffset);
    uint32_t n = static_cast<uint32_t>(to - from);
    if (s.target == LiveFrameState::Target::Queue)
      s.imagequeue->PutAt(at, src, n);
    else if (s.target == LiveFrameState::Target::Cache)
      std::memcpy(s.rawDataCache.get() + at, src, n);  // at + n <= frameLen <= rawDataCacheLen
  }
  s.RawDataLen = pos + length;
}

// True when the queue can take the whole frame now (claims the room for an assembled one).
bool FrameFits(LiveFrameState &s) {
  switch (s.target) {
    case LiveFrameState::Target::Queue:
      return true;
    case LiveFrameState::Target::Cache:
      return s.imagequeue != nullptr && s.imagequeue->Reserve(static_cast<uint32_t>(s.frameLen));
    default:
      return false;
  }
}

// Publishes the frame; only after FrameFits answered true.
void CommitFrame(LiveFrameState &s) {
  if (s.target == LiveFrameState::Target::Cache)
    s.imagequeue->PutAt(0, s.rawDataCache.get(), static_cast<uint32_t>(s.frameLen));
  s.imagequeue->Commit();
  s.target = LiveFrameState::Target::None;
}

uint64_t Queued(const LiveFrameState &s) { return s.imagequeue != nullptr ? s.imagequeue->GetDataLen() : 0; }

void HeadData(LiveFrameState &s, int32_t bytes, bool frameEnd) {
  if (s.monitor != nullptr) s.monitor->headData(bytes, frameEnd, static_cast<uint32_t>(s.frameLen), s.headerLen);
}

void ImageDataInfo(LiveFrameState &s, int32_t extraBytes) {
  if (s.monitor != nullptr)
    s.monitor->imageDataInfo(extraBytes, static_cast<uint32_t>(s.frameLen), s.frameX, s.frameY, s.frameDepth);
}

void ResetPcieFrame(LiveFrameState &s) {
  s.pcieHeadFound = 0;
  s.pcieTailFound = 0;
  s.RawDataLen = 0;
  s.target = LiveFrameState::Target::None;
}

}  // namespace

int64_t LiveFrameLength(int32_t headertype, int32_t x, int32_t y, int32_t bits) {
  uint64_t len = uint64_t{static_cast<uint32_t>(x)} * static_cast<uint32_t>(y) * static_cast<uint32_t>(bits) / 8;
  if (InRange(headertype, 200, 299)) len = (len + 524287) / 524288 * 524288;
  return len > INT64_MAX ? INT64_MAX : static_cast<int64_t>(len);
}

bool SetFrameLayout(LiveFrameState &s, int32_t usbtype) {
  int64_t len = LiveFrameLength(s.headertype, s.frameX, s.frameY, s.frameDepth);
  if (len > INT32_MAX) return false;
  if (static_cast<uint64_t>(len) > s.rawDataCacheLen) {
    std::unique_ptr<uint8_t[]> cache(new (std::nothrow) uint8_t[len]);
    if (!cache) return false;
    s.rawDataCache = std::move(cache);
    s.rawDataCacheLen = static_cast<uint32_t>(len);
  }
  s.frameLen = static_cast<int32_t>(len);
  s.target = LiveFrameState::Target::None;

  auto set = [&s](const uint8_t *marker, int32_t markerLen, int32_t headerLen) {
    std::memset(s.headMarker, 0, sizeof s.headMarker);
    std::memcpy(s.headMarker, marker, markerLen);
    s.markerLen = markerLen;
    s.headerLen = headerLen;
    s.endinglen = 0;
  };
  int32_t h = s.headertype;
  if (InRange(h, 200, 299) || InRange(h, 350, 400)) {
    set(kUsbMarkerA, 4, 5);
  } else if (InRange(h, 900, 999) && (usbtype == 1 || usbtype == 3)) {
    set(kUsbMarkerB, 4, 4);
  } else if (InRange(h, 900, 999) && usbtype == 5) {
    set(kPcieHead, kPcieMarker, kPcieHeadBlock);
    std::memset(s.tailMarker, 0, sizeof s.tailMarker);
    std::memcpy(s.tailMarker, kPcieTail, sizeof kPcieTail);
  }
  return true;
}

int32_t VAdeFrameOffset(const LiveFrameState &s) {
  if (InRange(s.headertype, 200, 400) || FrameBeginsAtFirstByte(s)) return s.endinglen;
  return s.markerLen + s.endinglen;
}

void RestartFrameAssembly(LiveFrameState &s) { s.restartRequested.store(true); }

namespace {
// The count while the period in progress has run past its length without a marker, or lost
// a piece: the piece that the next marker ends is that period's tail, not a frame.
constexpr int64_t kLostInPeriod = -2;
}  // namespace

void ResyncFrameAssembly(LiveFrameState &s) {
  s.restartRequested = false;  // asked before the loss: the next piece does not begin a frame
  s.RawDataLen = kLostInPeriod;
  s.target = LiveFrameState::Target::None;
}

// One frame occupies a period of headerLen + frameLen + endinglen bytes of the stream, and
// the transfer that completes it ends with the marker block. The marker is looked for only
// at the end of a transfer; the first marker synchronises, and a period of any other length
// is dropped. A period that runs past its length loses the synchronisation until the marker
// that ends it; the piece that marker ends is dropped whatever its length.
int VAdeImageParsing(LiveFrameState &s, const uint8_t *data, int32_t length) {
  ApplyRestart(s);
  OutputDebugPrintf(4, "KAVRINRD | CMOSDLL | VAdeImageParsing | RawDataLen = %d frameLen = %d l = %d",
                    static_cast<int>(s.RawDataLen), s.frameLen, length);
  // Without a layout there is nothing to look for.
  if (s.frameLen <= 0 || s.markerLen <= 0 || s.markerLen > s.headerLen ||
      s.markerLen > static_cast<int32_t>(sizeof s.headMarker) || length < 0 || (data == nullptr && length > 0))
    return 0;
  const int64_t period = int64_t{s.headerLen} + s.frameLen + s.endinglen;

  const bool marker =
      s.headerLen <= length && std::memcmp(data + length - s.headerLen, s.headMarker, s.markerLen) == 0;
  if (marker) {
    ImageDataInfo(s, 0);
    HeadData(s, length, true);
    if (s.headerLen > s.markerLen) s.frameHeadTemp = data[length - s.headerLen + s.markerLen];
    OutputDebugPrintf(4, "KAVRINRD | CMOSDLL | VAdeImageParsing | sigDetected = true, found the head, usb pack length = %d",
                      length);
    if (s.RawDataLen == kLostInPeriod) {
      // Taken whole, a tail that happens to have the frame's length would be queued as a
      // frame, shifted (the tail of a period of another geometry after a change, say).
      s.RawDataLen = 0;  // the next piece begins a period
      s.target = LiveFrameState::Target::None;
      return 0;
    }
    if (s.RawDataLen < 0) s.RawDataLen = 0;
  } else {
    HeadData(s, length, false);
  }

  if (s.RawDataLen >= 0)
    Append(s, data, length, s.RawDataLen == 0 ? static_cast<uint32_t>(VAdeFrameOffset(s)) : s.frameOffset);

  if (!marker) {
    if (s.RawDataLen >= period) {  // the frame end was missed
      OutputDebugPrintf(4, "KAVRINRD|CMOSDLL|VAdeImageParsing|RawDataLen =================================>2.1.E.2 ");
      s.RawDataLen = kLostInPeriod;
      s.target = LiveFrameState::Target::None;
      OutputDebugPrintf(4, "KAVRINRD | CMOSDLL | VAdeImageParsing | no sigDetected lose head");
    }
    return 0;
  }

  // A period of another length (the first, partial one after the start among them) is dropped.
  if (s.RawDataLen == period) {
    raw_fps.fetch_add(1, std::memory_order_relaxed);
    OutputDebugPrintf(4, "KAVRINRD|CMOSDLL|VAdeImageParsing|RawDataLen =================================>2.1.1  %d = (%d+%d+%d) =%d",
                      static_cast<int>(s.RawDataLen), s.headerLen, s.frameLen, s.endinglen, static_cast<int>(period));
    const uint64_t twoFrames = 2 * uint64_t{static_cast<uint32_t>(s.frameLen)};
    if (s.monitor != nullptr && s.monitor->testSdk() && Queued(s) >= twoFrames) {
      s.imagequeue->Clean();
      OutputDebugPrintf(4, "KAVRIN|KAVCAM| is_test_sdk warning  Clean queue");
    }
    // Dropped also when the queue cannot take all of it: a part would shift every later frame.
    if (Queued(s) >= twoFrames || !FrameFits(s)) {
      OutputDebugPrintf(4, "KAVRINRD|CMOSDLL|VAdeImageParsing|RawDataLen =================================>2.1.7 ");
      OutputDebugPrintf(4, "KAVRINRD | CMOSDLL | VAdeImageParsing | no imagequeue lose frame");
    } else {
      const bool headerFamily = InRange(s.headertype, 200, 400);
      if (headerFamily) OutputDebugPrintf(4, "KAVRINRD|CMOSDLL|VAdeImageParsing|put image data to imagequeue");
      CommitFrame(s);
      out_fps.fetch_add(1, std::memory_order_relaxed);
      if (!headerFamily) {
        if (FrameBeginsAtFirstByte(s))
          OutputDebugPrintf(4, "KAVRINRD | CMOSDLL | VAdeImageParsing | if put image data to imagequeue");
        else
          OutputDebugPrintf(4, "KAVRINRD | CMOSDLL | VAdeImageParsing | else put image data to imagequeue");
        const uint8_t *h = s.headData;
        OutputDebugPrintf(4, "KAVRINRD | CMOSDLL | VAdeImageParsing | head data %d %d %d %d %d %d %d %d", h[0], h[1],
                          h[2], h[3], h[4], h[5], h[6], h[7]);
      }
    }
  }
  s.RawDataLen = 0;  // the next piece begins the next period
  s.target = LiveFrameState::Target::None;
  return 0;
}

namespace {

enum class PcieFlavour { Normal, Raw };

// The two PCIe parsers share the head, tail and one-chunk rules. A frame starts at the
// beginning of a chunk with the 16-byte head block; the tail marker follows the frame data
// directly, at (frameLen mod chunkSize) + 16 in the chunk that holds it.
int PcieParse(LiveFrameState &s, const uint8_t *chunk, int32_t length, int64_t chunkSize, PcieFlavour flavour) {
  const bool normal = flavour == PcieFlavour::Normal;
  ApplyRestart(s);
  if (normal)
    OutputDebugPrintf(4, "KAVRINRD | CMOSDLL | QPCIECamImageParsing | l = %d RawDataLen = %d frameLen = %d", length,
                      static_cast<int>(s.RawDataLen), s.frameLen);
  if (s.frameLen <= 0 || length < 0 || (chunk == nullptr && length > 0)) return 0;
  // A stop leaves the count at -1: no frame is open then, whatever the flags say.
  if (s.RawDataLen < 0) ResetPcieFrame(s);

  const uint8_t *data = chunk;
  if (s.pcieHeadFound != 1) {
    if (length >= kPcieMarker && std::memcmp(chunk, s.headMarker, kPcieMarker) == 0) {
      s.pcieHeadFound = 1;
      if (normal) {
        ImageDataInfo(s, 0);
        HeadData(s, length, true);
        OutputDebugPrintf(4, "KAVRINRD | CMOSDLL | IoThread | Found Head");
      }
      s.RawDataLen = 0;
      s.target = LiveFrameState::Target::None;
      int32_t skip = std::min(length, kPcieHeadBlock);
      data += skip;
      length -= skip;
    } else if (normal) {
      ResetPcieFrame(s);
      OutputDebugPrintf(4, "KAVRINRD | CMOSDLL | QPCIECamImageParsing | No Head Lose Frame");
      return -1;
    } else {
      ResetPcieFrame(s);  // the raw variant keeps the chunk as the start of a frame
    }
  } else if (s.pcieTailFound != 1 && chunkSize > 0) {
    // Tested only where all 8 bytes lie inside the chunk; a frame whose tail cannot be seen
    // is lost by the missing-tail rule below once its data is complete.
    int64_t t = s.frameLen % chunkSize + kPcieHeadBlock;
    if (t + kPcieMarker <= length && std::memcmp(chunk + t, s.tailMarker, kPcieMarker) == 0) {
      s.pcieTailFound = 1;
      if (normal) {
        ImageDataInfo(s, static_cast<int32_t>(t));
        HeadData(s, static_cast<int32_t>(t), true);
        OutputDebugPrintf(4, "KAVRINRD | CMOSDLL | IoThread | Found Tail");
      }
      length = static_cast<int32_t>(t);  // only the frame bytes before the tail
    }
  }

  if (normal) HeadData(s, length, false);
  if (s.frameLen <= chunkSize - 2 * kPcieHeadBlock) {  // head, frame and tail fit in one chunk
    s.pcieTailFound = 1;
    length = std::min(length, s.frameLen);  // a short chunk gives a short frame, dropped below
  }
  Append(s, data, length, 0);

  if (s.pcieTailFound == 1) {
    if (!normal) raw_fps.fetch_add(1, std::memory_order_relaxed);
    if (s.RawDataLen == s.frameLen) {
      const uint64_t twoFrames = 2 * uint64_t{static_cast<uint32_t>(s.frameLen)};
      if (Queued(s) < twoFrames && FrameFits(s)) {
        if (normal) OutputDebugPrintf(4, "KAVRINRD | CMOSDLL | QPCIECamImageParsing | Put Image Data To Queue");
        CommitFrame(s);
        out_fps.fetch_add(1, std::memory_order_relaxed);
      } else if (normal) {
        OutputDebugPrintf(4, "KAVRINRD | CMOSDLL | QPCIECamImageParsing | No Image Queue Lose Frame");
      }
    } else if (normal) {
      OutputDebugPrintf(4, "KAVRINRD | CMOSDLL | QPCIECamImageParsing | Wrong Image Data Length Lose Frame");
    } else {
      OutputDebugPrintf(4, "KAVRINRD|CMOSDLL|QPCIECamImageParsing_raw|raw data  [%d] - require [%d]=[%d] ",
                        static_cast<int>(s.RawDataLen), s.frameLen, static_cast<int>(s.RawDataLen - s.frameLen));
    }
    ResetPcieFrame(s);
  } else if (s.RawDataLen >= s.frameLen) {
    ResetPcieFrame(s);
    if (normal) OutputDebugPrintf(4, "KAVRINRD | CMOSDLL | QPCIECamImageParsing | No Tail Lose Frame");
  }
  return 0;
}

}  // namespace

int QPCIECamImageParsing(LiveFrameState &s, const uint8_t *chunk, int32_t length, int64_t chunkSize) {
  return PcieParse(s, chunk, length, chunkSize, PcieFlavour::Normal);
}

void QPCIECamImageParsing_raw(LiveFrameState &s, const uint8_t *chunk, int32_t length, int64_t chunkSize) {
  PcieParse(s, chunk, length, chunkSize, PcieFlavour::Raw);
}

// ===========================================================================================
// The readout: header types, preparation, start, reader thread, frame read, stop, statistics.
//
// Reader threads. Per slot there are three parties:
// - the API threads that prepare, start, read and stop (InitAsyVAdeLive, BeginAsyVAdeLive,
//   ReadAsyVAdeLiveFrame, StopAsyVAdeLive, and the release of a slot);
// - the slot's reader thread, which handles libusb events on the main context while `Live`
//   is set; it is detached and reports its end through `ioThreadRunning`, which the start
//   claims before it creates the thread, so that no second reader can start beside it.
//   After each event round it repairs the ring when a transfer failed (ServiceLiveRing,
//   libusbio.h); a ring that cannot be repaired ends the reader with `Live` still set and
//   the failure recorded (LiveReadoutError), until the stop, or the next start, which stops
//   what is left and starts afresh;
// - the completion handler of the ring (libusbio.cpp), run by whichever thread handles
//   events, under the slot's ring lock;
// - for a PCIe slot, the card's receive thread (pcieio.h), which the reader starts and which
//   fills the handle's receive ring that the reader empties. Its running flag
//   `pcieThreadRunning` is claimed before it starts; the stop waits for it and for the
//   reader, and frees the receive ring only when both have ended. Both count themselves in
//   the handle's `data_path_users`, so that the slot's release never deletes the handle
//   under a thread that a bounded stop gave up on.
// Preparation, start and stop of a slot are serialised by the slot's control lock; the frame
// read only tries it, so that it never waits and never reads across a change of the frame
// length. The frame layout in `cydev.live` changes only under the ring lock, so the parser
// never sees half of a new layout; `Live` is cleared under the ring lock too (see
// libusbio.h). The stop wakes the reader (cancelled transfers complete at once, and the
// event wait is interrupted), waits for it to end and for every transfer to complete, each
// wait bounded, and frees the transfer buffer only when no transfer is left in flight.
// ===========================================================================================

namespace {

// Transfers in flight after the stop's cancel complete at once; these bounds only keep a
// stuck device from hanging the caller.
constexpr uint64_t kDrainMs = 3000;      // the ring's completions after its cancel
constexpr uint64_t kStopWaitMs = 5000;   // the reader's end: its event wait plus its drain
// The PCIe receive thread's end: the send or receive it is in (4 x the slot's time-out base)
// and the memory-fill read it may be in.
constexpr uint64_t kPcieStopWaitMs = 10000;
constexpr uint32_t kPcieRingChunks = 6;  // the receive ring holds this many chunks
constexpr uint64_t kPollMs = 10;         // hand-over polls of the start and stop
// The longest wait for the reader's round that completes what arrived before a geometry
// change. A round ends within milliseconds, but a reader thread that gets little CPU may take
// far longer for the completions it has reaped, and those would be parsed with the new layout.
constexpr uint64_t kSettleMs = 1000;

// Header types by vendor and product ID; the first row that matches gives the type.
constexpr uint16_t kAnyVid = 0;
constexpr uint16_t kMakerVid = 0x1618;
constexpr uint16_t kOtherVid = 0x19B4;
constexpr uint16_t kPcieScanVid = 0x6618;  // the ID under which the PCIe scan registers cameras

constexpr uint16_t kPidsA[] = {
    0x0205, 0x0769, 0xC401, 0x4201, 0x4041, 0x2021, 0xC551, 0x4203, 0x6061, 0x6063, 0xC601, 0xC603,
    0xC605, 0xC607, 0xC609, 0xC412, 0xC414, 0xC269, 0xC462, 0x0411, 0x0433, 0x0343, 0x4043, 0xC534,
    0xC493, 0xC495, 0xC991, 0x0486, 0x0201, 0x0586, 0x0569, 0x0483, 0x0465, 0xD184, 0x0335, 0xD992,
    0xC254, 0x0416, 0xC193, 0x9702, 0xC531, 0x0679, 0x0345, 0x0716, 0xC271, 0x0588, 0xC536, 0xC488,
    0xC993, 0xC540, 0xC275, 0xC662, 0xC195, 0xC812, 0xC26B, 0xC197, 0xC586,
};
static_assert(std::size(kPidsA) == 57);
constexpr uint16_t kPidsB[] = {
    0x4043, 0xC414, 0xC269, 0xC531, 0x0345, 0x6063, 0xC991, 0xD992,
    0xC462, 0xC603, 0xC607, 0xC488, 0xC993, 0xC812, 0xC662,
};
static_assert(std::size(kPidsB) == 15);
constexpr uint16_t kPids355a[] = {0x0921, 0x0951};
constexpr uint16_t kPids355b[] = {0x0011, 0x29A1, 0x29A3};
constexpr uint16_t kPids359[] = {0x0941, 0x0931};
constexpr uint16_t kPids900[] = {0x0175, 0xC175};
constexpr uint16_t kPids910[] = {0x0179, 0xC179};
constexpr uint16_t kPids931[] = {0x0186};
constexpr uint16_t kPids933[] = {0x0678};
constexpr uint16_t kPids200[] = {0x1623};
constexpr uint16_t kPids202[] = {0x8323};
constexpr uint16_t kPids299[] = {0x6953};
constexpr uint16_t kPids207[] = {0x1651};
constexpr uint16_t kPids204[] = {0x1671};
constexpr uint16_t kPids203[] = {0x2951};
constexpr uint16_t kPids920[] = {0x0225, 0xC225};
constexpr uint16_t kPids934[] = {0x0291, 0xC291, 0xC164, 0x0463};
constexpr uint16_t kPids936[] = {0xC166};
constexpr uint16_t kPids937[] = {0xC368, 0x5301, 0xC295, 0xC297, 0xC248, 0xC168, 0xC129, 0xC36A, 0xC12B};
constexpr uint16_t kPids938[] = {0xC184};
constexpr uint16_t kPids201[] = {0x8311};
constexpr uint16_t kPids205[] = {0xA815};
constexpr uint16_t kPids206[] = {0x1633};
constexpr uint16_t kPids208[] = {0x9001};

struct HeaderTypeRow {
  uint16_t vid;  // kAnyVid: any
  std::span<const uint16_t> pids;
  int32_t headertype;
};

constexpr HeaderTypeRow kHeaderTypes[] = {
    {kMakerVid, kPids355a, 355}, {kAnyVid, kPids355b, 355},    {kMakerVid, kPids359, 359},
    {kMakerVid, kPids900, 900},  {kMakerVid, kPids910, 910},   {kMakerVid, kPids931, 931},
    {kMakerVid, kPidsA, 933},    {kOtherVid, kPids933, 933},   {kMakerVid, kPids200, 200},
    {kMakerVid, kPids202, 202},  {kMakerVid, kPids299, 299},   {kMakerVid, kPids207, 207},
    {kMakerVid, kPids204, 204},  {kMakerVid, kPids203, 203},   {kMakerVid, kPids920, 920},
    {kMakerVid, kPids934, 934},  {kMakerVid, kPids936, 936},   {kMakerVid, kPids937, 937},
    {kMakerVid, kPids938, 938},  {kMakerVid, kPids201, 201},   {kMakerVid, kPids205, 205},
    {kMakerVid, kPids206, 206},  {kMakerVid, kPids208, 208},   {kPcieScanVid, kPidsB, 933},
};
static_assert(std::size(kHeaderTypes) == 24);

// What the parser reports goes to the traffic statistics and to the slot's camera.
class ReaderMonitor : public LiveFrameMonitor {
 public:
  uint32_t index = 0;
  bool testSdk() override { return is_test_sdk; }
  void headData(int32_t bytes, bool frameEnd, uint32_t frameLen, int32_t headerLen) override {
    traffic_debug_info_head_data(bytes, frameEnd, frameLen, headerLen);
  }
  void imageDataInfo(int32_t extraBytes, uint32_t frameLen, int32_t frameX, int32_t frameY,
                     int32_t frameDepth) override {
    // A reference of its own: the camera stays alive while it reports.
    if (CameraRef cam = kavrin_index2camera(index))
      cam->displayImageDataInfo(static_cast<uint32_t>(head_debug_data_len.load() + extraBytes), frameLen, frameX,
                                frameY, frameDepth);
  }
};

struct ReaderSlot {
  std::mutex control;                // preparation, start and stop
  // The PCIe handle the running reader counted itself in (data_path_users): the reader
  // works on it and lets go of it at its end, whatever the slot holds by then.
  KAVPCIEHANDLE *pcie = nullptr;
  std::atomic<int64_t> readLen{0};   // bytes of one frame for the frame read; 0 none
  LiveGeometry geometry;             // what the frames of readLen are laid out for (under control)
  ReaderMonitor monitor;
};
ReaderSlot readers[KAVRIN_DEVICE_SLOTS];

bool InRangeOf(int32_t v, int32_t lo, int32_t hi) { return v >= lo && v <= hi; }

// Header types 200-299 assemble from the first byte; the others wait for the first marker.
int64_t StartRawDataLen(int32_t headertype) { return InRangeOf(headertype, 200, 299) ? 0 : -1; }

void *IndexArg(uint32_t index) { return reinterpret_cast<void *>(static_cast<uintptr_t>(index)); }
uint32_t ArgIndex(void *arg) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(arg)); }

// The slot's parser hooks; ring lock held.
void AttachParser(uint32_t index) {
  CyDev &slot = cydev[index];
  readers[index].monitor.index = index;
  slot.live.imagequeue = &slot.imagequeue;
  slot.live.monitor = &readers[index].monitor;
}

// Waits until the thread that holds `flag` clears it, or `boundMs` have passed; true when it
// is 0.
bool WaitCleared(const std::atomic<uint8_t> &flag, uint64_t boundMs) {
  return kavtime::await_ms(boundMs, kPollMs, [&] { return flag == 0; });
}

// Undoes a start that failed part of the way: nothing may be left in flight, and the slot must
// be startable again. Control lock held.
void AbandonStart(uint32_t index) {
  CyDev &slot = cydev[index];
  {
    std::lock_guard<std::mutex> ring(LiveRingLock(index));
    slot.Live = 0;
  }
  CancelLiveTransfers(index);
  if (!DrainLiveTransfers(index, kDrainMs) || !FreeLiveTransferBuffer(index))
    OutputDebugPrintf(4, "KAVRIN|CMOSDLL|BeginAsyVAdeLive|transfers still in flight, transfer buffer kept");
  kavrin_pcie_data_path_leave(std::exchange(readers[index].pcie, nullptr));
  slot.ioThreadRunning = 0;
}

// The PCIe half of the reader: starts the card's receive thread, then takes chunk after chunk
// from the handle's ring and parses frames from them while `Live` is set.
void ReadPcieChunks(uint32_t index) {
  CyDev &slot = cydev[index];
  KAVPCIEHANDLE *pcie = readers[index].pcie;
  if (pcie == nullptr || pcie->card == nullptr) return;
  QPCIEBeginReadRawData(pcie);
  std::vector<uint8_t> chunk;
  while (slot.Live) {
    // The chunk follows the card's pack size, which a frame-size change may set meanwhile.
    const int64_t size = pcie->card->pack_size.load();
    if (size > 0 && static_cast<uint64_t>(size) > chunk.size() && size <= INT32_MAX) chunk.resize(size_t(size));
    int32_t n = 0;
    QPCIEReadForData(pcie, chunk.data(), static_cast<uint32_t>(chunk.size()), &n);
    if (n <= 0) continue;
    data_count += static_cast<uint64_t>(n);
    {
      // Once the stop cleared `Live` the frame layout and the assembly buffer are the
      // close's and the next open's: a reader that is late is parsing nothing more.
      std::lock_guard<std::mutex> ring(LiveRingLock(index));
      if (!slot.Live) break;
      if (use_raw_data)
        QPCIECamImageParsing_raw(slot.live, chunk.data(), n, n);
      else
        QPCIECamImageParsing(slot.live, chunk.data(), n, n);
    }
    traffic_debug_info_tick();
  }
  OutputDebugPrintf(4, "KAVRINRD|CMOSDLL|IoThread|#2 quit");
}

void *IoThread(void *arg) {
  const uint32_t index = ArgIndex(arg);
  pthread_detach(pthread_self());
  CyDev &slot = cydev[index];
  slot.imagequeue.Clean();
  // `ioThreadRunning` was claimed by the start.
  traffic_debug_info_reset();
  if (slot.usbtype == KAVCAM::LIBUSB) {
    slot.timeIoThreadStart = KAVCAM::QGetTimerMS();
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
    DrainLiveTransfers(index, kDrainMs);
  } else if (slot.usbtype == KAVCAM::PCIE) {
    ReadPcieChunks(index);
  }
  OutputDebugPrintf(4, "KAVRINRD|CMOSDLL|IoThread|#3");
  slot.imagequeue.Clean();  // frames not taken are discarded
  // The handle may go once no thread uses it (the start counted this reader). Not the
  // slot's handle: a release may have taken that away meanwhile.
  kavrin_pcie_data_path_leave(std::exchange(readers[index].pcie, nullptr));
  slot.ioThreadRunning = 0;
  OutputDebugPrintf(4, "KAVRINRD|CMOSDLL|IoThread|IoThread exit");
  return nullptr;
}

void *commonIoThread(void *arg) {
  const uint32_t index = ArgIndex(arg);
  pthread_detach(pthread_self());
  CyDev &slot = cydev[index];
  CameraRef cam = kavrin_index2camera(index);
  if (!cam) {
    OutputDebugPrintf(4, "KAVRINRD|CMOSDLL|commonIoThread| index ERROR!");
    slot.ioThreadRunning = 0;
    return nullptr;
  }
  OutputDebugPrintf(4, "KAVRINRD|CMOSDLL|commonIoThread|start index=[%d]", static_cast<int>(index));
  slot.imagequeue.Clean();
  traffic_debug_info_reset();
  {
    std::lock_guard<std::mutex> ring(LiveRingLock(index));
    LiveFrameState &s = slot.live;
    // The USB framing of header types 900-999 for a frame of the camera's unbinned size; the
    // header type and the geometry of the frame read stay as they are.
    const int32_t headertype = s.headertype, x = s.frameX, y = s.frameY, depth = s.frameDepth;
    s.headertype = 900;
    s.frameX = static_cast<int32_t>(cam->unbinningxsize);
    s.frameY = static_cast<int32_t>(cam->unbinningysize);
    s.frameDepth = static_cast<int32_t>(cam->cambits);
    AttachParser(index);
    if (!SetFrameLayout(s, KAVCAM::LIBUSB))
      OutputDebugPrintf(4, "KAVRINRD|CMOSDLL|commonIoThread|frame too large to assemble");
    s.headertype = headertype;
    s.frameX = x;
    s.frameY = y;
    s.frameDepth = depth;
    cam->HeaderSize = static_cast<uint32_t>(s.headerLen);
    cam->TailSize = static_cast<uint32_t>(s.endinglen);
    OutputDebugPrintf(4, "KAVRINRD|CMOSDLL|commonIoThread|start unbinningxsize=[%d]", static_cast<int>(cam->unbinningxsize));
    OutputDebugPrintf(4, "KAVRINRD|CMOSDLL|commonIoThread|start unbinningysize=[%d]", static_cast<int>(cam->unbinningysize));
    OutputDebugPrintf(4, "KAVRINRD|CMOSDLL|commonIoThread|start cambits=[%d]", static_cast<int>(cam->cambits));
    OutputDebugPrintf(4, "KAVRINRD|CMOSDLL|commonIoThread|start frameLen=[%d]", s.frameLen);
  }
  if (slot.usbtype == KAVCAM::LIBUSB) slot.timeIoThreadStart = KAVCAM::QGetTimerMS();
  slot.imagequeue.Clean();
  OutputDebugPrintf(4, "KAVRINRD|CMOSDLL|IoThread|#3");
  slot.ioThreadRunning = 0;
  OutputDebugPrintf(4, "KAVRINRD|CMOSDLL|IoThread|IoThread exit");
  return nullptr;
}

// Sets up the PCIe receive ring for six chunks; a ring that exists already (the readout runs)
// stays as it is.
bool InitPcieRing(KAVPCIEHANDLE *pcie) {
  if (pcie->ring == nullptr || pcie->card == nullptr) return false;
  const int64_t size = pcie->card->pack_size.load() / 4 * 4 * kPcieRingChunks;
  return size > 0 && size <= UINT32_MAX && pcie->ring->initRingbuffer(static_cast<uint32_t>(size)) == 1;
}

// A receive ring that still holds chunks of a readout whose stop gave up on its threads is
// emptied before the next start: an old frame's head followed by new chunks would make a torn
// frame. Only when no thread of the data path runs any more.
bool EmptyStalePcieRing(KAVPCIEHANDLE *pcie) {
  PCIEDataProcess *ring = pcie->ring;
  if (ring == nullptr || ring->GetValidLen() == 0) return true;
  const uint32_t capacity = ring->GetCapacity();
  ring->DeInitRingbuffer();
  OutputDebugPrintf(4, "KAVRIN|CMOSDLL|BeginAsyVAdeLive|receive ring of the last readout emptied");
  return capacity > 0 && ring->initRingbuffer(capacity) == 1;
}

// Starts a thread of the slot (it detaches itself); its running flag is claimed already.
bool CreateReaderThread(uint32_t index, void *(*body)(void *)) {
  pthread_t thread;
  if (pthread_create(&thread, nullptr, body, IndexArg(index)) != 0) return false;
  cydev[index].ioThread = thread;
  return true;
}

// Stops the slot's readout; true when the reader has ended and no transfer is left in flight.
// `idle` tells whether there was nothing to stop (then nothing is logged). The frame layout is
// cleared unless `keepLayout` (a restart keeps what the camera class prepared). Control lock
// held.
bool StopReaderLocked(uint32_t index, bool *idle, bool keepLayout = false) {
  CyDev &slot = cydev[index];
  ReaderSlot &reader = readers[index];
  const bool receiving = slot.usbtype == KAVCAM::PCIE && slot.pcieThreadRunning;
  *idle = !slot.Live && !slot.ioThreadRunning && !receiving && slot.evtnumflag == 0;
  if (*idle) return true;
  {
    std::lock_guard<std::mutex> ring(LiveRingLock(index));
    slot.Live = 0;
    ForgetLiveRingFailure(index);
  }
  // Every transfer is cancelled, also those of a lost camera: their completions come either way.
  CancelLiveTransfers(index);
  // A reader waiting for events with nothing in flight would notice only at the end of its wait.
  if (slot.usbtype == KAVCAM::LIBUSB && libkavrin_context != nullptr) libusb_interrupt_event_handler(libkavrin_context);
  bool ended = WaitCleared(slot.ioThreadRunning, kStopWaitMs);
  if (!ended) OutputDebugPrintf(4, "KAVRIN|CMOSDLL|StopAsyVAdeLive|reader did not end");
  if (slot.usbtype == KAVCAM::PCIE) {
    // The receive thread writes the ring and the reader reads it: it goes only when both ended.
    const bool received = WaitCleared(slot.pcieThreadRunning, kPcieStopWaitMs);
    if (!received) OutputDebugPrintf(4, "KAVRIN|CMOSDLL|StopAsyVAdeLive|receive thread did not end, ring kept");
    ended = ended && received;
    auto *pcie = static_cast<KAVPCIEHANDLE *>(slot.handle.load());
    if (ended && pcie != nullptr && pcie->ring != nullptr) pcie->ring->DeInitRingbuffer();
  }
  // A ring without its reader (one that did not end in time) is drained here.
  if (slot.evtnumflag != 0) DrainLiveTransfers(index, kDrainMs);
  bool empty = FreeLiveTransferBuffer(index);
  if (!empty) OutputDebugPrintf(4, "KAVRIN|CMOSDLL|StopAsyVAdeLive|transfers still in flight, transfer buffer kept");
  OutputDebugPrintf(4, "KAVRIN|CMOSDLL|StopAsyVAdeLive|StopAsyVAdeLive");
  if (keepLayout) return ended && empty;
  {
    std::lock_guard<std::mutex> ring(LiveRingLock(index));
    LiveFrameState &s = slot.live;
    s.frameX = s.frameY = s.frameDepth = s.frameLen = 0;
    s.RawDataLen = -1;
  }
  reader.readLen = 0;
  reader.geometry = {};
  return ended && empty;
}

bool StopReader(uint32_t index, bool *idle) {
  std::lock_guard<std::mutex> control(readers[index].control);
  return StopReaderLocked(index, idle);
}

}  // namespace

// ---- Traffic statistics ----------------------------------------------------------------------

std::atomic<uint64_t> data_count{0};
std::atomic<int64_t> t_start{0}, t_end{0};
std::atomic<int32_t> head_debug_data_len{0};

void traffic_debug_info_reset() {
  t_start = kavtime::wall_seconds();
  raw_fps = 0;
  out_fps = 0;
  data_count = 0;
  OutputDebugPrintf(4, "KAVRINRD|CMOSDLL|IoThread|  ---reset---   raw_fps  out_fps   raw_data_speed");
}

void traffic_debug_info_tick() {
  const int64_t now = kavtime::wall_seconds();
  t_end = now;
  int64_t start = t_start.load();
  // Several readers tick: the one that moves the slice on reports it.
  if (now - start < static_cast<int64_t>(time_slice) || !t_start.compare_exchange_strong(start, now)) return;
  const int32_t raw = raw_fps.exchange(0), out = out_fps.exchange(0);
  const uint64_t data = data_count.exchange(0);
  const float slice = static_cast<float>(time_slice);
  OutputDebugPrintf(4, "KAVRINRD|CMOSDLL|IoThread|raw_fps = %f out_fps = %f  raw_data_speed=%f [%d/%d] ",
                    static_cast<double>(static_cast<float>(raw) / slice),
                    static_cast<double>(static_cast<float>(out) / slice),
                    static_cast<double>(static_cast<float>(data) / slice), static_cast<int>(out),
                    static_cast<int>(time_slice));
}

void traffic_debug_info_head_data(int32_t bytes, bool frameEnd, uint32_t frameLen, int32_t headerLen) {
  const int32_t sum = head_debug_data_len.fetch_add(bytes) + bytes;
  if (!frameEnd) {
    if (is_test_sdk) OutputDebugPrintf(4, "KAVRINRD|CMOSDLL|IoThread|head_debug : Data ++ %d = %d ", bytes, sum);
    return;
  }
  const int64_t d = int64_t{frameLen} + headerLen - sum;
  if (d != 0 && d != frameLen) OutputDebugPrintf(4, "KAVRINRD|CMOSDLL|IoThread|frame data error");
  if (is_test_sdk)
    OutputDebugPrintf(4,
                      "KAVRINRD|CMOSDLL|IoThread|head_debug : Data ++ %d = %d require FrameLen= %d "
                      "diff_require+head-data =%d  headerLen=%d  Head In Data Ending H++ ",
                      bytes, sum, static_cast<int>(frameLen), static_cast<int>(d), headerLen);
  head_debug_data_len = 0;
}

// ---- Header types ------------------------------------------------------------------------------

int32_t HeaderTypeOf(uint16_t vid, uint16_t pid) {
  for (const HeaderTypeRow &row : kHeaderTypes) {
    if (row.vid != kAnyVid && row.vid != vid) continue;
    for (uint16_t p : row.pids)
      if (p == pid) return row.headertype;
  }
  return -1;
}

void EnumCam(void *handle) {
  uint32_t index = kavrin_handle2index(handle);
  if (index == KAVRIN_NO_INDEX) return;
  CyDev &slot = cydev[index];
  const int32_t type = HeaderTypeOf(slot.vid, slot.pid);
  {
    std::lock_guard<std::mutex> ring(LiveRingLock(index));
    slot.live.headertype = type;
  }
  if (type == -1) OutputDebugPrintf(4, "KAVRINRD|CMOSDLL|EnumCam|Error LiveFrameMode need EnumCam here!");
}

// ---- Preparation, start, frame read, stop -----------------------------------------------------

uint32_t InitAsyVAdeLive(void *handle, int32_t width, int32_t height, int32_t bits, int32_t size) {
  uint32_t index = kavrin_handle2index(handle);
  if (index == KAVRIN_NO_INDEX) return KAVRIN_ERROR;
  CyDev &slot = cydev[index];
  ReaderSlot &reader = readers[index];
  std::lock_guard<std::mutex> control(reader.control);
  if (slot.usbtype == KAVCAM::PCIE && !InitPcieRing(static_cast<KAVPCIEHANDLE *>(handle))) {
    KAVRIN_LOG_ERROR("PCIEDataProcess initRingbuffer failed");
    return KAVRIN_ERROR;
  }
  OutputDebugPrintf(4, "KAVRIN|CMOSDLL| InitAsyVAdeLive|InitAsyVAdeLive x = %d y = %d depth = %d framesize = %d", width,
                    height, bits, size);
  EnumCam(handle);
  LiveFrameState &s = slot.live;
  auto geometry_changes = [&] { return width != s.frameX || height != s.frameY || bits != s.frameDepth; };
  bool changes;
  {
    std::lock_guard<std::mutex> ring(LiveRingLock(index));
    changes = geometry_changes();
  }
  // The camera sends the new geometry already, but transfers it answered before may still
  // wait for their parse: parsed with the new layout, a frame of the old geometry whose
  // length happens to match would be queued as one of the new. They are parsed with the old
  // layout first, and what they queued is emptied below.
  if (changes) SettleLiveTransfers(index, kSettleMs);
  std::lock_guard<std::mutex> ring(LiveRingLock(index));
  if (s.headertype == -1) {
    KAVRIN_LOG_ERROR("headertype is VADE_CAMTYPE_UNKNOWN");
    return KAVRIN_ERROR;
  }
  const int32_t oldX = s.frameX, oldY = s.frameY, oldDepth = s.frameDepth, oldLen = s.frameLen;
  changes = geometry_changes();
  if (changes) {
    OutputDebugPrintf(4, "KAVRIN|CMOSDLL|InitAsyVAdeLive|InitAsyVAdeLive %d", bits);
    s.frameX = width;
    s.frameY = height;
    s.frameDepth = bits;
  }
  OutputDebugPrintf(4, "KAVRIN|CMOSDLL|InitAsyVAdeLive|InitAsyVAdeLive before.frameLen=%d cydev[index].frameLen=%d * %d * %d /8",
                    oldLen, width, height, bits);
  s.vid = slot.vid;
  s.pid = slot.pid;
  std::memcpy(s.id, slot.id, sizeof s.id);
  AttachParser(index);
  // The assembly buffer grows with the frame; no frame beyond it is assembled.
  if (!SetFrameLayout(s, slot.usbtype)) {
    s.frameX = oldX;
    s.frameY = oldY;
    s.frameDepth = oldDepth;
    OutputDebugPrintf(4, "KAVRIN|CMOSDLL|InitAsyVAdeLive|frame of %lld bytes cannot be assembled",
                      static_cast<long long>(LiveFrameLength(s.headertype, width, height, bits)));
    return KAVRIN_ERROR;
  }
  OutputDebugPrintf(4, "KAVRIN|CMOSDLL|InitAsyVAdeLive|InitAsyVAdeLive after.frameLen=%d  ", s.frameLen);
  if (CameraRef cam = kavrin_index2camera(index)) {
    cam->HeaderSize = static_cast<uint32_t>(s.headerLen);
    cam->TailSize = static_cast<uint32_t>(s.endinglen);
  }
  // Queued frames of another length would be read with the wrong boundaries, those of another
  // geometry of the same length as frames of the new one.
  const bool running = slot.Live || slot.ioThreadRunning;
  if ((changes || s.frameLen != oldLen) && running) slot.imagequeue.Clean();
  // The camera finishes the period it was sending when told the new geometry, and that period
  // may have the new length: one begun before is dropped up to its marker. A caller that knows
  // the camera begins a fresh period asks for a restart, which the parser applies first.
  if (changes && running && slot.usbtype == KAVCAM::LIBUSB && s.RawDataLen > 0) {
    s.RawDataLen = kLostInPeriod;
    s.target = LiveFrameState::Target::None;
  }
  reader.readLen = s.frameLen;
  reader.geometry = {width, height, bits};
  OutputDebugPrintf(4, "KAVRIN|CMOSDLL|InitAsyVAdeLive|InitAsyVAdeLive return 0");
  return KAVRIN_SUCCESS;
}

void DropEarlierLiveFrames(void *handle) {
  const uint32_t index = kavrin_handle2index(handle);
  if (index == KAVRIN_NO_INDEX) return;
  CyDev &slot = cydev[index];
  std::lock_guard<std::mutex> control(readers[index].control);
  if (!slot.Live && !slot.ioThreadRunning) return;
  SettleLiveTransfers(index, kSettleMs);
  std::lock_guard<std::mutex> ring(LiveRingLock(index));
  slot.imagequeue.Clean();
  LiveFrameState &s = slot.live;
  if (slot.usbtype == KAVCAM::LIBUSB && s.RawDataLen > 0) {
    s.RawDataLen = kLostInPeriod;
    s.target = LiveFrameState::Target::None;
  }
}

int32_t BeginAsyVAdeLive(void *handle) {
  OutputDebugPrintf(4, "KAVRIN|CMOSDLL|BeginAsyVAdeLive| START");
  uint32_t index = kavrin_handle2index(handle);
  if (index == KAVRIN_NO_INDEX) return 0;
  CyDev &slot = cydev[index];
  std::lock_guard<std::mutex> control(readers[index].control);
  if (slot.Live) {
    if (LiveRingFailure(index) == 0) return 1;
    // The readout ended by itself (its endpoint stayed halted, say): stopped and started
    // afresh, so that the stream comes back.
    OutputDebugPrintf(4, "KAVRIN|CMOSDLL|BeginAsyVAdeLive|the last readout ended by a transfer failure, restarted");
    bool idle;
    StopReaderLocked(index, &idle, true);
  }
  // The last stop gave up waiting: its reader, receive thread or transfers are still about
  // (also those of a camera that had the slot before this one).
  if (slot.ioThreadRunning || slot.pcieThreadRunning || slot.evtnumflag != 0) {
    OutputDebugPrintf(4, "KAVRIN|CMOSDLL|BeginAsyVAdeLive|the last readout has not ended");
    LogLastError(__FILE_NAME__, "BeginAsyVAdeLive", "the last readout has not ended");
    return 0;
  }
  if (slot.usbtype == KAVCAM::PCIE && !EmptyStalePcieRing(static_cast<KAVPCIEHANDLE *>(handle))) return 0;
  {
    // The parser is ready before the first transfer can complete, on whatever thread.
    std::lock_guard<std::mutex> ring(LiveRingLock(index));
    AttachParser(index);
    slot.live.RawDataLen = StartRawDataLen(slot.live.headertype);
    slot.Live = 1;
  }
  slot.ioThreadRunning = 1;  // claimed before the thread starts
  if (slot.usbtype == KAVCAM::PCIE) {
    readers[index].pcie = static_cast<KAVPCIEHANDLE *>(handle);
    ++readers[index].pcie->data_path_users;
  }
  if (slot.usbtype == KAVCAM::LIBUSB && alloc_transfers(handle) != 0) {
    AbandonStart(index);
    OutputDebugPrintf(4, "KAVRIN|CMOSDLL|BeginAsyVAdeLive|transfer ring failed, readout not started");
    return 0;
  }
  if (!CreateReaderThread(index, IoThread)) {
    AbandonStart(index);
    OutputDebugPrintf(4, "KAVRIN|CMOSDLL|BeginAsyVAdeLive|reader thread failed, readout not started");
    return 0;
  }
  OutputDebugPrintf(4, "KAVRIN|CMOSDLL|BeginAsyVAdeLive| END");
  return 1;
}

int32_t startFetchingData(void *handle) {
  OutputDebugPrintf(4, "KAVRIN|CMOSDLL|startFetchingData| START");
  uint32_t index = kavrin_handle2index(handle);
  if (index == KAVRIN_NO_INDEX) return 0;
  CyDev &slot = cydev[index];
  std::lock_guard<std::mutex> control(readers[index].control);
  if (slot.ioThreadRunning) return 0;  // a reader runs: no second thread beside it
  {
    std::lock_guard<std::mutex> ring(LiveRingLock(index));
    slot.live.RawDataLen = StartRawDataLen(slot.live.headertype);
  }
  slot.ioThreadRunning = 1;  // claimed before the thread starts
  if (!CreateReaderThread(index, commonIoThread)) {
    slot.ioThreadRunning = 0;
    return 0;
  }
  OutputDebugPrintf(4, "KAVRIN|CMOSDLL|startFetchingData| END");
  return 1;
}

namespace {

// ReadAsyVAdeLiveFrame, for a frame of `geometry` only when that is given.
int32_t ReadLiveFrame(void *handle, const LiveGeometry *geometry, uint8_t *buffer, uint32_t buffer_len) {
  uint32_t index = kavrin_handle2index(handle);
  if (index == KAVRIN_NO_INDEX) return -1;
  CyDev &slot = cydev[index];
  if (!slot.Live) {
    OutputDebugPrintf(4, "KAVRIN|CMOSDLL|ReadAsyVAdeLiveFrame| cydev[index].Live=false");
    return -1;
  }
  // A preparation or stop in progress: no frame this time.
  std::unique_lock<std::mutex> control(readers[index].control, std::try_to_lock);
  if (!control) return -1;
  // The layout changes only under the control lock, and with it the queue is emptied: what the
  // queue holds now is laid out as readers[index].geometry says.
  if (geometry != nullptr && *geometry != readers[index].geometry) return -1;
  const int64_t length = readers[index].readLen;
  if (length <= 0 || buffer == nullptr) return -1;
  const uint32_t frame = static_cast<uint32_t>(length);
  // The frame (padded to the camera's period for some header types) must fit the caller's
  // buffer: it is left in the queue rather than written past the end.
  if (frame > buffer_len) {
    OutputDebugPrintf(4, "KAVRIN|CMOSDLL|ReadAsyVAdeLiveFrame|frame of %u bytes does not fit the buffer of %u", frame,
                      buffer_len);
    return -1;
  }
  if (slot.imagequeue.GetDataLen() < frame) return -1;
  // Frames enter the queue whole, so a clean meanwhile leaves a whole frame or nothing.
  return slot.imagequeue.Get(buffer, frame) == frame ? static_cast<int32_t>(frame) : -1;
}

}  // namespace

int32_t ReadAsyVAdeLiveFrame(void *handle, uint8_t *buffer, uint32_t buffer_len, int32_t *) {
  return ReadLiveFrame(handle, nullptr, buffer, buffer_len);
}

int32_t ReadAsyVAdeLiveFrame(void *handle, const LiveGeometry &geometry, uint8_t *buffer, uint32_t buffer_len,
                             int32_t *) {
  return ReadLiveFrame(handle, &geometry, buffer, buffer_len);
}

int32_t LiveReadoutError(void *handle, bool *first) {
  if (first != nullptr) *first = false;
  const uint32_t index = kavrin_handle2index(handle);
  if (index == KAVRIN_NO_INDEX || cydev[index].usbtype != KAVCAM::LIBUSB) return 0;
  return LiveRingFailure(index, first);
}

void StopAsyVAdeLive(void *handle) {
  uint32_t index = kavrin_handle2index(handle);
  if (index == KAVRIN_NO_INDEX) return;
  bool idle;
  StopReader(index, &idle);
}

void ReleaseAsyVAdeLive(uint32_t index) {
  if (index >= KAVRIN_DEVICE_SLOTS) return;
  bool idle;
  // Something may still use the buffers when the stop gave up: then they are kept.
  if (!StopReader(index, &idle) || !FreeLiveTransferBuffer(index)) return;
  std::lock_guard<std::mutex> ring(LiveRingLock(index));
  LiveFrameState &s = cydev[index].live;
  s.rawDataCache.reset();
  s.rawDataCacheLen = 0;
  s.target = LiveFrameState::Target::None;
}
