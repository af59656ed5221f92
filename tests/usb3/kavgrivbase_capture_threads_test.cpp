// The USB3 base's frame reads beside the slot's reader thread.
#include <gtest/gtest.h>

#include "api/kavslotaccess.h"
#include "sim/usb3/usb3_frames.h"
#include "support/usb3_camera.h"

namespace {

using kavtest::CaptureCamera;

class CaptureThreads : public kavtest::Usb3CameraTest<CaptureCamera> {
 protected:
  CaptureThreads() { pid = 0xC414; }  // frames begin at the first byte of the period

  // The reader's stop waits for its thread in real time: a clock that skipped those waits
  // would let a stop return before the reader has ended.
  kavtest::UseClock<kavtest::ScaledClock> scaled{10};
};

// Catches a frame read that races the reader thread (torn or stale frames, flags written on
// both sides without order), and a stop or restart of the stream while frames arrive that
// leaves the reader running or hands out a frame of the stopped stream.
TEST_F(CaptureThreads, FramesComeWholeAcrossStartsAndStops) {
  ASSERT_TRUE(cydev[0].imagequeue.Initialize(1 << 20));
  cam->InitRawRoiArray(0);
  ASSERT_EQ(cam->SetChipResolution(handle, 0, 0, 64, 48), 0u);
  model->set_frame(64 * 48 * 2, sim::Usb3Frame(64, 48, 16));
  const kavtest::Image want = kavtest::Expected({0, 0, 64, 48}, 1, 16);
  for (int round = 0; round < 3; ++round) {
    ASSERT_EQ(cam->BeginLiveExposure(handle), 0u);
    for (int i = 0; i < 5; ++i) {
      kavtest::Image img;
      ASSERT_EQ(kavtest::PollFrame([&] { return img.Read(*cam, handle, false); }), 0u);
      EXPECT_EQ(img, want);
    }
    EXPECT_EQ(cam->BeginSingleExposure(handle), KAVRIN_READ_DIRECTLY);  // the queue emptied under the reader
    kavtest::Image img;
    ASSERT_EQ(kavtest::PollFrame([&] { return img.Read(*cam, handle, true); }), 0u);
    EXPECT_EQ(img, want);
    EXPECT_EQ(cam->StopLiveExposure(handle), 0u);
    EXPECT_EQ(cydev[0].Live, 0);
    EXPECT_EQ(cydev[0].ioThreadRunning, 0);
    kavtest::Image none;
    EXPECT_EQ(none.Read(*cam, handle, false), KAVRIN_ERROR);
  }
}

}  // namespace
