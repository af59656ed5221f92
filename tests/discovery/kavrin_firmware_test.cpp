// The firmware front and the driver check, with boot-loader devices on the simulated bus.
#include "discovery/kavrin_firmware.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/kavlog.h"
#include "discovery/boot_loader_sim.h"
#include "discovery/download_fx2.h"
#include "discovery/firmware_files.h"
#include "kavrin.h"
#include "support/logs.h"

namespace {

using namespace kavdisc;
using kavtest::ControlsOf;
using kavtest::Cpucs;
using kavtest::Fx3Bytes;
using kavtest::Fx3File;
using kavtest::HexRecord;
using kavtest::kHexEnd;
using kavtest::Lines;
using kavtest::Opened;
using kavtest::Out;
using kavtest::Sent;
using kavtest::WriteFile;

const std::vector<std::string> kVendAx = {HexRecord(0x0000, {0x02}), kHexEnd};

// A firmware file of one low record that names it, and what a two-stage download of it sends.
std::string Fx2Firmware(uint8_t mark) { return Lines({HexRecord(0x0100, {mark}), kHexEnd}); }
std::vector<Sent> Fx2Sent(uint8_t mark) {
  return {Cpucs(1), Out(0xA0, 0x0000, 0, {0x02}), Cpucs(0), Cpucs(1), Out(0xA0, 0x0100, 0, {mark}), Cpucs(0)};
}

// An FX3 image of one word that names it, and what its download sends.
std::vector<uint8_t> Fx3Firmware(uint32_t mark) { return Fx3File({{0x40000000, {mark}}}, 0x40000000); }
std::vector<Sent> Fx3Sent(uint32_t mark) {
  return {Out(0xA0, 0x0000, 0x4000, Fx3Bytes({mark})), Out(0xA0, 0x0000, 0x4000, {})};
}

std::vector<sim::Op> OpsOf(int device) {
  std::vector<sim::Op> ops;
  for (const sim::LogEntry &e : sim::bus().log(device))
    if (e.op != sim::Op::Control) ops.push_back(e.op);
  return ops;
}

class FirmwareFront : public kavtest::BootLoaderTest {
 protected:
  void SetUp() override {
    BootLoaderTest::SetUp();
    std::filesystem::create_directory("fw");
    WriteFile("fw/Vend_Ax.hex", Lines(kVendAx));
  }
};

TEST_F(FirmwareFront, ServesTheFirstBootLoaderOnly) {
  const int fx3 = Plug(0x1618, 0x0174);
  const int fx2 = Plug(0x16C0, 0x0920);
  WriteFile("fw/KAVGRIVFEV.img", Fx3Firmware(0xC0DE));
  WriteFile("fw/KAVDOR.HEX", Fx2Firmware(0x20));
  const sim::Stats before = sim::bus().stats();
  kavtest::LogCapture log;
  EXPECT_EQ(OSXInitKAVRINFirmware("fw"), 0);
  EXPECT_TRUE(log.contains("|KAVRIN|kavrin_firmware.cpp|OSXInitKAVRINFirmware start"));
  EXPECT_EQ(ControlsOf(fx3), Fx3Sent(0xC0DE));
  EXPECT_EQ(OpsOf(fx3), (std::vector<sim::Op>{sim::Op::Open, sim::Op::ClaimInterface, sim::Op::ReleaseInterface,
                                               sim::Op::Close}));
  EXPECT_FALSE(Opened(fx2));
  // Nothing of the call's own is left: its handle, device list and context are gone.
  const sim::Stats after = sim::bus().stats();
  EXPECT_EQ(after.handles, before.handles);
  EXPECT_EQ(after.devices, before.devices);
  EXPECT_EQ(after.contexts, before.contexts);

  // The first has left the bus as its firmware starts; the next call serves the second.
  sim::bus().leave(fx3);
  sim::bus().clear_log();
  EXPECT_EQ(OSXInitKAVRINFirmware("fw"), 0);
  EXPECT_EQ(ControlsOf(fx2), Fx2Sent(0x20));
}

TEST_F(FirmwareFront, EachLoaderKind) {
  const struct {
    uint16_t vid, pid;
    const char *file;
    bool fx3;
  } cases[] = {
      {0x19B4, 0x0677, "TalvekMUKC.img", true}, {0x16C0, 0xC990, "KAVFIM.img", true},
      {0x1618, 0x0259, "KAVG.HEX", false},      {0x16C0, 0x1632, "KAVFIVETA.HEX", false},
      // Also camera product IDs of the device table: they get the download of their row.
      {0x1618, 0x8301, "KAVNS.HEX", false},     {0x1618, 0x8303, "KAVNT.HEX", false},
  };
  for (const auto &c : cases) {
    sim::bus().reset();
    const int id = Plug(c.vid, c.pid);
    const std::string path = std::string("fw/") + c.file;
    if (c.fx3) {
      WriteFile(path, Fx3Firmware(c.pid));
    } else {
      WriteFile(path, Fx2Firmware(uint8_t(c.pid)));
    }
    EXPECT_EQ(OSXInitKAVRINFirmware("fw"), 0) << c.file;
    EXPECT_EQ(ControlsOf(id), c.fx3 ? Fx3Sent(c.pid) : Fx2Sent(uint8_t(c.pid))) << c.file;
    remove(path.c_str());
  }
}

// The two boot loaders that take a loader firmware first and the camera firmware 5 s later,
// both through the same handle.
TEST_F(FirmwareFront, TwoFilesForTheTwoStepCameras) {
  WriteFile("fw/KAVTLOADER.HEX", Fx2Firmware(0x01));
  WriteFile("fw/KAVT.HEX", Fx2Firmware(0x02));
  for (auto [vid, pid] : {std::pair<uint16_t, uint16_t>{0x1618, 0x0901}, {0x16C0, 0x296C}}) {
    sim::bus().reset();
    const uint64_t slept_before = clock_->slept_us();
    const int id = Plug(vid, pid);
    EXPECT_EQ(OSXInitKAVRINFirmware("fw"), 0);
    std::vector<Sent> expected = Fx2Sent(0x01);
    for (const Sent &s : Fx2Sent(0x02)) expected.push_back(s);
    EXPECT_EQ(ControlsOf(id), expected) << std::hex << pid;
    EXPECT_EQ(OpsOf(id).size(), 4u);  // one open and claim, one release and close
    // 1 s + 1 s per download, and 5 s between them.
    EXPECT_EQ(clock_->slept_us() - slept_before, 9'000'000u) << std::hex << pid;
  }
}

TEST_F(FirmwareFront, DevicesWithoutARowArePassedOver) {
  const std::pair<uint16_t, uint16_t> others[] = {
      // Boot loaders of the device table that the front has no image for.
      {0x04B4, 0x8613}, {0x706D, 0x807C}, {0x1618, 0x1110}, {0x1618, 0xC400},
      // Product IDs of the list under other vendors, and the one row's PID under the others.
      {0x1234, 0x0174}, {0x19B4, 0x0174}, {0x1618, 0x0677}, {0x16C0, 0x0677},
      // A camera with its firmware running.
      {0x1618, 0x0921},
  };
  std::vector<int> ids;
  for (auto [vid, pid] : others) ids.push_back(Plug(vid, pid));
  EXPECT_EQ(OSXInitKAVRINFirmware("fw"), -1);
  for (int id : ids) EXPECT_FALSE(Opened(id)) << id;
}

TEST_F(FirmwareFront, ADeviceThatDoesNotOpenIsPassedOver) {
  const int busy = Plug(0x1618, 0x0174);
  const int next = Plug(0x1618, 0x0178);
  WriteFile("fw/KAVGRIVRAD.img", Fx3Firmware(2));
  sim::bus().fail_open(busy, LIBUSB_ERROR_ACCESS);
  EXPECT_EQ(OSXInitKAVRINFirmware("fw"), 0);
  EXPECT_TRUE(ControlsOf(busy).empty());
  EXPECT_EQ(ControlsOf(next), Fx3Sent(2));

  sim::bus().reset();
  sim::bus().fail_open(Plug(0x1618, 0x0174), LIBUSB_ERROR_ACCESS);
  EXPECT_EQ(OSXInitKAVRINFirmware("fw"), -1);
}

// The front answers for the device, not for the download: a missing image still gives 0.
TEST_F(FirmwareFront, FailedDownloadStillAnswersZero) {
  const int id = Plug(0x1618, 0x0174);
  testing::internal::CaptureStderr();
  EXPECT_EQ(OSXInitKAVRINFirmware("fw"), 0);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("Error: Failed to read firmware file fw/KAVGRIVFEV.img"), std::string::npos) << err;
  EXPECT_TRUE(ControlsOf(id).empty());
  EXPECT_EQ(OpsOf(id).size(), 4u);
}

