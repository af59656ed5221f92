// Collects the log lines that pass the level, through the SDK's log hook.
#pragma once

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

}  // namespace kavtest
