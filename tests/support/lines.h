// Checks on the lines a test collected (log lines, calls recorded in order).
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kavtest {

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
