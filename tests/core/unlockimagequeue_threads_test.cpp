// The frame queue under a real producer and consumer thread (also run under ThreadSanitizer).
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

#include "core/kavtime.h"
#include "core/unlockimagequeue.h"
#include "support/frames.h"

namespace {

constexpr uint32_t kFrameLen = 1000;  // does not divide the capacity: frames cross the ring end
// A hung side fails the test instead of hanging it. The hand-overs go through yields: on a
// loaded machine with two cores each may wait out other processes' time slices.
constexpr uint64_t kBoundMs = 240'000;

bool Expired(uint64_t start) { return kavtime::steady_ms() - start > kBoundMs; }

// Every frame arrives once, whole and in order, also while the counters wrap at 2^32; half
// the frames go in with Put, half are assembled in place.
TEST(UnlockImageQueueThreads, TwoThreadsLoseAndTearNoFrame) {
  constexpr uint32_t kFrames = 20000;
  UnlockImageQueue q;
  ASSERT_TRUE(q.Initialize(8192));
  UnlockImageQueueProbe::SetCounters(q, 0xFFFFFFFFu - 50 * kFrameLen, 0xFFFFFFFFu - 50 * kFrameLen);
  const uint64_t start = kavtime::steady_ms();
  std::atomic<bool> failed{false};

  std::thread producer([&] {
    std::vector<uint8_t> f(kFrameLen);
    for (uint32_t seq = 0; seq < kFrames && !failed; ++seq) {
      kavtest::FillSeqFrame(f.data(), kFrameLen, seq);
      if (seq % 2 == 0) {
        while (q.Capacity() - q.GetDataLen() < kFrameLen && !failed) {
          if (Expired(start)) failed = true;
          std::this_thread::yield();
        }
        if (!failed && q.Put(f.data(), kFrameLen) != kFrameLen) failed = true;
      } else {
        while (!q.Reserve(kFrameLen) && !failed) {
          if (Expired(start)) failed = true;
          std::this_thread::yield();
        }
        if (!failed) {
          q.PutAt(kFrameLen / 2, f.data() + kFrameLen / 2, kFrameLen - kFrameLen / 2);
          q.PutAt(0, f.data(), kFrameLen / 2);
          q.Commit();
        }
      }
    }
  });

  std::vector<uint8_t> f(kFrameLen);
  uint32_t expected = 0;
  while (expected < kFrames && !failed) {
    if (q.GetDataLen() < kFrameLen) {
      if (Expired(start)) failed = true;
      std::this_thread::yield();
      continue;
    }
    if (q.Get(f.data(), kFrameLen) != kFrameLen || kavtest::CheckSeqFrame(f.data(), kFrameLen) != expected) {
      ADD_FAILURE() << "lost or torn frame at " << expected;
      failed = true;
      break;
    }
    ++expected;
  }
  producer.join();
  EXPECT_FALSE(failed);
  EXPECT_EQ(expected, kFrames);
  EXPECT_EQ(q.GetDataLen(), 0u);
}

// Clean called while the producer runs, from the consumer's thread and from the producer's own
// (the reader cleans at its start and end): frames that come out are whole and in order,
// nothing queued before a clean comes out after it, and the producer never stalls behind
// frames that were cleaned away.
TEST(UnlockImageQueueThreads, CleanWhileProducerAndConsumerRun) {
  constexpr uint32_t kFrames = 20000;
  UnlockImageQueue q;
  ASSERT_TRUE(q.Initialize(4096));  // four frames
  UnlockImageQueueProbe::SetCounters(q, 0xFFFFFFFFu - 20 * kFrameLen, 0xFFFFFFFFu - 20 * kFrameLen);
  const uint64_t start = kavtime::steady_ms();
  std::atomic<bool> failed{false};
  std::atomic<int64_t> published{-1};  // the last frame the producer has put
  std::atomic<bool> producerDone{false};

  std::thread producer([&] {
    std::vector<uint8_t> f(kFrameLen);
    for (uint32_t seq = 0; seq < kFrames && !failed; ++seq) {
      kavtest::FillSeqFrame(f.data(), kFrameLen, seq);
      while (!q.Reserve(kFrameLen) && !failed) {
        if (Expired(start)) failed = true;
        std::this_thread::yield();
      }
      if (failed) break;
      q.PutAt(0, f.data(), kFrameLen);
      q.Commit();
      published = seq;
      if (seq % 97 == 0) q.Clean();
    }
    producerDone = true;
  });

  std::vector<uint8_t> f(kFrameLen);
  int64_t last = -1, cleanedUpTo = -1;
  uint32_t received = 0, cleans = 0;
  while (!failed) {
    if (received % 5 == 0 && cleans <= received / 5) {
      cleanedUpTo = published.load();
      q.Clean();
      ++cleans;
    }
    if (q.GetDataLen() < kFrameLen) {
      if (producerDone) break;
      if (Expired(start)) failed = true;
      std::this_thread::yield();
      continue;
    }
    // A clean on the producer's side may empty the queue between the two calls.
    if (q.Get(f.data(), kFrameLen) != kFrameLen) continue;
    int64_t seq = kavtest::CheckSeqFrame(f.data(), kFrameLen);
    if (seq < 0 || seq <= last || seq <= cleanedUpTo) {
      ADD_FAILURE() << "torn, out-of-order or cleaned frame: " << seq << " after " << last << ", cleaned up to "
                    << cleanedUpTo;
      failed = true;
      break;
    }
    last = seq;
    ++received;
  }
  producer.join();
  EXPECT_FALSE(failed);
  EXPECT_GT(cleans, 100u);
}

// A consumer that keeps frames queued makes the producer give back the pages behind it while
// it reads: catches pages given back that still hold a queued frame or the one being read
// (they would come back cleared: a torn frame), and a walk that crosses the storage's end.
TEST(UnlockImageQueueThreads, PagesGivenBackBehindALaggingConsumerTearNoFrame) {
  constexpr uint32_t kLen = 20011, kFrames = 2000;
  UnlockImageQueue q;
  ASSERT_TRUE(q.Initialize(4 << 20));  // about 200 frames: the walk goes round ten times
  const uint64_t start = kavtime::steady_ms();
  std::atomic<bool> failed{false}, producerDone{false};

  std::thread producer([&] {
    std::vector<uint8_t> f(kLen);
    for (uint32_t seq = 0; seq < kFrames && !failed; ++seq) {
      kavtest::FillSeqFrame(f.data(), kLen, seq);
      while (!q.Reserve(kLen) && !failed) {
        if (Expired(start)) failed = true;
        std::this_thread::yield();
      }
      if (failed) break;
      q.PutAt(0, f.data(), kLen);
      q.Commit();
    }
    producerDone = true;
  });

  std::vector<uint8_t> f(kLen);
  uint32_t expected = 0;
  while (expected < kFrames && !failed) {
    // Three frames stay queued while the producer runs.
    if (q.GetDataLen() < (producerDone ? 1 : 4) * kLen) {
      if (Expired(start)) failed = true;
      std::this_thread::yield();
      continue;
    }
    if (q.Get(f.data(), kLen) != kLen || kavtest::CheckSeqFrame(f.data(), kLen) != expected) {
      ADD_FAILURE() << "lost or torn frame at " << expected;
      failed = true;
      break;
    }
    ++expected;
  }
  producer.join();
  EXPECT_FALSE(failed);
  EXPECT_EQ(expected, kFrames);
}

}  // namespace
