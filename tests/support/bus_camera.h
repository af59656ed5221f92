// A camera object opened directly on the simulated bus and put into a device slot, without the
// library's start: for the tests of the USB link, of what camera classes send through it, of
// the parameter and capture calls and of the live read-out. Also the queries of the bus's
// request log that these tests (and those of support/api_camera.h) share.
#pragma once

#include <gtest/gtest.h>
#include <libusb.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <deque>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "api/kavslotaccess.h"
#include "api/kavslotrelease.h"
#include "camera/kavbase.h"
#include "core/kavlog.h"
#include "core/kavmessage.h"
#include "core/kavtime.h"
#include "sim/bus/bus.h"
#include "sim/device/scripted_model.h"
#include "sim/device/stream_model.h"
#include "support/test_env.h"
#include "support/frames.h"
#include "support/spy_cameras.h"
#include "transport/cmosdll.h"
#include "transport/libusbio.h"

namespace kavtest {

// ---- What a device received ----
// The control requests `device` received with bRequest `request` (-1: all), in order.
inline std::vector<sim::LogEntry> Requests(int device, int request) {
  std::vector<sim::LogEntry> out;
  for (const sim::LogEntry &e : sim::bus().log(device))
    if (e.op == sim::Op::Control && (request < 0 || e.setup.request == request)) out.push_back(e);
  return out;
}
// The bulk and interrupt transfers on `endpoint` of `device`, in order (the link's synchronous
// transfers use the bulk call on every endpoint).
inline std::vector<sim::LogEntry> Transfers(int device, uint8_t endpoint) {
  std::vector<sim::LogEntry> out;
  for (const sim::LogEntry &e : sim::bus().log(device))
    if ((e.op == sim::Op::Bulk || e.op == sim::Op::Interrupt) && e.endpoint == endpoint) out.push_back(e);
  return out;
}
// How often `device` was opened, closed.
inline size_t Opens(int device) {
  size_t n = 0;
  for (const sim::LogEntry &e : sim::bus().log(device)) n += e.op == sim::Op::Open;
  return n;
}
inline bool Closed(int device) {
  for (const sim::LogEntry &e : sim::bus().log(device))
    if (e.op == sim::Op::Close) return true;
  return false;
}

// A device's answers: every IN control request zeros, every OUT one taken.
inline void TakeEverything(sim::ScriptedModel &model) {
  model.on_control([](const sim::Setup &s, std::span<uint8_t> data) {
    if (s.is_in()) std::fill(data.begin(), data.end(), 0);
    return sim::Reply::ok(data.size());
  });
}

// Opens the device at `address` on `ctx`; nullptr (and a failure) when there is none.
inline libusb_device_handle *OpenAt(libusb_context *ctx, uint8_t address) {
  libusb_device **list = nullptr;
  ssize_t n = libusb_get_device_list(ctx, &list);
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

// ---- A camera class in front of a scripted device ----
//
//   class MyTest : public kavtest::SimCameraTest {};
//   TEST_F(MyTest, X) {
//     Open();                       // a known camera (0x1618:0xC184) opened by openCamera
//     cam->LowLevelA1(handle, 2);
//     auto sent = Requests(0xD1);   // the control requests 0xD1 the device received
//   }
//
// The camera can be put into a device slot (PutInSlot) for the operations that look
// their handle up there; messages to the message callback are recorded in Messages().
using SimTestCamera = BareCamera;

constexpr uint16_t kKnownVid = 0x1618;
constexpr uint16_t kKnownPid = 0xC184;
constexpr uint16_t kUnknownPid = 0x1234;  // a device of the maker that the recovery does not know
constexpr const char *kCameraId = "KAVTEST-0123abcd";

// One call of the message callback.
struct Message {
  void *handle;
  long code;
  std::string id;
};

class SimCameraTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sim::bus().reset();
    model = std::make_shared<sim::ScriptedModel>();
    MessagesStore().clear();
    callback_message = &RecordMessage;
    ASSERT_EQ(libusb_init(&ctx), 0);
    cam = std::make_shared<SimTestCamera>();
    cam->usbtype = KAVCAM::LIBUSB;
    info = sim::DeviceInfo{};
    info.vid = kKnownVid;
    info.pid = kKnownPid;
    info.bus = 2;
    info.port = 3;
    info.address = 7;
    info.endpoints.push_back({0x83, LIBUSB_TRANSFER_TYPE_INTERRUPT, 0, 1});
    info.endpoints.push_back({0x03, LIBUSB_TRANSFER_TYPE_INTERRUPT, 0, 1});
  }

  void TearDown() override {
    WaitForMessages();
    callback_message = nullptr;
    if (slot_ != KAVRIN_NO_INDEX) PlaceCamera(slot_, nullptr, "");
    if (handle) libusb_close(handle);
    cam.reset();
    libusb_exit(ctx);
    EXPECT_EQ(sim::bus().misuses(), std::vector<std::string>{});
  }

  // Plugs in the device `info` describes (change it first if need be) and opens it
  // through the camera's openCamera; the request log starts empty after that.
  void Open(uint16_t pid = kKnownPid) {
    info.pid = pid;
    id = sim::bus().add(info, model);
    libusb_device *dev = Device();
    ASSERT_NE(dev, nullptr);
    ASSERT_EQ(cam->openCamera(dev, &handle), KAVRIN_SUCCESS);
    libusb_unref_device(dev);
    ASSERT_NE(handle, nullptr);
    sim::bus().clear_log();
  }

