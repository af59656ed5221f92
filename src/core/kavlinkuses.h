// The uses of a camera's link (its libusb handle, its card channel) by the calls that take no
// camera lock: stop, cancels, the live frame read and the calls that hand their arguments to
// one camera operation. Such a call counts itself in before it touches the link and out when
// it is done; a close or a departure shuts the gate and waits those uses out before it
// disconnects. A call that comes after the gate was shut is not let in and answers as for a
// closed camera. While a call is in, the link stays open: its handle value cannot be given to
// another open, and the slot keeps its camera (the close, the departure and the release wait
// for the call), so what the camera code looks up by that handle midway is the call's own
// camera and slot.
//
// A departure retires the gate first: no open connects the camera again before its slot is
// released.
//
// The gate of a new camera object is open: whether the camera may be used is its slot's to say
// (open, not lost) until the first close shuts the gate.
//
// Every use is bounded by its own requests' time-outs, so the wait is too. A use never waits
// for the camera's key-operation lock, under which the close waits for the uses.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

class LinkUses {
 public:
  // The link is being connected: calls may come in (the slot tells whether the camera is open).
  // False for a departed camera, which is never connected again.
  bool open() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (retired_) return false;
    open_ = true;
    return true;
  }
  // The camera left: no open connects it again before its slot is released.
  void retire() {
    std::lock_guard<std::mutex> lock(mutex_);
    retired_ = true;
  }
  // Counts a use in; false (nothing counted) while the gate is shut.
  bool enter() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!open_) return false;
    ++uses_;
    return true;
  }
  void leave() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (--uses_ == 0) idle_.notify_all();
  }
  // Whether a close has shut the gate: a use that waits on the device in slices (a raw
  // synchronous transfer without a bound of its own) ends at the next one.
  bool shut() {
    std::lock_guard<std::mutex> lock(mutex_);
    return !open_;
  }
  // Shuts the gate and waits until every use that came in has left. Shut already: waits too.
  void close() {
    std::unique_lock<std::mutex> lock(mutex_);
    open_ = false;
    idle_.wait(lock, [this] { return uses_ == 0; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable idle_;
  uint32_t uses_ = 0;
  bool open_ = true;  // a camera object not yet connected is not open: its slot says so
  bool retired_ = false;
};
