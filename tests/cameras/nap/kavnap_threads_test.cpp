// The NAP camera's per-exposure thread: the DDR fill count it polls every 30 ms, one thread
// however many exposures start, and its end at a cancel and at the close.
#include <gtest/gtest.h>

#include "cameras/nap/kavnapc.h"
#include "core/kavdevice.h"
#include "kavrin.h"
#include "sim/usb3/nap_model.h"
#include "support/test_env.h"
#include "support/usb3_camera.h"

namespace {

class NapThread : public kavtest::Usb3CameraTest<KAVNAPC, sim::NapModel, kavtest::StepClock> {
 protected:
  void SetUp() override {
    Usb3CameraTest::SetUp();
    sim::bus().set_timeout_scale(0.001);
    sim::bus().set_log_limit(16);
    cam->is_superspeed = 1;
    cam->streammode = 0;
    ASSERT_EQ(cam->InitChipRegs(handle), 0u);
  }
  void TearDown() override {
    cam->CancelExposing(handle);
    Usb3CameraTest::TearDown();
  }
  // The DDR count reads (0xBC, read address 4) in the journal.
  size_t CountReads() const {
    size_t n = 0;
    for (const sim::Usb3Request &r : model->journal())
      if (r.setup.is_in() && r.setup.request == 0xBC && r.setup.index == 4) ++n;
    return n;
  }
  bool Running() const { return cydev[0].isExpThreadRunning == 1; }
};

// Catches a count that is never refreshed, a second thread started by a second exposure
// (two reads per period), and a thread that outlives the cancel.
TEST_F(NapThread, PollsTheCountUntilCancelled) {
  ASSERT_EQ(cam->BeginSingleExposure(handle), 0u);
  EXPECT_TRUE(Running());  // claimed before the thread runs
  ASSERT_TRUE(clock->settle(1));
  model->clear_journal();
  clock->advance_ms(30);
  ASSERT_TRUE(clock->settle(1));
  EXPECT_EQ(CountReads(), 1u);
  EXPECT_GT(cam->ddrbuffercap, 0u);
  EXPECT_EQ(cam->ddrbuffercap, model->count());

  ASSERT_EQ(cam->BeginSingleExposure(handle), 0u);  // the thread goes on; no second one
  ASSERT_TRUE(clock->settle(1));
  model->clear_journal();
  clock->advance_ms(30);
  ASSERT_TRUE(clock->settle(1));
  EXPECT_EQ(CountReads(), 1u);

  EXPECT_EQ(cam->CancelExposing(handle), 0u);
  EXPECT_FALSE(Running());
  model->clear_journal();
  clock->advance_ms(100);
  EXPECT_EQ(CountReads(), 0u);
}

// Catches a close that frees the handle while the thread still polls it (a misuse of the
// bus) or does not wait for it.
TEST_F(NapThread, TheCloseEndsTheThread) {
  ASSERT_EQ(cam->BeginSingleExposure(handle), 0u);
  ASSERT_TRUE(clock->settle(1));
  EXPECT_EQ(cam->DisConnectCamera(handle), 0u);
  EXPECT_FALSE(Running());
  EXPECT_TRUE(DeviceClosed());
}

}  // namespace
