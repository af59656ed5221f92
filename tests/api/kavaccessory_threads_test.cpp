// The cooling, accessory and status calls across threads: they never wait for the
// camera's key-operation lock, and the progress call's counter is shared safely.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/api_calls.h"
#include "support/logs.h"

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
