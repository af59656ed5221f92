// The data path of a PCIe camera: the receive thread, the chunk read of the live reader, the
// single-frame read, the memory fill and the clean packets.
#include "transport/pcieio.h"

#include <pthread.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <utility>
#include <vector>

#include "core/kavconfig.h"
#include "core/kavdevice.h"
#include "core/kavlog.h"
#include "core/kavtime.h"
#include "transport/kavcam.h"
#include "transport/kavpciedevice.h"
#include "transport/kavpciehandle.h"
#include "transport/kavpciepacket.h"
#include "transport/pciedataprocess.h"

using namespace kavpcie;

namespace {

constexpr int kRequestWords = kMemoryRequestBytes / 4;
constexpr unsigned long kCleanTimeoutMs = 25000;
constexpr uint64_t kCleanGapMs = 10;
constexpr uint64_t kFillPollMs = 20;
constexpr uint64_t kNoChunkWaitMs = 2;
// Time-out factors on the slot's time-out bases.
constexpr int64_t kLiveFactor = 4;
constexpr int64_t kSingleSendFactor = 40;
constexpr int64_t kSingleRecvFactor = 10;
// Card registers 6..9 count the camera memory in 8-byte units; register 9 above 31 means full.
constexpr uint8_t kFillRegister = 6;
constexpr int kFillFullRegister9 = 31;
constexpr uint32_t kFillFull = 0x20000000;
constexpr int kHeadDumpLines = 17;
constexpr uint32_t kRingChunks = 6;  // the live receive ring holds this many chunks
// The receive thread's end at a stop: the send or receive it is in (4 x the slot's time-out
// base) and the memory-fill read it may be in.
constexpr uint64_t kStopWaitMs = 10000;

KAVPCIEHANDLE *Pcie(void *handle) { return static_cast<KAVPCIEHANDLE *>(handle); }

// Words of one chunk: the card's pack size as it is now.
int ChunkWords(const KAVPCIEDEVICE &card) {
  const int64_t size = card.pack_size.load();
  return size > 0 && size / 4 <= INT32_MAX ? static_cast<int>(size / 4) : 0;
}

unsigned long Timeout(int64_t base, int64_t factor) {
  return base > 0 ? static_cast<unsigned long>(base * factor) : 0;
}

// Sends the memory read request on the camera's control channel; the caller holds the mutex.
int SendMemoryRequest(KAVPCIEHANDLE &pcie, unsigned long timeout_ms) {
  uint8_t request[kMemoryRequestBytes];
  BuildMemoryRequest(request);
  return pcie.card->Send(pcie.ctrl_ch, request, kRequestWords, 0, 1, timeout_ms);
}

void SendClean(void *handle, const uint8_t (&body)[16]) {
  KAVPCIEHANDLE *pcie = Pcie(handle);
  if (pcie == nullptr || pcie->card == nullptr) return;
  uint8_t packet[kMemoryRequestBytes];
  BuildCleanPacket(packet, body);
  std::lock_guard<std::mutex> lock(pcie->trans_mutex);
  pcie->card->Send(pcie->ctrl_ch, packet, kRequestWords, 0, 1, kCleanTimeoutMs);
}

// ---- The receive thread ------------------------------------------------------------------

struct ReceiveArgs {
  KAVPCIEHANDLE *pcie;
  uint32_t index;
};

// Stores a received chunk in the ring. The reader takes whole chunks and the frame parser
// finds a frame's head at the start of a chunk and its tail by its place counted from there,
// so the ring must hold whole chunks, and no chunk of one frame may follow a gap in another:
// a short chunk, or one the full ring cannot take, is dropped, and after such a loss (while
// `resync`) every chunk is dropped until one that begins a frame. True when the chunk was
// stored.
bool StoreChunk(KAVPCIEHANDLE &pcie, const uint8_t *chunk, int got, int words, bool resync) {
  const uint32_t bytes = static_cast<uint32_t>(got) * 4;
  if (resync && (bytes < kPcieMarkerLen || memcmp(chunk, kPcieHeadMarker, kPcieMarkerLen) != 0)) return false;
  if (got == words && pcie.ring != nullptr && pcie.ring->writeRingbuffer(chunk, bytes)) return true;
  OutputDebugPrintf(4, "KAVRIN|PCIEIO|PCIEThread|chunk of %d words dropped", got);
  return false;
}

// The chunk loop of the receive thread; returns when the slot's live flag is cleared (or at
// once when the thread cannot work).
void ReceiveChunks(KAVPCIEHANDLE &pcie, uint32_t index) {
  CyDev &slot = cydev[index];
  std::unique_ptr<uint8_t[]> chunk;
  int words = 0;
  {
    std::lock_guard<std::mutex> lock(pcie.trans_mutex);
    // The slot may have let go of the handle before the thread got here.
    if (kavrin_handle2index(&pcie) != index || pcie.card == nullptr) return;
    slot.pcieThreadRunning = 1;
    pcie.card->Reset();
    words = ChunkWords(*pcie.card);  // the chunk size stays as it is now while the thread runs
    chunk.reset(new (std::nothrow) uint8_t[size_t(words) * 4]);
    if (!chunk || words == 0) {
      OutputDebugPrintf(4, "KAVRIN|PCIEIO|PCIEThread|no chunk buffer");
      return;
    }
    SendMemoryRequest(pcie, Timeout(slot.pcieSendTimeout, 1));
  }
  const uint32_t chunkBytes = static_cast<uint32_t>(words) * 4;
  bool resync = false;
  // A reference of its own: the camera object stays while the thread marks its receives.
  const std::shared_ptr<KAVCAM> cam = kavrin_index2link(index);
  auto busy = [&cam](uint8_t on) {
    if (cam) cam->pcierecvbusy = on;
  };
  for (;;) {
    busy(0);
    // The stop waits for this thread: the poll must end when live mode does, data or not.
    while (slot.Live == 1 && GetPCIESingleDDRNumber(&pcie) < chunkBytes) kavtime::sleep_ms(kFillPollMs);
    if (slot.Live != 1) break;
    busy(1);
    int got;
    {
      std::lock_guard<std::mutex> lock(pcie.trans_mutex);
      got = pcie.card->Recv(pcie.data_ch, chunk.get(), words, Timeout(slot.pcieRecvTimeout, kLiveFactor));
    }
    busy(0);
    if (slot.Live != 1) break;  // the chunk just received is dropped
    if (got > 0) resync = !StoreChunk(pcie, chunk.get(), got, words, resync);
    std::lock_guard<std::mutex> lock(pcie.trans_mutex);
    SendMemoryRequest(pcie, Timeout(slot.pcieSendTimeout, kLiveFactor));
  }
}

void *PCIEThread(void *arg) {
  pthread_detach(pthread_self());
  const ReceiveArgs args = *static_cast<ReceiveArgs *>(arg);
  delete static_cast<ReceiveArgs *>(arg);
  ReceiveChunks(*args.pcie, args.index);
  OutputDebugPrintf(4, "KAVRIN|PCIEIO|PCIEThread|exit");
  // The handle may go once no thread uses it (deleted here when the slot let go of it
  // meanwhile); the slot's flag is all that is touched after.
  kavrin_pcie_data_path_leave(args.pcie);
  cydev[args.index].pcieThreadRunning = 0;
  return nullptr;
}

// Logs a chunk's first bytes as the head search sees them.
void LogChunkStart(const uint8_t *chunk) {
  OutputDebugPrintf(4, "KAVRIN|PCIEIO||QPCIEReadForDatasingle|%x %x %x %x %x %x %x", chunk[0], chunk[1], chunk[2],
                    chunk[3], chunk[4], chunk[5], chunk[6]);
}

void LogHeadChunk(const uint8_t *chunk, uint32_t chunkBytes) {
  OutputDebugPrintf(4, "KAVRIN|PCIEIO|QPCIEReadForDatasingle|ffffffffffffffffffffffffffffffffffffffffffffffffff");
  const uint32_t lines = std::min<uint32_t>(kHeadDumpLines, chunkBytes / 16);
  for (uint32_t l = 0; l < lines; ++l) {
    const uint8_t *b = chunk + 16 * l;
    OutputDebugPrintf(4, "KAVRIN|PCIEIO|QPCIEReadForDatasingle|%x %x %x %x %x %x %x %x %x %x %x %x %x %x %x %x", b[0],
                      b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
  }
  OutputDebugPrintf(4, "KAVRIN|PCIEIO|QPCIEReadForDatasingle|eeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeee");
}

// The single-frame layout of a slot, taken under its ring lock.
struct SingleLayout {
  uint8_t head[16];
  uint8_t tail[16];
  uint32_t markerLen;
  uint32_t headerLen;
  uint32_t frameLen;
};

SingleLayout BeginSingleRead(uint32_t index) {
  std::lock_guard<std::mutex> ring(LiveRingLock(index));
  LiveFrameState &s = cydev[index].live;
  SingleLayout l{};
  memcpy(l.head, s.headMarker, sizeof l.head);
  memcpy(l.tail, s.tailMarker, sizeof l.tail);
  l.markerLen = static_cast<uint32_t>(std::clamp<int32_t>(s.markerLen, 0, sizeof l.head));
  l.headerLen = static_cast<uint32_t>(std::max<int32_t>(s.headerLen, 0));
  l.frameLen = static_cast<uint32_t>(std::max<int32_t>(s.frameLen, 0));
  s.pcieHeadFound = 0;
  s.pcieTailFound = 0;
  return l;
}

void MarkFound(uint32_t index, uint8_t LiveFrameState::*flag) {
  std::lock_guard<std::mutex> ring(LiveRingLock(index));
  cydev[index].live.*flag = 1;
}

}  // namespace

// ---- Live path -------------------------------------------------------------------------

uint32_t QPCIEBeginReadRawData(void *handle) {
  QPCIEStartPthread(handle);
  return 1;
}

uint32_t QPCIEStartPthread(void *handle) {
  const uint32_t index = kavrin_handle2index(handle);
  if (index == KAVRIN_NO_INDEX) return 0;
  CyDev &slot = cydev[index];
  // Claimed before the thread starts: no second receive thread beside a running one.
  uint8_t idle = 0;
  if (!slot.pcieThreadRunning.compare_exchange_strong(idle, 1)) {
    OutputDebugPrintf(4, "KAVRIN|PCIEIO|QPCIEStartPthread|receive thread still running");
    return 0;
  }
  KAVPCIEHANDLE *pcie = Pcie(handle);
  ++pcie->data_path_users;
  auto *args = new ReceiveArgs{pcie, index};
  pthread_t thread;
  if (pthread_create(&thread, nullptr, PCIEThread, args) != 0) {
    delete args;
    --pcie->data_path_users;
    slot.pcieThreadRunning = 0;
    return 0;
  }
  return 1;
}

int32_t QPCIEReadForData(void *handle, uint8_t *dst, uint32_t dst_len, int32_t *n) {
  *n = 0;
  KAVPCIEHANDLE *pcie = Pcie(handle);
  PCIEDataProcess *ring = pcie != nullptr ? pcie->ring : nullptr;
  const uint32_t valid = ring != nullptr ? ring->GetValidLen() : 0;
  OutputDebugPrintf(4, "KAVRIN|PCIEIO|QPCIEReadForData|pData->GetValidLen() = %d\n", static_cast<int>(valid));
  const uint32_t chunk = pcie != nullptr && pcie->card != nullptr ? static_cast<uint32_t>(ChunkWords(*pcie->card)) * 4 : 0;
  if (ring == nullptr || chunk == 0 || valid < chunk || chunk > dst_len || dst == nullptr) {
    kavtime::sleep_ms(kNoChunkWaitMs);
    return 0;
  }
  uint32_t taken = 0;
  ring->readRingbuffer(dst, &taken, chunk);
  *n = static_cast<int32_t>(taken);
  return taken != 0 ? 1 : 0;
}

// ---- Single-frame path -----------------------------------------------------------------

int32_t InitSyncVAdeSingle(void *handle, int32_t width, int32_t height, int32_t bits, int32_t) {
  const uint32_t index = kavrin_handle2index(handle);
  if (index == KAVRIN_NO_INDEX) return 0;
  CyDev &slot = cydev[index];
  const bool pcie = slot.usbtype == KAVCAM::PCIE;
  {
    std::lock_guard<std::mutex> ring(LiveRingLock(index));
    LiveFrameState &s = slot.live;
    if (width != s.frameX || height != s.frameY || bits != s.frameDepth) {
      OutputDebugPrintf(4, "KAVRIN|PCIEIO|InitSyncVAdeSingle|InitSyncVAdeSingle %d", bits);
      s.frameX = width;
      s.frameY = height;
      s.frameDepth = bits;
    }
    // A 32-bit product, as the camera firmware counts the frame.
    const uint32_t product = static_cast<uint32_t>(width) * static_cast<uint32_t>(height) * static_cast<uint32_t>(bits);
    s.frameLen = static_cast<int32_t>(product / 8);
    if (pcie) {
      memset(s.headMarker, 0, sizeof s.headMarker);
      memcpy(s.headMarker, kPcieHeadMarker, sizeof kPcieHeadMarker);
      memset(s.tailMarker, 0, sizeof s.tailMarker);
      memcpy(s.tailMarker, kPcieTailMarker, sizeof kPcieTailMarker);
      s.markerLen = kPcieMarkerLen;
      s.headerLen = kPcieHeadBlock;
      s.endinglen = 0;
      s.pcieHeadFound = 0;
      s.pcieTailFound = 0;
    }
  }
  if (std::shared_ptr<KAVCAM> cam = kavrin_index2link(index); cam && pcie) {
    cam->HeaderSize = kPcieHeadBlock;
    cam->TailSize = 0;
  }
  OutputDebugPrintf(4, "KAVRIN|PCIEIO|InitSyncVAdeSingle|InitSyncVAdeSingle return 0");
  return 0;
}

uint32_t GetPCIESingleDDRNumber(void *handle) {
  KAVPCIEHANDLE *pcie = Pcie(handle);
  if (pcie == nullptr || pcie->card == nullptr) return 0;
  uint32_t r[4];
  for (uint8_t i = 0; i < 4; ++i) r[i] = static_cast<uint8_t>(pcie->WriteCameraRegister2(kFillRegister + i, 0));
  if (r[3] > kFillFullRegister9) return kFillFull;
  return 8u * (r[0] + r[1] * 256u + r[2] * 65536u + r[3] * 16777216u);
}

uint32_t QPCIEReadForDatasingle(void *handle, uint8_t *buffer, uint32_t buffer_len, uint32_t length,
                                const std::atomic<uint8_t> *stop) {
  const uint32_t index = kavrin_handle2index(handle);
  if (index == KAVRIN_NO_INDEX || buffer == nullptr) return 0;
  KAVPCIEHANDLE &pcie = *Pcie(handle);
  if (pcie.card == nullptr) return 0;
  const int words = ChunkWords(*pcie.card);
  const uint32_t chunkBytes = static_cast<uint32_t>(words) * 4;
  std::unique_ptr<uint8_t[]> chunk(new (std::nothrow) uint8_t[size_t{chunkBytes} + 1]);
  if (!chunk || words == 0) return 0;
  CyDev &slot = cydev[index];

  // The whole read holds the transfer mutex: no other exchange of the camera comes between.
  std::lock_guard<std::mutex> lock(pcie.trans_mutex);
  const SingleLayout layout = BeginSingleRead(index);
  // The frame ends where its tail marker ends; what arrives beyond, up to one chunk, is kept
  // as far as the caller's buffer reaches.
  const uint64_t frameEnd = uint64_t{length} + layout.markerLen;
  const uint64_t room = std::min<uint64_t>(uint64_t{length} + chunkBytes, buffer_len);
  if (room < frameEnd) {
    OutputDebugPrintf(4, "KAVRIN|PCIEIO|QPCIEReadForDatasingle|buffer of %u bytes too short for a frame of %u",
                      buffer_len, length);
    return 0;
  }
  const unsigned long sendTimeout = Timeout(slot.pcieSendTimeout, kSingleSendFactor);
  const unsigned long recvTimeout = Timeout(slot.pcieRecvTimeout, kSingleRecvFactor);
  SendMemoryRequest(pcie, sendTimeout);
  OutputDebugPrintf(4, "KAVRIN|PCIEIO|QPCIEReadForDatasingle|aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa");

  uint64_t received = 0;  // every byte received, the frame head and dropped chunks included
  uint64_t copied = 0;    // frame bytes in the buffer
  bool head = false;
  for (;;) {
    const int got = pcie.card->Recv(pcie.data_ch, chunk.get(), words, recvTimeout);
    OutputDebugPrintf(4, "KAVRIN|PCIEIO|QPCIEReadForDatasingle|recvd %d recvd_tmp %d len %d", got,
                      static_cast<int>(received), static_cast<int>(length));
    if ((stop != nullptr && *stop != 0) || got < words) return 0;
    received += chunkBytes;

    uint32_t skip = 0;
    if (!head) {
      LogChunkStart(chunk.get());
      // Data left over from before the frame: dropped, and the next chunk is already on its way.
      if (layout.markerLen == 0 || memcmp(chunk.get(), layout.head, layout.markerLen) != 0) continue;
      LogHeadChunk(chunk.get(), chunkBytes);
      head = true;
      MarkFound(index, &LiveFrameState::pcieHeadFound);
      skip = std::min(layout.headerLen, chunkBytes);
    }
    const uint64_t n = std::min<uint64_t>(chunkBytes - skip, room - copied);
    memcpy(buffer + copied, chunk.get() + skip, n);
    copied += n;

    if (copied >= frameEnd) {
      OutputDebugPrintf(4, "KAVRIN|PCIEIO|QPCIEReadForDatasingle|bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb");
      const uint64_t at = layout.frameLen;
      // The tail must lie in what arrived.
      if (at == 0 || at + layout.markerLen > copied || at + 6 > copied) return 0;
      const uint8_t *t = buffer + at;
      OutputDebugPrintf(4, "KAVRIN|PCIEIO|QPCIEReadForDatasingle|%x %x %x %x %x %x %x", t[-1], t[0], t[1], t[2], t[3],
                        t[4], t[5]);
      if (memcmp(t, layout.tail, layout.markerLen) != 0) return 0;
      MarkFound(index, &LiveFrameState::pcieTailFound);
      return 1;
    }
    SendMemoryRequest(pcie, sendTimeout);
  }
}

int32_t QPCIERequestAndRecv(void *handle, void *buffer, int32_t words, unsigned long timeout_ms) {
  KAVPCIEHANDLE *pcie = Pcie(handle);
  if (pcie == nullptr || pcie->card == nullptr) return 0;
  const uint32_t index = kavrin_handle2index(handle);
  const unsigned long send_timeout =
      index == KAVRIN_NO_INDEX ? kCleanTimeoutMs : Timeout(cydev[index].pcieSendTimeout, 1);
  std::lock_guard<std::mutex> lock(pcie->trans_mutex);
  SendMemoryRequest(*pcie, send_timeout);
  if (buffer == nullptr || words <= 0) return 0;
  return pcie->card->Recv(pcie->data_ch, buffer, words, timeout_ms);
}

void PCIEClean_f(void *handle) {
  static constexpr uint8_t kBody[16] = {0x0A, 0x00, 0x0B, 0x00, 0x0C, 0xFF, 0x0E, 0xFF,
                                        0x00, 0x00, 0x85, 0x88, 0xE4, 0xC0, 0x02, 0xCC};
  SendClean(handle, kBody);
}

void PCIEClean_b(void *handle) {
  static constexpr uint8_t kBody[16] = {0x0A, 0xFF, 0x0B, 0xFF, 0x0C, 0xFF, 0x00, 0xFF,
                                        0x00, 0x00, 0x85, 0x88, 0xE4, 0xC0, 0x02, 0xCC};
  SendClean(handle, kBody);
}

void PCIEClean(void *handle) {
  static constexpr uint8_t kFirst[16] = {0x0A, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                         0xFF, 0x00, 0x85, 0x88, 0xE4, 0xC0, 0x02, 0xCC};
  static constexpr uint8_t kSecond[16] = {0x0A, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                          0xFF, 0x00, 0x85, 0x88, 0xE4, 0xC0, 0x02, 0xCC};
  SendClean(handle, kFirst);
  kavtime::sleep_ms(kCleanGapMs);
  SendClean(handle, kSecond);
}

// ---- The PCIe live source ----------------------------------------------------------------
//
// Its log lines are the readout's (cmosdll.h), in whose steps it runs: they keep the names
// the reader's log has always had.

namespace {

class PcieSource final : public LiveSource {
 public:
  // Sets up the receive ring for six chunks; a ring that exists already (the readout runs)
  // stays as it is.
  bool Prepare(void *handle) override {
    KAVPCIEHANDLE *pcie = Pcie(handle);
    if (pcie->ring == nullptr || pcie->card == nullptr) return false;
    const int64_t size = pcie->card->pack_size.load() / 4 * 4 * kRingChunks;
    return size > 0 && size <= UINT32_MAX && pcie->ring->initRingbuffer(static_cast<uint32_t>(size)) == 1;
  }

