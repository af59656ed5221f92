// The RAD cameras end to end: found by the deep scan under their product IDs and records,
// built by the factory's rows, initialised, and streaming live frames of a small region
// through the C API.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "cameras/kavgrivrad/kavgrivradbase.h"
#include "cameras/kavgrivrad/kavgrivradcoolbase.h"
#include "sim/usb3/rad_model.h"
#include "sim/usb3/usb3_frames.h"
#include "support/usb3_capture.h"
#include "support/usb3_scan.h"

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

// Catches a factory row that builds no class or the wrong one, a chip size not in
// millimetres, and a live window or region offset that misses the camera's frame.
TEST_F(RadScan, CooledColourCameraStreamsASmallRegion) {
  PlugRad(0xC179);
  Open(LIVE_MODE);
  EXPECT_EQ(id, kavtest::TestId(3, "KAVRADC-"));
  ASSERT_NE(dynamic_cast<KAVRADC *>(&cam()), nullptr);
  EXPECT_EQ(cam().camtype, 4011u);
  double cw = 0, ch = 0, pw = 0, ph = 0;
  uint32_t iw = 0, ih = 0, bits = 0;
  ASSERT_EQ(GetKAVRINChipInfo(handle, &cw, &ch, &iw, &ih, &pw, &ph, &bits), 0u);
  EXPECT_DOUBLE_EQ(cw, 3056 * 2.4 / 1000);
  EXPECT_DOUBLE_EQ(ch, 2048 * 2.4 / 1000);
  EXPECT_GE(GetKAVRINMemLength(handle), 3056u * 2048 * 2 * 3);  // a demosaiced 16-bit frame of the whole sensor
  LiveSmallRegion();
}

// Catches the sensor-timed camera built without its cooler argument or streaming the wrong
// window.
TEST_F(RadScan, SensorTimedCameraStreamsASmallRegion) {
  PlugRad(0x0179);
  Open(LIVE_MODE);
  EXPECT_EQ(id, kavtest::TestId(3, "KAVGRIVRADC-"));
  auto *c = dynamic_cast<KAVGRIVRADBASE *>(&cam());
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->camtype, 4007u);
  EXPECT_EQ(c->hascooler, 0);
  LiveSmallRegion();
}

}  // namespace
