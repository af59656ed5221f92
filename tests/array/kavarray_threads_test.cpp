// The array camera beside other threads: a member that leaves (the hot-plug listener releases
// its slot, and the array's next calls pass it by), and a member changed through its own handle.
#include <gtest/gtest.h>

#include "array/array_member.h"
#include "support/logs.h"
#include "support/test_env.h"

namespace {

using kavarray::Kind;
using kavtest::array::ArrayTest;
using kavtest::array::Members;

// Catches a released member called through the position table that still names its slot.
TEST_F(ArrayTest, AMemberUnpluggedBetweenTwoArrayCallsIsSkipped) {
  Plug(Kind::kZon, {1, 2, 3, 4, 5, 6, 7, 8, 9});
  ASSERT_NO_FATAL_FAILURE(StartLibrary(10));
  ASSERT_NO_FATAL_FAILURE(OpenArray(Kind::kZon));
  EXPECT_EQ(SetKAVRINParam(handle, CONTROL_GAIN, 5), 0u);
  EXPECT_EQ(Members::Get().Who("SetChipGain 5").size(), 9u);

  const uint32_t gone = SlotOf(5);
  sim::bus().leave(DeviceOf(5));
  ASSERT_TRUE(kavtest::WaitUntil([&] { return !cydev[gone].vade; }));
  Members::Get().Clear();
  kavtest::LogCapture log;
  // The others are still set; the call fails and names the member that is gone.
  EXPECT_EQ(SetKAVRINParam(handle, CONTROL_GAIN, 6), KAVRIN_ERROR);
  EXPECT_STREQ(GetKAVRINLastError(), "array member not available: 5");
  EXPECT_EQ(Members::Get().Who("SetChipGain 6"), (std::vector<int>{1, 2, 3, 4, 6, 7, 8, 9}));
  bool skipped = false;
  for (const std::string &line : log.lines())
    skipped = skipped || line.find("skip i = 4 slot = " + std::to_string(gone)) != std::string::npos;
  EXPECT_TRUE(skipped);
  EXPECT_EQ(CloseKAVRIN(handle), 0u);
}

// Catches the array's calls on a member changing the member's binning under the member's
// key-operation lock alone, while a call on the member's own handle (the member is an open
// camera too) changes it under the member's frame-shape lock.
TEST_F(ArrayTest, TheArraysBinningBesideAMembersOwn) {
  Plug(Kind::kZon, {1, 2, 3, 4, 5, 6, 7, 8, 9});
  ASSERT_NO_FATAL_FAILURE(StartLibrary(10));
  ASSERT_NO_FATAL_FAILURE(OpenArray(Kind::kZon));
  void *member = cydev[SlotOf(5)].handle.load();
  ASSERT_NE(member, nullptr);
  {
    kavtest::Beside own([&] { SetKAVRINBinMode(member, 1, 1); });
    ASSERT_TRUE(own.Running());
    for (int round = 0; round < 50; ++round) ASSERT_EQ(SetKAVRINBinMode(handle, 1, 1), 0u);
  }
  EXPECT_EQ(CloseKAVRIN(handle), 0u);
}

}  // namespace
