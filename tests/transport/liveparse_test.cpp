// Frame markers and the USB and PCIe frame parsers, on byte-stream fixtures.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/unlockimagequeue.h"
#include "transport/liveparse.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes Pattern(size_t n, uint8_t seed) {
  Bytes v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(seed * 13 + i * 7 + (i >> 8));
  return v;
}

bool Has(const std::string &log, const std::string &line) { return log.find(line + "\n") != std::string::npos; }

size_t Count(const std::string &log, const std::string &line) {
  size_t n = 0;
  for (size_t at = log.find(line + "\n"); at != std::string::npos; at = log.find(line + "\n", at + 1)) ++n;
  return n;
}

class Recorder : public LiveFrameMonitor {
 public:
  bool testSdk() override { return test_sdk; }
  void headData(int32_t bytes, bool frameEnd, uint32_t, int32_t) override {
    heads.push_back({bytes, frameEnd});
  }
  void imageDataInfo(int32_t extra, uint32_t, int32_t, int32_t, int32_t) override { infos.push_back(extra); }
  bool test_sdk = false;
  std::vector<std::pair<int32_t, bool>> heads;
  std::vector<int32_t> infos;
};

// One device slot: its layout, its frame queue and the frames that came out.
struct Slot {
  Slot(int32_t headertype, int32_t usbtype, int32_t x, int32_t y, int32_t bits, uint16_t pid = 0x1234,
       uint16_t vid = 0x1618, const char *id = "", int32_t queueSize = 1 << 22) {
    s.headertype = headertype;
    s.frameX = x;
    s.frameY = y;
    s.frameDepth = bits;
    s.pid = pid;
    s.vid = vid;
    std::snprintf(s.id, sizeof s.id, "%s", id);
    EXPECT_TRUE(SetFrameLayout(s, usbtype));
    EXPECT_TRUE(q.Initialize(queueSize));
    s.imagequeue = &q;
    s.monitor = &monitor;
  }
  uint32_t frameLen() const { return static_cast<uint32_t>(s.frameLen); }
  size_t Queued() const { return q.GetDataLen() / frameLen(); }
  Bytes Take() {
    if (q.GetDataLen() < frameLen()) return {};
    Bytes f(frameLen());
    EXPECT_EQ(q.Get(f.data(), frameLen()), frameLen());
    return f;
  }

  // USB: one period of the stream, `frameLen + delta` data bytes and the marker block; the
  // block's byte after a 4-byte marker is 0x7B.
  Bytes Period(uint8_t seed, int64_t delta = 0, bool marker = true) const {
    Bytes p = Pattern(static_cast<size_t>(s.frameLen + delta + s.endinglen), seed);
    for (int32_t i = 0; i < s.headerLen; ++i)
      p.push_back(i < s.markerLen ? (marker ? s.headMarker[i] : static_cast<uint8_t>(~s.headMarker[i])) : 0x7B);
    return p;
  }
  // Feeds bytes as the USB ring hands them over: full pieces, the last one shorter, so that the
  // marker block ends a piece.
  void Feed(const Bytes &bytes, size_t piece = 256) {
    for (size_t at = 0; at < bytes.size(); at += piece) {
      size_t n = std::min(piece, bytes.size() - at);
      Bytes one(bytes.begin() + at, bytes.begin() + at + n);  // exactly sized: reads beyond it are caught
      EXPECT_EQ(VAdeImageParsing(s, one.data(), static_cast<int32_t>(n)), 0);
    }
  }
  Bytes FrameOf(const Bytes &period) const {
    uint32_t o = static_cast<uint32_t>(VAdeFrameOffset(s));
    return Bytes(period.begin() + o, period.begin() + o + frameLen());
  }

  LiveFrameState s;
  UnlockImageQueue q;
  Recorder monitor;
};

// ---------------------------------------------------------------------------------------------
// Layout

