// The PCIe data path without its threads: the single-frame read, the memory fill, the chunk
// read of the live reader, the single-frame layout, the packets, the frame-size change steps
// and the data-path calls of the API, on a camera of the simulated card.
#include "transport/pcieio.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "api/kavpcieframesize.h"
#include "api/kavslotaccess.h"
#include "core/kavlog.h"
#include "kavrin.h"
#include "sim/pcie/fpga_sim.h"
#include "support/logs.h"
#include "support/pcie_camera.h"
#include "support/spy_cameras.h"
#include "support/test_env.h"
#include "transport/kavpcie_packets.h"
#include "transport/kavpciedevice.h"
#include "transport/kavpciehandle.h"
#include "transport/pciedataprocess.h"

using fpgasim::Bytes;
using kavtest::LogCapture;
using Pairs = std::vector<std::pair<int, int>>;

namespace {

// These constants name the one camera the fixture builds: the simulated card, the data and control
// channels the camera sits on, and its slot in the global cydev table.
constexpr int kCard = 7;
constexpr int kData = 1, kCtrl = 2;
constexpr uint32_t kIndex = 4;
// Transfer size in bytes. The card counts in 32-bit words, so one chunk shows up as 4096 / 4 =
// 1024 words in the receive records.
constexpr uint32_t kChunk = 4096;

// Wires a slot, a handle, a card and a ring together by hand, so that the transport functions can
// be called directly with no receive or reader thread running. The functions under test take &pcie
// and look up the slot whose handle equals that address.
class PcieData : public ::testing::Test {
 public:
  void SetUp() override {
    gl_msgEnable = false;
    // The simulator keeps its state between tests, so it is cleared before the card is installed,
    // and the card must be installed before Open can find it.
    fpgasim::reset();
    model_card = kavtest::InstallPcieCard(kCard, 5);
    ASSERT_NE(card.Open(kCard), nullptr);
    card.pack_size = kChunk;
    // The handle holds plain pointers to fixture members here, not heap objects, so this handle
    // must not go to the release functions, which delete the handle and its ring.
    pcie.card = &card;
    pcie.data_ch = kData;
    pcie.ctrl_ch = kCtrl;
    pcie.ring = &ring;
    camera = kavtest::PlugPcieCamera(kCard, kData, {});
    cam = std::make_shared<kavtest::PcieTestCamera>();
    cam->usbtype = KAVCAM::PCIE;
    CyDev &slot = kavtest::PlaceCamera(kIndex, cam, "KAVPCIET-1", &pcie, true);
    // These slot timeouts differ on purpose from the 20000 and 5000 ms that the single-frame test
    // expects: that read uses its own limits, not the ones of the slot.
    slot.pcieRecvTimeout = 500;
    slot.pcieSendTimeout = 500;
  }
  // cydev is global and outlives the fixture, so the slot must let go of the address of pcie
  // before that member is destroyed. The two checks make each test of the fixture fail if the
  // camera rejected a packet or the simulator counted a misuse.
  void TearDown() override {
    cydev[kIndex].handle = nullptr;
    EXPECT_EQ(camera->rejected(), std::vector<std::string>{});
    EXPECT_EQ(fpgasim::misuses(), 0);
  }
  CyDev &Slot() { return cydev[kIndex]; }
  // Serves `frame` from the camera memory, chunk by chunk.
  void Serve(const Bytes &frame) {
    auto chunks = kavtest::FrameChunks(frame, kChunk);
    // The lambda keeps its own copy of the chunks because the camera calls it long after this
    // function has returned. A request past the last chunk gets an empty block, so nothing is
    // delivered for it.
    camera->set_frame_memory([chunks](uint64_t n) { return n < chunks.size() ? chunks[n] : Bytes{}; });
  }

