// Hot-plug: cameras plugged in and out while the library runs, handled on the listener
// thread beside the caller's calls.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "api/kavslotaccess.h"
#include "api/kavpnp.h"
#include "camera/kavbase.h"
#include "core/kavlog.h"
#include "kavrin.h"
#include "sim/bus/bus.h"
#include "support/api_camera.h"
#include "support/close_hook.h"
#include "support/logs.h"
#include "support/pcie_camera.h"
#include "support/test_env.h"

using kavtest::Journal;
using kavtest::PlugCamera;
using kavtest::PnpEvents;
using kavtest::TestId;

namespace {

class Hotplug : public ::testing::Test {
 protected:
  void SetUp() override {
    kavtest::EmptyBusWithTestCameraType();
    PnpEvents::Register();
  }
  void Start(const std::string &ini = "") {
    dir_ = std::make_unique<kavtest::TestDir>(ini);
    ASSERT_EQ(InitKAVRINResource(), 0u);
    ASSERT_TRUE(kavtest::WaitForListener());
  }
  void TearDown() override { EXPECT_EQ(sim::bus().misuses(), std::vector<std::string>{}); }

  static size_t CountLines(const std::vector<std::string> &lines, const std::string &line) {
    return static_cast<size_t>(std::count(lines.begin(), lines.end(), line));
  }
  // What GetKAVRINId lists after a counting scan, sorted.
  static std::vector<std::string> Listed() {
    ScanKAVRIN();
    std::vector<std::string> listed;
    char id[32];
    for (uint32_t i = 0; GetKAVRINId(i, id) == 0; ++i) listed.emplace_back(id);
    std::sort(listed.begin(), listed.end());
    return listed;
  }
  // Slots whose identifier is `id`: cameras and departed cameras' markers.
  static size_t SlotsNamed(const std::string &id) {
    return static_cast<size_t>(std::count_if(cydev, cydev + KAVRIN_DEVICE_SLOTS,
                                             [&](const CyDev &slot) { return slot.id.str() == id; }));
  }

  kavtest::UseClock<kavtest::ScaledClock> clock;
  std::unique_ptr<kavtest::TestDir> dir_;
};

}  // namespace

TEST_F(Hotplug, AnArrivalIsScannedOnTheListenerAndAnnouncedWithItsIdentifier) {
  Start();
  ASSERT_EQ(ScanKAVRIN(), 0u);
  PlugCamera(2, 5, 0x3);
  ASSERT_TRUE(PnpEvents::WaitIn(1));
  std::vector<PnpEvents::Event> in = PnpEvents::In();
  ASSERT_EQ(in.size(), 1u);
  EXPECT_EQ(in[0].id, TestId(0x3));
  EXPECT_NE(in[0].thread, std::this_thread::get_id());
  EXPECT_EQ(ScanKAVRIN(), 1u);
  char id[32];
  ASSERT_EQ(GetKAVRINId(0, id), 0u);
  EXPECT_EQ(std::string(id), TestId(0x3));
  EXPECT_NE(OpenKAVRIN(id), nullptr);
}

TEST_F(Hotplug, AHubABootLoaderOrAnotherMakersDeviceStartNoScan) {
  Start();
  kavtest::LogCapture log;
  std::vector<int> devices;
  devices.push_back(kavtest::PlugHub(1, 2));
  sim::DeviceInfo loader = kavtest::CameraInfo(1, 3, 3, 0xC183);  // the boot loader of product 0xC184
  devices.push_back(sim::bus().add(loader, std::make_shared<sim::ScriptedModel>()));
  sim::DeviceInfo other = kavtest::CameraInfo(1, 4, 4);
  other.vid = 0x046D;
  devices.push_back(sim::bus().add(other, std::make_shared<sim::ScriptedModel>()));
  // Events come in order: once the camera plugged last is announced, the others are done.
  PlugCamera(5, 5, 0x1);
  ASSERT_TRUE(PnpEvents::WaitIn(1));
  std::vector<std::string> lines = log.lines();
  EXPECT_EQ(CountLines(lines, "KAVRIN|KAVRIN|hotplug_callback device.In"), 4u);
  EXPECT_EQ(CountLines(lines, "KAVRIN|KAVRIN|ScanKAVRIN|START"), 1u);
  EXPECT_EQ(PnpEvents::In().size(), 1u);
  for (int device : devices) EXPECT_EQ(kavtest::Opens(device), 0u);
}

