// The FEM cameras end to end: live frames of a small region narrowed to 8 bits through the C
// API (what the scan builds for both type codes: tests/cameras/usb3_scan_test.cpp).
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "kavrin.h"
#include "sim/usb3/nap_model.h"
#include "support/usb3_camera.h"

namespace {

using kavtest::Image;

class FemScan : public kavtest::Usb3ScanTest {
 protected:
  void PlugFem(uint16_t product) {
    fem = std::make_shared<sim::FemModel>();
    Plug(product, fem);
    fem->reply(0xCA, {0, 1, 0, 0x07, 0xE5, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 8);
    sim::bus().set_timeout_scale(0.001);
  }
  std::shared_ptr<sim::FemModel> fem;
};

// Catches a live window that misses the region, and live 8-bit frames not read as the 16-bit
// words the camera sends.
TEST_F(FemScan, LiveEightBitFramesOfARegion) {
  PlugFem(0xC129);
  fem->set_stream_lead(4);  // this product's frames begin four bytes into the period
  Open(LIVE_MODE);

  ASSERT_EQ(SetKAVRINBitsMode(handle, 8), 0u);
  ASSERT_EQ(SetKAVRINResolution(handle, 64, 32, 48, 8), 0u);
  ASSERT_EQ(BeginKAVRINLive(handle), 0u);
  EXPECT_EQ(fem->frame_height(), 8u + 48);
  EXPECT_EQ(fem->frame_bits(), 16u);
  Image img;
  ASSERT_EQ(kavtest::PollFrame([&] { return img.ReadApi(handle, false, 48 * 8); }), 0u);
  EXPECT_EQ(img, kavtest::Expected({64, 32, 48, 8}, 1, 8, 14));
  EXPECT_EQ(StopKAVRINLive(handle), 0u);
}

}  // namespace
