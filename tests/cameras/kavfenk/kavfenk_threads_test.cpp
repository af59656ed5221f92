// A camera of the KAVFENK sensor family (KAVFENK_M) read live on one thread while another
// changes the region and the depth (also run under ThreadSanitizer).
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <utility>
#include <vector>

#include "kavrin.h"
#include "sim/usb2/usb2cmos_model.h"
#include "support/frames.h"
#include "support/usb2_camera.h"

namespace {

using kavtest::FrameShape;
using kavtest::LiveRace;
using sim::Usb2CmosModel;

class FenkThreads : public kavtest::FenkCameraTest {
 protected:
  // The stop waits for the reader's end on the test clock: see KavdorThreads.
  kavtest::UseClock<kavtest::ScaledClock> slower_clock{20};
};

// The w x h region at sensor column x, row y as delivered: 8-bit pixels, or the 12-bit
// samples scaled by 16 in host order.
std::vector<uint8_t> Region(uint32_t x, uint32_t y, uint32_t w, uint32_t h, uint32_t bits) {
  std::vector<uint8_t> out(size_t{w} * h * bits / 8);
  for (uint32_t r = 0; r < h; ++r) {
    for (uint32_t c = 0; c < w; ++c) {
      const size_t i = size_t{r} * w + c;
      if (bits == 8) {
        out[i] = Usb2CmosModel::Pixel8(y + r, x + c);
      } else {
        const uint16_t v = static_cast<uint16_t>(Usb2CmosModel::Pixel12(y + r, x + c) << 4);
        std::memcpy(out.data() + 2 * i, &v, 2);
      }
    }
  }
  return out;
}

// Catches a live read of the family whose sizes, crop and copy do not all follow one
// geometry while another thread changes the region (a crop of the same sensor window) or the
// depth (a new window and transfer depth the live read sends first), and frames of the
// window's old place cut as the new region: a frame reported with one region cut with
// another, or written past its reported length. Frames of each shape the caller sets come.
TEST_F(FenkThreads, RegionAndDepthChangesWhileFramesAreRead) {
  ASSERT_NO_FATAL_FAILURE(StartFenk(3002));
  ASSERT_EQ(SetKAVRINResolution(handle, 50, 40, 320, 240), 0u);
  ASSERT_EQ(BeginKAVRINLive(handle), 0u);
  model->frames(1'000'000);

  LiveRace race(handle, {
                            {{320, 240, 8, 1}, LiveRace::Is(Region(50, 40, 320, 240, 8))},
                            {{320, 240, 16, 1}, LiveRace::Is(Region(50, 40, 320, 240, 16))},
                            {{160, 120, 8, 1}, LiveRace::Is(Region(120, 100, 160, 120, 8))},
                            {{160, 120, 16, 1}, LiveRace::Is(Region(120, 100, 160, 120, 16))},
                        });
  const std::vector<std::pair<std::function<uint32_t()>, FrameShape>> changes = {
      {[&] { return SetKAVRINBitsMode(handle, 16); }, {320, 240, 16, 1}},
      {[&] { return SetKAVRINResolution(handle, 120, 100, 160, 120); }, {160, 120, 16, 1}},
      {[&] { return SetKAVRINBitsMode(handle, 8); }, {160, 120, 8, 1}},
      {[&] { return SetKAVRINResolution(handle, 50, 40, 320, 240); }, {320, 240, 8, 1}},
  };
  race.Start();
  ASSERT_TRUE(race.AwaitFrames(1));
  for (int round = 0; round < 3; ++round) {
    for (size_t i = 0; i < changes.size(); ++i) {
      SCOPED_TRACE(testing::Message() << "round " << round << ", change " << i);
      ASSERT_EQ(changes[i].first(), 0u);
      ASSERT_TRUE(race.AwaitNext(changes[i].second));
    }
  }
  race.Stop();
  EXPECT_EQ(StopKAVRINLive(handle), 0u);
  EXPECT_EQ(race.Faults(), std::vector<std::string>{});
}

}  // namespace
