// Stop and cancel beside the end of a camera's link (also run under ThreadSanitizer). They take
// no camera lock, so that a cancel can end a single-frame read that waits out its exposure:
// they hold the camera's use while they talk to it instead, and a close or a departure waits
// those uses out before it disconnects. The simulated bus records every request on a closed or
// unknown device handle (a use after free on the real libusb), and the common check after each
// test fails the test that left one.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "kavrin.h"
#include "sim/bus/bus.h"
#include "support/usb3_camera.h"

namespace {
using kavtest::Beside;
using kavtest::CaptureCamera;
using kavtest::PnpEvents;

constexpr uint16_t kTestPid = 0xC414;
constexpr int kRounds = 30;

class LinkEnd : public kavtest::Usb3ScanTest {
 protected:
  void SetUp() override {
    PnpEvents::Register();
    AddType(kTestPid, CaptureCamera::kTypeCode, "KAVLINKTEST-",
            [](const kavdisc::CameraArgs &) -> KAVBASE * { return new CaptureCamera; });
    Plug(kTestPid);
    ASSERT_NO_FATAL_FAILURE(Find());
  }

  // Opens the listed camera in live mode, initialised, with its stream running.
  void OpenLive() {
    ASSERT_NO_FATAL_FAILURE(OpenId());
    ASSERT_EQ(SetKAVRINStreamMode(handle, LIVE_MODE), 0u);
    ASSERT_EQ(InitKAVRIN(handle), 0u);
    ASSERT_EQ(BeginKAVRINLive(handle), 0u);
  }

  // While `end` runs, one thread stops the stream of `h` again and again and another cancels
  // both ways; both go on for a few rounds after it.
  static void StopAndCancelAround(void *h, const std::function<void()> &end) {
    Beside stops([h] { StopKAVRINLive(h); });
    Beside cancels([h] {
      CancelKAVRINExposingAndReadout(h);
      CancelKAVRINExposing(h);
    });
    ASSERT_TRUE(stops.Running());
    ASSERT_TRUE(cancels.Running());
    end();
    const uint64_t after = stops.Rounds() + 2, cancelled = cancels.Rounds() + 2;
    EXPECT_TRUE(kavtest::WaitUntil([&] { return stops.Rounds() >= after && cancels.Rounds() >= cancelled; }));
  }
};

}  // namespace

// Catches a stop or cancel that looked the camera up before a close and then sent its requests
// on the libusb handle the close had closed; also two closes of the camera at once.
TEST_F(LinkEnd, StopsAndCancelsBesideACloseNeverUseTheClosedLink) {
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(round);
    ASSERT_NO_FATAL_FAILURE(OpenLive());
    void *h = handle;
    uint32_t other = 1;
    StopAndCancelAround(h, [&] {
      // Every other round a second close of the same camera runs beside the first.
      std::thread second;
      if (round % 2 == 1) second = std::thread([&] { other = CloseKAVRIN(h); });
      EXPECT_EQ(CloseKAVRIN(h), 0u);
      if (second.joinable()) second.join();
    });
    handle = nullptr;
    if (round % 2 == 1) {
      EXPECT_EQ(other, 0u);
    }
    ASSERT_EQ(sim::bus().take_misuses(), std::vector<std::string>{});
    // Closed means closed: a stop and a cancel now find no camera under the handle.
    EXPECT_EQ(StopKAVRINLive(h), 0u);
    EXPECT_EQ(CancelKAVRINExposing(h), KAVRIN_ERROR);
  }
}
// Catches a stop or cancel that outlives its camera's departure: a request on the departed
// camera's closed handle, a slot of the new arrival read or changed midway (ThreadSanitizer),
// and a listed camera that cannot be opened after the replug. Every other round the caller
// closes the camera beside the departure's own close.
TEST_F(LinkEnd, StopsAndCancelsBesideAReplugLeaveTheReturnedCameraOpenable) {
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(round);
    ASSERT_NO_FATAL_FAILURE(OpenLive());
    void *h = handle;
    StopAndCancelAround(h, [&] {
      const size_t outs = PnpEvents::Out().size(), ins = PnpEvents::In().size();
      ASSERT_TRUE(sim::bus().leave(device));
      if (round % 2 == 1) CloseKAVRIN(h);
      ASSERT_TRUE(kavtest::WaitUntil([&] { return PnpEvents::Out().size() > outs; }));
      ASSERT_TRUE(sim::bus().arrive(device, 20 + round));
      // The arrival is announced once its scan has registered the camera.
      ASSERT_TRUE(kavtest::WaitUntil([&] { return PnpEvents::In().size() > ins; }));
    });
    handle = nullptr;
    ASSERT_EQ(sim::bus().take_misuses(), std::vector<std::string>{});
    ASSERT_EQ(ScanKAVRIN(), 1u);
  }
  ASSERT_NO_FATAL_FAILURE(OpenLive());
}
