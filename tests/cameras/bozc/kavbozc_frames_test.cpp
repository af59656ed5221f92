// Frames of the FPGA-command cameras through the C API, found by the scan on the simulated
// camera of their family: single frames out of the frame memory (byte order, region, binning,
// demosaic, 8 bits), a memory that never fills, and live frames with the drop after a change.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "kavrin.h"
#include "sim/bus/bus.h"
#include "sim/usb3/bozc_model.h"
#include "support/command_blocks.h"
#include "support/logs.h"
#include "support/usb3_camera.h"

namespace {

using kavtest::Expected;
using kavtest::Expected8;
using kavtest::Image;
using kavtest::LogCapture;

constexpr uint16_t kBozcProduct = 0x0483;

class BozcFrames : public kavtest::CommandFramesTest {
 protected:
  void OpenBozc(uint8_t mode) {
    bozc = std::make_shared<sim::BozcCameraModel>();
    Plug(kBozcProduct, bozc);
    sim::bus().set_timeout_scale(0.001);
    Open(mode);
  }
  std::shared_ptr<sim::BozcCameraModel> bozc;
};

// Catches rows left in the camera's byte order, a region cut from the wrong rows (the
// camera's window starts one row below the even start) or columns, 2 x 2 binning or the
// demosaic of the colour camera done wrongly, 8-bit frames swapped, and an FPGA left
// running after the read.
TEST_F(BozcFrames, SingleFramesThroughTheApi) {
  OpenBozc(SINGLE_MODE);
  EXPECT_EQ(bozc->work_mode(), 1);
  ASSERT_EQ(SetKAVRINParam(handle, CONTROL_EXPOSURE, 2000), 0u);
  ASSERT_EQ(SetKAVRINResolution(handle, 8, 4, 40, 20), 0u);
  EXPECT_EQ(bozc->first_row(), 5u);
  EXPECT_EQ(bozc->frame_rows(), 400u);
  Image img;
  ASSERT_EQ(Single(img, 40 * 20 * 2), 0u);
  EXPECT_EQ(img, Expected({8, 5, 40, 20}, 1, 16));
  EXPECT_EQ(bozc->fpga(35), 0);
  EXPECT_EQ(bozc->exposures(), 1);

  // The colour camera bins by colour.
  ASSERT_NO_FATAL_FAILURE(kavtest::ExpectEightBitsAndBinning(
      handle, {8, 4, 40, 20}, {8, 5, 40, 20}, [&](Image &i, size_t bytes) { return Single(i, bytes); }, true));

  ASSERT_EQ(SetKAVRINBinMode(handle, 1, 1), 0u);
  ASSERT_EQ(SetKAVRINResolution(handle, 8, 4, 40, 20), 0u);
  ASSERT_EQ(SetKAVRINDebayerOnOff(handle, true), 0u);
  ASSERT_EQ(Single(img, 40 * 20 * 6), 0u);
  EXPECT_EQ(img, kavtest::ExpectedDemosaic({8, 5, 40, 20}, 1));
  EXPECT_EQ(bozc->fpga(35), 0);

  // The memory length covers the largest frame: the whole sensor demosaiced at 16 bits.
  EXPECT_GE(GetKAVRINMemLength(handle), 1932u * 1090 * 2 * 3);
}

// Catches a chip output or crop window left unset until the first region: an exposure right
// after the set-up reads the whole sensor, in bounds.
TEST_F(BozcFrames, AFrameBeforeAnyRegionIsTheWholeSensor) {
  OpenBozc(SINGLE_MODE);
  ASSERT_EQ(SetKAVRINParam(handle, CONTROL_EXPOSURE, 2000), 0u);
  Image img;
  ASSERT_EQ(Single(img, 1932 * 1090 * 2), 0u);
  EXPECT_EQ(img, Expected({0, 0, 1932, 1090}, 1, 16));
}

// Catches a read that waits for a frame memory that never fills beyond the read time-out,
// or answers success with a cleared frame.
TEST_F(BozcFrames, AMemoryThatNeverFillsEndsInAnError) {
  OpenBozc(SINGLE_MODE);
  bozc->set_fill_rate(0);
  kavtest::ExpectNeverFilledReadFails(handle);
}

// Catches a live stream read from the wrong rows, a frame delivered right after an exposure
// change (the camera's first frame then is the old exposure's), and one dropped after a gain
// change.
TEST_F(BozcFrames, LiveFramesDropOneAfterAnExposureChange) {
  OpenBozc(LIVE_MODE);
  EXPECT_EQ(bozc->work_mode(), 0);
  ASSERT_EQ(SetKAVRINResolution(handle, 8, 4, 40, 20), 0u);
  EXPECT_EQ((std::vector<uint32_t>{bozc->first_row(), bozc->frame_rows(), bozc->frame_bits()}),
            (std::vector<uint32_t>{4, 20, 8}));
  ASSERT_EQ(BeginKAVRINLive(handle), 0u);
  const Image want = Expected8({8, 4, 40, 20});
  Image img;
  LogCapture log;
  ASSERT_EQ(kavtest::PollFrame([&] { return img.ReadApi(handle, false, 40 * 20); }), 0u);
  EXPECT_EQ(img, want);
  ASSERT_EQ(SetKAVRINParam(handle, CONTROL_EXPOSURE, 3000), 0u);
  log.clear();
  ASSERT_EQ(kavtest::PollFrame([&] { return img.ReadApi(handle, false, 40 * 20); }), 0u);
  EXPECT_EQ(img, want);
  EXPECT_EQ(kavtest::CountLines(log, "SKIP one frame"), 1u);
  ASSERT_EQ(SetKAVRINParam(handle, CONTROL_GAIN, 40), 0u);
  log.clear();
  ASSERT_EQ(kavtest::PollFrame([&] { return img.ReadApi(handle, false, 40 * 20); }), 0u);
  EXPECT_EQ(img, want);
  EXPECT_EQ(kavtest::CountLines(log, "SKIP one frame"), 0u);
  EXPECT_EQ(StopKAVRINLive(handle), 0u);
}

}  // namespace
