// The answers of a fixed capability list: the colour query answers the Bayer pattern, a
// listed control 0, any other control an error and one log line.
#include "camera/kavcontrols.h"

#include <gtest/gtest.h>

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

}  // namespace
