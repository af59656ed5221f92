// A close hook of the simulated bus for the length of a scope: it runs at every libusb_close
// (a test holds a scan there, for instance), and is taken away on every way out of the scope,
// a failed assertion included, so no later close runs a hook whose captures have gone.
#pragma once

#include <functional>
#include <utility>

#include "sim/bus/bus.h"

namespace kavtest {

class CloseHook {
 public:
  explicit CloseHook(std::function<void(int device)> hook) { sim::bus().on_close(std::move(hook)); }
  ~CloseHook() { sim::bus().on_close(nullptr); }
  CloseHook(const CloseHook &) = delete;
  CloseHook &operator=(const CloseHook &) = delete;
};

}  // namespace kavtest
