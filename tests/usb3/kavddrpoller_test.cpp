// The DDR-polling single-frame reader against the simulated USB3 camera with its frame
// memory and fill counter, on the manual clock.
#include <gtest/gtest.h>
#include <libusb.h>

#include <algorithm>
#include <cstddef>
#include <functional>
#include <vector>

#include "kavrin.h"
#include "sim/usb3/usb3_ddr_model.h"
#include "support/logs.h"
#include "support/command_blocks.h"
#include "support/usb3_camera.h"
#include "usb3/kavddrpoller.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Read = sim::Usb3DdrCameraModel::Read;

// The line camera's reader: Morsk counter in 2048-byte units, 110 below the expected count
// (or 10), 100 ms polls up to a target of 2000.
constexpr kavddrpoll::Row kRow{"KAVRIN|TEST.CPP|GetSingleFrame|",
                               &KAVGRIVBASE::readDDRNum,
                               2048,
                               110,
                               10,
                               2000,
                               100,
                               300,
                               100000,
                               100000};

class PollCamera : public KAVGRIVBASE {
 public:
  PollCamera() {
    ccdimagew = camx = 2116;
    ccdimageh = camy = 100;
  }
};

// The frame memory, with a hook at each bulk read of the image endpoint (its number from 1).
class HookedModel : public sim::Usb3DdrCameraModel {
 public:
  std::function<void(int)> on_read;
  sim::Reply in(uint8_t endpoint, std::span<uint8_t> buffer, sim::Pipe pipe) override {
    ++reads_seen;
    if (on_read) on_read(reads_seen);
    return Usb3DdrCameraModel::in(endpoint, buffer, pipe);
  }
  int reads_seen = 0;
};

// Pixels that never form the head marker (no byte above 0x7F), no repeat for 32 KiB.
Bytes Frame(size_t n) {
  Bytes f(n);
  for (size_t i = 0; i < n; ++i) f[i] = static_cast<uint8_t>((i * 7 + i / 251) & 0x7F);
  return f;
}

// (The command-block cameras' fixture: a camera class in front of its simulated camera, the
// bus's time-outs scaled down.)
class Poller : public kavtest::CommandCameraTest<PollCamera, HookedModel> {
 protected:
  Poller() : CommandCameraTest(0x0205) {}
  void SetUp() override {
    CommandCameraTest::SetUp();
    cam->timeOut = 10000;
    cam->InitRawRoiArray(0);
    std::fill(cam->rawarray.get(), cam->rawarray.get() + cam->rawarray_mem_len, 0xCC);
  }
  // The memory as the camera writes it once the exposure started, padded to whole counts.
  // `filled`: the whole memory is written before the reader starts.
  void Memory(Bytes m, uint64_t rate = 1 << 20, bool filled = true) {
    m.resize((m.size() + 2047) / 2048 * 2048, 0);
    model->set_memory(m);
    model->set_fill_rate(rate);
    cam->EXPcamtime = 0;
    cam->ReleaseIDLE(handle);
    if (filled && rate > 0) kavtime::sleep_ms(m.size() / rate + 1);
    model->clear_journal();
    model->clear_reads();
  }
  std::vector<uint64_t> CounterReads() const { return model->count_reads_ms(); }
  kavddrpoll::Result Run(uint32_t w, uint32_t h, uint64_t capacity, uint64_t frame_bytes,
                         const kavddrpoll::Row &row = kRow) {
    KAVDDRPOLLER poll(*cam, handle, row);
    if (!poll.WaitFilled(w, h)) return {};
    approx = poll.approx();
    target = poll.target();
    return poll.ReadPackets(cam->rawarray.get(), capacity, frame_bytes);
  }
  Bytes Raw(size_t from, size_t n) const { return Bytes(cam->rawarray.get() + from, cam->rawarray.get() + from + n); }

  int64_t approx = 0, target = 0;
};