TEST_F(Hotplug, TheLeaveOfAnOpenCameraClosesItLeavesAMarkerAndAnnouncesIt) {
  kavtest::SimCamera a = PlugCamera(2, 5, 0x0);
  PlugCamera(3, 6, 0x5);
  Start();
  ASSERT_EQ(ScanKAVRIN(), 2u);
  const std::string id = TestId(0x0);
  uint32_t index = kavrin_devPath2index("B:1-P:2-D:5");
  void *handle = OpenKAVRIN(id.c_str());
  ASSERT_NE(handle, nullptr);
  ASSERT_EQ(InitKAVRIN(handle), 0u);
  Journal::Clear();

  sim::bus().leave(a.id);
  ASSERT_TRUE(PnpEvents::WaitOut(1));
  std::vector<PnpEvents::Event> out = PnpEvents::Out();
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].id, id);
  EXPECT_NE(out[0].thread, std::this_thread::get_id());
  // Closed (threads joined), released, and its USB handle closed with the camera object.
  EXPECT_TRUE(kavtest::WaitUntil([] { return Journal::Count("destroyed") == 1; }));
  EXPECT_EQ(Journal::Count("DisConnectCamera"), 1u);
  EXPECT_EQ(Journal::Count("status thread ended in state 2"), 1u);
  EXPECT_EQ(sim::bus().stats().handles, 0u);

  CyDev &slot = cydev[index];
  EXPECT_EQ(slot.cam_conn_status, CAM_CONN_STATUS_TO_NOTHING);
  EXPECT_EQ(slot.id.str(), id);  // the marker
  EXPECT_FALSE(slot.vade);
  EXPECT_EQ(slot.handle.load(), nullptr);
  EXPECT_EQ(slot.device.get(), nullptr);
  EXPECT_EQ(slot.sysPath.str(), "");
  EXPECT_EQ(slot.CameraStatus, CAMERA_LOSE);

  // One camera fewer in the list; the departed one is not found by its identifier.
  EXPECT_EQ(ScanKAVRIN(), 1u);
  char listed[32];
  ASSERT_EQ(GetKAVRINId(0, listed), 0u);
  EXPECT_EQ(std::string(listed), TestId(0x5));
  EXPECT_EQ(GetKAVRINId(1, listed), KAVRIN_ERROR);
  EXPECT_EQ(GetCameraStatusFromID(id.c_str()), 1u);
  EXPECT_EQ(OpenKAVRIN(id.c_str()), nullptr);
  EXPECT_EQ(InitKAVRIN(handle), KAVRIN_ERROR);
  EXPECT_STREQ(GetKAVRINLastError(), "handle to index error");
}

// Catches the leave of a camera that was never opened storing "handle to index error": the
// close of a slot without handle stops, cancels and reports nothing.
TEST_F(Hotplug, TheLeaveOfACameraNeverOpenedStoresNoError) {
  kavtest::SimCamera a = PlugCamera(2, 5, 0x0);
  Start();
  ASSERT_EQ(ScanKAVRIN(), 1u);
  const std::string before = GetKAVRINLastError();
  kavtest::LogCapture log;
  sim::bus().leave(a.id);
  ASSERT_TRUE(PnpEvents::WaitOut(1));
  EXPECT_EQ(GetKAVRINLastError(), before);
  for (const std::string &line : log.lines()) EXPECT_EQ(line.rfind("KAVRINERROR", 0), std::string::npos) << line;
  EXPECT_EQ(Journal::Count("StopLiveExposure") + Journal::Count("CancelExposingAndReadout"), 0u);
  EXPECT_EQ(ScanKAVRIN(), 0u);
}

TEST_F(Hotplug, AReplugOnAnotherPortGivesTheSameIdentifierAndEmptiesTheMarker) {
  kavtest::SimCamera a = PlugCamera(2, 5, 0x0);
  Start();
  const std::string id = TestId(0x0);
  ASSERT_EQ(ScanKAVRIN(), 1u);
  sim::bus().leave(a.id);
  ASSERT_TRUE(PnpEvents::WaitOut(1));
  ASSERT_EQ(cydev[0].id.str(), id);

  // The same camera (same serial), now on port 4; the start announced it once already.
  PlugCamera(4, 8, 0x0);
  ASSERT_TRUE(PnpEvents::WaitIn(2));
  EXPECT_EQ(PnpEvents::In()[1].id, id);
  uint32_t index = kavrin_devPath2index("B:1-P:4-D:8");
  ASSERT_EQ(index, 1u);  // the marker's slot was taken when the scan began
  EXPECT_EQ(cydev[1].id.str(), id);
  EXPECT_EQ(cydev[0].id.str(), "");  // the marker is gone: the slot is free again
  EXPECT_EQ(ScanKAVRIN(), 1u);
  EXPECT_EQ(GetCameraStatusFromID(id.c_str()), 2u);
  void *handle = OpenKAVRIN(id.c_str());
  EXPECT_NE(handle, nullptr);
  EXPECT_EQ(CloseKAVRIN(handle), 0u);
}

