// The family's single-frame read against a cancel from another thread, on the simulated
// camera: the read waits for a frame that does not come while the caller's other thread
// cancels.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "kavrin.h"
#include "sim/usb2/usb2cmos_model.h"
#include "support/usb2_camera.h"

namespace {

class KavdorThreads : public kavtest::Usb2CameraTest {
 protected:
  // The stop waits for the reader's end on the test clock; a clock only 20 times faster
  // leaves a reader that ends a ring of cancelled transfers under the thread sanitizer and
  // a loaded machine the time it needs.
  kavtest::UseClock<kavtest::ScaledClock> slower_clock{20};
};

// A read waiting for a frame must end with an error on a cancel and leave the reader stopped;
// the next exposure then starts the stream again and delivers.
TEST_F(KavdorThreads, ACancelEndsAWaitingReadAndStopsTheReader) {
  Start();
  ASSERT_EQ(SetKAVRINStreamMode(handle, 0), 0u);
  ASSERT_EQ(SetKAVRINResolution(handle, 0, 0, 64, 32), 0u);
  ASSERT_EQ(ExpKAVRINSingleFrame(handle), KAVRIN_READ_DIRECTLY);
  std::vector<uint8_t> buf(GetKAVRINMemLength(handle));
  uint32_t w = 0, h = 0, bpp = 0, ch = 0;
  std::atomic<uint32_t> result{0};
  std::thread reader([&] { result = GetKAVRINSingleFrame(handle, &w, &h, &bpp, &ch, buf.data()); });
  ASSERT_TRUE(kavtest::WaitUntil([&] { return slot().readState == READ_SINGLE; }));
  EXPECT_EQ(CancelKAVRINExposing(handle), 0u);
  reader.join();
  EXPECT_EQ(result, KAVRIN_ERROR);
  EXPECT_EQ(slot().Live.load(), 0);

  ASSERT_EQ(ExpKAVRINSingleFrame(handle), KAVRIN_READ_DIRECTLY);
  model->frames(2);
  EXPECT_EQ(GetKAVRINSingleFrame(handle, &w, &h, &bpp, &ch, buf.data()), 0u);
  EXPECT_EQ(buf[0], sim::Usb2CmosModel::Pixel8(8, 16));
}

}  // namespace
