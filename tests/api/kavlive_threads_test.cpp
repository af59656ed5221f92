// Stop and cancel beside the end of a camera's link (also run under ThreadSanitizer). They take
// no camera lock, so that a cancel can end a single-frame read that waits out its exposure:
// they hold the camera's use while they talk to it instead, and a close or a departure waits
// those uses out before it disconnects. The simulated bus records every request on a closed or
// unknown device handle (a use after free on the real libusb), and the common check after each
// test fails the test that left one.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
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
// Catches a call without a camera lock that talks to the camera beside its close without
// holding the camera's use: a request or a synchronous transfer on the libusb handle the close
// closed, or a raw transfer still in flight when the close closes the handle (the simulated bus
// records each). The raw transfers wait without a time-out on an endpoint that never answers:
// the close must end them, not wait for ever.
TEST_F(LinkEnd, GuardedCallsAndRawTransfersBesideACloseNeverUseTheClosedLink) {
  const struct {
    const char *name;
    void (*call)(void *h);
  } calls[] = {
      {"GetKAVRINFWVersion", [](void *h) {
         uint8_t version[KAVRIN_FW_VERSION_LEN] = {};
         GetKAVRINFWVersion(h, version);
       }},
      {"KAVRINVendRequestRead", [](void *h) {
         uint8_t reply[8] = {};
         KAVRINVendRequestRead(h, 0xD2, 0, 0, sizeof reply, reply);
       }},
      {"KAVRINLibusbBulkTransfer", [](void *h) {
         uint8_t data[512] = {};
         int32_t moved = 0;
         KAVRINLibusbBulkTransfer(h, 0x82, data, sizeof data, &moved, 0);
       }},
      {"KAVRINReadUSB_SYNC", [](void *h) {
         uint8_t data[512] = {};
         KAVRINReadUSB_SYNC(h, 0x82, sizeof data, data, 0);
       }},
  };
  for (const auto &c : calls) {
    SCOPED_TRACE(c.name);
    for (int round = 0; round < 5; ++round) {
      SCOPED_TRACE(round);
      ASSERT_NO_FATAL_FAILURE(OpenId());
      ASSERT_EQ(InitKAVRIN(handle), 0u);
      void *h = handle;
      {
        // A raw transfer's first round lasts until the close: the close starts once it runs.
        std::atomic<int> started{0};
        Beside calls_beside([h, call = c.call, &started] {
          ++started;
          call(h);
        });
        ASSERT_TRUE(kavtest::WaitUntil([&] { return started.load() > 0; }));
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        EXPECT_EQ(CloseKAVRIN(h), 0u);
        const uint64_t after = calls_beside.Rounds() + 2;
        EXPECT_TRUE(kavtest::WaitUntil([&] { return calls_beside.Rounds() >= after; }));
      }
      handle = nullptr;
      ASSERT_EQ(sim::bus().take_misuses(), std::vector<std::string>{});
    }
  }
}

// Catches a raw transfer without a time-out made as one transfer (its close would wait for
// ever) or in slices of another length than the header states, and one with a time-out cut
// into slices: the first waits in slices of 200 ms until the close ends it (-10).
TEST_F(LinkEnd, RawTransfersWithoutATimeOutWaitInSlicesThatTheCloseEnds) {
  sim::bus().set_timeout_scale(0.01);  // the endpoint never answers: its waits run short
  const struct {
    const char *name;
    int (*call)(void *h, uint32_t timeout_ms);
  } calls[] = {
      {"KAVRINLibusbBulkTransfer", [](void *h, uint32_t timeout_ms) {
         uint8_t data[512] = {};
         int32_t moved = 0;
         return static_cast<int>(KAVRINLibusbBulkTransfer(h, 0x82, data, sizeof data, &moved, timeout_ms));
       }},
      {"KAVRINReadUSB_SYNC", [](void *h, uint32_t timeout_ms) {
         uint8_t data[512] = {};
         return static_cast<int>(KAVRINReadUSB_SYNC(h, 0x82, sizeof data, data, timeout_ms));
       }},
  };
  // The time-outs the transfers on the endpoint were given, from the `from`th on.
  const auto time_outs = [this](size_t from) {
    std::vector<unsigned> given;
    const std::vector<sim::LogEntry> transfers = Transfers(0x82);
    for (size_t i = from; i < transfers.size(); ++i) given.push_back(transfers[i].timeout);
    return given;
  };
  for (const auto &c : calls) {
    SCOPED_TRACE(c.name);
    ASSERT_NO_FATAL_FAILURE(OpenId());
    void *h = handle;
    size_t from = Transfers(0x82).size();
    EXPECT_EQ(c.call(h, 1500), LIBUSB_ERROR_TIMEOUT);
    EXPECT_EQ(time_outs(from), std::vector<unsigned>{1500});
    from = Transfers(0x82).size();
    std::atomic<int> result{1};
    std::thread raw([&] { result = c.call(h, 0); });
    EXPECT_TRUE(kavtest::WaitUntil([&] { return Transfers(0x82).size() >= from + 3; }));
    EXPECT_EQ(CloseKAVRIN(h), 0u);
    raw.join();
    handle = nullptr;
    EXPECT_EQ(result.load(), LIBUSB_ERROR_INTERRUPTED);
    const std::vector<unsigned> slices = time_outs(from);
    EXPECT_GE(slices.size(), 3u);
    EXPECT_EQ(slices, std::vector<unsigned>(slices.size(), 200));
  }
}

