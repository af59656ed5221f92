// The MAB cameras found by the library's scan, opened and read through the C API.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kavrin.h"
#include "sim/pcie/fpga_sim.h"
#include "sim/usb3/mab_model.h"
#include "support/scan_camera.h"
#include "support/usb3_capture.h"
#include "support/usb3_scan.h"

namespace {

constexpr uint16_t kMabProduct = 0xC164;

class MabScan : public kavtest::Usb3ScanTest {
 protected:
  // The MAB camera under its product ID, its record saying colour (1) or monochrome (0).
  void PlugMab(uint8_t colour) {
    // As Plug does, with the MAB camera's model.
    dir = std::make_unique<kavtest::TestDir>();
    sim::bus().reset();
    sim::bus().set_log_limit(64);
    fpgasim::reset();
    fpgasim::fail_list(true);
    mab = std::make_shared<sim::MabModel>();
    mab->reply(0xCA, kavtest::Serial(3), 0x10);
    mab->reply(0xCA, {0, colour, 0, 0x07, 0xE5, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 8);
    model = mab;
    device = sim::bus().add(kavtest::CameraInfo(2, 4, 9, kMabProduct), mab);
    sim::bus().set_timeout_scale(0.001);
  }
  std::shared_ptr<sim::MabModel> mab;
};

// Catches a factory row that builds no class (or the wrong one) for the MAB type codes, and
// a camera that cannot deliver a single frame through the API after its initialisation.
TEST_F(MabScan, TheColourCameraIsFoundOpenedAndReadsAFrame) {
  PlugMab(1);
  Open(SINGLE_MODE);
  EXPECT_EQ(GetKAVRINType(handle), 4039u);
  EXPECT_EQ(id.rfind("KAVMABC-", 0), 0u) << id;
  EXPECT_EQ(IsKAVRINControlAvailable(handle, CAM_COLOR), 2u);
  double chipw = 0, chiph = 0, pixw = 0, pixh = 0;
  uint32_t w = 0, h = 0, bpp = 0;
  ASSERT_EQ(GetKAVRINChipInfo(handle, &chipw, &chiph, &w, &h, &pixw, &pixh, &bpp), 0u);
  EXPECT_EQ((std::vector<double>{chipw, chiph, pixw, pixh}), (std::vector<double>{17.6472, 13.3228, 3.8, 3.8}));
  EXPECT_EQ(w, 4656u);
  EXPECT_EQ(h, 3522u);

  ASSERT_EQ(SetKAVRINBitsMode(handle, 16), 0u);
  ASSERT_EQ(SetKAVRINResolution(handle, 64, 32, 48, 8), 0u);
  ASSERT_EQ(SetKAVRINParam(handle, CONTROL_EXPOSURE, 2000), 0u);
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(ExpKAVRINSingleFrame(handle), KAVRIN_READ_DIRECTLY);
    kavtest::Image img;
    ASSERT_EQ(img.ReadApi(handle, true, 48 * 8 * 2), 0u);
    EXPECT_EQ(img, kavtest::Expected({64, 32, 48, 8}, 1, 16));
  }
}

// Catches the monochrome record built as the colour class, or colour answers on it.
TEST_F(MabScan, TheMonochromeCameraAnswersAsMonochrome) {
  PlugMab(0);
  Open(SINGLE_MODE);
  EXPECT_EQ(GetKAVRINType(handle), 4038u);
  EXPECT_EQ(id.rfind("KAVMABM-", 0), 0u) << id;
  EXPECT_NE(IsKAVRINControlAvailable(handle, CAM_COLOR), 2u);
  EXPECT_NE(IsKAVRINControlAvailable(handle, CONTROL_WBR), 0u);
}

}  // namespace
