// The FEV cameras end to end: opened, initialised, and read through the C API from their
// simulated camera (what the scan builds for each product ID and record:
// tests/cameras/usb3_scan_test.cpp).
#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "sim/usb3/fev_model.h"
#include "support/logs.h"
#include "support/usb3_camera.h"

namespace {

using kavtest::Image;

class FevScan : public kavtest::Usb3ScanTest {
 protected:
  void PlugFev(uint16_t product, uint8_t colour) {
    fev = std::make_shared<sim::FevCameraModel>();
    fev->set_record(colour);
    Plug(product, fev);
  }
  std::shared_ptr<sim::FevCameraModel> fev;
};

// Catches a single frame that is not taken after the standby pulse (stream request, sleep,
// wake in this order), a frame exposed before the start that is delivered (the queue not
// emptied or the first frame after the wake not dropped), header lines or extra columns
// left in the region, and a cancel after which the reader is not set up again.
TEST_F(FevScan, SingleFrameAfterTheStandbyPulse) {
  PlugFev(0xC175, 0);
  Open(SINGLE_MODE);
  ASSERT_EQ(SetKAVRINResolution(handle, 10, 20, 64, 48), 0u);
  model->clear_journal();
  kavtest::LogCapture log;
  ASSERT_EQ(ExpKAVRINSingleFrame(handle), KAVRIN_READ_DIRECTLY);
  const size_t on = model->position(0xD0, 0);
  const size_t sleep = model->position(sim::Sensor(2, 0x00, 1));
  const size_t wake = model->position(sim::Sensor(2, 0x00, 0));
  ASSERT_NE(wake, sim::Usb3CameraModel::npos);
  EXPECT_LT(on, sleep);
  EXPECT_LT(sleep, wake);
  EXPECT_EQ(fev->standby_pulses(), 1);

  Image img;
  ASSERT_EQ(img.ReadApi(handle, true, 64 * 48 * 2), 0u);
  EXPECT_EQ(img, kavtest::Expected({10, 20 + 11, 64, 48}, 1, 16));
  EXPECT_TRUE(log.contains(
      "KAVRIN|KAVRIN|GetKAVRINSingleFrameInternal| #2 readnum = 2 badframenum = 1 flagquit = 0"));

  // With the time-stamp header the frame tells its number: never one begun before the wake.
  ASSERT_EQ(SetKAVRINParam(handle, CAM_GPS, 1), 0u);
  fev->set_gps_header(true);
  ASSERT_EQ(CancelKAVRINExposing(handle), 0u);
  log.clear();
  ASSERT_EQ(ExpKAVRINSingleFrame(handle), KAVRIN_READ_DIRECTLY);
  EXPECT_TRUE(log.contains("KAVRIN|KAVGRIVFEVBASE.CPP|BeginSingleExposure|Single Capture Begin with "
                           "Initial/Re-Initial asyn read thread"));
  ASSERT_EQ(img.ReadApi(handle, true, 64 * 48 * 2), 0u);
  ASSERT_GE(img.bytes.size(), 4u);
  const uint32_t seq = uint32_t{img.bytes[0]} << 24 | uint32_t{img.bytes[1]} << 16 | uint32_t{img.bytes[2]} << 8 |
                       img.bytes[3];
  EXPECT_GE(seq, fev->wake_period());
  EXPECT_EQ(fev->standby_pulses(), 2);
}

// Catches a live window that is not the region's (start and size in steps of 8, 16 extra
// columns, 11 header lines) or a live frame cut from the wrong rows or columns.
TEST_F(FevScan, LiveFramesComeFromTheWindow) {
  PlugFev(0x0175, 0);
  Open(LIVE_MODE);
  ASSERT_EQ(SetKAVRINResolution(handle, 3, 5, 100, 50), 0u);
  EXPECT_EQ(std::vector<uint32_t>({fev->frame_width(), fev->frame_height(), fev->frame_bits()}),
            std::vector<uint32_t>({120, 67, 8}));
  ASSERT_EQ(BeginKAVRINLive(handle), 0u);
  Image want{100, 50, 8, 1, std::vector<uint8_t>(100 * 50)};
  for (uint32_t r = 0; r < 50; ++r)
    for (uint32_t c = 0; c < 100; ++c) want.bytes[r * 100 + c] = sim::Usb3Sample8(r + 11, c);
  Image img;
  ASSERT_EQ(kavtest::PollFrame([&] { return img.ReadApi(handle, false); }), 0u);
  EXPECT_EQ(img, want);
  EXPECT_EQ(StopKAVRINLive(handle), 0u);
}

}  // namespace
