// The production library (libkavrin.so on the real libusb-1.0) and the main job, with the
// generic USB3 camera behind umockdev's emulation of usbfs, sysfs and udev. Each test runs
// in its own process: the emulation must stand before the library's libusb_init.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "e2e/e2e_camera.h"
#include "kavrin.h"

namespace {

using e2e::kHeight;
using e2e::kWidth;

std::mutex events_mutex;
std::vector<std::string> arrived, left;

void OnIn(char *id) {
  std::lock_guard<std::mutex> lock(events_mutex);
  arrived.push_back(id);
}
void OnOut(char *id) {
  std::lock_guard<std::mutex> lock(events_mutex);
  left.push_back(id);
}
bool Saw(const std::vector<std::string> &events, const std::string &id) {
  std::lock_guard<std::mutex> lock(events_mutex);
  return std::find(events.begin(), events.end(), id) != events.end();
}

class EndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    bus = &e2e::UmockBus::get();
    EnableKAVRINMessage(false);
    RegisterPnpEventIn(OnIn);
    RegisterPnpEventOut(OnOut);
  }
  void TearDown() override {
    if (handle) CloseKAVRIN(handle);
    ReleaseKAVRINResource();
  }

  void Plug() {
    model = e2e::GenericModel();
    device = bus->add(e2e::GenericInfo(), model);
  }

  // Started, found as `want`, opened in `mode`, initialised, with the small region.
  void Open(uint8_t mode, const std::string &want = e2e::kGenericId) {
    ASSERT_EQ(InitKAVRINResource(), 0u);
    ASSERT_EQ(ScanKAVRIN(), 1u);
    char id[64] = {};
    ASSERT_EQ(GetKAVRINId(0, id), 0u);
    ASSERT_EQ(std::string(id), want);
    handle = OpenKAVRIN(id);
    ASSERT_NE(handle, nullptr) << GetKAVRINLastError();
    ASSERT_EQ(SetKAVRINStreamMode(handle, mode), 0u);
    ASSERT_EQ(InitKAVRIN(handle), 0u);
    ASSERT_EQ(SetKAVRINResolution(handle, 0, 0, kWidth, kHeight), 0u);
    // As long as the camera's largest frame (its whole sensor): left untouched, so that
    // only the pages a frame is written to cost memory.
    length = GetKAVRINMemLength(handle);
    ASSERT_GE(length, size_t{kWidth} * kHeight * 2);
    buffer.reset(new uint8_t[length]);
  }

  // One live frame within the bound; its bytes, or empty.
  std::vector<uint8_t> LiveFrame() {
    uint32_t w = 0, h = 0, bits = 0, channels = 0;
    if (!e2e::WaitFor([&] { return GetKAVRINLiveFrame(handle, &w, &h, &bits, &channels, buffer.get()) == 0; }))
      return {};
    EXPECT_EQ(std::vector<uint32_t>({w, h, bits, channels}), std::vector<uint32_t>({kWidth, kHeight, 16, 1}));
    return {buffer.get(), buffer.get() + size_t{kWidth} * kHeight * 2};
  }

  e2e::UmockBus *bus = nullptr;
  std::shared_ptr<sim::Usb3CameraModel> model;
  int device = 0;
  void *handle = nullptr;
  std::unique_ptr<uint8_t[]> buffer;
  size_t length = 0;
};

// Catches a main job that does not find a camera on the real libusb (enumeration through
// udev and sysfs, descriptors, the serial request) or prints it without identifier or model.
TEST_F(EndToEnd, TheMainJobListsTheCamera) {
  Plug();
  std::string out;
  ASSERT_EQ(e2e::Run({KAVRIN_LIST_CAMERAS}, &out), 0) << out;
  EXPECT_NE(out.find("1 camera attached:"), std::string::npos) << out;
  EXPECT_NE(out.find(std::string("0: ") + e2e::kGenericId + "  model KAVDevelopDev"), std::string::npos) << out;
}

