// The GOS camera's live stream (the transfer ring; its single frames come from its frame
// memory) through a stall of its image endpoint, through the C API (also run under
// ThreadSanitizer).
#include <gtest/gtest.h>
#include <libusb.h>

#include <atomic>
#include <string>
#include <vector>

#include "kavrin.h"
#include "sim/bus/bus.h"
#include "sim/usb3/gos_model.h"
#include "support/test_env.h"
#include "support/usb3_camera.h"

namespace {

constexpr uint8_t kImageEndpoint = 0x81;
constexpr const char *kHalted = "image stream ended: endpoint halted";

std::atomic<int> transfer_errors{0};

class GosHalt : public kavtest::Usb3ScanTest {
 protected:
  void SetUp() override {
    gos = std::make_shared<sim::GosModel>();
    Plug(sim::GosModel::kProduct, gos);
    transfer_errors = 0;
    RegisterTransferEventError([] { ++transfer_errors; });
  }
  void TearDown() override {
    RegisterTransferEventError(nullptr);
    Usb3ScanTest::TearDown();
  }

  size_t Clears() const {
    size_t n = 0;
    for (const sim::LogEntry &e : sim::bus().log(device)) n += e.op == sim::Op::ClearHalt && e.endpoint == kImageEndpoint;
    return n;
  }

  // The live image of region (8, 2) 32 x 6: output row 2 + 70 + r, column 8 + 4 + c.
  static kavtest::Image Want() {
    kavtest::Image want{32, 6, 16, 1, std::vector<uint8_t>(32 * 6 * 2)};
    for (uint32_t r = 0; r < 6; ++r)
      for (uint32_t c = 0; c < 32; ++c)
        kavtest::PutSample(want.bytes, r * 32 + c, sim::GosModel::Sample(2 + 70 + r, 8 + 4 + c), 16);
    return want;
  }
  kavtest::Image Live() {
    kavtest::Image img;
    EXPECT_EQ(kavtest::PollFrame([&] { return img.ReadApi(handle, false, 32 * 6 * 2); }), 0u);
    return img;
  }

  std::shared_ptr<sim::GosModel> gos;
};

// Catches a DDR camera's live stream that a stall ends silently or for good: a stall that a
// clear ends is repaired by the reader and frames come back without a report; one that stays
// ends the stream with the error (last error and transfer-error callback), and the next live
// start streams again.
TEST_F(GosHalt, LiveStreamThroughAStallAndAnEndpointThatStaysHalted) {
  Open(LIVE_MODE);
  ASSERT_EQ(SetKAVRINResolution(handle, 8, 2, 32, 6), 0u);
  ASSERT_EQ(BeginKAVRINLive(handle), 0u);
  EXPECT_EQ(Live(), Want());

  gos->stall(kImageEndpoint);
  ASSERT_TRUE(kavtest::WaitUntil([&] { return Clears() == 1; }));
  ClearKAVRINImageQueue(handle);  // a frame from now on came after the clear
  EXPECT_EQ(Live(), Want());
  EXPECT_EQ(transfer_errors, 0);

  PutLastErrorInfo("before the stall");
  gos->stall(kImageEndpoint, sim::DeviceModel::kPersistent);
  kavtest::Image img;
  ASSERT_TRUE(kavtest::WaitUntil([&] {
    return img.ReadApi(handle, false, 32 * 6 * 2) == KAVRIN_ERROR && std::string(GetLastErrorInfo()) == kHalted;
  }));
  EXPECT_EQ(img.ReadApi(handle, false, 32 * 6 * 2), KAVRIN_ERROR);
  EXPECT_STREQ(GetLastErrorInfo(), kHalted);
  EXPECT_EQ(transfer_errors, 1);
  EXPECT_EQ(sim::bus().stats().in_flight, 0u);

  gos->stall(kImageEndpoint);  // mended: the next clear ends the halt
  ASSERT_EQ(BeginKAVRINLive(handle), 0u);
  EXPECT_EQ(Live(), Want());
  EXPECT_EQ(transfer_errors, 1);
  EXPECT_EQ(StopKAVRINLive(handle), 0u);
}

}  // namespace
