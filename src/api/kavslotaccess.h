// The exported calls' access to a slot's camera (core/kavdevice.h): its locks. They take the
// mutexes inside the camera object and check, once held, that the slot still holds that
// camera, so they live above the camera code; only the exported calls take them. The reset and
// release of a slot are kavslotrelease.h, the library's start and release kavresource.h.
#pragma once

#include <cstdint>

#include "core/kavdevice.h"

// One of the camera's locks, held for the object's lifetime. With `is_test_sdk` the
// key-operation and USB-link locks log their lines with `caller`. After the lock is held it
// checks that the slot still holds the same camera; when not (the camera left meanwhile), the
// call must not go on: slot_changed() is true and the lock converts to false. A CameraRef
// without camera locks nothing and converts to false.
//
// A call that waited for the lock may also find its camera closed meanwhile: the close
// holds this lock while it disconnects, and a USB camera's libusb handle dies with the
// connection (a later open gives it a new one). So a call that uses the handle asks
// ready(handle) once it holds the lock, and answers as for a closed camera when not.
class CameraLock {
 public:
  ~CameraLock() { unlock(); }
  CameraLock(const CameraLock &) = delete;
  CameraLock &operator=(const CameraLock &) = delete;

  bool slot_changed() const { return changed_; }
  bool owns_lock() const { return locked_; }
  explicit operator bool() const { return locked_ && !changed_; }
  // Held, and the slot still holds the camera under `handle`: no close came in between.
  bool holds(void *handle) const { return *this && ref_.slot().handle.load() == handle; }
  // holds(handle), and the camera is open and not lost: it may be used through `handle`.
  bool ready(void *handle) const { return holds(handle) && kavrin_camera_ready(ref_); }
  // Gives the lock back early; the destructor then does nothing.
  void unlock();

 protected:
  using LockCall = uint32_t (*)(KAVBASE &, const char *);
  CameraLock(const CameraRef &ref, const char *caller, LockCall lock, LockCall release);

 private:
  CameraRef ref_;
  const char *caller_;
  LockCall release_;
  bool locked_ = false;
  bool changed_ = false;
};

// The key-operation lock (`keyoperationmutex`): "key option ?", "Lock key +", "Lock key -".
class KeyOperationLock : public CameraLock {
 public:
  KeyOperationLock(const CameraRef &ref, const char *caller);
};

// The USB-link lock (`usblinkmutex`): "usb link ?", "usb link +", "usb link -".
// Not recursive: do not hold it around a transport call that takes it itself.
class UsbLinkLock : public CameraLock {
 public:
  UsbLinkLock(const CameraRef &ref, const char *caller);
};

// The frame-shape lock (`frameshapemutex`, see transport/kavcam.h), without log lines. A
// call that changes the shape of the camera's frames holds it around the change, and a call
// that reads the geometry (a frame read, an exposure or live start, a query) around the read
// (after the key-operation lock when it takes both); having waited, it goes on only when
// ready(handle).
// On a thread that holds it already for the camera (a callback of the SDK, run inside a frame
// read or a change of that camera, that calls back into it) it is not taken and converts to
// false, with a last error (for `caller`): the call answers as for a closed camera instead of
// waiting for itself.
class FrameShapeLock : public CameraLock {
 public:
  FrameShapeLock(const CameraRef &ref, const char *caller);
};

// The cooler lock (`coolermutex`, camera/kavbase.h), without log lines. A cooling target, a
// manual power and a cooler reading hold it for the whole operation, and so do the set-up
// (which turns the cooler off) and the close. It comes after the key-operation and frame-shape
// locks when a call takes them too, so that the target call, which takes it alone, never
// waits for a single-frame read; the requests take the USB-link lock inside it. A call that
// waited for it goes on only when ready(handle).
class CoolerLock : public CameraLock {
 public:
  CoolerLock(const CameraRef &ref, const char *caller);
};

// The live frame read's hold of the frame-shape lock: tried, never waited for. False while a
// change of the frames' shape runs (on this thread too); released by unlock() or at the end.
// The caller keeps the camera alive for the hold's lifetime.
class FrameShapeTry {
 public:
  explicit FrameShapeTry(KAVBASE &cam);
  ~FrameShapeTry();
  FrameShapeTry(const FrameShapeTry &) = delete;
  FrameShapeTry &operator=(const FrameShapeTry &) = delete;
  explicit operator bool() const { return held_; }
  void unlock();

 private:
  KAVBASE &cam_;
  bool held_ = false;
};

// A use of the camera's link (core/kavlinkuses.h) for a call that takes no camera lock: counted
// in `cam` (and released when `cam` and its copies go) when the gate is open, the slot still
// holds the camera under `handle` and the camera is open. False otherwise: the camera was
// closed, left or released, and the call answers as for a closed camera without touching the
// link. True at once when `cam` holds a use already. Nothing done under the use may wait for
// the camera's key-operation lock: the close waits for the uses under it.
bool kavrin_use_camera(CameraRef &cam, void *handle);

// The bare lock calls under the classes above, on a camera object the caller keeps alive.
// They answer 0. Prefer the classes: they pair lock and unlock and check the slot.
uint32_t lockKeyOperation(KAVBASE &cam, const char *caller);
uint32_t releaseKeyOperation(KAVBASE &cam, const char *caller);
uint32_t lockUsbLink(KAVBASE &cam, const char *caller);
uint32_t releaseUsbLink(KAVBASE &cam, const char *caller);