  // Sleeps are counted by this clock, so a test can check a delay exactly as the difference of two
  // slept_us values.
  kavtest::UseClock<kavtest::ManualClock> clock;
  std::shared_ptr<fpgasim::CardModel> model_card;
  KAVPCIEDEVICE card;
  KAVPCIEHANDLE pcie;
  PCIEDataProcess ring;
  std::shared_ptr<fpgasim::CameraModel> camera;
  std::shared_ptr<kavtest::PcieTestCamera> cam;
  // Passed by address to the single-frame read; a value other than zero makes the read give up and
  // return 0.
  std::atomic<uint8_t> stop{0};
};

// ---- Single frames ---------------------------------------------------------------------

// Frames of one, two and three chunks; 8192 bytes fill two chunks exactly, so that the tail
// lies in a third: the read used to stop 16 bytes short of it and fail every such frame.
TEST_F(PcieData, SingleFrameFindsHeadAndTailAcrossChunks) {
  // The stream is a 16-byte header, the pixels and an 8-byte tail marker. The cases give 100 + 24
  // = 124 bytes in one chunk, 5000 + 24 = 5024 in two and 8192 + 24 = 8216 in three.
  struct Case {
    int32_t w, h;
    size_t chunks;
  } cases[] = {{10, 10, 1}, {100, 50, 2}, {128, 64, 3}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.w * c.h);
    const uint32_t len = uint32_t(c.w * c.h);
    ASSERT_EQ(InitSyncVAdeSingle(&pcie, c.w, c.h, 8, 0), 0);
    ASSERT_EQ(Slot().live.frameLen, int32_t(len));
    Bytes frame = kavtest::SeqFrame(len, len);
    Serve(frame);
    // The camera's request list keeps growing over the cases, so each case counts from its own
    // starting point.
    const size_t requests = camera->memory_requests().size();
    // Room for the frame and one chunk, and a guard behind it that must stay untouched.
    std::vector<uint8_t> buffer(len + kChunk + 64, 0xA5);
    ASSERT_EQ(QPCIEReadForDatasingle(&pcie, buffer.data(), uint32_t(buffer.size()), len, &stop), 1u);
    EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + len), frame);
    EXPECT_EQ(Bytes(buffer.end() - 64, buffer.end()), Bytes(64, 0xA5));
    EXPECT_EQ(Slot().live.pcieHeadFound, 1);
    EXPECT_EQ(Slot().live.pcieTailFound, 1);
    EXPECT_EQ(camera->memory_requests().size() - requests, c.chunks);
    // A chunk left waiting here would be received as the first chunk of the next case.
    EXPECT_EQ(fpgasim::pending(kCard, kData), 0u);
  }
  // The records cover all three cases. Each receive asks for a full chunk of 1024 words, even when
  // the frame ends early in it, as the 124-byte one does.
  for (const auto &s : fpgasim::sends(kCard, kCtrl)) EXPECT_EQ(s.timeout_ms, 20000);
  for (const auto &r : fpgasim::recvs(kCard, kData)) {
    EXPECT_EQ(r.timeout_ms, 5000);
    EXPECT_EQ(r.words, int(kChunk / 4));
  }
}

// A chunk left over from before the frame is dropped and the next one received without a new
// request; the dropped chunk used to count toward the frame, which then lost its last chunk.
TEST_F(PcieData, SingleFrameDropsAHeadlessChunk) {
  ASSERT_EQ(InitSyncVAdeSingle(&pcie, 100, 50, 8, 0), 0);
  Bytes frame = kavtest::SeqFrame(5000, 3);
  Serve(frame);
  // The queued chunk is delivered ahead of the answer to the first request. The frame itself needs
  // two chunks, hence two requests but three receives in the checks below.
  fpgasim::queue_recv(kCard, kData, Bytes(kChunk, 0x44));  // begins with 44 44 44 ...: no head
  LogCapture log;
  std::vector<uint8_t> buffer(5000 + kChunk);
  ASSERT_EQ(QPCIEReadForDatasingle(&pcie, buffer.data(), uint32_t(buffer.size()), 5000, &stop), 1u);
  EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + 5000), frame);
  EXPECT_EQ(camera->memory_requests().size(), 2u);
  EXPECT_EQ(fpgasim::recvs(kCard, kData).size(), 3u);
  // The log shows the first seven bytes of a received chunk in hex, so the stale chunk appears as
  // seven times 44 and the next one as the start of the head marker 44 44 55 55 22 dd 11.
  EXPECT_TRUE(kavtest::InOrder(log.lines(), {"KAVRIN|PCIEIO|QPCIEReadForDatasingle|aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa",
                                             "KAVRIN|PCIEIO||QPCIEReadForDatasingle|44 44 44 44 44 44 44",
                                             "KAVRIN|PCIEIO||QPCIEReadForDatasingle|44 44 55 55 22 dd 11",
                                             "KAVRIN|PCIEIO|QPCIEReadForDatasingle|ffffffffffffffffffffffffffffffffffffffffffffffffff",
                                             "KAVRIN|PCIEIO|QPCIEReadForDatasingle|eeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeee",
                                             "KAVRIN|PCIEIO|QPCIEReadForDatasingle|bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb"}));
}

