// Deep scan and camera list: what a scan registers, what it never touches, and how the
// identifiers reach the caller.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include "api/kavslotaccess.h"
#include "api/kavslotrelease.h"
#include "camera/kavbase.h"
#include "core/kavlog.h"
#include "kavrin.h"
#include "sim/bus/bus.h"
#include "support/api_camera.h"
#include "support/logs.h"
#include "support/pcie_camera.h"
#include "support/test_env.h"

using kavtest::Opens;
using kavtest::PlugCamera;
using kavtest::TestId;
using Lines = std::vector<std::string>;

namespace {

constexpr const char *kNotFound =
    "not found camera connection,please make sure comera connected and call InitKAVRINResource() ScanKAVRIN() "
    "firstly";

class Scan : public ::testing::Test {
 protected:
  void SetUp() override {
    kavtest::EmptyBusWithTestCameraType();
  }
  void Start() {
    ASSERT_EQ(InitKAVRINResource(), 0u);
    ASSERT_TRUE(kavtest::WaitForListener());
  }
  static bool Has(const Lines &lines, const std::string &line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }

  kavtest::UseClock<kavtest::ScaledClock> clock;
};

}  // namespace

TEST_F(Scan, TwoCamerasAndAHubGiveTwoClosedCamerasNamedByPrefixAndSerial) {
  kavtest::SimCamera a = PlugCamera(2, 5, 0x0);
  kavtest::SimCamera b = PlugCamera(kavtest::CameraInfo(1, 3, 6), 0x5);
  int hub = kavtest::PlugHub(1, 1);
  Start();

  EXPECT_EQ(ScanKAVRIN(), 2u);
  EXPECT_EQ(Opens(hub), 0u);  // not a camera: never opened
  struct Expect {
    int device;
    const char *path;
    std::string id;
  };
  for (const Expect &e : {Expect{a.id, "B:1-P:2-D:5", TestId(0x0)}, Expect{b.id, "B:1-P:3-D:6", TestId(0x5)}}) {
    SCOPED_TRACE(e.path);
    uint32_t index = kavrin_devPath2index(e.path);
    ASSERT_LT(index, KAVRIN_DEVICE_SLOTS);
    CyDev &slot = cydev[index];
    EXPECT_EQ(slot.id.str(), e.id);
    EXPECT_EQ(slot.cam_conn_status, CAM_CONN_STATUS_TO_PC);
    EXPECT_EQ(slot.handle.load(), nullptr);
    EXPECT_EQ(slot.isopen, 0);
    EXPECT_NE(slot.device.get(), nullptr);  // kept for the open
    EXPECT_EQ(slot.vid, kavtest::kTestVid);
    EXPECT_EQ(slot.pid, kavtest::kTestPid);
    EXPECT_EQ(slot.usbtype, KAVCAM::LIBUSB);
    CameraRef cam = kavrin_index2camera(index);
    ASSERT_TRUE(cam);
    EXPECT_EQ(cam->usbtype, KAVCAM::LIBUSB);
    EXPECT_EQ(cam->camtype, static_cast<uint32_t>(kavtest::kTestCode));
    EXPECT_EQ(cam->is_superspeed, 1);
    EXPECT_EQ(Opens(e.device), 1u);
    EXPECT_EQ(kavtest::Requests(e.device, 0xCA).size(), 1u);  // the serial
  }
  // Found and closed: no handle is left open.
  EXPECT_EQ(sim::bus().stats().handles, 0u);

  char id[32];
  ASSERT_EQ(GetKAVRINId(0, id), 0u);
  EXPECT_EQ(std::string(id), cydev[0].id.str());

  // Without an arrival the scan only counts: it touches no device.
  size_t requests = sim::bus().log_size();
  EXPECT_EQ(ScanKAVRIN(), 2u);
  EXPECT_EQ(sim::bus().log_size(), requests);

  // A deep scan passes over the devices that slots hold already.
  kavtest::LogCapture log;
  is_deep_scan = 1;
  EXPECT_EQ(ScanKAVRIN(), 2u);
  EXPECT_TRUE(log.contains("KAVRIN|KAVRIN|ScanKAVRINInside|Skip scan device  usb path=B:1-P:2-D:5"));
  EXPECT_TRUE(log.contains("KAVRIN|KAVRIN|ScanKAVRINInside|Skip scan device  usb path=B:1-P:3-D:6"));
  EXPECT_EQ(Opens(a.id), 1u);
  EXPECT_EQ(Opens(b.id), 1u);
}

