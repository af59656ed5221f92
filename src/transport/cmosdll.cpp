// The asynchronous live readout of a device slot (see the header; threads below).
#include "transport/cmosdll.h"

#include <pthread.h>

#include <cstring>
#include <iterator>
#include <mutex>
#include <span>
#include <utility>

#include "core/kavconfig.h"
#include "core/kavdevice.h"
#include "core/kavlog.h"
#include "core/kavtime.h"
#include "transport/kavcam.h"
#include "transport/libusbio.h"
#include "transport/livesource.h"
#include "transport/pcieio.h"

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
//
// What the reader does, and what the start and the stop do to the stream, is the slot's
// source (livesource.h): the event rounds and the ring repair of the USB transfer ring
// (libusbio.cpp), the chunk reading of the PCIe receive path (pcieio.cpp). The locks, the
// flags and the order of the steps stay here.

namespace {

// Transfers in flight after the stop's cancel complete at once; this bound only keeps a
// stuck device from hanging the caller.
constexpr uint64_t kStopWaitMs = 5000;   // the reader's end: its event wait plus its drain
// The longest wait for the reader's round that completes what arrived before a geometry
// change. A round ends within milliseconds, but a reader thread that gets little CPU may take
// far longer for the completions it has reaped, and those would be parsed with the new layout.
constexpr uint64_t kSettleMs = 1000;

// Header types by vendor and product ID; the first row that matches gives the type.
constexpr uint16_t kAnyVid = 0;
constexpr uint16_t kMakerVid = 0x1618;
constexpr uint16_t kOtherVid = 0x19B4;
constexpr uint16_t kPcieScanVid = 0x6618;  // the ID under which the PCIe scan registers cameras
constexpr uint16_t kGoltVid = 0x706D;      // the vendor ID of the large-format family's KAVGOLT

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
// KAVGOLT streams as the large-format family's cameras of kPidsA do.
constexpr uint16_t kPidsGolt[] = {0x807C};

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
    {kGoltVid, kPidsGolt, 933},
};
static_assert(std::size(kHeaderTypes) == 25);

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
    if (std::shared_ptr<KAVCAM> cam = kavrin_index2link(index); cam && cam->imageDataReport)
      cam->imageDataReport(*cam, static_cast<uint32_t>(head_debug_data_len.load() + extraBytes), frameLen, frameX,
                           frameY, frameDepth);
  }
};

struct ReaderSlot {
  std::mutex control;                // preparation, start and stop
  // The source the last start started (under control): its reader reads from it, whatever
  // the slot holds by the time it ends.
  LiveSource *source = nullptr;
  std::atomic<int64_t> readLen{0};   // bytes of one frame for the frame read; 0 none
  LiveGeometry geometry;             // what the frames of readLen are laid out for (under control)
  LiveGeometry unbinned;             // the camera's unbinned frame, for startFetchingData's thread
  ReaderMonitor monitor;
};
// Never destroyed: a camera's reader thread may still run while the process ends (a program
// that ends with an exposure or a live stream running), and it reaches its slot to the last.
ReaderSlot *const readers = new ReaderSlot[KAVRIN_DEVICE_SLOTS];

bool InRangeOf(int32_t v, int32_t lo, int32_t hi) { return v >= lo && v <= hi; }

// The source of the slot's connection type.
LiveSource &SourceOf(const CyDev &slot) {
  switch (slot.usbtype) {
    case KAVCAM::LIBUSB:
      return UsbLiveSource();
    case KAVCAM::PCIE:
      return PcieLiveSource();
    default:
      return NoLiveSource();
  }
}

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

// Undoes a start that failed part of the way: nothing may be left in flight, and the slot must
// be startable again. Control lock held.
void AbandonStart(uint32_t index) {
  CyDev &slot = cydev[index];
  {
    std::lock_guard<std::mutex> ring(LiveRingLock(index));
    slot.Live = 0;
  }
  readers[index].source->Abandon(index);
  slot.ioThreadRunning = 0;
}

void *IoThread(void *arg) {
  const uint32_t index = ArgIndex(arg);
  pthread_detach(pthread_self());
  CyDev &slot = cydev[index];
  slot.imagequeue.Clean();
  // `ioThreadRunning` was claimed by the start.
  traffic_debug_info_reset();
  if (slot.usbtype == KAVCAM::LIBUSB) slot.timeIoThreadStart = KAVCAM::QGetTimerMS();
  readers[index].source->Read(index);
  OutputDebugPrintf(4, "KAVRINRD|CMOSDLL|IoThread|#3");
  slot.imagequeue.Clean();  // frames not taken are discarded
  slot.ioThreadRunning = 0;
  OutputDebugPrintf(4, "KAVRINRD|CMOSDLL|IoThread|IoThread exit");
  return nullptr;
}

