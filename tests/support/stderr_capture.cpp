/*
 * Reads GoogleTest's stderr capture once and serves later calls from the stored lines.
 */
#include "support/stderr_capture.h"

#include <gtest/gtest.h>

#include <sstream>

namespace kavtest {

StderrCapture::StderrCapture() { testing::internal::CaptureStderr(); }

// Ends a capture the test never read; GoogleTest allows only one stderr capture at a time.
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