// Each failure must return 0, report how far the search got through the head and tail flags, and
// leave the transfer mutex unlocked, since a mutex still held would block the next transfer.
TEST_F(PcieData, SingleFrameFailures) {
  struct Case {
    const char *what;
    // A plain function pointer, which only a lambda without captures converts to; that is why the
    // fixture comes in as a parameter.
    void (*arrange)(PcieData &t);
    bool headFound;
  } cases[] = {
      {"stop requested", [](PcieData &t) { t.stop = 1; }, false},
      {"short receive", [](PcieData &) { fpgasim::short_recv(kCard, kData, int(kChunk / 4) - 1); }, false},
      {"nothing comes", [](PcieData &t) { t.camera->set_frame_memory(nullptr); }, false},
      {"tail marker missing",
       [](PcieData &t) {
         auto chunks = kavtest::FrameChunks(kavtest::SeqFrame(5000, 1), kChunk);
         // The tail marker starts at stream offset 16 + 5000 = 5016, which is byte 5016 - 4096 =
         // 920 of the second chunk. Flipping that byte spoils the marker while the head in the
         // first chunk stays intact.
         chunks[1][5000 + 16 - kChunk] ^= 0xFF;
         t.camera->set_frame_memory([chunks](uint64_t n) { return n < chunks.size() ? chunks[n] : Bytes{}; });
       },
       true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // A planned short receive or an unread chunk of one case would spoil the next, so the
    // simulator, card and camera are built anew. The handle and the slot stay as SetUp made them.
    fpgasim::reset();
    model_card = kavtest::InstallPcieCard(kCard, 5);
    ASSERT_NE(card.Open(kCard), nullptr);
    camera = kavtest::PlugPcieCamera(kCard, kData, {});
    stop = 0;
    ASSERT_EQ(InitSyncVAdeSingle(&pcie, 100, 50, 8, 0), 0);
    Serve(kavtest::SeqFrame(5000, 1));
    // Runs after Serve because two of the cases replace the frame memory that Serve has just set.
    c.arrange(*this);
    std::vector<uint8_t> buffer(5000 + kChunk);
    EXPECT_EQ(QPCIEReadForDatasingle(&pcie, buffer.data(), uint32_t(buffer.size()), 5000, &stop), 0u);
    EXPECT_EQ(Slot().live.pcieHeadFound, c.headFound ? 1 : 0);
    EXPECT_EQ(Slot().live.pcieTailFound, 0);
    // The transfer mutex is free again.
    EXPECT_TRUE(pcie.trans_mutex.try_lock());
    pcie.trans_mutex.unlock();
  }
  // This handle belongs to no slot, so the read has no frame layout to work with and returns 0.
  // The call after it has a valid handle but no buffer and is refused as well.
  KAVPCIEHANDLE stranger;
  std::vector<uint8_t> buffer(5000 + kChunk);
  EXPECT_EQ(QPCIEReadForDatasingle(&stranger, buffer.data(), uint32_t(buffer.size()), 5000, &stop), 0u);
  EXPECT_EQ(QPCIEReadForDatasingle(&pcie, nullptr, 0, 5000, &stop), 0u);
}

TEST_F(PcieData, SingleFrameLayoutOnlyAPcieSlotGetsMarkers) {
  // Start values that match neither expected result, so the checks for 16 and 0 prove that the
  // call wrote both fields.
  cam->HeaderSize = cam->TailSize = 9;
  LogCapture log;
  ASSERT_EQ(InitSyncVAdeSingle(&pcie, 640, 480, 16, 77), 0);
  const LiveFrameState &s = Slot().live;
  EXPECT_EQ(s.frameX, 640);
  EXPECT_EQ(s.frameY, 480);
  EXPECT_EQ(s.frameDepth, 16);
  // 16 bits take two bytes per pixel: 640 * 480 * 2 = 614400 bytes. Header and tail marker are not
  // part of this length.
  EXPECT_EQ(s.frameLen, 640 * 480 * 2);
  // The last four bytes of the head, 22 DD 11 EE, are also the first four of the tail, so the two
  // markers can be told apart only by comparing all eight bytes.
  EXPECT_EQ(Bytes(s.headMarker, s.headMarker + 8), (Bytes{0x44, 0x44, 0x55, 0x55, 0x22, 0xDD, 0x11, 0xEE}));
  EXPECT_EQ(Bytes(s.tailMarker, s.tailMarker + 8), (Bytes{0x22, 0xDD, 0x11, 0xEE, 0x77, 0x77, 0x66, 0x66}));
  EXPECT_EQ(s.markerLen, 8);
  // The header is twice as long as its marker: pixels start 16 bytes after the start of the head,
  // not directly behind the eight marker bytes.
  EXPECT_EQ(s.headerLen, 16);
  EXPECT_EQ(s.endinglen, 0);
  EXPECT_EQ(cam->HeaderSize, 16u);
  EXPECT_EQ(cam->TailSize, 0u);
  EXPECT_TRUE(kavtest::InOrder(log.lines(), {"KAVRIN|PCIEIO|InitSyncVAdeSingle|InitSyncVAdeSingle 16",
                                             "KAVRIN|PCIEIO|InitSyncVAdeSingle|InitSyncVAdeSingle return 0"}));

  auto record = std::make_shared<kavtest::CameraRecord>();
  // A slot without a PCIe camera still gets its frame size and length, but marker and header
  // lengths of 0, because its frames carry no such framing.
  CyDev &usb = kavtest::PlaceCamera(5, std::make_shared<kavtest::TestCamera>(record), "USB-1", kavtest::FakeHandle(0x55));
  ASSERT_EQ(InitSyncVAdeSingle(kavtest::FakeHandle(0x55), 100, 10, 8, 0), 0);
  EXPECT_EQ(usb.live.frameLen, 1000);
  EXPECT_EQ(usb.live.frameX, 100);
  EXPECT_EQ(usb.live.markerLen, 0);
  EXPECT_EQ(usb.live.headerLen, 0);
  EXPECT_EQ(InitSyncVAdeSingle(kavtest::FakeHandle(0x99), 1, 1, 8, 0), 0);  // no slot: nothing
  // TearDown clears only the slot kIndex, so a test that fills slot 5 has to empty it itself.
  usb.handle = nullptr;
}

// ---- Memory fill and the live chunk read ------------------------------------------------

TEST_F(PcieData, MemoryFillFromCardRegistersSixToNine) {
  struct Case {
    uint8_t r6, r7, r8, r9;
    uint32_t bytes;
  } cases[] = {
      {1, 0, 0, 0, 8},
      {0, 2, 0, 0, 4096},
      {0xFF, 0xFF, 0xFF, 31, 0xFFFFFFF8},
      {0, 0, 0, 32, 0x20000000},  // register 9 above 31: full, whatever the others hold
      {7, 7, 7, 200, 0x20000000},
  };
  for (const Case &c : cases) {
    model_card->set_register(6, c.r6);
    model_card->set_register(7, c.r7);
    model_card->set_register(8, c.r8);
    model_card->set_register(9, c.r9);
    EXPECT_EQ(GetPCIESingleDDRNumber(&pcie), c.bytes) << int(c.r9);
  }
  // All four registers are read in every case, also when register 9 alone decides the result.
  EXPECT_EQ(model_card->register_reads(), 4 * int(std::size(cases)));
}

// The live read hands over a chunk of exactly pack_size bytes or nothing. With nothing to give it
// sets the length to 0 and sleeps 2 ms before it returns, which keeps a polling reader from
// spinning.
TEST_F(PcieData, LiveChunkReadTakesWholeChunksOnly) {
  card.pack_size = 0x100000;
  ASSERT_EQ(ring.initRingbuffer(6 * 0x100000), 1);
  std::vector<uint8_t> chunk(0x100000, 0x3C);
  // One byte short of a chunk, the closest miss.
  ASSERT_TRUE(ring.writeRingbuffer(chunk.data(), 0x0FFFFF));
  std::vector<uint8_t> dst(0x100000);
  int32_t n = -1;
  const uint64_t slept = clock->slept_us();
  EXPECT_EQ(QPCIEReadForData(&pcie, dst.data(), uint32_t(dst.size()), &n), 0);
  EXPECT_EQ(n, 0);
  EXPECT_EQ(clock->slept_us() - slept, 2000u);

  // The ring now holds 0x0FFFFF + 0x100000 = 0x1FFFFF bytes. One chunk can be taken, and the
  // 0x0FFFFF bytes checked at the end stay behind for a later read.
  ASSERT_TRUE(ring.writeRingbuffer(chunk.data(), 0x100000));
  // A destination shorter than a chunk gets nothing.
  EXPECT_EQ(QPCIEReadForData(&pcie, dst.data(), 0xFFFFF, &n), 0);
  EXPECT_EQ(n, 0);
  EXPECT_EQ(QPCIEReadForData(&pcie, dst.data(), uint32_t(dst.size()), &n), 1);
  EXPECT_EQ(n, 0x100000);
  EXPECT_EQ(ring.GetValidLen(), 0x0FFFFFu);
}

// A second start while a receive thread runs must not launch a twin beside it.
TEST_F(PcieData, NoSecondReceiveThreadWhileOneRuns) {
  // The flag alone stands for a running thread. The start then returns 0 and adds no data-path
  // user; a count raised without a thread would never come down, and the handle could never be
  // freed.
  Slot().pcieThreadRunning = 1;
  EXPECT_EQ(QPCIEStartPthread(&pcie), 0u);
  EXPECT_EQ(QPCIEBeginReadRawData(&pcie), 1u);
  EXPECT_EQ(pcie.data_path_users, 0);
  EXPECT_EQ(fpgasim::resets(kCard), 0);  // no thread came to reset the card
  KAVPCIEHANDLE stranger;
  EXPECT_EQ(QPCIEStartPthread(&stranger), 0u);
  // The slot is global, and a flag left set would keep later tests from starting a receive thread.
  Slot().pcieThreadRunning = 0;
}

// The release of a slot deletes handle and ring, but not while a data-path thread that a
// bounded stop gave up on still uses them: the last such thread deletes them as it ends (a
// handle kept for it used to be leaked; LeakSanitizer sees that).
TEST_F(PcieData, ReleaseLeavesAHandleInUseToItsLastThread) {
  // Allocated with new because the release deletes both objects. The user count of 2 plays two
  // threads still at work: release only marks the handle, the first leave brings the count to 1,
  // the second to 0 and frees it.
  auto *handle = new KAVPCIEHANDLE;
  handle->ring = new PCIEDataProcess;
  handle->data_ch = 5;
  handle->data_path_users = 2;
  kavrin_release_pcie_handle(handle);
  EXPECT_EQ(handle->data_ch, 5);  // still there (AddressSanitizer would see a freed one)
  kavrin_pcie_data_path_leave(handle);
  EXPECT_EQ(handle->data_ch, 5);
  kavrin_pcie_data_path_leave(handle);  // the last one: deleted
  auto *unused = new KAVPCIEHANDLE;
  kavrin_release_pcie_handle(unused);  // no thread: deleted at once
  kavrin_release_pcie_handle(nullptr);
  kavrin_pcie_data_path_leave(nullptr);
}

// The single-frame read never writes beyond the caller's buffer: one shorter than the frame
// and its tail marker is refused before the camera is asked; one shorter than frame plus a
// chunk takes what fits and still finds the tail (it used to assume room for a whole chunk).
TEST_F(PcieData, SingleFrameReadKeepsToTheBuffer) {
  ASSERT_EQ(InitSyncVAdeSingle(&pcie, 100, 50, 8, 0), 0);
  Bytes frame = kavtest::SeqFrame(5000, 9);
  // The least that is accepted is the frame plus its 8-byte tail marker, 5008 bytes; this buffer
  // has 5007.
  std::vector<uint8_t> small(5000 + 7, 0xA5);
  EXPECT_EQ(QPCIEReadForDatasingle(&pcie, small.data(), uint32_t(small.size()), 5000, &stop), 0u);
  EXPECT_TRUE(camera->memory_requests().empty());
  Serve(frame);
  std::vector<uint8_t> buffer(5000 + 8 + 64, 0xA5);
  // The length passed is 5008, though 64 guard bytes follow. The first chunk gives 4096 - 16 =
  // 4080 bytes after the header and the second may add only 928 (920 pixel bytes and the marker);
  // its other 3168 bytes must not be written.
  ASSERT_EQ(QPCIEReadForDatasingle(&pcie, buffer.data(), 5000 + 8, 5000, &stop), 1u);
  EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + 5000), frame);
  EXPECT_EQ(Bytes(buffer.end() - 64, buffer.end()), Bytes(64, 0xA5));
}

