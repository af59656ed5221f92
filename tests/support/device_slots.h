// Cameras in the device table for tests of the table, the start and the release: a
// camera object that records what is done to it, and a helper that puts one into a slot
// the way a scan leaves it.
#pragma once

#include <atomic>
#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include "api/kavslotaccess.h"
#include "camera/kavbase.h"

namespace kavtest {

// What happened to a TestCamera; outlives the camera, so that a test can see its end.
struct CameraRecord {
  std::atomic<int> destroyed{0};
  std::atomic<int> disconnects{0};
  std::atomic<int> live_stops{0};
  std::atomic<int> cancels{0};
  std::atomic<int> exposures{0};
};

class TestCamera : public KAVBASE {
 public:
  explicit TestCamera(std::shared_ptr<CameraRecord> record, uint8_t type = KAVCAM::LIBUSB)
      : record_(std::move(record)) {
    usbtype = type;
  }
  ~TestCamera() override { ++record_->destroyed; }

  uint32_t DisConnectCamera(void *) override {
    ++record_->disconnects;
    return 0;
  }
  uint32_t StopLiveExposure(void *) override {
    ++record_->live_stops;
    return 0;
  }
  uint32_t CancelExposingAndReadout(void *) override {
    ++record_->cancels;
    return 0;
  }
  // A camera operation a test can hold up: runs `on_exposure` (when set) first.
  uint32_t SetChipExposeTime(void *, double) override {
    if (on_exposure) on_exposure();
    ++record_->exposures;
    return 0;
  }

  std::function<void()> on_exposure;

 private:
  std::shared_ptr<CameraRecord> record_;
};

// A handle value for slots that need one but never reach a device.
inline void *FakeHandle(uintptr_t n) { return reinterpret_cast<void *>(n); }

// Puts `cam` into slot `index` found and closed (state 2) with identifier `id`, or opened
// (state 3, isopen 1) when `open`.
inline CyDev &PlaceCamera(uint32_t index, std::shared_ptr<KAVBASE> cam, const char *id, void *handle = nullptr,
                          bool open = false) {
  CyDev &slot = cydev[index];
  slot.usbtype = cam ? cam->usbtype : 0;
  slot.vade = std::move(cam);
  snprintf(slot.id, sizeof slot.id, "%s", id);
  slot.handle = handle;
  slot.cam_conn_status = open ? CAM_CONN_STATUS_TO_SDK : CAM_CONN_STATUS_TO_PC;
  slot.CameraStatus = open ? CAMERA_CONNECTED : CAMERA_LOSE;
  slot.isopen = open ? 1 : 0;
  return slot;
}

}  // namespace kavtest
