// The TAV camera found by the library's scan, opened and read through the C API.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kavrin.h"
#include "sim/usb3/tav_model.h"
#include "support/scan_camera.h"
#include "support/usb3_capture.h"
#include "support/usb3_scan.h"

namespace {

constexpr uint16_t kTavProduct = 0xC248;

class TavScan : public kavtest::Usb3ScanTest {
 protected:
  // The TAV camera under its product ID, its record saying colour.
  void PlugTav() {
    tav = std::make_shared<sim::TavModel>();
    Plug(kTavProduct, tav);
    tav->reply(0xCA, {0, 1, 0, 0x07, 0xE5, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 8);
    sim::bus().set_timeout_scale(0.001);
  }
  std::shared_ptr<sim::TavModel> tav;
};

// Catches a factory row that builds no class (or the wrong one) for type code 4048, and a
// camera that cannot deliver single frames through the API after its initialisation: the
// first after the region change with the settling sequence, the next without it.
TEST_F(TavScan, TheCameraIsFoundOpenedAndReadsFrames) {
  PlugTav();
  Open(SINGLE_MODE);
  EXPECT_EQ(GetKAVRINType(handle), 4048u);
  EXPECT_EQ(id.rfind("KAVTAVC-", 0), 0u) << id;
  EXPECT_EQ(IsKAVRINControlAvailable(handle, CAM_COLOR), 4u);
  double chipw = 0, chiph = 0, pixw = 0, pixh = 0;
  uint32_t w = 0, h = 0, bpp = 0;
  ASSERT_EQ(GetKAVRINChipInfo(handle, &chipw, &chiph, &w, &h, &pixw, &pixh, &bpp), 0u);
  EXPECT_EQ((std::vector<uint32_t>{w, h}), (std::vector<uint32_t>{6088, 4052}));
  EXPECT_DOUBLE_EQ(pixw, 3.91);
  EXPECT_DOUBLE_EQ(chipw, 6088 * 3.91 / 1000);
  EXPECT_GE(GetKAVRINMemLength(handle), 6088u * 4196 * 2 * 3);

  ASSERT_EQ(SetKAVRINResolution(handle, 64, 32, 48, 8), 0u);
  ASSERT_EQ(SetKAVRINParam(handle, CONTROL_EXPOSURE, 2000), 0u);
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(ExpKAVRINSingleFrame(handle), 0u);
    kavtest::Image img;
    ASSERT_EQ(img.ReadApi(handle, true, 48 * 8 * 2), 0u);
    EXPECT_EQ(img, kavtest::Expected({64, 32, 48, 8}, 1, 16));
  }
}

}  // namespace
