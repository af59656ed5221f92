// Records the device-in and device-out callbacks of the library, with the thread each ran
// on, and lets a test wait for them.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "kavrin.h"

namespace kavtest {

class PnpEvents {
 public:
  struct Event {
    std::string id;
    std::thread::id thread;
  };

  // Registers both callbacks and empties the record.
  static void Register() {
    {
      std::lock_guard<std::mutex> lock(State().mutex);
      State().in.clear();
      State().out.clear();
    }
    RegisterPnpEventIn(&OnIn);
    RegisterPnpEventOut(&OnOut);
  }
  static std::vector<Event> In() {
    std::lock_guard<std::mutex> lock(State().mutex);
    return State().in;
  }
  static std::vector<Event> Out() {
    std::lock_guard<std::mutex> lock(State().mutex);
    return State().out;
  }
  // Wait (10 s at most) until `n` events of their kind have come.
  static bool WaitIn(size_t n) { return Wait([n] { return State().in.size() >= n; }); }
  static bool WaitOut(size_t n) { return Wait([n] { return State().out.size() >= n; }); }

 private:
  struct Record {
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<Event> in, out;
  };
  static Record &State() {
    static Record record;
    return record;
  }
  template <class Done>
  static bool Wait(Done done) {
    std::unique_lock<std::mutex> lock(State().mutex);
    return State().cv.wait_for(lock, std::chrono::seconds(10), done);
  }
  static void Add(std::vector<Event> Record::*list, char *id) {
    std::lock_guard<std::mutex> lock(State().mutex);
    (State().*list).push_back({id ? id : "", std::this_thread::get_id()});
    State().cv.notify_all();
  }
  static void OnIn(char *id) { Add(&Record::in, id); }
  static void OnOut(char *id) { Add(&Record::out, id); }
};

}  // namespace kavtest