TEST(FrameLayout, FramingByHeaderType) {
  const Bytes usbA = {0xAA, 0x11, 0xCC, 0xEE}, usbB = {0xEE, 0x11, 0xDD, 0x22};
  const Bytes pcieHead = {0x44, 0x44, 0x55, 0x55, 0x22, 0xDD, 0x11, 0xEE};
  const Bytes pcieTail = {0x22, 0xDD, 0x11, 0xEE, 0x77, 0x77, 0x66, 0x66};
  struct Case {
    int32_t headertype, usbtype, x, y, bits;
    int32_t frameLen, markerLen, headerLen;
    Bytes marker;
  } cases[] = {
      {200, 3, 1000, 1000, 8, 1048576, 4, 5, usbA},  // rounded up to 524288
      {299, 3, 1024, 512, 8, 524288, 4, 5, usbA},    // already a multiple
      {207, 3, 100, 10, 16, 524288, 4, 5, usbA},
      {355, 3, 1000, 1000, 8, 1000000, 4, 5, usbA},  // exact
      {400, 3, 10, 10, 12, 150, 4, 5, usbA},
      {933, 3, 100, 10, 16, 2000, 4, 4, usbB},
      {900, 1, 100, 10, 8, 1000, 4, 4, usbB},
      {999, 5, 100, 100, 8, 10000, 8, 16, pcieHead},
      {500, 3, 100, 10, 8, 1000, 0, 0, {}},  // no framing: markers and lengths stay
      {933, 4, 100, 10, 8, 1000, 0, 0, {}},  // 900-999 only on USB or PCIe
  };
  for (const Case &c : cases) {
    Slot slot(c.headertype, c.usbtype, c.x, c.y, c.bits);
    const LiveFrameState &s = slot.s;
    SCOPED_TRACE(c.headertype);
    EXPECT_EQ(s.frameLen, c.frameLen);
    EXPECT_EQ(s.markerLen, c.markerLen);
    EXPECT_EQ(s.headerLen, c.headerLen);
    EXPECT_EQ(s.endinglen, 0);
    EXPECT_EQ(Bytes(s.headMarker, s.headMarker + c.marker.size()), c.marker);
    if (c.usbtype == 5) {
      EXPECT_EQ(Bytes(s.tailMarker, s.tailMarker + 8), pcieTail);
    }
    EXPECT_GE(s.rawDataCacheLen, static_cast<uint32_t>(s.frameLen));
  }
  EXPECT_EQ(LiveFrameLength(205, 1000, 1000, 8), 1048576);
  EXPECT_EQ(LiveFrameLength(355, 1000, 1000, 8), 1000000);
}

// The assembly buffer keeps its capacity and grows only when a new geometry needs more.
TEST(FrameLayout, AssemblyBufferGrowsOnlyWhenNeeded) {
  Slot slot(355, 3, 100, 10, 8);
  const uint8_t *first = slot.s.rawDataCache.get();
  EXPECT_EQ(slot.s.rawDataCacheLen, 1000u);
  slot.s.frameX = 50;
  ASSERT_TRUE(SetFrameLayout(slot.s, 3));
  EXPECT_EQ(slot.s.frameLen, 500);
  EXPECT_EQ(slot.s.rawDataCache.get(), first);
  EXPECT_EQ(slot.s.rawDataCacheLen, 1000u);
  slot.s.frameX = 300;
  ASSERT_TRUE(SetFrameLayout(slot.s, 3));
  EXPECT_EQ(slot.s.frameLen, 3000);
  EXPECT_EQ(slot.s.rawDataCacheLen, 3000u);
}

// A frame longer than the 32-bit frame length can say is refused, not wrapped.
TEST(FrameLayout, RefusesFramesBeyondTheLengthField) {
  LiveFrameState s;
  s.headertype = 933;
  s.frameX = 65536;
  s.frameY = 65536;
  s.frameDepth = 8;
  EXPECT_FALSE(SetFrameLayout(s, 3));
  EXPECT_EQ(s.frameLen, 0);
  EXPECT_EQ(s.markerLen, 0);
}

