// The NAP camera end to end: read through the C API as single frames out of its memory and as
// live frames (what the scan builds for it: tests/cameras/usb3_scan_test.cpp).
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "kavrin.h"
#include "sim/usb3/nap_model.h"
#include "support/usb3_camera.h"

namespace {

using kavtest::Image;

class NapScan : public kavtest::Usb3ScanTest {
 protected:
  void PlugNap() {
    nap = std::make_shared<sim::NapModel>();
    Plug(0xC166, nap);
    nap->reply(0xCA, {0, 1, 0, 0x07, 0xE5, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 8);  // colour record
    sim::bus().set_timeout_scale(0.001);
  }
  std::shared_ptr<sim::NapModel> nap;
};

// Catches a single frame whose region misses the read-out (margins included unless removed),
// and a wrong depth of the delivered frame.
TEST_F(NapScan, SingleFramesOutOfTheMemory) {
  PlugNap();
  Open(SINGLE_MODE);
  // The whole 33 MB read-out takes real time on a loaded machine (the clock runs 1000 times
  // faster): a bound of seconds, not the fixture's 0.3 s.
  SetKAVRINSingleFrameTimeOut(handle, 30'000'000);

  ASSERT_EQ(SetKAVRINBitsMode(handle, 16), 0u);
  ASSERT_EQ(SetKAVRINResolution(handle, 100, 100, 48, 8), 0u);
  ASSERT_EQ(SetKAVRINParam(handle, CONTROL_EXPOSURE, 2000), 0u);
  ASSERT_EQ(ExpKAVRINSingleFrame(handle), 0u);
  Image img;
  ASSERT_EQ(img.ReadApi(handle, true, 48 * 8 * 2), 0u);
  EXPECT_EQ(img, kavtest::Expected({96, 18, 48, 8}, 1, 16));  // 4 columns and 82 rows of margin

  ASSERT_EQ(SetKAVRINBitsMode(handle, 8), 0u);
  ASSERT_EQ(ExpKAVRINSingleFrame(handle), 0u);
  ASSERT_EQ(img.ReadApi(handle, true, 48 * 8), 0u);
  EXPECT_EQ(img, kavtest::Expected({96, 18, 48, 8}, 1, 8));
}

// Catches a live window that misses the region, a reader started for the wrong frame size,
// and a live region beyond the image accepted.
TEST_F(NapScan, LiveFramesOfARegion) {
  PlugNap();
  Open(LIVE_MODE);
  EXPECT_NE(SetKAVRINResolution(handle, 0, 0, 4937, 8), 0u);
  ASSERT_EQ(SetKAVRINBitsMode(handle, 16), 0u);
  ASSERT_EQ(SetKAVRINResolution(handle, 64, 32, 48, 8), 0u);
  ASSERT_EQ(BeginKAVRINLive(handle), 0u);
  EXPECT_EQ(nap->frame_height(), 8u + 92);
  Image img;
  ASSERT_EQ(kavtest::PollFrame([&] { return img.ReadApi(handle, false, 48 * 8 * 2); }), 0u);
  EXPECT_EQ(img, kavtest::Expected({64, 32, 48, 8}, 1, 16));
  EXPECT_EQ(StopKAVRINLive(handle), 0u);
}

}  // namespace
