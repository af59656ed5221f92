// KAVPOV behind the PCIe card, on the simulated card: the exposure start tells the card the
// frame length, the single frame comes out of the card's memory with the region below the
// blank lines, and a frame the card never holds whole ends in an error.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "cameras/pov/kavpov.h"
#include "core/kavlog.h"
#include "sim/pcie/fpga_sim.h"
#include "sim/usb3/usb3_frames.h"
#include "support/pcie_single_frame.h"
#include "support/usb3_camera.h"

namespace {

using fpgasim::Bytes;

constexpr uint32_t kWidth = 5336, kRows = 80;  // 16 rows asked, 64 blank lines above them

class PovPcie : public kavtest::PcieSingleFrameTest<KAVPOV> {
 protected:
  PovPcie() : PcieSingleFrameTest(std::make_shared<KAVPOV>(), "KAVPOVMPCIE-1") {}
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(PcieSingleFrameTest::SetUp());
    // The region's frame 80 rows deep.
    ASSERT_EQ(cam->SetChipBitsMode(&pcie, 16), 0u);
    ASSERT_EQ(cam->SetChipResolution(&pcie, 8, 0, 64, 16), 0u);
    ASSERT_EQ(cam->chipoutputsizey, kRows);
  }

  const Bytes frame = sim::Usb3FrameBytes(kWidth, kRows, 16);
};

// Catches an exposure start that leaves the card without the frame length, a frame read
// from the card cut or out of order, and the region cut from the blank lines.
TEST_F(PovPcie, SingleFrameOutOfTheCardsMemory) {
  kavtest::Image img;
  ASSERT_EQ(Expose(frame, static_cast<uint32_t>(frame.size()), img), 0u) << GetKAVRINLastError();
  EXPECT_EQ(img, kavtest::Expected({8, 64, 64, 16}, 1, 16));
  EXPECT_EQ(cam->GetChipMemoryLength(), 99719168u + 0xF00000);
}

// Catches a frame the card never holds whole delivered as a good one.
TEST_F(PovPcie, AFrameNeverHeldWholeIsAnError) {
  kavtest::Image img;
  EXPECT_EQ(Expose(frame, static_cast<uint32_t>(frame.size() / 2), img), KAVRIN_ERROR);
  EXPECT_STRNE(GetKAVRINLastError(), "");
}

}  // namespace
