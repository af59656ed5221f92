// The low-dark-current exposure thread on the step clock: when its writes reach the camera
// (sensor register 494 and FPGA register 49, timed from the thread's start), through the
// exposure start of KAVNIVC and on its own with other cameras' rows; cancels, twin starts and
// the disconnect ending it.
#include <gtest/gtest.h>
#include <libusb.h>

#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "cameras/nivc/kavnivc.h"
#include "cameras/nivc/nivc_camera.h"
#include "core/kavdevice.h"
#include "kavrin.h"
#include "sim/usb3/nivc_model.h"
#include "support/usb3_camera.h"
#include "usb3/kavdarkthread.h"

namespace {

using kavtest::NivcColour;

// A register write and when it reached the camera, in ms from the thread's start.
struct Timed {
  uint64_t ms;
  sim::RegWrite w;
  bool operator==(const Timed &) const = default;
};
void PrintTo(const Timed &t, std::ostream *os) {
  *os << t.ms << " ms ";
  sim::PrintTo(t.w, os);
}

const sim::RegWrite kEnterSensor = sim::Sensor(0x81, 494, 4), kEnterFpga = sim::Fpga(49, 0);
const sim::RegWrite kRestoreFpga = sim::Fpga(49, 1), kRestoreSensor = sim::Sensor(0x81, 494, 0);

std::vector<Timed> Switched(uint64_t enter_ms, uint64_t restore_ms) {
  return {{enter_ms, kEnterSensor}, {enter_ms, kEnterFpga}, {restore_ms, kRestoreFpga}, {restore_ms, kRestoreSensor}};
}
std::vector<Timed> RestoredOnly(uint64_t restore_ms) { return {{restore_ms, kRestoreFpga}, {restore_ms, kRestoreSensor}}; }

class DarkThread : public kavtest::Usb3CameraTest<NivcColour, sim::NivcModel, kavtest::StepClock> {
 protected:
  void SetUp() override {
    pid = 0xC269;
    Usb3CameraTest::SetUp();
  }

  // The writes to sensor register 494 and FPGA register 49 since `t0_us`, timed from it.
  std::vector<Timed> DarkWrites(uint64_t t0_us) const {
    std::vector<Timed> out;
    for (const sim::Usb3Request &r : model->journal())
      for (const sim::RegWrite &w : sim::DecodeWrites(r.setup, r.data))
        if ((w.space == sim::Space::Sensor && w.reg == 494) || (w.space == sim::Space::Fpga && w.reg == 49))
          out.push_back({(r.at_us - t0_us) / 1000, w});
    return out;
  }

  bool Running() const { return cydev[0].isExpThreadRunning != 0; }

  // Waits (bounded, real time) until the thread has cleared its flag.
  bool WaitIdle() const {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (Running()) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  }

  // Moves the clock to each moment (ms from `t0_us`) once the thread waits in a pause, then
  // waits for it to end.
  void RunThrough(uint64_t t0_us, std::initializer_list<uint64_t> moments) {
    for (uint64_t m : moments) {
      ASSERT_TRUE(clock->settle(1)) << "at " << m;
      EXPECT_TRUE(Running());
      const uint64_t now_ms = (kavtime::steady_us() - t0_us) / 1000;
      ASSERT_GT(m, now_ms);
      clock->advance_ms(m - now_ms);
    }
    ASSERT_TRUE(WaitIdle());
  }

  // An exposure of `us` whose thread has switched and then waited `ms` more, waiting again.
  uint64_t SwitchedFor(double us, uint64_t ms) {
    const uint64_t t0 = Expose(us);
    EXPECT_TRUE(clock->settle(1));
    clock->advance_ms(1000);
    EXPECT_TRUE(clock->settle(1));
    clock->advance_ms(ms);
    EXPECT_TRUE(clock->settle(1));
    return t0;
  }

  // Starts an exposure of `us` through the class; the thread's start time.
  uint64_t Expose(double us) {
    cam->SetChipExposeTime(handle, us);
    EXPECT_EQ(cam->BeginSingleExposure(handle), 0u);
    return kavtime::steady_us();
  }
};

// Catches a switch at the threshold itself (it is for longer exposures only), restore writes
// missing or sent twice, and the restore moment measured from the start instead of the switch.
TEST_F(DarkThread, ExposureStartSwitchesOnlyAboveTheThreshold) {
  const struct {
    double us;
    std::initializer_list<uint64_t> moments;
    std::vector<Timed> writes;
  } cases[] = {
      {10000000, {}, RestoredOnly(0)},
      {10000001, {1000, 1000 + 5000}, Switched(1000, 1000 + 5000)},
      {10500000, {1000, 1000 + 5500}, Switched(1000, 6500)},
      {12000000, {1000, 8000}, Switched(1000, 8000)},
      {60000000, {1000, 56000}, Switched(1000, 1000 + 55000)},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.us);
    const uint64_t t0 = Expose(c.us);
    RunThrough(t0, c.moments);
    EXPECT_EQ(DarkWrites(t0), c.writes);
    model->clear_journal();
  }
}

