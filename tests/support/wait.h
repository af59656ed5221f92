// Bounded waits for what another thread of the SDK does (the hot-plug listener, say).
#pragma once

#include <chrono>
#include <functional>
#include <thread>

#include "api/kavpnp.h"

namespace kavtest {

// Polls `done` in real time until it holds or `limit_ms` have passed; answers its last value.
inline bool WaitUntil(const std::function<bool()> &done, int limit_ms = 10000) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms);
  while (!done()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// Waits until the hot-plug listener has registered its callbacks (after InitKAVRINResource).
inline bool WaitForListener() { return WaitUntil([] { return kavrin_pnp_listening(); }); }

}  // namespace kavtest
