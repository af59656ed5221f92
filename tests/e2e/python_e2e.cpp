// The production Python module on the real libusb-1.0: this process holds the umockdev bus
// and the generic USB3 camera, the interpreter it starts is the bus's client.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "e2e/e2e_camera.h"

namespace {

// Runs module_e2e.py `part` in the production module's interpreter; answers its exit status.
int RunModule(const char *part, std::string *out) {
  const std::vector<uint8_t> want = e2e::ExpectedFrame();
  const std::string expected = "expected_frame.bin";
  FILE *f = std::fopen(expected.c_str(), "wb");
  if (f == nullptr || std::fwrite(want.data(), 1, want.size(), f) != want.size()) return -1;
  std::fclose(f);
  std::vector<std::string> env = {std::string("PYTHONPATH=") + KAVRIN_PY_PROD, "PYTHONDONTWRITEBYTECODE=1",
                                  std::string("E2E_CAMERA_ID=") + e2e::kGenericId, "E2E_EXPECTED=" + expected};
#ifdef KAVRIN_E2E_SANITIZE
  env.push_back("ASAN_OPTIONS=detect_leaks=0");  // the interpreter's own allocations are not ours
#endif
  return e2e::Run({KAVRIN_PYTHON, KAVRIN_E2E_DIR "/module_e2e.py", part}, out, env);
}

// Catches a module that does not list or open the camera on the real libusb, single frames and
// live frames whose pixels differ from what the camera sent, and a close that crashes.
TEST(Module, ListOpenSingleFramesAndALiveLoop) {
  e2e::UmockBus &bus = e2e::UmockBus::get();
  auto model = e2e::GenericModel();
  bus.add(e2e::GenericInfo(), model);
  std::string out;
  ASSERT_EQ(RunModule("single", &out), 0) << out;
  model->stream(sim::StreamModel::kEndless);  // the generic camera streams unasked in live mode
  out.clear();
  ASSERT_EQ(RunModule("live", &out), 0) << out;
}

}  // namespace