// Catches a wrong target or pace of the waits, a wait that stops before two readings agree,
// other packet counts than the counter gives, and a marker packet stored with the frame.
TEST_F(Poller, FullFrameWaitsForTheTargetAndAStableCountThenReadsBothPacketSizes) {
  const Bytes frame = Frame(2116 * 100 * 2);
  Memory(sim::Usb3DdrCameraModel::Layout(16384, frame), 1000, false);  // 215 counts after 440 ms
  const kavddrpoll::Result r = Run(2116, 100, cam->rawarray_mem_len, frame.size());
  ASSERT_EQ(r.code, KAVRIN_SUCCESS);
  EXPECT_EQ(approx, 206);
  EXPECT_EQ(target, 96);
  // Every 100 ms until 96 counts (197 ms), then until two readings agree.
  const std::vector<uint64_t> reads = CounterReads();
  ASSERT_GE(reads.size(), 8u);
  EXPECT_EQ(std::vector<uint64_t>(reads.begin(), reads.begin() + 8),
            (std::vector<uint64_t>{0, 0, 100, 200, 300, 400, 500, 600}));
  // 215 x 2048 / 16384 - 1 = 25 packets of 16 KiB (the first the marker's), then the 15
  // counts left in 2 KiB packets.
  std::vector<Read> packets(25, Read{16384, 16384, 0});
  packets.insert(packets.end(), 15, Read{2048, 2048, 0});
  EXPECT_EQ(model->reads(), packets);
  EXPECT_TRUE(r.head);
  EXPECT_EQ(r.bytes, 24u * 16384 + 15 * 2048);
  EXPECT_EQ(Raw(0, frame.size()), frame);
  EXPECT_EQ(cam->readoutstep, 4);
}

// Catches a marker packet that does not restart the frame, data before it kept, and a frame
// area left with stale bytes where the new frame is shorter.
TEST_F(Poller, AMarkerPacketRestartsTheFrameAndClearsItsArea) {
  const Bytes frame = Frame(3 * 16384);
  Memory(sim::Usb3DdrCameraModel::Layout(2 * 16384, frame));  // junk, junk + marker, frame
  const uint64_t area = 5 * 16384;
  const kavddrpoll::Result r = Run(256, 256, cam->rawarray_mem_len, area);
  ASSERT_EQ(r.code, KAVRIN_SUCCESS);
  EXPECT_TRUE(r.head);
  EXPECT_EQ(r.bytes, frame.size());
  EXPECT_EQ(Raw(0, frame.size()), frame);
  EXPECT_EQ(Raw(frame.size(), area - frame.size()), Bytes(area - frame.size(), 0));  // junk cleared
  EXPECT_EQ(Raw(area, 16), Bytes(16, 0xCC));                                         // nothing beyond
}

// Catches a counter read per packet (slowing the read) or none in a long read.
TEST_F(Poller, TheCounterIsReadAgainEveryHundredthPacket) {
  Memory(sim::Usb3DdrCameraModel::Layout(16384, Frame(320 * 16384)));
  Bytes buffer(400 * 16384);
  KAVDDRPOLLER poll(*cam, handle, kRow);
  ASSERT_TRUE(poll.WaitFilled(2116, 100));
  const kavddrpoll::Result r = poll.ReadPackets(buffer.data(), buffer.size(), 0);
  ASSERT_EQ(r.code, KAVRIN_SUCCESS);
  // The first reading and one that agrees, 3 in the 320 packets, 2 after them, 2 at the end.
  EXPECT_EQ(CounterReads().size(), 2u + 3 + 2 + 2);
  EXPECT_EQ(model->reads().size(), 320u + 8);  // and the last 16 KiB in 2 KiB packets
}

// Catches an unsigned packet count: a count below one 16 KiB packet must read no large
// packet (not four thousand million of them), only its 2 KiB packets.
TEST_F(Poller, ACountBelowOnePacketReadsOnlyTheSmallOnes) {
  kavddrpoll::Row row = kRow;
  row.floor = 1;  // a frame of one count
  Memory(Bytes(2048, 0x11));
  const kavddrpoll::Result r = Run(32, 32, cam->rawarray_mem_len, 0, row);
  ASSERT_EQ(r.code, KAVRIN_SUCCESS);
  EXPECT_EQ(model->reads(), (std::vector<Read>{{2048, 2048, 0}}));
  EXPECT_EQ(r.bytes, 2048u);
}

// Catches a copy that trusts the camera's count: more data than the buffer holds is never
// stored past its end, and the frame is refused.
TEST_F(Poller, AnOverlongCountNeverOverrunsTheBuffer) {
  const struct {
    size_t memory;  // bytes the camera counts and delivers
    uint64_t capacity;
  } rows[] = {{40 * 16384, 10 * 16384 + 100}, {2 * 16384 + 4096, 2 * 16384 + 1000}};  // 16 KiB / 2 KiB loop
  for (const auto &row : rows) {
    SCOPED_TRACE(row.capacity);
    std::fill(cam->rawarray.get(), cam->rawarray.get() + cam->rawarray_mem_len, 0xCC);
    Memory(Frame(row.memory));
    const kavddrpoll::Result r = Run(16, 16, row.capacity, 0);
    EXPECT_EQ(r.code, KAVRIN_ERROR);
    EXPECT_LE(r.bytes, row.capacity);
    EXPECT_EQ(Raw(row.capacity, 64), Bytes(64, 0xCC));
    EXPECT_STRNE(GetKAVRINLastError(), "");
  }
}

