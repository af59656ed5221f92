// The array camera across threads: when a member leaves, the hot-plug listener releases the
// member's slot and the array's next calls pass it by; a member changed through its own handle
// beside the array; a cooling target set while a member's frame is read does not wait for that
// read.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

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

// Catches a cooling target on the array that waits for the master member's key-operation
// lock, which the array's single-frame read holds for the whole of that member's read: a
// regulation thread would stand still for every exposure.
TEST_F(ArrayTest, ATargetDoesNotWaitForTheMastersFrameRead) {
  Plug(Kind::kZon, {1, 2, 3, 4, 5, 6, 7, 8, 9});
  ASSERT_NO_FATAL_FAILURE(StartLibrary(10));
  ASSERT_NO_FATAL_FAILURE(OpenArray(Kind::kZon));
  const int master = kavarray::RowOf(Kind::kZon).master_number;
  std::atomic<bool> answered{false};
  bool in_time = false;
  std::thread target;
  Members::Get().script(master).on_read = [&] {
    target = std::thread([&] {
      EXPECT_EQ(ControlKAVRINTemp(handle, -10), 0u);
      answered = true;
    });
    in_time = kavtest::WaitUntil([&] { return answered.load(); });
  };
  std::vector<uint8_t> buffer(GetKAVRINMemLength(handle));
  ASSERT_EQ(ExpKAVRINSingleFrame(handle), 0u);
  uint32_t w = 0, h = 0, bpp = 0, channels = 0;
  EXPECT_EQ(GetKAVRINSingleFrame(handle, &w, &h, &bpp, &channels, buffer.data()), 0u);
  if (target.joinable()) target.join();
  Members::Get().script(master).on_read = nullptr;
  EXPECT_TRUE(in_time);
  EXPECT_EQ(Members::Get().Who("AutoTempControl -10"), std::vector<int>{master});
  EXPECT_EQ(CloseKAVRIN(handle), 0u);
}

}  // namespace
