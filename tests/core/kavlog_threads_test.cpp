// Log calls from many threads at once, as the API, the hot-plug listener and the readers
// make them. ThreadSanitizer reports any shared buffer left unguarded; the checks catch
// lines, stamps and error texts that come out torn, lost or doubled.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/kavlog.h"
#include "kavrin.h"

namespace fs = std::filesystem;

namespace {

constexpr int kWriters = 6;
constexpr int kLines = 300;

struct HookRecord {
  std::mutex mutex;
  std::vector<std::string> bad;
  std::atomic<int> calls{0};
};

void CheckLine(HookRecord &record, const std::string &line) {
  static const std::regex form(R"(KAVRIN\|THREADS\|writer \d+\|line \d+|.*EnableKAVRINLogFile start)");
  ++record.calls;
  if (!std::regex_match(line, form)) {
    std::lock_guard<std::mutex> lock(record.mutex);
    record.bad.push_back(line);
  }
}

TEST(LogThreads, ConcurrentLogCallsKeepEveryOutputWhole) {
  fs::path dir = fs::current_path() / "threads";
  fs::remove_all(dir);
  fs::create_directories(dir);
  setenv("HOME", dir.c_str(), 1);
  gl_msgEnable = false;
  EnableKAVRINLogFile(true);

  HookRecord record;
  std::atomic<bool> stop{false};
  std::atomic<int> torn_errors{0}, foreign_view{0}, bad_stamps{0};

  // Replaces the hook and the log path (same folder either way) while the writers run.
  std::thread swapper([&] {
    std::string path = dir.string();
    for (int i = 0; !stop; ++i) {
      if (i % 3 == 2) {
        SetKAVRINLogFunction({});
      } else {
        SetKAVRINLogFunction([&record](const std::string &line) { CheckLine(record, line); });
      }
      SetKAVRINLogPath(i % 2 ? path.c_str() : nullptr);
      std::this_thread::yield();
    }
  });

  std::vector<std::thread> writers;
  for (int w = 0; w < kWriters; ++w) {
    writers.emplace_back([&, w] {
      static const std::regex stamp(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d:\d{3})");
      static const std::regex error(R"(error of writer \d+ #\d+)");
      const char *view = GetLastErrorInfo();
      for (int n = 0; n < kLines; ++n) {
        OutputDebugPrintf(4, "KAVRIN|THREADS|writer %d|line %d", w, n);
        if (!std::regex_match(GetTimeStamp(), stamp)) ++bad_stamps;
        if (n % 10 == 0) {
          char own[64];
          snprintf(own, sizeof own, "error of writer %d #%d", w, n);
          PutLastErrorInfo(own);
          // This thread's answer follows its own error, whatever the others store.
          if (strcmp(view, own) != 0) ++foreign_view;
          if (!std::regex_match(GetLastErrorInfo(), error)) ++torn_errors;
        }
      }
    });
  }
  for (std::thread &t : writers) t.join();
  stop = true;
  swapper.join();
  SetKAVRINLogFunction({});

  EXPECT_EQ(bad_stamps.load(), 0);
  EXPECT_EQ(torn_errors.load(), 0);
  EXPECT_EQ(foreign_view.load(), 0);
  EXPECT_TRUE(record.bad.empty()) << record.bad.front();

  // One file, created once, holding every writer line exactly once and whole.
  std::vector<fs::path> files;
  for (const auto &entry : fs::directory_iterator(dir / ".kavrin")) files.push_back(entry.path());
  ASSERT_EQ(files.size(), 1u);
  static const std::regex file_line(
      R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d:\d{3} \| KAVRIN\|THREADS\|writer (\d+)\|line (\d+))");
  std::set<std::pair<int, int>> seen;
  std::ifstream in(files[0]);
  int lines = 0;
  for (std::string line; std::getline(in, line); ++lines) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(line, m, file_line)) << line;
    EXPECT_TRUE(seen.emplace(std::stoi(m[1]), std::stoi(m[2])).second) << line;
  }
  EXPECT_EQ(lines, kWriters * kLines);
  EXPECT_EQ(seen.size(), static_cast<size_t>(kWriters * kLines));
}

}  // namespace
