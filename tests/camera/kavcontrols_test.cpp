// The answers of a fixed capability list: the colour query answers the Bayer pattern, a
// listed control 0, any other control an error and one log line.
#include "camera/kavcontrols.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/logs.h"

namespace {

using kavtest::LogCapture;

constexpr CONTROL_ID kList[] = {CONTROL_GAIN, CONTROL_EXPOSURE};
constexpr const char *kLine = "KAVRIN|L.CPP|IsChipHasFunction|IsChipHasFunction";

TEST(Controls, HasOrColourAnswersAsTheListSays) {
  struct Case {
    CONTROL_ID id;
    uint32_t debayerformat;
    uint32_t answer;
    bool logged;
  };
  const Case cases[] = {
      {CONTROL_GAIN, 0, KAVRIN_SUCCESS, false},
      {CONTROL_EXPOSURE, 3, KAVRIN_SUCCESS, false},
      {CAM_COLOR, 3, 3, false},  // the pattern code, not "has it"
      {CAM_COLOR, 0, 0, false},  // a mono camera answers 0: no pattern
      {CONTROL_OFFSET, 3, KAVRIN_ERROR, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.id);
    LogCapture log;
    EXPECT_EQ(kavcontrols::HasOrColour(c.debayerformat, kList, c.id, "L.CPP"), c.answer);
    EXPECT_EQ(log.contains(kLine), c.logged);
  }
}

// Catches a control beyond the set's bits (between the two ranges of the interface, past
// its last) read as a member of another's bit, and set operations that lose or keep the
// wrong controls.
TEST(Controls, ControlSetHoldsExactlyItsControls) {
  using kavcontrols::ControlSet;
  constexpr ControlSet kSet{CONTROL_BRIGHTNESS, CONTROL_ERROR_LED, CONTROL_AUTOWHITEBALANCE, CONTROL_HDR_showKB};
  const int outside[] = {95, 127, 128, 192, 1023, 1034, 1088, 1024 + 128, 2047};
  for (int id : outside) EXPECT_FALSE(kSet.has(static_cast<CONTROL_ID>(id))) << id;
  for (CONTROL_ID id : {CONTROL_BRIGHTNESS, CONTROL_ERROR_LED, CONTROL_AUTOWHITEBALANCE, CONTROL_HDR_showKB})
    EXPECT_TRUE(kSet.has(id)) << id;
  EXPECT_FALSE(kSet.has(CONTROL_CONTRAST));
  constexpr ControlSet kMore = kSet | ControlSet{CONTROL_CONTRAST};
  static_assert(kMore.has(CONTROL_CONTRAST) && kMore.has(CONTROL_HDR_showKB));
  static_assert(kMore - kSet == ControlSet{CONTROL_CONTRAST});
  static_assert((kSet - kSet).empty() && ControlSet{}.empty() && !kSet.empty());
}

// Catches a control of a group answered for a model the group does not hold (or logged as
// missing), the colour query answering 0 instead of the Bayer pattern, a missing control
// answered or left unlogged, and lines written where the offer asks for none or other ones.
TEST(Controls, AnswerFollowsTheOfferAndItsGroups) {
  using kavcontrols::ControlSet;
  static constexpr uint32_t kColourTypes[] = {7};
  static constexpr kavcontrols::Only kGroups[] = {{ControlSet{CONTROL_WBR, CAM_COLOR}, kColourTypes},
                                                  {ControlSet{CONTROL_DDR}, {}}};
  constexpr kavcontrols::Offer kPlain{.every = {CONTROL_GAIN}, .only = kGroups};
  constexpr kavcontrols::Offer kFirst{.every = {CONTROL_GAIN}, .first = "asked %d"};
  constexpr kavcontrols::Offer kAnswered{.every = {CONTROL_GAIN, CAM_COLOR}, .answered = "ret:%d"};
  constexpr kavcontrols::Offer kSilentMiss{.every = {CONTROL_GAIN}, .miss = nullptr};
  struct Case {
    const char *name;
    const kavcontrols::Offer &offer;
    const char *file;
    uint32_t type;
    CONTROL_ID id;
    uint32_t answer;
    std::vector<std::string> lines;
  };
  const std::string line = "KAVRIN|F.CPP|IsChipHasFunction|";
  const std::string miss = line + "IsChipHasFunction", ret = line + "ret:";
  const std::string asked_gain = line + "asked " + std::to_string(static_cast<int>(CONTROL_GAIN));
  const std::string asked_colour = line + "asked " + std::to_string(static_cast<int>(CAM_COLOR));
  const Case cases[] = {
      {"in every model's", kPlain, "F.CPP", 1, CONTROL_GAIN, 0, {}},
      {"a group that holds", kPlain, "F.CPP", 7, CONTROL_WBR, 0, {}},
      {"the colour query of a model the group holds", kPlain, "F.CPP", 7, CAM_COLOR, 5, {}},
      {"a group that does not hold", kPlain, "F.CPP", 8, CONTROL_WBR, KAVRIN_ERROR, {}},
      {"the colour query of another model", kPlain, "F.CPP", 8, CAM_COLOR, KAVRIN_ERROR, {}},
      {"a group of every model", kPlain, "F.CPP", 8, CONTROL_DDR, 0, {}},
      {"missing", kPlain, "F.CPP", 7, CONTROL_OFFSET, KAVRIN_ERROR, {miss}},
      {"missing, no file", kPlain, nullptr, 7, CONTROL_OFFSET, KAVRIN_ERROR, {}},
      {"missing, no miss line", kSilentMiss, "F.CPP", 7, CONTROL_OFFSET, KAVRIN_ERROR, {}},
      {"the first line", kFirst, "F.CPP", 7, CONTROL_GAIN, 0, {asked_gain}},
      {"the first line, then the miss", kFirst, "F.CPP", 7, CAM_COLOR, KAVRIN_ERROR, {asked_colour, miss}},
      {"the answer traced", kAnswered, "F.CPP", 7, CONTROL_GAIN, 0, {ret + "0"}},
      {"a miss traced as an answer", kAnswered, "F.CPP", 7, CONTROL_OFFSET, KAVRIN_ERROR, {ret + "-1"}},
      {"the colour query not traced", kAnswered, "F.CPP", 7, CAM_COLOR, 5, {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture log;
    EXPECT_EQ(kavcontrols::Answer(c.offer, c.file, c.type, 5, c.id), c.answer);
    std::vector<std::string> lines;
    for (const std::string &line : log.lines())
      if (line.find("|IsChipHasFunction|") != std::string::npos) lines.push_back(line);
    EXPECT_EQ(lines, c.lines);
  }
}

}  // namespace