TEST(FrameLayout, FrameOffsetRuleForTheListedCameras) {
  struct Case {
    int32_t headertype;
    uint16_t pid, vid;
    const char *id;
    int32_t offset;
  } cases[] = {
      {933, 0xC414, 0x1618, "", 0},            // listed
      {933, 0x5301, 0x1618, "", 0},            // first of the list
      {933, 0xC586, 0x1618, "", 0},            // last of the list
      {933, 0x0175, 0x1618, "", 4},            // not listed
      {910, 0x0179, 0x1618, "Q-TalvekRAD-12", 0},  // listed only with this identifier
      {910, 0x0179, 0x1618, "Q-Talvek-12", 4},
      {933, 0x0678, 0x19B4, "", 0},            // listed only with this VID
      {933, 0x0678, 0x1618, "", 4},
      {355, 0x0175, 0x1618, "", 0},            // header types 200-400 always from the start
      {200, 0x0175, 0x1618, "", 0},
  };
  for (const Case &c : cases) {
    Slot slot(c.headertype, 3, 10, 10, 8, c.pid, c.vid, c.id);
    EXPECT_EQ(VAdeFrameOffset(slot.s), c.offset) << std::hex << c.pid << " " << c.id;
  }
}

// ---------------------------------------------------------------------------------------------
// USB parser

// Header types 200-299 assemble from the start (the reader starts them at count 0): the first
// marker already closes a frame, padded to a multiple of 524288.
TEST(VAdeImageParsing, HeaderType200AssemblesFromTheStart) {
  Slot slot(200, 3, 1000, 1000, 8);
  slot.s.RawDataLen = 0;
  Bytes p = slot.Period(1);
  ASSERT_EQ(p.size(), 1048576u + 5);
  testing::internal::CaptureStderr();
  slot.Feed(p, 16384);
  std::string log = testing::internal::GetCapturedStderr();
  ASSERT_EQ(slot.Queued(), 1u);
  Bytes f = slot.Take();
  EXPECT_EQ(f.size(), 1048576u);
  EXPECT_EQ(f, Bytes(p.begin(), p.begin() + 1048576));
  EXPECT_TRUE(Has(log, "KAVRINRD|CMOSDLL|VAdeImageParsing|put image data to imagequeue"));
  EXPECT_EQ(Count(log, "KAVRINRD | CMOSDLL | VAdeImageParsing | RawDataLen = 0 frameLen = 1048576 l = 16384"), 1u);
}

// Other header types wait for a marker: the first one only synchronises, the first frame is
// queued at the second.
TEST(VAdeImageParsing, FirstMarkerOnlySynchronises) {
  Slot slot(355, 3, 100, 10, 8);
  const int32_t rawBefore = raw_fps.load(), outBefore = out_fps.load();
  Bytes p1 = slot.Period(1), p2 = slot.Period(2), p3 = slot.Period(3);
  slot.Feed(p1);
  EXPECT_EQ(slot.Queued(), 0u);
  EXPECT_EQ(slot.s.RawDataLen, 0);
  slot.Feed(p2);
  slot.Feed(p3);
  EXPECT_EQ(slot.Take(), slot.FrameOf(p2));
  EXPECT_EQ(slot.Take(), slot.FrameOf(p3));
  EXPECT_EQ(raw_fps.load() - rawBefore, 2);
  EXPECT_EQ(out_fps.load() - outBefore, 2);
  // Before the first marker nothing is kept; the marker pieces report a frame end.
  ASSERT_EQ(slot.monitor.heads.size(), 3 * 4u);  // 1005 bytes in pieces of 256
  EXPECT_FALSE(slot.monitor.heads[0].second);
  EXPECT_TRUE(slot.monitor.heads[3].second);
  EXPECT_EQ(slot.monitor.heads[3].first, 1005 - 3 * 256);
  EXPECT_EQ(slot.monitor.infos.size(), 3u);
  EXPECT_EQ(slot.s.frameHeadTemp, 0x7B);  // the byte after the marker in a 5-byte block
}