// ---- Packets ---------------------------------------------------------------------------------

TEST_F(PcieData, MemoryRequestAndCleanPacketsByteForByte) {
  // Head 44 33 22 11 / 3 groups / kind 0x66666665 / camera magic; the trailer is the firmware's.
  auto fixed = [](std::initializer_list<uint8_t> body16, bool clean) {
    Bytes p = pcietest::Packet(48, 0x11223344, 0x66666665, pcietest::kCameraMagic);
    std::copy(body16.begin(), body16.end(), p.begin() + 16);
    if (clean) {
      const Bytes tail = {0x88, 0x85, 0x00, 0x00, 0x00, 0x03, 0xAA, 0xAA, 0x88, 0x85, 0x00, 0x00};
      // The twelve bytes fill offsets 32 to 43, just up to the trailer word at 44. A body shorter
      // than 16 bytes leaves the rest of its group as Packet made it.
      std::copy(tail.begin(), tail.end(), p.begin() + 32);
    }
    pcietest::Put32(p, 44, fpgasim::kFixedTrailer);
    return p;
  };
  // Sends are compared by position, so the order of these calls matters. The three clean calls
  // make the first four packets, and the 100-byte frame, which fits in one chunk, adds a single
  // memory request as the fifth.
  PCIEClean_f(&pcie);
  PCIEClean_b(&pcie);
  const uint64_t slept = clock->slept_us();
  PCIEClean(&pcie);
  EXPECT_EQ(clock->slept_us() - slept, 10000u);
  ASSERT_EQ(InitSyncVAdeSingle(&pcie, 10, 10, 8, 0), 0);
  Serve(kavtest::SeqFrame(100, 0));
  std::vector<uint8_t> buffer(100 + kChunk);
  ASSERT_EQ(QPCIEReadForDatasingle(&pcie, buffer.data(), uint32_t(buffer.size()), 100, &stop), 1u);

  const std::vector<Bytes> expected = {
      fixed({0x0A, 0x00, 0x0B, 0x00, 0x0C, 0xFF, 0x0E, 0xFF, 0x00, 0x00, 0x85, 0x88, 0xE4, 0xC0, 0x02, 0xCC}, true),
      fixed({0x0A, 0xFF, 0x0B, 0xFF, 0x0C, 0xFF, 0x00, 0xFF, 0x00, 0x00, 0x85, 0x88, 0xE4, 0xC0, 0x02, 0xCC}, true),
      fixed({0x0A, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x85, 0x88, 0xE4, 0xC0, 0x02, 0xCC}, true),
      fixed({0x0A, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x85, 0x88, 0xE4, 0xC0, 0x02, 0xCC}, true),
      fixed({0, 0, 0, 0, 0, 0, 0x0D, 0xFF}, false),
  };
  auto sends = fpgasim::sends(kCard, kCtrl);
  ASSERT_EQ(sends.size(), expected.size());
  for (size_t i = 0; i < sends.size(); ++i) {
    EXPECT_EQ(sends[i].data, expected[i]) << i;
    // 48 bytes make 12 words. Only the clean packets use the 25000 ms limit; the memory request
    // has a different one.
    EXPECT_EQ(sends[i].words, 12);
    EXPECT_EQ(sends[i].last, 1);
    if (i < 4) {
      EXPECT_EQ(sends[i].timeout_ms, 25000);
    }
  }
}