// Catches a read that retries a failing transfer for ever under the key lock.
TEST_F(Poller, RepeatedFailuresEndTheReadWithAnError) {
  const struct {
    int after;  // bulk reads that succeed first
  } rows[] = {{0}, {3}};  // in the 16 KiB loop; in the 2 KiB loop (2 large packets)
  for (const auto &row : rows) {
    SCOPED_TRACE(row.after);
    Memory(Frame(3 * 16384 + 2048));
    model->reads_seen = 0;
    model->on_read = [&](int n) {
      if (n == row.after + 1) model->fail_reads(1000, LIBUSB_ERROR_TIMEOUT);
    };
    const kavddrpoll::Result r = Run(16, 16, cam->rawarray_mem_len, 0);
    EXPECT_EQ(r.code, KAVRIN_ERROR);
    EXPECT_EQ(model->reads().size(), static_cast<size_t>(row.after + kRow.max_failures));
    EXPECT_STRNE(GetKAVRINLastError(), "");
    model->on_read = nullptr;
    model->fail_reads(0, 0);
  }
}

// Catches a cancel that delivers a partial frame as success, in the packet loop and in the
// fill wait.
TEST_F(Poller, ACancelEndsWithAnError) {
  Memory(Frame(40 * 16384));
  model->on_read = [&](int n) {
    if (n == 5) cam->flagquit = 1;
  };
  kavddrpoll::Result r = Run(16, 16, cam->rawarray_mem_len, 0);
  EXPECT_EQ(r.code, KAVRIN_ERROR);
  EXPECT_EQ(model->reads().size(), 5u);

  cam->flagquit = 0;
  model->on_read = nullptr;
  Memory(Frame(16384), 0);  // never fills
  KAVDDRPOLLER poll(*cam, handle, kRow);
  cam->flagquit = 1;
  EXPECT_FALSE(poll.WaitFilled(256, 256));
  EXPECT_TRUE(model->reads().empty());
}

// Catches waits that hold the caller for good: a memory that never fills ends at the read
// bound (the exposure plus the time-out), and so does a camera that is gone.
TEST_F(Poller, AFillThatNeverComesOrALostCameraEndsTheWait) {
  Memory(Frame(16384), 0);
  cam->EXPcamtime = 500;
  const uint64_t start = kavtime::steady_ms();
  {
    KAVDDRPOLLER poll(*cam, handle, kRow);
    EXPECT_FALSE(poll.WaitFilled(256, 256));
  }
  const uint64_t waited = kavtime::steady_ms() - start;
  EXPECT_GE(waited, 10500u);
  EXPECT_LE(waited, 10700u);
  EXPECT_STRNE(GetKAVRINLastError(), "");

  model->gone();
  const uint64_t again = kavtime::steady_ms();
  KAVDDRPOLLER poll(*cam, handle, kRow);
  EXPECT_FALSE(poll.WaitFilled(256, 256));
  EXPECT_LE(kavtime::steady_ms() - again, 10700u);
}

}  // namespace

namespace {

// Catches a head inside the data not found (or found where only three of its bytes stand),
// the data behind it moved short or four bytes past its end, and data without a head changed.
TEST(PollerHead, TheDataBehindAHeadInsideItMovesToTheStart) {
  struct Case {
    size_t head_at;  // npos: none
    size_t size;
  };
  constexpr size_t kNone = static_cast<size_t>(-1);
  for (const Case c : {Case{1000, 5000}, Case{0, 64}, Case{60, 64}, Case{kNone, 64}}) {
    SCOPED_TRACE(c.head_at);
    Bytes data = Frame(c.size);
    data[10] = 0xEE;  // three bytes of the head are no head
    data[11] = 0x11;
    data[12] = 0xDD;
    if (c.head_at != kNone) {
      const uint8_t head[4] = {0xEE, 0x11, 0xDD, 0x22};
      std::copy(head, head + 4, data.begin() + static_cast<std::ptrdiff_t>(c.head_at));
    }
    Bytes buffer = data;
    buffer.resize(c.size + 8, 0xCC);
    const uint64_t n = kavddrpoll::MoveBehindHead(buffer.data(), c.size);
    if (c.head_at == kNone) {
      EXPECT_EQ(n, c.size);
      EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + c.size), data);
    } else {
      EXPECT_EQ(n, c.size - c.head_at - 4);
      EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(n)),
                Bytes(data.begin() + static_cast<std::ptrdiff_t>(c.head_at + 4), data.end()));
    }
    EXPECT_EQ(Bytes(buffer.begin() + c.size, buffer.end()), Bytes(8, 0xCC));
  }
}

}  // namespace
