// The KAVABASE cameras on their simulated camera (sim/usb2/kavabase_camera_model.h).
//
// KavaTest: cameras plugged in, found by the library's scan and opened through the C API,
// so that the slot's asynchronous reader serves them as it does in use. They keep the
// default read time-out, as an application that never sets one has it.
//
//   TEST_F(KavaTest, X) {
//     void *h = Start({{0x1651}});       // one KAVFA, opened and initialised
//     KAVFA &cam = Cam<KAVFA>(h);
//   }
#pragma once

#include <gtest/gtest.h>
#include <libusb.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "api/kavslotaccess.h"
#include "camera/kavsample.h"
#include "cameras/kavabase/kavabase_models.h"
#include "core/kavconfig.h"
#include "kavrin.h"
#include "sim/bus/bus.h"
#include "sim/pcie/fpga_sim.h"
#include "sim/usb2/ccd_camera_model.h"
#include "sim/usb2/kavabase_camera_model.h"
#include "support/api_camera.h"
#include "support/frames.h"
#include "support/test_env.h"

namespace kavtest {

constexpr uint16_t kKavaVid = 0x1618;

// A camera of the family on the bus: the status and image endpoints, the serial port's
// reply endpoint and its data endpoint, the command endpoint.
inline sim::DeviceInfo KavaInfo(uint16_t pid, uint8_t port) {
  const auto address = static_cast<uint8_t>(port + 10);
  sim::DeviceInfo info = sim::Usb2CameraModel::Info(kKavaVid, pid, sim::KavaCameraModel::kImageEndpoint, port, address);
  info.endpoints.push_back({sim::KavaCameraModel::kSerialReplyEndpoint, LIBUSB_TRANSFER_TYPE_BULK, 0, 0});
  info.endpoints.push_back({0x08, LIBUSB_TRANSFER_TYPE_BULK, 0, 0});
  return info;
}

inline uint16_t Sent(uint32_t row, uint32_t column) { return sim::CcdCameraModel::Sample(row, column); }

// `TestClock`: the scaled clock, or the manual one for exposures longer than the default
// read time-out.
template <class TestClock = ScaledClock>
class KavaTestOn : public ApiCameraTestOn<TestClock> {
 protected:
  struct Plugged {
    uint16_t pid;
    std::shared_ptr<sim::KavaCameraModel> model = nullptr;
    int id = 0;
    void *handle = nullptr;
  };

  // Plugs in the cameras (serials 1, 2, ...), starts the library, and opens and initialises
  // each; answers the first one's handle. The request log starts empty after that.
  void *Start(std::vector<Plugged> cameras, const std::vector<uint8_t> &eeprom = {}) {
    this->FreshBus(600);
    uint8_t n = 0;
    for (Plugged &p : cameras) {
      ++n;
      p.model = std::make_shared<sim::KavaCameraModel>(Serial(n));
      if (!eeprom.empty()) p.model->set_eeprom(64, eeprom);
      p.id = sim::bus().add(KavaInfo(p.pid, n), p.model);
    }
    plugged = std::move(cameras);
    EXPECT_EQ(InitKAVRINResource(), 0u);
    EXPECT_TRUE(WaitForListener());
    EXPECT_EQ(ScanKAVRIN(), plugged.size());
    for (uint32_t i = 0; i < plugged.size(); ++i) {
      char id[64] = {};
      EXPECT_EQ(GetKAVRINId(i, id), 0u);
      void *h = OpenKAVRIN(id);
      EXPECT_NE(h, nullptr) << id;
      if (h == nullptr) continue;
      EXPECT_EQ(InitKAVRIN(h), 0u);
      // Matched by the device the handle opened.
      for (Plugged &p : plugged)
        if (Camera(h) && Camera(h)->campid == p.pid) p.handle = h;
    }
    sim::bus().clear_log();
    return plugged.empty() ? nullptr : plugged[0].handle;
  }

  void TearDown() override {
    for (Plugged &p : plugged) {
      if (p.handle) {
        EXPECT_EQ(CloseKAVRIN(p.handle), 0u);
      }
    }
    this->ReleaseLibrary();
    EXPECT_EQ(sim::bus().misuses(), std::vector<std::string>{});
  }

  static KAVBASE *Camera(void *handle) {
    const uint32_t index = kavrin_handle2index(handle);
    return index < KAVRIN_DEVICE_SLOTS ? cydev[index].vade.get().get() : nullptr;
  }
  template <class T>
  static T &Cam(void *handle) {
    return *dynamic_cast<T *>(Camera(handle));
  }
  static CyDev &Slot(void *handle) { return cydev[kavrin_handle2index(handle)]; }

  // Waits (bounded, in real time) until the reader has queued a whole frame.
  static bool AwaitQueuedFrame(void *handle) {
    return WaitUntil([handle] {
      const int32_t frame = Slot(handle).live.frameLen;
      return frame > 0 && Slot(handle).imagequeue.GetDataLen() >= static_cast<uint32_t>(frame);
    });
  }

  // The control requests (or transfers on `endpoint`) device `id` received, in order.
  static std::vector<sim::LogEntry> Requests(int id, int request) { return kavtest::Requests(id, request); }
  static std::vector<sim::LogEntry> Transfers(int id, uint8_t endpoint) { return kavtest::Transfers(id, endpoint); }

  // The exposure start and the API's read of its frame.
  Frame Take(void *handle) {
    Frame f;
    f.data.assign(GetKAVRINMemLength(handle), 0);
    f.result = ExpKAVRINSingleFrame(handle);
    if (f.result != KAVRIN_SUCCESS && f.result != KAVRIN_READ_DIRECTLY) return f;
    f.result = GetKAVRINSingleFrame(handle, &f.width, &f.height, &f.bits, &f.channels, f.data.data());
    return f;
  }

  std::vector<Plugged> plugged;
};
using KavaTest = KavaTestOn<>;

}  // namespace kavtest
