// The setter runner: which steps run, which answers end the run and what is logged.
#include "camera/kavsetters.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "support/logs.h"

namespace {

using kavtest::LogCapture;

// A camera of the runner's shape: the controls it has, the answers its setters give and
// the order they were called in.
struct FakeCam {
  std::set<int> has;
  std::map<std::string, uint32_t> answers;
  std::vector<std::string> called;
  uint32_t IsChipHasFunction(CONTROL_ID id) const { return has.count(id) != 0 ? 0 : KAVRIN_ERROR; }
  uint32_t Call(const char *name) {
    called.emplace_back(name);
    const auto it = answers.find(name);
    return it == answers.end() ? 0 : it->second;
  }
};

using Step = kavsetters::Step<FakeCam>;
constexpr Step kSteps[] = {
    {CONTROL_SPEED, "SetChipSpeed", [](FakeCam &c, void *, const char *) { return c.Call("SetChipSpeed"); }},
    {Step::kAlways, "SetChipResolution", [](FakeCam &c, void *, const char *) { return c.Call("SetChipResolution"); }},
    {CONTROL_GAIN, "SetChipGain", [](FakeCam &c, void *, const char *) { return c.Call("SetChipGain"); }, false},
    {CONTROL_OFFSET, "SetChipOffset", [](FakeCam &c, void *, const char *) { return c.Call("SetChipOffset"); }},
    {CONTROL_COOLER, "SetChipCoolPWM", [](FakeCam &c, void *, const char *) { return c.Call("SetChipCoolPWM"); }, true,
     "SetChipCoolPWM error"},
};

// Catches a step run without its control (or kAlways skipped), an unchecked step ending the
// run, a failing step not ending it, the wrong answer given back, and the failure line
// other than "<op> <name> error" or the step's own.
TEST(Setters, RunsTheStepsOfTheCameraAndEndsAtTheFirstCheckedFailure) {
  using Names = std::vector<std::string>;
  const struct {
    const char *what;
    std::set<int> has;
    std::map<std::string, uint32_t> answers;
    Names called;
    bool failed;
    uint32_t code;
    const char *line;  // nullptr: none logged
  } rows[] = {
      {"all offered, all answer 0",
       {CONTROL_SPEED, CONTROL_GAIN, CONTROL_OFFSET, CONTROL_COOLER},
       {},
       {"SetChipSpeed", "SetChipResolution", "SetChipGain", "SetChipOffset", "SetChipCoolPWM"},
       false,
       0,
       nullptr},
      {"none offered: only the region runs, the last skip's answer stays",
       {},
       {},
       {"SetChipResolution"},
       false,
       KAVRIN_ERROR,
       nullptr},
      {"an unchecked step's failure goes on",
       {CONTROL_GAIN, CONTROL_OFFSET},
       {{"SetChipGain", 7}},
       {"SetChipResolution", "SetChipGain", "SetChipOffset"},
       false,
       KAVRIN_ERROR,
       nullptr},
      {"a checked failure ends the run",
       {CONTROL_SPEED, CONTROL_OFFSET, CONTROL_COOLER},
       {{"SetChipOffset", 5}},
       {"SetChipSpeed", "SetChipResolution", "SetChipOffset"},
       true,
       5,
       "KAVRIN|FILE.CPP|InitChipRegs|InitChipRegs SetChipOffset error"},
      {"a step's own failure line",
       {CONTROL_COOLER},
       {{"SetChipCoolPWM", 9}},
       {"SetChipResolution", "SetChipCoolPWM"},
       true,
       9,
       "KAVRIN|FILE.CPP|InitChipRegs|SetChipCoolPWM error"},
  };
  for (const auto &r : rows) {
    SCOPED_TRACE(r.what);
    FakeCam cam{r.has, r.answers, {}};
    LogCapture log;
    const kavsetters::Result got = kavsetters::Run<FakeCam>(cam, nullptr, "FILE.CPP", "InitChipRegs", kSteps);
    EXPECT_EQ(cam.called, r.called);
    EXPECT_EQ(got.failed, r.failed);
    EXPECT_EQ(got.code, r.code);
    bool any_error_line = false;
    for (const std::string &l : log.lines()) any_error_line |= l.find("error") != std::string::npos;
    if (r.line != nullptr)
      EXPECT_TRUE(log.contains(r.line));
    else
      EXPECT_FALSE(any_error_line);
  }
}

}  // namespace