// Catches control requests, the single-frame stream request or bulk reads that real libusb
// completes otherwise than the simulated one (lengths, packets, ordering), frames whose pixels
// differ, and a close or release that leaves transfers behind.
TEST_F(EndToEnd, ScanOpenControlsAndSingleFrames) {
  Plug();
  Open(SINGLE_MODE);
  EXPECT_EQ(SetKAVRINParam(handle, CONTROL_USBTRAFFIC, 30), 0u);
  ASSERT_EQ(model->blocks().size(), 1u);
  EXPECT_EQ(model->blocks()[0], (std::vector<uint8_t>{0xA5, 30, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(GetKAVRINParam(handle, CONTROL_USBTRAFFIC), 30.0);
  model->answer({0x40, 0xD1, -1, -1}, sim::Answer::fail(LIBUSB_ERROR_PIPE));  // a stall, through usbfs
  EXPECT_EQ(SetKAVRINParam(handle, CONTROL_USBTRAFFIC, 20), KAVRIN_ERROR);

  SetKAVRINSingleFrameTimeOut(handle, 10000);
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(ExpKAVRINSingleFrame(handle), KAVRIN_READ_DIRECTLY);
    uint32_t w = 0, h = 0, bits = 0, channels = 0;
    ASSERT_EQ(GetKAVRINSingleFrame(handle, &w, &h, &bits, &channels, buffer.get()), 0u) << GetKAVRINLastError();
    EXPECT_EQ(std::vector<uint32_t>({w, h, bits, channels}), std::vector<uint32_t>({kWidth, kHeight, 16, 1}));
    EXPECT_EQ(std::vector<uint8_t>(buffer.get(), buffer.get() + kWidth * kHeight * 2), e2e::ExpectedFrame());
  }
  EXPECT_EQ(CloseKAVRIN(handle), 0u);
  handle = nullptr;
  EXPECT_EQ(ReleaseKAVRINResource(), 0u);
  EXPECT_EQ(bus->urbs_in_flight(device), 0u);
}

// Catches a live readout whose ring of transfers loses, tears or repeats frames on real
// libusb, and a stop that leaves transfers in flight.
TEST_F(EndToEnd, LiveFramesHaveTheirPixels) {
  Plug();
  Open(LIVE_MODE);
  model->stream(sim::StreamModel::kEndless);
  ASSERT_EQ(BeginKAVRINLive(handle), 0u);
  const std::vector<uint8_t> want = e2e::ExpectedFrame();
  for (int i = 0; i < 5; ++i) ASSERT_EQ(LiveFrame(), want) << "frame " << i;
  EXPECT_EQ(StopKAVRINLive(handle), 0u);
  EXPECT_EQ(CloseKAVRIN(handle), 0u);
  handle = nullptr;
  EXPECT_TRUE(e2e::WaitFor([&] { return bus->urbs_in_flight(device) == 0; })) << bus->urbs_in_flight(device);
}

// Catches an FEV camera that real libusb does not bring through: not listed or opened, live
// frames of its small sensor window (header lines above, extra columns beside) torn, repeated
// or cut from the wrong rows, or a stop and close that leave transfers behind.
TEST_F(EndToEnd, FevCameraLiveFrames) {
  auto fev = e2e::FevModel();
  model = fev;
  device = bus->add(e2e::FevInfo(), fev);
  Open(LIVE_MODE, e2e::kFevId);
  ASSERT_EQ(BeginKAVRINLive(handle), 0u);
  const std::vector<uint8_t> want = e2e::ExpectedFrame(sim::FevCameraModel::kHeaderLines, 8);
  uint32_t w = 0, h = 0, bits = 0, channels = 0;
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(e2e::WaitFor([&] { return GetKAVRINLiveFrame(handle, &w, &h, &bits, &channels, buffer.get()) == 0; }))
        << "frame " << i;
    EXPECT_EQ(std::vector<uint32_t>({w, h, bits, channels}), std::vector<uint32_t>({kWidth, kHeight, 8, 1}));
    ASSERT_EQ(std::vector<uint8_t>(buffer.get(), buffer.get() + kWidth * kHeight), want) << "frame " << i;
  }
  EXPECT_EQ(StopKAVRINLive(handle), 0u);
  EXPECT_EQ(CloseKAVRIN(handle), 0u);
  handle = nullptr;
  EXPECT_TRUE(e2e::WaitFor([&] { return bus->urbs_in_flight(device) == 0; })) << bus->urbs_in_flight(device);
}

// Catches an FEV single frame that never arrives on real libusb (the frame assembly losing
// the period marker for good across the standby pulse of the exposure start), or one that
// arrives with the wrong pixels (header lines or rows of the wrong window).
TEST_F(EndToEnd, FevCameraSingleFrame) {
  auto fev = e2e::FevModel();
  model = fev;
  device = bus->add(e2e::FevInfo(), fev);
  Open(SINGLE_MODE, e2e::kFevId);
  SetKAVRINSingleFrameTimeOut(handle, 30000);
  ASSERT_EQ(ExpKAVRINSingleFrame(handle), KAVRIN_READ_DIRECTLY);
  EXPECT_EQ(fev->standby_pulses(), 1);
  uint32_t w = 0, h = 0, bits = 0, channels = 0;
  ASSERT_EQ(GetKAVRINSingleFrame(handle, &w, &h, &bits, &channels, buffer.get()), 0u) << GetKAVRINLastError();
  EXPECT_EQ(std::vector<uint32_t>({w, h, bits, channels}), std::vector<uint32_t>({kWidth, kHeight, 16, 1}));
  EXPECT_EQ(std::vector<uint8_t>(buffer.get(), buffer.get() + kWidth * kHeight * 2),
            e2e::ExpectedFrame(sim::FevCameraModel::kHeaderLines));
  EXPECT_EQ(CloseKAVRIN(handle), 0u);
  handle = nullptr;
  EXPECT_TRUE(e2e::WaitFor([&] { return bus->urbs_in_flight(device) == 0; })) << bus->urbs_in_flight(device);
}

// Catches arrival and leave events of udev that never reach the library's hot-plug thread, or
// reach it without the camera's identifier.
TEST_F(EndToEnd, ArrivalAndLeaveCallbacks) {
  ASSERT_EQ(InitKAVRINResource(), 0u);
  EXPECT_EQ(ScanKAVRIN(), 0u);
  Plug();
  ASSERT_TRUE(e2e::WaitFor([] { return Saw(arrived, e2e::kGenericId); }));
  EXPECT_TRUE(e2e::WaitFor([] { return ScanKAVRIN() == 1; }));
  bus->unplug(device);
  ASSERT_TRUE(e2e::WaitFor([] { return Saw(left, e2e::kGenericId); }));
  EXPECT_TRUE(e2e::WaitFor([] { return ScanKAVRIN() == 0; }));
}

// Catches a live readout that hangs, crashes or leaks when its transfers end with NO_DEVICE
// and the device node answers ENODEV, and a lost camera whose calls still answer success.
TEST_F(EndToEnd, UnplugDuringLive) {
  Plug();
  Open(LIVE_MODE);
  model->stream(sim::StreamModel::kEndless);
  ASSERT_EQ(BeginKAVRINLive(handle), 0u);
  ASSERT_EQ(LiveFrame(), e2e::ExpectedFrame());
  bus->unplug(device);
  ASSERT_TRUE(e2e::WaitFor([] { return Saw(left, e2e::kGenericId); }));
  uint32_t w = 0, h = 0, bits = 0, channels = 0;
  EXPECT_TRUE(e2e::WaitFor([&] {
    return GetKAVRINLiveFrame(handle, &w, &h, &bits, &channels, buffer.get()) == KAVRIN_ERROR;
  }));
  EXPECT_EQ(SetKAVRINParam(handle, CONTROL_USBTRAFFIC, 10), KAVRIN_ERROR);
  StopKAVRINLive(handle);
  CloseKAVRIN(handle);
  handle = nullptr;
}

// Catches a single-frame wait that never ends, or ends in success, when the camera is pulled
// while the read waits for its frame.
TEST_F(EndToEnd, UnplugDuringASingleFrameWait) {
  Plug();
  Open(SINGLE_MODE);
  model->set_frames_per_start(0);  // the exposure never ends
  SetKAVRINSingleFrameTimeOut(handle, 60000);
  ASSERT_EQ(ExpKAVRINSingleFrame(handle), KAVRIN_READ_DIRECTLY);
  std::atomic<bool> returned{false};
  uint32_t result = 0;
  std::thread reader([&] {
    uint32_t w = 0, h = 0, bits = 0, channels = 0;
    result = GetKAVRINSingleFrame(handle, &w, &h, &bits, &channels, buffer.get());
    returned = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the read is waiting
  EXPECT_FALSE(returned);
  bus->unplug(device);
  EXPECT_TRUE(e2e::WaitFor([&] { return returned.load(); }));
  reader.join();
  EXPECT_EQ(result, KAVRIN_ERROR);
  EXPECT_TRUE(e2e::WaitFor([] { return Saw(left, e2e::kGenericId); }));
  CloseKAVRIN(handle);
  handle = nullptr;
}

}  // namespace
