// A camera object on the simulated bus, for tests of the USB link and of what camera
// classes send through it.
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
#pragma once

#include <gtest/gtest.h>
#include <libusb.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "api/kavdevice.h"
#include "camera/kavbase.h"
#include "core/kavmessage.h"
#include "sim/bus/bus.h"
#include "sim/device/scripted_model.h"
#include "support/device_slots.h"

namespace kavtest {

// A camera class that overrides nothing.
struct SimTestCamera : KAVBASE {};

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
  std::vector<sim::LogEntry> Requests(int request = -1) const {
    std::vector<sim::LogEntry> out;
    for (const sim::LogEntry &e : Log(sim::Op::Control))
      if (request < 0 || e.setup.request == request) out.push_back(e);
    return out;
  }
  // Bulk or interrupt transfers on `endpoint` (the link's synchronous transfers use the
  // bulk call on every endpoint).
  std::vector<sim::LogEntry> Transfers(uint8_t endpoint) const {
    std::vector<sim::LogEntry> out;
    for (const sim::LogEntry &e : sim::bus().log(id))
      if ((e.op == sim::Op::Bulk || e.op == sim::Op::Interrupt) && e.endpoint == endpoint) out.push_back(e);
    return out;
  }

  static std::vector<Message> Messages() {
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

}  // namespace kavtest
