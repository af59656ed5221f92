// The main of every test binary: GoogleTest's own, plus a directory of its own for each test
// process (support/test_directory.h) and one check after each test.
//
// A call on a libusb handle that is unknown or already closed, a transfer freed in flight
// or an ended context used is a use after free on the real libusb, yet on the simulated
// bus it only fails that one call, and the test may well pass. So the simulators keep a
// list of such misuses (the simulated card counts its calls on unknown or closed card
// handles likewise), and every test that leaves one there fails here, whether it looked
// at the list or not. A test that provokes one on purpose takes it with
// sim::bus().take_misuses() or fpgasim::take_handle_misuses().
#include <gtest/gtest.h>

#include <string>

#include "sim/bus/bus.h"
#include "sim/pcie/fpga_sim.h"
#include "support/test_directory.h"
#include "support/test_env.h"

namespace {

class MisuseCheck : public ::testing::EmptyTestEventListener {
  // Runs before the result printer's own end-of-test line, so that a failure added here
  // shows as this test's.
  void OnTestEnd(const ::testing::TestInfo &) override {
    // A callback still being delivered may yet close a camera.
    kavtest::WaitForMessages();
    for (const std::string &what : sim::bus().take_misuses()) ADD_FAILURE() << "simulated libusb misuse: " << what;
    if (int n = fpgasim::take_handle_misuses(); n != 0)
      ADD_FAILURE() << "simulated PCIe card: " << n << " calls on an unknown or closed card handle";
  }
};

}  // namespace

#if defined(__SANITIZE_ADDRESS__)
// AddressSanitizer's defaults for the test binaries (ASAN_OPTIONS still adds to them). A camera's
// frame buffers are gigabytes, and the sanitizer marks the shadow of each on allocation and
// release: on huge pages that costs a fraction of a second, on small ones many seconds where
// fresh pages come slowly. The checks stay the same.
extern "C" const char *__asan_default_options() { return "no_huge_pages_for_shadow=0"; }
#endif

int main(int argc, char **argv) {
  ::testing::InitGoogleTest(&argc, argv);
  kavtest::EnterTestDirectory();
  ::testing::UnitTest::GetInstance()->listeners().Append(new MisuseCheck);
  return RUN_ALL_TESTS();
}
