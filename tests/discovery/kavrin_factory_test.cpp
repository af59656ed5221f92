/*
 * Runs InitKAVRINClass on a fake slot and checks what it leaves there: the class built, its
 * arguments, the identifier, the frame queue and the log. Each test first sets the slot fields
 * that steer the choice, such as the mode byte, the colour flag or the image size, then calls the
 * factory, mostly inside Logged, and reads the slot back. The queue size rule and the firmware
 * date helpers are also tested directly. The count_ totals live outside the slot, so the tests
 * that read them need them to be zero at the start.
 */
#include <gtest/gtest.h>

#include <string>

#include "discovery/fake_device.h"
#include "discovery/fake_slot.h"
#include "discovery/kavrin_factory.h"

namespace {

using kavdisc::InitKAVRINClass;
using kavtest::FakeSlot;
using kavtest::Logged;

bool Contains(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

// ---- Codes without a class -----------------------------------------------------------------------

TEST(Factory, CodeWithoutCaseIsRefusedAndClearsTheIdentifier) {
  // 4131 is the one code that matching can yield without a row in the table. The others cover
  // zero, a gap among the USB3 codes, an unknown PCIe code and the largest value.
  for (uint32_t code : {0u, 4131u, 4147u, 0x6618C999u, 0xFFFFFFFFu}) {
    FakeSlot slot;
    std::string log = Logged([&] { EXPECT_EQ(InitKAVRINClass(code, 3, slot), -1); });
    char line[96];
    // The code is logged as a signed number, so 0xFFFFFFFF is expected as -1.
    snprintf(line, sizeof line, "KAVRINRD|KAVRIN|InitKAVRINClass|Camera Type is not correct %d", int(code));
    EXPECT_TRUE(Contains(log, line)) << log;
    EXPECT_EQ(slot.id_[0], '\0');
    EXPECT_EQ(slot.constructs, 0);
    // The refusal has to come before the queue step, so that no memory is set up for a camera that
    // does not exist.
    EXPECT_EQ(slot.queue_inits, 0);
    EXPECT_EQ(slot.camtype, -1);
  }
}

// Until a family adds its constructors, each of its codes is refused like a code without a
// case, leaving the slot free for the scan.
TEST(Factory, ClassWithoutConstructorAnswersLikeNoCase) {
  // 4071 does have a row, so this refusal comes from the slot having no constructor for the class
  // and not from the lookup.
  FakeSlot slot(FakeSlot::Classes::kNone);
  std::string log = Logged([&] { EXPECT_EQ(InitKAVRINClass(4071, 0, slot), -1); });
  EXPECT_TRUE(Contains(log, "Camera Type is not correct 4071"));
  EXPECT_EQ(slot.id_[0], '\0');
  EXPECT_EQ(slot.queue_inits, 0);
  EXPECT_TRUE(slot.built_class.empty());
}

// An array member whose mode byte names no place (no match produces one) gets no object.
TEST(Factory, ArrayMemberOutsideItsPlacesIsRefused) {
  const struct {
    uint32_t code;
    uint8_t mode, pcie_colour;
  } cases[] = {{4166, 0, 0}, {4166, 13, 0}, {4165, 0, 0}, {4165, 10, 0}, {4158, 1, 0}, {4158, 6, 0}, {0x6618D414, 6, 0}};
  for (const auto &c : cases) {
    FakeSlot slot;
    slot.mode_ = c.mode;
    slot.pcie_colour_ = c.pcie_colour;
    EXPECT_EQ(InitKAVRINClass(c.code, 0, slot), -1) << c.code << " mode " << int(c.mode);
    EXPECT_EQ(slot.constructs, 0);
    EXPECT_FALSE(slot.array_set);
  }
  // A refused member must not be counted. One sum covers all four totals, since none of them goes
  // below zero.
  EXPECT_EQ(kavdisc::count_movu.load() + kavdisc::count_zon.load() + kavdisc::count_fup.load() +
                kavdisc::count_fupodra.load(),
            0);
}

// A constructor that throws ends the factory with an error, not the scan.
TEST(Factory, ThrowingConstructorAnswersError) {
  FakeSlot slot(FakeSlot::Classes::kThrow);
  std::string log = Logged([&] { EXPECT_EQ(InitKAVRINClass(4001, 0, slot), -1); });
  // The failure is logged with the general error line, not as an incorrect camera type, which
  // tells it apart from a code without a row.
  EXPECT_TRUE(Contains(log, "KAVRIN|KAVRIN|InitKAVRINClass|ERROR"));
  EXPECT_EQ(slot.queue_inits, 0);
}

// ---- Building --------------------------------------------------------------------------------------

TEST(Factory, BuildsAndFillsTheCommonMembers) {
  FakeSlot slot;
  slot.vid_ = 0x1618;
  slot.pid_ = 0xC601;
  // The index 5 shows up in the log lines checked below; what gets built depends on the code and
  // the slot.
  std::string log = Logged([&] { EXPECT_EQ(InitKAVRINClass(4062, 5, slot), 0); });
  EXPECT_EQ(slot.built_class, "KAVNENC");
  EXPECT_STREQ(slot.id_, "KAVNENC-");
  EXPECT_TRUE(slot.second_step);
  EXPECT_EQ(slot.is_fx3, 1);
  EXPECT_EQ(slot.camvid, 0x1618);
  EXPECT_EQ(slot.campid, 0xC601);
  EXPECT_EQ(slot.camtype, 4062);
  EXPECT_FALSE(slot.array_set);
  EXPECT_TRUE(Contains(log, "KAVRIN|KAVRIN|InitKAVRINClass|InitKAVRINClass(camType,index):  4062 5"));
  EXPECT_TRUE(Contains(log, "KAVRINRD|KAVRIN|InitKAVRINClass|index = 5 cydev[index].id = KAVNENC-"));
  EXPECT_TRUE(Contains(log, "KAVRIN|KAVRIN|InitKAVRINClass|END"));
}

TEST(Factory, NoSecondStepForElevenCodes) {
  for (uint32_t code : {220u, 890u, 908u, 1001u, 1006u, 3009u, 3010u, 3013u, 3016u, 4049u, 9001u}) {
    FakeSlot slot;
    EXPECT_EQ(InitKAVRINClass(code, 0, slot), 0);
    EXPECT_FALSE(slot.second_step) << code;
  }
  // The counterpart: 221, the neighbour of 220, must still take the second step, so a flag that is
  // false for every code would fail.
  FakeSlot slot;
  InitKAVRINClass(221, 0, slot);
  EXPECT_TRUE(slot.second_step);
}

TEST(Factory, OnlyUsb3CodesSetIsFX3) {
  const struct {
    uint32_t code;
    uint8_t fx3;
  } cases[] = {{4001, 1}, {4046, 1}, {4165, 1}, {4095, 0}, {4096, 0}, {3001, 0}, {890, 0}, {0x6618C812, 0}};
  for (const auto &c : cases) {
    FakeSlot slot;
    // Needed for 4165, which is refused unless its mode byte names a place from 1 to 9. The other
    // codes build with this mode as well.
    slot.mode_ = 1;
    ASSERT_EQ(InitKAVRINClass(c.code, 0, slot), 0);
    EXPECT_EQ(slot.is_fx3, c.fx3) << c.code;
  }
}

TEST(Factory, VariantByModeByte) {
  FakeSlot special;
  // This single value selects the variant with second argument 4. The next value, 0x4B, is used
  // below to show that its neighbours get the plain construction with 0.
  special.mode_ = 0x4A;
  InitKAVRINClass(4063, 0, special);
  EXPECT_EQ(special.built_class, "KAVNENM");
  EXPECT_EQ(special.built_args.a, 1);
  EXPECT_EQ(special.built_args.b, 4);
  FakeSlot plain;
  plain.mode_ = 0x4B;
  InitKAVRINClass(4063, 0, plain);
  EXPECT_EQ(plain.built_args.b, 0);
}

// The models whose position or variant comes from the record log it.
TEST(Factory, RecordLogLines) {
  // The lines are matched to the character, including the two spaces after the colon in the
  // KAVMOVUARRAY line. 4143 and 4112 are the stand-alone models, 4165 and 4166 the array members
  // with log names of their own.
  const struct {
    uint32_t code;
    uint8_t mode, colour;
    const char *line;
  } cases[] = {
      {4143, 0, 1, "KAVRIN | kavrin_factory.cpp | InitKAVRINClass | KAVZON : eeprom_color = 1 eeprom_mode = 0"},
      {4112, 0, 0, "KAVRIN | kavrin_factory.cpp | InitKAVRINClass | KAVMOVU : eeprom_color = 0 eeprom_mode = 0"},
      {4165, 2, 1, "KAVRIN | kavrin_factory.cpp | InitKAVRINClass | KAVZONARRAY : eeprom_color = 1 eeprom_mode = 2"},
      {4166, 3, 0, "KAVRIN | kavrin_factory.cpp | InitKAVRINClass | KAVMOVUARRAY :  eeprom_color = 0 eeprom_mode = 3"},
  };
  for (const auto &c : cases) {
    FakeSlot slot;
    slot.mode_ = c.mode;
    slot.colour_ = c.colour;
    std::string log = Logged([&] { InitKAVRINClass(c.code, 0, slot); });
    EXPECT_TRUE(Contains(log, c.line)) << log;
  }
}

TEST(Factory, NewKavTLogLines) {
  FakeSlot kavt;
  std::string log = Logged([&] { InitKAVRINClass(2001, 0, kavt); });
  size_t begin = log.find("KAVRIN|KAVRIN|InitKAVRINClass|NEW KAVT() CLASS BEGIN");
  size_t success = log.find("KAVRIN|KAVRIN|InitKAVRINClass|NEW KAVT() CLASS SUCCESS");
  // Both guards are needed before the comparison. A missing text gives npos, the largest value, so
  // without them a missing SUCCESS line would still pass as coming after BEGIN.
  ASSERT_NE(begin, std::string::npos);
  ASSERT_NE(success, std::string::npos);
  EXPECT_LT(begin, success);
  EXPECT_STREQ(kavt.id_, "KAVT-M-");
}

// ---- Array members ---------------------------------------------------------------------------------

struct MemberCase {
  uint32_t code;
  uint8_t mode, pcie_colour;
  const char *cls;
  int32_t a, b;
  const char *id;
  // The index starts at 1. It equals the mode byte for 4166 and 4165, and the mode less one for
  // 4158 and 0x6618D414, where mode 5 gives member 4. The x and y places start at 0.
  int32_t index, x, y;
};

// Places run back and forth rather than restarting on each line. For 4166, three wide, member 4
// sits at x 2 below member 3, member 6 is back at x 0, and member 7 starts the next line at x 0.
// For 4165 the same happens by columns: 1 to 3 go from y 2 down to 0, then 4 to 6 go up again in
// the next column.
TEST(Factory, ArrayMembers) {
  const MemberCase cases[] = {
      {4166, 1, 0, "KAVMOVU", 0, 0, "KAVMOVU_1-", 1, 0, 0},
      {4166, 4, 0, "KAVMOVU", 0, 0, "KAVMOVU_4-", 4, 2, 1},
      {4166, 6, 0, "KAVMOVU", 0, 0, "KAVMOVU_6-", 6, 0, 1},
      {4166, 7, 0, "KAVMOVU", 0, 0, "KAVMOVU_7-", 7, 0, 2},
      {4166, 10, 0, "KAVMOVU", 0, 0, "KAVMOVU_10-", 10, 2, 3},
      {4166, 12, 0, "KAVMOVU", 0, 0, "KAVMOVU_12-", 12, 0, 3},
      {4165, 1, 0, "KAVZON", 1, 1, "KAVZON_1-", 1, 0, 2},
      {4165, 2, 0, "KAVZON", 1, 0, "KAVZON_2-", 2, 0, 1},
      {4165, 3, 0, "KAVZON", 1, 0, "KAVZON_3-", 3, 0, 0},
      {4165, 4, 0, "KAVZON", 1, 0, "KAVZON_4-", 4, 1, 0},
      {4165, 6, 0, "KAVZON", 1, 0, "KAVZON_6-", 6, 1, 2},
      {4165, 8, 0, "KAVZON", 1, 0, "KAVZON_8-", 8, 2, 1},
      {4165, 9, 0, "KAVZON", 1, 0, "KAVZON_9-", 9, 2, 0},
      {4158, 2, 0, "KAVFUPMODRA", 1, 1, "KAVFUPM_1-", 1, 1, 1},
      {4158, 3, 0, "KAVFUPMODRA", 1, 2, "KAVFUPM_2-", 2, 0, 1},
      {4158, 4, 0, "KAVFUPMODRA", 1, 2, "KAVFUPM_3-", 3, 0, 0},
      {4158, 5, 0, "KAVFUPMODRA", 1, 2, "KAVFUPM_4-", 4, 1, 0},
      {0x6618D414, 2, 0, "KAVFUPMODRA", 1, 1, "KAVFUPMODRA_1-", 1, 1, 1},
      {0x6618D414, 5, 0, "KAVFUPMODRA", 1, 2, "KAVFUPMODRA_4-", 4, 1, 0},
  };
  for (const MemberCase &c : cases) {
    SCOPED_TRACE(testing::Message() << c.code << " mode " << int(c.mode));
    // Each case gets a new slot, while the totals carry on from case to case and are checked after
    // the loop.
    FakeSlot slot;
    slot.mode_ = c.mode;
    slot.pcie_colour_ = c.pcie_colour;
    ASSERT_EQ(InitKAVRINClass(c.code, 0, slot), 0);
    EXPECT_EQ(slot.built_class, c.cls);
    EXPECT_EQ(slot.built_args.a, c.a);
    EXPECT_EQ(slot.built_args.b, c.b);
    EXPECT_STREQ(slot.id_, c.id);
    EXPECT_TRUE(slot.array_set);
    EXPECT_EQ(slot.array_index, c.index);
    EXPECT_EQ(slot.array_x, c.x);
    EXPECT_EQ(slot.array_y, c.y);
    EXPECT_TRUE(slot.second_step);
    EXPECT_EQ(slot.is_fx3, c.code == 0x6618D414 ? 0 : 1);
  }
  // Each member counts for its model, however often it is found.
  EXPECT_EQ(kavdisc::count_movu.load(), 6);
  // One for each 4165 case in the list above, seven in all.
  EXPECT_EQ(kavdisc::count_zon.load(), 7);
  // 4158 and 0x6618D414 build the same class but have separate totals, so their 4 and 2 cases are
  // not added together.
  EXPECT_EQ(kavdisc::count_fup.load(), 4);
  EXPECT_EQ(kavdisc::count_fupodra.load(), 2);
}

// A colour camera behind the PCIe card is never an array member.
TEST(Factory, PcieColourCameraOfArrayCodeIsStandAlone) {
  FakeSlot slot;
  // Mode 3 would be a valid place, member 2, for this code. That leaves the colour flag as the
  // reason why the camera stands alone.
  slot.mode_ = 3;
  slot.pcie_colour_ = 1;
  ASSERT_EQ(InitKAVRINClass(0x6618D414, 0, slot), 0);
  EXPECT_EQ(slot.built_class, "KAVFUPCODRA");
  EXPECT_STREQ(slot.id_, "KAVFUPCODRA-");
  EXPECT_FALSE(slot.array_set);
  EXPECT_EQ(kavdisc::count_fupodra.load(), 0);
}

// Each code is tried with both values of the flag, because the code alone does not settle which
// class is built.
TEST(Factory, PcieColourFlagChoosesTheClass) {
  const struct {
    uint32_t code;
    uint8_t colour;
    const char *cls;
    const char *prefix;
  } cases[] = {
      {0x6618C603, 0, "KAVNENM", "KAVNENMPCIE-"},  {0x6618C603, 1, "KAVNENC", "KAVNENCPCIE-"},
      {0x6618C462, 0, "KAVMOGM", "KAVMOGMPCIE-"},  {0x6618C462, 1, "KAVMOGC", "KAVMOGCPCIE-"},
      {0x6618C414, 0, "KAVFUPMODRA", "KAVFUPMODRA-"}, {0x6618C414, 1, "KAVFUPCODRA", "KAVFUPCODRA-"},
      {0x6618C269, 0, "KAVNIVC", "KAVNIVMPCIE-"},  {0x6618C269, 1, "KAVNIVC", "KAVNIVCPCIE-"},
  };
  for (const auto &c : cases) {
    FakeSlot slot;
    slot.pcie_colour_ = c.colour;
    ASSERT_EQ(InitKAVRINClass(c.code, 0, slot), 0);
    EXPECT_EQ(slot.built_class, c.cls);
    EXPECT_STREQ(slot.id_, c.prefix);
    // Both variants of this code build KAVNIVC, so the class name cannot tell them apart. The
    // first argument does: 0 for the flag unset and 1 for it set.
    if (c.code == 0x6618C269) {
      EXPECT_EQ(slot.built_args.a, c.colour);
    }
  }
}

// ---- Frame queue -----------------------------------------------------------------------------------

TEST(FrameQueue, SizeRules) {
  using kavdisc::FrameQueueSize;
  using kavdisc::QueueRule;
  // The standard rule adds 100 to the width and to the height and takes 4 bytes for each pixel:
  // 1100 * 900 * 4 = 3,960,000.
  EXPECT_EQ(FrameQueueSize(QueueRule::kStandard, 1000, 800), 1100u * 900 * 4);
  // The wide rule adds 50 to the width, still 100 to the height, and takes 8 bytes for each pixel,
  // giving 7,560,000.
  EXPECT_EQ(FrameQueueSize(QueueRule::kWide, 1000, 800), 1050u * 900 * 8);
  // Close below the limit: 4,121,640,000 still fits an unsigned 32-bit size but would not fit a
  // signed one.
  EXPECT_EQ(FrameQueueSize(QueueRule::kStandard, 32000, 32000), 32100u * 32100 * 4);
  // An empty image leaves just the margins, 100 * 100 * 4.
  EXPECT_EQ(FrameQueueSize(QueueRule::kStandard, 0, 0), 40000u);
  // 40100 * 40100 * 4 is 6,432,040,000, more than 32 bits can hold, so there is no size to return.
  EXPECT_EQ(FrameQueueSize(QueueRule::kStandard, 40000, 40000), std::nullopt);
}

TEST(FrameQueue, QueueGrowsToTheImage) {
  FakeSlot slot;
  // Smaller than the 3,960,000 bytes that the fake's 1000 by 800 image needs, so the factory has
  // to raise it.
  slot.queue_length = 1000;
  std::string log = Logged([&] { EXPECT_EQ(InitKAVRINClass(4001, 0, slot), 0); });
  EXPECT_EQ(slot.queue_length, 3960000u);
  EXPECT_EQ(slot.queue_initialised, 3960000u);
  EXPECT_TRUE(Contains(log, "KAVRINRD | KAVRIN | InitKAVRINClass | nSize ccdimagew = 1000 ccdimageh = 800"));
  EXPECT_TRUE(Contains(log, "KAVRIN | KAVRIN | InitKAVRINClass | imagequeuelength = 3960000 framelength = 3960000"));
}

// A slot that held a camera with a larger queue keeps it for a smaller camera.
TEST(FrameQueue, LargerQueueOfTheSlotIsKept) {
  FakeSlot slot;
  slot.queue_length = 50000000;
  // The log line checked below contains the word Error, yet keeping the larger queue is a success
  // and the factory returns 0.
  std::string log = Logged([&] { EXPECT_EQ(InitKAVRINClass(4001, 0, slot), 0); });
  EXPECT_EQ(slot.queue_length, 50000000u);
  EXPECT_EQ(slot.queue_initialised, 50000000u);
  EXPECT_TRUE(Contains(
      log, "KAVRIN | KAVRIN | InitKAVRINClass | set imagequeue Length Error imagequeuelength = 50000000 framelength = 3960000"));
}

TEST(FrameQueue, WideCodes) {
  for (uint32_t code : {4122u, 4138u, 4139u, 4149u}) {
    FakeSlot slot;
    ASSERT_EQ(InitKAVRINClass(code, 0, slot), 0);
    // With the same image the standard rule would give 3,960,000, so a code that lost its wide
    // rule fails here.
    EXPECT_EQ(slot.queue_initialised, 1050u * 900 * 8) << code;
  }
}

// Two codes always ask for 200,000,000 bytes, also when their image needs more or less.
TEST(FrameQueue, FixedCodes) {
  for (uint32_t code : {4086u, 4087u}) {
    // The default image would need 3,960,000 bytes by the standard rule, far less than the fixed
    // size.
    FakeSlot small;
    ASSERT_EQ(InitKAVRINClass(code, 0, small), 0);
    EXPECT_EQ(small.queue_initialised, 200000000u);
    FakeSlot large;
    // By the standard rule this image would need 9100 * 7100 * 4 = 258,440,000 bytes, so the size
    // must not grow with it either.
    large.image_w = 9000;
    large.image_h = 7000;
    ASSERT_EQ(InitKAVRINClass(code, 0, large), 0);
    EXPECT_EQ(large.queue_length, 200000000u);
  }
}

// The object and the prefix stay, and camtype is written, when the queue cannot be had.
TEST(FrameQueue, FailedQueueAnswersError) {
  FakeSlot slot;
  slot.queue_fails = true;
  // A result of -1 does not mean an untouched slot. Unlike a refused code, which clears the
  // identifier, this failure comes after the object was built.
  std::string log = Logged([&] { EXPECT_EQ(InitKAVRINClass(4001, 0, slot), -1); });
  EXPECT_TRUE(Contains(log, "KAVRIN|KAVRIN|InitKAVRINClass|ERROR"));
  EXPECT_EQ(slot.built_class, "KAVGRIVFEVM");
  EXPECT_STREQ(slot.id_, "KAVGRIVFEVM-");
  EXPECT_EQ(slot.camtype, 4001);
}

// An image too large for a 32-bit queue size must not wrap into a small queue.
TEST(FrameQueue, OversizedImageIsRefused) {
  FakeSlot slot;
  // Wrapped to 32 bits, the 6,432,040,000 bytes needed would become 2,137,072,704, which looks
  // usable but is too small.
  slot.image_w = 40000;
  slot.image_h = 40000;
  std::string log = Logged([&] { EXPECT_EQ(InitKAVRINClass(4001, 0, slot), -1); });
  EXPECT_EQ(slot.queue_inits, 0);
  EXPECT_EQ(slot.queue_length, 0u);
  EXPECT_TRUE(Contains(log, "KAVRIN|KAVRIN|InitKAVRINClass|ERROR"));
}

// ---- Firmware date checks --------------------------------------------------------------------------

TEST(FirmwareDate, Decode) {
  // The first byte holds the year in its high half and the month in its low half; the second byte
  // is the day. A year digit up to 9 counts from 16 and a higher one stands for itself: 0x59 gives
  // 5 + 16 = 21 and month 9, while 0xA1 gives year 10 and month 1.
  const struct {
    uint8_t b0, b1;
    int year, month, day;
  } cases[] = {{0x59, 9, 21, 9, 9}, {0x09, 30, 16, 9, 30}, {0x9C, 31, 25, 12, 31}, {0xA1, 1, 10, 1, 1}, {0xFC, 29, 15, 12, 29}};
  for (const auto &c : cases) {
    uint8_t v[2] = {c.b0, c.b1};
    kavdisc::FirmwareDay d = kavdisc::DecodeFirmwareDate(v);
    EXPECT_EQ(d.year, c.year);
    EXPECT_EQ(d.month, c.month);
    EXPECT_EQ(d.day, c.day);
  }
}

// Year decides first, then month, then day. The cases pair an earlier month with a later day, and
// an earlier year with a later month, so that comparing the parts in a different order would fail.
TEST(FirmwareDate, Older) {
  using kavdisc::FirmwareOlder;
  EXPECT_TRUE(FirmwareOlder({21, 9, 8}, {21, 9, 9}));
  // The required day itself is new enough; the comparison is strict.
  EXPECT_FALSE(FirmwareOlder({21, 9, 9}, {21, 9, 9}));
  EXPECT_TRUE(FirmwareOlder({21, 8, 30}, {21, 9, 9}));
  EXPECT_FALSE(FirmwareOlder({21, 10, 1}, {21, 9, 9}));
  EXPECT_TRUE(FirmwareOlder({20, 12, 31}, {21, 1, 1}));
  EXPECT_FALSE(FirmwareOlder({22, 1, 1}, {21, 12, 31}));
}

TEST(FirmwareDate, OldFirmwareIsWarned) {
  // Stands in for the device read: it fills the two version bytes and returns 0 for success. The
  // date it gives is 21-9-8, one day before the one asked for below.
  auto read = [](uint8_t *v) {
    v[0] = 0x59;  // 2021-09
    v[1] = 8;
    return 0u;
  };
  // The check returns 0 although the firmware is old, since the warning is its whole effect. The
  // argument 1 is the FX3 flag, which appears in the second log line.
  std::string log = Logged([&] { EXPECT_EQ(kavdisc::CheckFX3FWVersion(read, 1, 21, 9, 9), 0); });
  EXPECT_TRUE(Contains(log, "|KAVRIN|kavrin_factory.cpp|CheckFX3FWVersion start"));
  EXPECT_TRUE(Contains(log, "|KAVRIN|1| start"));
  EXPECT_TRUE(Contains(log, "Your currnet system driver verion is 21-9-8 but the software need verison 21-9-9 or "
                            "later,maybe you need get the latest system driver from "));
  // Asks for exactly the day the device reports, so no warning may appear.
  log = Logged([&] { EXPECT_EQ(kavdisc::CheckFX2FWVersion(read, 21, 9, 8), 0); });
  EXPECT_TRUE(Contains(log, "|KAVRIN|kavrin_factory.cpp|CheckFX2FWVersion start"));
  EXPECT_FALSE(Contains(log, "Your currnet"));
}

TEST(FirmwareDate, FailedReadEndsTheCheck) {
  std::string log = Logged([] {
    // The read reports failure without filling the version bytes, so there is no date to compare.
    // The check must return -1 and give no warning.
    EXPECT_EQ(kavdisc::CheckFX2FWVersion([](uint8_t *) { return 0xFFFFFFFFu; }, 16, 7, 5), -1);
  });
  EXPECT_FALSE(Contains(log, "Your currnet"));
}

// The factory runs the check of the row with its date and ignores what it answers.
TEST(FirmwareDate, FactoryChecksWithTheRowDate) {
  // The read result is left as the fake has it, while the slots below set it to 0 for a read that
  // works. Either way the factory returns 0.
  FakeSlot refused;
  EXPECT_EQ(InitKAVRINClass(4013, 0, refused), 0);
  EXPECT_EQ(refused.fw_reads, 1);

  // One day older than the 16-1-10 that the row of 4013 asks for, so the warning shows that the
  // date came from the row.
  FakeSlot old;
  old.fw_result = 0;
  old.fw_version[0] = 0x01;  // 2016-01
  old.fw_version[1] = 9;
  std::string log = Logged([&] { EXPECT_EQ(InitKAVRINClass(4013, 0, old), 0); });
  EXPECT_TRUE(Contains(log, "is 16-1-9 but the software need verison 16-1-10 or later"));
  EXPECT_TRUE(Contains(log, "|KAVRIN|1| start"));  // isFX3 is set before the check

  // The same through the FX2 check: 0x06 decodes to year 16 and month 6, and day 1 is one short of
  // the 16-6-2 required for 907.
  FakeSlot fx2;
  fx2.fw_result = 0;
  fx2.fw_version[0] = 0x06;
  fx2.fw_version[1] = 1;
  log = Logged([&] { EXPECT_EQ(InitKAVRINClass(907, 0, fx2), 0); });
  EXPECT_TRUE(Contains(log, "is 16-6-1 but the software need verison 16-6-2 or later"));

  // 4055 has no firmware check in its row, so the device must not be read at all.
  FakeSlot none;
  EXPECT_EQ(InitKAVRINClass(4055, 0, none), 0);
  EXPECT_EQ(none.fw_reads, 0);
}

}  // namespace
