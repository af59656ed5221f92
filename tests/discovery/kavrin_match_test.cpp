/*
 * Checks how a camera's vendor and product ID, and for many models a 16-byte record read from it,
 * become a numeric type code. Record() prepares a fake device with the bytes that matter, and
 * KAVRINSeriesMatch either answers from the IDs alone or reads the record and picks the code by
 * its contents. The tests look at the code, the requests the device saw, the RecordFields filled
 * in, the captured log and the last error. The final group covers GetKAVRINTypeOf, which gets the
 * matching step as a callback, so a test can see whether it was run.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "core/kavlog.h"
#include "discovery/fake_device.h"
#include "discovery/kavrin_match.h"

namespace {

using kavdisc::KAVRINSeriesMatch;
using kavdisc::RecordFields;
using kavtest::FakeDevice;
using kavtest::Logged;

// Byte 0 is the mode, byte 1 the colour, bytes 3 and 4 the year with the high byte first, and byte
// 5 the month: 2022 is 0x07E6, stored as 0x07, 0xE6. The USB2 tests pass a model number as the
// first argument, since their records hold it in byte 0.
FakeDevice Record(uint8_t mode, uint8_t colour, uint16_t year = 2022, uint8_t month = 5) {
  FakeDevice device;
  device.answer = {mode, colour, 0, uint8_t(year >> 8), uint8_t(year & 0xFF), month};
  return device;
}

bool Contains(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

// ---- Product IDs -----------------------------------------------------------------------------

TEST(TypeMatch, FixedCodesNeedNoRequest) {
  const struct {
    uint16_t vid, pid;
    int32_t code;
  } cases[] = {
      {0x1618, 0x8311, 890},  {0x1618, 0x025A, 60},   {0x1618, 0x0941, 3016}, {0x1618, 0x0237, 4031},
      {0x1618, 0x4201, 4036}, {0x16C0, 0x29A1, 4095}, {0x16C0, 0x29A3, 4096}, {0x706D, 0x807C, 4132},
      {0x1618, 0x5301, 4046}, {0x04B4, 0x8614, 9009}, {0x1618, 0x1633, 906},  {0x1618, 0xA618, 1001},
      {0x1618, 0xA815, 903},  {0x1618, 0x9001, 930},  {0x1618, 0x1601, 16},   {0x16C0, 0x2971, 221},
  };
  for (const auto &c : cases) {
    // A working device is passed although none is needed, so that an unwanted read would show up
    // in its request list.
    FakeDevice device;
    RecordFields fields;
    EXPECT_EQ(KAVRINSeriesMatch(c.vid, c.pid, &device, fields), c.code) << std::hex << c.pid;
    EXPECT_TRUE(device.requests.empty());
  }
}

TEST(TypeMatch, SameProductIdUnderTwoVendorIds) {
  RecordFields fields;
  // A null handle is enough here because these codes come from the IDs alone.
  EXPECT_EQ(KAVRINSeriesMatch(0x1618, 0x296D, nullptr, fields), 2001);
  EXPECT_EQ(KAVRINSeriesMatch(0x16C0, 0x296D, nullptr, fields), 2001);
}

// 0x0678 is the one product ID whose vendor ID matters: under any other vendor it gets no code,
// without reading the camera and without the "unknown" line.
TEST(TypeMatch, ProductIdOfOneVendorOnly) {
  FakeDevice other = Record(0, 1);
  RecordFields fields;
  std::string log = Logged([&] { EXPECT_EQ(KAVRINSeriesMatch(0x1618, 0x0678, &other, fields), -1); });
  EXPECT_TRUE(other.requests.empty());
  EXPECT_FALSE(Contains(log, "DeviceType Unknown"));

  FakeDevice own = Record(0, 1);
  EXPECT_EQ(KAVRINSeriesMatch(0x19B4, 0x0678, &own, fields), 4151);
  ASSERT_EQ(own.requests.size(), 1u);
}

TEST(TypeMatch, ProductIdsSharedByRowsGiveOneCode) {
  RecordFields fields;
  EXPECT_EQ(KAVRINSeriesMatch(0x04B4, 0x8614, nullptr, fields), 9009);
  EXPECT_EQ(KAVRINSeriesMatch(0x1618, 0x1633, nullptr, fields), 906);
  EXPECT_EQ(KAVRINSeriesMatch(0x1618, 0x1631, nullptr, fields), 906);
  EXPECT_EQ(KAVRINSeriesMatch(0x1618, 0x8321, nullptr, fields), 900);
  EXPECT_EQ(KAVRINSeriesMatch(0x1618, 0x8323, nullptr, fields), 900);
}

TEST(TypeMatch, ProductIdWithoutCodeIsUnknown) {
  for (uint16_t pid : {0x00F1, 0xF368, 0xC603, 0xC271, 0xC536, 0xC540, 0xC275, 0xC605, 0xC195, 0xC607, 0xC26B,
                       0xC197, 0xC609}) {
    FakeDevice device;
    RecordFields fields;
    std::string log = Logged([&] { EXPECT_EQ(KAVRINSeriesMatch(0x1618, pid, &device, fields), -1); });
    char line[96];
    // "%x" writes no leading zeros, so 0x00F1 must appear in the log as 0xf1.
    snprintf(line, sizeof line, "KAVRIN|KAVRIN|KAVRINSeriesMatch|DeviceType Unknown,current pid is 0x%x", pid);
    EXPECT_TRUE(Contains(log, line)) << log;
    EXPECT_TRUE(device.requests.empty());
  }
}

// ---- USB3 identification record ----------------------------------------------------------------

TEST(Usb3Record, ReadWithTheRecordRequest) {
  // The colour, mode and date lie in the first six bytes, but the whole 16 are requested, and a
  // shorter answer is refused (see FailedReadKeepsTheFields). Index 8 sets this request apart from
  // the USB2 record, which is read at index 0x10.
  FakeDevice device = Record(0, 1);
  RecordFields fields;
  EXPECT_EQ(KAVRINSeriesMatch(0x1618, 0x0175, &device, fields), 4002);
  ASSERT_EQ(device.requests.size(), 1u);
  const auto &r = device.requests[0];
  EXPECT_EQ(r.request, 0xCA);
  EXPECT_EQ(r.value, 0);
  EXPECT_EQ(r.index, 8);
  EXPECT_EQ(r.length, 16);
  EXPECT_EQ(r.timeout_ms, 2000u);
}

// The date changes the code just for 0x4043 in the table below; the other rows carry January 2022
// as filler.
struct RuleCase {
  uint16_t pid;
  uint8_t mode, colour;
  uint16_t year;
  uint8_t month;
  int32_t code;
};

// The record rules, case by case, with the boundaries of each rule.
TEST(Usb3Record, RuleTable) {
  // Where a rule covers a range of modes, the rows sit on its ends: 0xC254 gives 4166 for modes 1
  // and 12 but 4112 for 0 and 13, and 0xC993 changes between 9 and 10. For 0xC414 the colour
  // counts too: mode 1 is 4156 in colour 0, 4157 in colour 1 and 4067 in colour 2. For 0x4043 mode
  // 0 gives 4088 up to October 2020 and 4091 from November, while a non-zero mode gives 4089 or
  // 4092. A result of 4046 is the generic camera, for records the series has no closer code for.
  const RuleCase cases[] = {
      {0x0175, 0, 0, 2022, 1, 4001},    {0x0175, 0, 1, 2022, 1, 4002},    {0x0175, 0, 2, 2022, 1, 4046},
      {0xC175, 3, 0, 2022, 1, 4004},    {0xC175, 3, 1, 2022, 1, 4005},    {0xC175, 0, 255, 2022, 1, 4046},
      {0x0179, 0, 0, 2022, 1, 4008},    {0x0179, 0, 1, 2022, 1, 4007},    {0x0179, 2, 1, 2022, 1, 4094},
      {0x0179, 2, 0, 2022, 1, 4046},    {0x0179, 1, 1, 2022, 1, 4046},    {0xC179, 0, 0, 2022, 1, 4010},
      {0xC179, 1, 0, 2022, 1, 4049},    {0xC179, 0, 1, 2022, 1, 4011},    {0xC179, 1, 1, 2022, 1, 4046},
      {0x0186, 0, 1, 2022, 1, 4013},    {0x0186, 0, 0, 2022, 1, 4046},    {0x0225, 0, 1, 2022, 1, 4019},
      {0xC225, 0, 1, 2022, 1, 4023},    {0xC225, 0, 2, 2022, 1, 4046},    {0x0291, 0, 0, 2022, 1, 4026},
      {0x0291, 0, 1, 2022, 1, 4025},    {0xC291, 0, 0, 2022, 1, 4028},    {0xC291, 0, 1, 2022, 1, 4029},
      {0xC164, 0, 0, 2022, 1, 4038},    {0xC164, 0, 1, 2022, 1, 4039},    {0xC166, 0, 1, 2022, 1, 4041},
      {0xC166, 0, 0, 2022, 1, 4046},    {0xC368, 9, 7, 2022, 1, 4043},    {0xC184, 0, 0, 2022, 1, 4044},
      {0xC184, 0, 1, 2022, 1, 4045},    {0xC248, 0, 1, 2022, 1, 4048},    {0xC248, 0, 0, 2022, 1, 4046},
      {0xC168, 5, 5, 2022, 1, 4051},    {0xC129, 0, 0, 2022, 1, 4053},    {0xC295, 0, 0, 2022, 1, 4054},
      {0x2021, 0, 1, 2022, 1, 4055},    {0x4041, 0, 1, 2022, 1, 4056},    {0xC551, 0, 0, 2022, 1, 4099},
      {0xC551, 0, 1, 2022, 1, 4100},    {0xC551, 0, 2, 2022, 1, 4097},    {0xC551, 0, 3, 2022, 1, 4098},
      {0x4203, 0, 0, 2022, 1, 4058},    {0x6061, 0, 0, 2022, 1, 4059},    {0xC412, 0, 0, 2022, 1, 4060},
      {0xC601, 0, 0, 2022, 1, 4063},    {0xC601, 0x4A, 0, 2022, 1, 4063}, {0xC601, 0, 1, 2022, 1, 4062},
      {0xC601, 0, 2, 2022, 1, 4046},    {0x0205, 0, 0, 2022, 1, 4064},    {0xC414, 0, 0, 2022, 1, 4066},
      {0xC414, 1, 0, 2022, 1, 4156},    {0xC414, 2, 0, 2022, 1, 4158},    {0xC414, 5, 0, 2022, 1, 4158},
      {0xC414, 6, 0, 2022, 1, 4066},    {0xC414, 1, 1, 2022, 1, 4157},    {0xC414, 2, 1, 2022, 1, 4067},
      {0xC414, 1, 2, 2022, 1, 4067},    {0xC414, 0, 1, 2022, 1, 4067},    {0xC36A, 0, 0, 2022, 1, 4068},
      {0xC269, 0, 0, 2022, 1, 4090},    {0xC269, 0, 1, 2022, 1, 4069},    {0xC269, 0, 9, 2022, 1, 4069},
      {0x0411, 0, 0, 2022, 1, 4070},    {0x0433, 0, 0, 2022, 1, 4071},    {0x0343, 0, 0, 2022, 1, 4072},
      {0x4043, 0, 0, 2020, 10, 4088},   {0x4043, 0, 0, 2020, 11, 4091},   {0x4043, 1, 1, 2019, 12, 4089},
      {0x4043, 255, 0, 2021, 1, 4092},  {0x4043, 0, 0, 2021, 0xFF, 4088}, {0xC12B, 0, 0, 2022, 1, 4074},
      {0x0463, 0, 1, 2022, 1, 4076},    {0x0463, 0, 0, 2022, 1, 4077},    {0x0463, 0, 2, 2022, 1, 4077},
      {0xC534, 0, 0, 2022, 1, 4120},    {0xC534, 0, 1, 2022, 1, 4078},    {0xC493, 0, 0, 2022, 1, 4079},
      {0xC493, 0, 1, 2022, 1, 4046},    {0xC462, 0, 0, 2022, 1, 4081},    {0xC462, 0, 1, 2022, 1, 4082},
      {0xC462, 0, 2, 2022, 1, 4046},    {0xC495, 0, 0, 2022, 1, 4083},    {0x0486, 0, 0, 2022, 1, 4084},
      {0xC297, 0, 0, 2022, 1, 4086},    {0xC297, 0, 1, 2022, 1, 4087},    {0xC297, 0, 2, 2022, 1, 4046},
      {0xC991, 0, 0, 2022, 1, 4093},    {0x0483, 0, 0, 2022, 1, 4101},    {0x0465, 0, 0, 2022, 1, 4102},
      {0xD184, 0, 0, 2022, 1, 4106},    {0xD184, 0, 1, 2022, 1, 4107},    {0x0335, 0, 0, 2022, 1, 4109},
      {0x0335, 0, 1, 2022, 1, 4110},    {0xD992, 0, 0, 2022, 1, 4111},    {0xC254, 0, 0, 2022, 1, 4112},
      {0xC254, 1, 0, 2022, 1, 4166},    {0xC254, 12, 1, 2022, 1, 4166},   {0xC254, 13, 0, 2022, 1, 4112},
      {0x0416, 0, 0, 2022, 1, 4113},    {0xC193, 0, 0, 2022, 1, 4115},    {0xC193, 0, 1, 2022, 1, 4116},
      {0xC193, 0, 2, 2022, 1, 4115},    {0x9702, 0, 0, 2022, 1, 4117},    {0xC531, 0, 0, 2022, 1, 4118},
      {0x0201, 0, 0, 2022, 1, 4121},    {0x0201, 0, 1, 2022, 1, 4046},    {0x0586, 0, 1, 2022, 1, 4122},
      {0x0586, 0, 0, 2022, 1, 4149},    {0x0586, 0, 3, 2022, 1, 4149},    {0x0769, 0, 0, 2022, 1, 4123},
      {0x6063, 0, 0, 2022, 1, 4124},    {0x0679, 0, 0, 2022, 1, 4127},    {0x0679, 0, 1, 2022, 1, 4126},
      {0x0345, 0, 0, 2022, 1, 4128},    {0x0716, 0, 0, 2022, 1, 4131},    {0x0716, 0, 1, 2022, 1, 4130},
      {0x0716, 0, 2, 2022, 1, 4046},    {0x0569, 0, 0, 2022, 1, 4136},    {0x0569, 0, 1, 2022, 1, 4137},
      {0x0569, 0, 2, 2022, 1, 4136},    {0x0588, 0, 0, 2022, 1, 4138},    {0x0588, 0, 1, 2022, 1, 4139},
      {0xC488, 0, 0, 2022, 1, 4142},    {0xC993, 0, 0, 2022, 1, 4143},    {0xC993, 1, 0, 2022, 1, 4165},
      {0xC993, 9, 1, 2022, 1, 4165},    {0xC993, 10, 0, 2022, 1, 4143},   {0xC662, 0, 0, 2022, 1, 4150},
      {0xC812, 0, 0, 2022, 1, 4155},    {0xC586, 0, 0, 2022, 1, 4163},    {0xC586, 0, 1, 2022, 1, 4164},
  };
  for (const RuleCase &c : cases) {
    // A new device and new fields for each row keep one case's request or stored values from
    // reaching the next.
    FakeDevice device = Record(c.mode, c.colour, c.year, c.month);
    RecordFields fields;
    EXPECT_EQ(KAVRINSeriesMatch(0x1618, c.pid, &device, fields), c.code)
        << std::hex << "pid " << c.pid << std::dec << " mode " << int(c.mode) << " colour " << int(c.colour);
  }
}

// An unknown colour is not a failure for this series: the caller gets the usable code 4046, and
// the log line is the sign that the record was not understood.
TEST(Usb3Record, UnrecognisedRecordIsTheGenericCamera) {
  FakeDevice device = Record(0, 7);
  RecordFields fields;
  std::string log = Logged([&] { EXPECT_EQ(KAVRINSeriesMatch(0x1618, 0x0175, &device, fields), 4046); });
  EXPECT_TRUE(Contains(log, "KAVRIN|KAVRIN|KAVGRIVSeriesMatch|Error Camera not recognized"));
}

// Three series refuse a record they do not know without the generic camera and without a
// last error; one refuses it with a last error.
TEST(Usb3Record, UnknownColourRefused) {
  for (uint16_t pid : {0x0588, 0x0678, 0xC586}) {
    FakeDevice device = Record(0, 2);
    RecordFields fields;
    // 0x0678 needs its own vendor ID here. Under 0x1618 it would answer -1 before the record is
    // read, and the check of the colour would pass without being made.
    uint16_t vid = pid == 0x0678 ? 0x19B4 : 0x1618;
    std::string log = Logged([&] { EXPECT_EQ(KAVRINSeriesMatch(vid, pid, &device, fields), -1); });
    EXPECT_FALSE(Contains(log, "not recognized")) << std::hex << pid;
    EXPECT_FALSE(Contains(log, "KAVRINERROR"));
  }
  // Colour 4 is the first one unknown to 0xC551, as colours 0 to 3 have the codes 4099, 4100, 4097
  // and 4098.
  FakeDevice device = Record(0, 4);
  RecordFields fields;
  std::string log = Logged([&] { EXPECT_EQ(KAVRINSeriesMatch(0x1618, 0xC551, &device, fields), -1); });
  EXPECT_STREQ(GetLastErrorInfo(), "unknown color model in eeprom");
  EXPECT_TRUE(Contains(log, "KAVRINERROR | kavrin_match.cpp | KAVGRIVSeriesMatch | unknown color model in eeprom"));
  EXPECT_FALSE(Contains(log, "not recognized"));
}

// A short or failed read must not change what the slot knows of the camera.
TEST(Usb3Record, FailedReadKeepsTheFields) {
  // One byte short, nothing at all, and a libusb error: all three must be refused alike, so the
  // length has to be compared with 16 and not just tested for being negative.
  for (int result : {15, 0, -7}) {
    FakeDevice device = Record(3, 1);
    device.result = result;
    // The record holds colour 1 and mode 3, so 9 and 8 surviving shows that nothing is stored
    // before the length has been checked.
    RecordFields fields{.eeprom_color = 9, .eeprom_mode = 8, .timesub = 1};
    std::string log = Logged([&] { EXPECT_EQ(KAVRINSeriesMatch(0x1618, 0x0175, &device, fields), -1); });
    EXPECT_STREQ(GetLastErrorInfo(), "read eeprom error");
    EXPECT_TRUE(Contains(log, "KAVRINERROR | kavrin_match.cpp | KAVGRIVSeriesMatch | read eeprom error"));
    EXPECT_EQ(fields.eeprom_color, 9);
    EXPECT_EQ(fields.eeprom_mode, 8);
    EXPECT_EQ(fields.timesub, 1);
  }
}

TEST(Usb3Record, NullHandleAnswersNoCode) {
  RecordFields fields;
  // KAVGRIVSeriesMatch is called directly, with a series number where KAVRINSeriesMatch would take
  // the product ID, to reach its own null check.
  EXPECT_EQ(kavdisc::KAVGRIVSeriesMatch(nullptr, 4000, fields), -1);
}

TEST(Usb3Record, SuccessfulReadStoresColourModeAndDateFlag) {
  FakeDevice device = Record(5, 1, 2020, 11);
  RecordFields fields;
  // 4042 in the log is the series that the product ID stands for, and 4043 is the code its rule
  // gives. The code is the same for other colours and modes of 0xC368, yet both are still stored
  // in the fields. The [16] is the transfer's return value.
  std::string log = Logged([&] { EXPECT_EQ(KAVRINSeriesMatch(0x1618, 0xC368, &device, fields), 4043); });
  EXPECT_EQ(fields.eeprom_mode, 5);
  EXPECT_EQ(fields.eeprom_color, 1);
  EXPECT_EQ(fields.timesub, 1);
  EXPECT_TRUE(Contains(log, "KAVRIN | KAVRIN | KAVGRIVSeriesMatch | mainseries = 4042 color = 1 mode=5 timesub=1"));
  EXPECT_TRUE(Contains(log, "mainseries = 4042  libusb_control_transfer=[16]"));
}

// The flag is 1 from November 2020 on; 0x07E4 is 2020. A byte of 0xFF in the year or the month
// gives 0, even where the number would be late enough: 0x07FF would be 2047. The year is compared
// as one 16-bit value, so 0x0800 (2048) gives 1 although its low byte is below 0xE4.
TEST(Usb3Record, BuildDateFlag) {
  const struct {
    uint8_t y_hi, y_lo, month, timesub;
  } cases[] = {
      {0x07, 0xE4, 10, 0},   {0x07, 0xE4, 11, 1}, {0x07, 0xE5, 0xFF, 0}, {0x07, 0xE5, 1, 1}, {0x07, 0xE3, 12, 0},
      {0xFF, 0xE5, 1, 0},    {0x07, 0xFF, 1, 0},  {0x08, 0x00, 1, 1},    {0x00, 0x00, 0, 0},
  };
  for (const auto &c : cases) {
    uint8_t record[16] = {0, 0, 0, c.y_hi, c.y_lo, c.month};
    EXPECT_EQ(kavdisc::TimeSub(record), c.timesub) << int(c.y_hi) << " " << int(c.y_lo) << " " << int(c.month);
  }
}

// Every series the product IDs name has a rule for every record, and no rule is for a series
// that no product ID names.
TEST(Usb3Record, EverySeriesCoversEveryRecord) {
  // Starts each series at false, and a rule found for it turns it to true. A rule whose series is
  // not in the map stops the test at once, and a series left false is reported in the loop below.
  std::map<int32_t, bool> series;
  for (const auto &m : kavdisc::kPidMatches) {
    if (m.kind == kavdisc::MatchKind::kSeries) series[m.value] = false;
  }
  for (const auto &rule : kavdisc::kRecordRules) {
    ASSERT_TRUE(series.count(rule.series)) << rule.series;
    series[rule.series] = true;
  }
  for (auto [s, has_rules] : series) {
    EXPECT_TRUE(has_rules) << s;
    std::vector<kavdisc::RecordRule> rules;
    for (const auto &rule : kavdisc::kRecordRules) {
      if (rule.series == s) rules.push_back(rule);
    }
    // Walks all 256 x 256 x 2 combinations of colour, mode and date flag. It asks whether some
    // rule holds, not which one wins, so overlapping rules pass and the order of the table is left
    // to RuleTable. A series added without a row for its unknown colours fails here, even if such
    // records are meant to be refused.
    for (int colour = 0; colour < 256; ++colour) {
      for (int mode = 0; mode < 256; ++mode) {
        for (int timesub = 0; timesub < 2; ++timesub) {
          bool covered = false;
          for (const auto &r : rules) {
            // A negative timesub in a rule means that it holds for both values of the flag.
            covered |= r.colour.holds(colour) && r.mode.holds(mode) && (r.timesub < 0 || r.timesub == timesub);
          }
          // ASSERT ends the test at the first gap, as one missing colour would otherwise report
          // 512 failures.
          ASSERT_TRUE(covered) << s << " colour " << colour << " mode " << mode;
        }
      }
    }
  }
}

// ---- USB2 identification record ----------------------------------------------------------------

TEST(Usb2Record, FirstFamily) {
  // The colour counts for some models and not for others: model 1 is 3001 in colours 0 and 1,
  // model 6 is 3002 or 3003, and model 2 has a code in colour 1 but none in colour 0. A pair
  // without a code answers -1 and sets no error, unlike the USB3 series that fall back to 4046.
  const struct {
    uint8_t model, colour;
    int32_t code;
  } cases[] = {
      {1, 0, 3001}, {1, 1, 3001}, {6, 0, 3002}, {6, 1, 3003}, {5, 1, 3011}, {5, 0, 3014}, {2, 1, 3015},
      {2, 0, -1},   {9, 3, 3012}, {22, 0, 3008}, {6, 2, -1},  {7, 0, -1},   {0, 0, -1},
  };
  for (const auto &c : cases) {
    FakeDevice device = Record(c.model, c.colour);
    RecordFields fields;
    std::string log = Logged([&] { EXPECT_EQ(KAVRINSeriesMatch(0x1618, 0x0921, &device, fields), c.code); });
    ASSERT_EQ(device.requests.size(), 1u);
    EXPECT_EQ(device.requests[0].index, 0x10);
    EXPECT_EQ(device.requests[0].value, 0);
    EXPECT_EQ(device.requests[0].timeout_ms, 2000u);
    EXPECT_FALSE(Contains(log, "KAVRINERROR"));
  }
}

TEST(Usb2Record, SecondFamily) {
  const struct {
    uint8_t model, colour;
    int32_t code;
  } cases[] = {{7, 0, 3013}, {7, 1, 3013}, {6, 0, 3009}, {6, 1, 3010}, {1, 0, -1}, {6, 2, -1}};
  for (const auto &c : cases) {
    FakeDevice device = Record(c.model, c.colour);
    RecordFields fields;
    EXPECT_EQ(KAVRINSeriesMatch(0x1618, 0x0931, &device, fields), c.code);
  }
}

TEST(Usb2Record, ShortReadOrNullHandleAnswersNoCode) {
  FakeDevice device = Record(1, 0);
  // The same record read in full gives 3001 for 0x0921, so half the bytes must not be enough for a
  // code. Nothing is logged for it, whereas a short USB3 read sets "read eeprom error".
  device.result = 8;
  std::string log = Logged([&] {
    EXPECT_EQ(kavdisc::KAVDORSeriesMatch(&device), -1);
    EXPECT_EQ(kavdisc::VESPANOTSeriesMatch(&device), -1);
    EXPECT_EQ(kavdisc::KAVDORSeriesMatch(nullptr), -1);
    EXPECT_EQ(kavdisc::VESPANOTSeriesMatch(nullptr), -1);
  });
  EXPECT_TRUE(log.empty()) << log;
}

// ---- Type query of an open camera --------------------------------------------------------------

TEST(TypeQuery, ClosedOrLostCameraAnswersZero) {
  // Each query breaks one of the two conditions, an open handle and status 10002. The counter
  // shows that the camera is not matched again in either case, so no request would go to a camera
  // that is gone.
  int matches = 0;
  auto rematch = [&] { ++matches; return 4001; };
  EXPECT_EQ(kavdisc::GetKAVRINTypeOf({.found = true, .camera_status = 10002, .open = false}, rematch), 0u);
  EXPECT_EQ(kavdisc::GetKAVRINTypeOf({.found = true, .camera_status = 10001, .open = true}, rematch), 0u);
  EXPECT_EQ(matches, 0);
}

TEST(TypeQuery, UnknownHandle) {
  // An unknown handle answers 0xFFFFFFFF, which keeps it apart from the 0 of a closed camera.
  std::string log = Logged([] { EXPECT_EQ(kavdisc::GetKAVRINTypeOf({.found = false}, [] { return 1; }), 0xFFFFFFFFu); });
  EXPECT_STREQ(GetLastErrorInfo(), "handle to index error");
  EXPECT_TRUE(Contains(log, "KAVRINERROR | kavrin_match.cpp | GetKAVRINType | handle to index error"));
}

TEST(TypeQuery, OpenCameraAnswersLowSixteenBits) {
  kavdisc::TypeQuerySlot open{.found = true, .camera_status = 10002, .open = true};
  EXPECT_EQ(kavdisc::GetKAVRINTypeOf(open, [] { return 4112; }), 4112u);
  // A failed match is cut to 16 bits as well: -1 becomes 0xFFFF, that is 65535, not the 0xFFFFFFFF
  // of an unknown handle. A caller that looks for failures has to test for both, and for 0.
  EXPECT_EQ(kavdisc::GetKAVRINTypeOf(open, [] { return -1; }), 65535u);
}

// The USB match must not run on a PCIe handle: the camera's own code answers.
TEST(TypeQuery, PcieCameraAnswersItsOwnCode) {
  bool matched = false;
  // The camera's code is cut like a matched one, 0x6618C414 to 0xC414. The callback would return
  // 1, so a match run by mistake shows in the result as well as in the flag.
  kavdisc::TypeQuerySlot pcie{.found = true, .camera_status = 10002, .open = true, .pcie = true, .camtype = 0x6618C414};
  EXPECT_EQ(kavdisc::GetKAVRINTypeOf(pcie, [&] { matched = true; return 1; }), 0xC414u);
  EXPECT_FALSE(matched);
}

}  // namespace