// ---- Frame-size change ------------------------------------------------------------------------

TEST_F(PcieData, FrameSizeChangeSetsThePackSizeOnlyOnNewCardFirmware) {
  // The change needs card version 22.12 or later, with the year compared before the month: {21,
  // 99} is too old despite its high month, {23, 1} is new enough despite its low one.
  struct Case {
    uint32_t year, month;
    uint8_t mode;
    bool changes;
    int cancels;
  } cases[] = {
      {22, 11, 0, false, 0},
      {21, 99, 1, false, 0},
      {22, 12, 1, true, 0},
      {22, 12, 0, true, 1},  // single-frame mode: the running exposure is cancelled first
      {23, 1, 0, true, 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.year * 100 + c.month);
    card.card_ver[0] = c.year;
    card.card_ver[1] = c.month;
    // Starts far from the expected 0x100000, so that both a change and a missing change can be
    // seen.
    card.pack_size = 0xF00000;
    cam->streammode = c.mode;
    cam->chipoutputsizex = 1000;
    cam->chipoutputsizey = 500;
    cam->cambits = 16;
    // Register writes and cancel calls add up over the cases, so both are judged by their growth
    // since this point.
    const size_t writes = model_card->register_writes().size();
    const int cancels = kavtest::PcieCalls::Get().cancels;
    LogCapture log;
    pcie_card_frame_size_pre_change(kIndex, &pcie);
    // Checked between the two calls, which ties the cancel to the step before the change, while
    // the old frame size still applies.
    EXPECT_EQ(kavtest::PcieCalls::Get().cancels - cancels, c.cancels);
    pcie_card_frame_size_after_change(kIndex, &pcie);
    auto after = model_card->register_writes();
    if (c.changes) {
      EXPECT_EQ(card.pack_size, 0x100000);
      // The new pack size goes to the card in registers 0 to 3, lowest byte first: 0x00100000
      // becomes 00, 00, 10, 00. It comes from 1000 * 500 * 2 + 32 = 1000032 bytes, for which
      // 1048576 is chosen.
      EXPECT_EQ(Pairs(after.begin() + long(writes), after.end()), (Pairs{{0, 0x00}, {1, 0x00}, {2, 0x10}, {3, 0x00}}));
      EXPECT_TRUE(kavtest::InOrder(
          log.lines(), {"KAVRIN|KAVRIN|SetKAVRINResolution|--Card stop pcie card transport",
                        "KAVRIN|KAVRIN|SetKAVRINResolution|--Card pack_size x=[500]  so y should be [1000]  [16]",
                        "KAVRIN|KAVRIN|SetKAVRINResolution|--Card pack_size frame_val=[1000032]  so pack_size should be [1048576]",
                        "KAVRIN|KAVRIN|SetKAVRINResolution|--Card restore pcie card transport"}));
    } else {
      // Old firmware keeps both the pack size and the registers, but the report of the pack size
      // is still logged, here with 15728640.
      EXPECT_EQ(card.pack_size, 0xF00000);
      EXPECT_EQ(after.size(), writes);
      EXPECT_FALSE(log.contains("KAVRIN|KAVRIN|SetKAVRINResolution|--Card stop pcie card transport"));
    }
    // Every PCIe slot reports its pack size as it is now.
    EXPECT_TRUE(log.contains("KAVRIN|KAVRIN|SetKAVRINResolution|--Card pack_size frame_val=[1000032]  so pack_size "
                             "should be [" + std::to_string(card.pack_size.load()) + "]"));
  }
}

