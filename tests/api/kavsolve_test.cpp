// The plate-solver runner against a stand-in `solve-field`: a shell script put first on
// PATH that records its arguments one per line and then runs a body the test chooses.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "api/kavsolve.h"
#include "kavrin.h"
#include "support/test_env.h"

namespace fs = std::filesystem;

namespace {

constexpr float kUntouched = -999.0f;

const char kCenterLine[] = "Field center: (RA,Dec) = (83.822083, -5.391111) deg.";
const char kSizeLine[] = "Field size: 27.7 x 18.5 degrees";
const char kRotationLine[] = "Field rotation angle: up is 1.23 degrees E of N";

class Solver : public testing::Test {
 protected:
  void SetUp() override {
    std::string templ = (fs::temp_directory_path() / "kavsolve-XXXXXX").string();
    ASSERT_NE(mkdtemp(templ.data()), nullptr);
    dir_ = templ;
    const char *path = getenv("PATH");
    setenv("PATH", (dir_.string() + ":" + (path ? path : "/usr/bin:/bin")).c_str(), 1);
    WriteSolver("cat \"$dir/out.txt\"\n");
    WriteOutput({});
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  // The stand-in: records its arguments (not its own name), then runs `body`.
  void WriteSolver(const std::string &body, bool executable = true) {
    fs::path script = dir_ / "solve-field";
    std::ofstream(script) << "#!/bin/sh\n"
                          << "dir='" << dir_.string() << "'\n"
                          << ": > \"$dir/argv\"\n"
                          << "for a in \"$@\"; do printf '%s\\n' \"$a\" >> \"$dir/argv\"; done\n"
                          << body;
    chmod(script.c_str(), executable ? 0755 : 0644);
  }
  void WriteOutput(const std::vector<std::string> &lines) {
    std::ofstream out(dir_ / "out.txt");
    for (const std::string &l : lines) out << l << "\n";
  }
  std::vector<std::string> RecordedArgs() const {
    std::ifstream in(dir_ / "argv");
    std::vector<std::string> args;
    for (std::string line; std::getline(in, line);) args.push_back(line);
    return args;
  }

  uint32_t Solve(int timeout, float low = 0.5f, float high = 2.0f) {
    return KAVRINSolve(timeout, low, high, 0, 0, 0, &ra_, &dec_, &width_, &height_, &rotation_);
  }

  // The solver was reaped: this process has no child left.
  static bool NoChildLeft() { return waitpid(-1, nullptr, WNOHANG) == -1 && errno == ECHILD; }

  fs::path dir_;
  float ra_ = kUntouched, dec_ = kUntouched, width_ = kUntouched, height_ = kUntouched, rotation_ = kUntouched;
};

std::vector<std::string> ExpectedArgs(const std::string &file, const char *low, const char *high,
                                      const char *nsigma) {
  return {file,          "--overwrite", "--cpulimit", "4",        "--scale-units", "degwidth", "--scale-low",
          low,           "--scale-high", high,        "--nsigma", nsigma,          "--no-plots", "--no-remove-lines",
          "--uniformize", "0",          "--temp-dir", "/dev/shm"};
}

// The solver must see exactly the tokens of its command line: no empty argument where the
// command line has two blanks, and scales with six decimals.
TEST_F(Solver, GetsExactlyTheTokensOfItsCommandLine) {
  struct Case {
    float low, high;
    const char *low_text, *high_text;
  };
  const Case cases[] = {{0.5f, 2.0f, "0.500000", "2.000000"}, {1.25f, 30.0f, "1.250000", "30.000000"}};
  for (const Case &c : cases) {
    EXPECT_EQ(Solve(60, c.low, c.high), KAVRIN_ERROR);  // nothing printed
    EXPECT_EQ(RecordedArgs(), ExpectedArgs("/dev/shm/solve/target.jpg", c.low_text, c.high_text, "20"));
  }
  EXPECT_TRUE(NoChildLeft());
}

TEST_F(Solver, ReadsCentreSizeAndRotation) {
  WriteOutput({"solving...", kCenterLine, "Field center: (RA H:M:S, Dec D:M:S) = (05:35:17.300, -05:23:28.000).",
               kSizeLine, kRotationLine, "done"});
  EXPECT_EQ(Solve(60), KAVRIN_SUCCESS);
  EXPECT_FLOAT_EQ(ra_, 83.822083f);
  EXPECT_FLOAT_EQ(dec_, -5.391111f);
  EXPECT_FLOAT_EQ(width_, 27.7f);
  EXPECT_FLOAT_EQ(height_, 18.5f);
  EXPECT_FLOAT_EQ(rotation_, 1.23f);
  EXPECT_TRUE(NoChildLeft());
}

TEST_F(Solver, FirstCentreLineWins) {
  WriteOutput({kCenterLine, "Field center: (RA,Dec) = (10.000000, 20.000000) deg.", kSizeLine, kRotationLine});
  EXPECT_EQ(Solve(60), KAVRIN_SUCCESS);
  EXPECT_FLOAT_EQ(ra_, 83.822083f);
  EXPECT_FLOAT_EQ(dec_, -5.391111f);
}

TEST_F(Solver, MissingGroupsGiveTheErrorAndStayUntouched) {
  WriteOutput({kSizeLine});
  EXPECT_EQ(Solve(60), KAVRIN_ERROR);
  EXPECT_FLOAT_EQ(width_, 27.7f);
  EXPECT_FLOAT_EQ(height_, 18.5f);
  EXPECT_EQ(ra_, kUntouched);
  EXPECT_EQ(dec_, kUntouched);
  EXPECT_EQ(rotation_, kUntouched);
}

// The height is the number after the 'x', whatever the widths of the two numbers.
TEST_F(Solver, SizeIsReadOnBothSidesOfTheX) {
  struct Case {
    const char *line;
    float width, height;
  };
  const Case cases[] = {{kSizeLine, 27.7f, 18.5f},
                        {"Field size: 47.23 x 31.51 arcminutes", 47.23f, 31.51f},
                        {"Field size: 3.2 x 2.1 degrees", 3.2f, 2.1f},
                        {"Field size: 123.4 x 98 degrees", 123.4f, 98.0f}};
  for (const Case &c : cases) {
    WriteOutput({kCenterLine, c.line, kRotationLine});
    EXPECT_EQ(Solve(60), KAVRIN_SUCCESS) << c.line;
    EXPECT_FLOAT_EQ(width_, c.width) << c.line;
    EXPECT_FLOAT_EQ(height_, c.height) << c.line;
  }
}

// A line cut short before the fixed positions must not be read past its end; it reads as a
// number that does not convert, which ends the call with the outputs written so far.
TEST_F(Solver, ShortOrUnreadableLinesEndTheCallKeepingEarlierOutputs) {
  const char *bad_lines[] = {"Field center: (RA,Dec)", "Field center: (RA,Dec) = (", "Field size:",
                             "Field size: 27.7", "Field size: 27.7 x", "Field size: ab x cd", "Field rotation", "Field rotation angle: up is"};
  for (const char *bad : bad_lines) {
    ra_ = dec_ = width_ = height_ = rotation_ = kUntouched;
    const bool bad_is_center = std::string(bad).find("center") != std::string::npos;
    // A good line of another group first, the bad one, then everything else that is not read any more.
    WriteOutput({bad_is_center ? kSizeLine : kCenterLine, bad, kCenterLine, kSizeLine, kRotationLine});
    EXPECT_EQ(Solve(60), KAVRIN_ERROR) << bad;
    if (bad_is_center) {
      EXPECT_FLOAT_EQ(width_, 27.7f) << bad;
      EXPECT_EQ(ra_, kUntouched) << bad;
    } else {
      EXPECT_FLOAT_EQ(ra_, 83.822083f) << bad;
      EXPECT_EQ(width_, kUntouched) << bad;
    }
    EXPECT_EQ(rotation_, kUntouched) << bad;
  }
  EXPECT_TRUE(NoChildLeft());
}

// A clock that stands at a whole second until the stand-in solver creates the file `gate`,
// then one second later. Its sleeps are real and short.
class GateClock final : public kavtime::Clock {
 public:
  explicit GateClock(fs::path gate) : gate_(std::move(gate)) {}
  uint64_t steady_us() override { return (1000 + (fs::exists(gate_) ? 1 : 0)) * 1'000'000ull; }
  timespec wall() override { return timespec{static_cast<time_t>(steady_us() / 1'000'000), 0}; }
  void sleep_us(uint64_t us) override { std::this_thread::sleep_for(std::chrono::microseconds(us)); }

