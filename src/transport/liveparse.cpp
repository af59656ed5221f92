// Frame layout, frame parsing and the traffic statistics of the live readout (see the header).
#include "transport/liveparse.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>
#include <new>

#include "core/kavconfig.h"
#include "core/kavlog.h"
#include "core/kavtime.h"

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
    {0xC197, 0, nullptr}, {0xC586, 0, nullptr}, {0x807C, 0x706D, nullptr},
};
static_assert(sizeof kFirstByteCameras / sizeof kFirstByteCameras[0] == 63);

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

void DropPeriodInProgress(LiveFrameState &s) {
  // A restart asked for meanwhile sets the count to 0 before the next piece is parsed.
  if (s.RawDataLen <= 0) return;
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