TEST_F(Scan, TheSpeedFlagFollowsTheDevice) {
  sim::DeviceInfo info = kavtest::CameraInfo(1, 4, 9);
  info.speed = LIBUSB_SPEED_HIGH;
  PlugCamera(info, 0x3);
  Start();
  ASSERT_EQ(ScanKAVRIN(), 1u);
  EXPECT_EQ(GetCameraIsSuperSpeedFromID(TestId(0x3).c_str()), 0u);
}

// Catches a failed open that ended the deep scan with the count cleared: the camera already
// there vanished from ScanKAVRIN's answer and from GetKAVRINId. Catches as well a caller's scan
// that does not try the refused camera again, or that probes the PCIe card while it does.
TEST_F(Scan, ADeviceThatDoesNotOpenIsPassedOverAndTheCamerasThereStayListed) {
  fpgasim::reset();
  kavtest::InstallPcieCard(3, 3);  // one pair, no camera on it: a deep scan probes it
  const kavtest::SimCamera there = PlugCamera(2, 5, 0x0);
  const kavtest::SimCamera refused = PlugCamera(3, 6, 0x5);
  sim::bus().fail_open(refused.id, LIBUSB_ERROR_ACCESS);
  kavtest::StderrCapture err;
  Start();
  EXPECT_TRUE(Has(err.lines(), "Open KAVRIN error"));

  // A deep scan as an arrival asks for it, whose new camera does not open; then the scans of a
  // caller, each of which tries that camera again.
  is_deep_scan = 1;
  for (size_t scan = 0; scan < 3; ++scan) {
    SCOPED_TRACE(scan);
    const size_t sends = fpgasim::sends(3).size();
    EXPECT_EQ(ScanKAVRIN(), 1u);
    EXPECT_EQ(Opens(refused.id), 2 + scan);
    if (scan == 0) {
      EXPECT_GT(fpgasim::sends(3).size(), sends);
    } else {
      EXPECT_EQ(fpgasim::sends(3).size(), sends);
    }
    char id[32];
    ASSERT_EQ(GetKAVRINId(0, id), 0u);
    EXPECT_EQ(std::string(id), TestId(0x0));
    EXPECT_EQ(GetKAVRINId(1, id), KAVRIN_ERROR);
  }
  EXPECT_EQ(Opens(there.id), 1u);
  for (uint32_t i = 1; i < KAVRIN_DEVICE_SLOTS; ++i) {
    EXPECT_EQ(cydev[i].id.str(), "");
    EXPECT_EQ(cydev[i].device.get(), nullptr);
  }
  EXPECT_EQ(sim::bus().stats().handles, 0u);
}

// A camera that cannot be typed or built is passed over, its slot left free for the next one.
TEST_F(Scan, ACameraWithoutTypeOrObjectIsSkippedWithItsLineAndItsSlotStaysFree) {
  struct Case {
    const char *line;
    uint16_t pid;
  };
  // 0xC271 is a camera of the device table that no type code matches.
  kavdisc::AddCameraType({kavtest::kTestVid, 0xFE07, 9907, "KAVNONE-", &kavtest::ScanTestCamera::MakeNone});
  const Case cases[] = {{"SDK not support this camera now", 0xC271}, {"Init KAVRIN class error", 0xFE07}};
  uint8_t port = 2;
  for (const Case &c : cases) {
    PlugCamera(kavtest::CameraInfo(1, port, port, c.pid), 0x1);
    ++port;
  }
  kavtest::SimCamera good = PlugCamera(kavtest::CameraInfo(1, 9, 9), 0x7);
  kavtest::StderrCapture err;
  Start();
  for (const Case &c : cases) EXPECT_TRUE(Has(err.lines(), c.line)) << c.line;
  EXPECT_EQ(ScanKAVRIN(), 1u);
  EXPECT_EQ(cydev[0].id.str(), TestId(0x7));  // the first free slot, after both were given up
  EXPECT_EQ(kavrin_devPath2index("B:1-P:9-D:9"), 0u);
  for (uint32_t i = 1; i < KAVRIN_DEVICE_SLOTS; ++i) {
    EXPECT_EQ(cydev[i].id.str(), "");
    EXPECT_FALSE(cydev[i].vade);
    EXPECT_EQ(cydev[i].device.get(), nullptr);
  }
  EXPECT_EQ(sim::bus().stats().handles, 0u);
  EXPECT_EQ(Opens(good.id), 1u);
}

