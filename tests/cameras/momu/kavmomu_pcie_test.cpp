// KAVMOMU behind the PCIe card (the Pro camera's layout), on the simulated card: the
// exposure start tells the card the frame's length, the single frame comes out of the card's
// memory with its row pairs put back in order and its samples unswapped, and a frame the
// card never holds whole ends in an error.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "cameras/momu/kavmomu.h"
#include "core/kavlog.h"
#include "sim/pcie/fpga_sim.h"
#include "sim/usb3/momu_model.h"
#include "support/pcie_single_frame.h"
#include "support/usb3_camera.h"

namespace {

using fpgasim::Bytes;
using sim::MomuCameraModel;

constexpr uint32_t kRows = 16, kFirstRow = 40;

class MomuPcie : public kavtest::PcieSingleFrameTest<KAVMOMU> {
 protected:
  MomuPcie() : PcieSingleFrameTest(std::make_shared<KAVMOMU>(true), "KAVMOMUPCIE-1") {}
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(PcieSingleFrameTest::SetUp());
    ASSERT_EQ(cam->SetChipBitsMode(&pcie, 16), 0u);
    // The hardware window: 16 rows from row 40.
    ASSERT_EQ(cam->SetChipResolution(&pcie, 8, kFirstRow, 64, kRows), 0u);
    ASSERT_EQ(cam->chipoutputsizey, kRows);
  }

  const Bytes frame = MomuCameraModel::Layout(kFirstRow, kRows, 16, true);
};

// Catches an exposure start that leaves the card without the frame's length, row pairs left
// in channel order, a byte swap of the Pro's samples, and the region cut from the wrong rows.
TEST_F(MomuPcie, SingleFrameOutOfTheCardsMemory) {
  kavtest::Image img;
  ASSERT_EQ(Expose(frame, static_cast<uint32_t>(frame.size()), img), 0u) << GetKAVRINLastError();
  kavtest::Image want{64, kRows, 16, 1, std::vector<uint8_t>(64 * kRows * 2)};
  for (uint32_t r = 0; r < kRows; ++r)
    for (uint32_t c = 0; c < 64; ++c)
      kavtest::PutSample(want.bytes, r * 64 + c, MomuCameraModel::Sample(kFirstRow + r, 8 + c, 16), 16);
  EXPECT_EQ(img, want);
}

// Catches a frame the card never holds whole delivered as a good one.
TEST_F(MomuPcie, AFrameNeverHeldWholeIsAnError) {
  kavtest::Image img;
  EXPECT_EQ(Expose(frame, static_cast<uint32_t>(frame.size() / 2), img), KAVRIN_ERROR);
  EXPECT_STRNE(GetKAVRINLastError(), "");
}

}  // namespace
