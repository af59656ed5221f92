// KAVVESPANOZ found by the scan, opened and read through the C API on its simulated camera:
// both models by their type codes with the cooler and filter wheel, live frames of whole rows
// with recent firmware, single frames of the Linearity HDR read mode merged (and read-outs
// that fail answered as errors), the test HDR read mode's two raw readings side by side.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "cameras/pem/kavdualgain_fixture.h"

namespace {

using kavtest::Expected, kavtest::Image;
constexpr uint32_t kSensorWidth = 3856;

// The camera with an FPGA with the HDR read modes and firmware that would give KAVGRIVVOP
// its live column band.
class VespanozFrames
    : public kavtest::DualGainFrames<sim::VespanozCameraModel, sim::VespanozCameraModel::kProduct, 24, 12, 5> {
 protected:
  VespanozFrames() { firmware = {25, 3, 1, 0, 1, 2, 0, 0, 0, 0}; }
  // The model of `colour` found under `code` with `prefix`; the cooler and filter wheel
  // offered with the hour-long exposure; a full-resolution frame of 400 rows at least.
  void ExpectFoundWithCooler(uint8_t colour, const char *prefix, uint32_t code, uint32_t colour_answer) {
    ASSERT_NO_FATAL_FAILURE(OpenCamera(colour, 0));
    EXPECT_EQ(id.rfind(prefix, 0), 0u) << id;
    EXPECT_EQ(GetKAVRINType(handle), code);
    EXPECT_EQ(IsKAVRINControlAvailable(handle, CAM_IS_COLOR), colour_answer);
    for (CONTROL_ID ctl : {CONTROL_COOLER, CONTROL_CFWPORT, CONTROL_CFWSLOTSNUM, CONTROL_HDR_L_k})
      EXPECT_EQ(IsKAVRINControlAvailable(handle, ctl), 0u) << ctl;
    double lo = 0, hi = 0, step = 0;
    ASSERT_EQ(GetKAVRINParamMinMaxStep(handle, CONTROL_EXPOSURE, &lo, &hi, &step), 0u);
    EXPECT_EQ(hi, 3600000000.0);
    ASSERT_EQ(SetKAVRINResolution(handle, 8, 4, 40, 20), 0u);
    EXPECT_EQ((std::vector<uint32_t>{camera->first_row(), camera->frame_rows()}), (std::vector<uint32_t>{5, 400}));
    Image img;
    ASSERT_EQ(Single(img, 40 * 20 * 2), 0u);
    EXPECT_EQ(img, Expected({8, 5, 40, 20}, 1, 16));
  }
};

// Catches the type codes' models swapped, the factory rows missing, the cooler and filter
// wheel not offered, and a full-resolution frame cut from the wrong rows.
TEST_F(VespanozFrames, MonochromeModelIsFoundWithItsCooler) {
  ExpectFoundWithCooler(0, "KAVvespAnoZM-", 4138, KAVRIN_ERROR);
}

TEST_F(VespanozFrames, ColourModelIsFoundWithItsCooler) { ExpectFoundWithCooler(1, "KAVvespAnoZC-", 4139, 0); }

// Catches live frames of a column band (the firmware would give KAVGRIVVOP one) and a region
// cut across whole rows at the wrong place.
TEST_F(VespanozFrames, LiveFramesAreWholeRowsWhateverTheFirmware) {
  ASSERT_NO_FATAL_FAILURE(OpenCamera(0, 0, LIVE_MODE));
  ExpectLiveFrames({100, 32, 56, 8});
  EXPECT_EQ(camera->frame_width(), kSensorWidth);
}

// Catches the merge not run (or run after the byte swap) in Linearity HDR, HDR rows read at
// the sensor's width, the region cut from the low-gain half, and a read-out that times out or
// is cancelled answering success.
TEST_F(VespanozFrames, SingleFrameInLinearityHdr) {
  ASSERT_NO_FATAL_FAILURE(OpenCamera(0, 1));
  EXPECT_EQ(camera->frame_width(), 2 * kSensorWidth);
  ASSERT_EQ(SetKAVRINParam(handle, CONTROL_HDR_correction, 0), 0u);
  ASSERT_EQ(SetKAVRINParam(handle, CONTROL_HDR_L_k, 17.0), 0u);
  ASSERT_EQ(SetKAVRINParam(handle, CONTROL_HDR_L_b, -5000.0), 0u);
  ASSERT_EQ(SetKAVRINParam(handle, CONTROL_EXPOSURE, 2000), 0u);
  ASSERT_EQ(SetKAVRINResolution(handle, 3800, 4, 56, 20), 0u);
  Image img;
  ASSERT_EQ(Single(img, 56 * 20 * 2), 0u);
  EXPECT_EQ(img, kavtest::Merged({3800, 5, 56, 20}, kSensorWidth, 3500, 17, -5000));
  ExpectFailedReadsAreErrors();
}

// Catches the test HDR frame reduced to code values as KAVGRIVVOP does (or merged): the two
// readings arrive side by side as the camera sent them, in the host's byte order.
TEST_F(VespanozFrames, TestHdrDeliversBothRawReadings) {
  ASSERT_NO_FATAL_FAILURE(OpenCamera(0, 2));
  uint32_t w = 0, h = 0;
  ASSERT_EQ(GetKAVRINReadModeResolution(handle, 2, &w, &h), 0u);
  EXPECT_EQ(w, 2 * kSensorWidth);
  ASSERT_EQ(SetKAVRINParam(handle, CONTROL_EXPOSURE, 2000), 0u);
  // Across the end of the high-gain readings into the low-gain ones.
  ASSERT_EQ(SetKAVRINResolution(handle, kSensorWidth - 24, 6, 48, 10), 0u);
  Image img;
  ASSERT_EQ(Single(img, 48 * 10 * 2), 0u);
  EXPECT_EQ(img, Expected({kSensorWidth - 24, 7, 48, 10}, 1, 16));
}

}  // namespace
