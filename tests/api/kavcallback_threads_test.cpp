// Callbacks that call the library back: a message callback (live stopped, 9503; camera lost,
// 10001) and a transfer-error callback that close cameras, their own included, call other
// cameras and scan. Each case must end within its time limit, with no request on a closed
// handle (the common check after each test), and no sanitizer report.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/kavmessage.h"
#include "kavrin.h"
#include "sim/bus/bus.h"
#include "support/usb3_camera.h"

namespace {

using kavtest::CaptureCamera;
using kavtest::MustReturn;
using kavtest::PnpEvents;

constexpr uint16_t kTestPid = 0xC414;  // a product the control recovery knows
constexpr const char *kPrefix = "KAVCALLBACK-";

// What the callbacks saw; the callbacks are plain functions, so it is the process's.
struct Seen {
  std::mutex mutex;
  std::vector<long> codes;
  std::vector<std::thread::id> threads;
  std::atomic<int> depth{0}, deepest{0};

  void Enter(long code) {
    std::lock_guard<std::mutex> lock(mutex);
    codes.push_back(code);
    threads.push_back(std::this_thread::get_id());
    const int d = ++depth;
    deepest = std::max(deepest.load(), d);
  }
  void Leave() { --depth; }
  std::vector<long> Codes() {
    std::lock_guard<std::mutex> lock(mutex);
    return codes;
  }
  void Clear() {
    std::lock_guard<std::mutex> lock(mutex);
    codes.clear();
    threads.clear();
    deepest = 0;
  }
};
Seen seen;

// The cameras the callbacks act on.
std::atomic<void *> cameras[2] = {};
std::string camera_ids[2];

class Callbacks : public kavtest::Usb3ScanTest {
 protected:
  void SetUp() override {
    seen.Clear();
    cameras[0] = cameras[1] = nullptr;
    AddType(kTestPid, CaptureCamera::kTypeCode, kPrefix,
            [](const kavdisc::CameraArgs &) -> KAVBASE * { return new CaptureCamera; });
  }
  void TearDown() override {
    kavtest::WaitForMessages();
    callback_message = nullptr;
    RegisterTransferEventError(nullptr);
    RegisterPnpEventIn(nullptr);
    Usb3ScanTest::TearDown();
  }

  // A second camera of the same kind beside the one Plug put on the bus.
  int PlugAnother(uint8_t serial, uint8_t address) {
    auto other = std::make_shared<sim::Usb3CameraModel>();
    other->set_clock([] { return kavtime::steady_us(); });
    other->reply(0xCA, kavtest::Serial(serial), 0x10);
    return sim::bus().add(kavtest::CameraInfo(2, 5, address, kTestPid), other);
  }

