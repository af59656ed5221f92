// KAVCAM: the time operations on the test clock and the operations that need no device.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "kavrin.h"
#include "support/logs.h"
#include "support/test_env.h"
#include "transport/kavcam.h"

namespace {

// Checks the KAVCAM operations that can run with no camera attached. The timer and the sleep run
// against a manual clock that the test sets and reads back, and a table of calls runs on new
// KAVCAM objects while standard error is captured, so each row can match both the answer and the
// logged line.
TEST(Kavcam, TimerIsWallClockMillisecondsCutTo32Bits) {
  kavtest::UseClock<kavtest::ManualClock> clock(1'000'000'000ull, 1'700'000'000);
  clock->advance_ms(1234);
  const uint64_t wall_ms = 1'700'000'000ull * 1000 + 1234;
  // 1,700,000,001,234 ms needs more than 32 bits; the cut leaves 3,487,919,314.
  EXPECT_EQ(KAVCAM::QGetTimerMS(), static_cast<uint32_t>(wall_ms));
}

TEST(Kavcam, SleepGoesThroughTheClock) {
  kavtest::UseClock<kavtest::ManualClock> clock;
  KAVCAM::QSleep(2000);
  EXPECT_EQ(clock->slept_us(), 2'000'000u);
}

TEST(Kavcam, ReservedAndPlaceholderFreeOperationsAnswerAsDefined) {
  const struct {
    const char *what;
    // A row may prepare the camera first, or drop the answer and return 0 as beginVideo's does,
    // which leaves the log line as its real check.
    std::function<uint32_t(KAVCAM &)> call;
    uint32_t result;
    const char *line;
  } rows[] = {
      {"ReadData_PCIE", [](KAVCAM &c) { return c.ReadData_PCIE(nullptr, nullptr, 0, 0); }, KAVRIN_ERROR,
       "KAVRIN|KAVCAM|ReadData_PCIE|Begin"},
      {"WriteData_PCIE", [](KAVCAM &c) { return c.WriteData_PCIE(nullptr, nullptr, 0, 0); }, KAVRIN_ERROR,
       "KAVRIN|KAVCAM|WriteData_PCIE|Begin"},
      {"KAVGRIVreadUSB2B", [](KAVCAM &c) { return c.KAVGRIVreadUSB2B(nullptr, nullptr, 4096, 3); }, KAVRIN_SUCCESS,
       "KAVRIN|KAVCAM|KAVGRIVreadUSB2B|KAVGRIVreadUSB2B p_size=4096 usbep=0x82"},
      // Only a USB camera is opened; any other connection type answers 0 at once.
      {"openCamera of a PCIe camera",
       [](KAVCAM &c) {
         c.usbtype = KAVCAM::PCIE;
         libusb_device_handle *dh = nullptr;
         return c.openCamera(nullptr, &dh);
       },
       KAVRIN_SUCCESS, ""},
      {"beginVideo sends request 0xB3", [](KAVCAM &c) { (void)c.beginVideo(nullptr); return 0u; }, 0,
       "KAVRIN|KAVCAM|vendTXD_Ex|req 0xb3 index 0x0 value 0x0 length 1"},
  };
  for (const auto &row : rows) {
    // A new camera per row keeps a changed usbtype from reaching the next row.
    KAVCAM cam;
    kavtest::StderrCapture log;
    EXPECT_EQ(row.call(cam), row.result) << row.what;
    // An empty line means no log check, not that the log must be empty.
    if (*row.line) {
      EXPECT_TRUE(log.contains(row.line)) << row.what;
    }
  }
}

}  // namespace
