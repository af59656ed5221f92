// KAVPOFA's single frames through the C API, found by the scan on its simulated camera: the
// region cut from the whole output, the frame number stripped and the GPS block at the frame's
// start, the FPGA idle after each frame, and read-outs that fail answering an error.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <memory>
#include <vector>

#include "kavrin.h"
#include "sim/usb3/pofa_model.h"
#include "sim/usb3/usb3_frames.h"
#include "support/command_blocks.h"
#include "support/usb3_camera.h"

namespace {

using kavtest::Image;

class PofaFrames : public kavtest::CommandScanTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(OpenCamera<sim::PofaModel>(0xC193, 0, SINGLE_MODE));
    ASSERT_EQ(SetKAVRINParam(handle, CONTROL_EXPOSURE, 2000), 0u);
  }
  // The FPGA's last write of its idle register.
  int LastIdle() const {
    int last = -1;
    for (const sim::Usb3Request &r : camera->journal())
      if (r.setup.request == 0xB9 && r.setup.index == 35) last = r.setup.value;
    return last;
  }
};

// Catches the frame number left over the image, the GPS block not moved in front of it, the
// region cut from another place, and the FPGA left running after the frame.
TEST_F(PofaFrames, RegionWithTheGpsBlockAndTheFpgaIdle) {
  ASSERT_EQ(SetKAVRINResolution(handle, 100, 30, 64, 8), 0u);
  Image img;
  ASSERT_EQ(Single(img, 64 * 8 * 2), 0u) << GetKAVRINLastError();
  EXPECT_EQ(img, kavtest::Expected({100, 30, 64, 8}, 1, 16));
  EXPECT_EQ(LastIdle(), 0);

  std::vector<uint8_t> stamp(60);
  for (size_t i = 0; i < stamp.size(); ++i) stamp[i] = static_cast<uint8_t>(i * 3 + 7);
  camera->set_stamp(stamp);
  ASSERT_EQ(SetKAVRINParam(handle, CAM_GPS, 1), 0u);
  ASSERT_EQ(SetKAVRINResolution(handle, 0, 0, 64, 8), 0u);
  ASSERT_EQ(Single(img, 64 * 8 * 2), 0u) << GetKAVRINLastError();
  // The first row as the camera sent it (samples most significant byte first): the frame
  // number, the block, the pixels. The 512 bytes behind the number move to the start and go
  // through the byte order's swap as the samples do.
  std::vector<uint8_t> sent(1920 * 2);
  for (uint32_t c = 0; c < 1920; ++c) {
    sent[2 * c] = static_cast<uint8_t>(sim::Usb3Sample(0, c) >> 8);
    sent[2 * c + 1] = static_cast<uint8_t>(sim::Usb3Sample(0, c));
  }
  std::copy(std::begin(sim::PofaModel::kFrameNumber), std::end(sim::PofaModel::kFrameNumber), sent.begin());
  std::copy(stamp.begin(), stamp.end(), sent.begin() + 4);
  Image want = kavtest::Expected({0, 0, 64, 8}, 1, 16);
  for (size_t i = 0; i < 128; ++i) want.bytes[i] = sent[4 + (i ^ 1)];
  EXPECT_EQ(img, want);
  EXPECT_EQ(LastIdle(), 0);
}

// Catches a stall of the image endpoint left halted by the frame memory's read-out (every
// later single frame failing until the program ends), a stalled read delivered as a frame,
// and either read writing past the announced length.
TEST_F(PofaFrames, StalledReadEndsAlone) {
  ASSERT_EQ(SetKAVRINResolution(handle, 100, 30, 64, 8), 0u);
  kavtest::ExpectStalledReadEndsAlone(*camera, handle, kavtest::Expected({100, 30, 64, 8}, 1, 16));
}

// Catches a DDR read that timed out or was cancelled delivered as a good frame.
TEST_F(PofaFrames, FailedReadOutsAreErrors) { ASSERT_NO_FATAL_FAILURE(ExpectFailedReadsAreErrors()); }

}  // namespace
