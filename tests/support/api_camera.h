// Cameras on the simulated bus found by the library's start and opened through the C API, as
// an application finds them: a test camera type the scan recognises (with the journal of what
// the library asked of it), the identifiers and serials of the scan, the fixture every such
// test stands on (ApiCameraTest: an empty bus in a directory of the test's own, the start, the
// open, the release), the fixture of a camera class found under its own model
// (ScannedCameraTest), and the record of the hot-plug callbacks.
//
//   kavtest::AddTestCameraType();                 // the type the scan recognises
//   kavtest::SimCamera a = kavtest::PlugCamera(1, 2, 0x00);   // bus 1, port 2, serial 0x00..
//   InitKAVRINResource();                          // finds it as "KAVTEST-0123456789abcdef"
//
// The test camera class overrides only what the API's open, initialisation and close call,
// records each call in the journal and, like the USB3 cameras, runs a status thread and a
// watchdog thread that end once its slot is no longer open.
#pragma once

#include <gtest/gtest.h>
#include <libusb.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "api/kavslotaccess.h"
#include "camera/kavbase.h"
#include "core/kavconfig.h"
#include "core/kavtime.h"
#include "discovery/kavrin_classes.h"
#include "kavrin.h"
#include "sim/bus/bus.h"
#include "sim/device/scripted_model.h"
#include "sim/pcie/fpga_sim.h"
#include "support/bus_camera.h"
#include "support/test_env.h"

namespace kavtest {

// ---- The test camera type and the scan's identifiers ----
// The test camera type: a device the library's tables do not know.
constexpr uint16_t kTestVid = 0x1618;
constexpr uint16_t kTestPid = 0xFE01;
constexpr int32_t kTestCode = 9901;
constexpr const char *kTestPrefix = "KAVTEST-";

// What the library asked of the test cameras, in order, from every thread.
class Journal {
 public:
  static void Add(const std::string &entry) {
    std::lock_guard<std::mutex> lock(mutex());
    entries().push_back(entry);
  }
  static std::vector<std::string> Entries() {
    std::lock_guard<std::mutex> lock(mutex());
    return entries();
  }
  static size_t Count(const std::string &entry) {
    std::vector<std::string> all = Entries();
    return static_cast<size_t>(std::count(all.begin(), all.end(), entry));
  }
  static void Clear() {
    std::lock_guard<std::mutex> lock(mutex());
    entries().clear();
  }

 private:
  static std::mutex &mutex() {
    static std::mutex m;
    return m;
  }
  static std::vector<std::string> &entries() {
    static std::vector<std::string> e;
    return e;
  }
};

// How the test cameras behave; set before they are built or used.
struct CameraScript {
  // IsChipHasFunction answers: 0 (has it) for these, 1 (a non-zero answer other than -1)
  // for `odd`, KAVRIN_ERROR for the rest.
  std::vector<CONTROL_ID> has = {CONTROL_GAIN, CONTROL_EXPOSURE, CONTROL_SPEED, CONTROL_DDR, CAM_IS_COLOR,
                                 CAM_WATCH_DOG_FPGA};
  std::vector<CONTROL_ID> odd = {CONTROL_OFFSET};
  uint32_t init_chip_regs = 0;  // InitChipRegs' answer
  bool threads = true;  // GetSensorWorkingStatus and FeedWatchDog start their threads
  // Run inside SetChipSpeed, with the key-operation lock held by the parameter call.
  void (*on_speed)(KAVBASE &cam, void *handle) = nullptr;
  // Run inside InitCameraConstructParam (the factory's second step at the scan, and InitKAVRIN).
  void (*on_construct)(KAVBASE &cam) = nullptr;

  static CameraScript &Get() {
    static CameraScript script;
    return script;
  }
};

class ScanTestCamera : public KAVBASE {
 public:
  ScanTestCamera() {
    ccdimagew = 64;
    ccdimageh = 48;
  }
  ~ScanTestCamera() override {
    // A camera whose threads were never joined would end the process here.
    Journal::Add("destroyed");
  }

