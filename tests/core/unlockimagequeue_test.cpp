#include <gtest/gtest.h>

#include <cstdint>
#include <numeric>
#include <string>
#include <vector>

#include "core/unlockimagequeue.h"
#include "support/frames.h"

namespace {

std::vector<uint8_t> Bytes(size_t n, uint8_t seed) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(seed + i * 7);
  return v;
}

TEST(UnlockImageQueue, RoundsUpToAPowerOfTwo) {
  struct Case {
    uint64_t value, rounded;
    bool power;
  } cases[] = {
      {0, 0, false},
      {1, 1, true},
      {2, 2, true},
      {3, 4, false},
      {4096, 4096, true},
      {4097, 8192, false},
      {3000000, 4194304, false},
      {0x7FFFFFFF, 0x80000000, false},
      {0x80000000, 0x80000000, true},
      {(uint64_t{1} << 63) + 1, 0, false},  // twice the highest bit overflows
  };
  for (const Case &c : cases) {
    EXPECT_EQ(UnlockImageQueue::roundup_power_of_two(c.value), c.rounded) << c.value;
    EXPECT_EQ(UnlockImageQueue::is_power_of_2(c.value), c.power) << c.value;
  }
}

TEST(UnlockImageQueue, InitializeSetsTheRoundedCapacity) {
  struct Case {
    int32_t size;
    uint32_t capacity;
  } cases[] = {{3000000, 4194304}, {4096, 4096}, {4097, 8192}, {1, 1}, {0, 0}, {-1, 0}, {INT32_MIN, 0}};
  for (const Case &c : cases) {
    UnlockImageQueue q;
    EXPECT_TRUE(q.Initialize(c.size)) << c.size;
    EXPECT_EQ(q.Capacity(), c.capacity) << c.size;
    EXPECT_EQ(q.GetDataLen(), 0u);
  }
}

TEST(UnlockImageQueue, InitializeLogsItsLines) {
  UnlockImageQueue q;
  testing::internal::CaptureStderr();
  q.Initialize(3000000);
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("KAVRIN|unlockimagequeue|initialize m_nsize:4194304\n"), std::string::npos) << log;
  EXPECT_NE(log.find("KAVRIN|unlockimagequeue|creat m_pBuffer\n"), std::string::npos);
  EXPECT_NE(log.find("KAVRIN|unlockimagequeue|m_pBuffer created success \n"), std::string::npos);
}

TEST(UnlockImageQueue, CapacityZeroStoresNothing) {
  UnlockImageQueue q;
  ASSERT_TRUE(q.Initialize(0));
  uint8_t byte = 1, out = 0;
  EXPECT_EQ(q.Put(&byte, 1), 0u);
  EXPECT_EQ(q.GetDataLen(), 0u);
  EXPECT_EQ(q.Get(&out, 1), 0u);
  EXPECT_FALSE(q.Reserve(1));
  EXPECT_EQ(q.PutAt(0, &byte, 1), 0u);
  EXPECT_EQ(q.Commit(), 0u);
  // A queue never initialised behaves the same.
  UnlockImageQueue none;
  EXPECT_EQ(none.Put(&byte, 1), 0u);
  EXPECT_EQ(none.Get(&out, 1), 0u);
}

TEST(UnlockImageQueue, PutOfTheFreeSpaceFillsTheQueue) {
  UnlockImageQueue q;
  ASSERT_TRUE(q.Initialize(1024));
  auto a = Bytes(1000, 1), b = Bytes(100, 2);
  EXPECT_EQ(q.Put(a.data(), 1000), 1000u);
  EXPECT_EQ(q.Put(b.data(), 100), 24u);  // only what fits
  EXPECT_EQ(q.GetDataLen(), 1024u);
  EXPECT_EQ(q.Put(b.data(), 100), 0u);  // full: nothing stored, nothing changed
  EXPECT_EQ(q.GetDataLen(), 1024u);
  std::vector<uint8_t> got(2000);
  EXPECT_EQ(q.Get(got.data(), 2000), 1024u);
  EXPECT_TRUE(std::equal(a.begin(), a.end(), got.begin()));
  EXPECT_TRUE(std::equal(b.begin(), b.begin() + 24, got.begin() + 1000));
  EXPECT_EQ(q.Get(got.data(), 1), 0u);
}

// Frames that end exactly at the end of the ring and frames that cross it come out whole.
TEST(UnlockImageQueue, FramesAtAndAcrossTheRingEndComeOutWhole) {
  for (uint32_t start : {0u, 24u, 1023u}) {
    UnlockImageQueue q;
    ASSERT_TRUE(q.Initialize(1024));
    UnlockImageQueueProbe::SetCounters(q, start, start);
    for (uint32_t len : {1024u - start % 1024, 700u, 1024u}) {
      if (len == 0) continue;
      auto frame = Bytes(len, static_cast<uint8_t>(len));
      ASSERT_EQ(q.Put(frame.data(), len), len);
      std::vector<uint8_t> got(len);
      ASSERT_EQ(q.Get(got.data(), len), len);
      EXPECT_EQ(got, frame) << "start " << start << " len " << len;
    }
  }
}

