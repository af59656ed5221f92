// The receive ring of a PCIe camera: storage, blocks around the end, a full ring.
#include "transport/pciedataprocess.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <numeric>
#include <vector>

namespace {

std::vector<uint8_t> Block(uint32_t n, uint8_t first) {
  std::vector<uint8_t> b(n);
  std::iota(b.begin(), b.end(), first);
  return b;
}

TEST(PCIEDataProcess, StorageIsSetUpOnceUntilDeInit) {
  PCIEDataProcess ring;
  std::vector<uint8_t> out(8);
  uint32_t n = 99;
  EXPECT_FALSE(ring.writeRingbuffer(out.data(), 1));  // no storage yet
  EXPECT_EQ(ring.readRingbuffer(out.data(), &n, 1), 0);
  EXPECT_EQ(n, 0u);

  ASSERT_EQ(ring.initRingbuffer(16), 1);
  ASSERT_TRUE(ring.writeRingbuffer(Block(4, 1).data(), 4));
  EXPECT_EQ(ring.initRingbuffer(64), 1);  // a second set-up keeps size and contents
  EXPECT_EQ(ring.GetCapacity(), 16u);
  EXPECT_EQ(ring.GetValidLen(), 4u);

  ring.DeInitRingbuffer();
  EXPECT_EQ(ring.GetCapacity(), 0u);
  EXPECT_EQ(ring.GetValidLen(), 0u);
  ASSERT_EQ(ring.initRingbuffer(64), 1);
  EXPECT_EQ(ring.GetCapacity(), 64u);
}

// The ring used to overwrite unread chunks and count past its capacity when the reader lagged.
TEST(PCIEDataProcess, FullRingDropsTheNewBlockAndKeepsTheUnread) {
  PCIEDataProcess ring;
  ASSERT_EQ(ring.initRingbuffer(12), 1);
  EXPECT_TRUE(ring.writeRingbuffer(Block(4, 0).data(), 4));
  EXPECT_TRUE(ring.writeRingbuffer(Block(4, 10).data(), 4));
  EXPECT_TRUE(ring.writeRingbuffer(Block(4, 20).data(), 4));
  EXPECT_FALSE(ring.writeRingbuffer(Block(4, 30).data(), 4));
  EXPECT_FALSE(ring.writeRingbuffer(Block(1, 40).data(), 1));
  EXPECT_EQ(ring.GetValidLen(), 12u);

  std::vector<uint8_t> out(12);
  uint32_t n = 0;
  EXPECT_EQ(ring.readRingbuffer(out.data(), &n, 12), 12);
  EXPECT_EQ(n, 12u);
  std::vector<uint8_t> expected = Block(4, 0);
  for (uint8_t first : {10, 20}) {
    std::vector<uint8_t> b = Block(4, first);
    expected.insert(expected.end(), b.begin(), b.end());
  }
  EXPECT_EQ(out, expected);
  EXPECT_EQ(ring.GetValidLen(), 0u);
}

// A short block moves the write position off the chunk grid; the blocks after it used to run
// past the end of the storage. They continue at its start now, and the reader follows.
TEST(PCIEDataProcess, BlocksOffTheChunkGridWrapAroundTheEnd) {
  PCIEDataProcess ring;
  ASSERT_EQ(ring.initRingbuffer(12), 1);
  std::vector<uint8_t> out(12);
  uint32_t n = 0;
  ASSERT_TRUE(ring.writeRingbuffer(Block(3, 0).data(), 3));  // a short receive
  ASSERT_TRUE(ring.writeRingbuffer(Block(4, 3).data(), 4));
  ASSERT_EQ(ring.readRingbuffer(out.data(), &n, 4), 4);
  ASSERT_TRUE(ring.writeRingbuffer(Block(4, 7).data(), 4));
  ASSERT_TRUE(ring.writeRingbuffer(Block(4, 11).data(), 4));  // byte 11 at the end, 12..14 at the start
  EXPECT_EQ(ring.GetValidLen(), 11u);

  struct Read {
    long want;
    uint8_t first;
  };
  for (Read r : {Read{4, 4}, Read{4, 8}, Read{3, 12}}) {
    ASSERT_EQ(ring.readRingbuffer(out.data(), &n, r.want), r.want);
    EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + r.want), Block(uint32_t(r.want), r.first));
  }
  EXPECT_EQ(ring.GetValidLen(), 0u);
}

TEST(PCIEDataProcess, ReadTakesNothingUnlessAllOfItIsStored) {
  PCIEDataProcess ring;
  ASSERT_EQ(ring.initRingbuffer(16), 1);
  ASSERT_TRUE(ring.writeRingbuffer(Block(5, 0).data(), 5));
  std::vector<uint8_t> out(16, 0xEE);
  uint32_t n = 7;
  EXPECT_EQ(ring.readRingbuffer(out.data(), &n, 6), 0);
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(ring.readRingbuffer(out.data(), &n, -1), 0);
  EXPECT_EQ(out[0], 0xEE);
  EXPECT_EQ(ring.GetValidLen(), 5u);
}

TEST(PCIEDataProcess, ValidLengthCountsOnlyHowOneAndTwo) {
  PCIEDataProcess ring;
  ring.UpdateValidLen(10, 1);
  ring.UpdateValidLen(3, 2);
  ring.UpdateValidLen(100, 3);
  ring.UpdateValidLen(100, 0);
  EXPECT_EQ(ring.GetValidLen(), 7u);
}

}  // namespace