TEST_F(Scan, WithoutCamerasGetKAVRINIdFindsNone) {
  Start();
  char id[32];
  EXPECT_EQ(GetKAVRINId(0, id), KAVRIN_ERROR);
  EXPECT_STREQ(GetKAVRINLastError(), kNotFound);
  EXPECT_EQ(GetKAVRINId(14, id), KAVRIN_ERROR);  // no camera counted: no index check either
  EXPECT_STREQ(GetKAVRINLastError(), kNotFound);
}

TEST_F(Scan, GetKAVRINIdCountsValidSlotsAndAnswersItsErrors) {
  PlugCamera(2, 5, 0x0);
  PlugCamera(3, 6, 0x5);
  Start();
  ASSERT_EQ(ScanKAVRIN(), 2u);
  char id[64];

  struct Case {
    uint32_t index;
    uint32_t result;
    const char *error;
  };
  const Case cases[] = {{0, 0, nullptr},
                        {2, KAVRIN_ERROR, kNotFound},
                        {13, KAVRIN_ERROR, kNotFound},
                        {14, KAVRIN_ERROR, "index value error,should not >= 14"},
                        {0xFFFFFFFF, KAVRIN_ERROR, "index value error,should not >= 14"}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.index);
    memset(id, 'Z', sizeof id);
    EXPECT_EQ(GetKAVRINId(c.index, id), c.result);
    if (c.error != nullptr) {
      EXPECT_STREQ(GetKAVRINLastError(), c.error);
      EXPECT_EQ(id[0], 'Z');  // nothing written
    } else {
      EXPECT_EQ(std::string(id), TestId(0x0));
      // Exactly the 32 bytes of the caller's buffer: the rest is zero, beyond them untouched.
      for (size_t i = strlen(id); i < 32; ++i) EXPECT_EQ(id[i], '\0') << i;
      for (size_t i = 32; i < sizeof id; ++i) EXPECT_EQ(id[i], 'Z') << i;
    }
  }
}

// The camera behind a departed camera's marker is counted in slot order.
TEST_F(Scan, GetKAVRINIdSkipsAMarkerSlot) {
  PlugCamera(2, 5, 0x0);
  PlugCamera(3, 6, 0x5);
  Start();
  ASSERT_EQ(ScanKAVRIN(), 2u);
  uint32_t second = kavrin_devPath2index("B:1-P:3-D:6");
  uint32_t first = kavrin_devPath2index("B:1-P:2-D:5");
  cydev[first].cam_conn_status = CAM_CONN_STATUS_TO_NOTHING;
  char id[32];
  ASSERT_EQ(GetKAVRINId(0, id), 0u);
  EXPECT_EQ(std::string(id), cydev[second].id.str());
  EXPECT_EQ(GetKAVRINId(1, id), KAVRIN_ERROR);
}

// An identifier of 32 characters or more used to arrive without its NUL inside the buffer.
TEST_F(Scan, AnIdentifierThatDoesNotFitThe32ByteBufferIsRefused) {
  struct Case {
    uint16_t pid;
    const char *prefix;  // kept to 16 characters, then 16 of serial
    bool fits;
  };
  const Case cases[] = {{0xFE02, "KAVTESTLONGNAM-", true}, {0xFE03, "KAVTESTLONGNAME-", false}};
  uint8_t port = 2;
  for (const Case &c : cases) {
    kavtest::AddTestCameraType(9900 + c.pid - 0xFE00, c.pid, c.prefix);
    PlugCamera(kavtest::CameraInfo(1, port, port, c.pid), 0x1);
    ++port;
  }
  Start();
  ASSERT_EQ(ScanKAVRIN(), 2u);
  for (uint32_t index = 0; index < 2; ++index) {
    const Case &c = cases[index];
    SCOPED_TRACE(c.prefix);
    ASSERT_EQ(cydev[index].id.str(), TestId(0x1, c.prefix));
    char id[40];
    memset(id, 'Z', sizeof id);
    if (c.fits) {
      ASSERT_EQ(GetKAVRINId(index, id), 0u);
      EXPECT_EQ(strlen(id), 31u);
      EXPECT_EQ(std::string(id), cydev[index].id.str());
    } else {
      EXPECT_EQ(GetKAVRINId(index, id), KAVRIN_ERROR);
      EXPECT_STREQ(GetKAVRINLastError(), "id too long,does not fit the 32-byte buffer");
      EXPECT_EQ(id[0], 'Z');
    }
  }
}

