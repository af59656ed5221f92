// The last-error text across threads (also run under ThreadSanitizer): each thread reads the
// reason of its own failing call, whatever the other threads fail or clear meanwhile.
#include <gtest/gtest.h>

#include <barrier>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "core/kavlog.h"
#include "kavrin.h"

namespace {

constexpr int kRounds = 500;

void *const kUnknown = reinterpret_cast<void *>(uintptr_t{0x5999});

// What one thread does each round, and the text it must read right after.
struct Caller {
  const char *name;
  std::function<uint32_t()> call;
  uint32_t answer;
  const char *reason;
};

// Catches a last error kept once for the process: with the threads in step, each reading right
// after all of them made their call, a shared text gives every thread but one the reason of
// another thread's call (or erases the reason of a thread that cleared it before a call that
// succeeded), in every round.
TEST(LastErrorThreads, EachThreadReadsTheReasonOfItsOwnCall) {
  gl_msgEnable = false;
  char model[32];
  const std::vector<Caller> callers = {
      {"unknown handle", [] { return SetKAVRINBinMode(kUnknown, 2, 2); }, KAVRIN_ERROR, "handle to index error"},
      {"identifier without a model",
       [&model] { return GetKAVRINModel("KAVDevelopDev", model); },
       KAVRIN_ERROR,
       "id format error,correct format:KAVxxx-xxxxxxxxx"},
      // Clears its text first, as a caller that wants only the next call's reason does.
      {"cleared, then a call that succeeds",
       [] {
         PutLastErrorInfo("");
         char own[32];
         return GetKAVRINModel("KAVDevelopDev-0123", own);
       },
       0u,
       ""},
  };
  std::barrier step(static_cast<std::ptrdiff_t>(callers.size()));
  std::vector<int> wrong(callers.size(), 0);
  std::vector<std::string> first_wrong(callers.size());
  std::vector<std::thread> threads;
  for (size_t i = 0; i < callers.size(); ++i) {
    threads.emplace_back([&, i] {
      const Caller &c = callers[i];
      EXPECT_STREQ(GetKAVRINLastError(), "No Error Info Or Unrecorded Error Info") << c.name;
      for (int round = 0; round < kRounds; ++round) {
        const uint32_t answer = c.call();
        step.arrive_and_wait();  // every thread has made its call
        const std::string read = GetKAVRINLastError();
        if (answer != c.answer || read != c.reason) {
          if (wrong[i]++ == 0) first_wrong[i] = std::to_string(answer) + " \"" + read + "\"";
        }
        step.arrive_and_wait();  // every thread has read
      }
    });
  }
  for (std::thread &t : threads) t.join();
  for (size_t i = 0; i < callers.size(); ++i)
    EXPECT_EQ(wrong[i], 0) << callers[i].name << ": first wrong answer " << first_wrong[i];
}

}  // namespace
