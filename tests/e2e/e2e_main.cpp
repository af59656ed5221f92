// The main of the end-to-end test binaries. umockdev's preload library must be in the process
// from its start (and, under AddressSanitizer, after the sanitizer runtime): a binary started
// without it starts itself again with it, so that ctest, a debugger or a developer can run it
// plainly.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "support/test_directory.h"

#if defined(__SANITIZE_ADDRESS__)
// As in the other test binaries (support/test_main.cpp): the shadow of the gigabyte frame
// buffers on huge pages, which changes no check and saves seconds per test.
extern "C" const char *__asan_default_options() { return "no_huge_pages_for_shadow=0"; }
#endif

int main(int argc, char **argv) {
  const char *preload = std::getenv("LD_PRELOAD");
  if (preload == nullptr || std::strstr(preload, "libumockdev-preload.so") == nullptr) {
    std::string value = KAVRIN_E2E_PRELOAD;
    if (preload != nullptr && *preload != '\0') value += std::string(":") + preload;
    setenv("LD_PRELOAD", value.c_str(), 1);
    execv("/proc/self/exe", argv);
    std::perror("e2e: cannot start again with umockdev's preload library");
    return 1;
  }
  testing::InitGoogleTest(&argc, argv);
  kavtest::EnterTestDirectory();  // the files handed to the started processes are the case's own
  return RUN_ALL_TESTS();
}
