// A working directory of a test's own, optionally with a kavrin.ini: the test cases of one
// binary share the binary's directory, and the library reads kavrin.ini from the current one.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace kavtest {

class TestDir {
 public:
  // Enters <current>/<prefix>-<test name>, emptied, and writes `ini` there as kavrin.ini
  // (no file when empty).
  explicit TestDir(const std::string &ini = "", const std::string &prefix = "case") {
    home_ = std::filesystem::current_path();
    std::filesystem::path dir = home_ / (prefix + "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    std::filesystem::current_path(dir);
    if (!ini.empty()) std::ofstream("kavrin.ini") << ini;
  }
  ~TestDir() { std::filesystem::current_path(home_); }
  TestDir(const TestDir &) = delete;
  TestDir &operator=(const TestDir &) = delete;

 private:
  std::filesystem::path home_;
};

}  // namespace kavtest