  uint32_t IsChipHasFunction(CONTROL_ID id) override {
    const CameraScript &s = CameraScript::Get();
    if (std::find(s.has.begin(), s.has.end(), id) != s.has.end()) return 0;
    if (std::find(s.odd.begin(), s.odd.end(), id) != s.odd.end()) return 1;
    return KAVRIN_ERROR;
  }
  uint32_t GetControlMinMaxStepValue(CONTROL_ID id, double *min, double *max, double *step) override {
    *min = id;
    *max = static_cast<int>(id) * 10.0;
    *step = 0.5;
    return 0;
  }
  uint32_t ConnectCamera(libusb_device *dev, libusb_device_handle **handle) override {
    Journal::Add("ConnectCamera");
    return KAVBASE::ConnectCamera(dev, handle);
  }
  uint32_t DisConnectCamera(void *handle) override {
    Journal::Add("DisConnectCamera");
    return KAVBASE::DisConnectCamera(handle);
  }
  void InitCameraConstructParam() override {
    Journal::Add("InitCameraConstructParam");
    if (CameraScript::Get().on_construct) CameraScript::Get().on_construct(*this);
  }
  uint32_t InitRawRoiArray(uint32_t index) override {
    Journal::Add("InitRawRoiArray " + std::to_string(index));
    return 0;
  }
  uint32_t InitChipRegs(void *) override {
    Journal::Add("InitChipRegs");
    return CameraScript::Get().init_chip_regs;
  }
  void displayImageDataInfo(uint32_t, uint32_t, int32_t, int32_t, int32_t) override {
    Journal::Add("displayImageDataInfo");
  }
  void GetSensorWorkingStatus(void *handle) override {
    Journal::Add("GetSensorWorkingStatus");
    if (!CameraScript::Get().threads) return;
    sensorstatusthreadon = 1;
    sensorstatusthread = std::thread([handle] { WhileOpen(handle, 1, "status thread"); });
  }
  void FeedWatchDog(void *handle) override {
    Journal::Add("FeedWatchDog");
    if (!CameraScript::Get().threads || IsChipHasFunction(CAM_WATCH_DOG_FPGA) != 0) return;
    watchdogthreadon = 1;
    watchdogthread = std::thread([handle] { WhileOpen(handle, 10, "watchdog thread"); });
  }
  uint32_t StopLiveExposure(void *) override {
    Journal::Add("StopLiveExposure");
    return 0;
  }
  uint32_t CancelExposingAndReadout(void *) override {
    Journal::Add("CancelExposingAndReadout");
    return 0;
  }
  uint32_t SetChipSpeed(void *handle, uint32_t speed) override {
    Journal::Add("SetChipSpeed " + std::to_string(speed));
    if (CameraScript::Get().on_speed) CameraScript::Get().on_speed(*this, handle);
    return 0;
  }
  uint32_t SetDDR(void *, double on) override {
    Journal::Add("SetDDR " + std::to_string(static_cast<int>(on)));
    return 0;
  }
  uint32_t SetChipCoolPWM(void *, double pwm) override {
    Journal::Add("SetChipCoolPWM " + std::to_string(static_cast<int>(pwm)));
    return 0;
  }

  static KAVBASE *Make(const kavdisc::CameraArgs &) { return new ScanTestCamera(); }
  // A constructor that fails.
  static KAVBASE *MakeNone(const kavdisc::CameraArgs &) { return nullptr; }