// Catches a deep scan that registers a camera's new device while its old one is still
// registered and open: the scan emptied the open slot's identifier, and the next camera's
// registration rebuilt that slot over the open camera, whose status and watchdog threads still
// ran (std::terminate). The open slot keeps its identifier and camera until its departure is
// handled, and that departure leaves no marker beside the camera's new slot.
TEST_F(Hotplug, ACameraBackAtAnotherAddressBeforeItsDepartureLeavesItsOpenSlotAlone) {
  kavtest::SimCamera old_a = PlugCamera(2, 5, 0x0);
  Start();
  ASSERT_EQ(ScanKAVRIN(), 1u);
  const std::string a = TestId(0x0), b = TestId(0x5);
  void *handle = OpenKAVRIN(a.c_str());
  ASSERT_NE(handle, nullptr);
  ASSERT_EQ(InitKAVRIN(handle), 0u);  // its status and watchdog threads run
  Journal::Clear();

  // A at another address, scanned before its old device's departure; then B.
  PlugCamera(4, 8, 0x0);
  ASSERT_TRUE(PnpEvents::WaitIn(2));
  PlugCamera(6, 9, 0x5);
  ASSERT_TRUE(PnpEvents::WaitIn(3));
  EXPECT_EQ(PnpEvents::In()[2].id, b);
  // Both of A's devices are on the bus until the old one's departure.
  EXPECT_EQ(Listed(), (std::vector<std::string>{a, a, b}));
  EXPECT_EQ(SetKAVRINParam(handle, CONTROL_SPEED, 1), 0u);
  EXPECT_EQ(Journal::Count("destroyed"), 0u);

  // The old device leaves: its open camera is closed, its threads joined, its handle closed.
  sim::bus().leave(old_a.id);
  ASSERT_TRUE(PnpEvents::WaitOut(1));
  EXPECT_EQ(PnpEvents::Out()[0].id, a);
  EXPECT_TRUE(kavtest::WaitUntil([] { return Journal::Count("destroyed") == 1; }));
  EXPECT_EQ(Journal::Count("status thread ended in state 2"), 1u);
  EXPECT_EQ(Journal::Count("watchdog thread ended in state 2"), 1u);
  EXPECT_EQ(sim::bus().stats().handles, 0u);
  EXPECT_EQ(SetKAVRINParam(handle, CONTROL_SPEED, 1), KAVRIN_ERROR);
  EXPECT_STREQ(GetKAVRINLastError(), "handle to index error");
  EXPECT_EQ(CloseKAVRIN(handle), 0u);

  EXPECT_EQ(Listed(), (std::vector<std::string>{a, b}));
  EXPECT_EQ(SlotsNamed(a), 1u);  // no marker of A beside its new slot
  void *again = OpenKAVRIN(a.c_str());
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(kavrin_handle2index(again), kavrin_devPath2index("B:1-P:4-D:8"));
  EXPECT_EQ(CloseKAVRIN(again), 0u);
}

namespace {

// A device-in callback that holds the listener thread while `hold_listener` is set: the
// hot-plug events that come meanwhile are handled after it lets go, in their order.
std::atomic<bool> hold_listener{false};
std::atomic<bool> listener_held{false};
std::atomic<size_t> arrivals{0};

void HoldingDeviceIn(char *) {
  ++arrivals;
  if (!hold_listener) return;
  listener_held = true;
  kavtest::WaitUntil([] { return !hold_listener.load(); });
}

}  // namespace

