// The type query and the camera list across threads: the type query reads the camera's record
// again and stores its fields in the slot, which another thread's query stores at the same time;
// a listing runs beside the scans of the hot-plug thread and of other callers; what the hot-plug
// thread's scan could not open, a caller's scan tries again.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "kavrin.h"
#include "sim/bus/bus.h"
#include "sim/usb3/fev_model.h"
#include "support/api_camera.h"
#include "support/close_hook.h"
#include "support/logs.h"
#include "support/test_env.h"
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

namespace {

using kavtest::PlugCamera;
using kavtest::PnpEvents;
using kavtest::TestId;

// Two cameras that stay attached, found by the library's start, and a thread that lists them.
class ListingThreads : public ::testing::Test {
 protected:
  void SetUp() override {
    kavtest::EmptyBusWithTestCameraType();
    PnpEvents::Register();
    PlugCamera(2, 5, 0x1);
    PlugCamera(3, 6, 0x2);
    dir_ = std::make_unique<kavtest::TestDir>();
    ASSERT_EQ(InitKAVRINResource(), 0u);
    ASSERT_TRUE(kavtest::WaitForListener());
    ASSERT_EQ(ScanKAVRIN(), 2u);
  }

  // Lists the first two cameras again and again on a thread of its own while `disturb` runs
  // (given that thread): the passes that did not list both staying cameras, of `passes` in all.
  size_t MissedWhile(const std::function<void(const kavtest::Beside &)> &disturb, uint64_t &passes) {
    const std::set<std::string> staying = {TestId(0x1), TestId(0x2)};
    std::atomic<size_t> missed{0};
    {
      kavtest::Beside lister([&] {
        std::set<std::string> listed;
        char id[32];
        for (uint32_t i = 0; i < 2; ++i)
          if (GetKAVRINId(i, id) == 0) listed.insert(id);
        if (listed != staying) ++missed;
      });
      EXPECT_TRUE(lister.Running());
      disturb(lister);
      passes = lister.Rounds();
    }
    return missed;
  }

  kavtest::UseClock<kavtest::ScaledClock> clock;
  std::unique_ptr<kavtest::TestDir> dir_;
};

}  // namespace

// Catches a scan that cleared the camera count as it began: while the hot-plug thread identified
// a camera that arrived, the listing found no camera at all, and a program that lists and opens
// by index saw present cameras vanish.
TEST_F(ListingThreads, BothStayingCamerasAreListedWhileAnotherArrivesAndLeaves) {
  // The start announced the staying cameras already.
  const size_t ins = PnpEvents::In().size() + 1;
  kavtest::SimCamera roaming = PlugCamera(4, 7, 0x3);
  ASSERT_TRUE(PnpEvents::WaitIn(ins));
  uint64_t passes = 0;
  const size_t missed = MissedWhile(
      [&](const kavtest::Beside &lister) {
        // The arrival's scan lets go of the handle it identified the camera with only once the
        // listing has passed twice meanwhile.
        const kavtest::CloseHook hold_scan([&](int device) {
          if (device != roaming.id) return;
          const uint64_t passed = lister.Rounds();
          kavtest::WaitUntil([&] { return lister.Rounds() >= passed + 2; }, 2000);
        });
        constexpr int kRounds = 30;
        for (int round = 0; round < kRounds; ++round) {
          SCOPED_TRACE(round);
          sim::bus().leave(roaming.id);
          ASSERT_TRUE(PnpEvents::WaitOut(static_cast<size_t>(round) + 1));
          ASSERT_TRUE(sim::bus().arrive(roaming.id, 20 + round));
          ASSERT_TRUE(PnpEvents::WaitIn(ins + static_cast<size_t>(round) + 1));
        }
      },
      passes);
  EXPECT_GT(passes, 0u);
  EXPECT_EQ(missed, 0u) << "of " << passes << " passes";
  EXPECT_EQ(ScanKAVRIN(), 3u);
}