 private:
  // A camera thread's loop, as the USB3 cameras run theirs: one round a second while the
  // handle's slot is open.
  static void WhileOpen(void *handle, int rounds_per_feed, const char *name) {
    int state = -1;
    for (;;) {
      uint32_t index = kavrin_handle2index(handle);
      state = index == KAVRIN_NO_INDEX ? -1 : cydev[index].cam_conn_status.load();
      if (state != CAM_CONN_STATUS_TO_SDK) break;
      for (int i = 0; i < rounds_per_feed; ++i) kavtime::sleep_ms(100);
    }
    Journal::Add(std::string(name) + " ended in state " + std::to_string(state));
  }
};

// Makes the scan recognise the test camera's device (kTestVid:pid) as `code`.
inline void AddTestCameraType(int32_t code = kTestCode, uint16_t pid = kTestPid, const char *prefix = kTestPrefix) {
  kavdisc::AddCameraType({kTestVid, pid, code, prefix, &ScanTestCamera::Make});
}

// An empty bus, no PCIe driver, and the test camera type known to the scan.
inline void EmptyBusWithTestCameraType() {
  sim::bus().reset();
  fpgasim::reset();
  fpgasim::fail_list(true);
  AddTestCameraType();
}

// Plugs in a USB hub (a device of another class that no scan may open).
inline int PlugHub(uint8_t port, uint8_t address) {
  sim::DeviceInfo hub;
  hub.vid = 0x1D6B;
  hub.pid = 0x0003;
  hub.device_class = LIBUSB_CLASS_HUB;
  hub.port = port;
  hub.address = address;
  return sim::bus().add(hub, std::make_shared<sim::ScriptedModel>());
}

// The serial answer of a test camera: bytes first, first+1, ... (each below 0x10, so that
// the identifier shows them as one hex digit each).
inline std::vector<uint8_t> Serial(uint8_t first) {
  std::vector<uint8_t> serial(16);
  for (size_t i = 0; i < serial.size(); ++i) serial[i] = static_cast<uint8_t>((first + i) & 0x0F);
  return serial;
}

// The identifier the scan gives a camera that answers `serial` (bytes below 0x10).
inline std::string TestId(const std::vector<uint8_t> &serial, const char *prefix = kTestPrefix) {
  std::string id = prefix;
  static const char kHex[] = "0123456789abcdef";
  for (uint8_t b : serial) id += kHex[b & 0x0F];
  return id;
}

// The identifier the scan gives a camera with Serial(first).
inline std::string TestId(uint8_t first, const char *prefix = kTestPrefix) { return TestId(Serial(first), prefix); }

struct SimCamera {
  int id = 0;  // the device on the simulated bus
  std::shared_ptr<sim::ScriptedModel> model;
};

inline sim::DeviceInfo CameraInfo(uint8_t bus, uint8_t port, uint8_t address, uint16_t pid = kTestPid) {
  sim::DeviceInfo info;
  info.vid = kTestVid;
  info.pid = pid;
  info.bus = bus;
  info.port = port;
  info.address = address;
  info.speed = LIBUSB_SPEED_SUPER;
  return info;
}

// Plugs in a test camera that answers its serial request with `serial` and every other
// vendor request with success. Not `attached`: on the bus but unplugged, until
// sim::bus().arrive (a fault can be set up before its arrival is seen).
inline SimCamera PlugCamera(const sim::DeviceInfo &info, const std::vector<uint8_t> &serial, bool attached = true) {
  SimCamera cam;
  cam.model = std::make_shared<sim::ScriptedModel>();
  cam.model->answer({0xC0, 0xCA, 0x10, 0x10}, sim::Answer::bytes(serial), sim::ScriptedModel::kForever);
  TakeEverything(*cam.model);
  cam.id = sim::bus().add(info, cam.model, attached);
  return cam;
}

// The same with Serial(serial_first).
inline SimCamera PlugCamera(const sim::DeviceInfo &info, uint8_t serial_first, bool attached = true) {
  return PlugCamera(info, Serial(serial_first), attached);
}

inline SimCamera PlugCamera(uint8_t port, uint8_t address, uint8_t serial_first) {
  return PlugCamera(CameraInfo(1, port, address), serial_first);
}

// ---- A camera found and opened through the C API ----
// `TestClock`: the scaled clock, or the manual one for exposures longer than the read time-out.
template <class TestClock = ScaledClock>
class ApiCameraTestOn : public ::testing::Test {
 protected:
  // An empty bus and no PCIe card, in a directory of the test's own; a logged transfer keeps
  // at most `log_limit` data bytes (frames are large; requests are short).
  void FreshBus(size_t log_limit = 64) {
    dir = std::make_unique<TestDir>();
    sim::bus().reset();
    sim::bus().set_log_limit(log_limit);
    fpgasim::reset();
    fpgasim::fail_list(true);
  }
  // The library starts and its scan finds `cameras` cameras.
  void StartLibrary(size_t cameras = 1) {
    ASSERT_EQ(InitKAVRINResource(), 0u);
    ASSERT_TRUE(WaitForListener());
    ASSERT_EQ(ScanKAVRIN(), cameras);
  }
  // Starts the library, which finds the plugged camera: its identifier in `id`.
  void Find() {
    ASSERT_NO_FATAL_FAILURE(StartLibrary());
    char found[64] = {};
    ASSERT_EQ(GetKAVRINId(0, found), 0u);
    id = found;
  }
  // Opens the camera `id` names: `handle` and its slot `index`.
  void OpenId() {
    handle = OpenKAVRIN(id.data());
    ASSERT_NE(handle, nullptr);
    index = kavrin_handle2index(handle);
    ASSERT_LT(index, KAVRIN_DEVICE_SLOTS);
  }
  // The camera objects go with the library: a large sensor's frame buffers and queue left to
  // the process's end would be scanned whole by the leak check of the sanitizer build.
  static void ReleaseLibrary() {
    const bool forced = force_release.exchange(true);
    ReleaseKAVRINResource();
    force_release = forced;
  }