void *commonIoThread(void *arg) {
  const uint32_t index = ArgIndex(arg);
  pthread_detach(pthread_self());
  CyDev &slot = cydev[index];
  // A reference of its own: the camera stays alive while its framing is set.
  const std::shared_ptr<KAVCAM> cam = kavrin_index2link(index);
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
    const LiveGeometry unbinned = readers[index].unbinned;
    s.headertype = 900;
    s.frameX = unbinned.width;
    s.frameY = unbinned.height;
    s.frameDepth = unbinned.bits;
    AttachParser(index);
    if (!SetFrameLayout(s, KAVCAM::LIBUSB))
      OutputDebugPrintf(4, "KAVRINRD|CMOSDLL|commonIoThread|frame too large to assemble");
    s.headertype = headertype;
    s.frameX = x;
    s.frameY = y;
    s.frameDepth = depth;
    cam->HeaderSize = static_cast<uint32_t>(s.headerLen);
    cam->TailSize = static_cast<uint32_t>(s.endinglen);
    OutputDebugPrintf(4, "KAVRINRD|CMOSDLL|commonIoThread|start unbinningxsize=[%d]", static_cast<int>(unbinned.width));
    OutputDebugPrintf(4, "KAVRINRD|CMOSDLL|commonIoThread|start unbinningysize=[%d]", static_cast<int>(unbinned.height));
    OutputDebugPrintf(4, "KAVRINRD|CMOSDLL|commonIoThread|start cambits=[%d]", static_cast<int>(unbinned.bits));
    OutputDebugPrintf(4, "KAVRINRD|CMOSDLL|commonIoThread|start frameLen=[%d]", s.frameLen);
  }
  if (slot.usbtype == KAVCAM::LIBUSB) slot.timeIoThreadStart = KAVCAM::QGetTimerMS();
  slot.imagequeue.Clean();
  OutputDebugPrintf(4, "KAVRINRD|CMOSDLL|IoThread|#3");
  slot.ioThreadRunning = 0;
  OutputDebugPrintf(4, "KAVRINRD|CMOSDLL|IoThread|IoThread exit");
  return nullptr;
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
  LiveSource &source = SourceOf(slot);
  const bool receiving = slot.usbtype == KAVCAM::PCIE && slot.pcieThreadRunning;
  *idle = !slot.Live && !slot.ioThreadRunning && !receiving && slot.evtnumflag == 0;
  if (*idle) return true;
  {
    std::lock_guard<std::mutex> ring(LiveRingLock(index));
    slot.Live = 0;
    source.ForgetFailure(index);
  }
  source.Wake(index);
  const bool readerEnded = WaitCleared(slot.ioThreadRunning, kStopWaitMs);
  if (!readerEnded) OutputDebugPrintf(4, "KAVRIN|CMOSDLL|StopAsyVAdeLive|reader did not end");
  const bool stopped = source.Finish(index, readerEnded) && readerEnded;
  OutputDebugPrintf(4, "KAVRIN|CMOSDLL|StopAsyVAdeLive|StopAsyVAdeLive");
  if (keepLayout) return stopped;
  {
    std::lock_guard<std::mutex> ring(LiveRingLock(index));
    LiveFrameState &s = slot.live;
    s.frameX = s.frameY = s.frameDepth = s.frameLen = 0;
    s.RawDataLen = -1;
  }
  reader.readLen = 0;
  reader.geometry = {};
  return stopped;
}

bool StopReader(uint32_t index, bool *idle) {
  std::lock_guard<std::mutex> control(readers[index].control);
  return StopReaderLocked(index, idle);
}

}  // namespace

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
  LiveSource &source = SourceOf(slot);
  if (!source.Prepare(handle)) {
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
  if (changes) source.Settle(index, kSettleMs);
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
  std::memcpy(s.id, slot.id.copy().text, sizeof s.id);
  const std::shared_ptr<KAVCAM> cam = kavrin_index2link(index);
  s.typeCode = cam ? cam->camtype : 0;
  s.endpoint = cam ? cam->image_endpoint : 0;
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
  if (cam) {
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
  if (changes && running && slot.usbtype == KAVCAM::LIBUSB) DropPeriodInProgress(s);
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
  SourceOf(slot).Settle(index, kSettleMs);
  std::lock_guard<std::mutex> ring(LiveRingLock(index));
  slot.imagequeue.Clean();
  if (slot.usbtype == KAVCAM::LIBUSB) DropPeriodInProgress(slot.live);
}

int32_t BeginAsyVAdeLive(void *handle) {
  OutputDebugPrintf(4, "KAVRIN|CMOSDLL|BeginAsyVAdeLive| START");
  uint32_t index = kavrin_handle2index(handle);
  if (index == KAVRIN_NO_INDEX) return 0;
  CyDev &slot = cydev[index];
  std::lock_guard<std::mutex> control(readers[index].control);
  LiveSource &source = SourceOf(slot);
  if (slot.Live) {
    if (source.Failure(index, nullptr) == 0) return 1;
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
  if (!source.Clear(handle)) return 0;
  {
    // The parser is ready before the first transfer can complete, on whatever thread.
    const std::shared_ptr<KAVCAM> cam = kavrin_index2link(index);
    std::lock_guard<std::mutex> ring(LiveRingLock(index));
    slot.live.typeCode = cam ? cam->camtype : 0;
    slot.live.endpoint = cam ? cam->image_endpoint : 0;
    AttachParser(index);
    slot.live.RawDataLen = StartRawDataLen(slot.live.headertype);
    slot.Live = 1;
  }
  slot.ioThreadRunning = 1;  // claimed before the thread starts
  readers[index].source = &source;
  if (!source.Start(index, handle)) {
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

int32_t startFetchingData(void *handle, const LiveGeometry &unbinned) {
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
  readers[index].unbinned = unbinned;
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
  if (index == KAVRIN_NO_INDEX) return 0;
  return SourceOf(cydev[index]).Failure(index, first);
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
  // Something may still use the buffers when the stop gave up: then they are kept. The
  // transfer buffer is the slot's (the USB ring's, whatever camera the slot held).
  if (!StopReader(index, &idle) || !FreeLiveTransferBuffer(index)) return;
  std::lock_guard<std::mutex> ring(LiveRingLock(index));
  LiveFrameState &s = cydev[index].live;
  s.rawDataCache.reset();
  s.rawDataCacheLen = 0;
  s.target = LiveFrameState::Target::None;
}
