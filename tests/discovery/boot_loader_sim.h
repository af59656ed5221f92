// Boot-loader devices on the simulated bus for the firmware tests, and what they were sent.
#pragma once

#include <gtest/gtest.h>
#include <libusb.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "sim/bus/bus.h"
#include "sim/device/scripted_model.h"
#include "support/test_env.h"

namespace kavtest {

// One control request as the device saw it.
struct Sent {
  uint8_t request_type;
  uint8_t request;
  uint16_t value;
  uint16_t index;
  std::vector<uint8_t> data;
  bool operator==(const Sent &) const = default;
};

inline void PrintTo(const Sent &s, std::ostream *os) {
  char head[64];
  snprintf(head, sizeof head, "{%02X %02X value %04X index %04X, %zu bytes:", s.request_type, s.request, s.value,
           s.index, s.data.size());
  *os << head;
  for (size_t i = 0; i < s.data.size() && i < 8; ++i) *os << ' ' << std::hex << int(s.data[i]) << std::dec;
  *os << (s.data.size() > 8 ? " ...}" : "}");
}

// A vendor OUT request of the boot loaders.
inline Sent Out(uint8_t request, uint16_t value, uint16_t index, std::vector<uint8_t> data) {
  return {0x40, request, value, index, std::move(data)};
}
// The FX2's CPU control register: 1 holds the CPU, 0 lets it run.
inline Sent Cpucs(uint8_t byte) { return Out(0xA0, 0xE600, 0, {byte}); }

inline std::vector<Sent> ControlsOf(int device) {
  std::vector<Sent> out;
  for (const sim::LogEntry &e : sim::bus().log(device))
    if (e.op == sim::Op::Control)
      out.push_back({e.setup.request_type, e.setup.request, e.setup.value, e.setup.index, e.data});
  return out;
}

inline bool Opened(int device) {
  for (const sim::LogEntry &e : sim::bus().log(device))
    if (e.op == sim::Op::Open) return true;
  return false;
}

// A folder of its own, a clean bus, a manual clock (waits return at once and are counted), and the means to
// plug boot-loader devices in and open them as the firmware front does.
class BootLoaderTest : public testing::Test {
 protected:
  void SetUp() override {
    // Test cases of one binary run side by side in the same folder: each gets an empty
    // one of its own.
    const testing::TestInfo *test = testing::UnitTest::GetInstance()->current_test_info();
    const std::filesystem::path folder = std::string(test->test_suite_name()) + "." + test->name();
    std::filesystem::remove_all(folder);
    std::filesystem::create_directory(folder);
    std::filesystem::current_path(folder);
    sim::bus().reset();
    ASSERT_EQ(libusb_init(&context_), 0);
  }
  void TearDown() override {
    if (handle_ != nullptr) libusb_close(handle_);
    libusb_exit(context_);
    EXPECT_EQ(sim::bus().misuses(), std::vector<std::string>{});
  }

  // Plugs a device in at the next address; answers its id. Its model takes every OUT
  // request whole unless scripted otherwise.
  int Plug(uint16_t vid, uint16_t pid, std::shared_ptr<sim::ScriptedModel> model = nullptr) {
    sim::DeviceInfo info;
    info.vid = vid;
    info.pid = pid;
    info.address = info.port = next_address_++;
    info.speed = LIBUSB_SPEED_HIGH;
    const int id = sim::bus().add(info, model ? model : std::make_shared<sim::ScriptedModel>());
    address_of_[id] = info.address;
    return id;
  }

  // Opens the device of `id` on the test's context and claims interface 0, as the front
  // does; the request log starts empty after that.
  libusb_device_handle *Open(int id) {
    libusb_device **list = nullptr;
    const ssize_t n = libusb_get_device_list(context_, &list);
    for (ssize_t i = 0; i < n && handle_ == nullptr; ++i) {
      if (libusb_get_device_address(list[i]) == address_of_.at(id)) {
        EXPECT_EQ(libusb_open(list[i], &handle_), 0);
      }
    }
    if (n >= 0) libusb_free_device_list(list, 1);
    if (handle_ != nullptr) {
      EXPECT_EQ(libusb_claim_interface(handle_, 0), 0);
    }
    sim::bus().clear_log();
    return handle_;
  }

  std::shared_ptr<sim::ScriptedModel> Model(int id) {
    return std::dynamic_pointer_cast<sim::ScriptedModel>(sim::bus().model(id));
  }

  UseClock<ManualClock> clock_;
  libusb_context *context_ = nullptr;
  libusb_device_handle *handle_ = nullptr;

 private:
  uint8_t next_address_ = 1;
  std::map<int, uint8_t> address_of_;
};

}  // namespace kavtest
