// A GUL camera's live frames read on one thread while another changes the region and the
// depth (also run under ThreadSanitizer).
#include <gtest/gtest.h>

#include <functional>
#include <utility>
#include <vector>

#include "cameras/gul/gul_scan_fixture.h"
#include "kavrin.h"
#include "support/frames.h"

namespace {

using kavtest::Expected;
using kavtest::Expected8;
using kavtest::FrameShape;
using kavtest::LiveRace;

class GulThreads : public kavtest::GulScan {};

// Catches a live read whose sizes, checks, cut and copy do not all follow one geometry while
// another thread changes it (the camera re-programs its sensor and reader from the live read
// itself): a frame reported with one region or depth and cut or copied with another, or one
// that writes past its reported length (a 40 x 16 frame copied out as 64 x 32). Each change
// comes in the middle of a frame read (the frame taken, not yet copied). Every delivered
// frame is the image of the shape it is reported with, and frames of each shape the caller
// sets come.
TEST_F(GulThreads, RegionAndDepthChangesWhileFramesAreRead) {
  PlugGul(0x0291, 0, false);
  Open(LIVE_MODE);
  ASSERT_EQ(SetKAVRINResolution(handle, 16, 8, 64, 32), 0u);
  ASSERT_EQ(BeginKAVRINLive(handle), 0u);

  kavtest::MidReadChange mid("KAVRIN | KAVGRIVBASE.CPP | GetLiveFrame | readnum = ");
  LiveRace race(handle, {
                            {{64, 32, 8, 1}, LiveRace::Is(Expected8(0, 16, 64, 32).bytes)},
                            {{64, 32, 16, 1}, LiveRace::Is(Expected({0, 16, 64, 32}, 1, 16).bytes)},
                            {{40, 16, 8, 1}, LiveRace::Is(Expected8(0, 16, 40, 16).bytes)},
                            {{40, 16, 16, 1}, LiveRace::Is(Expected({0, 16, 40, 16}, 1, 16).bytes)},
                        });
  const std::vector<std::pair<std::function<uint32_t()>, FrameShape>> changes = {
      {[&] { return SetKAVRINBitsMode(handle, 16); }, {64, 32, 16, 1}},
      {[&] { return SetKAVRINResolution(handle, 8, 4, 40, 16); }, {40, 16, 16, 1}},
      {[&] { return SetKAVRINBitsMode(handle, 8); }, {40, 16, 8, 1}},
      {[&] { return SetKAVRINResolution(handle, 16, 8, 64, 32); }, {64, 32, 8, 1}},
  };
  race.Start();
  for (int round = 0; round < 3; ++round) {
    for (size_t i = 0; i < changes.size(); ++i) {
      SCOPED_TRACE(testing::Message() << "round " << round << ", change " << i);
      ASSERT_EQ(mid.Run(changes[i].first), 0u);
      ASSERT_TRUE(race.AwaitNext(changes[i].second));
    }
  }
  race.Stop();
  EXPECT_EQ(StopKAVRINLive(handle), 0u);
  EXPECT_EQ(race.Faults(), std::vector<std::string>{});
}

}  // namespace
