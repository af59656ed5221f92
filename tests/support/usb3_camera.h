// A USB3 camera class in front of the simulated USB3 camera, in device slot 0 as an open
// camera, on the manual clock: the fixture of the USB3 camera tests.
//
//   using MyTest = kavtest::Usb3CameraTest<MyCamera>;   // MyCamera: default-constructible
//   TEST_F(MyTest, X) {
//     cam->SetVMAX(handle, 0x01020304);
//     EXPECT_EQ(model->writes(), (std::vector<sim::RegWrite>{sim::Fpga(22, 1), ...}));
//   }
//
// The journal starts empty and its times are the manual clock's: a pause of the code under
// test shows as the distance between two requests.
#pragma once

#include <gtest/gtest.h>
#include <libusb.h>

#include <memory>
#include <string>
#include <vector>

#include "api/kavdevice.h"
#include "core/kavlog.h"
#include "sim/bus/bus.h"
#include "sim/usb3/usb3_camera_model.h"
#include "support/device_slots.h"
#include "support/test_clock.h"
#include "transport/cmosdll.h"
#include "transport/kavcam.h"
#include "core/kavtime.h"

namespace kavtest {

constexpr const char *kUsb3CameraId = "KAVUSB3-00c0ffee";

// `TestClock`: StepClock for tests of the camera's own threads.
template <class Camera, class Model = sim::Usb3CameraModel, class TestClock = ManualClock>
class Usb3CameraTest : public ::testing::Test {
 protected:
  void SetUp() override {
    gl_msgEnable = false;
    sim::bus().reset();
    model = std::make_shared<Model>();
    model->set_clock([] { return kavtime::steady_us(); });
    ASSERT_EQ(libusb_init(&libkavrin_context), 0);
    sim::DeviceInfo info;
    info.vid = 0x1618;
    info.pid = pid;
    info.bus = 2;
    info.port = 4;
    info.address = 9;
    id = sim::bus().add(info, model);
    cam = std::make_shared<Camera>();
    cam->usbtype = KAVCAM::LIBUSB;
    libusb_device **list = nullptr;
    ASSERT_EQ(libusb_get_device_list(libkavrin_context, &list), 1);
    ASSERT_EQ(cam->openCamera(list[0], &handle), KAVRIN_SUCCESS);
    libusb_free_device_list(list, 1);
    CyDev &slot = PlaceCamera(0, cam, kUsb3CameraId, handle, true);
    slot.vid = info.vid;
    slot.pid = info.pid;
    model->clear_journal();
    sim::bus().clear_log();
  }

  void TearDown() override {
    StopAsyVAdeLive(handle);
    ResetDeviceSlot(0);
    PlaceCamera(0, nullptr, "");
    if (sim::bus().stats().handles > 0) libusb_close(handle);
    cam.reset();
    libusb_exit(libkavrin_context);
    libkavrin_context = nullptr;
    EXPECT_EQ(sim::bus().misuses(), std::vector<std::string>{});
  }

  // Whether the device's handle was closed (by the camera's disconnect).
  bool DeviceClosed() const {
    for (const sim::LogEntry &e : sim::bus().log(id))
      if (e.op == sim::Op::Close) return true;
    return false;
  }

  // The device's product ID; a fixture sets another in its constructor (the reader frames a
  // stream by it: 0xC414 sends its frames from the first byte of the period).
  uint16_t pid = 0xC184;
  UseClock<TestClock> clock;
  std::shared_ptr<Model> model;
  std::shared_ptr<Camera> cam;
  libusb_device_handle *handle = nullptr;
  int id = 0;
};

}  // namespace kavtest