TEST_F(PcieData, FrameSizeChangeLeavesOtherSlotsAlone) {
  // A version new enough for the change, so that the firmware check cannot be the reason why
  // nothing happens below.
  card.card_ver[0] = 22;
  card.card_ver[1] = 12;
  auto record = std::make_shared<kavtest::CameraRecord>();
  kavtest::PlaceCamera(5, std::make_shared<kavtest::TestCamera>(record), "USB-1", kavtest::FakeHandle(0x55), true);
  LogCapture log;
  // The refused combinations are a slot whose camera is not PCIe, a PCIe slot given with another
  // slot's handle, and an index one past the last slot, which must not be used to access the
  // table.
  pcie_card_frame_size_pre_change(5, kavtest::FakeHandle(0x55));
  pcie_card_frame_size_after_change(5, kavtest::FakeHandle(0x55));
  pcie_card_frame_size_pre_change(kIndex, kavtest::FakeHandle(0x55));  // not the slot's handle
  pcie_card_frame_size_after_change(KAVRIN_DEVICE_SLOTS, &pcie);
  EXPECT_EQ(card.pack_size, kChunk);
  EXPECT_TRUE(model_card->register_writes().empty());
  EXPECT_EQ(record->cancels, 0);
  EXPECT_TRUE(log.lines().empty());
  cydev[5].handle = nullptr;
}

