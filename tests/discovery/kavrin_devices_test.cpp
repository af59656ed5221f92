#include <gtest/gtest.h>
#include <libusb.h>

#include <memory>
#include <set>

#include "core/kavdevice.h"
#include "discovery/fake_device.h"
#include "discovery/kavrin_devices.h"
#include "discovery/kavrin_match.h"
#include "sim/bus/bus.h"
#include "sim/device/scripted_model.h"

namespace {

using kavdisc::kDeviceTable;
using kavdisc::LibusbIsKAVRIN;
using kavdisc::LibusbIsKAVRINLoader;

struct RowCase {
  size_t row;
  uint16_t vid, pid, loader;
};

// Rows picked across the table: a slip in a transcribed ID shows up here.
TEST(DeviceTable, ChosenRows) {
  const RowCase cases[] = {
      {0, 0x1618, 0x0921, 0x0920},  {12, 0x1618, 0x025A, 0x0259},  {16, 0x16C0, 0x296D, 0x0901},
      {19, 0x1618, 0xA618, 0xB618}, {30, 0x04B4, 0x00F1, 0x00F1},  {43, 0x1618, 0x4201, 0xC400},
      {54, 0x04B4, 0x8614, 0x8613}, {72, 0x1618, 0xC414, 0xC413},  {106, 0x706D, 0x807C, 0x807C},
      {117, 0x19B4, 0x0678, 0x0677}, {124, 0x1618, 0xC586, 0xC585}, {125, 0, 0, 0},
      {199, 0, 0, 0},
  };
  for (const RowCase &c : cases) {
    SCOPED_TRACE(c.row);
    EXPECT_EQ(kDeviceTable[c.row].vid, c.vid);
    EXPECT_EQ(kDeviceTable[c.row].pid, c.pid);
    EXPECT_EQ(kDeviceTable[c.row].loader_pid, c.loader);
  }
}

TEST(DeviceTable, HundredTwentyFiveModelRowsThenZeros) {
  for (size_t i = 0; i < kDeviceTable.size(); ++i) {
    bool empty = kDeviceTable[i].vid == 0 && kDeviceTable[i].pid == 0 && kDeviceTable[i].loader_pid == 0;
    EXPECT_EQ(empty, i >= 125) << i;
  }
}

TEST(DeviceTable, CameraAndBootLoaderColumnsAreTestedApart) {
  EXPECT_EQ(LibusbIsKAVRIN(0x1618, 0xC586), 1u);
  EXPECT_FALSE(LibusbIsKAVRINLoader(0x1618, 0xC586));
  EXPECT_EQ(LibusbIsKAVRIN(0x1618, 0xC585), 0u);
  EXPECT_TRUE(LibusbIsKAVRINLoader(0x1618, 0xC585));
  EXPECT_EQ(LibusbIsKAVRIN(0x1618, 0x4201), 1u);
  EXPECT_TRUE(LibusbIsKAVRINLoader(0x1618, 0xC400));
}

TEST(DeviceTable, VendorIdMustMatchTheRow) {
  // 0x296D is a camera under two vendor IDs, under no third.
  EXPECT_EQ(LibusbIsKAVRIN(0x1618, 0x296D), 1u);
  EXPECT_EQ(LibusbIsKAVRIN(0x16C0, 0x296D), 1u);
  EXPECT_EQ(LibusbIsKAVRIN(0x04B4, 0x296D), 0u);
  // 0x0678 only under 0x19B4; 0x0175 never under 0x19B4.
  EXPECT_EQ(LibusbIsKAVRIN(0x19B4, 0x0678), 1u);
  EXPECT_EQ(LibusbIsKAVRIN(0x1618, 0x0678), 0u);
  EXPECT_EQ(LibusbIsKAVRIN(0x19B4, 0x0175), 0u);
}

TEST(DeviceTable, BootLoaderIdsRecognised) {
  const std::pair<uint16_t, uint16_t> loaders[] = {
      {0x1618, 0x0920}, {0x16C0, 0x0901}, {0x1618, 0x0901}, {0x04B4, 0x8613}, {0x19B4, 0x0677}, {0x1618, 0xB618},
  };
  for (auto [vid, pid] : loaders) EXPECT_TRUE(LibusbIsKAVRINLoader(vid, pid)) << std::hex << vid << ":" << pid;
  EXPECT_FALSE(LibusbIsKAVRINLoader(0x16C0, 0x0920));
}

// The five devices whose camera and boot-loader IDs are equal pass both tests (the hot-plug
// listener then takes their arrival for a boot loader's).
TEST(DeviceTable, EqualCameraAndLoaderIdsPassBothTests) {
  const std::pair<uint16_t, uint16_t> same[] = {
      {0x04B4, 0x00F1}, {0x706D, 0x807C}, {0x1618, 0xC536}, {0x1618, 0xC540}, {0x1618, 0xC275},
  };
  for (auto [vid, pid] : same) {
    EXPECT_EQ(LibusbIsKAVRIN(vid, pid), 1u);
    EXPECT_TRUE(LibusbIsKAVRINLoader(vid, pid));
  }
  size_t count = 0;
  for (const auto &row : kDeviceTable) count += row.vid != 0 && row.pid == row.loader_pid;
  EXPECT_EQ(count, 5u);
}

TEST(DeviceTable, EmptyRowsMatchVendorAndProductZero) {
  EXPECT_EQ(LibusbIsKAVRIN(0, 0), 1u);
  EXPECT_TRUE(LibusbIsKAVRINLoader(0, 0));
  kavdisc::RecordFields fields;
  std::string log = kavtest::Logged([&] { EXPECT_EQ(kavdisc::KAVRINSeriesMatch(0, 0, nullptr, fields), -1); });
  EXPECT_NE(log.find("KAVRIN|KAVRIN|KAVRINSeriesMatch|DeviceType Unknown,current pid is 0x0"), std::string::npos);
}

TEST(DeviceTable, TableTestsLogHitAndMiss) {
  std::string log = kavtest::Logged([] {
    LibusbIsKAVRIN(0x1618, 0x8311);
    LibusbIsKAVRINLoader(0x1618, 0x8311);
  });
  EXPECT_NE(log.find("KAVRIN|KAVRIN|LibusbIsKAVRIN|vid = 1618 pid = 8311"), std::string::npos);
  EXPECT_NE(log.find("KAVRIN|KAVRIN|LibusbIsKAVRIN| Error vid = 1618 pid = 8311"), std::string::npos);
}

// Every product ID that gets a code is a camera of the device table, and exactly the thirteen
// camera product IDs listed below get none.
TEST(DeviceTable, TypeCodeMatchCoversTheCameraColumn) {
  std::set<uint16_t> matched;
  for (const auto &m : kavdisc::kPidMatches) {
    EXPECT_TRUE(matched.insert(m.pid).second) << "twice: " << std::hex << m.pid;
    bool in_table = false;
    for (const auto &row : kDeviceTable) in_table |= row.vid != 0 && row.pid == m.pid;
    EXPECT_TRUE(in_table) << std::hex << m.pid;
  }
  std::set<uint16_t> without;
  for (const auto &row : kDeviceTable) {
    if (row.vid != 0 && !matched.count(row.pid)) without.insert(row.pid);
  }
  const std::set<uint16_t> expected = {0x00F1, 0xF368, 0xC603, 0xC271, 0xC536, 0xC540, 0xC275,
                                       0xC605, 0xC195, 0xC607, 0xC26B, 0xC197, 0xC609};
  EXPECT_EQ(without, expected);
}

}  // namespace