  // The first device on the bus, with a reference of the caller's.
  libusb_device *Device() {
    libusb_device **list = nullptr;
    ssize_t n = libusb_get_device_list(ctx, &list);
    libusb_device *found = n > 0 ? libusb_ref_device(list[0]) : nullptr;
    libusb_free_device_list(list, 1);
    return found;
  }

  // Puts the camera into a device slot, opened, under its handle and the test identifier.
  void PutInSlot(uint32_t index = 0) {
    slot_ = index;
    PlaceCamera(index, cam, kCameraId, handle, true).pid = pid_of_device();
  }
  CyDev &Slot() { return cydev[slot_]; }

  // What the device received, in order.
  std::vector<sim::LogEntry> Log(sim::Op op) const {
    std::vector<sim::LogEntry> out;
    for (const sim::LogEntry &e : sim::bus().log(id))
      if (e.op == op) out.push_back(e);
    return out;
  }
  std::vector<sim::LogEntry> Requests(int request = -1) const { return kavtest::Requests(id, request); }
  std::vector<sim::LogEntry> Transfers(uint8_t endpoint) const { return kavtest::Transfers(id, endpoint); }

  // Those delivered so far, once what the library queued for its message thread has come.
  static std::vector<Message> Messages() {
    WaitForMessages();
    std::lock_guard<std::mutex> lock(MessagesMutex());
    return MessagesStore();
  }

  // The device Open() plugs in: a known camera with interrupt endpoints 0x83 and 0x03
  // besides the default bulk ones.
  sim::DeviceInfo info;
  libusb_context *ctx = nullptr;
  libusb_device_handle *handle = nullptr;
  std::shared_ptr<sim::ScriptedModel> model;
  std::shared_ptr<SimTestCamera> cam;
  int id = 0;

 private:
  uint16_t pid_of_device() {
    libusb_device_descriptor d{};
    libusb_get_device_descriptor(libusb_get_device(handle), &d);
    return d.idProduct;
  }

  static std::mutex &MessagesMutex() {
    static std::mutex m;
    return m;
  }
  static std::vector<Message> &MessagesStore() {
    static std::vector<Message> messages;
    return messages;
  }
  static int RecordMessage(void *handle, long code, char *id, void *) {
    std::lock_guard<std::mutex> lock(MessagesMutex());
    MessagesStore().push_back({handle, code, id ? id : ""});
    return 0;
  }

  uint32_t slot_ = KAVRIN_NO_INDEX;
};

// Bytes from a list, for comparing with what the device received.
inline std::vector<uint8_t> Bytes(std::initializer_list<int> values) {
  std::vector<uint8_t> out;
  for (int v : values) out.push_back(static_cast<uint8_t>(v));
  return out;
}

// `n` bytes: `head` followed by zeros.
inline std::vector<uint8_t> Padded(std::initializer_list<int> head, size_t n) {
  std::vector<uint8_t> out = Bytes(head);
  out.resize(n, 0);
  return out;
}

// ---- A recording camera in front of a device that takes everything ----

// One RecordingCamera, open in slot kIndex, in front of a simulated device that takes every
// control request.
class CaptureTest : public ::testing::Test {
 protected:
  static constexpr uint32_t kIndex = 2;

  void SetUp() override {
    gl_msgEnable = false;
    sim::bus().reset();
    ASSERT_EQ(libusb_init(&libkavrin_context), 0);
    model_ = std::make_shared<sim::ScriptedModel>();
    TakeEverything(*model_);
    sim::DeviceInfo info;
    info.vid = 0x1618;
    info.pid = 0xFE20;
    info.address = 7;
    device_ = sim::bus().add(info, model_);
    handle_ = OpenAt(libkavrin_context, info.address);
    ASSERT_NE(handle_, nullptr);
    cam_ = std::make_shared<RecordingCamera>();
    PlaceCamera(kIndex, cam_, "KAVCAPTURE-0", handle_, true);
    ASSERT_TRUE(slot().imagequeue.Initialize(1 << 16));
  }

  void TearDown() override {
    ResetDeviceSlot(kIndex);
    cydev[kIndex].vade.reset();
    cydev[kIndex].id.clear();
    cydev[kIndex].cam_conn_status = 0;
    libusb_close(handle_);
    libusb_exit(libkavrin_context);
    libkavrin_context = nullptr;
  }

  RecordingCamera &cam() { return *cam_; }
  void *handle() { return handle_; }
  CyDev &slot() { return cydev[kIndex]; }
  int device() const { return device_; }

  std::shared_ptr<RecordingCamera> cam_;

 private:
  std::shared_ptr<sim::ScriptedModel> model_;
  libusb_device_handle *handle_ = nullptr;
  int device_ = 0;
};

// ---- Streaming cameras for the live read-out ----
// Each in a device slot: a minimal camera class, a simulated device that streams self-checking
// frames with the markers of its header type, and the slot set up as an open camera.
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
    c.handle = OpenAt(libkavrin_context, info.address);
    c.cam = std::make_shared<LiveTestCamera>(type);
    CyDev &slot = cydev[index];
    slot.vade = c.cam;
    slot.id.set(("KAVLIVE-" + std::to_string(index)).c_str());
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
};

}  // namespace kavtest
