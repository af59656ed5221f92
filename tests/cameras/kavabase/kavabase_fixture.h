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

#include "api/kavdevice.h"
#include "cameras/kavabase/kavabase_models.h"
#include "core/kavconfig.h"
#include "camera/kavsample.h"
#include "kavrin.h"
#include "sim/bus/bus.h"
#include "sim/usb2/ccd_camera_model.h"
#include "sim/pcie/fpga_sim.h"
#include "sim/usb2/kavabase_camera_model.h"
#include "support/scan_camera.h"
#include "support/test_clock.h"
#include "support/test_dir.h"
#include "support/wait.h"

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

// A cleared frame buffer from calloc. These cameras announce tens of MB per frame; the
// fresh pages of so large a block are zero already, where a vector would clear them by
// hand on every frame (most of a test's time under the sanitizers on a loaded machine).
class FrameBuffer {
 public:
  void assign(size_t bytes, uint8_t /* always 0 */) {
    data_.reset(static_cast<uint8_t *>(std::calloc(bytes ? bytes : 1, 1)));
    size_ = data_ ? bytes : 0;
  }
  uint8_t *data() { return data_.get(); }
  const uint8_t *data() const { return data_.get(); }
  size_t size() const { return size_; }

 private:
  struct Free {
    void operator()(uint8_t *p) const { std::free(p); }
  };
  std::unique_ptr<uint8_t, Free> data_;
  size_t size_ = 0;
};

struct Frame {
  uint32_t result = KAVRIN_ERROR;
  uint32_t width = 0, height = 0, bits = 0, channels = 0;
  FrameBuffer data;
  uint16_t at(uint32_t row, uint32_t column) const {
    return kavimage::LoadSample<uint16_t>(data.data(), size_t{row} * width + column);
  }
};

template <class Expected>
::testing::AssertionResult SamplesAre(const Frame &f, Expected expected) {
  for (uint32_t r = 0; r < f.height; ++r)
    for (uint32_t c = 0; c < f.width; ++c)
      if (f.at(r, c) != expected(r, c))
        return ::testing::AssertionFailure() << "sample (" << r << ", " << c << ") is " << f.at(r, c) << ", not "
                                             << expected(r, c);
  return ::testing::AssertionSuccess();
}

// `TestClock`: the scaled clock, or the manual one for exposures longer than the default
// read time-out.
template <class TestClock = ScaledClock>
class KavaTestOn : public ::testing::Test {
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
    dir_ = std::make_unique<TestDir>();
    sim::bus().reset();
    sim::bus().set_log_limit(600);
    fpgasim::reset();
    fpgasim::fail_list(true);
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
    // The camera objects go with the library: their frame buffers and queue left to the
    // process's end would be scanned whole by the leak check of the sanitizer build.
    const bool forced = force_release.exchange(true);
    ReleaseKAVRINResource();
    force_release = forced;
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
  static std::vector<sim::LogEntry> Requests(int id, int request) {
    std::vector<sim::LogEntry> out;
    for (const sim::LogEntry &e : sim::bus().log(id))
      if (e.op == sim::Op::Control && e.setup.request == request) out.push_back(e);
    return out;
  }
  static std::vector<sim::LogEntry> Transfers(int id, uint8_t endpoint) {
    std::vector<sim::LogEntry> out;
    for (const sim::LogEntry &e : sim::bus().log(id))
      if ((e.op == sim::Op::Bulk || e.op == sim::Op::Interrupt) && e.endpoint == endpoint) out.push_back(e);
    return out;
  }

  // The exposure start and the API's read of its frame.
  Frame Take(void *handle) {
    Frame f;
    f.data.assign(GetKAVRINMemLength(handle), 0);
    f.result = ExpKAVRINSingleFrame(handle);
    if (f.result != KAVRIN_SUCCESS && f.result != KAVRIN_READ_DIRECTLY) return f;
    f.result = GetKAVRINSingleFrame(handle, &f.width, &f.height, &f.bits, &f.channels, f.data.data());
    return f;
  }

  UseClock<TestClock> clock;
  std::unique_ptr<TestDir> dir_;
  std::vector<Plugged> plugged;
};
using KavaTest = KavaTestOn<>;

}  // namespace kavtest
