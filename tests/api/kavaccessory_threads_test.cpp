// The cooling, accessory and status calls across threads: they never wait for the
// camera's key-operation lock, a cooling target and a manual power beside it leave the
// camera where the SDK believes it is, and the progress call's counter is shared safely.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "sim/usb3/fev_model.h"
#include "support/api_calls.h"
#include "support/logs.h"
#include "support/usb3_camera.h"
#include "usb3/kavgrivcoolbase.h"

namespace {

using kavtest::AccessoryCall;
using kavtest::AccessoryCalls;
using kavtest::LogCapture;
using kavtest::PlaceSpy;
using kavtest::SpyCamera;

void *const kHandle = reinterpret_cast<void *>(uintptr_t{0x6000});

// Catches a call that takes the key-operation lock: it would wait behind a single-frame
// read of another thread for the whole exposure.
TEST(AccessoryThreads, CallsRunWhileAnotherThreadHoldsTheKeyOperationLock) {
  auto spy = std::make_shared<SpyCamera>();
  PlaceSpy(0, spy, kHandle);
  CameraRef cam = kavrin_handle2camera(kHandle);
  auto lock = std::make_unique<KeyOperationLock>(cam, "GetKAVRINSingleFrame");
  ASSERT_TRUE(*lock);

  std::atomic<size_t> done{0};
  std::thread caller([&] {
    for (const AccessoryCall &row : AccessoryCalls()) {
      row.call(kHandle);
      ++done;
    }
  });
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (done < AccessoryCalls().size() && std::chrono::steady_clock::now() < give_up)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  const size_t finished = done;
  lock.reset();  // lets a call that did wait go on, so that the thread can be joined
  caller.join();
  EXPECT_EQ(finished, AccessoryCalls().size()) << "stuck at " << AccessoryCalls()[finished].name;
}

// Catches a target and a manual power whose store and requests interleave: the manual
// power's mode request reaching the camera after the target's while the SDK keeps the
// target, so that the same target set again answers 0, sends nothing, and leaves the camera
// on manual power. A regulation thread repeats its target while the user sets a power.
class CoolerThreads : public kavtest::Usb3ScanTest {};

TEST_F(CoolerThreads, ATargetSetAgainAfterAManualPowerBesideItReachesTheCamera) {
  auto fev = std::make_shared<sim::FevCameraModel>();
  fev->set_record(0);
  Plug(0xC175, fev);
  ASSERT_NO_FATAL_FAILURE(Open(SINGLE_MODE));
  using Bytes = std::vector<uint8_t>;
  constexpr double kTarget = -10;
  const std::array<uint8_t, 3> target = KAVGRIVCOOLBASE::TargetBytes(kTarget);
  const std::vector<Bytes> regulating = {{0xF4, 1, 0}, {0xF3, target[0], target[1], target[2]}};
  constexpr int kRounds = 50;
  for (int round = 0; round < kRounds; ++round) {
    fev->clear_journal();
    std::atomic<int> calls{0};
    std::atomic<bool> done{false};
    std::thread regulation([&] {
      while (!done) {
        ControlKAVRINTemp(handle, kTarget);
        ++calls;
      }
    });
    while (calls == 0) std::this_thread::yield();
    SetKAVRINParam(handle, CONTROL_MANULPWM, 100);
    done = true;
    regulation.join();
    ASSERT_EQ(ControlKAVRINTemp(handle, kTarget), 0u);
    const std::vector<Bytes> sent = fev->cooler_requests();
    ASSERT_GE(sent.size(), 2u);
    // The camera's last mode request is regulation, and its last target the one set.
    ASSERT_EQ(std::vector<Bytes>(sent.end() - 2, sent.end()), regulating) << "round " << round;
  }
}

// Threads polling the progress together: each call gets its own count, so the start
// line comes exactly on the 1st and the 201st of 400 calls.
TEST(AccessoryThreads, ProgressCountIsSharedSafely) {
  LogCapture log;
  std::vector<std::thread> pollers;
  for (int t = 0; t < 4; ++t) {
    pollers.emplace_back([] {
      for (int i = 0; i < 100; ++i) GetKAVRINReadingProgress(nullptr);
    });
  }
  for (std::thread &p : pollers) p.join();
  std::multiset<std::string> lines;
  for (const std::string &l : log.lines())
    if (l.rfind("|KAVRIN|kavaccessory.cpp|GetKAVRINReadingProgress start", 0) == 0) lines.insert(l);
  EXPECT_EQ(lines, (std::multiset<std::string>{
                       "|KAVRIN|kavaccessory.cpp|GetKAVRINReadingProgress start  Count:1",
                       "|KAVRIN|kavaccessory.cpp|GetKAVRINReadingProgress start  Count:201",
                   }));
}

}  // namespace