// Catches the same cleared count while another thread only counts the cameras (ScanKAVRIN with
// no arrival pending): its scan answers the right count, but a listing beside it found none.
TEST_F(ListingThreads, BothStayingCamerasAreListedWhileAnotherThreadScans) {
  uint64_t passes = 0;
  size_t wrong_counts = 0;
  const size_t missed = MissedWhile(
      [&](const kavtest::Beside &) {
        constexpr int kScans = 2000;
        for (int scan = 0; scan < kScans; ++scan)
          if (ScanKAVRIN() != 2u) ++wrong_counts;
      },
      passes);
  EXPECT_GT(passes, 0u);
  EXPECT_EQ(missed, 0u) << "of " << passes << " passes";
  EXPECT_EQ(wrong_counts, 0u);
}

namespace {

// The library started on an empty bus; the cameras arrive one by one on the hot-plug thread.
class ScanArrivals : public ::testing::Test {
 protected:
  using Ids = std::vector<std::string>;

  void SetUp() override {
    kavtest::EmptyBusWithTestCameraType();
    PnpEvents::Register();
    ASSERT_EQ(InitKAVRINResource(), 0u);
    ASSERT_TRUE(kavtest::WaitForListener());
  }
  // The identifiers GetKAVRINId hands out, in their order.
  static Ids Listed() {
    Ids ids;
    char id[32];
    for (uint32_t i = 0; GetKAVRINId(i, id) == 0; ++i) ids.emplace_back(id);
    return ids;
  }

  kavtest::UseClock<kavtest::ScaledClock> clock;
};

}  // namespace

// Catches a scan that ended its pass at a camera it could not open: the cameras after it in the
// device list were listed neither on their arrival nor by ScanKAVRIN for as long as it stayed
// plugged in, and it was tried again only when another camera arrived.
TEST_F(ScanArrivals, ACameraThatDoesNotOpenHidesNoOtherAndIsListedOnceItOpens) {
  PlugCamera(2, 5, 0x1);
  ASSERT_TRUE(PnpEvents::WaitIn(1));
  // Refused from its arrival on, every time.
  const kavtest::SimCamera refused = PlugCamera(kavtest::CameraInfo(1, 3, 6), 0x2, false);
  sim::bus().fail_open(refused.id, LIBUSB_ERROR_ACCESS);
  ASSERT_TRUE(sim::bus().arrive(refused.id));
  PlugCamera(4, 7, 0x3);
  // Arrivals are handled in turn: the refused camera's came before.
  ASSERT_TRUE(PnpEvents::WaitIn(2));
  EXPECT_EQ(PnpEvents::In()[1].id, TestId(0x3));
  EXPECT_EQ(Listed(), (Ids{TestId(0x1), TestId(0x3)}));
  const size_t tried = kavtest::Opens(refused.id);
  EXPECT_EQ(ScanKAVRIN(), 2u);
  EXPECT_EQ(kavtest::Opens(refused.id), tried + 1);
  EXPECT_EQ(Listed(), (Ids{TestId(0x1), TestId(0x3)}));

  PlugCamera(5, 8, 0x4);
  ASSERT_TRUE(PnpEvents::WaitIn(3));
  EXPECT_EQ(ScanKAVRIN(), 3u);
  EXPECT_EQ(Listed(), (Ids{TestId(0x1), TestId(0x3), TestId(0x4)}));

  // Its node may be opened now: the next scan a caller asks for lists it.
  sim::bus().fail_open(refused.id, 0);
  EXPECT_EQ(ScanKAVRIN(), 4u);
  EXPECT_EQ(Listed(), (Ids{TestId(0x1), TestId(0x3), TestId(0x4), TestId(0x2)}));
  // Every camera opened: the scans after it only count.
  kavtest::LogCapture log;
  EXPECT_EQ(ScanKAVRIN(), 4u);
  EXPECT_TRUE(log.contains("ScanKAVRINInside Not Deep Scan, just return the valid camera number"));
}
