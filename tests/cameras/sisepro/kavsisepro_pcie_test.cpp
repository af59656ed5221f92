// KAVSISEPRO behind the PCIe card, on the simulated card: the exposure start that tells the
// card the frame's length (sent even with the external trigger armed), and the single frame
// out of the card's memory with its parallel outputs put back in column order.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "cameras/sisepro/kavsisepro.h"
#include "sim/usb3/sisepro_model.h"
#include "support/card_camera.h"
#include "support/usb3_camera.h"

namespace {

constexpr int kCard = 5;
constexpr uint32_t kIndex = 3, kChunk = 65536;

class SiseProPcie : public kavtest::CardCameraTest<KAVSISEPRO> {
 protected:
  SiseProPcie() : CardCameraTest(kCard, kIndex, kChunk) {}
  void SetUp() override { Place(std::make_shared<KAVSISEPRO>(), "KAVSISEPPCIE-1"); }
};

// Catches an exposure start on the card that does not tell the receiver the frame's length
// (or is held back by the trigger, which only a USB camera waits for), and a frame from the
// card not put back in column order.
TEST_F(SiseProPcie, ExposureStartAndSingleFrame) {
  // The 2 x 2 high-gain mode on a camera without the row window: the whole 2048 x 2058 image.
  ASSERT_EQ(cam->SetReadMode(&pcie, 4), 0u);
  ASSERT_EQ(cam->SetChipBitsMode(&pcie, 16), 0u);
  ASSERT_EQ(cam->SetChipResolution(&pcie, 0, 100, 2048, 8), 0u);
  ASSERT_EQ(cam->SetTrigerFunction(&pcie, true), 0u);
  cydev[kIndex].live.frameLen = 0;
  Serve(sim::SiseProModel::RawFrame(4, 16, 0, 2058));
  kavtest::Image img;
  ASSERT_EQ(Single(img), 0u);
  EXPECT_EQ(cydev[kIndex].live.frameLen, int32_t(2048 * 2058 * 2));
  EXPECT_EQ(img, kavtest::Expected({0, 100, 2048, 8}, 1, 16));
}

}  // namespace
