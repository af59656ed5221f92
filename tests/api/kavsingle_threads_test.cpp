// The single-frame calls across threads (also run under ThreadSanitizer).
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "kavrin.h"
#include "support/api_camera.h"
#include "support/test_env.h"

// Catches the remaining-exposure state (exposure length, start time, counting flag) written
// by the exposure start under the key-operation lock while the lock-free remaining-time
// query reads and clears it on another thread: a data race that ThreadSanitizer reports.
TEST(SingleFrameThreads, TheRemainingTimeIsAskedWhileExposuresStart) {
  kavtest::UseClock<kavtest::ManualClock> clock;
  kavtest::TestDir dir;
  kavtest::EmptyBusWithTestCameraType();
  kavtest::CameraScript::Get().threads = false;
  kavtest::PlugCamera(2, 5, 0x0);
  ASSERT_EQ(InitKAVRINResource(), 0u);
  ASSERT_EQ(ScanKAVRIN(), 1u);
  void *handle = OpenKAVRIN(kavtest::TestId(0x0).c_str());
  ASSERT_NE(handle, nullptr);
  EnableKAVRINMessage(false);

  std::atomic<bool> done{false};
  std::thread asker([&] {
    while (!done) {
      const uint32_t percent = GetKAVRINExposureRemaining(handle);
      EXPECT_LE(percent, 100u);
    }
  });
  for (int round = 0; round < 200; ++round) {
    // 4 s and 5 s exposures: both long enough to be counted (the counter takes the length
    // whatever the camera answers to it).
    SetKAVRINParam(handle, CONTROL_EXPOSURE, round % 2 ? 4e6 : 5e6);
    ASSERT_EQ(ExpKAVRINSingleFrame(handle), KAVRIN_READ_DIRECTLY);
  }
  done = true;
  asker.join();
  EXPECT_GT(GetKAVRINExposureRemaining(handle), 0u);  // the manual clock moved only by the code's own sleeps
  EXPECT_EQ(CloseKAVRIN(handle), 0u);
}
