/*
 * Checks the planning rules of the camera array on plain values and made-up device tables, with no
 * camera opened. The member tests fill a Table slot by slot, turn it into SlotViews and pass those
 * to PlanMembers, whose Plan maps a position (member number minus 1) to a device slot. The other
 * tests call the identifier, kind, tile and size functions directly with rows of inputs and
 * expected results. Where a refusal must also be logged, the LogCapture is created before the call
 * and searched afterwards.
 */
#include "array/kavarrayplan.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "support/logs.h"

namespace {

using kavarray::Kind;
using kavarray::kNoMember;
using kavarray::SlotView;

// Identifier buffers of a device table, as the factory writes them.
struct Table {
  // The three vectors run in parallel: index i in each describes device slot i.
  std::vector<std::string> ids;
  std::vector<int> modes;
  std::vector<bool> cameras;

  void Add(const std::string &id, int mode, bool camera = true) {
    ids.push_back(id);
    modes.push_back(mode);
    cameras.push_back(camera);
  }
  // The views point into the strings of ids, so the table must outlive them, and a later Add can
  // leave them dangling. The length passed is size() + 1, which takes in the terminating null.
  std::vector<SlotView> Views() const {
    std::vector<SlotView> views;
    for (size_t i = 0; i < ids.size(); ++i)
      views.push_back({cameras[i], ids[i].c_str(), ids[i].size() + 1, modes[i]});
    return views;
  }
};

// Matches a part of a line, so a test need not repeat the whole logged text.
bool Logged(const kavtest::LogCapture &log, const std::string &part) {
  for (const std::string &line : log.lines())
    if (line.find(part) != std::string::npos) return true;
  return false;
}

// MemberId("KAVZON_", 5) gives "KAVZON_5-SER5".
std::string MemberId(const char *prefix, int number) { return prefix + std::to_string(number) + "-SER" + std::to_string(number); }

// ---- Identifiers -------------------------------------------------------------------------------

TEST(ArrayPlan, IdentifierIsTheKindNameAndZerosUpTo31Characters) {
  struct Case {
    Kind kind;
    const char *prefix;
    // Padding that brings the prefix to 31 characters: "KAVFUPArrayCam-" has 15 and takes 16
    // zeros, "KAVFUPODRAArrayCam-" has 19 and takes 12.
    size_t zeros;
  } cases[] = {{Kind::kFup, "KAVFUPArrayCam-", 16},
               {Kind::kFupOdra, "KAVFUPODRAArrayCam-", 12},
               {Kind::kZon, "KAVZONArrayCam-", 16},
               {Kind::kMovu, "KAVMOVUArrayCam-", 15}};
  for (const Case &c : cases) {
    kavarray::ArrayId id = kavarray::ArrayIdentifier(c.kind);
    EXPECT_EQ(std::string(id.text), std::string(c.prefix) + std::string(c.zeros, '0'));
    EXPECT_EQ(strlen(id.text), 31u);
    // An array identifier is no member of its own kind.
    EXPECT_FALSE(kavarray::IdentifierContains(id.text, sizeof id.text, kavarray::RowOf(c.kind).member_prefix));
  }
}

TEST(ArrayPlan, IdentifiersAreReadWithinTheirBuffer) {
  // "KAVZON" lies past the buffer's end: an unterminated buffer is not read beyond it.
  char buffer[16];
  memcpy(buffer, "XXXXXXXXXXXXXXXXKAVZON_1-", 16);
  const char full[] = "XXXXXXXXXXXXXXXXKAVZON_1-";
  // Here the kind name really follows in memory right after the 16 bytes, so a search that ignored
  // the length would find it and return a kind.
  EXPECT_FALSE(kavarray::KindOfIdentifier(full, 16).has_value());
  EXPECT_FALSE(kavarray::IdentifierContains(buffer, sizeof buffer, "KAVZON"));
  EXPECT_FALSE(kavarray::IdentifierContains(nullptr, 8, "KAVZON"));

  // "KAVFUPMODRA_3-S" also begins with "KAVFUPM", so a match on that shorter text alone would
  // report the wrong kind.
  struct Case {
    const char *id;
    std::optional<Kind> kind;
  } cases[] = {{"KAVFUPM_2-S", Kind::kFup},       {"KAVFUPMODRA_3-S", Kind::kFupOdra}, {"KAVZON_4-S", Kind::kZon},
               {"KAVMOVU_12-S", Kind::kMovu},     {"KAVNIVC-123", std::nullopt},       {"", std::nullopt}};
  for (const Case &c : cases) EXPECT_EQ(kavarray::KindOfIdentifier(c.id, strlen(c.id) + 1), c.kind) << c.id;
}

// ---- Kind choice -------------------------------------------------------------------------------

TEST(ArrayPlan, KindChoice) {
  // The counters stand in the order FUP, FUPODRA, ZON, MOVU, which need 4, 4, 9 and 12 members.
  // The first row is one short of each. Five FUP members still count as complete, and when two
  // kinds are complete SingleKind gives no answer.
  struct Case {
    kavarray::Counters counters;
    std::optional<Kind> scan;
    std::optional<Kind> single;
  } cases[] = {
      {{3, 3, 8, 11}, std::nullopt, std::nullopt},       // no kind has all its members
      {{4, 0, 0, 0}, Kind::kFup, Kind::kFup},
      {{0, 4, 0, 0}, Kind::kFupOdra, Kind::kFupOdra},
      {{0, 0, 9, 0}, Kind::kZon, Kind::kZon},
      {{0, 0, 0, 12}, Kind::kMovu, Kind::kMovu},
      {{5, 0, 9, 0}, Kind::kFup, std::nullopt},          // two kinds: the scan takes the first
      {{0, 4, 0, 12}, Kind::kFupOdra, std::nullopt},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(kavarray::ScanKind(c.counters), c.scan);
    EXPECT_EQ(kavarray::SingleKind(c.counters), c.single);
  }
}

TEST(ArrayPlan, FullTableHasNoArraySlot) {
  // With 15 entries the last usable slot is 14; a first argument outside 0 to 14 gives no slot.
  EXPECT_EQ(kavarray::ArraySlot(4, 15), 4);
  EXPECT_EQ(kavarray::ArraySlot(14, 15), 14);
  EXPECT_FALSE(kavarray::ArraySlot(15, 15).has_value());
  EXPECT_FALSE(kavarray::ArraySlot(-1, 15).has_value());
}

// ---- Tile places -------------------------------------------------------------------------------

TEST(ArrayPlan, TilePlacesCoverTheMosaicOnce) {
  for (const kavarray::KindRow &row : kavarray::kKinds) {
    // One counter for each tile, stored row by row.
    std::vector<int> seen(row.cols * row.rows, 0);
    for (int n = 1; n <= row.members; ++n) {
      std::optional<kavarray::Place> place = kavarray::TilePlace(row.kind, n);
      ASSERT_TRUE(place.has_value());
      // The range checks must end the test before the place is used as an index into seen.
      ASSERT_GE(place->x, 0);
      ASSERT_LT(place->x, row.cols);
      ASSERT_GE(place->y, 0);
      ASSERT_LT(place->y, row.rows);
      ++seen[place->y * row.cols + place->x];
    }
    for (int count : seen) EXPECT_EQ(count, 1) << row.name;
    // Member numbers start at 1, so 0 and one past the last have no place.
    EXPECT_FALSE(kavarray::TilePlace(row.kind, 0).has_value());
    EXPECT_FALSE(kavarray::TilePlace(row.kind, row.members + 1).has_value());
  }
  // The serpentine orders of the larger kinds.
  using P = kavarray::Place;
  // Dereferences without a check, which holds because the loop above has already required a place
  // for each valid number.
  auto at = [](Kind k, int n) {
    P p = *kavarray::TilePlace(k, n);
    return std::pair(p.x, p.y);
  };
  EXPECT_EQ(at(Kind::kFup, 1), std::pair(1, 1));
  EXPECT_EQ(at(Kind::kFup, 3), std::pair(0, 0));
  EXPECT_EQ(at(Kind::kZon, 1), std::pair(0, 2));
  EXPECT_EQ(at(Kind::kZon, 4), std::pair(1, 0));
  EXPECT_EQ(at(Kind::kZon, 9), std::pair(2, 0));
  EXPECT_EQ(at(Kind::kMovu, 4), std::pair(2, 1));
  EXPECT_EQ(at(Kind::kMovu, 12), std::pair(0, 3));
}

// ---- Member plans ------------------------------------------------------------------------------

TEST(ArrayPlan, FupMembersInScrambledSlots) {
  Table t;
  // The mode is the member number plus 1 for this kind, so slots 0 to 3 hold members 2, 1, 3 and
  // 4. Position 0 (member 1) must therefore name slot 1.
  for (int mode : {3, 2, 4, 5}) t.Add(MemberId("KAVFUPM_", mode - 1), mode);
  std::vector<SlotView> views = t.Views();
  kavarray::Plan plan = kavarray::PlanMembers(Kind::kFup, views);
  EXPECT_EQ(std::vector<int32_t>(plan.order, plan.order + 4), (std::vector<int32_t>{1, 0, 2, 3}));
  for (int p = 4; p < kavarray::kMaxPositions; ++p) EXPECT_EQ(plan.order[p], kNoMember);
  EXPECT_EQ(plan.master, 1);
  EXPECT_EQ(plan.second, 0);
  EXPECT_EQ(plan.members_placed, 4);
}

TEST(ArrayPlan, EveryKindFindsItsMembersAmongOtherCameras) {
  struct Case {
    Kind kind;
    const char *prefix;
    // Mode of member 1; member n has n - 1 + first_mode. Member 4 of kFupOdra has mode 5, member 4
    // of kZon mode 4.
    int first_mode;
    int master_number;
    int second_number;  // 0: none, the second stays slot 0
  } cases[] = {{Kind::kFupOdra, "KAVFUPMODRA_", 2, 1, 0},
               {Kind::kZon, "KAVZON_", 1, 1, 0},
               {Kind::kMovu, "KAVMOVU_", 1, 12, 1}};
  for (const Case &c : cases) {
    const kavarray::KindRow &row = kavarray::RowOf(c.kind);
    Table t;
    // Mode 3 would be valid for each kind tested here, so the identifier must keep this camera
    // out. It also shifts the members by one: slot s holds numbers[s - 1].
    t.Add("KAVNIVC-0001", 3);  // another camera first
    std::vector<int> numbers;
    // Scrambled: the member numbers run backwards with the odd ones first.
    for (int n = row.members; n >= 1; --n)
      if (n % 2 == 1) numbers.push_back(n);
    for (int n = row.members; n >= 1; --n)
      if (n % 2 == 0) numbers.push_back(n);
    for (int n : numbers) t.Add(MemberId(c.prefix, n), n - 1 + c.first_mode);
    // Repeats member 1 in the last slot. As a later slot replaces an earlier one, counting this
    // entry would take position 0 away from the real member.
    t.Add(MemberId(c.prefix, 1), c.first_mode, false);  // a slot without a camera object
    std::vector<SlotView> views = t.Views();
    kavarray::Plan plan = kavarray::PlanMembers(c.kind, views);
    EXPECT_EQ(plan.members_placed, row.members) << row.name;
    for (int p = 0; p < row.members; ++p) {
      int32_t slot = plan.order[p];
      ASSERT_GE(slot, 1) << row.name;
      EXPECT_EQ(numbers[slot - 1], p + 1) << row.name << " position " << p;
    }
    EXPECT_EQ(numbers[plan.master - 1], c.master_number) << row.name;
    if (c.second_number == 0) {
      EXPECT_EQ(plan.second, 0);
    } else {
      EXPECT_EQ(numbers[plan.second - 1], c.second_number) << row.name;
    }
  }
}

// The identifiers are valid and name member 1, so the mode alone causes the refusal. FUP accepts
// modes 2 to 5: mode 1 would mean member 0 and mode 6 member 5.
TEST(ArrayPlan, MemberWithImpossibleModeIsLeftOut) {
  struct Case {
    Kind kind;
    const char *prefix;
    int mode;
  } cases[] = {{Kind::kFup, "KAVFUPM_", 1},   {Kind::kFup, "KAVFUPM_", 6},    {Kind::kFup, "KAVFUPM_", 14},
               {Kind::kZon, "KAVZON_", 0},    {Kind::kZon, "KAVZON_", 10},    {Kind::kMovu, "KAVMOVU_", 13},
               {Kind::kMovu, "KAVMOVU_", 255}, {Kind::kFupOdra, "KAVFUPMODRA_", 0}};
  for (const Case &c : cases) {
    Table t;
    t.Add(MemberId(c.prefix, 1), c.mode);
    std::vector<SlotView> views = t.Views();
    kavtest::LogCapture log;
    kavarray::Plan plan = kavarray::PlanMembers(c.kind, views);
    EXPECT_EQ(plan.members_placed, 0);
    for (int32_t entry : plan.order) EXPECT_EQ(entry, kNoMember);
    EXPECT_TRUE(Logged(log, "member left out i = 0 eeprom_mode = " + std::to_string(c.mode)));
  }
}

// Both slots claim position 4. Slot 1 replaces slot 0, and members_placed counts the filled
// position once, not the two slots.
TEST(ArrayPlan, LaterSlotOfTheSameNumberWins) {
  Table t;
  t.Add(MemberId("KAVZON_", 5), 5);
  t.Add(MemberId("KAVZON_", 5), 5);
  std::vector<SlotView> views = t.Views();
  kavarray::Plan plan = kavarray::PlanMembers(Kind::kZon, views);
  EXPECT_EQ(plan.order[4], 1);
  EXPECT_EQ(plan.members_placed, 1);
}

TEST(ArrayPlan, UnterminatedIdentifierIsReadWithinItsBuffer) {
  std::string long_id(64, 'Z');
  SlotView view{true, long_id.data(), 8, 1};  // "KAVZON_" nowhere within the 8 bytes
  std::string tail = long_id + "KAVZON_1-";
  // The stated length of 64 ends just before "KAVZON_1-". Mode 1 is valid, so reading past the
  // length would place a member.
  SlotView beyond{true, tail.data(), long_id.size(), 1};
  SlotView views[] = {view, beyond};
  kavarray::Plan plan = kavarray::PlanMembers(Kind::kZon, views);
  EXPECT_EQ(plan.members_placed, 0);
}

// ---- Loops and sizes ---------------------------------------------------------------------------

TEST(ArrayPlan, PositionCountIsBoundedByThePositionTable) {
  EXPECT_EQ(kavarray::PositionCount(2, 2), 4);
  EXPECT_EQ(kavarray::PositionCount(3, 4), 12);
  // 4 x 4 asks for 16 positions and is cut to the table's 12.
  EXPECT_EQ(kavarray::PositionCount(4, 4), 12);
  EXPECT_EQ(kavarray::PositionCount(0, 3), 0);
  // The product of the two negatives is 6, so the signs must be checked before multiplying.
  EXPECT_EQ(kavarray::PositionCount(-2, -3), 0);
  // This product does not fit in 32 bits; it must still end at the bound and not wrap.
  EXPECT_EQ(kavarray::PositionCount(INT32_MAX, INT32_MAX), 12);
}

TEST(ArrayPlan, MosaicSizeAndTheMemoryLengthLimit) {
  // Tile width and height, columns, rows, bytes per pixel: 3 x 3000 = 9000 wide, 4 x 2000 = 8000
  // high.
  std::optional<kavarray::Mosaic> m = kavarray::MosaicOf(3000, 2000, 3, 4, 2);
  ASSERT_TRUE(m.has_value());
  EXPECT_EQ(m->width, 9000u);
  EXPECT_EQ(m->height, 8000u);
  // 3 x 4 tiles of 9600 x 6400: 1.5 GB at two bytes a pixel and 2.9 GB at four fit; six bytes do not.
  EXPECT_TRUE(kavarray::MosaicOf(9600, 6400, 3, 4, 2).has_value());
  kavtest::LogCapture log;
  // 28800 x 25600 pixels at six bytes are 4,423,680,000 bytes, more than a uint32_t can hold.
  EXPECT_FALSE(kavarray::MosaicOf(9600, 6400, 3, 4, 6).has_value());
  EXPECT_TRUE(Logged(log, "mosaic too large"));
  // Two columns of this width overflow 32 bits, so the width alone rules the mosaic out.
  EXPECT_FALSE(kavarray::MosaicOf(UINT32_MAX, 2, 2, 1, 1).has_value());
  EXPECT_FALSE(kavarray::MosaicOf(100, 100, 0, 2, 1).has_value());
}

}  // namespace
