// A test camera that the scan finds on the simulated bus, and the journal of what the
// library asked of it.
//
//   kavtest::AddTestCameraType();                 // the type the scan recognises
//   kavtest::SimCamera a = kavtest::PlugCamera(1, 2, 0x00);   // bus 1, port 2, serial 0x00..
//   InitKAVRINResource();                          // finds it as "KAVTEST-0123456789abcdef"
//
// The camera class overrides only what the API's open, initialisation and close call,
// records each call in the journal and, like the USB3 cameras, runs a status thread and a
// watchdog thread that end once its slot is no longer open.
#pragma once

#include <libusb.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "api/kavdevice.h"
#include "camera/kavbase.h"
#include "core/kavtime.h"
#include "discovery/kavrin_classes.h"
#include "sim/bus/bus.h"
#include "sim/pcie/fpga_sim.h"
#include "sim/device/scripted_model.h"

namespace kavtest {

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

// The identifier the scan gives a camera with Serial(first).
inline std::string TestId(uint8_t first, const char *prefix = kTestPrefix) {
  std::string id = prefix;
  static const char kHex[] = "0123456789abcdef";
  for (uint8_t b : Serial(first)) id += kHex[b];
  return id;
}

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

// Plugs in a test camera that answers its serial request with Serial(serial_first) and
// every other vendor request with success.
inline SimCamera PlugCamera(const sim::DeviceInfo &info, uint8_t serial_first) {
  SimCamera cam;
  cam.model = std::make_shared<sim::ScriptedModel>();
  cam.model->answer({0xC0, 0xCA, 0x10, 0x10}, sim::Answer::bytes(Serial(serial_first)),
                    sim::ScriptedModel::kForever);
  cam.model->on_control([](const sim::Setup &s, std::span<uint8_t> data) {
    if (s.is_in()) std::fill(data.begin(), data.end(), 0);
    return sim::Reply::ok(data.size());
  });
  cam.id = sim::bus().add(info, cam.model);
  return cam;
}

inline SimCamera PlugCamera(uint8_t port, uint8_t address, uint8_t serial_first) {
  return PlugCamera(CameraInfo(1, port, address), serial_first);
}

// The control requests `device` received with bRequest `request`.
inline std::vector<sim::LogEntry> Requests(int device, uint8_t request) {
  std::vector<sim::LogEntry> out;
  for (const sim::LogEntry &e : sim::bus().log(device))
    if (e.op == sim::Op::Control && e.setup.request == request) out.push_back(e);
  return out;
}

// How often `device` was opened.
inline size_t Opens(int device) {
  size_t n = 0;
  for (const sim::LogEntry &e : sim::bus().log(device)) n += e.op == sim::Op::Open;
  return n;
}

}  // namespace kavtest