  // A receive ring that still holds chunks of a readout whose stop gave up on its threads is
  // emptied before the next start: an old frame's head followed by new chunks would make a torn
  // frame. Only when no thread of the data path runs any more.
  bool Clear(void *handle) override {
    PCIEDataProcess *ring = Pcie(handle)->ring;
    if (ring == nullptr || ring->GetValidLen() == 0) return true;
    const uint32_t capacity = ring->GetCapacity();
    ring->DeInitRingbuffer();
    OutputDebugPrintf(4, "KAVRIN|CMOSDLL|BeginAsyVAdeLive|receive ring of the last readout emptied");
    return capacity > 0 && ring->initRingbuffer(capacity) == 1;
  }

  // The reader counts itself in the handle's `data_path_users`, so that the slot's release
  // never deletes the handle under it.
  bool Start(uint32_t index, void *handle) override {
    readers_[index] = Pcie(handle);
    ++readers_[index]->data_path_users;
    return true;
  }

  void Abandon(uint32_t index) override { kavrin_pcie_data_path_leave(std::exchange(readers_[index], nullptr)); }

  // Starts the card's receive thread, then takes chunk after chunk from the handle's ring and
  // parses frames from them while `Live` is set.
  void Read(uint32_t index) override {
    ReadChunks(index, readers_[index]);
    // The handle may go once no thread uses it (the start counted this reader). Not the
    // slot's handle: a release may have taken that away meanwhile.
    kavrin_pcie_data_path_leave(std::exchange(readers_[index], nullptr));
  }

  bool Finish(uint32_t index, bool readerEnded) override {
    CyDev &slot = cydev[index];
    // The receive thread writes the ring and the reader reads it: it goes only when both ended.
    const bool received = WaitCleared(slot.pcieThreadRunning, kStopWaitMs);
    if (!received) OutputDebugPrintf(4, "KAVRIN|CMOSDLL|StopAsyVAdeLive|receive thread did not end, ring kept");
    KAVPCIEHANDLE *pcie = Pcie(slot.handle.load());
    if (readerEnded && received && pcie != nullptr && pcie->ring != nullptr) pcie->ring->DeInitRingbuffer();
    return received;
  }

 private:
  static void ReadChunks(uint32_t index, KAVPCIEHANDLE *pcie) {
    CyDev &slot = cydev[index];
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

  // The handle each slot's running reader counted itself in (written by the start under the
  // readout's control lock, before the reader thread exists; taken back by that reader).
  KAVPCIEHANDLE *readers_[KAVRIN_DEVICE_SLOTS] = {};
};

}  // namespace

LiveSource &PcieLiveSource() {
  static PcieSource source;
  return source;
}
