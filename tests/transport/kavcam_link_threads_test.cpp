// The USB-link lock of a camera: every control and interrupt transfer runs under it,
// the frame read does not, and the recovery runs under it without taking it a second time;
// its lost-camera message comes on the message thread, with the lock free.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "support/bus_camera.h"

namespace {

using namespace std::chrono_literals;
using kavtest::MustReturn;

class KavcamLinkLock : public kavtest::SimCameraTest {};

// Catches a transfer that runs outside the lock: while the test holds it, nothing may
// reach the device.
TEST_F(KavcamLinkLock, EveryControlAndInterruptTransferWaitsForTheLock) {
  Open();
  const struct {
    const char *name;
    std::function<uint32_t(KAVCAM &, void *)> call;
  } rows[] = {
      {"vendTXD_Ex", [](KAVCAM &c, void *h) { uint8_t b = 1; return c.vendTXD_Ex(h, 0xD1, 0, 0, &b, 1); }},
      {"vendRXD_Ex", [](KAVCAM &c, void *h) { uint8_t b = 0; return c.vendRXD_Ex(h, 0xD2, 0, 0, &b, 1); }},
      {"iTXD_Ex", [](KAVCAM &c, void *h) { uint8_t b = 1; return c.iTXD_Ex(h, &b, 1, 0x03); }},
      {"iRXD_Ex", [](KAVCAM &c, void *h) { uint8_t b = 0; return c.iRXD_Ex(h, &b, 1, 0x83); }},
  };
  model->answer({0xC0, 0xD2, -1, -1}, sim::Answer::bytes({1}), sim::ScriptedModel::kForever);
  for (const auto &row : rows) {
    SCOPED_TRACE(row.name);
    model->push_in(0x83, {1});
    sim::bus().clear_log();
    std::unique_lock<std::mutex> held(cam->usblinkmutex);
    std::atomic<uint32_t> result{0xABCD};
    std::thread t([&] { result = row.call(*cam, handle); });
    std::this_thread::sleep_for(50ms);
    EXPECT_TRUE(sim::bus().log(id).empty());
    EXPECT_EQ(result.load(), 0xABCDu);
    held.unlock();
    t.join();
    EXPECT_EQ(result.load(), KAVRIN_SUCCESS);
    EXPECT_EQ(sim::bus().log(id).size(), 1u);
  }
}

// The frame read takes no lock: it runs while another thread holds it.
TEST_F(KavcamLinkLock, FrameReadRunsWhileTheLockIsHeld) {
  Open();
  model->push_in(0x82, std::vector<uint8_t>(16, 7));
  std::lock_guard<std::mutex> held(cam->usblinkmutex);
  uint8_t frame[16] = {};
  MustReturn([&] { EXPECT_EQ(cam->readUSB2B(handle, frame, 8, 2, nullptr, 0), KAVRIN_SUCCESS); });
  EXPECT_EQ(frame[15], 7);
}

// A mute interrupt endpoint: its read used to wait for ever under the lock, so every other
// request of the camera waited with it. Now it gives up after its bound, and a control
// request made meanwhile on another thread goes through after it.
TEST_F(KavcamLinkLock, MuteInterruptEndpointHoldsControlRequestsOnlyForItsBound) {
  Open();
  sim::bus().set_timeout_scale(0.01);  // the 5000 ms bound costs 50 ms
  model->answer({0xC0, 0xD2, -1, -1}, sim::Answer::bytes({0x5A}));
  std::atomic<uint32_t> mute{0xABCD};
  std::thread reader([&] {
    uint8_t b[8] = {};
    mute = cam->iRXD_Ex(handle, b, 8, 0x83);  // nothing ever comes on 0x83
  });
  while (cam->usblinkmutex.try_lock()) {  // until the read holds the lock
    cam->usblinkmutex.unlock();
    std::this_thread::yield();
  }
  uint8_t reply = 0;
  MustReturn([&] { EXPECT_EQ(cam->vendRXD_Ex(handle, 0xD2, 0, 0, &reply, 1), KAVRIN_SUCCESS); });
  reader.join();
  EXPECT_EQ(mute.load(), KAVRIN_ERROR);
  EXPECT_EQ(reply, 0x5A);
}

// What the message callback saw of the lock, and on which thread it ran.
std::atomic<int> lock_free_in_callback{-1};
std::atomic<bool> called_on_raising_thread{false};
std::thread::id raising_thread;
KAVBASE *callback_camera = nullptr;

int CheckLockInCallback(void *, long, char *, void *) {
  // The request that raised the message lets go of the lock as it returns: a callback that
  // runs free gets it then (one called under it, on the raising thread, never does).
  bool got = false;
  for (int i = 0; i < 5000 && !got; ++i) {
    got = callback_camera->usblinkmutex.try_lock();
    if (!got) std::this_thread::sleep_for(1ms);
  }
  if (got) callback_camera->usblinkmutex.unlock();
  lock_free_in_callback = got ? 1 : 0;
  if (std::this_thread::get_id() == raising_thread) called_on_raising_thread = true;
  return 0;
}

// Catches a recovery that takes the lock again (a deadlock), and a lost-camera message
// delivered while the lock is held or on the thread that holds it: a callback that calls or
// closes the camera would wait for itself there.
TEST_F(KavcamLinkLock, RecoveryEndsAndTheLostMessageComesWithTheLockFree) {
  Open();
  PutInSlot();
  callback_camera = cam.get();
  raising_thread = std::this_thread::get_id();
  callback_message = &CheckLockInCallback;
  sim::bus().leave(id);
  const struct {
    const char *name;
    std::function<uint32_t()> call;
    uint32_t result;
  } rows[] = {
      {"vendTXD_Ex", [&] { uint8_t b = 1; return cam->vendTXD_Ex(handle, 0xD1, 0, 0, &b, 1); }, KAVRIN_ERROR},
      {"vendRXD_Ex", [&] { uint8_t b = 0; return cam->vendRXD_Ex(handle, 0xD2, 0, 0, &b, 1); }, KAVRIN_ERROR},
      {"iTXD_Ex", [&] { uint8_t b = 1; return cam->iTXD_Ex(handle, &b, 1, 0x03); }, KAVRIN_ERROR},
      {"iRXD_Ex", [&] { uint8_t b = 0; return cam->iRXD_Ex(handle, &b, 1, 0x83); }, KAVRIN_ERROR},
  };
  for (const auto &row : rows) {
    SCOPED_TRACE(row.name);
    lock_free_in_callback = -1;
    MustReturn([&] { EXPECT_EQ(row.call(), row.result); });
    ASSERT_TRUE(kavtest::WaitForMessages());
    EXPECT_EQ(lock_free_in_callback.load(), 1);
    ASSERT_TRUE(cam->usblinkmutex.try_lock());
    cam->usblinkmutex.unlock();
  }
  EXPECT_FALSE(called_on_raising_thread.load());
  EXPECT_EQ(cam->flagquit.load(), 1);
}

}  // namespace