namespace {

// The simulated device of the camera the scan registers.
std::atomic<int> registering{0};

// What a camera class's construction does when it checks its firmware date: the version
// query with the handle the scan identifies the camera with.
void ReadFirmwareVersion(KAVBASE &cam) {
  for (libusb_device_handle *handle : sim::bus().open_handles(registering)) {
    uint8_t version[16] = {};
    cam.GetFWVersion(handle, version);
  }
}

}  // namespace

// Catches the firmware-version query taking the PCIe path by a connection type that the
// release of a PCIe camera left in its slot: a USB camera built into that slot later had
// its libusb handle read as a PCIe camera handle. The slot and the camera object know
// their connection type before the camera class is built.
TEST_F(Scan, AUsbCameraInASlotThatHeldAPcieCameraAsksItsFirmwareOverUsb) {
  fpgasim::reset();
  kavtest::InstallPcieCard(3, 5);
  kavtest::AddPcieTestType(0x4043);
  kavtest::PlugPcieCamera(3, 1, {});
  Start();
  ASSERT_EQ(ScanKAVRIN(), 1u);
  ASSERT_EQ(cydev[0].usbtype, KAVCAM::PCIE);
  ReleaseKAVRINResourceOne(0);    // as a departure releases a slot
  fpgasim::attach(3, 2, nullptr);  // the PCIe camera is gone from its pair

  kavtest::CameraScript::Get().on_construct = &ReadFirmwareVersion;
  kavtest::SimCamera usb = PlugCamera(2, 5, 0x0);
  registering = usb.id;
  is_deep_scan = 1;
  ASSERT_EQ(ScanKAVRIN(), 1u);
  kavtest::CameraScript::Get().on_construct = nullptr;
  ASSERT_EQ(kavrin_devPath2index("B:1-P:2-D:5"), 0u);
  EXPECT_EQ(cydev[0].usbtype, KAVCAM::LIBUSB);
  EXPECT_EQ(kavtest::Requests(usb.id, 0xC2).size(), 1u);
}

TEST(Model, IsTheTextBeforeTheLastHyphen) {
  struct Case {
    const char *id;
    uint32_t result;
    const char *model;  // or the last error
  };
  const Case cases[] = {
      {"KAVTEST-0123456789abcdef", 0, "KAVTEST"},
      {"KAVFUB-M-0123", 0, "KAVFUB-M"},
      {"KAVFUPODRAArrayCam-00000000000000000", 0, "KAVFUPODRAArrayCam"},
      {"-0123", 0, ""},
      {"KAVTEST", KAVRIN_ERROR, "id format error,correct format:KAVxxx-xxxxxxxxx"},
      {"", KAVRIN_ERROR, "id format error,correct format:KAVxxx-xxxxxxxxx"},
      {"KAVTESTAVERYLONGMODELNAME012345-1", 0, "KAVTESTAVERYLONGMODELNAME012345"},  // 31 characters
      {"KAVTESTAVERYLONGMODELNAME0123456-1", KAVRIN_ERROR, "model too long,does not fit the 32-byte buffer"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.id);
    char model[40];
    memset(model, 'Z', sizeof model);
    EXPECT_EQ(GetKAVRINModel(c.id, model), c.result);
    if (c.result == 0) {
      EXPECT_STREQ(model, c.model);
    } else {
      EXPECT_STREQ(GetKAVRINLastError(), c.model);
      EXPECT_EQ(model[0], 'Z');
    }
  }
  EXPECT_EQ(GetKAVRINModel(nullptr, nullptr), KAVRIN_ERROR);
}
