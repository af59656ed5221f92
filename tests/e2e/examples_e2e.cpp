// The examples of examples/ as a user runs them: the C program and the Python script, each
// against an FEV camera on the real libusb under umockdev (a camera that follows the region
// the SDK sets, with a small sensor, so that its frame buffers stay small under the
// sanitizer), each writing a single frame as a 16-bit PGM file whose samples must be the ones
// the camera sent.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

#include "e2e/e2e_camera.h"

namespace {

using e2e::kHeight;
using e2e::kWidth;

constexpr uint32_t kRow0 = sim::FevCameraModel::kHeaderLines;
const std::string kHeader = "P5\n" + std::to_string(kWidth) + " " + std::to_string(kHeight) + "\n65535\n";

std::string ReadFile(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Checks a PGM file against the frame the camera sent: the header, the length, and every
// sample, most significant byte first. The camera's window starts below its header lines.
void ExpectCameraFrame(const std::string &path) {
  const std::string pgm = ReadFile(path);
  ASSERT_EQ(pgm.substr(0, kHeader.size()), kHeader);
  ASSERT_EQ(pgm.size(), kHeader.size() + size_t{kWidth} * kHeight * 2);
  const auto *samples = reinterpret_cast<const uint8_t *>(pgm.data() + kHeader.size());
  size_t wrong = 0;
  for (uint32_t r = 0; r < kHeight; ++r) {
    for (uint32_t c = 0; c < kWidth; ++c) {
      const size_t at = (size_t{r} * kWidth + c) * 2;
      const uint16_t got = static_cast<uint16_t>(samples[at] << 8 | samples[at + 1]);
      const uint16_t sent = sim::Usb3Sample(kRow0 + r, c);
      if (got != sent && wrong++ < 5) ADD_FAILURE() << "row " << r << " column " << c << ": " << got << ", sent " << sent;
    }
  }
  EXPECT_EQ(wrong, 0u);
  // The samples vary (a file of one value would pass a careless comparison of a few pixels).
  EXPECT_NE(sim::Usb3Sample(kRow0, 0), sim::Usb3Sample(kRow0 + kHeight - 1, kWidth - 1));
}

const std::vector<std::string> kRegion = {"0", "0", std::to_string(kWidth), std::to_string(kHeight)};

// Catches a C example that no longer builds against kavrin.h or no longer takes a frame on the
// real libusb, and a PGM with another header, length, byte order or pixels than the camera's.
TEST(Examples, TheCProgramWritesTheCamerasFrameAsPgm) {
  e2e::UmockBus::get().add(e2e::FevInfo(), e2e::FevModel());
  std::remove("c.pgm");
  std::vector<std::string> argv = {KAVRIN_SINGLE_FRAME, "20000", "c.pgm"};
  argv.insert(argv.end(), kRegion.begin(), kRegion.end());
  std::string out;
  ASSERT_EQ(e2e::Run(argv, &out), 0) << out;
  EXPECT_EQ(out, "c.pgm: 64x48, 16 bits, exposure 20000 us\n");
  ExpectCameraFrame("c.pgm");
}

// Catches a C example that crashes or answers success without a camera or with bad arguments.
TEST(Examples, TheCProgramRefusesWithoutCameraOrWithBadArguments) {
  e2e::UmockBus::get();  // an empty bus
  const std::vector<std::vector<std::string>> cases = {
      {KAVRIN_SINGLE_FRAME, "20000", "none.pgm"},                      // no camera
      {KAVRIN_SINGLE_FRAME, "-5", "none.pgm"},                         // no exposure
      {KAVRIN_SINGLE_FRAME, "nan", "none.pgm"},                        // no number
      {KAVRIN_SINGLE_FRAME, "20000", "none.pgm", "0", "0", "-64", "48"},  // no region
      {KAVRIN_SINGLE_FRAME, "20000"},                                  // no file
  };
  for (const auto &argv : cases) {
    std::string out;
    EXPECT_NE(e2e::Run(argv, &out), 0) << argv.size() << " arguments: " << out;
    EXPECT_NE(access("none.pgm", F_OK), 0);
  }
}

#ifdef KAVRIN_PYTHON
// Catches a Python example that no longer runs against the installed module's interface (a
// method renamed, an argument changed), a PGM unlike the camera's frame, and a live loop that
// does not count its frames.
TEST(Examples, ThePythonScriptWritesThePgmAndRunsALiveLoop) {
  e2e::UmockBus::get().add(e2e::FevInfo(), e2e::FevModel());
  std::remove("py.pgm");
  std::vector<std::string> env = {std::string("PYTHONPATH=") + KAVRIN_PY_PROD, "PYTHONDONTWRITEBYTECODE=1"};
#ifdef KAVRIN_E2E_SANITIZE
  // The interpreter's own allocations are not ours; the shadow on huge pages as in e2e_main.cpp.
  env.push_back("ASAN_OPTIONS=detect_leaks=0:no_huge_pages_for_shadow=0");
#endif
  std::vector<std::string> argv = {KAVRIN_PYTHON, KAVRIN_EXAMPLES_DIR "/single_frame.py", "20000", "py.pgm", "--region"};
  argv.insert(argv.end(), kRegion.begin(), kRegion.end());
  argv.insert(argv.end(), {"--live-frames", "5"});
  std::string out;
  ASSERT_EQ(e2e::Run(argv, &out, env), 0) << out;
  ExpectCameraFrame("py.pgm");
  const std::regex lines(
      "py\\.pgm: 64x48, exposure 20000 us\n"
      "live: 5 frames of 64x48 at 16 bits, [0-9]+\\.[0-9] frames/s, [0-9]+ dropped \\(estimated from the gaps\\)\n");
  EXPECT_TRUE(std::regex_match(out, lines)) << out;
}
#endif

}  // namespace
