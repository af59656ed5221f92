// A camera class of the KAVOLDBASE family on the simulated camera of its family, opened as
// the API opens it and with its frame buffers, for tests that drive the class directly (the
// delivered Frame and SamplesAre: support/frames.h).
//
//   class KavziTest : public kavtest::OldCcdTest<KAVZI> {};
//   TEST_F(KavziTest, X) {
//     cam->SetChipBinMode(handle, 4, 4);
//     Frame f = TakeFrame();            // exposure start and read, as the API does them
//     EXPECT_EQ(f.at(0, 0), Binned44(0, 0));
//   }
#pragma once

#include <gtest/gtest.h>
#include <libusb.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "camera/kavbase.h"
#include "camera/kavsample.h"
#include "kavrin.h"
#include "sim/bus/bus.h"
#include "sim/usb2/ccd_camera_model.h"
#include "support/bus_camera.h"
#include "support/frames.h"
#include "support/test_env.h"

namespace kavtest {

constexpr uint16_t kOldCcdVid = 0x1618;

// A camera of the family on the bus: USB2, interrupt endpoints 0x81 and 0x01, the image
// endpoint 0x82 (or the model's own).
inline sim::DeviceInfo OldCcdInfo(uint16_t pid, uint8_t port = 4, uint8_t address = 9, uint16_t vid = kOldCcdVid,
                                  uint8_t image_endpoint = 0x82) {
  return sim::Usb2CameraModel::Info(vid, pid, image_endpoint, port, address);
}

// What the host makes of the camera's samples: unchanged at 1x1 and 2x2, the floor of
// the mean of each horizontal pair at 4x4.
inline uint16_t Sent(uint32_t row, uint32_t column) { return sim::CcdCameraModel::Sample(row, column); }
inline uint16_t Binned44(uint32_t row, uint32_t column) {
  return static_cast<uint16_t>((Sent(row, 2 * column) + Sent(row, 2 * column + 1)) / 2);
}

template <class Camera>
class OldCcdTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sim::bus().reset();
    sim::bus().set_log_limit(80);  // frames are megabytes; the log keeps their heads
    model = std::make_shared<sim::CcdCameraModel>();
    ASSERT_EQ(libusb_init(&ctx), 0);
    model->set_image_endpoint(image_endpoint);
    id = sim::bus().add(OldCcdInfo(pid, 4, 9, kOldCcdVid, image_endpoint), model);
    cam = std::make_unique<Camera>();
    cam->usbtype = KAVCAM::LIBUSB;
    libusb_device **list = nullptr;
    ASSERT_EQ(libusb_get_device_list(ctx, &list), 1);
    ASSERT_EQ(cam->ConnectCamera(list[0], &handle), KAVRIN_SUCCESS);
    libusb_free_device_list(list, 1);
    cam->InitRawRoiArray(0);
    sim::bus().clear_log();
  }

  void TearDown() override {
    if (cam) cam->DisConnectCamera(handle);
    cam.reset();
    libusb_exit(ctx);
    EXPECT_EQ(sim::bus().misuses(), std::vector<std::string>{});
  }

  // The exposure start and the frame read, as the API's single-frame calls make them.
  Frame TakeFrame() {
    Frame f;
    f.data.assign(cam->GetChipMemoryLength(), 0);
    f.result = cam->BeginSingleExposure(handle);
    if (f.result != KAVRIN_SUCCESS) return f;
    f.result = cam->GetSingleFrame(handle, &f.width, &f.height, &f.bits, &f.channels, f.data.data());
    return f;
  }

  std::vector<sim::LogEntry> Requests(int request) const { return kavtest::Requests(id, request); }
  std::vector<sim::LogEntry> Transfers(uint8_t endpoint) const { return kavtest::Transfers(id, endpoint); }
  // The requests and transfers the camera received, in order, as "B5", "B3", "IN 82", ...
  std::vector<std::string> Journal() const {
    std::vector<std::string> out;
    char text[32];
    for (const sim::LogEntry &e : sim::bus().log(id)) {
      if (e.op == sim::Op::Control)
        snprintf(text, sizeof text, "%02X", e.setup.request);
      else if (e.op == sim::Op::Bulk || e.op == sim::Op::Interrupt)
        snprintf(text, sizeof text, "%s %02X", (e.endpoint & 0x80) ? "IN" : "OUT", e.endpoint);
      else
        continue;
      out.push_back(text);
    }
    return out;
  }

  // A fixture of a model with other ids sets these in its constructor.
  uint16_t pid = 0x6741;
  uint8_t image_endpoint = 0x82;
  // The family's pauses (filter wheel, status queries) cost no time.
  UseClock<ManualClock> manual_clock;
  libusb_context *ctx = nullptr;
  libusb_device_handle *handle = nullptr;
  std::shared_ptr<sim::CcdCameraModel> model;
  std::unique_ptr<Camera> cam;
  int id = 0;
};

}  // namespace kavtest