// Catches a set-up that reads the live frame length while the close's own stop of the stream
// rewrites it (the stop runs before the close takes the camera's lock; ThreadSanitizer reports
// the race), and a set-up that starts the camera's threads on a camera being closed.
TEST_F(LinkEnd, SetUpsBesideTheCloseOfALiveCamera) {
  for (int round = 0; round < 10; ++round) {
    SCOPED_TRACE(round);
    ASSERT_NO_FATAL_FAILURE(OpenLive());
    void *h = handle;
    {
      Beside setups([h] { InitKAVRIN(h); });
      ASSERT_TRUE(setups.Running());
      EXPECT_EQ(CloseKAVRIN(h), 0u);
    }
    handle = nullptr;
    EXPECT_EQ(cam().sensorstatusthreadon.load(), 0);
    ASSERT_EQ(sim::bus().take_misuses(), std::vector<std::string>{});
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

// Catches a camera object freed by a departure while a thread it started still runs: an
// initialisation that starts the sensor-status thread just before the departure is handled
// (the process ends in std::terminate on the hot-plug thread), and a camera that is not listed
// once, or cannot be opened, after the replugs. Six threads open, set up, start live or read a
// parameter, and close the camera while it leaves and comes back again and again.
TEST_F(LinkEnd, OpenSetUpAndCloseOnSixThreadsBesideReplugsLeaveNoCameraThreadBehind) {
  constexpr int kUsers = 6, kReplugs = 40;
  std::atomic<bool> stop{false};
  std::atomic<uint64_t> opened{0};
  std::vector<std::thread> users;
  const std::string camera = id;
  // The arrival's scan lets go of the handle it identified the camera with as slowly as a real
  // device may, so that the opens meet that moment.
  sim::bus().on_close([](int) {
    if (sim::bus().hotplug_callbacks_running() > 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  });
  for (int t = 0; t < kUsers; ++t)
    users.emplace_back([&, t] {
      for (int round = 0; !stop; ++round) {
        void *h = OpenKAVRIN(camera.c_str());
        if (h == nullptr) {
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
          continue;
        }
        ++opened;
        const bool live = (t + round) % 2 == 1;
        SetKAVRINStreamMode(h, live ? LIVE_MODE : SINGLE_MODE);
        InitKAVRIN(h);
        if (live)
          BeginKAVRINLive(h);
        else
          GetKAVRINParam(h, CONTROL_GAIN);
        CloseKAVRIN(h);
      }
    });
  for (int replug = 0; replug < kReplugs; ++replug) {
    SCOPED_TRACE(replug);
    std::this_thread::sleep_for(std::chrono::milliseconds(20 + replug % 5 * 15));
    const size_t outs = PnpEvents::Out().size(), ins = PnpEvents::In().size();
    ASSERT_TRUE(sim::bus().leave(device));
    ASSERT_TRUE(kavtest::WaitUntil([&] { return PnpEvents::Out().size() > outs; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(5 + replug % 3 * 10));
    ASSERT_TRUE(sim::bus().arrive(device, 20 + replug));
    ASSERT_TRUE(kavtest::WaitUntil([&] { return PnpEvents::In().size() > ins; }));
  }
  stop = true;
  for (std::thread &user : users) user.join();
  sim::bus().on_close(nullptr);
  EXPECT_GT(opened.load(), 0u);
  ASSERT_EQ(sim::bus().take_misuses(), std::vector<std::string>{});
  // Every open was closed by a close or a departure: no libusb handle was lost on the way.
  EXPECT_EQ(sim::bus().stats().handles, 0u);
  ASSERT_EQ(ScanKAVRIN(), 1u);
  ASSERT_NO_FATAL_FAILURE(OpenLive());
}
