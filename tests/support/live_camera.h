// Streaming cameras on the simulated bus, each in a device slot, for the tests of the live
// readout: a minimal camera class, a simulated device that streams self-checking frames with
// the markers of its header type, and the slot set up as an open camera.
#pragma once

#include <gtest/gtest.h>
#include <libusb.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "api/kavdevice.h"
#include "camera/kavbase.h"
#include "core/kavlog.h"
#include "core/kavtime.h"
#include "sim/bus/bus.h"
#include "sim/device/stream_model.h"
#include "support/seq_frame.h"
#include "transport/cmosdll.h"
#include "transport/libusbio.h"

namespace kavtest {

// The smallest camera class: its type code decides the readout's endpoint. The parser calls
// its image-data diagnostic at every frame marker; it counts the calls and notes the threads.
class LiveTestCamera : public KAVBASE {
 public:
  explicit LiveTestCamera(uint32_t type) {
    camtype = type;
    usbtype = KAVCAM::LIBUSB;
  }
  void displayImageDataInfo(uint32_t, uint32_t, int32_t, int32_t, int32_t) override {
    // A test may hold the thread here, inside the transfer's completion (as a slow log
    // callback would), while it handles the context's events.
    while (holdMarkers) {
      heldMarker = true;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::lock_guard<std::mutex> lock(mutex_);
    threads_.insert(std::this_thread::get_id());
    ++markers;
  }
  std::set<std::thread::id> threads() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return threads_;
  }
  std::atomic<int> markers{0};
  std::atomic<bool> holdMarkers{false}, heldMarker{false};

 private:
  mutable std::mutex mutex_;
  std::set<std::thread::id> threads_;
};

// The USB frame-end marker of header types 900-999.
inline const std::vector<uint8_t> kUsbMarkerB = {0xEE, 0x11, 0xDD, 0x22};

struct LiveCamera {
  uint32_t index = 0;
  int id = 0;  // on the simulated bus
  libusb_device_handle *handle = nullptr;
  std::shared_ptr<sim::StreamModel> model;
  std::shared_ptr<LiveTestCamera> cam;
  uint32_t frameLen = 0;

  CyDev &slot() const { return cydev[index]; }
  // One period of frame `seq`: the frame and the marker block.
  std::vector<uint8_t> Period(uint32_t seq) const {
    std::vector<uint8_t> p(frameLen);
    FillSeqFrame(p.data(), frameLen, seq);
    p.insert(p.end(), kUsbMarkerB.begin(), kUsbMarkerB.end());
    return p;
  }
};

// A clean bus and the library's main context; cameras are added per test. Every test ends
// with nothing in flight and no call that libusb forbids.
class LiveReaderTest : public ::testing::Test {
 protected:
  // 16-bit frames of 300 x 100: three whole transfers and a short one with the marker.
  static constexpr int32_t kWidth = 300, kHeight = 100, kBits = 16;

  void SetUp() override {
    gl_msgEnable = false;  // the parser traces every transfer: keep them off standard error
    sim::bus().reset();
    sim::bus().set_log_limit(0);
    ASSERT_EQ(libusb_init(&libkavrin_context), 0);
  }

  void TearDown() override {
    for (LiveCamera &c : cameras_) {
      if (c.handle == nullptr) continue;
      StopAsyVAdeLive(c.handle);
      ResetDeviceSlot(c.index);
      libusb_close(c.handle);
    }
    EXPECT_EQ(sim::bus().stats().in_flight, 0u);
    EXPECT_EQ(sim::bus().stats().transfers, 0u);
    libusb_exit(libkavrin_context);
    libkavrin_context = nullptr;
    EXPECT_EQ(sim::bus().misuses(), std::vector<std::string>{});
  }