// Catches a departure handled after its camera came back through a replug looking up the
// new address: it found no slot, the open camera stayed registered at a path where no device
// is, its handle stayed open, and the camera was listed in two slots.
TEST_F(Hotplug, ADepartureHandledAfterTheReplugFindsItsOwnPathAndTheCameraIsListedOnce) {
  kavtest::SimCamera a = PlugCamera(2, 5, 0x0);
  Start();
  ASSERT_EQ(ScanKAVRIN(), 1u);
  const std::string id = TestId(0x0);
  void *handle = OpenKAVRIN(id.c_str());
  ASSERT_NE(handle, nullptr);

  RegisterPnpEventIn(&HoldingDeviceIn);
  hold_listener = true;
  PlugCamera(3, 6, 0x5);
  ASSERT_TRUE(kavtest::WaitUntil([] { return listener_held.load(); }));
  ASSERT_TRUE(sim::bus().leave(a.id));
  ASSERT_TRUE(sim::bus().arrive(a.id, 9));
  hold_listener = false;
  ASSERT_TRUE(kavtest::WaitUntil([] { return arrivals == 2; }));

  std::vector<std::string> out;
  for (const PnpEvents::Event &e : PnpEvents::Out()) out.push_back(e.id);
  EXPECT_EQ(out, std::vector<std::string>{id});
  EXPECT_EQ(kavrin_handle2index(handle), KAVRIN_NO_INDEX);
  EXPECT_EQ(sim::bus().stats().handles, 0u);
  EXPECT_EQ(kavrin_devPath2index("B:1-P:2-D:5"), KAVRIN_NO_INDEX);
  EXPECT_NE(kavrin_devPath2index("B:1-P:2-D:9"), KAVRIN_NO_INDEX);
  EXPECT_EQ(Listed(), (std::vector<std::string>{id, TestId(0x5)}));
  EXPECT_EQ(SlotsNamed(id), 1u);
}

TEST_F(Hotplug, WithoutHotplugTheListenerSaysSoAndTheLibraryWorks) {
  sim::bus().set_hotplug_supported(false);
  PlugCamera(2, 5, 0x0);
  kavtest::LogCapture log;
  testing::internal::CaptureStdout();
  dir_ = std::make_unique<kavtest::TestDir>();
  ASSERT_EQ(InitKAVRINResource(), 0u);
  ASSERT_TRUE(kavtest::WaitUntil([&] {
    return log.contains(
        "KAVRIN|KAVRIN|StartPnpEventListener.Error  Hotplug capabilites are not supported on this platform");
  }));
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("Hotplug capabilites are not supported on this platform\n"), std::string::npos);
  EXPECT_FALSE(kavrin_pnp_listening());

  EXPECT_EQ(ScanKAVRIN(), 1u);
  void *handle = OpenKAVRIN(TestId(0x0).c_str());
  ASSERT_NE(handle, nullptr);
  EXPECT_EQ(InitKAVRIN(handle), 0u);
  EXPECT_EQ(CloseKAVRIN(handle), 0u);
}

TEST_F(Hotplug, TheForcedReleaseStopsTheListenerBeforeItEndsTheContexts) {
  PlugCamera(2, 5, 0x0);
  Start("[debug]\nforce_release = 1\n");
  ASSERT_EQ(ScanKAVRIN(), 1u);
  EXPECT_EQ(ReleaseKAVRINResource(), 0u);
  EXPECT_FALSE(kavrin_pnp_listening());
  EXPECT_EQ(sim::bus().stats().contexts, 0u);
  EXPECT_EQ(sim::bus().stats().handles, 0u);
}

// A serial of its own for each of many cameras: the number `n` (below 256) in its first two bytes.
std::vector<uint8_t> NumberedSerial(int n) {
  std::vector<uint8_t> serial(16, 0x0C);
  serial[0] = static_cast<uint8_t>(n >> 4 & 0x0F);
  serial[1] = static_cast<uint8_t>(n & 0x0F);
  return serial;
}
std::string NumberedId(int n) { return TestId(NumberedSerial(n)); }