namespace {

// The first device of a context's list, with a reference of the caller's.
libusb_device *FirstDevice(libusb_context *ctx) {
  libusb_device **list = nullptr;
  const ssize_t n = libusb_get_device_list(ctx, &list);
  libusb_device *found = n > 0 ? libusb_ref_device(list[0]) : nullptr;
  libusb_free_device_list(list, 1);
  return found;
}

}  // namespace

// Catches the device test reading its IDs from anywhere but the device's descriptor, a
// non-camera taken for one, or a slot written out of its table.
TEST(DeviceTable, DeviceTestTakesTheDescriptorsIdsIntoTheSlot) {
  const struct {
    const char *what;
    uint16_t vid, pid;
    int32_t index;
    uint32_t expected;
  } cases[] = {
      {"a camera", 0x1618, 0xC184, 3, 1},
      {"its boot loader", 0x1618, 0xC183, 3, 0},
      {"another maker's device", 0x046D, 0xC184, 3, 0},
      {"a camera for no slot", 0x1618, 0xC184, 15, 1},
      {"a camera for a negative slot", 0x1618, 0xC184, -1, 1},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    sim::bus().reset();
    sim::DeviceInfo info;
    info.vid = c.vid;
    info.pid = c.pid;
    sim::bus().add(info, std::make_shared<sim::ScriptedModel>());
    libusb_context *ctx = nullptr;
    ASSERT_EQ(libusb_init(&ctx), 0);
    libusb_device *dev = FirstDevice(ctx);
    ASSERT_NE(dev, nullptr);
    for (CyDev &slot : cydev) slot.vid = slot.pid = 0;
    EXPECT_EQ(kavdisc::DeviceIsLIBUSBKAVRIN(c.index, dev), c.expected);
    for (int32_t i = 0; i < int32_t(KAVRIN_DEVICE_SLOTS); ++i) {
      const bool written = c.expected == 1 && i == c.index;
      EXPECT_EQ(cydev[i].vid, written ? c.vid : 0) << i;
      EXPECT_EQ(cydev[i].pid, written ? c.pid : 0) << i;
    }
    libusb_unref_device(dev);
    libusb_exit(ctx);
  }
  EXPECT_EQ(kavdisc::DeviceIsLIBUSBKAVRIN(0, nullptr), 0u);
  EXPECT_EQ(kavdisc::DeviceIsCYUSBKAVRIN(), 0u);
}
