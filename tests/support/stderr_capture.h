// Collects what the code under test writes to standard error, line by line. The
// SDK echoes every log line there until the library is started, so a test can read
// the lines of a call without a log hook.
#pragma once

#include <string>
#include <vector>

namespace kavtest {

// Captures standard error from construction until lines() is first called.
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

}  // namespace kavtest
