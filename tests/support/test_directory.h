// A directory of its own for each test process.
//
// ctest starts a binary once per test case, and the cases of one binary run side by side. The
// library reads kavrin.ini from the working directory and writes its logs below HOME, and the
// end-to-end tests hand files to the processes they start through it, so two cases sharing a
// directory would see each other's files. With KAVRIN_TEST_ROOT set (the ctest registration
// sets it), a process that runs a single test case starts in a fresh directory
// <root>/<test name>, which is also its HOME, before any test code runs.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace kavtest {

// Call after InitGoogleTest. The directory is entered only for a filter that names one
// registered test exactly, so it is always a path below the root made of the test's own name.
inline void EnterTestDirectory() {
  const char *root = std::getenv("KAVRIN_TEST_ROOT");
  if (root == nullptr || *root == '\0') return;
  const std::string filter = GTEST_FLAG_GET(filter);
  const ::testing::UnitTest &unit = *::testing::UnitTest::GetInstance();
  for (int i = 0; i < unit.total_test_suite_count(); ++i) {
    const ::testing::TestSuite &suite = *unit.GetTestSuite(i);
    for (int j = 0; j < suite.total_test_count(); ++j) {
      const ::testing::TestInfo &test = *suite.GetTestInfo(j);
      if (filter != std::string(test.test_suite_name()) + "." + test.name()) continue;
      const std::filesystem::path dir = std::filesystem::path(root) / filter;
      std::filesystem::remove_all(dir);
      std::filesystem::create_directories(dir);
      std::filesystem::current_path(dir);
      setenv("HOME", dir.c_str(), 1);
      return;
    }
  }
}

}  // namespace kavtest
