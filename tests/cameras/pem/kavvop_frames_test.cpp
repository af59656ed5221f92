// KAVGRIVVOP found by the scan, opened and read through the C API on its simulated camera: the
// colour and monochrome models by their type codes, the HDR controls, and single frames of
// the Linearity HDR read mode (rows of both readings merged, swapped and cut to the region).
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "cameras/pem/kavdualgain_fixture.h"
#include "core/kavconfig.h"
#include "kavrin.h"
#include "sim/usb3/pem_model.h"
#include "support/command_blocks.h"
#include "support/usb3_camera.h"

namespace {

using kavtest::Expected;
using kavtest::Image;

constexpr uint16_t kVopProduct = 0x0586;
constexpr uint32_t kSensorWidth = 3856;

// The camera with an FPGA with the HDR read modes.
class VopFrames : public kavtest::DualGainFrames<sim::VopCameraModel, kVopProduct, 24, 12, 5> {
 protected:
  // The HDR controls offered, and a region of a full-resolution frame as the camera sent it.
  void ExpectFullResolutionFrame() {
    EXPECT_EQ(IsKAVRINControlAvailable(handle, CONTROL_HDR_L_k), 0u);
    EXPECT_EQ(camera->frame_width(), kSensorWidth);
    Image img;
    ASSERT_EQ(SetKAVRINResolution(handle, 8, 4, 40, 20), 0u);
    ASSERT_EQ(Single(img, 40 * 20 * 2), 0u);
    EXPECT_EQ(img, Expected({8, 5, 40, 20}, 1, 16));
    EXPECT_GE(GetKAVRINMemLength(handle), 36078720u);
  }
};

// Catches the type codes' models swapped (colour controls on the monochrome camera) and the
// factory rows missing.
TEST_F(VopFrames, ColourModelIsFoundAndOpened) {
  ASSERT_NO_FATAL_FAILURE(OpenCamera(1, 0));
  EXPECT_EQ(id.rfind("KAVGRIVVOPC-", 0), 0u) << id;
  EXPECT_EQ(IsKAVRINControlAvailable(handle, CAM_IS_COLOR), 0u);
  ExpectFullResolutionFrame();
}

TEST_F(VopFrames, MonochromeModelIsFoundAndOpened) {
  ASSERT_NO_FATAL_FAILURE(OpenCamera(0, 0));
  EXPECT_EQ(id.rfind("KAVGRIVVOPM-", 0), 0u) << id;
  EXPECT_EQ(IsKAVRINControlAvailable(handle, CAM_IS_COLOR), KAVRIN_ERROR);
  ExpectFullResolutionFrame();
}

// Catches the HDR setters acting outside the HDR read mode, the class's error text lost, and
// the getters' answers.
TEST_F(VopFrames, HdrControlsThroughTheApi) {
  ASSERT_NO_FATAL_FAILURE(OpenCamera(0, 0));
  EXPECT_EQ(SetKAVRINParam(handle, CONTROL_HDR_L_k, 18.0), 0u);
  EXPECT_EQ(SetKAVRINParam(handle, CONTROL_HDR_x, 1000.0), 0u);
  EXPECT_EQ(GetKAVRINParam(handle, CONTROL_HDR_x), 3500.0) << "stored outside the HDR read mode";
  ASSERT_EQ(SetKAVRINReadMode(handle, 1), 0u);
  const struct {
    CONTROL_ID id;
    double value;
  } set[] = {{CONTROL_HDR_L_k, 18.0},
             {CONTROL_HDR_L_b, -4000.0},
             {CONTROL_HDR_x, 1000.0},
             {CONTROL_HDR_correction, 0},
             {CONTROL_HDR_showKB, 1}};
  for (const auto &c : set) {
    EXPECT_EQ(SetKAVRINParam(handle, c.id, c.value), 0u) << c.id;
    EXPECT_EQ(GetKAVRINParam(handle, c.id), c.value) << c.id;
  }
  // The status and the switch travel as one byte: 256 would arrive as 0, -1 as 255.
  for (CONTROL_ID id : {CONTROL_HDR_correction, CONTROL_HDR_showKB})
    for (double bad : {256.0, -1.0}) {
      EXPECT_EQ(SetKAVRINParam(handle, id, bad), KAVRIN_ERROR) << id << " " << bad;
      EXPECT_STREQ(GetKAVRINLastError(), "value error,the HDR value must lie in 0..255");
    }
  EXPECT_EQ(GetKAVRINParam(handle, CONTROL_HDR_correction), 0.0);
  EXPECT_EQ(GetKAVRINParam(handle, CONTROL_HDR_showKB), 1.0);
}

// The merged region as the host delivers it (kavtest::Merged over this camera's rows).
Image Merged(kavtest::Region r, double x, double k, double b) { return kavtest::Merged(r, kSensorWidth, x, k, b); }

// Catches HDR rows read at the sensor's width (or with the 3-byte counter), the merge run
// after the byte swap or not at all, the region cut from the low-gain half, and a frame left
// in the camera's byte order.
TEST_F(VopFrames, SingleFrameInLinearityHdr) {
  ASSERT_NO_FATAL_FAILURE(OpenCamera(0, 1));
  EXPECT_EQ(camera->frame_width(), 7712u);
  ASSERT_EQ(SetKAVRINParam(handle, CONTROL_HDR_correction, 0), 0u);
  ASSERT_EQ(SetKAVRINParam(handle, CONTROL_HDR_L_k, 17.0), 0u);
  ASSERT_EQ(SetKAVRINParam(handle, CONTROL_HDR_L_b, -5000.0), 0u);
  ASSERT_EQ(SetKAVRINParam(handle, CONTROL_EXPOSURE, 2000), 0u);
  ASSERT_EQ(SetKAVRINResolution(handle, 3800, 4, 56, 20), 0u);
  EXPECT_EQ((std::vector<uint32_t>{camera->first_row(), camera->frame_rows()}), (std::vector<uint32_t>{5, 600}));
  Image img;
  ASSERT_EQ(Single(img, 56 * 20 * 2), 0u);
  const Image want = Merged({3800, 5, 56, 20}, 3500, 17, -5000);
  EXPECT_EQ(img, want);
  // Both branches of the merge are in the region.
  size_t above = 0;
  for (uint32_t i = 0; i < 20; ++i)
    for (uint32_t j = 0; j < 56; ++j) above += (sim::Usb3Sample(5 + i, 3800 + j) >> 4) > 3500;
  EXPECT_GT(above, 0u);
  EXPECT_LT(above, 56u * 20);
  // A region past the sensor's width is refused in this mode.
  EXPECT_EQ(SetKAVRINResolution(handle, 3800, 4, 57, 20), KAVRIN_ERROR);
}

// Catches a status-1 frame merged with the caller's values instead of a refit: the camera's
// two readings lie on no line, so the fit falls back on the configured values, which replace
// the slope the caller set.
TEST_F(VopFrames, StatusOneRefitsEachFrame) {
  ASSERT_NO_FATAL_FAILURE(OpenCamera(0, 1));
  const double k = HDR_lk_ini, b = HDR_lb_ini;
  ASSERT_EQ(GetKAVRINParam(handle, CONTROL_HDR_correction), 1.0);
  ASSERT_EQ(SetKAVRINParam(handle, CONTROL_HDR_L_k, 18.5), 0u);
  ASSERT_EQ(SetKAVRINParam(handle, CONTROL_EXPOSURE, 2000), 0u);
  ASSERT_EQ(SetKAVRINResolution(handle, 0, 0, 64, 16), 0u);
  Image img;
  ASSERT_EQ(Single(img, 64 * 16 * 2), 0u);
  EXPECT_EQ(GetKAVRINParam(handle, CONTROL_HDR_L_k), k);
  EXPECT_EQ(GetKAVRINParam(handle, CONTROL_HDR_L_b), b);
  EXPECT_EQ(img, Merged({0, 1, 64, 16}, 3500, k, b));
}

// Catches live HDR rows taken at the sensor's width (frames of the wrong length, a region cut
// across row ends) and the region cut from the low-gain half.
TEST_F(VopFrames, LiveFramesInLinearityHdrKeepTheHighGainHalf) {
  ASSERT_NO_FATAL_FAILURE(OpenCamera(0, 1, LIVE_MODE));
  EXPECT_EQ(camera->frame_width(), 7712u);
  ASSERT_EQ(SetKAVRINResolution(handle, 3800, 32, 56, 8), 0u);
  ASSERT_EQ(BeginKAVRINLive(handle), 0u);
  Image img;
  ASSERT_EQ(kavtest::PollFrame([&] { return img.ReadApi(handle, false, 56 * 8); }), 0u);
  Image want{56, 8, 8, 1, std::vector<uint8_t>(56 * 8)};
  for (uint32_t r = 0; r < 8; ++r)
    for (uint32_t c = 0; c < 56; ++c) want.bytes[r * 56 + c] = sim::Usb3Sample8(32 + r, 3800 + c);
  EXPECT_EQ(img, want);
  EXPECT_EQ(StopKAVRINLive(handle), 0u);
}

// Catches a read-out that times out or is cancelled answering success.
TEST_F(VopFrames, ReadsThatTimeOutOrAreCancelledAreErrors) {
  ASSERT_NO_FATAL_FAILURE(OpenCamera(0, 1));
  ExpectFailedReadsAreErrors();
}

}  // namespace