// A 5-byte marker block cannot end a piece shorter than 5 bytes, even when the piece is the
// 4 marker bytes.
TEST(VAdeImageParsing, PieceShorterThanTheMarkerBlockIsNoFrameEnd) {
  Slot slot(355, 3, 100, 10, 8);
  const uint8_t marker4[] = {0xAA, 0x11, 0xCC, 0xEE};
  VAdeImageParsing(slot.s, marker4, 4);
  EXPECT_EQ(slot.s.RawDataLen, -1);
  const uint8_t block5[] = {0xAA, 0x11, 0xCC, 0xEE, 0x01};
  VAdeImageParsing(slot.s, block5, 5);
  EXPECT_EQ(slot.s.RawDataLen, 0);
}

// The same period yields frames shifted by the marker length for a listed and an unlisted
// camera of one 900-999 header type; the trace lines name the case.
TEST(VAdeImageParsing, ListedAndUnlistedCamerasDifferByTheMarkerLength) {
  Slot listed(933, 3, 100, 10, 8, 0xC414), unlisted(933, 3, 100, 10, 8, 0x0175);
  Bytes p = listed.Period(9);
  ASSERT_EQ(p, unlisted.Period(9));
  testing::internal::CaptureStderr();
  listed.Feed(p), listed.Feed(p);
  std::string logListed = testing::internal::GetCapturedStderr();
  testing::internal::CaptureStderr();
  unlisted.Feed(p), unlisted.Feed(p);
  std::string logUnlisted = testing::internal::GetCapturedStderr();
  Bytes a = listed.Take(), b = unlisted.Take();
  EXPECT_EQ(a, Bytes(p.begin(), p.begin() + 1000));
  EXPECT_EQ(b, Bytes(p.begin() + 4, p.begin() + 1004));  // ends with the marker itself
  const std::string period = "KAVRINRD|CMOSDLL|VAdeImageParsing|RawDataLen =================================>2.1.1  1004 = (4+1000+0) =1004";
  EXPECT_TRUE(Has(logListed, period));
  EXPECT_TRUE(Has(logListed, "KAVRINRD | CMOSDLL | VAdeImageParsing | if put image data to imagequeue"));
  EXPECT_TRUE(Has(logUnlisted, "KAVRINRD | CMOSDLL | VAdeImageParsing | else put image data to imagequeue"));
  char head[128];
  std::snprintf(head, sizeof head, "KAVRINRD | CMOSDLL | VAdeImageParsing | head data %d %d %d %d %d %d %d %d", p[0],
                p[1], p[2], p[3], p[4], p[5], p[6], p[7]);
  EXPECT_TRUE(Has(logListed, head)) << head;
}

// A period one byte too short or too long is dropped without a trace; the next one is queued.
TEST(VAdeImageParsing, OffLengthPeriodIsDropped) {
  for (int64_t delta : {-1, 1}) {
    Slot slot(933, 3, 100, 10, 8, 0xC414);
    slot.Feed(slot.Period(1));  // synchronise
    slot.Feed(slot.Period(2, delta));
    EXPECT_EQ(slot.Queued(), 0u) << delta;
    Bytes p3 = slot.Period(3);
    slot.Feed(p3);
    EXPECT_EQ(slot.Take(), slot.FrameOf(p3)) << delta;
  }
}

// A missed marker stops the assembly once a full period has arrived; the next marker
// synchronises again and the period after it is queued, not shifted.
TEST(VAdeImageParsing, ResynchronisesAfterAMissedMarker) {
  Slot slot(933, 3, 100, 10, 8, 0xC414);
  slot.Feed(slot.Period(1));
  testing::internal::CaptureStderr();
  slot.Feed(slot.Period(2, 0, /*marker=*/false));
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(slot.s.RawDataLen, -2);  // waiting for the marker that ends this period
  EXPECT_TRUE(Has(log, "KAVRINRD|CMOSDLL|VAdeImageParsing|RawDataLen =================================>2.1.E.2 "));
  EXPECT_TRUE(Has(log, "KAVRINRD | CMOSDLL | VAdeImageParsing | no sigDetected lose head"));
  slot.Feed(slot.Period(3));
  EXPECT_EQ(slot.Queued(), 0u);
  Bytes p4 = slot.Period(4);
  slot.Feed(p4);
  EXPECT_EQ(slot.Take(), slot.FrameOf(p4));
}

