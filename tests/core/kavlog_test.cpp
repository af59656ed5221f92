/*
 * Tests the library's log: which messages pass the level, and how a passing line reaches standard
 * error, the log file and the log hook, each switched on its own. It also covers the last-error
 * text and the switches that log their own change. Level, switches and hook are global, so tests
 * set the ones they vary and read the lines through LogCapture or a hook of their own. LogTest
 * adds a manual clock and a HOME folder for each test, which makes file names and time stamps
 * exact.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/kavconfig.h"
#include "core/kavlog.h"
#include "kavrin.h"
#include "support/logs.h"
#include "support/test_env.h"

namespace fs = std::filesystem;
using kavtest::LogCapture;
using Lines = std::vector<std::string>;

namespace {

// The manual clock starts at 1'700'000'000 s: 2023-11-14 22:13:20 UTC.
constexpr char kFileName[] = "kavrin-2023-11-14 22-13-20:000.log";

// Test cases of this binary run side by side: each gets a folder of its own and uses it as HOME.
class LogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // File names and stamps are compared as UTC text, so the zone is fixed; tzset makes the C
    // library take up the changed variable.
    setenv("TZ", "UTC", 1);
    tzset();
    const auto *info = ::testing::UnitTest::GetInstance()->current_test_info();
    dir_ = fs::current_path() / (std::string("log-") + info->test_suite_name() + "-" + info->name());
    // A folder left by an earlier run would hold old log files and break the checks that nothing
    // was created.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    setenv("HOME", dir_.c_str(), 1);
  }

  // The default name fits only a file created before the test moves the clock, because the name
  // carries the time of creation.
  fs::path LogFile(const char *name = kFileName) const { return dir_ / ".kavrin" / name; }

  // Time stands still until a test calls advance_ms, so lines logged without a step between them
  // carry the same stamp.
  kavtest::UseClock<kavtest::ManualClock> clock_;
  fs::path dir_;
};

// A missing file gives an empty list, so callers can read before the log file exists. A line's
// closing newline adds no entry, but a second newline after it gives an empty one.
Lines ReadLines(const fs::path &path) {
  Lines lines;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// ---- Level rule ----------------------------------------------------------------

struct LevelCase {
  std::optional<uint8_t> configured;  // none: the built-in level 4
  int message;
  bool passes;
};

TEST(LogLevel, PassesMessagesWhoseLevelIsNotAboveTheConfiguredOne) {
  const LevelCase cases[] = {
      {std::nullopt, 4, true}, {std::nullopt, 2, true}, {std::nullopt, 5, false},
      {std::nullopt, -1, false},  // negative levels read as huge unsigned ones
      {3, 4, false},           {3, 2, true},           {2, 2, true},
      {2, 3, false},           {1, 2, false},          {0, 0, true},
  };
  for (const LevelCase &c : cases) {
    SCOPED_TRACE(testing::Message() << "configured " << (c.configured ? int(*c.configured) : -1) << " message "
                                    << c.message);
    // The level outlives a case, so it is put back to 4 before each; otherwise a row without a
    // configured level would run with that of the row before.
    gl_msgLevel = 4;
    if (c.configured) SetKAVRINLogLevel(*c.configured);
    // Capturing begins after the level is set, which keeps the setter's own start line out of the
    // result.
    LogCapture capture;
    OutputDebugPrintf(c.message, "KAVRIN|KAVLOG_TEST|Level|%d", c.message);
    Lines expected;
    if (c.passes) expected.push_back("KAVRIN|KAVLOG_TEST|Level|" + std::to_string(c.message));
    EXPECT_EQ(capture.lines(), expected);
  }
}

// A message above the level must be dropped before its arguments are read.
TEST(LogLevel, DroppedMessageIsNeverFormatted) {
  SetKAVRINLogLevel(3);
  LogCapture capture;
  OutputDebugPrintf(4, "%s", reinterpret_cast<const char *>(1));  // would fault if formatted
  EXPECT_TRUE(capture.lines().empty());
}

TEST(LogLevel, SettersWriteTheirStartLineBeforeTakingEffect) {
  LogCapture capture;
  SetKAVRINLogLevel(2);
  EXPECT_EQ(gl_msgLevel.load(), 2u);
  EnableKAVRINLogFile(false);  // level 4: dropped now
  SetKAVRINLogLevel(4);        // its own line still meets level 2: dropped
  EnableKAVRINLogFile(false);
  // Four calls leave two lines: the first setter still met level 4, and the last call met the
  // level 4 that the third had put back.
  EXPECT_EQ(capture.lines(), (Lines{"|KAVRIN|kavlog.cpp|SetKAVRINLogLevel start",
                                    "|KAVRIN|kavlog.cpp|EnableKAVRINLogFile start"}));
}

// ---- The three outputs -------------------------------------------------------

struct OutputCase {
  bool echo;
  bool file;
  bool hook;
};

TEST_F(LogTest, EachOutputGetsTheLineOnlyWhileItIsOn) {
  // The eight rows are all combinations of the three outputs, so an output that depends on another
  // one shows.
  const OutputCase cases[] = {
      {false, false, false}, {true, false, false}, {false, true, false}, {false, false, true},
      {true, true, true},    {true, false, true},  {false, true, true},  {true, true, false},
  };
  int n = 0;
  for (const OutputCase &c : cases) {
    SCOPED_TRACE(testing::Message() << "echo " << c.echo << " file " << c.file << " hook " << c.hook);
    std::string text = "KAVRIN|KAVLOG_TEST|Outputs|line " + std::to_string(++n);
    // The globals are set directly because the setter functions would log lines of their own.
    gl_msgEnable = c.echo;
    gl_logEnable = c.file;
    std::optional<LogCapture> capture;
    if (c.hook) capture.emplace();
    // The file keeps the lines of earlier rows, so a row is judged by what it adds: one stamped
    // line with the file on, none with it off.
    Lines before = ReadLines(LogFile());

    testing::internal::CaptureStderr();
    OutputDebugPrintf(4, "%s", text.c_str());
    std::string err = testing::internal::GetCapturedStderr();

    // The newline belongs to the echo; the hook gets the bare text.
    EXPECT_EQ(err, c.echo ? text + "\n" : "");
    if (capture) {
      EXPECT_EQ(capture->lines(), Lines{text});
    }
    Lines after = ReadLines(LogFile());
    if (c.file) {
      before.push_back("2023-11-14 22:13:20:000 | " + text);
    }
    EXPECT_EQ(after, before);
  }
}

TEST_F(LogTest, LongMessageIsCutAt4094CharactersAndANewline) {
  struct Case {
    size_t length;
    std::string delivered;
  };
  // The limit shows at 4094 characters: all of them are delivered, but with a newline added. From
  // there on the rest is dropped, so 5000 characters give the same result. The echo then puts its
  // own newline behind that one.
  const Case cases[] = {
      {4093, std::string(4093, 'x')},
      {4094, std::string(4094, 'x') + "\n"},
      {5000, std::string(4094, 'x') + "\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.length);
    LogCapture capture;
    testing::internal::CaptureStderr();
    OutputDebugPrintf(4, "%s", std::string(c.length, 'x').c_str());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.delivered + "\n");
    EXPECT_EQ(capture.lines(), Lines{c.delivered});
  }
}

// ---- Log file ----------------------------------------------------------------

TEST_F(LogTest, FileIsCreatedByTheNextPassingMessageAndTakesStampedLines) {
  gl_msgEnable = false;
  EnableKAVRINLogFile(true);
  // The start line of EnableKAVRINLogFile is written before the switch takes effect, so it creates
  // no file. Neither does a message above the level.
  EXPECT_FALSE(fs::exists(dir_ / ".kavrin"));
  OutputDebugPrintf(5, "dropped");
  EXPECT_FALSE(fs::exists(dir_ / ".kavrin"));

  // The file is named after its first line at 250 ms and keeps that name. The second line comes
  // 250 + 1007 = 1257 ms after the clock's start and is stamped 22:13:21:257.
  clock_->advance_ms(250);
  OutputDebugPrintf(4, "KAVRIN|KAVLOG_TEST|File|first");
  clock_->advance_ms(1007);
  OutputDebugPrintf(2, "KAVRIN|KAVLOG_TEST|File|second");

  // A space between date and time, a colon before the milliseconds.
  fs::path file = LogFile("kavrin-2023-11-14 22-13-20:250.log");
  ASSERT_TRUE(fs::exists(file));
  EXPECT_EQ(ReadLines(file), (Lines{"2023-11-14 22:13:20:250 | KAVRIN|KAVLOG_TEST|File|first",
                                    "2023-11-14 22:13:21:257 | KAVRIN|KAVLOG_TEST|File|second"}));

  // Turning it off writes its own start line, then nothing more.
  EnableKAVRINLogFile(false);
  OutputDebugPrintf(4, "KAVRIN|KAVLOG_TEST|File|third");
  Lines lines = ReadLines(file);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[2], "2023-11-14 22:13:21:257 | |KAVRIN|kavlog.cpp|EnableKAVRINLogFile start");
  // One entry in the folder shows that the later lines opened no second file.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_ / ".kavrin"), fs::directory_iterator()), 1);
}

// The caller's text may be freed right after the call.
TEST_F(LogTest, LogPathIsCopiedNotKept) {
  gl_msgEnable = false;
  fs::path elsewhere = dir_ / "elsewhere";
  fs::create_directories(elsewhere);
  auto text = std::make_unique<std::string>(elsewhere.string());
  SetKAVRINLogPath(text->data());
  // Overwriting the text before freeing it makes a kept pointer show as a wrong path, even if the
  // freed memory were still readable.
  text->assign(text->size(), 'z');
  text.reset();

  EnableKAVRINLogFile(true);
  OutputDebugPrintf(4, "KAVRIN|KAVLOG_TEST|Path|line");
  EXPECT_EQ(ReadLines(elsewhere / ".kavrin" / kFileName), Lines{"2023-11-14 22:13:20:000 | KAVRIN|KAVLOG_TEST|Path|line"});
  // A path that was set takes the place of HOME, so nothing appears there.
  EXPECT_FALSE(fs::exists(dir_ / ".kavrin"));
}

TEST_F(LogTest, WithoutHomeOrPathNothingIsCreatedUntilHomeAppears) {
  gl_msgEnable = false;
  unsetenv("HOME");
  LogCapture capture;
  EnableKAVRINLogFile(true);
  OutputDebugPrintf(4, "KAVRIN|KAVLOG_TEST|NoHome|line");
  EXPECT_TRUE(capture.contains("KAVRIN|KAVLOG_TEST|NoHome|line"));
  EXPECT_FALSE(fs::exists(dir_ / ".kavrin"));
  // Formatting a null HOME into the path could give a folder of this name in the working
  // directory.
  EXPECT_FALSE(fs::exists(fs::current_path() / "(null)"));

  // Creation is tried again by every passing message.
  setenv("HOME", dir_.c_str(), 1);
  OutputDebugPrintf(4, "KAVRIN|KAVLOG_TEST|NoHome|later");
  // Only the later line is in the file: a message logged while there was no folder to write to is
  // not kept for it.
  EXPECT_EQ(ReadLines(LogFile()), Lines{"2023-11-14 22:13:20:000 | KAVRIN|KAVLOG_TEST|NoHome|later"});
}

// A file line far longer than a line buffer of 512 bytes is written whole.
TEST_F(LogTest, LongFileLineIsWrittenWhole) {
  gl_msgEnable = false;
  EnableKAVRINLogFile(true);
  std::string text(1000, 'y');
  OutputDebugPrintf(4, "%s", text.c_str());
  OutputDebugPrintf(4, "%s", std::string(5000, 'z').c_str());
  // The 5000 characters are cut to 4094 plus a newline, and the file adds its own newline, hence
  // the empty last entry.
  EXPECT_EQ(ReadLines(LogFile()), (Lines{"2023-11-14 22:13:20:000 | " + text,
                                         "2023-11-14 22:13:20:000 | " + std::string(4094, 'z'), ""}));
}

TEST_F(LogTest, VanishedFileIsNotCreatedAgain) {
  gl_msgEnable = false;
  EnableKAVRINLogFile(true);
  OutputDebugPrintf(4, "KAVRIN|KAVLOG_TEST|Vanish|one");
  ASSERT_TRUE(fs::remove(LogFile()));
  LogCapture capture;
  OutputDebugPrintf(4, "KAVRIN|KAVLOG_TEST|Vanish|two");
  EXPECT_EQ(capture.lines(), Lines{"KAVRIN|KAVLOG_TEST|Vanish|two"});
  // The clock has not moved, so a file created again would have this same name and be found here.
  EXPECT_FALSE(fs::exists(LogFile()));
}

// ".kavrin" exists but is no folder: the file cannot be created, every message tries again.
TEST_F(LogTest, FileThatCannotBeCreatedIsReportedAndRetried) {
  gl_msgEnable = false;
  // The temporary stream is closed at the end of this statement, so the plain file is in place
  // before logging starts.
  std::ofstream(dir_ / ".kavrin") << "not a folder";
  EnableKAVRINLogFile(true);
  LogCapture capture;
  testing::internal::CaptureStdout();
  OutputDebugPrintf(4, "KAVRIN|KAVLOG_TEST|Blocked|one");
  OutputDebugPrintf(4, "KAVRIN|KAVLOG_TEST|Blocked|two");
  std::string out = testing::internal::GetCapturedStdout();
  std::string report = "feiled " + LogFile().string() + "\n";
  // Each message tries to create the file and reports the failure on standard output, so the
  // report comes twice. The hook still gets both lines.
  EXPECT_EQ(out, report + report);
  EXPECT_EQ(capture.lines().size(), 2u);
}

TEST_F(LogTest, TimeStampHasMilliseconds) {
  EXPECT_STREQ(GetTimeStamp(), "2023-11-14 22:13:20:000");
  // 3007 ms are 3 s and 7 ms; the milliseconds are padded to three digits.
  clock_->advance_ms(3007);
  EXPECT_STREQ(GetTimeStamp(), "2023-11-14 22:13:23:007");
}

// ---- Last error -------------------------------------------------------------------

TEST(LastError, StartsWithTheNoErrorText) {
  // This holds only on a thread that has stored no error yet, since a stored text replaces this
  // one.
  EXPECT_STREQ(GetLastErrorInfo(), "No Error Info Or Unrecorded Error Info");
  EXPECT_STREQ(GetKAVRINLastError(), "No Error Info Or Unrecorded Error Info");
}

TEST(LastError, StoresTextsThatFitAndReplacesTheOthers) {
  struct Case {
    const char *what;
    std::optional<std::string> text;
    std::string stored;
  };
  // The longest text stored as given has 4095 characters. A longer one is replaced as a whole, not
  // cut, and null gets a text of its own while an empty text is stored as empty.
  const Case cases[] = {
      {"ordinary", "handle to index error", "handle to index error"},
      {"empty", "", ""},
      {"null", std::nullopt, "Invalid Error Info"},
      {"4095 characters", std::string(4095, 'e'), std::string(4095, 'e')},
      {"4096 characters", std::string(4096, 'e'), "Excessive Error Info"},
      {"5000 characters", std::string(5000, 'e'), "Excessive Error Info"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // A known text is stored first, so a call that left the old one in place would fail, also for
    // the empty text.
    PutLastErrorInfo("previous");
    PutLastErrorInfo(c.text ? c.text->c_str() : nullptr);
    EXPECT_EQ(GetLastErrorInfo(), c.stored);
    EXPECT_EQ(GetKAVRINLastError(), c.stored);
  }
}

// Within one thread the answered text follows that thread's later errors.
TEST(LastError, AnsweredTextFollowsTheThreadsOwnLaterErrors) {
  // The pointer is taken before the error is stored and still shows the new text. A caller that
  // needs the old text must copy it before the next error.
  const char *text = GetKAVRINLastError();
  PutLastErrorInfo("camera lost");
  EXPECT_STREQ(text, "camera lost");
}

// The macro logs the name of the function it stands in, so renaming these helpers changes the
// lines expected below.
void OpenSomething() { KAVRIN_LOG_ERROR("handle to index error"); }
void FailWithLongText() { KAVRIN_LOG_ERROR(std::string(5000, 'e').c_str()); }

TEST(LastError, ErrorLineCarriesFileFunctionAndStoredText) {
  LogCapture capture;
  OpenSomething();
  EXPECT_STREQ(GetLastErrorInfo(), "handle to index error");
  FailWithLongText();
  // The second line shows the stored replacement, not the 5000 characters that were passed in.
  EXPECT_EQ(capture.lines(), (Lines{"KAVRINERROR | kavlog_test.cpp | OpenSomething | handle to index error",
                                    "KAVRINERROR | kavlog_test.cpp | FailWithLongText | Excessive Error Info"}));
}

// ---- Switches ------------------------------------------------------------------

TEST(LogSwitches, EchoSwitchHonoursTheForceSetting) {
  struct Case {
    bool force;
    bool before;
    bool enable;
    bool after;
    Lines lines;
  };
  const std::string line = "KAVRIN||EnableKAVRINMessage| set gl_msgEnable from:  ";
  // With the force setting, a request to switch off is logged as 1 to 0 but the echo ends on. A
  // second line, marked with the setting's name, follows the first.
  const Case cases[] = {
      {false, true, false, false, {line + "1  to: 0"}},
      {false, false, true, true, {line + "0  to: 1"}},
      {true, true, false, true, {line + "1  to: 0", line + "1  to: 0  by [gl_msgEnable_force]"}},
      {true, false, true, true, {line + "0  to: 1", line + "1  to: 1  by [gl_msgEnable_force]"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "force " << c.force << " enable " << c.enable);
    gl_msgEnable_force = c.force;
    gl_msgEnable = c.before;
    LogCapture capture;
    // The switch lines may be echoed while the call runs; they are caught and discarded to keep
    // them out of the test's output.
    testing::internal::CaptureStderr();
    EnableKAVRINMessage(c.enable);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(gl_msgEnable.load(), c.after);
    EXPECT_EQ(capture.lines(), c.lines);
  }
}

TEST(LogSwitches, TestModeAndEqualisationSwitchesLogOldAndNewValue) {
  struct Case {
    void (*call)(bool);
    std::atomic<bool> *global;
    std::string line;
  };
  // Both switches must be off at the start, because the first line expected of each is the change
  // from 0 to 1.
  const Case cases[] = {
      {EnableKAVRINMessageTest, &is_test_sdk, "KAVRIN||EnableKAVRINMessageTest| set is_test_sdk from:  "},
      {set_histogram_equalization, &histogram_equalization,
       "KAVRIN||EnableKAVRINMessageTest| set histogram_equalization from:  "},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.line);
    LogCapture capture;
    c.call(true);
    EXPECT_TRUE(c.global->load());
    c.call(false);
    EXPECT_FALSE(c.global->load());
    EXPECT_EQ(capture.lines(), (Lines{c.line + "0  to: 1", c.line + "1  to: 0"}));
  }
}

// The text is logged as it is: a '%' in it is no format.
TEST(LogSwitches, OutputKAVRINDebugLogsTheTextAtLevel4) {
  LogCapture capture;
  OutputKAVRINDebug("caller says 100%d");
  OutputKAVRINDebug(nullptr);
  SetKAVRINLogLevel(3);
  OutputKAVRINDebug("dropped");
  // The null text adds no line. The setter's line is there because it was still judged by the old
  // level.
  EXPECT_EQ(capture.lines(), (Lines{"caller says 100%d", "|KAVRIN|kavlog.cpp|SetKAVRINLogLevel start"}));
}

// ---- Log hook --------------------------------------------------------------------

TEST(LogHook, EmptyFunctionRemovesTheHook) {
  int calls = 0;
  SetKAVRINLogFunction([&calls](const std::string &) { ++calls; });
  OutputDebugPrintf(4, "one");
  // The hook holds a reference to the local counter, so it must be gone before the test returns.
  SetKAVRINLogFunction({});
  OutputDebugPrintf(4, "two");
  EXPECT_EQ(calls, 1);
}

// A throwing hook must not carry the exception out through an API call.
TEST(LogHook, ThrowingHookIsContainedAndEchoStillHappens) {
  SetKAVRINLogFunction([](const std::string &) { throw std::runtime_error("hook failed"); });
  testing::internal::CaptureStderr();
  EXPECT_NO_THROW(OutputKAVRINDebug("still echoed"));
  // The echo is complete although the hook threw, so a failing hook does not cost the other output
  // its line.
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "still echoed\n");
  SetKAVRINLogFunction({});
}

// A hook that logs itself must not deadlock on the hook's guard.
TEST(LogHook, HookMayLogAgain) {
  Lines seen;
  SetKAVRINLogFunction([&seen](const std::string &line) {
    seen.push_back(line);
    // The line is stored before the size is tested, so only the outer message logs again. Without
    // this condition the hook would call itself without end.
    if (seen.size() == 1) OutputDebugPrintf(4, "from the hook");
  });
  OutputDebugPrintf(4, "outer");
  SetKAVRINLogFunction({});
  EXPECT_EQ(seen, (Lines{"outer", "from the hook"}));
}

}  // namespace