  KAVBASE &cam() { return *cydev[index].vade.get(); }
  CyDev &slot() { return cydev[index]; }

  // What the camera received: its control requests with this request code (-1: all) and its
  // bulk and interrupt transfers on `endpoint`, in order.
  std::vector<sim::LogEntry> Requests(int request) const { return kavtest::Requests(device, request); }
  std::vector<sim::LogEntry> Transfers(uint8_t endpoint) const { return kavtest::Transfers(device, endpoint); }

  UseClock<TestClock> clock;
  std::unique_ptr<TestDir> dir;
  int device = 0;  // on the simulated bus
  uint32_t index = KAVRIN_NO_INDEX;
  void *handle = nullptr;
  std::string id;
};
using ApiCameraTest = ApiCameraTestOn<>;

// A camera class found under its family's model, opened through the C API and, with Init(),
// initialised as InitKAVRIN does it: for the tests of a camera class that go through the
// factory and the API as an application would.
//
//   class MyTest : public kavtest::ScannedCameraTest<sim::KavtCamera, KAVT> {};
//   TEST_F(MyTest, X) {
//     Start(std::make_shared<sim::KavtCamera>(), sim::KavtCamera::Info(), "KAVT-M-");
//     Init();
//     ... handle, cam (the camera object), model, Requests(0x13)
//   }
template <class Model, class Camera>
class ScannedCameraTest : public ApiCameraTest {
 protected:
  // Plugs in `m`, starts the library and opens the camera the scan names `name`.
  void Start(std::shared_ptr<Model> m, const sim::DeviceInfo &info, const std::string &name) {
    FreshBus(80);  // frames are megabytes; the log keeps their heads
    model = std::move(m);
    device = sim::bus().add(info, model);
    ASSERT_NO_FATAL_FAILURE(StartLibrary());
    id = name;
    ASSERT_NO_FATAL_FAILURE(OpenId());
    cam = dynamic_cast<Camera *>(cydev[index].vade.get().get());
    ASSERT_NE(cam, nullptr);
  }
  // The API's initialisation; the log starts empty after it.
  void Init() {
    ASSERT_EQ(InitKAVRIN(handle), 0u);
    sim::bus().clear_log();
  }
  void TearDown() override {
    if (handle) CloseKAVRIN(handle);
    if (dir) {
      EXPECT_EQ(sim::bus().misuses(), std::vector<std::string>{});
    }
  }

  std::shared_ptr<Model> model;
  Camera *cam = nullptr;
};

// ---- The hot-plug callbacks ----
// Records the device-in and device-out callbacks of the library, with the thread each ran
// on, and lets a test wait for them.
class PnpEvents {
 public:
  struct Event {
    std::string id;
    std::thread::id thread;
  };

  // Registers both callbacks and empties the record.
  static void Register() {
    {
      std::lock_guard<std::mutex> lock(State().mutex);
      State().in.clear();
      State().out.clear();
    }
    RegisterPnpEventIn(&OnIn);
    RegisterPnpEventOut(&OnOut);
  }
  static std::vector<Event> In() {
    std::lock_guard<std::mutex> lock(State().mutex);
    return State().in;
  }
  static std::vector<Event> Out() {
    std::lock_guard<std::mutex> lock(State().mutex);
    return State().out;
  }
  // Wait (10 s at most) until `n` events of their kind have come.
  static bool WaitIn(size_t n) { return Wait([n] { return State().in.size() >= n; }); }
  static bool WaitOut(size_t n) { return Wait([n] { return State().out.size() >= n; }); }

 private:
  struct Record {
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<Event> in, out;
  };
  static Record &State() {
    static Record record;
    return record;
  }
  template <class Done>
  static bool Wait(Done done) {
    std::unique_lock<std::mutex> lock(State().mutex);
    return State().cv.wait_for(lock, std::chrono::seconds(10), done);
  }
  static void Add(std::vector<Event> Record::*list, char *id) {
    std::lock_guard<std::mutex> lock(State().mutex);
    (State().*list).push_back({id ? id : "", std::this_thread::get_id()});
    State().cv.notify_all();
  }
  static void OnIn(char *id) { Add(&Record::in, id); }
  static void OnOut(char *id) { Add(&Record::out, id); }
};

}  // namespace kavtest
