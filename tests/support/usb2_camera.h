// A USB2 CMOS camera of the KAVDORBASE family on the simulated bus, found by the library's
// start, opened and initialised through the C API, for the tests of the family's classes.
//
//   class MyTest : public kavtest::Usb2CameraTest {};
//   TEST_F(MyTest, X) {
//     Start();                          // a KAVDOR (record model byte 1), opened and initialised
//     ExpKAVRINSingleFrame(handle);     // the camera streams once told to:
//     model->frames(2);                 // the first frame synchronises the reader, the second is read
//   }
//
// A test camera class of the family can take the place of the real one (StartWith): it is
// registered for the family's product ID, so the same device, reader framing and slot set-up
// serve it.
#pragma once

#include <gtest/gtest.h>
#include <libusb.h>

#include <memory>
#include <string>
#include <vector>

#include "api/kavdevice.h"
#include "cameras/kavdor/kavdorbase.h"
#include "discovery/kavrin_classes.h"
#include "kavrin.h"
#include "sim/bus/bus.h"
#include "sim/pcie/fpga_sim.h"
#include "sim/usb2/usb2cmos_model.h"
#include "support/test_clock.h"
#include "support/test_dir.h"
#include "support/wait.h"

namespace kavtest {

constexpr uint16_t kUsb2Vid = 0x1618;
constexpr uint16_t kUsb2Pid = 0x0921;  // the product ID the family shares

class Usb2CameraTest : public ::testing::Test {
 protected:
  // Plugs in a camera whose record answers `model` and `colour`, starts the library, and
  // opens and initialises the camera it finds. The request log starts empty after that.
  void Start(uint8_t model_byte = 1, uint8_t colour = 0) {
    Plug(model_byte, colour);
    ASSERT_NO_FATAL_FAILURE(OpenFound());
  }

  // The same with a camera class of the test's own, built for type code `code`.
  void StartWith(int32_t code, kavdisc::CameraMaker make, uint8_t colour = 0) {
    kavdisc::AddCameraType({kUsb2Vid, kUsb2Pid, code, "USB2TEST-", make});
    Start(0, colour);
  }

  void TearDown() override {
    if (handle != nullptr) CloseKAVRIN(handle);
    kavdisc::ClearAddedCameraTypes();
    EXPECT_EQ(sim::bus().misuses(), std::vector<std::string>{});
  }

  KAVDORBASE &cam() { return *static_cast<KAVDORBASE *>(cydev[index].vade.get().get()); }
  CyDev &slot() { return cydev[index]; }

  // The control requests the camera received with this request code (-1: all), in order.
  std::vector<sim::LogEntry> Requests(int request) const {
    std::vector<sim::LogEntry> out;
    for (const sim::LogEntry &e : sim::bus().log(device))
      if (e.op == sim::Op::Control && (request < 0 || e.setup.request == request)) out.push_back(e);
    return out;
  }

  // Waits (bounded, in real time) until the reader has queued a whole frame.
  bool AwaitQueuedFrame() {
    return WaitUntil([this] {
      const int32_t frame = slot().live.frameLen;
      return frame > 0 && slot().imagequeue.GetDataLen() >= static_cast<uint32_t>(frame);
    });
  }

  UseClock<ScaledClock> clock;
  std::unique_ptr<TestDir> dir;
  std::shared_ptr<sim::Usb2CmosModel> model;
  int device = 0;
  uint32_t index = KAVRIN_NO_INDEX;
  void *handle = nullptr;
  std::string id;

  // The camera on the simulated bus, not yet found: `vid` and `pid` choose the family's
  // product (and so the type code and the reader's framing).
  void Plug(uint8_t model_byte, uint8_t colour, uint16_t vid = kUsb2Vid, uint16_t pid = kUsb2Pid) {
    dir = std::make_unique<TestDir>();
    sim::bus().reset();
    sim::bus().set_log_limit(64);  // frames are large; requests are short
    fpgasim::reset();
    fpgasim::fail_list(true);
    model = std::make_shared<sim::Usb2CmosModel>(model_byte, colour);
    sim::DeviceInfo info;
    info.vid = vid;
    info.pid = pid;
    info.bus = 1;
    info.port = 4;
    info.address = 9;
    info.speed = LIBUSB_SPEED_HIGH;
    device = sim::bus().add(info, model);
  }

  // Starts the library and finds the plugged camera: its identifier in `id`.
  void Find() {
    ASSERT_EQ(InitKAVRINResource(), 0u);
    ASSERT_TRUE(WaitForListener());
    ASSERT_EQ(ScanKAVRIN(), 1u);
    char found[64] = {};
    ASSERT_EQ(GetKAVRINId(0, found), 0u);
    id = found;
  }

  // Finds, opens and initialises the plugged camera; the request log starts empty after that.
  void OpenFound() {
    ASSERT_NO_FATAL_FAILURE(Find());
    handle = OpenKAVRIN(id.data());
    ASSERT_NE(handle, nullptr);
    index = kavrin_handle2index(handle);
    ASSERT_LT(index, KAVRIN_DEVICE_SLOTS);
    ASSERT_EQ(InitKAVRIN(handle), 0u);
    sim::bus().clear_log();
    model->clear_writes();
  }
};

}  // namespace kavtest