// Catches the tail of a period that ran past its length queued as a frame (shifted) when the
// piece its marker ends happens to have the period's length, as after a geometry change.
TEST(VAdeImageParsing, TailOfAnOverlongPeriodIsNoFrame) {
  Slot slot(933, 3, 100, 10, 8, 0xC414);
  slot.Feed(slot.Period(0));  // synchronise
  Bytes p1 = slot.Period(1);
  slot.Feed(p1);
  EXPECT_EQ(slot.Take(), slot.FrameOf(p1));
  slot.Feed(slot.Period(2, 1004), 1004);  // two pieces of one period's length, the marker ending the second
  EXPECT_EQ(slot.Queued(), 0u);
  Bytes p3 = slot.Period(3);
  slot.Feed(p3);
  EXPECT_EQ(slot.Take(), slot.FrameOf(p3));
}

// A piece far longer than the frame (device data) is counted, not stored beyond the frame.
TEST(VAdeImageParsing, OverlongPieceDoesNotOverrunTheAssemblyBuffer) {
  Slot slot(933, 3, 100, 10, 8, 0xC414, 0x1618, "", /*queueSize=*/0);  // no room: assembly buffer
  ASSERT_EQ(slot.s.rawDataCacheLen, 1000u);
  slot.Feed(slot.Period(1));
  Bytes huge = Pattern(100000, 5);
  std::memcpy(huge.data() + huge.size() - 4, slot.s.headMarker, 4);
  slot.Feed(huge, huge.size());  // ends with a marker: wrong length, dropped
  EXPECT_EQ(slot.s.RawDataLen, 0);
  huge.back() ^= 0xFF;
  slot.Feed(huge, huge.size());  // no marker: back to waiting for one
  EXPECT_EQ(slot.s.RawDataLen, -2);
}

// With two frames queued the third is dropped; with `is_test_sdk` the queue is emptied and the
// third is queued.
TEST(VAdeImageParsing, ThirdFrameDroppedWhileTwoAreQueued) {
  for (bool testSdk : {false, true}) {
    Slot slot(933, 3, 100, 10, 8, 0xC414);
    slot.monitor.test_sdk = testSdk;
    slot.Feed(slot.Period(1));
    Bytes p2 = slot.Period(2), p3 = slot.Period(3), p4 = slot.Period(4);
    slot.Feed(p2), slot.Feed(p3);
    const int32_t rawBefore = raw_fps.load(), outBefore = out_fps.load();
    testing::internal::CaptureStderr();
    slot.Feed(p4);
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(raw_fps.load() - rawBefore, 1);
    if (!testSdk) {
      EXPECT_EQ(out_fps.load() - outBefore, 0);
      EXPECT_TRUE(Has(log, "KAVRINRD|CMOSDLL|VAdeImageParsing|RawDataLen =================================>2.1.7 "));
      EXPECT_TRUE(Has(log, "KAVRINRD | CMOSDLL | VAdeImageParsing | no imagequeue lose frame"));
      EXPECT_EQ(slot.Take(), slot.FrameOf(p2));
      EXPECT_EQ(slot.Take(), slot.FrameOf(p3));
    } else {
      EXPECT_EQ(out_fps.load() - outBefore, 1);
      EXPECT_TRUE(Has(log, "KAVRIN|KAVCAM| is_test_sdk warning  Clean queue"));
      EXPECT_EQ(slot.Take(), slot.FrameOf(p4));
    }
    EXPECT_EQ(slot.q.GetDataLen(), 0u);
  }
}

