// Callbacks that call the library back: a message callback (live stopped, 9503; camera lost,
// 10001) and a transfer-error callback that close cameras, their own included, call other
// cameras, scan and release the library. Each case must end within its time limit, with no
// request on a closed handle (the common check after each test), and no sanitizer report. Some
// start the library on a platform without hot-plug, where a lost camera's departure is never
// handled and only the requests that meet its loss report it.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <ostream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/kavconfig.h"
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
  std::set<std::string> ids;
  std::vector<std::thread::id> threads;
  std::atomic<int> depth{0}, deepest{0};

  void Enter(long code, const char *id = nullptr) {
    std::lock_guard<std::mutex> lock(mutex);
    codes.push_back(code);
    if (id != nullptr) ids.insert(id);
    threads.push_back(std::this_thread::get_id());
    const int d = ++depth;
    deepest = std::max(deepest.load(), d);
  }
  void Leave() { --depth; }
  std::vector<long> Codes() {
    std::lock_guard<std::mutex> lock(mutex);
    return codes;
  }
  std::set<std::string> Ids() {
    std::lock_guard<std::mutex> lock(mutex);
    return ids;
  }
  std::vector<std::thread::id> Threads() {
    std::lock_guard<std::mutex> lock(mutex);
    return threads;
  }
  void Clear() {
    std::lock_guard<std::mutex> lock(mutex);
    codes.clear();
    ids.clear();
    threads.clear();
    deepest = 0;
  }
};
Seen seen;

// The cameras the callbacks act on.
std::atomic<void *> cameras[3] = {};
std::string camera_ids[3];

