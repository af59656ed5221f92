// The generic USB3 camera's live frames read on one thread while another changes the region
// and the depth (also run under ThreadSanitizer).
#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "kavrin.h"
#include "sim/usb3/usb3_frames.h"
#include "support/frames.h"
#include "support/usb3_camera.h"

namespace {

using kavtest::FrameShape;
using kavtest::LiveRace;

class GenericThreads : public kavtest::Usb3ScanTest {
 protected:
  void SetUp() override { Plug(0x5301); }
};

// Catches a live read that sizes, checks, copies and reports a frame each with the geometry
// of its own moment while another thread changes it (a 320 x 240 frame reported as 160 x 120
// after 153,600 bytes went into a buffer the caller sized for 160 x 120, or cut with the new
// region after it was taken with the old one), and a frame laid out for one region taken
// apart as one of another region of the same length (240 x 320). The generic camera keeps
// streaming what it streamed when live mode began, so every frame delivered is that
// 320 x 240 x 16 image, whole, and nothing is written behind it. Each round's first change
// comes in the middle of a frame read (the frame taken, not yet copied); the others follow
// back to back, many of them while a frame is read.
TEST_F(GenericThreads, RegionAndDepthChangesWhileFramesAreRead) {
  Open(LIVE_MODE);
  ASSERT_EQ(SetKAVRINResolution(handle, 0, 0, 320, 240), 0u);
  model->set_frame(320 * 240 * 2, sim::Usb3Frame(320, 240, 16));
  model->stream(sim::StreamModel::kEndless);
  ASSERT_EQ(BeginKAVRINLive(handle), 0u);

  const FrameShape streamed{320, 240, 16, 1};
  kavtest::MidReadChange mid("KAVRIN|3A KAVGRIVCOMMON.CPP|GetLiveFrame|readnum,badframenum");
  LiveRace race(handle, {{streamed, LiveRace::Is(kavtest::Expected({0, 0, 320, 240}, 1, 16).bytes)}});
  race.Start();
  constexpr int kRounds = 5, kBackToBack = 20;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(round);
    ASSERT_EQ(mid.Run([&] { return SetKAVRINResolution(handle, 0, 0, 160, 120); }), 0u);
    for (int i = 0; i < kBackToBack; ++i) {
      ASSERT_EQ(SetKAVRINResolution(handle, 0, 0, 320, 240), 0u);
      ASSERT_EQ(SetKAVRINResolution(handle, 0, 0, 160, 120), 0u);
    }
    ASSERT_EQ(SetKAVRINResolution(handle, 0, 0, 240, 320), 0u);
    ASSERT_TRUE(mid.AwaitLine("KAVRIN|KAVGRIVCOMMON.CPP|GetLiveFrame|GetLiveFrame ret="));  // a read tried it
    ASSERT_EQ(SetKAVRINBitsMode(handle, 8), 0u);
    ASSERT_EQ(SetKAVRINBitsMode(handle, 16), 0u);
    ASSERT_EQ(SetKAVRINResolution(handle, 0, 0, 320, 240), 0u);
    ASSERT_TRUE(race.AwaitNext(streamed));  // the stream's geometry again: frames flow
  }
  race.Stop();
  EXPECT_EQ(StopKAVRINLive(handle), 0u);
  EXPECT_EQ(race.Faults(), std::vector<std::string>{});
  EXPECT_EQ(race.Counts().size(), 1u);
  EXPECT_GE(race.Delivered(), uint64_t{kRounds});
}

}  // namespace