// A queue without room for the whole frame drops it instead of storing a part, which would
// shift every later frame; the next frame that fits comes out whole.
TEST(VAdeImageParsing, FrameWithoutRoomIsDroppedWhole) {
  Slot slot(933, 3, 100, 10, 8, 0xC414, 0x1618, "", /*queueSize=*/1024);
  slot.Feed(slot.Period(1));
  Bytes p2 = slot.Period(2), p3 = slot.Period(3), p4 = slot.Period(4);
  slot.Feed(p2);
  testing::internal::CaptureStderr();
  slot.Feed(p3);  // 1000 queued, 24 free
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(Has(log, "KAVRINRD | CMOSDLL | VAdeImageParsing | no imagequeue lose frame"));
  EXPECT_EQ(slot.q.GetDataLen(), 1000u);
  EXPECT_EQ(slot.Take(), slot.FrameOf(p2));
  slot.Feed(p4);
  EXPECT_EQ(slot.Take(), slot.FrameOf(p4));
}

// A frame begun while the queue was full is assembled aside and queued when the consumer has
// made room by the time it is complete.
TEST(VAdeImageParsing, RoomMadeDuringAssemblyTakesTheFrame) {
  Slot slot(933, 3, 100, 10, 8, 0xC414, 0x1618, "", /*queueSize=*/1024);
  slot.Feed(slot.Period(1));
  Bytes p2 = slot.Period(2), p3 = slot.Period(3);
  slot.Feed(p2);
  slot.Feed(Bytes(p3.begin(), p3.begin() + 512));
  EXPECT_EQ(slot.s.target, LiveFrameState::Target::Cache);
  EXPECT_EQ(slot.Take(), slot.FrameOf(p2));
  slot.Feed(Bytes(p3.begin() + 512, p3.end()));
  EXPECT_EQ(slot.Take(), slot.FrameOf(p3));
}

// ClearKAVRINImageQueue restarts the count at 0 from another thread: the next piece begins a
// period, so a whole period after it is queued without waiting for a marker.
TEST(VAdeImageParsing, RestartCountsFromTheNextPiece) {
  Slot slot(355, 3, 100, 10, 8);
  RestartFrameAssembly(slot.s);
  Bytes p = slot.Period(1);
  slot.Feed(p);
  EXPECT_EQ(slot.Take(), slot.FrameOf(p));
}

TEST(VAdeImageParsing, WithoutLayoutNothingIsParsed) {
  LiveFrameState s;
  UnlockImageQueue q;
  q.Initialize(4096);
  s.imagequeue = &q;
  const uint8_t piece[8] = {};
  EXPECT_EQ(VAdeImageParsing(s, piece, 8), 0);
  EXPECT_EQ(s.RawDataLen, -1);
  EXPECT_EQ(q.GetDataLen(), 0u);
}

// ---------------------------------------------------------------------------------------------
// PCIe parsers

constexpr int64_t kChunk = 4096;

// The card's stream for one frame: 16-byte head block, the frame, the tail marker, cut into
// chunks of kChunk bytes (the last one padded); each chunk exactly sized.
std::vector<Bytes> PcieChunks(const LiveFrameState &s, const Bytes &frame) {
  Bytes stream(s.headMarker, s.headMarker + 8);
  stream.resize(16, 0x33);
  stream.insert(stream.end(), frame.begin(), frame.end());
  stream.insert(stream.end(), s.tailMarker, s.tailMarker + 8);
  stream.resize((stream.size() + kChunk - 1) / kChunk * kChunk, 0);
  std::vector<Bytes> chunks;
  for (size_t at = 0; at < stream.size(); at += kChunk) chunks.emplace_back(stream.begin() + at, stream.begin() + at + kChunk);
  return chunks;
}

using PcieParser = int (*)(LiveFrameState &, const uint8_t *, int32_t, int64_t);
int RawParser(LiveFrameState &s, const uint8_t *c, int32_t l, int64_t size) {
  QPCIECamImageParsing_raw(s, c, l, size);
  return 0;
}

std::vector<int> FeedPcie(Slot &slot, const std::vector<Bytes> &chunks, PcieParser parse = QPCIECamImageParsing) {
  std::vector<int> results;
  for (const Bytes &c : chunks) results.push_back(parse(slot.s, c.data(), static_cast<int32_t>(c.size()), kChunk));
  return results;
}

