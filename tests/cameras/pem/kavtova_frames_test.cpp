// KAVTOVA found by the scan, opened and read through the C API on its simulated camera (which
// reads nine rows more than its row window's y size): single and live frames of a region,
// Linearity HDR frames merged with the class's own fit and fallback, the high-gain half kept
// by every status above 1, a single frame in external-trigger mode, and read-outs that fail.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "cameras/pem/kavdualgain_fixture.h"

namespace {

using kavtest::Expected;
using kavtest::Image;

constexpr uint16_t kTovaProduct = sim::TovaCameraModel::kProduct;
constexpr uint32_t kSensorWidth = 1344;

// The camera with an FPGA with the HDR read mode.
class TovaFrames : public kavtest::DualGainFrames<sim::TovaCameraModel, kTovaProduct, 25, 8, 12> {
 protected:
  // One exposure of the region (x, y, w, h) at 16 bits.
  Image Exposed(uint32_t x, uint32_t y, uint32_t w, uint32_t h) {
    Image img;
    EXPECT_EQ(SetKAVRINParam(handle, CONTROL_EXPOSURE, 2000), 0u);
    EXPECT_EQ(SetKAVRINResolution(handle, x, y, w, h), 0u);
    EXPECT_EQ(Single(img, size_t{w} * h * 2), 0u);
    return img;
  }
};

// Catches the factory row missing, a camera taken for a colour one, and a frame cut from the
// wrong rows because the row window's nine missing rows were not the camera's to add.
TEST_F(TovaFrames, FoundOpenedAndRead) {
  ASSERT_NO_FATAL_FAILURE(OpenCamera(0, 0));
  EXPECT_EQ(id.rfind("KAVTOVA-", 0), 0u) << id;
  EXPECT_EQ(GetKAVRINType(handle), 4117u);
  EXPECT_EQ(IsKAVRINControlAvailable(handle, CAM_IS_COLOR), KAVRIN_ERROR);
  EXPECT_EQ(IsKAVRINControlAvailable(handle, CAM_TRIGER_INTERFACE), 0u);
  EXPECT_GE(GetKAVRINMemLength(handle), 6665504u);
  EXPECT_EQ(Exposed(8, 4, 40, 20), Expected({8, 5, 40, 20}, 1, 16));
  EXPECT_EQ((std::vector<uint32_t>{camera->first_row(), camera->frame_rows()}), (std::vector<uint32_t>{5, 400}));
  // The speed is for live frames: asked in single-frame mode, 0 is kept.
  EXPECT_EQ(SetKAVRINParam(handle, CONTROL_SPEED, 1), 0u);
  EXPECT_EQ(GetKAVRINParam(handle, CONTROL_SPEED), 0.0);
}

// Catches live frames of the wrong length (the row window's rows), and a live window too
// short for the row window sent.
TEST_F(TovaFrames, LiveFrames) {
  ASSERT_NO_FATAL_FAILURE(OpenCamera(0, 0, LIVE_MODE));
  EXPECT_EQ(SetKAVRINResolution(handle, 100, 32, 56, 9), KAVRIN_ERROR);
  EXPECT_STRNE(GetKAVRINLastError(), "");
  ExpectLiveFrames({100, 32, 56, 10});
  EXPECT_EQ(camera->frame_rows(), 10u);
}

// Catches the merge in the wrong read mode (or with the rows at the sensor's width), the
// caller's k and b not used by status 0, and the region cut from the low-gain half.
TEST_F(TovaFrames, LinearityHdrMergedWithTheStoredLine) {
  ASSERT_NO_FATAL_FAILURE(OpenCamera(0, 2));
  EXPECT_EQ(camera->frame_width(), 2 * kSensorWidth);
  ASSERT_EQ(SetKAVRINParam(handle, CONTROL_HDR_correction, 0), 0u);
  // A threshold inside the region's high-gain code values: both branches of the merge lie in it.
  ASSERT_EQ(SetKAVRINParam(handle, CONTROL_HDR_x, 3350.0), 0u);
  ASSERT_EQ(SetKAVRINParam(handle, CONTROL_HDR_L_k, 10.0), 0u);
  ASSERT_EQ(SetKAVRINParam(handle, CONTROL_HDR_L_b, -2000.0), 0u);
  const Image img = Exposed(1280, 40, 64, 16);
  EXPECT_EQ(img, kavtest::Merged({1280, 41, 64, 16}, kSensorWidth, 3350, 10, -2000));
  size_t above = 0;
  for (uint32_t i = 0; i < 16; ++i)
    for (uint32_t j = 0; j < 64; ++j) above += (sim::Usb3Sample(41 + i, 1280 + j) >> 4) > 3350;
  EXPECT_GT(above, 0u);
  EXPECT_LT(above, 64u * 16);
}

// Catches a status-1 frame falling back on the configured values of the other dual-gain
// cameras (or keeping the caller's): the camera's readings lie on no line, so the class's own
// fallback, 8.5 and -1110, replaces the values the caller set.
TEST_F(TovaFrames, StatusOneFallsBackOnItsOwnLine) {
  ASSERT_NO_FATAL_FAILURE(OpenCamera(0, 2));
  ASSERT_EQ(GetKAVRINParam(handle, CONTROL_HDR_correction), 1.0);
  ASSERT_EQ(SetKAVRINParam(handle, CONTROL_HDR_L_k, 11.0), 0u);
  ASSERT_EQ(SetKAVRINParam(handle, CONTROL_HDR_L_b, 400.0), 0u);
  const Image img = Exposed(0, 0, 64, 16);
  EXPECT_EQ(GetKAVRINParam(handle, CONTROL_HDR_L_k), 8.5);
  EXPECT_EQ(GetKAVRINParam(handle, CONTROL_HDR_L_b), -1110.0);
  EXPECT_EQ(img, kavtest::Merged({0, 1, 64, 16}, kSensorWidth, 3500, 8.5, -1110));
}

// Catches a low-gain status on this class: status 2 (and above) keeps the high-gain half as
// the camera sent it, where the other dual-gain cameras deliver the low-gain half.
TEST_F(TovaFrames, EveryStatusAboveOneKeepsTheHighGainHalf) {
  ASSERT_NO_FATAL_FAILURE(OpenCamera(0, 2));
  for (double status : {2.0, 3.0}) {
    SCOPED_TRACE(status);
    ASSERT_EQ(SetKAVRINParam(handle, CONTROL_HDR_correction, status), 0u);
    EXPECT_EQ(Exposed(1300, 10, 44, 8), Expected({1300, 11, 44, 8}, 1, 16));
  }
}

// Catches a single frame in external-trigger mode read without clearing the frame memory
// first, or followed by the FPGA's idle (which would stop the triggered camera).
TEST_F(TovaFrames, ExternalTriggerFrameClearsTheMemoryAndKeepsTheFpgaRunning) {
  ASSERT_NO_FATAL_FAILURE(OpenCamera(0, 0));
  ASSERT_EQ(SetKAVRINTrigerFunction(handle, true), 0u);
  ASSERT_EQ(SetKAVRINParam(handle, CONTROL_EXPOSURE, 2000), 0u);
  ASSERT_EQ(SetKAVRINResolution(handle, 8, 4, 40, 20), 0u);
  model->clear_journal();
  Image img;
  ASSERT_EQ(Single(img, 40 * 20 * 2), 0u) << GetKAVRINLastError();
  EXPECT_EQ(img, Expected({8, 5, 40, 20}, 1, 16));
  const size_t start = model->position(0xD1);
  const size_t clear = model->position(sim::Fpga(63, 1), start);
  const size_t count = model->position(0xBC, 4, start);
  ASSERT_NE(clear, sim::Usb3CameraModel::npos);
  EXPECT_LT(clear, count);
  EXPECT_EQ(model->position(sim::Fpga(35, 0), start), sim::Usb3CameraModel::npos);

  // Disarmed, the FPGA idles after the read-out again.
  ASSERT_EQ(SetKAVRINTrigerFunction(handle, false), 0u);
  model->clear_journal();
  ASSERT_EQ(Single(img, 40 * 20 * 2), 0u);
  EXPECT_EQ(model->position(sim::Fpga(63, 1)), sim::Usb3CameraModel::npos);
  EXPECT_NE(model->position(sim::Fpga(35, 0)), sim::Usb3CameraModel::npos);
}

// Catches a read-out that times out or is cancelled answering success.
TEST_F(TovaFrames, ReadsThatTimeOutOrAreCancelledAreErrors) {
  ASSERT_NO_FATAL_FAILURE(OpenCamera(0, 2));
  ExpectFailedReadsAreErrors();
}

}  // namespace
