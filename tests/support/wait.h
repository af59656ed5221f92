// Bounded waits for what another thread of the SDK does (the hot-plug listener, say).
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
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

// A one-shot gate, waited on with a bound so that a broken test fails instead of hanging.
class Gate {
 public:
  void open() {
    std::lock_guard<std::mutex> lock(m_);
    open_ = true;
    cv_.notify_all();
  }
  bool wait() {
    std::unique_lock<std::mutex> lock(m_);
    return cv_.wait_for(lock, std::chrono::seconds(20), [&] { return open_; });
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  bool open_ = false;
};

// Waits until the hot-plug listener has registered its callbacks (after InitKAVRINResource).
inline bool WaitForListener() { return WaitUntil([] { return kavrin_pnp_listening(); }); }

}  // namespace kavtest
