/*
 * Checks how a camera's identifier is built in place: the prefix is cut if long, then the device's
 * serial, or failing that its bus and port numbers, is appended. Name() runs GetIdFromUSBCam on a
 * fresh record and returns status and text together. Vendor 0x706D also gets a number from
 * tgol_counter, which lives as long as the process: NullHandleAppendsNothing expects it at 0 and
 * NumberedVendor counts it to 4, so they must run in that order.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "discovery/fake_device.h"
#include "discovery/kavrin_id.h"

namespace {

using kavdisc::GetIdFromUSBCam;
using kavdisc::IdCamera;
using kavdisc::kIdLength;
using kavtest::FakeDevice;

// Usbtype 3 gets the serial read, and a vendor other than 0x706D keeps the running number out of
// the text.
constexpr IdCamera kUsbCamera{.has_slot = true, .usbtype = 3, .camvid = 0x1618, .campid = 0xC601};

struct Named {
  int32_t result;
  std::string id;
};

Named Name(const char *prefix, FakeDevice *device, IdCamera camera = kUsbCamera) {
  char id[kIdLength] = {};
  snprintf(id, sizeof id, "%s", prefix);
  int32_t result = GetIdFromUSBCam(camera, device, id);
  return {result, id};
}

FakeDevice Serial(std::initializer_list<uint8_t> bytes) {
  FakeDevice device;
  std::copy(bytes.begin(), bytes.end(), device.answer.begin());
  return device;
}

TEST(CameraId, SerialIsReadWithTwentyMillisecondTimeout) {
  FakeDevice device;
  Name("KAVNENM-", &device);
  ASSERT_EQ(device.requests.size(), 1u);
  EXPECT_EQ(device.requests[0].request, 0xCA);
  EXPECT_EQ(device.requests[0].value, 0x10);
  EXPECT_EQ(device.requests[0].index, 0x10);
  EXPECT_EQ(device.requests[0].length, 16);
  EXPECT_EQ(device.requests[0].timeout_ms, 20u);
}

// Every byte but the last leaves one character: the first hex digit of its "%x" text.
TEST(CameraId, SerialText) {
  // The last byte keeps its whole "%x" text, so the length varies: 0x12, 0x34, 0x05 give "135",
  // twelve zeros follow, and a final 0xAB adds "ab" for 17 characters, while a final 0x05 adds
  // just "5" for 16.
  const struct {
    std::array<uint8_t, 16> serial;
    const char *text;
  } cases[] = {
      {{}, "0000000000000000"},
      {{0x12, 0x34, 0x05, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xAB}, "135000000000000ab"},
      {{0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10},
       "11111111111111110"},
      {{0x66, 0x18, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x05}, "6100000000000005"},
      {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
       "fffffffffffffffff"},
  };
  for (const auto &c : cases) {
    uint8_t serial[16];
    std::copy(c.serial.begin(), c.serial.end(), serial);
    char text[kavdisc::kIdTextLength];
    kavdisc::SerialText(serial, text);
    EXPECT_STREQ(text, c.text);
  }
}

TEST(CameraId, PrefixAndSerial) {
  FakeDevice device = Serial({0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10,
                              0x10, 0x10});
  Named named = Name("KAVNENM-", &device);
  EXPECT_EQ(named.result, 0);
  EXPECT_EQ(named.id, "KAVNENM-11111111111111110");
}

TEST(CameraId, PrefixCutToSixteenCharacters) {
  FakeDevice device;
  EXPECT_EQ(Name("KAVFUPMODRA_1-ABCDEFG-", &device).id, "KAVFUPMODRA_1-AB0000000000000000");
  FakeDevice again;
  EXPECT_EQ(Name("EXACTLYSIXTEEN--", &again).id, "EXACTLYSIXTEEN--0000000000000000");
}

// A prefix that fills the whole record still leaves a NUL-terminated identifier.
TEST(CameraId, AlwaysFitsTheRecord) {
  std::string full(kIdLength - 1, 'P');
  // A result of 16 takes the serial path, where 0xAB as last byte gives the longer 17-character
  // text; -1 takes the bus and port path.
  for (int result : {16, -1}) {
    FakeDevice device = Serial({0xAB, 0xAB, 0xAB, 0xAB, 0xAB, 0xAB, 0xAB, 0xAB, 0xAB, 0xAB, 0xAB, 0xAB, 0xAB, 0xAB,
                                0xAB, 0xAB});
    device.result = result;
    device.ports = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    char id[kIdLength];
    memcpy(id, full.c_str(), kIdLength);
    GetIdFromUSBCam(kUsbCamera, &device, id);
    // This must be an ASSERT: without a NUL in the record, building the string below would read
    // past its end.
    ASSERT_NE(memchr(id, '\0', kIdLength), nullptr);
    EXPECT_EQ(std::string(id).substr(0, 16), full.substr(0, 16));
  }
}

TEST(CameraId, BusAndPortWhenTheSerialCannotBeRead) {
  // Bus and ports are written as two hex digits each and filled with 'X' to 16 characters: bus 2
  // with ports 1, 3, 2 gives "02010302" and eight 'X'. Sixteen is no upper limit, as ten ports
  // give 22 digits and none is dropped.
  const struct {
    uint8_t bus;
    std::vector<uint8_t> ports;
    const char *part;
  } cases[] = {
      {1, {4}, "0104XXXXXXXXXXXX"},
      {2, {1, 3, 2}, "02010302XXXXXXXX"},
      {3, {}, "03XXXXXXXXXXXXXX"},
      {0x1A, {1, 2, 3, 4, 5, 6, 7}, "1a01020304050607"},
      {1, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, "010102030405060708090a"},
  };
  for (const auto &c : cases) {
    FakeDevice device;
    device.result = -7;  // time-out
    device.bus = c.bus;
    device.ports = c.ports;
    Named named = Name("KAVNENM-", &device);
    EXPECT_EQ(named.result, 0);
    EXPECT_EQ(named.id, std::string("KAVNENM-") + c.part);
  }
}

// The port query fails (its list would not fit 10 entries): sixteen 'X' name the camera.
TEST(CameraId, PortQueryErrorGivesAllX) {
  for (int error : {-8 /* overflow */, -1}) {
    FakeDevice device;
    // Five of 16 bytes count as no serial, just like a negative result, so the port query is
    // reached.
    device.result = 5;
    device.port_error = error;
    Named named = Name("KAVNENM-", &device);
    EXPECT_EQ(named.result, 0);
    EXPECT_EQ(named.id, "KAVNENM-XXXXXXXXXXXXXXXX");
  }
}

