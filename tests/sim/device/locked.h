// A setting of a simulated device changed under the device's lock: the tests change a
// model's behaviour from their own thread while the bus serves its requests.
#pragma once

#include <mutex>
#include <utility>

namespace sim {

template <class Field, class Value>
void SetLocked(std::mutex &mutex, Field &field, Value &&value) {
  std::lock_guard lock(mutex);
  field = std::forward<Value>(value);
}

}  // namespace sim