// Head in the first chunk, tail in the third at (frameLen mod chunk) + 16.
TEST(QPCIECamImageParsing, HeadAndTailAcrossChunks) {
  Slot slot(933, 5, 100, 100, 8);
  Bytes frame = Pattern(10000, 1);
  auto chunks = PcieChunks(slot.s, frame);
  ASSERT_EQ(chunks.size(), 3u);
  testing::internal::CaptureStderr();
  EXPECT_EQ(FeedPcie(slot, chunks), (std::vector<int>{0, 0, 0}));
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(slot.Take(), frame);
  EXPECT_TRUE(Has(log, "KAVRINRD | CMOSDLL | QPCIECamImageParsing | l = 4096 RawDataLen = -1 frameLen = 10000"));
  EXPECT_TRUE(Has(log, "KAVRINRD | CMOSDLL | IoThread | Found Head"));
  EXPECT_TRUE(Has(log, "KAVRINRD | CMOSDLL | IoThread | Found Tail"));
  EXPECT_TRUE(Has(log, "KAVRINRD | CMOSDLL | QPCIECamImageParsing | Put Image Data To Queue"));
  EXPECT_EQ(slot.s.pcieHeadFound, 0);
  EXPECT_EQ(slot.s.RawDataLen, 0);
}

// A frame that fits in one chunk with head and tail is queued from its head chunk without a
// tail test.
TEST(QPCIECamImageParsing, OneChunkFrame) {
  for (PcieParser parse : {QPCIECamImageParsing, RawParser}) {
    Slot slot(933, 5, 32, 32, 8);
    Bytes frame = Pattern(1024, 2);
    auto chunks = PcieChunks(slot.s, frame);
    ASSERT_EQ(chunks.size(), 1u);
    chunks[0][16 + 1024] ^= 0xFF;  // a broken tail is not looked at
    FeedPcie(slot, chunks, parse);
    EXPECT_EQ(slot.Take(), frame);
  }
}

// A chunk without head while no frame is open: the normal parser drops it and answers -1; the
// raw variant starts a frame with it (queued when it holds a whole one-chunk frame).
TEST(QPCIECamImageParsing, HeadlessChunk) {
  Slot normal(933, 5, 32, 32, 8), raw(933, 5, 32, 32, 8);
  Bytes chunk = Pattern(kChunk, 3);
  testing::internal::CaptureStderr();
  EXPECT_EQ(QPCIECamImageParsing(normal.s, chunk.data(), kChunk, kChunk), -1);
  QPCIECamImageParsing_raw(raw.s, chunk.data(), kChunk, kChunk);
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(Count(log, "KAVRINRD | CMOSDLL | QPCIECamImageParsing | No Head Lose Frame"), 1u);
  EXPECT_EQ(normal.q.GetDataLen(), 0u);
  EXPECT_EQ(raw.Take(), Bytes(chunk.begin(), chunk.begin() + 1024));
}

// When the tail's 8 bytes would lie beyond the chunk they are not read; the frame is lost by
// the missing-tail rule once its data is complete.
TEST(QPCIECamImageParsing, TailBeyondTheChunkIsNotRead) {
  Slot slot(933, 5, 8171, 1, 8);  // 8171 mod 4096 + 16 = 4091: the tail would end at 4099
  auto chunks = PcieChunks(slot.s, Pattern(8171, 4));
  testing::internal::CaptureStderr();
  auto results = FeedPcie(slot, chunks);
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(results[1], 0);
  EXPECT_EQ(Count(log, "KAVRINRD | CMOSDLL | QPCIECamImageParsing | No Tail Lose Frame"), 1u);
  EXPECT_EQ(slot.q.GetDataLen(), 0u);
}

