// What the code under test logs: the lines that pass the level, collected through the SDK's log
// hook; what it writes to standard error; and checks on collected lines.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace kavtest {

// Installs the log hook for its lifetime and keeps every line it receives.
class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture &) = delete;
  LogCapture &operator=(const LogCapture &) = delete;

  std::vector<std::string> lines() const;
  bool contains(const std::string &line) const;
  void clear();

 private:
  struct State;
  std::shared_ptr<State> state_;
};

// Captures standard error from construction until lines() is first called. The SDK echoes
// every log line there until the library is started, so a test can read the lines of a call
// without a log hook.
class StderrCapture {
 public:
  StderrCapture();
  ~StderrCapture();
  StderrCapture(const StderrCapture &) = delete;
  StderrCapture &operator=(const StderrCapture &) = delete;

  // Ends the capture (on the first call) and answers the lines written.
  const std::vector<std::string> &lines();
  // True when a captured line contains `text`.
  bool contains(const std::string &text);

 private:
  bool done_ = false;
  std::vector<std::string> lines_;
};

// Whether `expected` appear in `lines` in this order (other lines may come between).
inline ::testing::AssertionResult InOrder(const std::vector<std::string> &lines,
                                          const std::vector<std::string> &expected) {
  size_t at = 0;
  for (const std::string &line : lines) {
    if (at < expected.size() && line == expected[at]) ++at;
  }
  if (at == expected.size()) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "missing or out of order: \"" << expected[at] << "\"";
}

// The first line of the capability query IsKAVRINControlAvailable for `control`: the
// feature calls ask their capability through it.
inline std::string GateLine(int control) {
  return "KAVRIN | KAVRIN | IsKAVRINControlAvailable | START | controlID = " + std::to_string(control);
}

}  // namespace kavtest