// Catches a table that departed cameras fill: each departure leaves its camera's marker, and once
// markers and present cameras held all fifteen slots, no camera was ever listed again, neither a
// new one nor one that was there all along and was plugged in again. Markers give way, the one
// that departed longest ago first; the slots of present cameras never change, and a camera that
// comes back to a full table frees its own marker, so the marker taken for it stays.
TEST_F(Hotplug, DepartedCamerasNeverKeepAnArrivingCameraOutOfAFullTable) {
  Start();
  const int kStaying[] = {200, 201};
  for (int k = 0; k < 2; ++k) PlugCamera(kavtest::CameraInfo(2, 1, static_cast<uint8_t>(2 + k)), NumberedSerial(kStaying[k]));
  ASSERT_TRUE(PnpEvents::WaitIn(2));
  auto slots_of_staying = [&] {
    return std::vector<uint32_t>{kavrin_camID2index(NumberedId(kStaying[0]).c_str()),
                                 kavrin_camID2index(NumberedId(kStaying[1]).c_str())};
  };
  const std::vector<uint32_t> staying_slots = slots_of_staying();
  auto listed_and_opens = [&](int n) {
    const std::string id = NumberedId(n);
    const std::vector<std::string> listed = Listed();
    EXPECT_NE(std::find(listed.begin(), listed.end(), id), listed.end()) << id;
    void *handle = OpenKAVRIN(id.c_str());
    EXPECT_NE(handle, nullptr) << id;
    if (handle != nullptr) {
      EXPECT_EQ(CloseKAVRIN(handle), 0u);
    }
  };

  constexpr int kPassing = 32;
  std::vector<kavtest::SimCamera> passing;
  size_t in = 2;
  for (int n = 0; n < kPassing; ++n) {
    SCOPED_TRACE(n);
    passing.push_back(PlugCamera(kavtest::CameraInfo(1, static_cast<uint8_t>(2 + n % 5), static_cast<uint8_t>(20 + n)),
                                 NumberedSerial(n)));
    ASSERT_TRUE(PnpEvents::WaitIn(++in));
    listed_and_opens(n);
    ASSERT_TRUE(sim::bus().leave(passing.back().id));
    ASSERT_TRUE(PnpEvents::WaitOut(static_cast<size_t>(n + 1)));
  }
  const size_t markers = static_cast<size_t>(std::count_if(cydev, cydev + KAVRIN_DEVICE_SLOTS, [](const CyDev &slot) {
    return !slot.vade && !slot.id.empty();
  }));
  EXPECT_EQ(markers, KAVRIN_DEVICE_SLOTS - 2);  // the table is full
  EXPECT_EQ(slots_of_staying(), staying_slots);

  // The first camera's marker gave way long ago; it comes back and takes the oldest marker's slot.
  ASSERT_TRUE(sim::bus().arrive(passing[0].id, 90));
  ASSERT_TRUE(PnpEvents::WaitIn(++in));
  listed_and_opens(0);
  // The last camera's marker is still there: the marker taken for it goes into the slot its own
  // marker leaves.
  const uint32_t oldest = kavrin_oldest_marker();
  ASSERT_LT(oldest, KAVRIN_DEVICE_SLOTS);
  const std::string oldest_id = cydev[oldest].id.str();
  ASSERT_TRUE(sim::bus().arrive(passing[kPassing - 1].id, 91));
  ASSERT_TRUE(PnpEvents::WaitIn(++in));
  listed_and_opens(kPassing - 1);
  EXPECT_EQ(SlotsNamed(oldest_id), 1u);
  EXPECT_EQ(SlotsNamed(NumberedId(kPassing - 1)), 1u);  // the camera, and no marker of it
  EXPECT_EQ(slots_of_staying(), staying_slots);
  EXPECT_EQ(ScanKAVRIN(), 4u);
}

// Catches a card's scan that takes only a free slot: once departed USB cameras' markers filled
// the table, a camera on the card was never listed. Like the USB scan, the card's scan takes the
// marker of the camera that departed longest ago.
TEST_F(Hotplug, DepartedUsbCamerasNeverKeepACardCameraOutOfAFullTable) {
  fpgasim::reset();
  kavtest::InstallPcieCard(3, 5);
  kavtest::AddPcieTestType(0x4043);
  Start();
  for (int n = 0; n < static_cast<int>(KAVRIN_DEVICE_SLOTS); ++n) {
    SCOPED_TRACE(n);
    const kavtest::SimCamera passing =
        PlugCamera(kavtest::CameraInfo(1, static_cast<uint8_t>(2 + n % 5), static_cast<uint8_t>(20 + n)),
                   NumberedSerial(n));
    ASSERT_TRUE(PnpEvents::WaitIn(static_cast<size_t>(n + 1)));
    ASSERT_TRUE(sim::bus().leave(passing.id));
    ASSERT_TRUE(PnpEvents::WaitOut(static_cast<size_t>(n + 1)));
  }
  const size_t markers = static_cast<size_t>(std::count_if(cydev, cydev + KAVRIN_DEVICE_SLOTS, [](const CyDev &slot) {
    return !slot.vade && !slot.id.empty();
  }));
  ASSERT_EQ(markers, KAVRIN_DEVICE_SLOTS);  // the table is full

  // A camera comes up on the card; the next arrival's deep scan probes the card, then the bus.
  kavtest::PlugPcieCamera(3, 1, {});
  PlugCamera(kavtest::CameraInfo(1, 2, 90), NumberedSerial(100));
  ASSERT_TRUE(PnpEvents::WaitIn(KAVRIN_DEVICE_SLOTS + 1));
  const std::vector<std::string> listed = Listed();
  EXPECT_EQ(listed, (std::vector<std::string>{kavtest::PcieId({}), NumberedId(100)}));
}

