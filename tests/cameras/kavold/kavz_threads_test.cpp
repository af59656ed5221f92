// A cancel from another thread while KAVZ reads its frame of 508 packets.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "cameras/kavold/kavz.h"
#include "cameras/kavold/old_ccd_fixture.h"
#include "core/kavlog.h"
#include "support/test_env.h"

namespace {

class KavzThreads : public kavtest::OldCcdTest<KAVZ> {};

// Catches: a cancel that does not end the frame read, which then goes on through every
// packet the camera still sends (the camera is not told of a cancel), and a cancelled read
// answered as a frame.
TEST_F(KavzThreads, ACancelEndsTheReadAtTheNextPacket) {
  ::testing::internal::CaptureStdout();
  cam->SetChipBinMode(handle, 1, 1);
  ::testing::internal::GetCapturedStdout();
  model->set_sends_frames(false);
  ASSERT_EQ(cam->BeginSingleExposure(handle), KAVRIN_SUCCESS);
  const std::vector<uint8_t> frame = sim::CcdCameraModel::Frame(model->blocks().back());
  const size_t packet = cam->psize;
  model->push_in(sim::CcdCameraModel::kImageEndpoint, std::vector<uint8_t>(frame.begin(), frame.begin() + 2 * packet));

  kavtest::Frame f;
  f.data.assign(cam->GetChipMemoryLength(), 0);
  std::string error;  // the reading thread's last error
  std::thread reader([&] {
    f.result = cam->GetSingleFrame(handle, &f.width, &f.height, &f.bits, &f.channels, f.data.data());
    error = GetLastErrorInfo();
  });
  ASSERT_TRUE(kavtest::WaitUntil([&] { return cam->readp == 2; }));
  EXPECT_EQ(cam->CancelExposingAndReadout(handle), KAVRIN_SUCCESS);
  model->push_in(sim::CcdCameraModel::kImageEndpoint, std::vector<uint8_t>(frame.begin() + 2 * packet, frame.end()));
  reader.join();
  EXPECT_EQ(f.result, KAVRIN_ERROR);
  EXPECT_EQ(error, "the read was cancelled");
  // The two packets, and at most the one the cancel cut short: never the rest.
  EXPECT_LE(Transfers(0x82).size(), 3u);
}

}  // namespace