// ---- Calls of the API ---------------------------------------------------------------------------

TEST_F(PcieData, ApiCallsRefuseAnUnknownHandle) {
  struct Case {
    const char *function;
    // The calls have different parameters, so each is wrapped to take just the handle. The other
    // arguments matter little, as the handle is looked up first.
    uint32_t (*call)(void *);
  } cases[] = {
      {"KAVRINPcieRecv", [](void *h) { uint32_t w; return KAVRINPcieRecv(h, &w, 1, 100); }},
      {"GetKAVRINPcieDDRNum", [](void *h) { return GetKAVRINPcieDDRNum(h); }},
      {"PCIEClearDDR", [](void *h) { return PCIEClearDDR(h); }},
      {"PCIEWriteCameraRegister1", [](void *h) { return PCIEWriteCameraRegister1(h, 10, 1); }},
      {"PCIEWriteCameraRegister2", [](void *h) { return PCIEWriteCameraRegister2(h, 6, 0); }},
  };
  for (const Case &c : cases) {
    LogCapture log;
    // Overwrites the message left by the case before; otherwise the old text would satisfy the
    // check even if this call set none.
    PutLastErrorInfo("none");
    EXPECT_EQ(c.call(kavtest::FakeHandle(0x77)), KAVRIN_ERROR) << c.function;
    EXPECT_STREQ(GetLastErrorInfo(), "handle to index error") << c.function;
    EXPECT_TRUE(log.contains(std::string("KAVRINERROR | kavpciedata.cpp | ") + c.function + " | handle to index error"))
        << c.function;
  }
  EXPECT_TRUE(fpgasim::sends(kCard).empty());
}