class Callbacks : public kavtest::Usb3ScanTest {
 protected:
  void SetUp() override {
    seen.Clear();
    for (auto &camera : cameras) camera = nullptr;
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

  // Starts the library on a platform without hot-plug (no listener: a camera that leaves stays
  // in its slot, lost) and finds `cameras` cameras; `id` names the one Plug put on the bus.
  void StartWithoutHotplug(size_t cameras) {
    sim::bus().set_hotplug_supported(false);
    ASSERT_EQ(InitKAVRINResource(), 0u);
    ASSERT_EQ(ScanKAVRIN(), cameras);
    id = kavtest::TestId(3, kPrefix);
  }

  // Whether the library is released: no listener, no USB context, no camera listed or opened.
  void ExpectReleased() {
    EXPECT_FALSE(kavrin_pnp_listening());
    EXPECT_EQ(sim::bus().stats().contexts, 0u);
    EXPECT_EQ(ScanKAVRIN(), 0u);
    char listed[32] = {};
    EXPECT_NE(GetKAVRINId(0, listed), 0u) << listed;
    EXPECT_EQ(OpenKAVRIN(id.c_str()), nullptr);
  }

  void FindAFaultySensor();
  void OpenAndLose(size_t n);
  void ReportWhileTheFirstIsHeld(size_t n, const std::function<void()> &meanwhile);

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

// The library finds a camera that reads its sensor's working status, and the sensor reports a
// fault (its power chip failed) at every reading.
void Callbacks::FindAFaultySensor() {
  kavdisc::ClearAddedCameraTypes();
  AddType(kTestPid, CaptureCamera::kTypeCode, kPrefix,
          [](const kavdisc::CameraArgs &) -> KAVBASE * { return new StatusCamera; });
  Plug(kTestPid);
  std::vector<uint8_t> fault(64, 0);
  fault[0] = 9;
  model->reply(0xD5, fault, 36);
  ASSERT_NO_FATAL_FAILURE(Find());
}

// Catches the transfer-error callback called on the sensor-status thread: a callback that
// closes the camera made the close join the thread it ran on (std::terminate).
TEST_F(Callbacks, ATransferErrorCallbackOfTheSensorStatusThreadMayCloseTheCamera) {
  ASSERT_NO_FATAL_FAILURE(FindAFaultySensor());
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

// The thread the message thread delivers on: a message of the test's own, delivered.
std::atomic<std::thread::id> message_thread{};
int RecordTheThread(void *, long, char *, void *) {
  message_thread = std::this_thread::get_id();
  return 0;
}

std::atomic<int> faults_seen{0};
std::atomic<int> faults_off_the_message_thread{0};
void CloseOnFault() {
  if (std::this_thread::get_id() != message_thread.load()) ++faults_off_the_message_thread;
  ++faults_seen;
  CloseKAVRIN(cameras[0]);
}

// Catches the transfer-error callback read twice for one sensor fault: found unregistered by the
// sensor-status thread, then registered when read again for the log line, it ran on that thread,
// and its close of the camera joined the thread it ran on (std::terminate). The callback comes and
// goes on another thread while the camera reports its fault, round after round.
TEST_F(Callbacks, ATransferErrorCallbackRegisteredMeanwhileNeverRunsOnTheSensorStatusThread) {
  ASSERT_NO_FATAL_FAILURE(FindAFaultySensor());
  ASSERT_EQ(SetKAVRINCallBack(&RecordTheThread, 0), 0u);
  kavrin_post_message(nullptr, 1, nullptr);
  ASSERT_TRUE(kavtest::WaitForMessages());
  ASSERT_NE(message_thread.load(), std::thread::id{});

  // The status thread reads the sensor every fifth second: on a clock twenty times faster than
  // the fixture's, the fault comes some thousands of times a second, and each time the callback
  // may be registered or not.
  kavtest::ScaledClock fast(20000);
  kavtime::install(&fast);
  MustReturn([&] {
    kavtest::Beside toggle([] {
      RegisterTransferEventError(&CloseOnFault);
      RegisterTransferEventError(nullptr);
    });
    ASSERT_TRUE(toggle.Running());
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    for (int round = 0; round < 5 || std::chrono::steady_clock::now() < end; ++round) {
      ASSERT_NO_FATAL_FAILURE(OpenId());
      cameras[0] = handle;
      const int before = faults_seen;
      ASSERT_EQ(InitKAVRIN(handle), 0u);  // starts the sensor-status thread
      ASSERT_TRUE(kavtest::WaitUntil([&] { return faults_seen > before; }));
      ASSERT_TRUE(kavtest::WaitForMessages());
      // Closed by the callback; a close of its own in case the fault's last delivery came and
      // went before the test asked.
      CloseKAVRIN(handle);
    }
  });
  kavtime::install(&*clock);  // no thread of the camera runs any more
  handle = nullptr;
  EXPECT_EQ(faults_off_the_message_thread.load(), 0);
  EXPECT_EQ(GetCameraStatusFromID(id.c_str()), CAM_CONN_STATUS_TO_PC);
}

std::atomic<int> losses_seen{0};
int CountLossesSlowly(void *, long code, char *, void *) {
  if (code == KAVRIN_MSG_CAMERA_LOST) ++losses_seen;
  std::this_thread::sleep_for(std::chrono::milliseconds(1));  // a callback that takes its time
  return 0;
}

// Catches a message queue without bound: where a lost camera's departure is never handled,
// every failed raw transfer reports the loss again, and three threads queued about a million
// messages in ten seconds (hundreds of megabytes, and a release that would deliver them for half
// an hour). The queue holds the one report still waiting; a loss met after its report was
// delivered is reported again.
TEST_F(Callbacks, ALostCameraThatManyCallsMeetWaitsInTheQueueOnce) {
  Plug(kTestPid);
  ASSERT_NO_FATAL_FAILURE(StartWithoutHotplug(1));
  ASSERT_NO_FATAL_FAILURE(OpenId());
  losses_seen = 0;
  ASSERT_EQ(SetKAVRINCallBack(&CountLossesSlowly, 0), 0u);
  ASSERT_TRUE(sim::bus().leave(device));

  size_t most = 0;
  {
    std::vector<std::unique_ptr<kavtest::Beside>> loops;
    for (int t = 0; t < 3; ++t) {
      loops.push_back(std::make_unique<kavtest::Beside>([h = handle] {
        uint8_t data[512];
        int32_t moved = 0;
        KAVRINLibusbBulkTransfer(h, 0x81, data, sizeof data, &moved, 100);
      }));
    }
    for (auto &loop : loops) ASSERT_TRUE(loop->Running());
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (std::chrono::steady_clock::now() < end) {
      most = std::max(most, kavrin_messages_waiting());
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  }
  EXPECT_LE(most, 1u);
  EXPECT_GT(losses_seen.load(), 1);  // reported again once delivered
  EXPECT_TRUE(kavtest::WaitUntil([] { return kavrin_messages_idle(); }, 1000));
  MustReturn([] { ReleaseLibrary(); }, 5000);
}

// The message thread waits in the first camera-lost report until the test lets it go; every
// report delivered is recorded with its camera.
kavtest::Gate first_report_held, first_report_free;
std::atomic<bool> first_report{true};
int HoldTheFirstReport(void *, long code, char *camera, void *) {
  if (code != KAVRIN_MSG_CAMERA_LOST) return 0;
  seen.Enter(code, camera);
  seen.Leave();
  if (first_report.exchange(false)) {
    first_report_held.open();
    first_report_free.wait();
  }
  return 0;
}

// Starts the library without hot-plug with `n` cameras (at most three) open, registers
// HoldTheFirstReport and unplugs them: each is lost, and a request on it reports the loss.
void Callbacks::OpenAndLose(size_t n) {
  Plug(kTestPid);
  std::vector<int> devices = {device};
  for (uint8_t i = 1; i < n; ++i) devices.push_back(PlugAnother(static_cast<uint8_t>(3 + i), static_cast<uint8_t>(9 + i)));
  ASSERT_NO_FATAL_FAILURE(StartWithoutHotplug(n));
  for (size_t i = 0; i < n; ++i) {
    camera_ids[i] = kavtest::TestId(static_cast<uint8_t>(3 + i), kPrefix);
    cameras[i] = OpenKAVRIN(camera_ids[i].c_str());
    ASSERT_NE(cameras[i].load(), nullptr) << camera_ids[i];
  }
  ASSERT_EQ(SetKAVRINCallBack(&HoldTheFirstReport, 0), 0u);
  for (int lost : devices) ASSERT_TRUE(sim::bus().leave(lost));
}

// A request on each camera, the first camera's report held in its callback while the others
// are met and `meanwhile` runs; returns once everything queued is delivered.
void Callbacks::ReportWhileTheFirstIsHeld(size_t n, const std::function<void()> &meanwhile) {
  MustReturn([&] {
    uint8_t reply[4];
    KAVRINVendRequestRead(cameras[0], 0xD2, 0, 0, sizeof reply, reply);
    const bool held = first_report_held.wait();
    for (size_t i = 1; i < n; ++i) KAVRINVendRequestRead(cameras[i], 0xD2, 0, 0, sizeof reply, reply);
    meanwhile();
    first_report_free.open();
    ASSERT_TRUE(held);
    ASSERT_TRUE(kavtest::WaitForMessages());
  });
}

// Catches waiting messages taken for one another when they differ only in their camera (an
// identity of the code alone): three cameras lost without hot-plug, the first report still in
// its callback while the other two are met; the third was never reported.
TEST_F(Callbacks, ThreeCamerasLostWhileAReportIsDeliveredAreEachReported) {
  ASSERT_NO_FATAL_FAILURE(OpenAndLose(3));
  ReportWhileTheFirstIsHeld(3, [] { EXPECT_GE(kavrin_messages_waiting(), 2u); });
  EXPECT_EQ(seen.Ids(), (std::set<std::string>{camera_ids[0], camera_ids[1], camera_ids[2]}));
  for (auto &camera : cameras) EXPECT_EQ(CloseKAVRIN(camera), 0u);
}

// ---- A message goes to the callback registered when its event was raised ----
// A report raised while callback A is registered waits behind A's first delivery, which holds
// the message thread; then another callback, or none, is registered, and A's delivery ends. The
// waiting report goes to A. The message callback cannot be unregistered (a null callback is
// refused), the transfer-error callback can.
struct Registration {
  bool transfer_error;  // else the message callback
  bool then_none;       // else another callback
  const char *name;
};
void PrintTo(const Registration &r, std::ostream *out) { *out << r.name; }

std::atomic<int> later_calls{0};
int LaterMessage(void *, long, char *, void *) {
  ++later_calls;
  return 0;
}
void LaterTransferError() { ++later_calls; }

std::atomic<int> first_errors{0};
void HoldTheFirstTransferError() {
  if (first_errors++ == 0) {
    first_report_held.open();
    first_report_free.wait();
  }
}

class RegisteredWhenRaised : public Callbacks, public ::testing::WithParamInterface<Registration> {};

// Catches the callback read when a message is delivered instead of when its event was raised: a
// report raised under A went to the callback registered later, or was dropped when none was.
TEST_P(RegisteredWhenRaised, TakesTheMessagesRaisedBeforeAnotherRegistration) {
  const Registration r = GetParam();
  if (r.transfer_error) {
    ASSERT_NO_FATAL_FAILURE(FindAFaultySensor());  // a fault at every reading of the sensor
    ASSERT_NO_FATAL_FAILURE(OpenId());
    RegisterTransferEventError(&HoldTheFirstTransferError);
    MustReturn([&] {
      ASSERT_EQ(InitKAVRIN(handle), 0u);  // starts the sensor-status thread
      const bool held = first_report_held.wait();
      // The fault raised again under A waits; the close ends the thread that raises it.
      const bool raised = kavtest::WaitUntil([] { return kavrin_messages_waiting() > 0; });
      EXPECT_EQ(CloseKAVRIN(handle), 0u);
      RegisterTransferEventError(r.then_none ? nullptr : &LaterTransferError);
      first_report_free.open();
      ASSERT_TRUE(held && raised);
      ASSERT_TRUE(kavtest::WaitForMessages());
    });
    handle = nullptr;
    EXPECT_EQ(first_errors.load(), 2);
    EXPECT_EQ(later_calls.load(), 0);
  } else {
    ASSERT_NO_FATAL_FAILURE(OpenAndLose(2));
    // The second camera's loss is raised under A.
    ReportWhileTheFirstIsHeld(2, [] { EXPECT_EQ(SetKAVRINCallBack(&LaterMessage, 0), 0u); });
    EXPECT_EQ(seen.Ids(), (std::set<std::string>{camera_ids[0], camera_ids[1]}));
    EXPECT_EQ(later_calls.load(), 0);
    for (int i = 0; i < 2; ++i) EXPECT_EQ(CloseKAVRIN(cameras[i]), 0u);
  }
}

INSTANTIATE_TEST_SUITE_P(Callbacks, RegisteredWhenRaised,
                         ::testing::Values(Registration{false, false, "MessageThenAnother"},
                                           Registration{true, false, "TransferErrorThenAnother"},
                                           Registration{true, true, "TransferErrorThenNone"}),
                         [](const ::testing::TestParamInfo<Registration> &info) { return info.param.name; });

std::atomic<bool> first_delivery{true};
kavtest::Gate delivering;
int SlowLoss(void *, long code, char *camera, void *) {
  if (code != KAVRIN_MSG_CAMERA_LOST) return 0;
  if (first_delivery.exchange(false)) {
    delivering.open();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  } else {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  seen.Enter(code, camera);  // once delivered
  seen.Leave();
  return 0;
}

// Catches a release that returns before what waits for the message thread is delivered: two
// cameras lost without hot-plug, the first report still in its callback when the release comes,
// the second queued behind it. Both have been delivered when the release returns.
TEST_F(Callbacks, TheReleaseDeliversEveryQueuedMessage) {
  Plug(kTestPid);
  const int second = PlugAnother(4, 10);
  ASSERT_NO_FATAL_FAILURE(StartWithoutHotplug(2));
  camera_ids[0] = kavtest::TestId(3, kPrefix);
  camera_ids[1] = kavtest::TestId(4, kPrefix);
  for (int i = 0; i < 2; ++i) {
    cameras[i] = OpenKAVRIN(camera_ids[i].c_str());
    ASSERT_NE(cameras[i].load(), nullptr);
  }
  ASSERT_EQ(SetKAVRINCallBack(&SlowLoss, 0), 0u);
  ASSERT_TRUE(sim::bus().leave(device));
  ASSERT_TRUE(sim::bus().leave(second));
  MustReturn([&] {
    uint8_t reply[4];
    KAVRINVendRequestRead(cameras[0], 0xD2, 0, 0, sizeof reply, reply);
    ASSERT_TRUE(delivering.wait());
    KAVRINVendRequestRead(cameras[1], 0xD2, 0, 0, sizeof reply, reply);
    for (int i = 0; i < 2; ++i) EXPECT_EQ(CloseKAVRIN(cameras[i]), 0u);
    ReleaseLibrary();
  });
  EXPECT_EQ(seen.Ids(), (std::set<std::string>{camera_ids[0], camera_ids[1]}));
  EXPECT_TRUE(kavrin_messages_idle());
}

std::atomic<bool> release_returned{false};
int ReleaseOnLoss(void *, long code, char *, void *) {
  if (code == KAVRIN_MSG_CAMERA_LOST && !release_returned) {
    ReleaseKAVRINResource();
    release_returned = true;
  }
  return 0;
}

// Catches a release asked from the message thread's own callback that joins the thread it runs
// on (an exception, or std::terminate): the release closes the lost camera, delivers nothing
// more on its own thread, and the message thread ends once the callback has returned.
TEST_F(Callbacks, AReleaseAskedFromACameraLostCallbackEnds) {
  Plug(kTestPid);
  ASSERT_NO_FATAL_FAILURE(StartWithoutHotplug(1));
  ASSERT_NO_FATAL_FAILURE(OpenId());
  force_release = true;
  ASSERT_EQ(SetKAVRINCallBack(&ReleaseOnLoss, 0), 0u);
  ASSERT_TRUE(sim::bus().leave(device));
  MustReturn([&] {
    uint8_t reply[4];
    KAVRINVendRequestRead(handle, 0xD2, 0, 0, sizeof reply, reply);
    ASSERT_TRUE(kavtest::WaitUntil([] { return release_returned.load(); }));
    ASSERT_TRUE(kavtest::WaitForMessages());
  });
  handle = nullptr;
  ExpectReleased();
}

// ---- A forced release beside scans ----
// A scan sets the camera count to 0 while it runs: a release that read the count then released
// nothing and answered 0, the listener still running and the camera still to be opened. The
// scans come from a thread that loops them, or from a camera-lost callback (on the message
// thread, at any moment) that scans until the library has let go of the lost camera. Each
// release is final for its process: one run each.
std::atomic<bool> scanning_on_loss{false};
int ScanUntilLetGo(void *, long code, char *camera, void *) {
  if (code != KAVRIN_MSG_CAMERA_LOST || camera == nullptr) return 0;
  scanning_on_loss = true;
  for (int scan = 0; scan < 1000000 && GetCameraStatusFromID(camera) == CAM_CONN_STATUS_TO_SDK; ++scan) ScanKAVRIN();
  return 0;
}

class ReleaseBesideScans : public Callbacks, public ::testing::WithParamInterface<bool> {};

TEST_P(ReleaseBesideScans, ReleasesEverything) {
  const bool from_callback = GetParam();
  Plug(kTestPid);
  if (from_callback) {
    ASSERT_NO_FATAL_FAILURE(StartWithoutHotplug(1));
    ASSERT_NO_FATAL_FAILURE(OpenId());
    ASSERT_EQ(SetKAVRINCallBack(&ScanUntilLetGo, 0), 0u);
    ASSERT_TRUE(sim::bus().leave(device));
    uint8_t reply[4];
    KAVRINVendRequestRead(handle, 0xD2, 0, 0, sizeof reply, reply);
    ASSERT_TRUE(kavtest::WaitUntil([] { return scanning_on_loss.load(); }));
  } else {
    ASSERT_NO_FATAL_FAILURE(Find());
    ASSERT_NO_FATAL_FAILURE(OpenId());
  }
  force_release = true;
  MustReturn([&] {
    kavtest::Beside scans([from_callback] {
      if (!from_callback) ScanKAVRIN();
    });
    ASSERT_TRUE(scans.Running());
    EXPECT_EQ(ReleaseKAVRINResource(), 0u);
  });
  handle = nullptr;
  ASSERT_TRUE(kavtest::WaitForMessages());
  ExpectReleased();
}

INSTANTIATE_TEST_SUITE_P(Scans, ReleaseBesideScans, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool> &info) {
                           return info.param ? "FromACameraLostCallback" : "FromAThreadThatLoopsThem";
                         });

}  // namespace