// Catches arrivals lost to a caller polling ScanKAVRIN: its scan took the deep scan that the
// arrival asked for, and the listener, finding no slot for the path yet, announced nothing;
// two deep scans could also register into one free slot. Each arrival is announced once,
// whichever scan registers it.
TEST_F(Hotplug, EveryArrivalIsAnnouncedOnceWhileACallerPollsTheScan) {
  Start();
  const std::string id = TestId(0x7);
  std::atomic<bool> stop{false};
  std::thread poller([&] {
    while (!stop) ScanKAVRIN();
  });
  kavtest::SimCamera cam = PlugCamera(2, 5, 0x7);
  constexpr size_t kRounds = 12;
  size_t announced = 0;
  for (size_t round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(round);
    if (round > 0) {
      ASSERT_TRUE(sim::bus().arrive(cam.id, static_cast<int>(20 + round)));
    }
    // A lost arrival is counted, not waited for in full.
    if (kavtest::WaitUntil([&] { return PnpEvents::In().size() > announced; }, 2000)) ++announced;
    // Once announced, the camera is registered; only then is its leave a departure.
    sim::bus().leave(cam.id);
    ASSERT_TRUE(kavtest::WaitUntil([&] { return PnpEvents::Out().size() == announced; }, 2000));
  }
  stop = true;
  poller.join();
  EXPECT_EQ(announced, kRounds);
  EXPECT_EQ(PnpEvents::In().size(), kRounds);
  for (const PnpEvents::Event &in : PnpEvents::In()) EXPECT_EQ(in.id, id);
  // No slot holds the camera twice, and every slot it used is a marker or free again.
  size_t held = 0;
  for (const CyDev &slot : cydev) held += slot.vade ? 1 : 0;
  EXPECT_EQ(held, 0u);
}

namespace {

// The parameter call that is in progress when its camera leaves: it waits inside the
// camera's setter (the key-operation lock held) until the test has unplugged the device,
// then talks to the device, which is gone.
std::atomic<bool> in_setter{false};
std::atomic<bool> unplugged{false};

void SetterThatOutlivesTheDevice(KAVBASE &cam, void *handle) {
  in_setter = true;
  kavtest::WaitUntil([] { return unplugged.load(); });
  uint8_t status[64];
  cam.vendRXD(handle, 0xD2, status, sizeof status);
}

}  // namespace

// A leave during a call on the same camera: the call finishes first, nothing is used after
// it was freed, no thread is left unjoined, no handle is left open.
TEST_F(Hotplug, HundredRoundsOfPlugOpenLeaveDuringAParameterCallAndReplug) {
  kavtest::CameraScript::Get().on_speed = &SetterThatOutlivesTheDevice;
  Start();
  const std::string id = TestId(0x9);
  kavtest::SimCamera cam = PlugCamera(2, 5, 0x9);
  ASSERT_TRUE(PnpEvents::WaitIn(1));

  constexpr int kRounds = 100;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(round);
    void *handle = OpenKAVRIN(id.c_str());
    ASSERT_NE(handle, nullptr);
    ASSERT_EQ(InitKAVRIN(handle), 0u);

    in_setter = false;
    unplugged = false;
    uint32_t result = 1;
    std::thread call([&] { result = SetKAVRINParam(handle, CONTROL_SPEED, 1); });
    ASSERT_TRUE(kavtest::WaitUntil([] { return in_setter.load(); }));
    sim::bus().leave(cam.id);
    unplugged = true;
    ASSERT_TRUE(PnpEvents::WaitOut(static_cast<size_t>(round) + 1));
    call.join();
    EXPECT_EQ(result, 0u);  // the setter's own answer: the call was not cut short
    EXPECT_EQ(sim::bus().stats().handles, 0u);
    EXPECT_EQ(kavrin_handle2index(handle), KAVRIN_NO_INDEX);

    // Back, at a new address.
    ASSERT_TRUE(sim::bus().arrive(cam.id, 10 + round));
    ASSERT_TRUE(PnpEvents::WaitIn(static_cast<size_t>(round) + 2));
    ASSERT_EQ(PnpEvents::In().back().id, id);
    ASSERT_EQ(ScanKAVRIN(), 1u);
  }
  EXPECT_EQ(Journal::Count("DisConnectCamera"), static_cast<size_t>(kRounds));
  EXPECT_EQ(Journal::Count("destroyed"), static_cast<size_t>(kRounds));
  // One camera left, found and closed; every slot but its own is free or a marker.
  size_t held = 0;
  for (const CyDev &slot : cydev) held += slot.vade ? 1 : 0;
  EXPECT_EQ(held, 1u);
}

