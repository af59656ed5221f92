// The cameras on the umockdev bus for the end-to-end tests of the production library (the
// generic USB3 camera and an FEV camera): their models, where they sit, the identifiers the
// library gives them and the frames they must deliver.
#pragma once

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "e2e/umock_bus.h"
#include "sim/usb3/fev_model.h"
#include "sim/usb3/usb3_camera_model.h"
#include "sim/usb3/usb3_frames.h"
#include "support/api_camera.h"

extern char **environ;

namespace e2e {

constexpr uint16_t kGenericProduct = 0x5301;  // the generic USB3 camera, type code 4046
constexpr uint32_t kWidth = 64, kHeight = 48;  // a small region: every request costs a round trip

// The generic camera where the scan tests have it: bus 2, port 4, address 9, its serial
// Serial(3) (request 0xCA, index 0x10) and so its identifier.
inline sim::DeviceInfo GenericInfo() { return kavtest::CameraInfo(2, 4, 9, kGenericProduct); }
inline const std::string kGenericId = kavtest::TestId(3, "KAVDevelopDev-");

// The generic camera's model, streaming kWidth x kHeight 16-bit frames once asked to.
inline std::shared_ptr<sim::Usb3CameraModel> GenericModel() {
  auto m = std::make_shared<sim::Usb3CameraModel>();
  m->reply(0xCA, kavtest::Serial(3), 0x10);
  m->set_frame(kWidth * kHeight * 2, sim::Usb3Frame(kWidth, kHeight, 16));
  return m;
}

// An FEV camera (product 0xC175 with a monochrome record: type code 4004) one port further.
constexpr uint16_t kFevProduct = 0xC175;
inline sim::DeviceInfo FevInfo() { return kavtest::CameraInfo(2, 5, 10, kFevProduct); }
inline const std::string kFevId = kavtest::TestId(3, "KAVFEVM-");

inline std::shared_ptr<sim::FevCameraModel> FevModel() {
  auto m = std::make_shared<sim::FevCameraModel>();
  m->set_record(0);
  m->reply(0xCA, kavtest::Serial(3), 0x10);
  return m;
}

// The kWidth x kHeight frame the library must deliver (host byte order) from a stream of
// sim::Usb3Sample (16 bits) or sim::Usb3Sample8 (8 bits) whose region starts at `row0`.
inline std::vector<uint8_t> ExpectedFrame(uint32_t row0 = 0, uint32_t bits = 16) {
  const size_t bytes = bits / 8;
  std::vector<uint8_t> out(size_t{kWidth} * kHeight * bytes);
  for (uint32_t r = 0; r < kHeight; ++r) {
    for (uint32_t c = 0; c < kWidth; ++c) {
      const size_t at = (size_t{r} * kWidth + c) * bytes;
      if (bits == 8) {
        out[at] = sim::Usb3Sample8(row0 + r, c);
      } else {
        const uint16_t s = sim::Usb3Sample(row0 + r, c);
        std::memcpy(&out[at], &s, 2);
      }
    }
  }
  return out;
}

// Polls `done` every millisecond for at most `limit_ms` of real time: a bound against a
// hang, not a speed check (udev events through umockdev under the sanitizer and a loaded
// machine take seconds).
inline bool WaitFor(const std::function<bool()> &done, int limit_ms = 60000) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// Runs `argv` (no shell) with this process's environment plus `extra` ("NAME=value"), and
// answers its exit status and standard output.
inline int Run(const std::vector<std::string> &argv, std::string *output, const std::vector<std::string> &extra = {}) {
  std::vector<std::string> env_strings(extra);
  for (char **e = environ; *e; ++e) env_strings.push_back(*e);
  std::vector<char *> env, args;
  for (auto &s : env_strings) env.push_back(s.data());
  env.push_back(nullptr);
  std::vector<std::string> argv_copy(argv);
  for (auto &s : argv_copy) args.push_back(s.data());
  args.push_back(nullptr);

  int pipefd[2];
  if (pipe(pipefd) != 0) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipefd[1], 1);
  posix_spawn_file_actions_addclose(&actions, pipefd[0]);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), env.data());
  posix_spawn_file_actions_destroy(&actions);
  close(pipefd[1]);
  char buf[4096];
  ssize_t n;
  while ((n = read(pipefd[0], buf, sizeof buf)) > 0) output->append(buf, static_cast<size_t>(n));
  close(pipefd[0]);
  if (spawned != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace e2e