// A read of 0 bytes is the odd case: the bus and port text is appended as after a time-out, yet
// the answer is -1. A caller therefore cannot take -1 to mean that the identifier is unchanged.
TEST(CameraId, EmptyReadStillNamesButAnswersError) {
  FakeDevice device;
  device.result = 0;
  std::string log;
  Named named;
  log = kavtest::Logged([&] { named = Name("KAVNENM-", &device); });
  EXPECT_EQ(named.result, -1);
  EXPECT_EQ(named.id, "KAVNENM-0104XXXXXXXXXXXX");
  EXPECT_NE(log.find("KAVRIN|KAVRIN|GetIdFromUSBCam|GetIdFromUSBCam LIBUSB Error = 0"), std::string::npos);
}

TEST(CameraId, OnlyLibusbCamerasAreRead) {
  FakeDevice device;
  Named named = Name("KAVNENM-", &device, {.has_slot = true, .usbtype = 5});
  EXPECT_EQ(named.result, -1);
  EXPECT_EQ(named.id, "KAVNENM-");
  EXPECT_TRUE(device.requests.empty());
}

TEST(CameraId, HandleWithoutSlotLeavesTheIdentifier) {
  FakeDevice device;
  std::string log;
  Named named;
  log = kavtest::Logged([&] { named = Name("KAVNENM-", &device, {.has_slot = false, .usbtype = 3}); });
  EXPECT_EQ(named.result, -1);
  EXPECT_EQ(named.id, "KAVNENM-");
  EXPECT_TRUE(device.requests.empty());
  EXPECT_NE(log.find("GetIdFromUSBCam ! This should not happen, could crash"), std::string::npos);
}

// The vendor is the numbered one, so the counter still at 0 shows that a null handle returns
// before a number is used up.
TEST(CameraId, NullHandleAppendsNothing) {
  EXPECT_EQ(Name("KAVGOLT-", nullptr, {.has_slot = true, .usbtype = 3, .camvid = 0x706D}).id, "KAVGOLT-");
  EXPECT_EQ(kavdisc::tgol_counter.load(), 0);
}

// The cameras of one vendor are numbered in the order they are named, on every naming.
TEST(CameraId, NumberedVendor) {
  // The text is cut to nine characters before the number is added. The serial starts "a1", but
  // "KAVGOLT-a" is what stays, and the final 1 is the counter, as "a2" on the second naming shows.
  // "KAVGOLT-0104..." likewise becomes "KAVGOLT-0" plus 3, and the bare eight-character prefix
  // just gets 4.
  IdCamera numbered{.has_slot = true, .usbtype = 3, .camvid = 0x706D, .campid = 0x807C};
  FakeDevice device = Serial({0xA0, 0x11});
  std::string log;
  Named first;
  log = kavtest::Logged([&] { first = Name("KAVGOLT-", &device, numbered); });
  EXPECT_EQ(first.id, "KAVGOLT-a1");
  EXPECT_EQ(first.result, 0);
  EXPECT_NE(log.find("KAVRIN | KAVRIN | GetIdFromUSBCam | Success TGOL str = 706d  807c 1"), std::string::npos);
  EXPECT_EQ(Name("KAVGOLT-", &device, numbered).id, "KAVGOLT-a2");

  // Without a serial the bus text is cut the same way; another connection type keeps the prefix.
  FakeDevice unread;
  unread.result = -7;
  EXPECT_EQ(Name("KAVGOLT-", &unread, numbered).id, "KAVGOLT-03");
  numbered.usbtype = 5;
  EXPECT_EQ(Name("KAVGOLT-", &unread, numbered).id, "KAVGOLT-4");
  EXPECT_EQ(kavdisc::tgol_counter.load(), 4);
}

// The number is the length kept before appending: 16 leaves the seven characters whole, 4 keeps
// "KAVT".
TEST(CameraId, CutAndAppendKeepsShorterText) {
  char id[kIdLength] = "KAVT-M-";
  kavdisc::CutAndAppend(id, 16, "");
  EXPECT_STREQ(id, "KAVT-M-");
  kavdisc::CutAndAppend(id, 4, "x");
  EXPECT_STREQ(id, "KAVTx");
}

}  // namespace