// Catches an arrival scan that lists the camera as found before it has let go of the handle it
// identified the camera with: an open (and set-up) made in that moment had its handle
// overwritten by the scan, leaving the camera open under no handle: nobody could close it, its
// libusb handle was never closed, and the threads its set-up started outlived the camera object
// at its departure (std::terminate on the hot-plug thread).
TEST_F(Hotplug, AnOpenWhileTheArrivalScanLetsGoOfItsHandleKeepsItsOwn) {
  Start();
  const std::string id = TestId(0x5);
  std::atomic<void *> opened{nullptr};
  std::atomic<int> tries{0};
  sim::bus().on_close([&](int) {  // the scan lets go of its handle: open and set up right then
    if (opened.load() != nullptr) return;
    ++tries;
    void *h = OpenKAVRIN(id.c_str());
    if (h != nullptr && InitKAVRIN(h) == 0u) opened = h;
  });
  PlugCamera(2, 5, 0x5);
  ASSERT_TRUE(PnpEvents::WaitIn(1));
  sim::bus().on_close(nullptr);
  EXPECT_GT(tries.load(), 0);
  // Listed once the scan is done with it: opened then, or now.
  void *handle = opened.load() != nullptr ? opened.load() : OpenKAVRIN(id.c_str());
  ASSERT_NE(handle, nullptr);
  ASSERT_NE(kavrin_handle2index(handle), KAVRIN_NO_INDEX);
  EXPECT_EQ(GetCameraStatusFromID(id.c_str()), CAM_CONN_STATUS_TO_SDK);
  EXPECT_EQ(CloseKAVRIN(handle), 0u);
  EXPECT_EQ(sim::bus().stats().handles, 0u);  // every handle of the camera closed
  EXPECT_EQ(GetCameraStatusFromID(id.c_str()), CAM_CONN_STATUS_TO_PC);
}

// Catches a listing, an open's search by identifier, a close's table log or a look-up by
// path reading a slot's identifier or path while the hot-plug thread rewrites them
// (ThreadSanitizer reports the race; a reader could answer a torn or emptied identifier).
TEST_F(Hotplug, ListingOpeningAndClosingWhileAnotherCameraLeavesAndArrives) {
  PlugCamera(2, 5, 0x1);
  kavtest::SimCamera roaming = PlugCamera(3, 6, 0x2);
  Start();
  ASSERT_EQ(ScanKAVRIN(), 2u);
  const std::string staying_id = TestId(0x1), roaming_id = TestId(0x2);
  const size_t ins = PnpEvents::In().size();

  std::atomic<bool> stop{false};
  std::atomic<size_t> strangers{0}, failed_opens{0};
  std::thread caller([&] {
    while (!stop) {
      char id[32];
      for (uint32_t i = 0; i < 2 && GetKAVRINId(i, id) == 0; ++i) {
        if (id != staying_id && id != roaming_id) ++strangers;
      }
      void *handle = OpenKAVRIN(staying_id.c_str());
      if (handle == nullptr) {
        ++failed_opens;
        continue;
      }
      CloseKAVRIN(handle);  // logs the whole table
    }
  });
  constexpr size_t kRounds = 100;
  for (size_t round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(round);
    sim::bus().leave(roaming.id);
    ASSERT_TRUE(PnpEvents::WaitOut(round + 1));
    ASSERT_TRUE(sim::bus().arrive(roaming.id, static_cast<int>(20 + round)));
    ASSERT_TRUE(PnpEvents::WaitIn(ins + round + 1));
  }
  stop = true;
  caller.join();

  EXPECT_EQ(strangers, 0u);
  EXPECT_EQ(failed_opens, 0u);
  const std::vector<PnpEvents::Event> in = PnpEvents::In(), out = PnpEvents::Out();
  ASSERT_EQ(in.size(), ins + kRounds);
  ASSERT_EQ(out.size(), kRounds);
  for (size_t k = ins; k < in.size(); ++k) EXPECT_EQ(in[k].id, roaming_id);
  for (const PnpEvents::Event &e : out) EXPECT_EQ(e.id, roaming_id);
  ASSERT_EQ(ScanKAVRIN(), 2u);
  std::vector<std::string> listed;
  char id[32];
  for (uint32_t i = 0; GetKAVRINId(i, id) == 0; ++i) listed.push_back(id);
  std::sort(listed.begin(), listed.end());
  EXPECT_EQ(listed, (std::vector<std::string>{staying_id, roaming_id}));
}

