// The production Python module on the real libusb-1.0: this process holds the umockdev bus
// and the generic USB3 camera, the interpreter it starts is the bus's client.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "e2e/e2e_camera.h"

namespace {

constexpr const char *kMarker = "unplug-now";  // written by module_e2e.py when the camera is to go

// Runs module_e2e.py `part` in the production module's interpreter; answers its exit status.
int RunModule(const char *part, std::string *out) {
  const std::vector<uint8_t> want = e2e::ExpectedFrame();
  const std::string expected = "expected_frame.bin";
  FILE *f = std::fopen(expected.c_str(), "wb");
  if (f == nullptr || std::fwrite(want.data(), 1, want.size(), f) != want.size()) return -1;
  std::fclose(f);
  std::vector<std::string> env = {std::string("PYTHONPATH=") + KAVRIN_PY_PROD, "PYTHONDONTWRITEBYTECODE=1",
                                  std::string("E2E_CAMERA_ID=") + e2e::kGenericId, "E2E_EXPECTED=" + expected,
                                  std::string("E2E_LIBKAVRIN=") + KAVRIN_LIBRARY, std::string("E2E_MARKER=") + kMarker};
#ifdef KAVRIN_E2E_SANITIZE
  // The interpreter's own allocations are not ours; the shadow on huge pages as in e2e_main.cpp.
  env.push_back("ASAN_OPTIONS=detect_leaks=0:no_huge_pages_for_shadow=0");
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

// Catches a module that cannot open a camera again after closing it, settings and refusals that
// differ on the real libusb, and a cancel that does not end a waiting read there.
TEST(Module, ReopenSettingsAndCancel) {
  e2e::UmockBus &bus = e2e::UmockBus::get();
  auto model = e2e::GenericModel();
  bus.add(e2e::GenericInfo(), model);
  std::string out;
  ASSERT_EQ(RunModule("reopen", &out), 0) << out;
  out.clear();
  model->set_frames_per_start(0);  // an exposure that never ends by itself
  ASSERT_EQ(RunModule("cancel", &out), 0) << out;
}

// Catches a process that holds two SDKs when it loads the module and libkavrin.so.
TEST(Module, TheModuleAndTheCLibraryAreOneSdk) {
  e2e::UmockBus::get().add(e2e::GenericInfo(), e2e::GenericModel());
  std::string out;
  ASSERT_EQ(RunModule("shared", &out), 0) << out;
}

// Runs `part`, pulling the camera once the interpreter has written the marker (it then waits
// for a frame, or polls live frames), a moment later.
void RunAndUnplug(const char *part, const std::shared_ptr<sim::Usb3CameraModel> &model) {
  e2e::UmockBus &bus = e2e::UmockBus::get();
  const int device = bus.add(e2e::GenericInfo(), model);
  std::remove(kMarker);
  std::thread pull([&] {
    e2e::WaitFor([] { return access(kMarker, F_OK) == 0; });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    bus.unplug(device);
  });
  std::string out;
  const int status = RunModule(part, &out);
  pull.join();
  EXPECT_EQ(status, 0) << out;
}

// Catches a single-frame wait that hangs or answers a frame when the camera is pulled, and
// exceptions that do not name the loss.
TEST(Module, UnplugDuringASingleFrame) {
  auto model = e2e::GenericModel();
  model->set_frames_per_start(0);
  RunAndUnplug("unplug_single", model);
}

// Catches a live loop that blames the buffer, or waits for ever, once the camera is pulled.
TEST(Module, UnplugDuringLive) {
  auto model = e2e::GenericModel();
  model->stream(sim::StreamModel::kEndless);
  RunAndUnplug("unplug_live", model);
}

}  // namespace
