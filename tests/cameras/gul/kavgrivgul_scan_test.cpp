// The GUL cameras end to end: found by the scan under their product IDs and records, opened,
// initialised and read through the C API from the simulated GUL camera.
#include <gtest/gtest.h>

#include <vector>

#include "cameras/gul/gul_scan_fixture.h"
#include "cameras/gul/kavgrivgul_models.h"
#include "sim/usb3/gul_model.h"
#include "support/usb3_camera.h"

namespace {

using kavtest::Expected;
using kavtest::Expected8;
using kavtest::GulScan;
using kavtest::Image;
using kavtest::PollFrame;

// Catches the scan building another class or prefix for the uncooled series, a 2 x 2 live
// region whose unbinned window is not what the sensor reads (it is refused beyond the
// sensor, and the frame the camera then sends is the window of the unbinned region), and a
// live frame cut from the wrong place of that window.
TEST_F(GulScan, UncooledLiveFramesAtTwoByTwo) {
  PlugGul(0x0291, 0, false);
  Open(LIVE_MODE);
  EXPECT_EQ(id, kavtest::TestId(3, "KAVGRIVGULM-"));
  EXPECT_EQ(cam().camtype, 4026u);
  ASSERT_NE(dynamic_cast<KAVGRIVGULM *>(&cam()), nullptr);
  ASSERT_EQ(SetKAVRINBinMode(handle, 2, 2), 0u);
  EXPECT_EQ(SetKAVRINResolution(handle, 0, 0, 961, 540), KAVRIN_ERROR);
  ASSERT_EQ(SetKAVRINResolution(handle, 8, 4, 32, 16), 0u);
  ASSERT_EQ(BeginKAVRINLive(handle), 0u);
  const Image img = Read(false);
  EXPECT_EQ(gul->frame_size(), (sim::GulCameraModel::FrameSize{72, 64, 8}));
  EXPECT_EQ(std::vector<uint32_t>({img.width, img.height, img.bits}), std::vector<uint32_t>({32, 16, 8}));
  ASSERT_EQ(SetKAVRINBinMode(handle, 1, 1), 0u);
  ASSERT_EQ(SetKAVRINResolution(handle, 16, 8, 64, 32), 0u);
  EXPECT_EQ(Read(false), Expected8(0, 16, 64, 32));
  EXPECT_EQ(StopKAVRINLive(handle), 0u);
}

// Catches live frames of the old depth or region delivered after a change while the camera
// streams: frames the host had received or queued before the change but parsed or read
// after it. The last change gives the 16-bit frame of the new region the length of the
// 8-bit frame before it (48 x 48 x 2 = 72 x 64), so a stale frame passes every length
// check and only its pixels tell. Every frame after each change must be the new frame.
TEST_F(GulScan, UncooledLiveDepthAndRegionChangesWhileStreaming) {
  PlugGul(0x0291, 0, false);
  Open(LIVE_MODE);
  ASSERT_EQ(SetKAVRINResolution(handle, 16, 8, 64, 32), 0u);
  ASSERT_EQ(BeginKAVRINLive(handle), 0u);
  auto frames = [&](const Image &want, const char *step) {
    for (int i = 0; i < 4; ++i) EXPECT_EQ(Read(false), want) << step << ", frame " << i;
  };
  frames(Expected8(0, 16, 64, 32), "8 bits");
  ASSERT_EQ(SetKAVRINBitsMode(handle, 16), 0u);
  frames(Expected({0, 16, 64, 32}, 1, 16), "8 to 16 bits");
  ASSERT_EQ(SetKAVRINBitsMode(handle, 8), 0u);
  frames(Expected8(0, 16, 64, 32), "16 to 8 bits");
  ASSERT_EQ(SetKAVRINBitsMode(handle, 16), 0u);
  ASSERT_EQ(SetKAVRINResolution(handle, 8, 4, 40, 16), 0u);
  frames(Expected({0, 16, 40, 16}, 1, 16), "16 bits, new region");
  EXPECT_EQ(gul->frame_size(), (sim::GulCameraModel::FrameSize{48, 48, 16}));
  EXPECT_EQ(StopKAVRINLive(handle), 0u);
}

// Catches the second product ID of the uncooled series built under another class or prefix,
// and live frames of a camera whose frames begin at the period's first byte.
TEST_F(GulScan, SecondSeriesLiveFrames) {
  PlugGul(0x0463, 1, false, 0);
  Open(LIVE_MODE);
  EXPECT_EQ(id, kavtest::TestId(3, "KAVGRIVVIVC-"));
  EXPECT_EQ(cam().camtype, 4076u);
  ASSERT_NE(dynamic_cast<KAVGRIVGULC *>(&cam()), nullptr);
  ASSERT_EQ(SetKAVRINResolution(handle, 4, 2, 40, 24), 0u);
  ASSERT_EQ(BeginKAVRINLive(handle), 0u);
  EXPECT_EQ(Read(false), Expected8(0, 16, 40, 24));
  EXPECT_EQ(gul->frame_size(), (sim::GulCameraModel::FrameSize{48, 56, 8}));
}

// Catches single frames of the uncooled colour camera that are not the region of the whole
// sensor's frame below its 16 header lines.
TEST_F(GulScan, UncooledSingleFrame) {
  PlugGul(0x0291, 1, false);
  Open(SINGLE_MODE);
  EXPECT_EQ(id, kavtest::TestId(3, "KAVGRIVGULC-"));
  ASSERT_EQ(SetKAVRINResolution(handle, 100, 50, 64, 48), 0u);
  ASSERT_EQ(ExpKAVRINSingleFrame(handle), 0u);
  EXPECT_EQ(Read(true), Expected({100, 66, 64, 48}, 1, 16));
  EXPECT_EQ(gul->frame_size(), (sim::GulCameraModel::FrameSize{1928, 1112, 16}));
}

// Catches the cooled camera built as another class, and single frames that do not arrive
// through the DDR base's start or are cut from the wrong place.
TEST_F(GulScan, CooledSingleFrame) {
  PlugGul(0xC291, 1, true);
  Open(SINGLE_MODE);
  EXPECT_EQ(id, kavtest::TestId(3, "KAVGULC-"));
  EXPECT_EQ(cam().camtype, 4029u);
  ASSERT_NE(dynamic_cast<KAVGULC *>(&cam()), nullptr);
  ASSERT_EQ(SetKAVRINResolution(handle, 10, 20, 64, 48), 0u);
  ASSERT_EQ(ExpKAVRINSingleFrame(handle), KAVRIN_READ_DIRECTLY);
  EXPECT_EQ(Read(true), Expected({10, 36, 64, 48}, 1, 16));
}

}  // namespace