// Tail not found, tail found too early (wrong length), frame too short for its one chunk:
// each loses the frame with its line and nothing is read beyond a chunk.
TEST(QPCIECamImageParsing, LostFrames) {
  struct Case {
    const char *name;
    int32_t x, y;
    void (*spoil)(std::vector<Bytes> &, const LiveFrameState &);
    const char *line, *rawLine;
  } cases[] = {
      {"broken tail", 100, 100, [](std::vector<Bytes> &c, const LiveFrameState &) { c[2][1824] ^= 0xFF; },
       "KAVRINRD | CMOSDLL | QPCIECamImageParsing | No Tail Lose Frame", nullptr},
      {"early tail", 100, 100,
       [](std::vector<Bytes> &c, const LiveFrameState &s) { std::memcpy(c[1].data() + 1824, s.tailMarker, 8); },
       "KAVRINRD | CMOSDLL | QPCIECamImageParsing | Wrong Image Data Length Lose Frame",
       "KAVRINRD|CMOSDLL|QPCIECamImageParsing_raw|raw data  [5904] - require [10000]=[-4096] "},
      {"short one-chunk frame", 32, 32, [](std::vector<Bytes> &c, const LiveFrameState &) { c[0].resize(16 + 500); },
       "KAVRINRD | CMOSDLL | QPCIECamImageParsing | Wrong Image Data Length Lose Frame",
       "KAVRINRD|CMOSDLL|QPCIECamImageParsing_raw|raw data  [500] - require [1024]=[-524] "},
  };
  for (const Case &c : cases) {
    for (bool raw : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (raw ? " raw" : ""));
      Slot slot(933, 5, c.x, c.y, 8);
      auto chunks = PcieChunks(slot.s, Pattern(static_cast<size_t>(slot.s.frameLen), 5));
      c.spoil(chunks, slot.s);
      const int32_t rawBefore = raw_fps.load();
      testing::internal::CaptureStderr();
      FeedPcie(slot, chunks, raw ? RawParser : QPCIECamImageParsing);
      std::string log = testing::internal::GetCapturedStderr();
      EXPECT_EQ(slot.q.GetDataLen(), 0u);
      if (!raw) {
        EXPECT_TRUE(Has(log, c.line)) << log;
      } else {
        if (c.rawLine) {
          EXPECT_TRUE(Has(log, c.rawLine)) << log;
        }
        EXPECT_EQ(raw_fps.load() - rawBefore, c.rawLine ? 1 : 0);
        EXPECT_EQ(log.find("Lose Frame"), std::string::npos);
      }
    }
  }
}

// Two frames queued: the third is dropped; a queue without room for a whole frame drops it too.
TEST(QPCIECamImageParsing, FullQueueDropsTheFrame) {
  for (int32_t queueSize : {1 << 20, 1024}) {
    Slot slot(933, 5, 32, 32, 8, 0x1234, 0x6618, "", queueSize);
    std::vector<Bytes> frames = {Pattern(1024, 1), Pattern(1024, 2), Pattern(1024, 3)};
    testing::internal::CaptureStderr();
    for (const Bytes &f : frames) FeedPcie(slot, PcieChunks(slot.s, f));
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(Has(log, "KAVRINRD | CMOSDLL | QPCIECamImageParsing | No Image Queue Lose Frame")) << queueSize;
    EXPECT_EQ(slot.Take(), frames[0]);
    if (queueSize > 1024) {
      EXPECT_EQ(slot.Take(), frames[1]);
    }
    EXPECT_EQ(slot.q.GetDataLen(), 0u) << queueSize;
  }
}

// A stop leaves the count at -1 with the head flag possibly set: no frame is open then.
TEST(QPCIECamImageParsing, CountLeftAtMinusOneMeansNoFrameOpen) {
  Slot slot(933, 5, 100, 100, 8);
  slot.s.pcieHeadFound = 1;
  slot.s.RawDataLen = -1;
  Bytes chunk = Pattern(kChunk, 6);
  EXPECT_EQ(QPCIECamImageParsing(slot.s, chunk.data(), kChunk, kChunk), -1);
  Bytes frame = Pattern(10000, 7);
  slot.s.pcieHeadFound = 1;
  slot.s.RawDataLen = -1;
  FeedPcie(slot, PcieChunks(slot.s, frame));
  EXPECT_EQ(slot.Take(), frame);
}

}  // namespace
