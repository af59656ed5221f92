// The LOD cameras' per-exposure thread: the DDR fill count every 300 ms, one thread across
// exposures, its end on a failed read, on a cancel and before the disconnect closes the
// handle.
#include <gtest/gtest.h>
#include <libusb.h>

#include "core/kavdevice.h"
#include "lod_fixture.h"
#include "support/logs.h"
#include "support/test_env.h"

namespace {

using LodThread = kavtest::LodFixture<>;

constexpr uint32_t kPollMs = 300;

bool Running() { return cydev[0].isExpThreadRunning == 1; }

// Catches a count never refreshed, a second exposure start that launches a twin, a thread
// that goes on after a failed count read, and a disconnect that closes the handle under
// a running thread (the bus records that as misuse).
TEST_F(LodThread, CountsTheFillUntilAReadFails) {
  Init(0);
  ASSERT_EQ(Expose(1000), 0u);
  ASSERT_TRUE(Running());
  ASSERT_TRUE(clock->settle(1));
  cam->ddrbuffercap = 0;
  clock->advance_ms(kPollMs);
  ASSERT_TRUE(clock->settle(1));
  // The memory filled meanwhile (1 MiB per ms): the whole frame and its lead block.
  EXPECT_EQ(cam->ddrbuffercap, (16384u + 7400u * 4956u * 2u + 2047u) / 2048u);

  // A second start finds the thread running: still one pause.
  ASSERT_EQ(Expose(1000), 0u);
  ASSERT_TRUE(clock->settle(1));
  EXPECT_TRUE(Running());

  kavtest::LogCapture log;
  model->answer({0xC0, 0xBC, 0, 4}, sim::Answer::fail(LIBUSB_ERROR_PIPE));
  const uint32_t before = cam->ddrbuffercap;
  clock->advance_ms(kPollMs);
  ASSERT_TRUE(kavtest::WaitUntil([] { return !Running(); }));
  EXPECT_TRUE(log.contains("KAVRIN|KAVGRIVLODBASE.CPP|ThreadCountExposureTime|KAVGRIVLODBASE vendRXD_Ex ERROR"));
  EXPECT_EQ(cam->ddrbuffercap, before);
  EXPECT_TRUE(clock->settle(0));

  // The next exposure starts a new one; the disconnect ends and joins it before the close.
  ASSERT_EQ(Expose(1000), 0u);
  ASSERT_TRUE(clock->settle(1));
  ASSERT_TRUE(Running());
  EXPECT_EQ(cam->DisConnectCamera(handle), 0u);
  EXPECT_FALSE(Running());
  EXPECT_FALSE(cam->exposurethread.joinable());
  EXPECT_TRUE(DeviceClosed());
}

// Catches a thread that polls on after a cancel.
TEST_F(LodThread, TheCancelEndsTheThread) {
  Init(0);
  ASSERT_EQ(Expose(1000), 0u);
  ASSERT_TRUE(clock->settle(1));
  EXPECT_EQ(cam->CancelExposingAndReadout(handle), 0u);
  EXPECT_TRUE(kavtest::WaitUntil([] { return !Running(); }));
  EXPECT_TRUE(clock->settle(0));
  EXPECT_EQ(cam->flagquit, 1);
}

}  // namespace
