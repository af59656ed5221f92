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

#include "core/kavdevice.h"
#include "sim/usb3/usb3_camera_model.h"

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

}  // namespace kavtest
