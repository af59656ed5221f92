// The USB frame parser feeding the frame queue on reader threads while the API thread takes
// frames, cleans the queue and restarts the assembly (also run under ThreadSanitizer).
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "core/kavtime.h"
#include "core/unlockimagequeue.h"
#include "support/frames.h"
#include "transport/liveparse.h"

namespace {

constexpr uint64_t kBoundMs = 60'000;  // a hung side fails the test instead of hanging it

// Completions are parsed by whichever of two threads handles events at the moment (one at a
// time, as libusb's event lock allows); the consumer takes frames, now and then cleans the
// queue and restarts the assembly. Every frame that comes out is whole and newer than the last.
TEST(VAdeImageParsingThreads, FramesComeOutWholeWhileTheApiCleans) {
  constexpr uint32_t kFrames = 3000, kPiece = 512;
  LiveFrameState s;
  s.headertype = 933;
  s.frameX = 100;
  s.frameY = 10;
  s.frameDepth = 16;
  s.pid = 0xC414;
  ASSERT_TRUE(SetFrameLayout(s, 3));
  const uint32_t frameLen = static_cast<uint32_t>(s.frameLen);
  UnlockImageQueue q;
  ASSERT_TRUE(q.Initialize(4 * 2048));
  s.imagequeue = &q;

  // The stream: periods of the frame and the marker, cut into pieces that end at each marker.
  std::vector<std::vector<uint8_t>> pieces;
  for (uint32_t seq = 0; seq < kFrames; ++seq) {
    std::vector<uint8_t> period(frameLen + 4);
    kavtest::FillSeqFrame(period.data(), frameLen, seq);
    std::memcpy(period.data() + frameLen, s.headMarker, 4);
    for (size_t at = 0; at < period.size(); at += kPiece)
      pieces.emplace_back(period.begin() + at, period.begin() + std::min<size_t>(at + kPiece, period.size()));
  }

  testing::internal::CaptureStderr();  // the parser traces every piece
  const uint64_t start = kavtime::steady_ms();
  std::atomic<bool> failed{false};
  std::mutex eventLock;
  size_t next = 0;
  std::atomic<bool> readersDone{false};
  auto reader = [&] {
    for (;;) {
      // Paced like a camera the consumer keeps up with: frames are lost only to the cleans.
      while (q.GetDataLen() >= 2 * frameLen && !failed) {
        if (kavtime::steady_ms() - start > kBoundMs) failed = true;
        std::this_thread::yield();
      }
      std::lock_guard<std::mutex> lock(eventLock);
      if (next == pieces.size()) return;
      const std::vector<uint8_t> &p = pieces[next++];
      VAdeImageParsing(s, p.data(), static_cast<int32_t>(p.size()));
      if (next % 64 == 0) std::this_thread::yield();
    }
  };
  std::thread r1(reader), r2(reader);
  std::thread joiner([&] {
    r1.join();
    r2.join();
    readersDone = true;
  });

  std::vector<uint8_t> f(frameLen);
  int64_t last = -1;
  uint32_t received = 0, cleanedAt = 0;
  while (!failed) {
    if (received != cleanedAt && received % 50 == 0) {
      q.Clean();
      if (received % 150 == 0) RestartFrameAssembly(s);
      cleanedAt = received;
    }
    if (q.GetDataLen() < frameLen) {
      if (readersDone && q.GetDataLen() < frameLen) break;
      if (kavtime::steady_ms() - start > kBoundMs) failed = true;
      std::this_thread::yield();
      continue;
    }
    if (q.Get(f.data(), frameLen) != frameLen) continue;
    int64_t seq = kavtest::CheckSeqFrame(f.data(), frameLen);
    if (seq <= last) {
      ADD_FAILURE() << "torn or out-of-order frame " << seq << " after " << last;
      failed = true;
      break;
    }
    last = seq;
    ++received;
  }
  joiner.join();
  testing::internal::GetCapturedStderr();
  EXPECT_FALSE(failed);
  EXPECT_GT(received, kFrames / 2);
}

}  // namespace
