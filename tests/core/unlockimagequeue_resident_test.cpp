// How much of the frame queue's storage a stream makes resident: the storage is sized for the
// largest frame a camera can send (gigabytes for a large sensor), but a stream of small frames
// must keep only the pages of the frames in flight, read from the process's own page tables.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "sim/usb3/usb3_frames.h"
#include "support/frames.h"
#include "support/usb3_camera.h"
#include "usb3/kavgrivcommon.h"

namespace {

using Probe = UnlockImageQueueProbe;

// Frame `seq`: one of three patterns, its number in its first and last 4 bytes (cheap to
// fill and compare, so that thousands of frames stay fast in the sanitizer build).
struct Frames {
  explicit Frames(uint32_t length) : length(length) {
    for (uint32_t k = 0; k < 3; ++k) {
      pattern[k].resize(length);
      for (uint32_t i = 0; i < length; ++i) pattern[k][i] = static_cast<uint8_t>(i * 7 + k * 85 + (i >> 12));
    }
  }
  void Fill(std::vector<uint8_t> &f, uint32_t seq) const {
    f = pattern[seq % 3];
    std::memcpy(f.data(), &seq, 4);
    std::memcpy(f.data() + length - 4, &seq, 4);
  }
  bool Is(const std::vector<uint8_t> &f, uint32_t seq) const {
    return std::memcmp(f.data(), &seq, 4) == 0 && std::memcmp(f.data() + length - 4, &seq, 4) == 0 &&
           std::memcmp(f.data() + 4, pattern[seq % 3].data() + 4, length - 8) == 0;
  }
  uint32_t length;
  std::vector<uint8_t> pattern[3];
};

// Catches a queue that walks through its whole storage with a stream of small frames (each
// frame put after the previous one, the storage wrapped only at its end), whether the consumer
// empties the queue after each frame or keeps some queued; also frames torn where the walk
// crosses the storage's end while others are queued (the frame length divides no page).
TEST(UnlockImageQueueResident, SmallFramesKeepOnlyTheFramesInFlightResident) {
  constexpr uint32_t kFrame = 256 * 256 * 2 + 4100;
  constexpr uint32_t kFrames = 1000;  // about 135 MB through a 32 MiB queue
  struct Case {
    uint32_t queued;  // frames the consumer leaves in the queue
  } cases[] = {{0}, {3}};
  for (const Case &c : cases) {
    UnlockImageQueue q;
    ASSERT_TRUE(q.Initialize(32 << 20));
    const Frames frames(kFrame);
    std::vector<uint8_t> in(kFrame), out(kFrame);
    uint32_t next = 0;
    size_t most = 0;
    for (uint32_t seq = 0; seq < kFrames; ++seq) {
      frames.Fill(in, seq);
      if (seq % 2 == 0) {
        ASSERT_EQ(q.Put(in.data(), kFrame), kFrame);
      } else {  // the parser's way: assembled in place
        ASSERT_TRUE(q.Reserve(kFrame));
        ASSERT_EQ(q.PutAt(0, in.data(), kFrame), kFrame);
        ASSERT_EQ(q.Commit(), kFrame);
      }
      while (q.GetDataLen() > c.queued * kFrame) {
        ASSERT_EQ(q.Get(out.data(), kFrame), kFrame);
        ASSERT_TRUE(frames.Is(out, next)) << "frame " << next << " queued " << c.queued;
        ++next;
      }
      if (seq % 8 == 0) most = std::max(most, Probe::ResidentBytes(q));
    }
    // The frames queued, the one being put, and the pages given back in steps of 1 MiB.
    const size_t bound = size_t{c.queued + 2} * kFrame + (2u << 20);
    EXPECT_LE(most, bound) << "queued " << c.queued;
    EXPECT_GT(most, 0u);
  }
}

// The queue is restarted at its beginning only when empty, and a frame may still cross the
// storage's end when others are queued: catches bytes read back from the wrong place there.
TEST(UnlockImageQueueResident, FramesAcrossTheStorageEndWhileOthersAreQueued) {
  UnlockImageQueue q;
  ASSERT_TRUE(q.Initialize(1024));
  std::vector<uint8_t> a(600, 1), b(300, 2), c(300, 3), got(300);
  ASSERT_EQ(q.Put(a.data(), 600), 600u);
  ASSERT_EQ(q.Put(b.data(), 300), 300u);
  ASSERT_EQ(q.Get(got.data(), 300), 300u);
  ASSERT_EQ(q.Put(c.data(), 300), 300u);  // 124 bytes at the end, 176 at the beginning
  ASSERT_EQ(q.Get(got.data(), 300), 300u);
  EXPECT_EQ(got, std::vector<uint8_t>(300, 1));
  ASSERT_EQ(q.Get(got.data(), 300), 300u);
  EXPECT_EQ(got, b);
  ASSERT_EQ(q.Get(got.data(), 300), 300u);
  EXPECT_EQ(got, c);
  EXPECT_EQ(q.GetDataLen(), 0u);
}

class GenericStream : public kavtest::Usb3ScanTest {};

// Through the asynchronous reader: the generic USB3 camera (a queue sized for its
// 19776 x 13124 sensor, 2 GiB) streaming 256 x 256 frames. Catches a frame path that makes
// the queue resident for every frame it has ever carried (about 128 MiB per thousand frames)
// instead of for the frames in flight.
TEST_F(GenericStream, SmallFramesThroughTheReaderKeepTheQueueSmall) {
  constexpr uint32_t kSide = 256, kFrame = kSide * kSide * 2, kFrames = 1000;
  Plug(0x5301);
  Open(LIVE_MODE);
  ASSERT_EQ(SetKAVRINResolution(handle, 0, 0, kSide, kSide), 0u);
  model->set_frame(kFrame, sim::Usb3Frame(kSide, kSide, 16));
  model->stream(sim::StreamModel::kEndless);
  ASSERT_EQ(BeginKAVRINLive(handle), 0u);
  const UnlockImageQueue &q = cydev[index].imagequeue;
  ASSERT_GE(q.Capacity(), 1u << 30);
  // The frame with room to spare (the announced length is the whole sensor's, 1.5 GB).
  std::vector<uint8_t> image(size_t{kFrame} * 4);
  size_t most = 0;
  for (uint32_t i = 0; i < kFrames; ++i) {
    uint32_t w = 0, h = 0, bits = 0, channels = 0;
    ASSERT_EQ(kavtest::PollFrame([&] { return GetKAVRINLiveFrame(handle, &w, &h, &bits, &channels, image.data()); }),
              0u)
        << "frame " << i;
    ASSERT_EQ(w, kSide);
    ASSERT_EQ(h, kSide);
    if (i % 64 == 0) most = std::max(most, Probe::ResidentBytes(q));
  }
  most = std::max(most, Probe::ResidentBytes(q));
  EXPECT_EQ(StopKAVRINLive(handle), 0u);
  // The reader keeps at most two frames queued and assembles a third.
  EXPECT_LE(most, size_t{4} * kFrame + (2u << 20));
  EXPECT_GT(most, 0u);
}

}  // namespace
