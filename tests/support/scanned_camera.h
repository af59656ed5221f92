// One camera on the simulated bus, found by the library's start, opened through the C API
// and, with Init(), initialised as InitKAVRIN does it: for the tests of a camera class that
// go through the factory and the API as an application would.
//
//   class MyTest : public kavtest::ScannedCameraTest<sim::KavtCamera, KAVT> {};
//   TEST_F(MyTest, X) {
//     Start(std::make_shared<sim::KavtCamera>(), sim::KavtCamera::Info(), "KAVT-M-");
//     Init();
//     ... handle, cam (the camera object), model, Requests(0x13)
//   }
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "api/kavdevice.h"
#include "kavrin.h"
#include "sim/bus/bus.h"
#include "sim/pcie/fpga_sim.h"
#include "support/scan_camera.h"
#include "support/test_clock.h"
#include "support/test_dir.h"
#include "support/wait.h"

namespace kavtest {

template <class Model, class Camera>
class ScannedCameraTest : public ::testing::Test {
 protected:
  // Plugs in `m`, starts the library and opens the camera the scan names `id`.
  void Start(std::shared_ptr<Model> m, const sim::DeviceInfo &info, const std::string &id) {
    dir_ = std::make_unique<TestDir>();
    sim::bus().reset();
    sim::bus().set_log_limit(80);  // frames are megabytes; the log keeps their heads
    fpgasim::reset();
    fpgasim::fail_list(true);
    model = std::move(m);
    device = sim::bus().add(info, model);
    ASSERT_EQ(InitKAVRINResource(), 0u);
    ASSERT_TRUE(WaitForListener());
    ASSERT_EQ(ScanKAVRIN(), 1u);
    handle = OpenKAVRIN(id.c_str());
    ASSERT_NE(handle, nullptr);
    cam = dynamic_cast<Camera *>(cydev[kavrin_handle2index(handle)].vade.get().get());
    ASSERT_NE(cam, nullptr);
  }
  // The API's initialisation; the log starts empty after it.
  void Init() {
    ASSERT_EQ(InitKAVRIN(handle), 0u);
    sim::bus().clear_log();
  }
  void TearDown() override {
    if (handle) CloseKAVRIN(handle);
    if (dir_) {
      EXPECT_EQ(sim::bus().misuses(), std::vector<std::string>{});
    }
  }

  // The control requests with bRequest `request` the camera received, in order.
  std::vector<sim::LogEntry> Requests(int request) const {
    std::vector<sim::LogEntry> out;
    for (const sim::LogEntry &e : sim::bus().log(device))
      if (e.op == sim::Op::Control && e.setup.request == request) out.push_back(e);
    return out;
  }
  // The bulk and interrupt transfers on `endpoint`, in order.
  std::vector<sim::LogEntry> Transfers(uint8_t endpoint) const {
    std::vector<sim::LogEntry> out;
    for (const sim::LogEntry &e : sim::bus().log(device))
      if ((e.op == sim::Op::Bulk || e.op == sim::Op::Interrupt) && e.endpoint == endpoint) out.push_back(e);
    return out;
  }

  UseClock<ScaledClock> clock;
  std::unique_ptr<TestDir> dir_;
  std::shared_ptr<Model> model;
  int device = 0;
  void *handle = nullptr;
  Camera *cam = nullptr;
};

}  // namespace kavtest
