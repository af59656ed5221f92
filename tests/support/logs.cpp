/*
 * Gathers what the code under test logs, by two routes. LogCapture shares a mutex-guarded list
 * with the function it installs as the SDK's log hook, so lines may arrive from other threads
 * while a test reads. StderrCapture lets GoogleTest collect standard error, then reads it back
 * once and splits it into lines.
 */
#include "support/logs.h"

#include <algorithm>
#include <mutex>
#include <sstream>

#include "core/kavlog.h"

namespace kavtest {

struct LogCapture::State {
  mutable std::mutex mutex;
  std::vector<std::string> lines;
};

LogCapture::LogCapture() : state_(std::make_shared<State>()) {
  // The hook holds the state itself, so a line still on its way after the
  // capture has ended finds it alive.
  SetDebugLogFunction([state = state_](const std::string &line) {
    std::lock_guard<std::mutex> lock(state->mutex);
    state->lines.push_back(line);
  });
}

LogCapture::~LogCapture() { SetDebugLogFunction(nullptr); }

std::vector<std::string> LogCapture::lines() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->lines;
}

// Matches a whole line exactly, whereas StderrCapture::contains accepts a part of one.
bool LogCapture::contains(const std::string &line) const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return std::find(state_->lines.begin(), state_->lines.end(), line) != state_->lines.end();
}

void LogCapture::clear() {
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->lines.clear();
}

StderrCapture::StderrCapture() { testing::internal::CaptureStderr(); }

// Calling lines() ends a capture that the test never read, since GoogleTest allows one at a time.
StderrCapture::~StderrCapture() { lines(); }

const std::vector<std::string> &StderrCapture::lines() {
  if (!done_) {
    done_ = true;
    std::istringstream text(testing::internal::GetCapturedStderr());
    for (std::string line; std::getline(text, line);) lines_.push_back(line);
  }
  return lines_;
}

bool StderrCapture::contains(const std::string &text) {
  for (const std::string &line : lines())
    if (line.find(text) != std::string::npos) return true;
  return false;
}

}  // namespace kavtest