TEST_F(FirmwareFront, TrailingSlashInTheFolder) {
  const int id = Plug(0x1618, 0x0174);
  WriteFile("fw/KAVGRIVFEV.img", Fx3Firmware(3));
  EXPECT_EQ(OSXInitKAVRINFirmware("fw/"), 0);
  EXPECT_EQ(ControlsOf(id), Fx3Sent(3));
}

// The folder, "/" and the longest image name must fit the 2048-byte path with its NUL;
// a longer folder is refused before any device is touched.
TEST_F(FirmwareFront, FolderThatDoesNotFitIsRefused) {
  size_t longest = 0;
  for (const BootLoaderRow &row : BootLoaderRows()) {
    longest = std::max(longest, strlen(row.image));
    if (row.then_image) longest = std::max(longest, strlen(row.then_image));
  }
  ASSERT_EQ(longest, strlen("KAVROMOLAAD.HEX"));
  const int id = Plug(0x1618, 0x0174);

  const std::string fits(kImagePathSize - 2 - longest, 'a');
  testing::internal::CaptureStderr();
  EXPECT_EQ(OSXInitKAVRINFirmware(fits.c_str()), 0);
  testing::internal::GetCapturedStderr();
  EXPECT_TRUE(Opened(id));

  sim::bus().clear_log();
  const std::string too_long = fits + "a";
  PutLastErrorInfo("none");
  EXPECT_EQ(OSXInitKAVRINFirmware(too_long.c_str()), -1);
  EXPECT_STREQ(GetKAVRINLastError(), "Firmware folder name too long");
  EXPECT_EQ(OSXInitKAVRINFirmware(nullptr), -1);
  EXPECT_STREQ(GetKAVRINLastError(), "No firmware folder given");
  EXPECT_FALSE(Opened(id));
}

