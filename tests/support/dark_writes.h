// The per-exposure threads in the tests: the register writes a thread made, as the simulated
// camera's journal holds them, timed from the thread's start; and a bounded wait for the slot's
// running flag to clear.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <ostream>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "camera/kavbase.h"
#include "core/kavdevice.h"
#include "core/kavtime.h"
#include "sim/usb3/usb3_camera_model.h"
#include "support/test_env.h"

namespace kavtest {

// A register write and when it reached the camera, in ms from a thread's start.
struct TimedWrite {
  uint64_t ms;
  sim::RegWrite w;
  bool operator==(const TimedWrite &) const = default;
};
inline void PrintTo(const TimedWrite &t, std::ostream *os) {
  *os << t.ms << " ms ";
  sim::PrintTo(t.w, os);
}

// The writes that `pick` selects from `model`'s journal, timed from `t0_us`.
inline std::vector<TimedWrite> TimedWrites(const sim::Usb3CameraModel &model, uint64_t t0_us,
                                           const std::function<bool(const sim::RegWrite &)> &pick) {
  std::vector<TimedWrite> out;
  for (const sim::Usb3Request &r : model.journal())
    for (const sim::RegWrite &w : sim::DecodeWrites(r.setup, r.data))
      if (pick(w)) out.push_back({(r.at_us - t0_us) / 1000, w});
  return out;
}

// Waits (bounded, real time) until slot `index` marks no per-exposure thread as running.
inline bool WaitExposureThreadIdle(uint32_t index) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (cydev[index].isExpThreadRunning != 0) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// One run of a low-dark-current thread on the step clock: an exposure of `us`, the clock moved
// to each of `moments` (ms from the start, each once the thread waits again), a cancel at the
// last moment where `cancel`, and the writes of the sensor's state register and FPGA 49 wanted
// (a cancel's restore timed at the last moment).
struct DarkRun {
  double us;
  std::vector<uint64_t> moments;
  bool cancel;
  std::vector<TimedWrite> want;
};

// The writes of sensor register `state_reg` and FPGA register 49 since `t0_us`.
inline std::vector<TimedWrite> DarkWrites(const sim::Usb3CameraModel &model, uint64_t t0_us, uint16_t state_reg) {
  return TimedWrites(model, t0_us, [state_reg](const sim::RegWrite &w) {
    return (w.space == sim::Space::Sensor && w.reg == state_reg) || (w.space == sim::Space::Fpga && w.reg == 49);
  });
}

// Each run as a single exposure of `cam` in slot 0; a cancel's restore must come before
// `nominal_restore_ms`. A cancel returns once the restore is written.
inline void ExpectDarkRuns(KAVBASE &cam, void *handle, sim::Usb3CameraModel &model, StepClock &clock,
                           uint16_t state_reg, const std::vector<DarkRun> &runs, uint64_t nominal_restore_ms) {
  for (const DarkRun &c : runs) {
    SCOPED_TRACE(::testing::Message() << c.us << " us, cancel " << c.cancel);
    cam.SetChipExposeTime(handle, c.us);
    model.clear_journal();
    const uint64_t t0 = kavtime::steady_us();
    EXPECT_EQ(cam.BeginSingleExposure(handle), 0u);
    uint64_t at = 0;
    for (uint64_t m : c.moments) {
      ASSERT_TRUE(clock.settle(1)) << m;
      clock.advance_ms(m - at);
      at = m;
    }
    if (c.cancel) {
      ASSERT_TRUE(clock.settle(1));
      EXPECT_EQ(cam.CancelExposing(handle), 0u);
      EXPECT_EQ(cydev[0].isExpThreadRunning, 0);
    }
    ASSERT_TRUE(WaitExposureThreadIdle(0));
    std::vector<TimedWrite> got = DarkWrites(model, t0, state_reg);
    // The stop's polls move the step clock on: the restore comes soon after the cancel.
    for (TimedWrite &w : got) {
      if (!c.cancel || w.ms < at) continue;
      EXPECT_LT(w.ms, nominal_restore_ms);
      w.ms = at;
    }
    EXPECT_EQ(got, c.want);
  }
}

}  // namespace kavtest