 private:
  fs::path gate_;
};

// With time-out 0 reading stops after the first line once the starting second has passed,
// and the solver, still running, is stopped rather than waited for.
TEST_F(Solver, TimeoutZeroStopsAfterTheFirstLine) {
  kavtest::UseClock<GateClock> clock(dir_ / "gate");
  WriteSolver(std::string("printf '%s\\n' '") + kCenterLine + "'\n" +
              ": > \"$dir/gate\"\n"
              "sleep 10 > /dev/null 2>&1 < /dev/null\n"
              "printf '%s\\n%s\\n' '" + kSizeLine + "' '" + kRotationLine + "'\n"
              ": > \"$dir/finished\"\n");
  EXPECT_EQ(Solve(0), KAVRIN_ERROR);
  EXPECT_FLOAT_EQ(ra_, 83.822083f);
  EXPECT_EQ(width_, kUntouched);
  EXPECT_EQ(rotation_, kUntouched);
  EXPECT_TRUE(NoChildLeft());
  EXPECT_FALSE(fs::exists(dir_ / "finished"));
}

// A solver that never prints, or closes its output and keeps running, no longer holds the
// call: the time-out ends the wait and the solver is reaped.
TEST_F(Solver, TimeOutBoundsASolverThatHangs) {
  const char *bodies[] = {"exec sleep 30 2> /dev/null < /dev/null\n",
                          "exec > /dev/null\nexec sleep 30 2> /dev/null < /dev/null\n"};
  for (const char *body : bodies) {
    kavtest::UseClock<kavtest::ManualClock> clock;
    WriteSolver(body);
    EXPECT_EQ(Solve(2), KAVRIN_ERROR) << body;
    EXPECT_GE(clock->slept_us(), 2'000'000u) << body;
    EXPECT_TRUE(NoChildLeft()) << body;
  }
}

TEST_F(Solver, ASolverThatCannotStartGivesTheError) {
  WriteOutput({kCenterLine, kSizeLine, kRotationLine});
  WriteSolver("cat \"$dir/out.txt\"\n", /*executable=*/false);
  EXPECT_EQ(Solve(60), KAVRIN_ERROR);
  fs::remove(dir_ / "solve-field");
  setenv("PATH", dir_.c_str(), 1);  // nothing by that name on the search path
  EXPECT_EQ(Solve(60), KAVRIN_ERROR);
  EXPECT_EQ(ra_, kUntouched);
  EXPECT_EQ(width_, kUntouched);
  EXPECT_EQ(rotation_, kUntouched);
  EXPECT_FALSE(fs::exists(dir_ / "argv"));
}

// A file name full of shell syntax reaches the solver as one argument and runs nothing.
TEST_F(Solver, ExecSolvePassesTheFileAsOneArgument) {
  const std::string d = dir_.string();
  const std::string file = d + "/img one; touch " + d + "/pwned1 $(touch " + d + "/pwned2) `touch " + d +
                           "/pwned3` | touch " + d + "/pwned4 && \"q' > " + d + "/pwned5.jpg";
  WriteOutput({"line one", kCenterLine});
  float r = kUntouched, de = kUntouched, w = kUntouched, h = kUntouched, rot = kUntouched;
  std::string out = exec_solve(file, 60, 0.5f, 2.0f, 0, 0, 0, r, de, w, h, rot);
  EXPECT_EQ(out, std::string("line one\n") + kCenterLine + "\n");
  EXPECT_EQ(RecordedArgs(), ExpectedArgs(file, "0.500", "2.000", "40"));
  for (const char *name : {"pwned1", "pwned2", "pwned3", "pwned4", "pwned5.jpg"})
    EXPECT_FALSE(fs::exists(dir_ / name)) << name;
  EXPECT_EQ(r, kUntouched);
  EXPECT_EQ(rot, kUntouched);
  EXPECT_TRUE(NoChildLeft());
}

TEST_F(Solver, ExecSolveAnswersEmptyWhenTheSolverCannotStart) {
  setenv("PATH", (dir_ / "nowhere").c_str(), 1);
  float r = 0, de = 0, w = 0, h = 0, rot = 0;
  EXPECT_EQ(exec_solve("x.jpg", 60, 1, 2, 0, 0, 0, r, de, w, h, rot), "");
}

// Output lines longer than the line buffer arrive in pieces, as with a 128-byte buffer.
TEST_F(Solver, ExecSolveReturnsLongLinesWhole) {
  const std::string longline(300, 'z');
  WriteOutput({longline, "end"});
  float r = 0, de = 0, w = 0, h = 0, rot = 0;
  EXPECT_EQ(exec_solve("x.jpg", 60, 1, 2, 0, 0, 0, r, de, w, h, rot), longline + "\nend\n");
}

}  // namespace
