// The KEM cameras found by the library's scan, opened and read through the C API.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kavrin.h"
#include "sim/usb3/kem_model.h"
#include "support/scan_camera.h"
#include "support/usb3_capture.h"
#include "support/usb3_scan.h"

namespace {

constexpr uint16_t kKemProduct = 0xC184;

class KemScan : public kavtest::Usb3ScanTest {
 protected:
  // The KEM camera under its product ID, its record saying colour (1) or monochrome (0).
  void PlugKem(uint8_t colour) {
    std::shared_ptr<sim::KemModel> kem =
        colour == 1 ? std::make_shared<sim::KemColourModel>() : std::make_shared<sim::KemModel>();
    kem->reply(0xCA, {0, colour, 0, 0x07, 0xE5, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 8);
    Plug(kKemProduct, kem);
    sim::bus().set_timeout_scale(0.001);
  }

  // Opens the camera and reads a 16-bit single frame of a small region through the API.
  void OpenAndRead(uint8_t colour, uint32_t type, const char *prefix) {
    PlugKem(colour);
    Open(SINGLE_MODE);
    EXPECT_EQ(GetKAVRINType(handle), type);
    EXPECT_EQ(id.rfind(prefix, 0), 0u) << id;
    EXPECT_EQ(IsKAVRINControlAvailable(handle, CAM_COLOR) == 4u, colour == 1);
    double chipw = 0, chiph = 0, pixw = 0, pixh = 0;
    uint32_t w = 0, h = 0, bpp = 0;
    ASSERT_EQ(GetKAVRINChipInfo(handle, &chipw, &chiph, &w, &h, &pixw, &pixh, &bpp), 0u);
    EXPECT_EQ((std::vector<uint32_t>{w, h}), (std::vector<uint32_t>{5544, 3684}));
    EXPECT_EQ(pixw, 2.4);

    ASSERT_EQ(SetKAVRINBitsMode(handle, 16), 0u);
    ASSERT_EQ(SetKAVRINResolution(handle, 64, 32, 48, 8), 0u);
    ASSERT_EQ(SetKAVRINParam(handle, CONTROL_EXPOSURE, 2000), 0u);
    // The single frame is the whole chip output (42 MB): its read-out takes seconds of real
    // time under load, thousands of seconds on the scaled clock.
    ASSERT_EQ(SetKAVRINSingleFrameTimeOut(handle, 30'000'000), 0u);
    ASSERT_EQ(ExpKAVRINSingleFrame(handle), 0u);
    kavtest::Image img;
    ASSERT_EQ(img.ReadApi(handle, true, 48 * 8 * 2), 0u);
    EXPECT_EQ(img, kavtest::Expected({64 + 96, 32 + 18, 48, 8}, 1, 16));
  }
};

// Catches a factory row that builds no class (or the wrong one) for the colour type code,
// and a camera that cannot deliver a single frame through the API after its initialisation.
TEST_F(KemScan, TheColourCameraIsFoundOpenedAndReadsAFrame) { OpenAndRead(1, 4045, "KAVKEMC-"); }

// The same for the monochrome camera and its two-frame read.
TEST_F(KemScan, TheMonochromeCameraIsFoundOpenedAndReadsAFrame) { OpenAndRead(0, 4044, "KAVKEMM-"); }

}  // namespace
