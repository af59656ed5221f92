#include "support/log_capture.h"

#include <algorithm>
#include <mutex>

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

bool LogCapture::contains(const std::string &line) const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return std::find(state_->lines.begin(), state_->lines.end(), line) != state_->lines.end();
}

void LogCapture::clear() {
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->lines.clear();
}

}  // namespace kavtest