TEST(BootLoaderTable, RowsAndLookUp) {
  std::set<std::pair<uint16_t, uint16_t>> pairs;
  for (const BootLoaderRow &row : BootLoaderRows()) {
    EXPECT_TRUE(pairs.insert({row.vid, row.pid}).second) << std::hex << row.pid;
    const std::string image = row.image;
    const std::string kind = row.loader == FirmwareLoader::Fx3 ? ".img" : ".HEX";
    EXPECT_EQ(image.substr(image.size() - 4), kind) << image;
  }
  EXPECT_EQ(pairs.size(), 92u);
  const BootLoaderRow *row = FindBootLoader(0x16C0, 0x0901);
  ASSERT_NE(row, nullptr);
  EXPECT_STREQ(row->image, "KAVTLOADER.HEX");
  EXPECT_STREQ(row->then_image, "KAVT.HEX");
  EXPECT_EQ(FindBootLoader(0x1618, 0x0901), row);
  ASSERT_NE(FindBootLoader(0x1618, 0xD991), nullptr);
  EXPECT_STREQ(FindBootLoader(0x1618, 0xD991)->image, "KAVZOS.img");
  EXPECT_EQ(FindBootLoader(0x1618, 0x0000), nullptr);
  // Catches the rows for either vendor taking a device that reports vendor 0: firmware would
  // be written into a device that is not a camera's boot loader.
  EXPECT_EQ(FindBootLoader(0x0000, 0x0901), nullptr);
  EXPECT_EQ(FindBootLoader(0x0000, 0xD991), nullptr);
  EXPECT_NE(FindBootLoader(0x19B4, 0x0677), nullptr);
  EXPECT_EQ(FindBootLoader(0x19B4, 0x0901), nullptr);
}

TEST(FirmwareCalls, EntryPointsThatDoNothing) {
  kavtest::LogCapture log;
  EXPECT_EQ(OSXInitKAVRINFirmwareArray(), -1);
  EXPECT_EQ(OSXInitKAVRINAndroidFirmwareArray(), -1);
  EXPECT_EQ(DownloadFX3FirmWare(), 0);
  EXPECT_EQ(log.lines(), (std::vector<std::string>{
                             "|KAVRIN|kavrin_firmware.cpp|OSXInitKAVRINFirmwareArray start",
                             "|KAVRIN|kavrin_firmware.cpp|OSXInitKAVRINAndroidFirmwareArray start",
                             "|KAVRIN|kavrin_firmware.cpp|DownloadFX3FirmWare start",
                         }));
}

TEST(FirmwareCalls, DriverCheckTimesOut) {
  kavtest::UseClock<kavtest::ManualClock> clock;
  kavtest::LogCapture log;
  EXPECT_FALSE(CheckGRIVDeviceDriverIO());
  EXPECT_EQ(CheckKAVRINDeviceDriverIO(), -1);
  EXPECT_STREQ(GetKAVRINLastError(), "CheckDriverDeviceIO() Timeout");
  EXPECT_TRUE(
      log.contains("KAVRINERROR | kavrin_firmware.cpp | CheckKAVRINDeviceDriverIO | CheckDriverDeviceIO() Timeout"));
  EXPECT_EQ(clock->slept_us(), 21u * 100'000u);  // 21 checks, each followed by 100 ms
}

}  // namespace
