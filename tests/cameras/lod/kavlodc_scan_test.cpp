// The LOD cameras found by the library's scan, opened and read through the C API.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kavrin.h"
#include "sim/usb3/lod_model.h"
#include "support/usb3_capture.h"
#include "support/usb3_scan.h"

namespace {

class LodScan : public kavtest::Usb3ScanTest {};

// Catches a factory row that builds no class (or the wrong one) for the LOD type codes, and
// a camera that cannot deliver a single frame through the API after its initialisation.
TEST_F(LodScan, FoundOpenedAndReadsAFrame) {
  Plug<sim::LodModel>(0xC368);
  Open(SINGLE_MODE);
  EXPECT_EQ(GetKAVRINType(handle), 4043u);
  EXPECT_EQ(id.rfind("KAVLODC-", 0), 0u) << id;
  EXPECT_EQ(IsKAVRINControlAvailable(handle, CAM_COLOR), 4u);
  double chipw = 0, chiph = 0, pixw = 0, pixh = 0;
  uint32_t w = 0, h = 0, bpp = 0;
  ASSERT_EQ(GetKAVRINChipInfo(handle, &chipw, &chiph, &w, &h, &pixw, &pixh, &bpp), 0u);
  EXPECT_EQ(w, 7400u);
  EXPECT_EQ(h, 4956u);
  EXPECT_EQ(pixw, 4.88);

  // The whole 7400 x 4956 output is read for any region: on the scaled clock its real
  // time counts a thousandfold, and the read-out time-out must not end it.
  SetKAVRINSingleFrameTimeOut(handle, 100'000'000);
  ASSERT_EQ(SetKAVRINResolution(handle, 64, 32, 48, 8), 0u);
  ASSERT_EQ(SetKAVRINParam(handle, CONTROL_EXPOSURE, 2000), 0u);
  ASSERT_NE(ExpKAVRINSingleFrame(handle), KAVRIN_ERROR);
  kavtest::Image img;
  ASSERT_EQ(img.ReadApi(handle, true, 48 * 8 * 2), 0u);
  EXPECT_EQ(img, kavtest::Expected({64, 32, 48, 8}, 1, 16));
}

// Catches the second type code built as another class or named with the wrong prefix.
TEST_F(LodScan, TheProModelIsTheSameClass) {
  Plug<sim::LodModel>(0xC36A);
  Open(LIVE_MODE);
  EXPECT_EQ(GetKAVRINType(handle), 4068u);
  EXPECT_EQ(id.rfind("KAVLODPROC-", 0), 0u) << id;
  double min = 0, max = 0, step = 0;
  ASSERT_EQ(GetKAVRINParamMinMaxStep(handle, CONTROL_GAIN, &min, &max, &step), 0u);
  EXPECT_EQ(max, 64);
}

}  // namespace