  // Opens the camera `camera_id` in live mode, set up, its stream running.
  static void *OpenLive(const std::string &camera_id) {
    void *h = OpenKAVRIN(camera_id.c_str());
    EXPECT_NE(h, nullptr);
    if (h == nullptr) return nullptr;
    EXPECT_EQ(SetKAVRINStreamMode(h, LIVE_MODE), 0u);
    EXPECT_EQ(InitKAVRIN(h), 0u);
    EXPECT_EQ(BeginKAVRINLive(h), 0u);
    return h;
  }
};

int CloseWhenLiveStops(void *, long code, char *, void *) {
  seen.Enter(code);
  if (code == 9503) CloseKAVRIN(cameras[0]);
  seen.Leave();
  return 0;
}

// Catches a close made from the live-stopped callback that stops live mode again and so sends
// the message again (a recursion without end: every close stops live mode first), whether the
// caller stopped live mode or closed the camera.
TEST_F(Callbacks, ALiveStoppedCallbackThatClosesTheCameraEnds) {
  Plug(kTestPid);
  ASSERT_NO_FATAL_FAILURE(Find());
  ASSERT_EQ(SetKAVRINCallBack(&CloseWhenLiveStops, 0), 0u);
  for (const bool caller_closes : {false, true}) {
    SCOPED_TRACE(caller_closes ? "the caller closes" : "the caller stops live mode");
    seen.Clear();
    void *h = OpenLive(id);
    ASSERT_NE(h, nullptr);
    cameras[0] = h;
    MustReturn([&] { EXPECT_EQ(caller_closes ? CloseKAVRIN(h) : StopKAVRINLive(h), 0u); });
    EXPECT_EQ(seen.Codes(), std::vector<long>{9503});  // one stop of the stream, one message
    EXPECT_EQ(seen.deepest.load(), 1);
    EXPECT_EQ(GetCameraStatusFromID(id.c_str()), CAM_CONN_STATUS_TO_PC);
    EXPECT_EQ(kavrin_handle2index(h), KAVRIN_NO_INDEX);
  }
}

int CloseTheOther(void *, long code, char *camera, void *) {
  if (code != KAVRIN_MSG_CAMERA_LOST || camera == nullptr) return 0;
  seen.Enter(code);
  void *other = cameras[camera_ids[0] == camera ? 1 : 0];
  GetKAVRINParam(other, CONTROL_GAIN);
  ScanKAVRIN();
  CloseKAVRIN(other);
  seen.Leave();
  return 0;
}

// The hot-plug thread waits here while the test holds it, so that the cameras are found lost by
// their own requests before their departures are handled.
kavtest::Gate listener_held, listener_free;
void HoldTheListener(char *) {
  listener_held.open();
  listener_free.wait();
}

// Catches a camera-lost message delivered under the lost camera's USB-link lock: two cameras
// that leave together (a hub unplugged), each found gone by a thread of its own that loops a
// vendor request, whose callbacks close each other, deadlocked, each close waiting for the
// other camera's request, which waits for its callback.
TEST_F(Callbacks, TwoCamerasLostAtOnceWhoseCallbacksCloseEachOtherEnd) {
  Plug(kTestPid);
  const int second = PlugAnother(4, 10);
  ASSERT_NO_FATAL_FAILURE(StartLibrary(2));
  PnpEvents::Register();
  camera_ids[0] = kavtest::TestId(3, kPrefix);
  camera_ids[1] = kavtest::TestId(4, kPrefix);
  for (int i = 0; i < 2; ++i) {
    cameras[i] = OpenKAVRIN(camera_ids[i].c_str());
    ASSERT_NE(cameras[i].load(), nullptr);
  }
  // A third camera's arrival keeps the hot-plug thread busy while the two leave.
  RegisterPnpEventIn(&HoldTheListener);
  const int third = PlugAnother(5, 11);
  ASSERT_TRUE(listener_held.wait());
  ASSERT_EQ(SetKAVRINCallBack(&CloseTheOther, 0), 0u);

  MustReturn([&] {
    kavtest::Beside first([h = cameras[0].load()] {
      uint8_t reply[4];
      KAVRINVendRequestRead(h, 0xD2, 0, 0, sizeof reply, reply);
    });
    kavtest::Beside other([h = cameras[1].load()] {
      uint8_t reply[4];
      KAVRINVendRequestRead(h, 0xD2, 0, 0, sizeof reply, reply);
    });
    ASSERT_TRUE(first.Running() && other.Running());
    ASSERT_TRUE(sim::bus().leave(device));
    ASSERT_TRUE(sim::bus().leave(second));
    EXPECT_TRUE(kavtest::WaitUntil([] { return seen.Codes().size() >= 2; }));
    ASSERT_TRUE(kavtest::WaitForMessages());
  });
  listener_free.open();
  ASSERT_TRUE(PnpEvents::WaitOut(2));
  EXPECT_EQ(seen.deepest.load(), 1);
  for (int i = 0; i < 2; ++i) EXPECT_NE(GetCameraStatusFromID(camera_ids[i].c_str()), CAM_CONN_STATUS_TO_SDK);
  EXPECT_EQ(ScanKAVRIN(), 1u);  // the third camera only
  sim::bus().leave(third);
  ASSERT_TRUE(PnpEvents::WaitOut(3));
}

std::atomic<int> errors_seen{0};
void CloseOnTransferError() {
  ++errors_seen;
  CloseKAVRIN(cameras[0]);
}

// A camera of the test that reads its sensor's working status.
class StatusCamera : public CaptureCamera {
 public:
  StatusCamera() { has.insert(CAM_Sensor_ULVO_Status); }
};

// Catches the transfer-error callback called on the sensor-status thread: a callback that
// closes the camera made the close join the thread it ran on (std::terminate).
TEST_F(Callbacks, ATransferErrorCallbackOfTheSensorStatusThreadMayCloseTheCamera) {
  kavdisc::ClearAddedCameraTypes();
  AddType(kTestPid, CaptureCamera::kTypeCode, kPrefix,
          [](const kavdisc::CameraArgs &) -> KAVBASE * { return new StatusCamera; });
  Plug(kTestPid);
  std::vector<uint8_t> fault(64, 0);
  fault[0] = 9;  // the power chip failed
  model->reply(0xD5, fault, 36);
  ASSERT_NO_FATAL_FAILURE(Find());
  ASSERT_NO_FATAL_FAILURE(OpenId());
  cameras[0] = handle;
  errors_seen = 0;
  RegisterTransferEventError(&CloseOnTransferError);
  MustReturn([&] {
    ASSERT_EQ(InitKAVRIN(handle), 0u);  // starts the sensor-status thread
    ASSERT_TRUE(kavtest::WaitUntil([] { return errors_seen.load() > 0; }));
    ASSERT_TRUE(kavtest::WaitForMessages());
  });
  EXPECT_EQ(GetCameraStatusFromID(id.c_str()), CAM_CONN_STATUS_TO_PC);
  EXPECT_EQ(cam().sensorstatusthreadon.load(), 0);
  handle = nullptr;
}

}  // namespace