// The counters wrap modulo 2^32: lengths, puts and gets stay right across the wrap.
TEST(UnlockImageQueue, CountersWrapAt2To32) {
  UnlockImageQueue q;
  ASSERT_TRUE(q.Initialize(1024));
  UnlockImageQueueProbe::SetCounters(q, 0xFFFFFF00u, 0xFFFFFF00u);
  auto a = Bytes(600, 3);
  ASSERT_EQ(q.Put(a.data(), 600), 600u);  // m_in wraps
  EXPECT_EQ(UnlockImageQueueProbe::In(q), 0x158u);
  EXPECT_EQ(q.GetDataLen(), 600u);
  auto b = Bytes(600, 4);
  EXPECT_EQ(q.Put(b.data(), 600), 424u);  // free space right across the wrap
  std::vector<uint8_t> got(600);
  ASSERT_EQ(q.Get(got.data(), 600), 600u);  // m_out wraps
  EXPECT_EQ(got, a);
  EXPECT_EQ(q.GetDataLen(), 424u);
  ASSERT_EQ(q.Get(got.data(), 600), 424u);
  EXPECT_TRUE(std::equal(b.begin(), b.begin() + 424, got.begin()));
  EXPECT_EQ(q.GetDataLen(), 0u);

  // A clean request across the wrap.
  UnlockImageQueueProbe::SetCounters(q, 0xFFFFFFF0u, 0xFFFFFFF0u);
  ASSERT_EQ(q.Put(a.data(), 100), 100u);
  q.Clean();
  EXPECT_EQ(q.GetDataLen(), 0u);
  ASSERT_EQ(q.Put(b.data(), 50), 50u);
  ASSERT_EQ(q.Get(got.data(), 600), 50u);
  EXPECT_TRUE(std::equal(b.begin(), b.begin() + 50, got.begin()));
}

TEST(UnlockImageQueue, CleanDropsWhatWasQueued) {
  UnlockImageQueue q;
  ASSERT_TRUE(q.Initialize(1024));
  auto a = Bytes(300, 5), b = Bytes(200, 6);
  q.Put(a.data(), 300);
  q.Clean();
  EXPECT_EQ(q.GetDataLen(), 0u);
  std::vector<uint8_t> got(1024);
  EXPECT_EQ(q.Get(got.data(), 1024), 0u);
  q.Clean();  // on an empty queue
  q.Put(b.data(), 200);
  EXPECT_EQ(q.GetDataLen(), 200u);
  ASSERT_EQ(q.Get(got.data(), 1024), 200u);
  EXPECT_TRUE(std::equal(b.begin(), b.end(), got.begin()));
  EXPECT_EQ(q.Capacity(), 1024u);
}

// A reader that cleans a queue full of stale frames must be able to put again before the
// consumer has taken anything: the consumer waits for a whole frame and never calls Get.
TEST(UnlockImageQueue, CleanFreesTheSpaceForTheProducerAtOnce) {
  UnlockImageQueue q;
  ASSERT_TRUE(q.Initialize(1024));
  auto a = Bytes(1024, 7);
  ASSERT_EQ(q.Put(a.data(), 1024), 1024u);
  q.Clean();
  EXPECT_TRUE(q.Reserve(1024));
  EXPECT_EQ(q.PutAt(0, a.data(), 1024), 1024u);
  EXPECT_EQ(q.Commit(), 1024u);
  EXPECT_EQ(q.GetDataLen(), 1024u);
  std::vector<uint8_t> got(1024);
  ASSERT_EQ(q.Get(got.data(), 1024), 1024u);
  EXPECT_EQ(got, a);
}

// A frame assembled in place is invisible until it is committed, and a claim never writes
// beyond its length.
TEST(UnlockImageQueue, ReservedFrameAppearsOnlyWhenCommitted) {
  UnlockImageQueue q;
  ASSERT_TRUE(q.Initialize(1024));
  auto head = Bytes(900, 8);
  ASSERT_EQ(q.Put(head.data(), 900), 900u);
  EXPECT_FALSE(q.Reserve(125));  // 124 bytes free
  std::vector<uint8_t> got(1024);
  ASSERT_EQ(q.Get(got.data(), 800), 800u);

  auto frame = Bytes(500, 9);
  ASSERT_TRUE(q.Reserve(500));  // crosses the ring end
  EXPECT_EQ(q.PutAt(300, frame.data() + 300, 300), 200u);  // clipped to the claim
  EXPECT_EQ(q.PutAt(0, frame.data(), 300), 300u);
  EXPECT_EQ(q.PutAt(500, frame.data(), 1), 0u);
  EXPECT_EQ(q.GetDataLen(), 100u);
  EXPECT_EQ(q.Commit(), 500u);
  EXPECT_EQ(q.GetDataLen(), 600u);
  ASSERT_EQ(q.Get(got.data(), 600), 600u);
  EXPECT_TRUE(std::equal(frame.begin(), frame.end(), got.begin() + 100));

  // An abandoned claim costs nothing; a Put ends a claim.
  ASSERT_TRUE(q.Reserve(10));
  ASSERT_EQ(q.Put(frame.data(), 5), 5u);
  EXPECT_EQ(q.PutAt(0, frame.data(), 5), 0u);
  EXPECT_EQ(q.Commit(), 0u);
  EXPECT_EQ(q.GetDataLen(), 5u);
}

TEST(UnlockImageQueue, InitializeAgainEmptiesAndReplaces) {
  UnlockImageQueue q;
  ASSERT_TRUE(q.Initialize(1024));
  auto a = Bytes(100, 10);
  q.Put(a.data(), 100);
  q.Clean();
  ASSERT_TRUE(q.Initialize(5000));
  EXPECT_EQ(q.Capacity(), 8192u);
  EXPECT_EQ(q.GetDataLen(), 0u);
  EXPECT_EQ(UnlockImageQueueProbe::In(q), 0u);
  EXPECT_EQ(UnlockImageQueueProbe::Out(q), 0u);
  EXPECT_EQ(q.Put(a.data(), 100), 100u);
  EXPECT_EQ(q.GetDataLen(), 100u);
}

}  // namespace