namespace {

// The test camera, with the temperature read that asks the device whatever the camera's state,
// as the storage and temperature calls of the real cameras do: a call that reaches the camera
// shows in the journal and on the bus.
class TemperatureCamera : public kavtest::ScanTestCamera {
 public:
  static constexpr uint8_t kRequest = 0xE5;

  uint32_t GetFPGATemp(void *handle, double *temp) override {
    Journal::Add("GetFPGATemp");
    uint8_t raw[2] = {};
    const uint32_t ret = vendRXD(handle, kRequest, raw, sizeof raw);
    if (temp != nullptr) *temp = raw[0];
    return ret;
  }
  static KAVBASE *Make(const kavdisc::CameraArgs &) { return new TemperatureCamera(); }
};

}  // namespace

// Catches an arrival scan that published the handle it identified the camera with in the slot,
// where the calls look their handles up: the allocator often gives it the address of a departed
// session's handle, so the program still calling with that handle reached the camera being
// identified (a vendor request answered 0, the temperature read asked the device) and read its
// connection type while the registration wrote it (ThreadSanitizer reports the race).
TEST_F(Hotplug, ADepartedSessionsHandleReachesNoCameraWhileItsArrivalIsIdentified) {
  kavdisc::AddCameraType({kavtest::kTestVid, kavtest::kTestPid, kavtest::kTestCode, kavtest::kTestPrefix,
                          &TemperatureCamera::Make});
  Start();
  const std::string id = TestId(0x4);
  kavtest::SimCamera cam = PlugCamera(2, 5, 0x4);
  ASSERT_TRUE(PnpEvents::WaitIn(1));

  // The handles of the program's departed sessions, which it keeps calling with while the camera
  // is away; a later session may be given one of them again, so it calls only then.
  std::mutex departed_mutex;
  std::vector<void *> departed;
  std::atomic<bool> away{false};
  std::atomic<size_t> calls{0}, answered{0};
  kavtest::Beside program([&] {
    if (!away) {
      std::this_thread::yield();
      return;
    }
    std::vector<void *> handles;
    {
      std::lock_guard<std::mutex> lock(departed_mutex);
      handles = departed;
    }
    for (void *handle : handles) {
      uint8_t reply[2] = {};
      double temp = 0;
      if (KAVRINVendRequestRead(handle, TemperatureCamera::kRequest, 0, 0, sizeof reply, reply) != KAVRIN_ERROR)
        ++answered;
      if (GetKAVRINFPGATemp(handle, &temp) != KAVRIN_ERROR) ++answered;
      calls += 2;
    }
  });
  ASSERT_TRUE(program.Running());
  // The scan lets go of the handle it identifies the camera with only once the program has called
  // a few times meanwhile.
  const kavtest::CloseHook hold_scan([&](int) {
    if (!away) return;
    const size_t before = calls.load();
    kavtest::WaitUntil([&] { return calls.load() >= before + 6; }, 2000);
  });

  constexpr int kRounds = 40;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(round);
    void *handle = OpenKAVRIN(id.c_str());
    ASSERT_NE(handle, nullptr);
    sim::bus().leave(cam.id);
    ASSERT_TRUE(PnpEvents::WaitOut(static_cast<size_t>(round) + 1));
    {
      std::lock_guard<std::mutex> lock(departed_mutex);
      departed.push_back(handle);
    }
    away = true;
    ASSERT_TRUE(sim::bus().arrive(cam.id, 10 + round));
    ASSERT_TRUE(PnpEvents::WaitIn(static_cast<size_t>(round) + 2));
    away = false;
    const uint64_t seen = program.Rounds();
    ASSERT_TRUE(kavtest::WaitUntil([&] { return program.Rounds() >= seen + 2; }));
  }

  EXPECT_GT(calls.load(), 0u);
  EXPECT_EQ(answered.load(), 0u);
  EXPECT_EQ(Journal::Count("GetFPGATemp"), 0u);
  EXPECT_EQ(kavtest::Requests(cam.id, TemperatureCamera::kRequest).size(), 0u);
}
