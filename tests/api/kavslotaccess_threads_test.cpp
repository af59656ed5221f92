// The camera guard across threads: the hot-plug listener releases a slot while API
// threads use or wait for that camera.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "api/kavslotaccess.h"
#include "api/kavslotrelease.h"
#include "core/kavconfig.h"
#include "core/kavlog.h"
#include "support/spy_cameras.h"
#include "support/test_env.h"

using kavtest::CameraRecord;
using kavtest::PlaceCamera;
using kavtest::TestCamera;

namespace {

using kavtest::Gate;

void *const kHandle = reinterpret_cast<void *>(uintptr_t{0x4000});

// What an exported key-operation call does with a handle: look it up, take the camera's
// key-operation lock, and run the camera operation only when the slot still holds the camera.
struct Call {
  std::atomic<bool> ran{false};
  std::atomic<bool> gave_up{false};
  void run(const char *name) {
    CameraRef cam = kavrin_handle2camera(kHandle);
    if (!cam) {
      gave_up = true;
      return;
    }
    KeyOperationLock lock(cam, name);
    if (!lock) {
      gave_up = true;
      return;
    }
    cam->SetChipExposeTime(kHandle, 1000.0);
    ran = true;
  }
};

class GuardThreads : public ::testing::Test {
 protected:
  void SetUp() override {
    record = std::make_shared<CameraRecord>();
    camera = std::make_shared<TestCamera>(record);
    PlaceCamera(0, camera, "KAVX-1", kHandle, /*open=*/true);
    numdev = 1;
    is_test_sdk = true;  // the lock lines tell the test where each thread is
  }
  void TearDown() override { SetDebugLogFunction(nullptr); }

  // Runs the action of a line on the thread that logs it (the log hook runs there).
  void OnLines(std::map<std::string, std::function<void()>> actions) {
    SetDebugLogFunction([actions = std::move(actions)](const std::string &text) {
      if (auto it = actions.find(text); it != actions.end()) it->second();
    });
  }

  std::shared_ptr<CameraRecord> record;
  std::shared_ptr<TestCamera> camera;
};

}  // namespace

// The release of a departing camera deleted the object that held the lock a waiting call
// slept on; that call then locked and used freed memory.
TEST_F(GuardThreads, ACallWaitingOnADepartingCameraGivesUpAndNeverTouchesTheFreedObject) {
  Gate exposing, finish_first, release_waits, release_holds, waiter_waits;
  std::weak_ptr<TestCamera> watch = camera;
  // A first call holds the key-operation lock inside a camera operation until let go.
  camera->on_exposure = [&] {
    exposing.open();
    EXPECT_TRUE(finish_first.wait());
  };
  camera.reset();  // from here on only the slot and the calls hold the camera
  OnLines({
      {"KAVRIN|KAVRIN|LOCK Warning ReleaseKAVRINResourceOne key option ?", [&] { release_waits.open(); }},
      // The release, holding both locks, is held up until the second call waits for the lock.
      {"KAVRIN|KAVRIN|LOCK Warning ReleaseKAVRINResourceOne usb link +",
       [&] {
         release_holds.open();
         EXPECT_TRUE(waiter_waits.wait());
       }},
      {"KAVRIN|KAVRIN|LOCK Warning Waiter key option ?", [&] { waiter_waits.open(); }},
  });

  Call first, waiter;
  std::thread api1([&] { first.run("First"); });
  ASSERT_TRUE(exposing.wait());
  std::thread listener([] { ReleaseKAVRINResourceOne(0); });
  ASSERT_TRUE(release_waits.wait());
  std::this_thread::sleep_for(std::chrono::milliseconds(20));  // the release blocks on the lock
  finish_first.open();
  api1.join();
  ASSERT_TRUE(release_holds.wait());
  std::thread api2([&] { waiter.run("Waiter"); });
  api2.join();
  listener.join();
  SetDebugLogFunction(nullptr);

  EXPECT_TRUE(first.ran);
  EXPECT_TRUE(waiter.gave_up);
  EXPECT_FALSE(waiter.ran);
  EXPECT_EQ(record->exposures, 1);  // only the first call's
  EXPECT_EQ(record->destroyed, 1);  // gone with the last reference, exactly once
  EXPECT_TRUE(watch.expired());
  EXPECT_FALSE(cydev[0].vade);
  EXPECT_EQ(numdev, 0u);
}

TEST_F(GuardThreads, ACallWaitingOnACameraThatStaysGoesOnOnceTheLockIsFree) {
  Gate exposing, go;
  std::atomic<int> entered{0};
  camera->on_exposure = [&] {
    if (++entered == 1) {
      exposing.open();
      EXPECT_TRUE(go.wait());
    }
  };
  OnLines({{"KAVRIN|KAVRIN|LOCK Warning Second key option ?", [&] { go.open(); }}});
  Call first, second;
  std::thread api1([&] { first.run("First"); });
  ASSERT_TRUE(exposing.wait());
  std::thread api2([&] { second.run("Second"); });
  api1.join();
  api2.join();
  SetDebugLogFunction(nullptr);
  EXPECT_TRUE(first.ran);
  EXPECT_TRUE(second.ran);
  EXPECT_FALSE(second.gave_up);
  EXPECT_EQ(record->exposures, 2);
  EXPECT_EQ(record->destroyed, 0);
}

// Many calls race with the release: each either runs before the camera leaves its slot or
// gives up; none runs on a released camera, and the object goes exactly once.
TEST_F(GuardThreads, CallsRacingWithTheReleaseNeverUseAReleasedCamera) {
  is_test_sdk = false;
  std::atomic<bool> released{false};
  std::atomic<int> late_runs{0};
  camera->on_exposure = [&] {
    if (released) ++late_runs;
  };
  camera.reset();
  std::vector<Call> results(8);
  std::vector<std::thread> calls;
  for (Call &call : results) {
    calls.emplace_back([&call] {
      for (int i = 0; i < 200 && !call.gave_up; ++i) call.run("Racer");
    });
  }
  std::thread listener([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ReleaseKAVRINResourceOne(0);
    released = true;
  });
  for (std::thread &t : calls) t.join();
  listener.join();
  EXPECT_EQ(late_runs, 0);
  EXPECT_EQ(record->destroyed, 1);
}
