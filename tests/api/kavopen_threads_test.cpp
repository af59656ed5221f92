// Calls that wait for a camera's key-operation lock while another thread closes that camera.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "api/kavslotaccess.h"
#include "core/kavconfig.h"
#include "core/kavlog.h"
#include "kavrin.h"
#include "sim/bus/bus.h"
#include "support/api_camera.h"
#include "support/test_env.h"

using kavtest::Journal;

namespace {

using kavtest::Gate;

// A key-operation call, with the name its lock lines carry and what it answers for a
// camera that is closed.
struct QueuedCall {
  const char *name;
  std::function<double(void *handle)> call;
  double closed_answer;
};

uint32_t Frame(void *handle) {
  static uint8_t data[64 * 48 * 2];
  uint32_t w = 0, h = 0, bpp = 0, channels = 0;
  return GetKAVRINSingleFrame(handle, &w, &h, &bpp, &channels, data);
}

uint32_t Redirect(void *handle) {
  char reply[KAVRIN_REDIRECT_REPLY_MAX] = {};
  return RedirectCommand(handle, "status", reply);
}

}  // namespace

// Catches a call that waited for the key-operation lock through a close and then used the
// libusb handle the close had closed: each call must test the camera again once it holds
// the lock, and answer as for a closed camera without sending anything.
TEST(CloseThreads, ACallQueuedBehindACloseAnswersAsForAClosedCamera) {
  const QueuedCall calls[] = {
      {"SetKAVRINParam", [](void *h) { return double(SetKAVRINParam(h, CONTROL_SPEED, 1)); }, KAVRIN_ERROR},
      {"GetKAVRINParam", [](void *h) { return GetKAVRINParam(h, CONTROL_SPEED); }, 4294967295.0},
      {"ExpKAVRINSingleFrame", [](void *h) { return double(ExpKAVRINSingleFrame(h)); }, KAVRIN_ERROR},
      {"GetKAVRINSingleFrame", [](void *h) { return double(Frame(h)); }, KAVRIN_ERROR},
      {"RedirectCommand", [](void *h) { return double(Redirect(h)); }, KAVRIN_ERROR},
      // The initialisation's configuration steps send D5 command 54 (remove_rbi_setting).
      {"InitKAVRIN", [](void *h) { return double(InitKAVRIN(h)); }, KAVRIN_ERROR},
  };
  kavtest::UseClock<kavtest::ScaledClock> clock;
  kavtest::TestDir dir("[user_config]\nremove_rbi_setting = 1\n");
  kavtest::EmptyBusWithTestCameraType();
  kavtest::CameraScript::Get().threads = false;
  kavtest::SimCamera camera = kavtest::PlugCamera(2, 5, 0x0);
  ASSERT_EQ(InitKAVRINResource(), 0u);
  ASSERT_EQ(ScanKAVRIN(), 1u);
  const std::string id = kavtest::TestId(0x0);
  is_test_sdk = true;  // the lock lines tell the test where each thread is

  for (const QueuedCall &queued : calls) {
    SCOPED_TRACE(queued.name);
    void *handle = OpenKAVRIN(id.c_str());
    ASSERT_NE(handle, nullptr);
    sim::bus().clear_log();
    Journal::Clear();

    // While the close holds the lock, the call is started and left waiting for it.
    Gate waiting;
    std::thread caller;
    std::atomic<double> answer{0};
    const std::string waits = std::string("KAVRIN|KAVRIN|LOCK Warning ") + queued.name + " key option ?";
    SetDebugLogFunction([&](const std::string &text) {
      if (text == waits) waiting.open();
      if (text == "KAVRIN|KAVRIN|LOCK Warning CloseKAVRIN Lock key +" && !caller.joinable()) {
        caller = std::thread([&] { answer = queued.call(handle); });
        EXPECT_TRUE(waiting.wait());
      }
    });
    EXPECT_EQ(CloseKAVRIN(handle), 0u);
    ASSERT_TRUE(caller.joinable());
    caller.join();
    SetDebugLogFunction(nullptr);

    EXPECT_EQ(answer.load(), queued.closed_answer);
    // Nothing of the call reached the camera object or the device after the disconnect.
    const std::vector<std::string> journal = Journal::Entries();
    ASSERT_FALSE(journal.empty());
    EXPECT_EQ(journal.back(), "DisConnectCamera");
    const std::vector<sim::LogEntry> log = sim::bus().log(camera.id);
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back().op, sim::Op::Close);
  }
}
