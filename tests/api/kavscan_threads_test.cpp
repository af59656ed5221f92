// The type query across threads: it reads the camera's record again and stores its fields in
// the slot, which another thread's query stores at the same time.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

#include "kavrin.h"
#include "sim/usb3/fev_model.h"
#include "support/usb3_camera.h"

namespace {

class TypeQueryThreads : public kavtest::Usb3ScanTest {};

// Catches a record field of the slot that two type queries write without a lock (the thread
// sanitizer reports it), and a query answering another type while the other one runs.
TEST_F(TypeQueryThreads, TwoThreadsAskTheTypeOfOneCamera) {
  auto fev = std::make_shared<sim::FevCameraModel>();
  fev->set_record(1);
  Plug(0xC175, fev);
  ASSERT_NO_FATAL_FAILURE(Open(SINGLE_MODE));
  const uint32_t code = GetKAVRINType(handle);
  ASSERT_EQ(code, cam().camtype);
  constexpr int kQueries = 100;
  std::atomic<int> other{0};
  auto ask = [&] {
    for (int i = 0; i < kQueries; ++i)
      if (GetKAVRINType(handle) != code) ++other;
  };
  std::thread second(ask);
  ask();
  second.join();
  EXPECT_EQ(other, 0);
}

}  // namespace
