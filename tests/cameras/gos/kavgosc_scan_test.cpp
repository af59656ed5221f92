// The GOS camera found by the library's scan, opened and read through the C API (its
// identity and single frames: tests/cameras/usb3_scan_test.cpp).
#include <gtest/gtest.h>

#include <vector>

#include "kavrin.h"
#include "sim/usb3/gos_model.h"
#include "support/usb3_camera.h"

namespace {

class GosScan : public kavtest::Usb3ScanTest {};

// Catches live frames cut from the wrong place of the stream (the live image starts 70
// rows down and 4 columns in), and a depth change that does not restart the reader with the
// new frame size.
TEST_F(GosScan, LiveFramesFollowADepthChange) {
  auto gos = std::make_shared<sim::GosModel>();
  Plug(sim::GosModel::kProduct, gos);
  Open(LIVE_MODE);
  ASSERT_EQ(SetKAVRINResolution(handle, 8, 2, 32, 6), 0u);
  ASSERT_EQ(BeginKAVRINLive(handle), 0u);
  for (uint32_t bits : {16u, 8u}) {
    SCOPED_TRACE(bits);
    if (bits == 8) {
      ASSERT_EQ(SetKAVRINBitsMode(handle, 8), 0u);
    }
    kavtest::Image want{32, 6, bits, 1, std::vector<uint8_t>(32 * 6 * bits / 8)};
    for (uint32_t r = 0; r < 6; ++r)
      for (uint32_t c = 0; c < 32; ++c)
        kavtest::PutSample(want.bytes, r * 32 + c,
                           bits == 8 ? sim::GosModel::Sample8(2 + 70 + r, 8 + 4 + c)
                                     : sim::GosModel::Sample(2 + 70 + r, 8 + 4 + c),
                           bits);
    kavtest::Image img;
    // Frames of the old depth may still be queued: read until one of the new size comes.
    ASSERT_EQ(kavtest::PollFrame([&] {
                const uint32_t r = img.ReadApi(handle, false, 32 * 6 * 2);
                return r == 0 && img.bits != bits ? KAVRIN_ERROR : r;
              }),
              0u);
    EXPECT_EQ(img, want);
  }
  EXPECT_EQ(StopKAVRINLive(handle), 0u);
}

}  // namespace
