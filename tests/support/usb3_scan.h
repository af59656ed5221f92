// A USB3 camera on the simulated bus, found by the library's start and opened through the
// C API, for the end-to-end tests of the USB3 camera classes.
//
//   class MyTest : public kavtest::Usb3ScanTest {};
//   TEST_F(MyTest, X) {
//     Plug(0x5301);                         // the simulated USB3 camera with this product ID
//     Open(LIVE_MODE);                      // found, opened, initialised
//     model->set_frame(...); model->stream(sim::StreamModel::kEndless);
//   }
//
// A camera class of the test's own can stand for a product ID (AddType before Open). The
// camera answers its serial with Serial(3), so its identifier is TestId(3, prefix).
#pragma once

#include <gtest/gtest.h>
#include <libusb.h>

#include <memory>
#include <string>
#include <vector>

#include "api/kavdevice.h"
#include "core/kavconfig.h"
#include "discovery/kavrin_classes.h"
#include "kavrin.h"
#include "sim/bus/bus.h"
#include "sim/pcie/fpga_sim.h"
#include "sim/usb3/usb3_camera_model.h"
#include "support/scan_camera.h"
#include "support/test_clock.h"
#include "support/test_dir.h"
#include "support/wait.h"

namespace kavtest {

class Usb3ScanTest : public ::testing::Test {
 protected:
  void TearDown() override {
    if (handle != nullptr) CloseKAVRIN(handle);
    // The camera objects go with the library: a large sensor's frame buffers and queue left
    // to the process's end would be scanned whole by the leak check of the sanitizer build.
    const bool forced = force_release.exchange(true);
    ReleaseKAVRINResource();
    force_release = forced;
    kavdisc::ClearAddedCameraTypes();
    EXPECT_EQ(sim::bus().misuses(), std::vector<std::string>{});
  }

  // The simulated USB3 camera with `product` (a family's model: Model), on an empty bus.
  template <class Model = sim::Usb3CameraModel>
  void Plug(uint16_t product) {
    Plug(product, std::make_shared<Model>());
  }
  // The same with a family's own simulated camera.
  void Plug(uint16_t product, std::shared_ptr<sim::Usb3CameraModel> camera) {
    dir = std::make_unique<TestDir>();
    sim::bus().reset();
    sim::bus().set_log_limit(64);  // frames are large; requests are short
    fpgasim::reset();
    fpgasim::fail_list(true);
    model = camera ? std::move(camera) : std::make_shared<sim::Usb3CameraModel>();
    model->reply(0xCA, Serial(3), 0x10);
    device = sim::bus().add(CameraInfo(2, 4, 9, product), model);
  }

  // The library starts, finds the camera and opens it in `mode`, initialised.
  void Open(uint8_t mode) {
    ASSERT_EQ(InitKAVRINResource(), 0u);
    ASSERT_TRUE(WaitForListener());
    ASSERT_EQ(ScanKAVRIN(), 1u);
    char found[64] = {};
    ASSERT_EQ(GetKAVRINId(0, found), 0u);
    id = found;
    handle = OpenKAVRIN(found);
    ASSERT_NE(handle, nullptr);
    index = kavrin_handle2index(handle);
    ASSERT_LT(index, KAVRIN_DEVICE_SLOTS);
    ASSERT_EQ(SetKAVRINStreamMode(handle, mode), 0u);
    model->clear_journal();  // from here on: what the initialisation sends
    ASSERT_EQ(InitKAVRIN(handle), 0u);
    // A read waits at most this long: with the read's 1 ms pauses on the scaled clock, about
    // 300 000 polls, seconds of real time, so that a frame that never comes ends the test.
    SetKAVRINSingleFrameTimeOut(handle, 300'000);
  }

  // A camera class of the test's own for `product`, found with type code `code`.
  static void AddType(uint16_t product, int32_t code, const char *prefix, kavdisc::CameraMaker make) {
    kavdisc::AddCameraType({kTestVid, product, code, prefix, make});
  }


  KAVBASE &cam() { return *cydev[index].vade.get(); }

  UseClock<ScaledClock> clock;
  std::unique_ptr<TestDir> dir;
  std::shared_ptr<sim::Usb3CameraModel> model;
  int device = 0;
  uint32_t index = KAVRIN_NO_INDEX;
  void *handle = nullptr;
  std::string id;
};

}  // namespace kavtest
