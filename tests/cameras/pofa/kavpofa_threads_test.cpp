// KAVPOFA's live frames through the C API while burst mode switches, on the reader thread of
// its simulated camera.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "kavrin.h"
#include "sim/usb3/pofa_model.h"
#include "sim/usb3/usb3_frames.h"
#include "support/command_blocks.h"
#include "support/usb3_camera.h"

namespace {

using kavtest::Image;

class PofaLive : public kavtest::CommandScanTest {
 protected:
  void SetUp() override { ASSERT_NO_FATAL_FAILURE(OpenCamera<sim::PofaModel>(0xC193, 0, LIVE_MODE)); }
};

// Catches burst mode, its idle and release resetting the live reader's frame assembly from the
// API thread while the reader thread fills it (a data race, and frames torn: parts of two
// periods, or a period read from the wrong offset). After every switch the frames read are
// whole.
TEST_F(PofaLive, BurstSwitchesWhileLiveFramesFlow) {
  ASSERT_EQ(SetKAVRINResolution(handle, 64, 32, 48, 8), 0u);
  ASSERT_EQ(BeginKAVRINLive(handle), 0u);
  Image want{48, 8, 8, 1, std::vector<uint8_t>(48 * 8)};
  for (uint32_t r = 0; r < 8; ++r)
    for (uint32_t c = 0; c < 48; ++c) want.bytes[r * 48 + c] = sim::Usb3Sample8(32 + r, 64 + c);
  const auto read_whole = [&] {
    Image img;
    ASSERT_EQ(kavtest::PollFrame([&] { return img.ReadApi(handle, false, 48 * 8); }), 0u);
    EXPECT_EQ(img, want);
  };
  read_whole();
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(EnableKAVRINBurstMode(handle, true), 0u);
    read_whole();
    EXPECT_EQ(SetKAVRINBurstIDLE(handle), 0u);
    EXPECT_EQ(ReleaseKAVRINBurstIDLE(handle), 0u);
    read_whole();
    EXPECT_EQ(EnableKAVRINBurstMode(handle, false), 0u);
    read_whole();
  }
  EXPECT_EQ(StopKAVRINLive(handle), 0u);
}

}  // namespace