// Both calls pass through the camera object only while the slot is open and the camera is not
// lost. The test camera answers with fixed values, so the results show whether it was reached.
TEST_F(PcieData, ReceiveAndMemoryFillGoThroughTheOpenCamera) {
  uint32_t words[4] = {};
  {
    LogCapture log;
    EXPECT_EQ(KAVRINPcieRecv(&pcie, words, 4, 300), 4u);
    EXPECT_EQ(words[3], 0x5C5C5C5Cu);
    EXPECT_TRUE(kavtest::InOrder(log.lines(), {"|KAVRIN|kavpciedata.cpp|KAVRINPcieRecv start",
                                               "KAVRIN|KAVRIN|KAVRINPcieRecv|START",
                                               "KAVRIN|KAVRIN|KAVRINPcieRecv|END   ret = 4"}));
    EXPECT_EQ(GetKAVRINPcieDDRNum(&pcie), 0x1234u);
    EXPECT_TRUE(log.contains("KAVRIN|KAVRIN|GetKAVRINPcieDDRNum|END   ret = 4660"));
  }
  Slot().isopen = 0;  // closed: the camera is not asked
  {
    LogCapture log;
    EXPECT_EQ(KAVRINPcieRecv(&pcie, words, 4, 300), KAVRIN_ERROR);
    EXPECT_EQ(GetKAVRINPcieDDRNum(&pcie), KAVRIN_ERROR);
    EXPECT_TRUE(log.contains("KAVRIN|KAVRIN|KAVRINPcieRecv|END   ret = -1"));
    // Both calls return the same error value; one logs it as signed, -1, the other as unsigned,
    // 4294967295, so the two texts differ for the same 32 bits.
    EXPECT_TRUE(log.contains("KAVRIN|KAVRIN|GetKAVRINPcieDDRNum|END   ret = 4294967295"));
  }
  // Opened again so that the lost status is the sole reason for the refusal that follows.
  Slot().isopen = 1;
  Slot().CameraStatus = CAMERA_LOSE;  // lost: refused at once, without the end line
  {
    LogCapture log;
    EXPECT_EQ(KAVRINPcieRecv(&pcie, words, 4, 300), KAVRIN_ERROR);
    EXPECT_EQ(GetKAVRINPcieDDRNum(&pcie), KAVRIN_ERROR);
    EXPECT_FALSE(log.contains("KAVRIN|KAVRIN|KAVRINPcieRecv|END   ret = -1"));
  }
  // One call each, from the first block: the closed and the lost attempts were turned away before
  // they got to the camera.
  EXPECT_EQ(kavtest::PcieCalls::Get().recv, 1);
  EXPECT_EQ(kavtest::PcieCalls::Get().ddr, 1);
}

TEST_F(PcieData, RegisterCallsServeOnlyPcieCameras) {
  LogCapture log;
  EXPECT_EQ(PCIEClearDDR(&pcie), 0u);
  EXPECT_TRUE(kavtest::InOrder(log.lines(), {"KAVRIN|kavpciedata.cpp|PCIEClearDDR|PCIE",
                                             "KAVRIN|kavpciedata.cpp|PCIEClearDDR|PCIE Reset DDR"}));
  // Clearing the memory is a pulse on camera register 10: set to 1, then back to 0. Without the
  // second write the register would stay at 1.
  EXPECT_EQ(camera->reg1_writes(), (Pairs{{10, 1}, {10, 0}}));
  // On success this call returns the register number, not the value written, so 12 comes back
  // although 1 was sent.
  EXPECT_EQ(PCIEWriteCameraRegister1(&pcie, 12, 1), 12u);
  EXPECT_TRUE(log.contains("KAVRIN|kavpciedata.cpp|PCIEWriteCameraRegister1|END value = 12"));
  EXPECT_EQ(camera->reg1()[12], 1);
  // The second register call works on the card's registers, not the camera's: with 0 as its last
  // argument it returns what register 40 holds.
  model_card->set_register(40, 0x9A);
  EXPECT_EQ(PCIEWriteCameraRegister2(&pcie, 40, 0), 0x9Au);
  EXPECT_TRUE(log.contains("KAVRIN | kavpciedata.cpp | PCIEWriteCameraRegister2 | START"));

  // A register number that a byte would turn into another register is refused.
  const size_t sent = fpgasim::sends(kCard).size();
  // 266 is 0x10A and would be cut to 10, the register that clears the memory; -1 would become 255.
  EXPECT_EQ(PCIEWriteCameraRegister1(&pcie, 266, 1), KAVRIN_ERROR);
  EXPECT_EQ(PCIEWriteCameraRegister1(&pcie, -1, 1), KAVRIN_ERROR);
  EXPECT_EQ(PCIEWriteCameraRegister2(&pcie, 48, 0), KAVRIN_ERROR);
  EXPECT_EQ(PCIEWriteCameraRegister2(&pcie, -2, 0), KAVRIN_ERROR);
  // A USB camera's handle gets nothing sent through it.
  auto record = std::make_shared<kavtest::CameraRecord>();
  kavtest::PlaceCamera(5, std::make_shared<kavtest::TestCamera>(record), "USB-1", kavtest::FakeHandle(0x55), true);
  EXPECT_EQ(PCIEClearDDR(kavtest::FakeHandle(0x55)), KAVRIN_ERROR);
  EXPECT_EQ(PCIEWriteCameraRegister1(kavtest::FakeHandle(0x55), 10, 1), KAVRIN_ERROR);
  EXPECT_EQ(PCIEWriteCameraRegister2(kavtest::FakeHandle(0x55), 6, 0), KAVRIN_ERROR);
  // The count covers the four bad register numbers and the three calls with the USB handle: a
  // refusal must come before a packet is sent, not just show in the return value.
  EXPECT_EQ(fpgasim::sends(kCard).size(), sent);
  cydev[5].handle = nullptr;
}

}  // namespace
