// KAVZOS behind the PCIe card (type 0x6618D992), on the simulated card: the single frame out of
// the camera's memory with the card's frame length laid out at the exposure start, the GPS
// block behind the frame number put over the image's start, and read-outs that fail.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include "cameras/zos/kavzos.h"
#include "core/kavdevice.h"
#include "kavrin.h"
#include "sim/pcie/fpga_sim.h"
#include "sim/usb3/usb3_frames.h"
#include "sim/usb3/zos_model.h"
#include "support/card_camera.h"
#include "support/usb3_camera.h"

namespace {

using fpgasim::Bytes;
using kavtest::Image;

constexpr uint32_t kIndex = 3;

class ZosPcie : public kavtest::CardCameraTest<KAVZOS> {
 protected:
  ZosPcie() : CardCameraTest(6, kIndex, 65536) {}
  void SetUp() override {
    Place(std::make_shared<KAVZOS>(), "KAVZOSMPCIE-1", [](KAVZOS &c) { c.streammode = 0; });
    ASSERT_EQ(cam->SetChipBitsMode(&pcie, 16), 0u);
    ASSERT_EQ(cam->SetChipResolution(&pcie, 8, 10, 64, 10), 0u);
  }
  // The whole 768 x 540 output at 16 bits, the camera's frame number in its first bytes.
  static Bytes Frame() {
    Bytes frame = sim::Usb3FrameBytes(KAVZOS::kOutputWidth, KAVZOS::kOutputHeight, 16);
    std::copy(std::begin(sim::ZosModel::kFrameNumber), std::end(sim::ZosModel::kFrameNumber), frame.begin());
    return frame;
  }
};

// Catches a frame read from the card in the wrong order or cut, the region cut without the
// margins, and the slot's frame length not laid out at the exposure start.
TEST_F(ZosPcie, SingleFrame) {
  const Bytes frame = Frame();
  Serve(frame);
  Image img;
  ASSERT_EQ(Single(img, 64 * 10 * 2), 0u) << GetKAVRINLastError();
  EXPECT_EQ(img, kavtest::Expected({12, 30, 64, 10}, 1, 16));
  EXPECT_EQ(cydev[kIndex].live.frameLen, static_cast<int32_t>(frame.size()));
}

// Catches the GPS header left out on the card, taken from the frame number instead of
// behind it, or longer than the header (over the image's pixels).
TEST_F(ZosPcie, SingleFrameWithTheGpsHeader) {
  ASSERT_EQ(cam->SetGPSOn(&pcie, 1), 0u);
  Bytes frame = Frame();
  for (size_t i = 0; i < 60; ++i) frame[4 + i] = static_cast<uint8_t>(0x80 + i);
  Serve(frame);
  Image img;
  ASSERT_EQ(Single(img, 64 * 10 * 2), 0u) << GetKAVRINLastError();
  Image want = kavtest::Expected({12, 30, 64, 10}, 1, 16);
  std::copy_n(frame.begin() + 4, 44, want.bytes.begin());
  EXPECT_EQ(img, want);
}

// Catches a cancelled read or a memory that never fills answered with a frame.
TEST_F(ZosPcie, CancelledOrUnfilledReadsAreErrors) { ExpectCancelledAndUnfilledReadsFail(Frame(), 64 * 10 * 2); }

}  // namespace
