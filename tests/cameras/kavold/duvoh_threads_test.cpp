// DUVOH, the live CCD guide camera of the family, read live on one thread while another
// changes its region, binning and gain (also run under ThreadSanitizer).
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "cameras/kavold/duvoh.h"
#include "kavrin.h"
#include "sim/usb2/duvoh_model.h"
#include "support/api_camera.h"
#include "support/frames.h"

namespace {

using kavtest::LiveRace;
using sim::DuvohCamera;

class DuvohThreads : public kavtest::ScannedCameraTest<DuvohCamera, DUVOH> {
 protected:
  void SetUp() override {
    Start(std::make_shared<DuvohCamera>(), DuvohCamera::Info(), "DUVOH-M-");
    Init();
  }
};

// Whether `frame` is the 640 x 480 window at column 32, row 12 of the camera's frame `n`.
bool IsWindowOf(const uint8_t *frame, uint64_t n) {
  for (uint32_t r = 0; r < 480; ++r) {
    for (uint32_t c = 0; c < 640; ++c) {
      uint16_t v;
      std::memcpy(&v, frame + 2 * (size_t{r} * 640 + c), 2);
      if (v != DuvohCamera::Sample(static_cast<uint32_t>(n), r + 12, c + 32)) return false;
    }
  }
  return true;
}

// This camera reads each live frame in the caller's thread, and its image is the whole window
// whatever the region. Catches a change from another thread that tears or shifts the frame
// being read, skips or repeats one, changes the reported shape, writes past the frame, or
// waits for ever for the read in progress.
TEST_F(DuvohThreads, SettingsChangeWhileFramesAreRead) {
  ASSERT_EQ(BeginKAVRINLive(handle), 0u);
  LiveRace race(handle, {{{640, 480, 16, 1}, IsWindowOf}});
  const std::vector<std::function<uint32_t()>> changes = {
      [&] { return SetKAVRINResolution(handle, 10, 20, 100, 50); },
      [&] { return SetKAVRINBinMode(handle, 1, 1); },
      [&] { return SetKAVRINParam(handle, CONTROL_GAIN, 10); },
      [&] { return SetKAVRINResolution(handle, 0, 0, 640, 480); },
  };
  race.Start();
  for (int round = 0; round < 2; ++round) {
    for (size_t i = 0; i < changes.size(); ++i) {
      SCOPED_TRACE(testing::Message() << "round " << round << ", change " << i);
      ASSERT_EQ(changes[i](), 0u);
      ASSERT_TRUE(race.AwaitFrames(race.Delivered() + 1));
    }
  }
  race.Stop();
  EXPECT_EQ(StopKAVRINLive(handle), 0u);
  EXPECT_EQ(race.Faults(), std::vector<std::string>{});
  EXPECT_EQ(model->frames_sent(), race.Delivered());
}

}  // namespace
