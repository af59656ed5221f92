// The RAD cameras end to end: found under their product IDs and records, initialised, and
// streaming live frames of a small region through the C API (what the scan builds for each:
// tests/cameras/usb3_scan_test.cpp).
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "cameras/rad/kavgrivradbase.h"
#include "cameras/rad/kavgrivradcoolbase.h"
#include "sim/usb3/rad_model.h"
#include "sim/usb3/usb3_frames.h"
#include "support/usb3_camera.h"

namespace {

using kavtest::Image;

class RadScan : public kavtest::Usb3ScanTest {
 protected:
  // The camera of series `product` whose record says model variant 0, colour 1, no date.
  void PlugRad(uint16_t product) {
    rad = std::make_shared<sim::RadCameraModel>();
    Plug(product, rad);
    std::vector<uint8_t> record(16, 0);
    record[1] = 1;
    record[3] = record[4] = record[5] = 0xFF;
    model->reply(0xCA, record, 8);
  }

  // Live frames of the region (1, 1, 100, 100) at 8 bits: the sensor sends the region rounded
  // to 8 with 40 more columns and 47 more rows, the image starts at its 17th row.
  void LiveSmallRegion() {
    ASSERT_EQ(SetKAVRINResolution(handle, 1, 1, 100, 100), 0u);
    ASSERT_EQ(BeginKAVRINLive(handle), 0u);
    EXPECT_EQ(rad->frame_width(), 144u);
    EXPECT_EQ(rad->frame_height(), 151u);
    Image want{100, 100, 8, 1, std::vector<uint8_t>(100 * 100)};
    for (uint32_t r = 0; r < 100; ++r)
      for (uint32_t c = 0; c < 100; ++c) want.bytes[r * 100 + c] = sim::Usb3Sample8(r + 16, c);
    Image img;
    ASSERT_EQ(kavtest::PollFrame([&] { return img.ReadApi(handle, false, 144 * 151); }), 0u);
    EXPECT_EQ(img, want);
    EXPECT_EQ(StopKAVRINLive(handle), 0u);
  }

  std::shared_ptr<sim::RadCameraModel> rad;
};

// Catches a live window or region offset that misses the camera's frame.
TEST_F(RadScan, CooledColourCameraStreamsASmallRegion) {
  PlugRad(0xC179);
  Open(LIVE_MODE);
  LiveSmallRegion();
}

// Catches the sensor-timed camera streaming the wrong window.
TEST_F(RadScan, SensorTimedCameraStreamsASmallRegion) {
  PlugRad(0x0179);
  Open(LIVE_MODE);
  LiveSmallRegion();
}

}  // namespace