  // A camera of type code `type` in slot `index`, opened, its device streaming on `endpoint`
  // (once told to) frames of kWidth x kHeight x kBits closed by marker B. PID 0xC414 has
  // header type 933 and sends its frame from the first byte of the period.
  LiveCamera &AddCamera(uint32_t index, uint32_t type = 3001, uint8_t endpoint = 0x82, uint16_t pid = 0xC414) {
    LiveCamera c;
    c.index = index;
    c.frameLen = uint32_t{kWidth} * kHeight * kBits / 8;
    c.model = std::make_shared<sim::StreamModel>(endpoint, c.frameLen, kUsbMarkerB,
                                                 [](uint8_t *f, uint32_t n, uint64_t seq) {
                                                   FillSeqFrame(f, n, static_cast<uint32_t>(seq));
                                                 });
    sim::DeviceInfo info;
    info.vid = 0x1618;
    info.pid = pid;
    info.bus = 1;
    info.port = static_cast<uint8_t>(index + 1);
    info.address = static_cast<uint8_t>(index + 10);
    c.id = sim::bus().add(info, c.model);
    c.handle = Open(info.address);
    c.cam = std::make_shared<LiveTestCamera>(type);
    CyDev &slot = cydev[index];
    slot.vade = c.cam;
    snprintf(slot.id, sizeof slot.id, "KAVLIVE-%u", index);
    slot.handle = c.handle;
    slot.vid = info.vid;
    slot.pid = pid;
    slot.usbtype = KAVCAM::LIBUSB;
    slot.isopen = 1;
    slot.cam_conn_status = CAM_CONN_STATUS_TO_SDK;
    slot.CameraStatus = CAMERA_CONNECTED;
    EXPECT_TRUE(slot.imagequeue.Initialize(static_cast<int32_t>(4 * c.frameLen)));
    cameras_.push_back(c);
    return cameras_.back();
  }

  uint32_t Init(const LiveCamera &c) { return InitAsyVAdeLive(c.handle, kWidth, kHeight, kBits, c.frameLen); }

  // Polls the frame read until a frame comes (its length) or `boundMs` pass (-1).
  static int32_t AwaitFrame(const LiveCamera &c, std::vector<uint8_t> &frame, uint64_t boundMs = 20000) {
    frame.assign(c.frameLen, 0);
    const uint64_t start = kavtime::steady_ms();
    for (;;) {
      int32_t n = ReadAsyVAdeLiveFrame(c.handle, frame.data(), uint32_t(frame.size()), nullptr);
      if (n != -1 || kavtime::steady_ms() - start > boundMs) return n;
      std::this_thread::yield();
    }
  }

  // Polls `done` until it holds or `boundMs` pass.
  template <class F>
  static bool Await(F done, uint64_t boundMs = 20000) {
    const uint64_t start = kavtime::steady_ms();
    while (!done()) {
      if (kavtime::steady_ms() - start > boundMs) return false;
      std::this_thread::yield();
    }
    return true;
  }

  // The slot's readout holds nothing any more.
  static void ExpectIdle(const LiveCamera &c) {
    const CyDev &slot = c.slot();
    EXPECT_EQ(slot.Live, 0);
    EXPECT_EQ(slot.ioThreadRunning, 0);
    EXPECT_EQ(slot.evtnumflag, 0);
    EXPECT_EQ(slot.img_buff, nullptr);
    size_t left = 0;
    for (libusb_transfer *t : slot.transfers) left += t != nullptr;
    EXPECT_EQ(left, 0u);
  }

  std::deque<LiveCamera> cameras_;  // references stay valid as cameras are added

 private:
  libusb_device_handle *Open(uint8_t address) {
    libusb_device **list = nullptr;
    ssize_t n = libusb_get_device_list(libkavrin_context, &list);
    libusb_device_handle *h = nullptr;
    for (ssize_t i = 0; i < n; ++i) {
      if (libusb_get_device_address(list[i]) == address) {
        EXPECT_EQ(libusb_open(list[i], &h), 0);
      }
    }
    libusb_free_device_list(list, 1);
    EXPECT_NE(h, nullptr);
    return h;
  }
};

}  // namespace kavtest