// Catches a cancel that returns before the restore writes, or leaves the thread running (its
// flag set, its handle unjoined) until the exposure's nominal end.
TEST_F(DarkThread, CancelInTheMiddleReturnsAfterTheRestore) {
  const uint64_t t0 = SwitchedFor(60000000, 2000);
  EXPECT_EQ(cam->CancelExposing(handle), 0u);
  // Already there when the cancel returns: after the 3 s mark (the stop's polls move the step
  // clock on), long before the nominal restore at 56 s.
  const std::vector<Timed> writes = DarkWrites(t0);
  ASSERT_EQ(writes.size(), 4u);
  EXPECT_EQ(writes[1], (Timed{1000, kEnterFpga}));
  EXPECT_EQ(writes[2].w, kRestoreFpga);
  EXPECT_EQ(writes[3].w, kRestoreSensor);
  EXPECT_GE(writes[3].ms, 3000u);
  EXPECT_LT(writes[3].ms, 56000u);
  EXPECT_FALSE(Running());
  EXPECT_FALSE(cam->exposurethread.joinable());
}

// Catches the busy flag set by the thread itself: two starts within the settle delay made two
// threads, and the first to end cleared the flag while the second still wrote registers.
TEST_F(DarkThread, TwoStartsWithinTheSettleDelayMakeOneThread) {
  const uint64_t t0 = Expose(12000000);
  ASSERT_TRUE(clock->settle(1));
  clock->advance_ms(500);
  EXPECT_EQ(cam->BeginSingleExposure(handle), 0u);
  RunThrough(t0, {1000, 8000});  // one pause at a time: a twin would be a second one
  EXPECT_EQ(DarkWrites(t0), Switched(1000, 8000));
  EXPECT_EQ(model->state().starts, 2u);
}

// Catches a thread left running when the camera disconnects (the close and the unplug): it
// would read the camera object after it went.
TEST_F(DarkThread, DisconnectDuringALongExposureEndsTheThread) {
  const uint64_t t0 = SwitchedFor(60000000, 10000);
  cam->DisConnectCamera(handle);
  EXPECT_FALSE(Running());
  EXPECT_FALSE(cam->exposurethread.joinable());
  const std::vector<Timed> writes = DarkWrites(t0);
  ASSERT_EQ(writes.size(), 4u);
  EXPECT_EQ(writes[3].w, kRestoreSensor);
  EXPECT_GE(writes[3].ms, 11000u);
  EXPECT_LT(writes[3].ms, 56000u);
}

// Catches a row's numbers ignored in favour of KAVNIVC's: a camera with a longer settle delay
// switches later (and restores as much later), and a camera whose row has no writes still holds
// its flag for the same time and sends nothing.
TEST_F(DarkThread, OtherRowsKeepTheirOwnNumbers) {
  static constexpr kavdark::Row kSlowSettle = [] {
    kavdark::Row row = kavnivc::kNivcDark;
    row.file = "KAVSLOW.CPP";
    row.settle_ms = 2000;
    return row;
  }();
  static constexpr kavdark::Row kNoWrites{
      .file = "KAVQUIET.CPP", .threshold_us = 10000000, .settle_ms = 1000, .enter = {}, .end_margin_ms = 5000, .restore = {}};
  const struct {
    const kavdark::Row *row;
    double us;
    std::initializer_list<uint64_t> moments;
    std::vector<Timed> writes;
  } cases[] = {
      {&kSlowSettle, 12000000, {2000, 2000 + 7000}, Switched(2000, 9000)},
      {&kSlowSettle, 9000000, {}, RestoredOnly(0)},
      {&kNoWrites, 12000000, {1000, 8000}, {}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.row->file);
    SCOPED_TRACE(c.us);
    KAVDARKTHREAD thread(*cam, *c.row);
    cam->camtime = c.us;
    cam->flagquit = 0;
    thread.Start(handle);
    const uint64_t t0 = kavtime::steady_us();
    RunThrough(t0, c.moments);
    EXPECT_EQ(DarkWrites(t0), c.writes);
    thread.Stop(handle, "test");
    model->clear_journal();
  }
}

}  // namespace
